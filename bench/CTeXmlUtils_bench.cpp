// The exchange toolbox on a full batch of 50 CT-e, beside the floor of the
// same work done directly on the XML layer or with plain text search.

#include "foundations/qvtCTeXmlUtilsCTe.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaCollection.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kShared = std::string(QVT_SHARED_DIR) + "/";
const std::string kXsd = kShared + "schemas/3.00/enviCTe_v3.00.xsd";

using qvt::test::ReadAll;

// 50 copies of a real signed CT-e (the most a batch may hold), each with an
// Id of its own, as EnviarCT sends them.
const std::string& Batch50()
{
    static const std::string batch = [] {
        std::string cte = ReadAll(kShared + "fixtures/cte300_signed_fakeCNPJ_41171099999999999999570020000024631000000108.xml");
        cte = cte.substr(cte.find("<CTe"));
        const std::string id = "CTe41171099999999999999570020000024631000000108";
        std::string text = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
        for (int i = 0; i < 50; ++i) {
            std::string ownId = id;
            ownId.replace(ownId.size() - 2, 2, (i < 10 ? "0" : "") + std::to_string(i));
            text += qvt::StringReplaceAll(cte, id, ownId);
        }
        return text + "</enviCTe>";
    }();
    return batch;
}

void BM_ValidarEsquemaXML_Batch50(benchmark::State& state)
{
    qvt::SetStartupFolder("/tmp");
    const std::string& batch = Batch50();
    if (!qvt::TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kCteNs, kXsd).empty())
        throw std::runtime_error("the batch should be valid");
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kCteNs, kXsd));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_ValidarEsquemaXML_Batch50)->Unit(benchmark::kMillisecond);

// The same on 1, 2, 4 and 8 threads at once: items_per_second is the
// validations per second of them all, to set beside one thread's.
void BM_ValidarEsquemaXML_Batch50_Threads(benchmark::State& state)
{
    const std::string& batch = Batch50();
    for (auto _ : state)
        benchmark::DoNotOptimize(qvt::TqvtCTeXmlUtils::ValidarEsquemaXML(batch, kCteNs, kXsd));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidarEsquemaXML_Batch50_Threads)
    ->Setup([](const benchmark::State&) {
        qvt::SetStartupFolder("/tmp");
        qvt::TqvtCTeXmlUtils::ValidarEsquemaXML(Batch50(), kCteNs, kXsd);
    })
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Threads(1)->Threads(2)->Threads(4)->Threads(8);

// Its floor on as many threads: libxml2 alone, one compiled schema shared by
// every thread, a parse and a validation context of its own per call.
void BM_Floor_RawParseAndValidate_Batch50_Threads(benchmark::State& state)
{
    static xmlSchemaPtr schema = [] {
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(kXsd.c_str());
        xmlSchemaPtr compiled = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        return compiled;
    }();
    const std::string& batch = Batch50();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(batch.data(), static_cast<int>(batch.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema);
        if (xmlSchemaValidateDoc(validator, doc) != 0)
            throw std::runtime_error("the batch should be valid");
        xmlSchemaFreeValidCtxt(validator);
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_RawParseAndValidate_Batch50_Threads)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2)->Threads(1)->Threads(2)->Threads(4)->Threads(8);

// Floor: parse the text and validate it against an already compiled schema.
void BM_Floor_ParseAndValidate_Batch50(benchmark::State& state)
{
    const std::string& batch = Batch50();
    qvt::XmlSchemaCollection schemas;
    schemas.Add(kCteNs, kXsd);
    for (auto _ : state) {
        qvt::XmlDocument document;
        document.LoadXMLOrThrow(batch);
        benchmark::DoNotOptimize(schemas.Validate(document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_Floor_ParseAndValidate_Batch50)->Unit(benchmark::kMillisecond);

void BM_GetCT_AllOf50(benchmark::State& state)
{
    const std::string& batch = Batch50();
    for (auto _ : state)
        for (int i = 0; i < 50; ++i)
            benchmark::DoNotOptimize(qvt::TqvtCTeXmlUtils::GetCT(i, batch, false));
}
BENCHMARK(BM_GetCT_AllOf50)->Unit(benchmark::kMicrosecond);

// Floor: one pass over the batch copying each CT-e out.
void BM_Floor_OnePassCut_AllOf50(benchmark::State& state)
{
    const std::string& batch = Batch50();
    for (auto _ : state) {
        size_t position = 0;
        while ((position = batch.find("<infCte ", position)) != std::string::npos) {
            const size_t end = batch.find("</infCte>", position) + 9;
            benchmark::DoNotOptimize(batch.substr(position, end - position));
            position = end;
        }
    }
}
BENCHMARK(BM_Floor_OnePassCut_AllOf50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
