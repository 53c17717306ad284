// The data-entry component over the shipped 3.00 mapping: a TX2 text of 50
// road CT-e turned into a validated enviCTe batch, split by stage (building
// the main and modal dataset sets, reading the TX2, building the batch with
// its keys and modals, schema validation). The floor beside them is the
// same batch parsed and serialised by libxml2 alone, and the TX2 split into
// trimmed lines, with no datasets in between.
//
// Then the whole road from TX2 to a signed, schema-valid batch beside the
// floor of its unavoidable work (50 bare RSA-SHA1 signatures, one libxml2
// validation with a compiled schema and one parse of the batch); and that
// road on 1, 2, 4 and 8 threads, each thread with a component of its own.
// How the conversion grows with the number of CT-e is measured in
// dataentry_growth_bench.

#include "dataentry/CTeDataSetTestHelpers.h"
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

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
        out.close();
        // Installed a while ago, as a host's mapping file is: a file written
        // a moment ago is read again at every build until it settles.
        std::filesystem::last_write_time(mapping, std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::minutes(1));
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

const std::string& Tx2Of50()
{
    static const std::string text = test::RoadBatchTx2(kCTes);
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

std::string Tx2ToBatch(const std::string& tx2)
{
    auto component = NewComponent();
    component->LoadFromTX2Content(tx2);
    return component->LoteCTe();
}

// --- the road: TX2 of 50 CT-e to a signed, schema-valid batch -------------------

test::TestPki& Pki()
{
    static test::TestPki pki(Folder().path + "pki/");
    return pki;
}

std::unique_ptr<TqvtCTe> NewSigner()
{
    auto cte = std::make_unique<TqvtCTe>();
    cte->SetVersaoManual(vm300);
    cte->SetUF("PR");
    cte->SetDiretorioTemplates(test::DataDir() + "Templates/");
    cte->SetCaminhoCertificado(Pki().ClientP12());
    cte->SetSenhaCertificado(test::TestPki::ClientPassword());
    return cte;
}

void BM_Road_Tx2Of50ToSignedValidBatch(benchmark::State& state)
{
    auto signer = NewSigner();
    {
        std::string lote = Tx2ToBatch(Tx2Of50());
        if (!ValidarLote(signer->AssinarCT(lote)).empty())
            state.SkipWithError("the signed batch is not valid");
    }
    for (auto _ : state) {
        std::string lote = Tx2ToBatch(Tx2Of50());
        const std::string assinado = signer->AssinarCT(lote);
        benchmark::DoNotOptimize(ValidarLote(assinado));
    }
}
BENCHMARK(BM_Road_Tx2Of50ToSignedValidBatch)->Unit(benchmark::kMillisecond);

// The floor: 50 RSA-SHA1 signatures of the CT-e texts made with OpenSSL
// directly, and the signed batch parsed and validated by libxml2 against the
// compiled enviCTe schema.
void BM_Road_Floor_Rsa50ParseValidate(benchmark::State& state)
{
    std::FILE* file = std::fopen(Pki().ClientKeyPem().c_str(), "r");
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file)
        std::fclose(file);
    if (!key)
        throw std::runtime_error("client key not readable");
    const std::string& batch = SignedBatch();
    std::vector<std::string> ctes;
    for (size_t pos = batch.find("<CTe"); pos != std::string::npos; pos = batch.find("<CTe", pos + 1)) {
        const size_t end = batch.find("</CTe>", pos) + 6;
        ctes.push_back(batch.substr(pos, end - pos));
    }
    const std::string xsd = kShared + "schemas/3.00/enviCTe_v3.00.xsd";
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsd.c_str());
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema);
    unsigned char signature[1024];
    for (auto _ : state) {
        for (const std::string& cte : ctes) {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            size_t length = sizeof signature;
            EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key);
            EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(cte.data()),
                           cte.size());
            EVP_MD_CTX_free(context);
            benchmark::DoNotOptimize(signature);
        }
        xmlDocPtr doc = xmlReadMemory(batch.data(), static_cast<int>(batch.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(xmlSchemaValidateDoc(validator, doc));
        xmlFreeDoc(doc);
    }
    state.counters["ctes"] = static_cast<double>(ctes.size());
    xmlSchemaFreeValidCtxt(validator);
    xmlSchemaFree(schema);
    xmlSchemaFreeParserCtxt(parser);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_Road_Floor_Rsa50ParseValidate)->Unit(benchmark::kMillisecond);

// --- the road on N threads, each thread with a component of its own -------------

// TX2 of 50 CT-e to a validated batch (the fixture's signature standing in
// for signing, which has benchmarks of its own).
void BM_Threads_Tx2Of50ToValidatedBatch(benchmark::State& state)
{
    if (state.thread_index() == 0 && !ValidarLote(SignedBatch()).empty())
        state.SkipWithError("the batch is not valid");
    for (auto _ : state)
        benchmark::DoNotOptimize(ValidarLote(WithSignatures(Tx2ToBatch(Tx2Of50()))));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Threads_Tx2Of50ToValidatedBatch)
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The data-entry part of that road alone: TX2 of 50 CT-e to the batch.
void BM_Threads_Tx2Of50ToBatch(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Tx2ToBatch(Tx2Of50()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Threads_Tx2Of50ToBatch)
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
