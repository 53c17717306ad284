// The XML layer beside raw libxml2 doing the same work (the physical floor):
// schema validation of a 50-CT-e batch, compiling the batch schema, and
// XPath picks on a state answer.

#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlSchemaCollection.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

const std::string kShared = std::string(QVT_SHARED_DIR) + "/";
// The batch schema, compiled by both the qvt and raw libxml2 benchmarks so that their timings
// compare the same work.
const std::string kSchema = kShared + "schemas/3.00/enviCTe_v3.00.xsd";
// The CT-e namespace serves as the collection's key in Add and as the URI bound to the prefix
// "cte" for kPickWithPrefix.
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";

using qvt::test::ReadAll;

// 50 copies of the signed CT-e, each with an id of its own (ids are xs:ID).
std::string Batch50()
{
    const std::string id = "CTe41171099999999999999570020000024631000000108";
    // substr(3) drops the leading "CTe", so the fixture's file name carries the bare digits of the
    // id.
    std::string cte = ReadAll(kShared + "fixtures/cte300_signed_fakeCNPJ_" + id.substr(3) + ".xml");
    // Removes the XML declaration, because a declaration is not allowed inside the enviCTe element
    // that wraps the copies.
    cte.erase(0, cte.find("?>") + 2);
    std::string batch = "<enviCTe xmlns=\"" + kCteNs + "\" versao=\"3.00\"><idLote>1</idLote>";
    for (int i = 0; i < 50; ++i) {
        std::string copy = cte;
        // For i from 0 to 49 the suffix runs "200" to "249", three characters each.
        std::string suffix = std::to_string(200 + i);
        // Overwrites the last three digits of the first occurrence of the id; for i = 0,
        // "...000108" becomes "...000200", so no two copies share an xs:ID.
        copy.replace(copy.find(id) + id.size() - suffix.size(), suffix.size(), suffix);
        batch += copy;
    }
    return batch + "</enviCTe>";
}

std::string SoapAnswer()
{
    // Drops the declaration so the answer can be nested in the envelope.
    std::string answer = ReadAll(kShared + "fixtures/synthetic_retConsReciCTe300_with_real_protCTe_RN.xml");
    answer.erase(0, answer.find("?>") + 2);
    // The SOAP 1.2 envelope and the result element put the answer under foreign namespaces, so
    // each pick has to search down through them.
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteRetRecepcaoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CteRetRecepcao\">" +
           answer + "</cteRetRecepcaoResult></soap:Body></soap:Envelope>";
}

// Matches by local-name() alone, so it needs no prefix and finds nProt whatever namespace each
// element is in.
const char* const kPickAnyNamespace =
    "//*[local-name()=\"protCTe\"]//*[local-name()=\"infProt\"]//*[local-name()=\"nProt\"]";
// Child steps under protCTe; this only matches if "cte" has been declared, because unprefixed
// XPath 1.0 names match no namespace.
const char* const kPickWithPrefix = "//cte:protCTe/cte:infProt/cte:chCTe";

// Discards libxml2's error messages so validation prints nothing; the verdict still comes from the
// return code.
void Silent(void*, xmlErrorPtr) {}

// ---- Validation of a 50-CT-e batch -----------------------------------------

void Qvt_ValidateBatch50(benchmark::State& state)
{
    // Parsed once, outside the loop, so only validation is timed.
    qvt::XmlDocument doc;
    if (!doc.LoadXML(Batch50()))
        throw std::runtime_error(doc.ParseError().reason);
    for (auto _ : state) {
        // As the callers do it: a collection per validation; the compiled
        // schema comes from the process cache.
        qvt::XmlSchemaCollection schemas;
        // The compiled schema comes from the process cache, so each iteration times a cache lookup
        // plus the validation.
        schemas.Add(kCteNs, kSchema);
        auto errors = schemas.Validate(doc);
        if (!errors.empty())
            throw std::runtime_error(errors.front().reason);
    }
}
BENCHMARK(Qvt_ValidateBatch50)->Unit(benchmark::kMillisecond);

