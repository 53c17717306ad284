// The readers of text files line by line on files made of blank lines, time
// and memory against size, beside the physical floor of the same bytes (one
// plain pass over them, and a copy):
// - a road TX2 padded with blank lines to 16 and 128 MiB (the bound on a
//   file read whole), read into the data-entry component: its lines are
//   read in place, so it costs its own bytes; beside it, at 16 MiB, what
//   holding one string a line costs (the floor of a reader that keeps them);
// - an INI file of 16 MiB of blank lines (its bound in bytes), refused past
//   its bound in lines, and one at that bound, read.
// Each benchmark reports the memory it added at its peak ("peak_MiB") and
// the size of its input ("input_MiB").

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/qvtCTeDataSet.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/StringList.h"
#include "support/TempFolder.h"

#include "BenchMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qvt;
using bench::Measure;

constexpr size_t kMiB = 1024 * 1024;

struct BenchFolder {
    test::TempFolder temp;
    std::string cteMapping;
    BenchFolder()
    {
        SetStartupFolder(temp.Path());
        cteMapping = test::InstallMapping(temp.Path(), "3.00");
    }
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// The road sample with blank lines after each line of its body, to about `bytes`.
const std::string& PaddedTx2(size_t bytes)
{
    static std::map<size_t, std::string> made;
    std::string& text = made[bytes];
    if (!text.empty())
        return text;
    const std::string sample = test::ReadAll(test::CTeDataDir() + "cte300_rodo.tx2");
    const size_t body = sample.find("INCLUIR\r\n");
    const size_t lines = static_cast<size_t>(std::count(sample.begin() + static_cast<long>(body), sample.end(), '\n'));
    const std::string padding(bytes / lines, '\n');
    text = sample.substr(0, body);
    for (size_t at = body; at < sample.size();) {
        const size_t end = std::min(sample.find('\n', at), sample.size() - 1) + 1;
        text += sample.substr(at, end - at) + padding;
        at = end;
    }
    return text;
}

void PassAndCopy(const std::string& text)
{
    benchmark::DoNotOptimize(std::count(text.begin(), text.end(), '\n'));
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
}

void BM_Tx2_Padded_LoadFromTX2Content(benchmark::State& state)
{
    const std::string& tx2 = PaddedTx2(static_cast<size_t>(state.range(0)) * kMiB);
    Folder();
    Measure(state, tx2.size(), [&] {
        const auto component = test::MakeDataSet(Folder().cteMapping, "3.00");
        component->LoadFromTX2Content(tx2);
        if (component->Count() != 1)
            throw std::runtime_error("one CT-e should be read");
    });
}
BENCHMARK(BM_Tx2_Padded_LoadFromTX2Content)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Tx2_Padded_Floor_PassAndCopy(benchmark::State& state)
{
    const std::string& tx2 = PaddedTx2(static_cast<size_t>(state.range(0)) * kMiB);
    Measure(state, tx2.size(), [&] { PassAndCopy(tx2); });
}
BENCHMARK(BM_Tx2_Padded_Floor_PassAndCopy)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3);

// A string for each line, as a reader that holds its lines keeps them.
void BM_Tx2_Padded_AStringALine(benchmark::State& state)
{
    const std::string& tx2 = PaddedTx2(static_cast<size_t>(state.range(0)) * kMiB);
    Measure(state, tx2.size(), [&] {
        std::vector<std::string> lines;
        ForEachLine(tx2, [&](std::string_view line) { lines.emplace_back(line); });
        benchmark::DoNotOptimize(lines.data());
    });
}
// At 128 MiB: about 8 GB and two minutes.
BENCHMARK(BM_Tx2_Padded_AStringALine)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);

// An INI file of `lines` lines, all blank but a section and a key.
const std::string& IniFile(size_t lines)
{
    static std::map<size_t, std::string> files;
    std::string& path = files[lines];
    if (path.empty()) {
        path = Folder().temp.File("blank-" + std::to_string(lines) + ".ini");
        std::ofstream(path, std::ios::binary) << "[s]\r\nk=v" << std::string(lines - 1, '\n');
    }
    return path;
}

void BM_Ini_BlankLines_TMemIniFile(benchmark::State& state)
{
    const size_t lines = static_cast<size_t>(state.range(0));
    const std::string& file = IniFile(lines);
    Measure(state, lines + 7, [&] {
        try {
            TMemIniFile ini(file);
            if (ini.ReadString("s", "k", "") != "v")
                throw std::runtime_error("the key should be read");
        } catch (const EInOutError&) {
            if (lines <= kMaxIniFileLines)
                throw;
        }
    });
}
BENCHMARK(BM_Ini_BlankLines_TMemIniFile)
    ->Arg(kMaxIniFileLines)
    ->Arg(16 * kMiB - 16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Ini_BlankLines_Floor_PassAndCopy(benchmark::State& state)
{
    const std::string text = test::ReadAll(IniFile(static_cast<size_t>(state.range(0))));
    Measure(state, text.size(), [&] { PassAndCopy(text); });
}
BENCHMARK(BM_Ini_BlankLines_Floor_PassAndCopy)
    ->Arg(kMaxIniFileLines)
    ->Arg(16 * kMiB - 16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) { return qvt::bench::RunKeepingFreedMemory(argc, argv); }
