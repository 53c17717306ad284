// The schema-built datasets over the national 3.00 batch layout: building
// the dataset tree from "enviCTe_v3.00.xsd", reading a batch of 50 CT-e into
// it and writing it back as XML. The floor beside them is the same bytes
// parsed and serialised by libxml2 alone, with no datasets in between.

#include "dataentry/qvtXsdDatasetCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "platform/xml/XmlDocument.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace qvt;

const std::string kShared = std::string(QVT_SHARED_DIR) + "/";

// A private folder holding the mapping file, removed at exit.
struct BenchFolder {
    test::TempFolder temp;
    std::string path;
    BenchFolder()
    {
        path = temp.Path();
        SetStartupFolder(path);
        const std::string schema =
            std::filesystem::relative(kShared + "schemas/3.00/enviCTe_v3.00.xsd", path).string();
        std::ofstream(path + "MappingCTe.txt") << "[XMLENVIO]\r\nXsdFile=" << schema
                                               << "\r\nXSDElementName=enviCTe\r\n";
    }
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

std::unique_ptr<TqvtXSDDatasetCTe> NewComponent(bool build)
{
    return std::make_unique<TqvtXSDDatasetCTe>(nullptr, Folder().path + "MappingCTe.txt", "XMLENVIO", build);
}

// 50 copies of a real signed CT-e in one enviCTe batch.
const std::string& Batch50()
{
    static const std::string batch = [] {
        std::string cte = ReadTextFile(kShared +
                                       "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
        cte.erase(0, cte.find("<CTe"));
        std::string text = "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>";
        for (int i = 0; i < 50; ++i)
            text += cte;
        return text + "</enviCTe>";
    }();
    return batch;
}

void BM_Build300Tree(benchmark::State& state)
{
    auto component = NewComponent(false);
    for (auto _ : state) {
        component->CreateXSDDataset();
        benchmark::DoNotOptimize(component->DataSetList().Count());
    }
    state.counters["datasets"] = component->DataSetList().Count();
}
BENCHMARK(BM_Build300Tree)->Unit(benchmark::kMillisecond);

void BM_ReadBatch50(benchmark::State& state)
{
    auto component = NewComponent(true);
    for (auto _ : state) {
        component->LoadFromXMLContent(Batch50());
        state.PauseTiming();
        component->DataSetList().CleanDataSetsInList();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch50().size()));
}
BENCHMARK(BM_ReadBatch50)->Unit(benchmark::kMillisecond);

void BM_WriteBatch50(benchmark::State& state)
{
    auto component = NewComponent(true);
    component->LoadFromXMLContent(Batch50());
    TQvtConvertXMLToDataSet writer(component.get());
    std::string xml;
    for (auto _ : state) {
        xml = writer.GeraXMLEnvio();
        benchmark::DoNotOptimize(xml.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_WriteBatch50)->Unit(benchmark::kMillisecond);

void BM_ReadAndWriteBatch50(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto component = NewComponent(true);
        state.ResumeTiming();
        component->LoadFromXMLContent(Batch50());
        benchmark::DoNotOptimize(component->AsXML());
        state.PauseTiming();
        component.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadAndWriteBatch50)->Unit(benchmark::kMillisecond);

// The floor: the same batch parsed into a DOM and serialised again.
void BM_Floor_ParseAndSerializeBatch50(benchmark::State& state)
{
    for (auto _ : state) {
        XmlDocument document;
        document.LoadXMLOrThrow(Batch50());
        benchmark::DoNotOptimize(document.Xml());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch50().size()));
}
BENCHMARK(BM_Floor_ParseAndSerializeBatch50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
