// How the data-entry writer grows with what comes in, each case beside its
// floor in the same run, at three sizes:
// - a batch (LoteCTe) from the TX2 text of 50, 500 and 5,000 road CT-e;
// - the batch of one road CT-e carrying 1,000, 4,000 and 16,000 NF-e;
// - a correction letter (LoteCCe) with the sample's two corrections 1, 10
//   and 100 times over.
// Each timed run is the whole conversion a host asks for: a new component,
// the TX2 text read into it, the XML written. The floor of each size is the
// least any TX2-to-XML conversion of that size must do: the TX2 text split
// into trimmed lines, and the very XML the component writes parsed and
// serialised by libxml2.
//
// The machine these run on is shared: read the CPU time, and the median of
// the repetitions. The growth exponent between two sizes is
// log(t2 / t1) / log(n2 / n1).

#include "dataentry/CTeDataSetTestHelpers.h"
#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "dataentry/qvtCTeDataSet.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using namespace qvt;

constexpr int kRepetitions = 5;

// A private start-up folder with the shipped 3.00 mapping files, their schema
// names pointed at the shared national schemas; removed at exit.
struct BenchFolder {
    test::TempFolder temp;
    std::string cteMapping;
    std::string cceMapping;
    BenchFolder()
    {
        SetStartupFolder(temp.Path());
        cteMapping = test::InstallMapping(temp.Path(), "3.00");
        cceMapping = test::InstallMapping(temp.Path(), "3.00", "", "MappingCCeCTe.txt");
        // Installed a while ago, as a host's mapping files are: a file written
        // a moment ago is read again at every build until it settles.
        for (const std::string& file : {cteMapping, cceMapping})
            std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::minutes(1));
    }
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// --- the conversions ----------------------------------------------------------------

std::string Tx2ToBatch(const std::string& tx2)
{
    TqvtCTeDataSet component(nullptr);
    component.SetVersao("3.00");
    component.SetMappingFileName(Folder().cteMapping);
    component.CreateDataSets();
    component.LoadFromTX2Content(tx2);
    return component.LoteCTe();
}

std::string Tx2ToLetter(const std::string& tx2File)
{
    TqvtCCeCTeDatasetXControl letter;
    letter.SetMappingFileName(Folder().cceMapping);
    letter.SetConfigSection("ENVIAR");
    letter.SetVersao("3.00");
    letter.CreateDatasets();
    letter.LoadFromTx2(tx2File);
    return letter.LoteCCe();
}

// The floor: the TX2 text split into trimmed lines, the XML parsed and serialised.
void SplitParseSerialise(const std::string& tx2, const std::string& xml)
{
    size_t lines = 0;
    std::istringstream in(tx2);
    for (std::string line; std::getline(in, line);)
        lines += Trim(line).empty() ? 0 : 1;
    xmlDocPtr document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(document, &text, &size);
    benchmark::DoNotOptimize(lines + static_cast<size_t>(size));
    xmlFree(text);
    xmlFreeDoc(document);
}

// --- inputs and outputs, made once per size ---------------------------------------

struct Case {
    std::string tx2;
    std::string tx2File; // the text on disk, for the letter's reader
    std::string xml;     // what the component writes of it
};

const Case& CaseOf(const std::string& kind, int size)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, Case> cases;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cases.find({kind, size});
    if (found != cases.end())
        return found->second;
    Case made;
    if (kind == "batch") {
        made.tx2 = test::RoadBatchTx2(size);
        made.xml = Tx2ToBatch(made.tx2);
    } else if (kind == "nfes") {
        made.tx2 = test::RoadTx2WithNFes(size);
        made.xml = Tx2ToBatch(made.tx2);
    } else {
        made.tx2 = test::CCeTx2WithCorrections(size);
        made.tx2File = Folder().temp.File("carta-" + std::to_string(size) + ".tx2");
        test::WriteAll(made.tx2File, made.tx2);
        made.xml = Tx2ToLetter(made.tx2File);
    }
    return cases.emplace(std::make_pair(kind, size), std::move(made)).first->second;
}

long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size() + 1);
    return 0;
}

// The memory `work` adds at its peak: the heap's free memory goes back to
// the system first, so what the work needs shows as resident memory.
double PeakAddedBytes(const std::function<void()>& work)
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
    const long before = StatusKb("VmRSS:");
    work();
    return static_cast<double>(StatusKb("VmHWM:") - before) * 1024.0;
}

// `work` once untimed (the caches and the heap a second call finds), then
// timed, then once more for its peak memory.
void Run(benchmark::State& state, const Case& input, const std::function<void()>& work)
{
    work();
    for (auto _ : state)
        work();
    state.counters["peak_MB"] = PeakAddedBytes(work) / 1e6;
    state.counters["xml_MB"] = static_cast<double>(input.xml.size()) / 1e6;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- a batch of 50, 500 and 5,000 road CT-e -------------------------------------------

void BM_Batch_Tx2ToLoteCTe(benchmark::State& state)
{
    const Case& input = CaseOf("batch", static_cast<int>(state.range(0)));
    Run(state, input, [&] { benchmark::DoNotOptimize(Tx2ToBatch(input.tx2)); });
}
BENCHMARK(BM_Batch_Tx2ToLoteCTe)->Arg(50)->Arg(500)->Arg(5000)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_Batch_Floor(benchmark::State& state)
{
    const Case& input = CaseOf("batch", static_cast<int>(state.range(0)));
    Run(state, input, [&] { SplitParseSerialise(input.tx2, input.xml); });
}
BENCHMARK(BM_Batch_Floor)->Arg(50)->Arg(500)->Arg(5000)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

// --- one road CT-e with 1,000, 4,000 and 16,000 NF-e -----------------------------------

void BM_NFes_Tx2ToLoteCTe(benchmark::State& state)
{
    const Case& input = CaseOf("nfes", static_cast<int>(state.range(0)));
    Run(state, input, [&] { benchmark::DoNotOptimize(Tx2ToBatch(input.tx2)); });
}
BENCHMARK(BM_NFes_Tx2ToLoteCTe)->Arg(1000)->Arg(4000)->Arg(16000)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_NFes_Floor(benchmark::State& state)
{
    const Case& input = CaseOf("nfes", static_cast<int>(state.range(0)));
    Run(state, input, [&] { SplitParseSerialise(input.tx2, input.xml); });
}
BENCHMARK(BM_NFes_Floor)->Arg(1000)->Arg(4000)->Arg(16000)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

// --- a correction letter with its corrections 1, 10 and 100 times over ---------------

void BM_Letter_Tx2ToLoteCCe(benchmark::State& state)
{
    const Case& input = CaseOf("letter", static_cast<int>(state.range(0)));
    Run(state, input, [&] { benchmark::DoNotOptimize(Tx2ToLetter(input.tx2File)); });
}
BENCHMARK(BM_Letter_Tx2ToLoteCCe)->Arg(1)->Arg(10)->Arg(100)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_Letter_Floor(benchmark::State& state)
{
    const Case& input = CaseOf("letter", static_cast<int>(state.range(0)));
    Run(state, input, [&] { SplitParseSerialise(input.tx2, input.xml); });
}
BENCHMARK(BM_Letter_Floor)->Arg(1)->Arg(10)->Arg(100)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
