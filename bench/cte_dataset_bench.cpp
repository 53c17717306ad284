// The data-entry component over the shipped 3.00 mapping: a TX2 text of 50
// road CT-e turned into a validated enviCTe batch, split by stage (building
// the main and modal dataset sets, reading the TX2, building the batch with
// its keys and modals, schema validation). The floor beside them is the
// same batch parsed and serialised by libxml2 alone, and the TX2 split into
// trimmed lines, with no datasets in between.

#include "dataentry/qvtCTeDataSet.h"
#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "service/qvtCTe.h"
#include "support/TempFolder.h"
#include "support/TestPki.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace qvt;

const std::string kShared = std::string(QVT_SHARED_DIR) + "/";
const std::string kSource = std::string(QVT_SOURCE_DIR) + "/";
const std::string kNs = "http://www.portalfiscal.inf.br/cte";
constexpr int kCTes = 50;

// A private start-up folder holding the shipped 3.00 mapping, its schema
// names pointed at the shared national schemas; removed at exit.
struct BenchFolder {
    test::TempFolder temp;
    std::string path;
    std::string mapping;
    BenchFolder()
    {
        path = temp.Path();
        SetStartupFolder(path);
        std::istringstream in(ReadTextFile(kSource + "data/Esquemas/3.00/MappingCTe.txt"));
        std::ofstream out(path + "MappingCTe.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("XsdFile=", 0) == 0)
                line = "XsdFile=" +
                       std::filesystem::relative(kShared + "schemas/3.00/" + Trim(line.substr(8)), path).string();
            out << line << "\n";
        }
        mapping = path + "MappingCTe.txt";
    }
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

std::unique_ptr<TqvtCTeDataSet> NewComponent()
{
    auto component = std::make_unique<TqvtCTeDataSet>(nullptr);
    component->SetVersao("3.00");
    component->SetMappingFileName(Folder().mapping);
    component->CreateDataSets();
    return component;
}

// The road CT-e sample 50 times over, each with its own number.
const std::string& Tx2Of50()
{
    static const std::string text = [] {
        const std::string sample = ReadTextFile(kSource + "tests/dataentry/data/cte300_rodo.tx2");
        const size_t body = sample.find("INCLUIR\r\n");
        std::string result = sample.substr(0, body);
        for (int i = 0; i < kCTes; ++i) {
            std::string cte = sample.substr(body);
            const size_t number = cte.find("nCT_12=2463");
            cte.replace(number, 11, "nCT_12=" + std::to_string(1000 + i));
            result += cte;
        }
        return result;
    }();
    return text;
}

// The batch with the fixture's signature closing each CT-e: the schema
// requires one, and signing comes after this component.
std::string WithSignatures(std::string text)
{
    static const std::string signature = [] {
        const std::string fixture = ReadTextFile(
            kShared + "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
        const size_t start = fixture.find("<Signature ");
        return fixture.substr(start, fixture.find("</Signature>") + 12 - start);
    }();
    for (size_t pos = text.find("</CTe>"); pos != std::string::npos;
         pos = text.find("</CTe>", pos + signature.size() + 6))
        text.insert(pos, signature);
    return text;
}

// The batch the component makes of Tx2Of50, unsigned.
const std::string& UnsignedBatch()
{
    static const std::string batch = [] {
        auto component = NewComponent();
        component->LoadFromTX2Content(Tx2Of50());
        return component->LoteCTe();
    }();
    return batch;
}

// The batch the component makes of Tx2Of50, signatures added.
const std::string& SignedBatch()
{
    static const std::string batch = [] {
        auto component = NewComponent();
        component->LoadFromTX2Content(Tx2Of50());
        return WithSignatures(component->LoteCTe());
    }();
    return batch;
}

std::string ValidarLote(const std::string& batch)
{
    return TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kNs, kShared + "schemas/3.00/enviCTe_v3.00.xsd");
}

void BM_Stage1_CreateDataSets(benchmark::State& state)
{
    auto component = NewComponent();
    for (auto _ : state) {
        component->CreateDataSets();
        benchmark::DoNotOptimize(component->XsdDsList().size());
    }
}
BENCHMARK(BM_Stage1_CreateDataSets)->Unit(benchmark::kMillisecond);

void BM_Stage2_LoadTx2Of50(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto component = NewComponent();
        state.ResumeTiming();
        component->LoadFromTX2Content(Tx2Of50());
        benchmark::DoNotOptimize(component->Count());
        state.PauseTiming();
        component.reset();
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(std::count(Tx2Of50().begin(), Tx2Of50().end(), '\n'));
}
BENCHMARK(BM_Stage2_LoadTx2Of50)->Unit(benchmark::kMillisecond);

void BM_Stage3_LoteCTeOf50(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto component = NewComponent();
        component->LoadFromTX2Content(Tx2Of50());
        state.ResumeTiming();
        const std::string batch = component->LoteCTe();
        benchmark::DoNotOptimize(batch.size());
        state.PauseTiming();
        component.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Stage3_LoteCTeOf50)->Unit(benchmark::kMillisecond);

void BM_Stage4_ValidateBatchOf50(benchmark::State& state)
{
    const std::string& batch = SignedBatch();
    if (!ValidarLote(batch).empty())
        state.SkipWithError("the batch is not valid");
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidarLote(batch));
    state.counters["bytes"] = static_cast<double>(batch.size());
}
BENCHMARK(BM_Stage4_ValidateBatchOf50)->Unit(benchmark::kMillisecond);

// Signing the component's batch with a certificate made for the run, as
// AssinarCT does it for a host (each CT-e cleaned, checked and signed).
void BM_Stage5_SignBatchOf50(benchmark::State& state)
{
    static test::TestPki pki(Folder().path + "pki/");
    TqvtCTe cte;
    cte.SetVersaoManual(vm300);
    cte.SetUF("PR");
    cte.SetDiretorioTemplates(test::DataDir() + "Templates/");
    cte.SetCaminhoCertificado(pki.ClientP12());
    cte.SetSenhaCertificado(test::TestPki::ClientPassword());
    for (auto _ : state) {
        std::string lote = UnsignedBatch();
        benchmark::DoNotOptimize(cte.AssinarCT(lote));
    }
}
BENCHMARK(BM_Stage5_SignBatchOf50)->Unit(benchmark::kMillisecond);

void BM_AllStages_Tx2Of50ToValidatedBatch(benchmark::State& state)
{
    // The compiled schema is cached, as a host's second batch finds it.
    if (!ValidarLote(SignedBatch()).empty())
        state.SkipWithError("the batch is not valid");
    for (auto _ : state) {
        auto component = NewComponent();
        component->LoadFromTX2Content(Tx2Of50());
        benchmark::DoNotOptimize(ValidarLote(WithSignatures(component->LoteCTe())));
    }
}
BENCHMARK(BM_AllStages_Tx2Of50ToValidatedBatch)->Unit(benchmark::kMillisecond);

// The floor: the TX2 split into trimmed lines and the batch parsed and
// serialised, the least any TX2-to-XML conversion of this size must do.
void BM_Floor_SplitTx2AndParseSerialiseBatch(benchmark::State& state)
{
    const std::string& tx2 = Tx2Of50();
    const std::string& batch = SignedBatch();
    for (auto _ : state) {
        size_t lines = 0;
        std::istringstream in(tx2);
        for (std::string line; std::getline(in, line);)
            lines += Trim(line).empty() ? 0 : 1;
        XmlDocument document;
        document.LoadXML(batch);
        benchmark::DoNotOptimize(lines + document.Xml().size());
    }
}
BENCHMARK(BM_Floor_SplitTx2AndParseSerialiseBatch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