void Raw_ValidateBatch50(benchmark::State& state)
{
    std::string text = Batch50();
    // XML_PARSE_NONET stops the parser from fetching external resources over the network.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(kSchema.c_str());
    // Compiled once before the loop; the schema stays usable after its parser context is freed.
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    for (auto _ : state) {
        // A new validation context each iteration, matching the new collection that the qvt side
        // creates for every validation.
        xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(validator, Silent, nullptr);
        // xmlSchemaValidateDoc returns 0 only for a valid document; a positive value means invalid
        // and -1 an internal error.
        if (xmlSchemaValidateDoc(validator, doc) != 0)
            throw std::runtime_error("invalid batch");
        xmlSchemaFreeValidCtxt(validator);
    }
    xmlSchemaFree(schema);
    xmlFreeDoc(doc);
}
BENCHMARK(Raw_ValidateBatch50)->Unit(benchmark::kMillisecond);

// ---- Getting the compiled schema -------------------------------------------

void Qvt_AddSchema(benchmark::State& state)
{
    // Pairs with Raw_CompileSchema; the difference between the two shows the cost that the cache
    // saves.
    for (auto _ : state) {
        qvt::XmlSchemaCollection schemas;
        schemas.Add(kCteNs, kSchema);
        benchmark::DoNotOptimize(schemas.Length());
    }
}
BENCHMARK(Qvt_AddSchema)->Unit(benchmark::kMicrosecond);

void Raw_CompileSchema(benchmark::State& state)
{
    for (auto _ : state) {
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(kSchema.c_str());
        xmlSchemaPtr schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        if (!schema)
            throw std::runtime_error("schema does not compile");
        xmlSchemaFree(schema);
    }
}
BENCHMARK(Raw_CompileSchema)->Unit(benchmark::kMicrosecond);

// ---- XPath picks on an answer ------------------------------------------------

void Qvt_PickFromLoadedAnswer(benchmark::State& state)
{
    qvt::XmlDocument doc;
    if (!doc.LoadXML(SoapAnswer()))
        throw std::runtime_error(doc.ParseError().reason);
    // Declares the prefix in the "xmlns:p='uri'" form that kPickWithPrefix needs.
    doc.SetSelectionNamespaces("xmlns:cte='" + kCteNs + "'");
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.SelectSingleNode(kPickAnyNamespace).Text());
        benchmark::DoNotOptimize(doc.SelectSingleNode(kPickWithPrefix).Text());
    }
}
BENCHMARK(Qvt_PickFromLoadedAnswer)->Unit(benchmark::kMicrosecond);

std::string RawPick(xmlXPathContextPtr context, const char* expression)
{
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
    std::string text;
    // When nothing matches, the result stays an empty string.
    if (result && result->nodesetval && result->nodesetval->nodeNr > 0) {
        // xmlNodeGetContent returns a new buffer holding the text of the node and all its
        // descendants, and the caller must release it with xmlFree.
        xmlChar* content = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
        text = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    xmlXPathFreeObject(result);
    return text;
}

void Raw_PickFromLoadedAnswer(benchmark::State& state)
{
    std::string text = SoapAnswer();
    // XML_PARSE_NOBLANKS drops whitespace-only text nodes.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    // Registers the prefix on the context, so kPickWithPrefix can match.
    xmlXPathRegisterNs(context, BAD_CAST "cte", BAD_CAST kCteNs.c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(RawPick(context, kPickAnyNamespace));
        benchmark::DoNotOptimize(RawPick(context, kPickWithPrefix));
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
}
BENCHMARK(Raw_PickFromLoadedAnswer)->Unit(benchmark::kMicrosecond);

// The whole pick as the answer readers do it: parse the text, declare the
// prefix, select, take the text.
void Qvt_ParseAndPick(benchmark::State& state)
{
    std::string text = SoapAnswer();
    for (auto _ : state) {
        // A new document every iteration, so parsing is timed together with the pick.
        qvt::XmlDocument doc;
        doc.LoadXML(text);
        doc.SetSelectionNamespaces("xmlns:cte='" + kCteNs + "'");
        benchmark::DoNotOptimize(doc.SelectSingleNode(kPickWithPrefix).Text());
    }
}
BENCHMARK(Qvt_ParseAndPick)->Unit(benchmark::kMicrosecond);

void Raw_ParseAndPick(benchmark::State& state)
{
    std::string text = SoapAnswer();
    for (auto _ : state) {
        // The "UTF-8" argument together with XML_PARSE_IGNORE_ENC makes libxml2 read the text as
        // UTF-8 whatever encoding the document declares.
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC);
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathRegisterNs(context, BAD_CAST "cte", BAD_CAST kCteNs.c_str());
        benchmark::DoNotOptimize(RawPick(context, kPickWithPrefix));
        // The context refers to the document, so it is freed first.
        xmlXPathFreeContext(context);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(Raw_ParseAndPick)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
