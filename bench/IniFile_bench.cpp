// Reading an INI file (TMemIniFile: the file read, decoded and parsed into
// its sections) beside the physical floor of the same work: reading the same
// bytes and splitting them into lines, one string per line. Files of 10k,
// 100k and 1M lines shaped like a configuration (a comment, a blank line
// and eight keys per section), and a 32 MB server list (one section per
// endpoint group, eight addresses each). Each size is measured as library
// and floor in turns on this thread's CPU clock, so that a busy machine
// weighs on both alike; "ratio" is the library over the floor, and the
// log-log exponent comes from lib_ms at two sizes.

#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

qvt::test::TempFolder& Folder()
{
    static qvt::test::TempFolder folder;
    return folder;
}

// A configuration-shaped text of about `lines` lines.
std::string ConfigText(long lines)
{
    std::string text;
    for (long section = 0; static_cast<long>(section) * 10 < lines; ++section) {
        text += "; grupo " + std::to_string(section) + "\r\n[Secao" + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 8; ++key)
            text += "Chave" + std::to_string(key) + " = valor " + std::to_string(section * 8 + key) + "\r\n";
    }
    return text;
}

// A server list of at least `bytes` bytes: sections of eight service addresses.
std::string ServerListText(size_t bytes)
{
    static const char* const kServicos[] = {"CteStatusServico", "CTeConsultaProtocolo", "CTeRecepcao",
                                            "CTeRetRecepcao",   "CTeInutilizacao",      "CTeDistribuicaoDFe",
                                            "CTeConsultaQrCode", "CTeRecepcaoEvento"};
    std::string text = "[PORTAL]\r\nendereco=https://hom.cte.fazenda.gov.br/portal\r\n";
    for (long grupo = 0; text.size() < bytes; ++grupo) {
        text += "\r\n; grupo " + std::to_string(grupo) + "\r\n[G" + std::to_string(grupo) + "]\r\n";
        for (const char* servico : kServicos)
            text += std::string(servico) + "=https://cte-homologacao-" + std::to_string(grupo) +
                    ".svrs.rs.gov.br/ws/" + servico + "/" + servico + ".asmx\r\n";
    }
    return text;
}

// The file for a size, written once per process.
const std::string& FileFor(long size)
{
    static std::map<long, std::string> files;
    auto& path = files[size];
    if (path.empty()) {
        path = Folder().Path() + "ini-" + std::to_string(size) + ".ini";
        std::ofstream(path, std::ios::binary) << (size < 0 ? ServerListText(static_cast<size_t>(-size)) : ConfigText(size));
    }
    return path;
}

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The floor: the bytes read and split into one string per line.
size_t ReadAndSplit(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    std::vector<std::string> lines;
    qvt::ForEachLine(bytes, [&](std::string_view line) { lines.emplace_back(line); });
    return lines.size();
}

// The library: the file read into an INI object, every section found once.
size_t ReadIni(const std::string& path)
{
    const qvt::TMemIniFile ini(path);
    qvt::TStringList sections;
    ini.ReadSections(sections);
    return static_cast<size_t>(sections.Count()) + ini.ReadString(sections.Strings(sections.Count() - 1), "Chave7", "").size();
}

void Measure(benchmark::State& state, long size)
{
    const std::string& path = FileFor(size);
    double floorSeconds = 0, libSeconds = 0;
    for (auto _ : state) {
        double start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ReadAndSplit(path));
        floorSeconds += ThreadCpuSeconds() - start;
        start = ThreadCpuSeconds();
        benchmark::DoNotOptimize(ReadIni(path));
        libSeconds += ThreadCpuSeconds() - start;
    }
    state.counters["floor_ms"] = benchmark::Counter(floorSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["lib_ms"] = benchmark::Counter(libSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = libSeconds / floorSeconds;
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}

void BM_IniRead_Lines(benchmark::State& state) { Measure(state, state.range(0)); }
BENCHMARK(BM_IniRead_Lines)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The server list at the size a download may reach.
void BM_IniRead_ServerList32MB(benchmark::State& state) { Measure(state, -32L * 1024 * 1024); }
BENCHMARK(BM_IniRead_ServerList32MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Freed memory stays with the allocator: each iteration then measures the
// work, not the kernel mapping afresh the pages the previous one gave back
// (which on a virtual machine costs more than the reading itself and would
// weigh on whichever side allocates more).
[[maybe_unused]] const bool kAllocatorKeepsMemory =
    (mallopt(M_MMAP_THRESHOLD, 1 << 30), mallopt(M_TRIM_THRESHOLD, 1 << 30), true);

} // namespace

BENCHMARK_MAIN();
