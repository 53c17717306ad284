// Costs of the foundations beside the physical floor of the same work:
// tag extraction against two plain substring searches, the access key
// against the bare modulus-11 loop, and an exception (with its log line)
// against a bare open-append-close of the same line.

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/StartupFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// The fixture is read once, on the first call, into a function-local static. Every benchmark then
// shares the same string, and file reading stays outside each timed loop.
const std::string& ProcessedCTe()
{
    static const std::string xml = [] {
        std::ifstream in(std::string(QVT_SHARED_DIR) + "/fixtures/cteProc300_hom_PR.xml", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return xml;
}

// A private log folder, removed when the benchmark ends.
class LogFolder {
public:
    LogFolder()
    {
        // mkdtemp replaces the trailing XXXXXX in place. That is why the pattern is a mutable
        // string passed through data().
        std::string pattern = (std::filesystem::temp_directory_path() / "qvtcte-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        // The trailing slash lets callers append a file name directly, as the floor does with
        // "cte_exception.log".
        path_ = pattern + "/";
        qvt::SetStartupFolder(path_);
    }
    ~LogFolder()
    {
        // The startup folder is reset first. Only then are the directory and every log line
        // written into it removed.
        qvt::SetStartupFolder("");
        std::filesystem::remove_all(path_);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void BM_GetValueTag(benchmark::State& state)
{
    const std::string& xml = ProcessedCTe();
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::GetValueTag("digVal", xml));
    // Each iteration counts the whole document, so GetValueTag and its floor report rates over the
    // same bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_GetValueTag);

void BM_GetValueTag_Floor(benchmark::State& state)
{
    const std::string& xml = ProcessedCTe();
    for (auto _ : state) {
        const size_t open = xml.find("<digVal");
        const size_t close = xml.find("</digVal>");
        // The value starts 8 characters past "<digVal", just after "<digVal>". For example, with
        // open 100 and close 140, the view covers characters 108 to 139, which is 32 characters.
        benchmark::DoNotOptimize(std::string_view(xml).substr(open + 8, close - open - 8));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_GetValueTag_Floor);

void BM_CalculaChave(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qvt::TqvtCTEUtils::CalculaChave("35", "2024-03-05", "12345678000195", "57", "1", "1", "1", "1"));
}
BENCHMARK(BM_CalculaChave);

void BM_CalculaChave_Floor(benchmark::State& state)
{
    // The loop reads 43 digit characters, from index 42 down to 0.
    const char base[] = "3524031234567800019557001000000001100000001";
    for (auto _ : state) {
        int sum = 0, weight = 2;
        for (int i = 42; i >= 0; --i) {
            sum += (base[i] - '0') * weight;
            // Weights cycle 2, 3, …, 9, then back to 2. The last digit gets weight 2, the one
            // before it 3, and so on.
            weight = weight < 9 ? weight + 1 : 2;
        }
        // Only the remainder is taken, and it is kept live so the loop is not optimised away.
        benchmark::DoNotOptimize(sum % 11);
    }
}
BENCHMARK(BM_CalculaChave_Floor);

void BM_ExceptionWithLogLine(benchmark::State& state)
{
    // The folder exists for the whole loop, so every constructed exception writes its log line
    // into it.
    LogFolder folder;
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::EqvtCTeCheckParams("O campo CNPJ: 123 deve ser um número Inteiro"));
}
BENCHMARK(BM_ExceptionWithLogLine);

void BM_ExceptionWithLogLine_Floor(benchmark::State& state)
{
    LogFolder folder;
    const std::string path = folder.Path() + "cte_exception.log";
    // The line carries the same message as the exception above and ends in CRLF.
    const std::string line =
        "[05/03/2024 10:20:30:045] 12345 - EqvtCTeCheckParams : O campo CNPJ: 123 deve ser um número Inteiro\r\n";
    for (auto _ : state) {
        // Each iteration opens, appends and closes. With O_APPEND, every write lands at the end,
        // so the file grows by line.size() per iteration.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
}
BENCHMARK(BM_ExceptionWithLogLine_Floor);

} // namespace

BENCHMARK_MAIN();
