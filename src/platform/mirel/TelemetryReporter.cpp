/*
 * Turns each telemetry call's arguments into an ordered list of named fields and hands it, with a
 * kind name, to the current sink. Every list opens with five identifying fields, then the
 * operation's own values, then the two versions. Delivery needs both diagnostic mode and a sink,
 * and SetEndpoint replaces or clears that sink. The XPath variant parses the caller's XML with
 * libxml2 only to pull out cStat and xMotivo. It checks bounds first and stops the parser at a
 * DOCTYPE or the first fatal error, and any read or match failure gives empty values rather than
 * an error.
 */
#include "platform/mirel/TelemetryReporter.h"

#include "platform/xml/XmlBounds.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <mutex>

namespace qvt {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every report starts with these five fields in this order, and TelemetryReportToJson keeps that
// order in the JSON.
Fields Leading(const std::string& cnpj, const std::string& documento,
               const std::string& produto, const std::string& acao, const std::string& uf)
{
    return {{"CNPJEM", cnpj}, {"Documento", documento}, {"Produto", produto},
            {"Acao", acao},   {"UF", uf}};
}

// Appended after each operation's own fields, so the versions always close the list: a Timing
// report holds nine fields and ends with VersaoProduto, VersaoManual.
void AddTrailing(Fields& fields, const std::string& versaoProduto, const std::string& versaoManual)
{
    fields.emplace_back("VersaoProduto", versaoProduto);
    fields.emplace_back("VersaoManual", versaoManual);
}

// Deleters for the unique_ptrs in ResultOf, so each libxml2 object is freed on every one of its
// early returns.
struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ParserFree {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// A null node or a node without a name gives an empty string, which matches no requested name
// other than an empty one.
std::string LocalName(const xmlNode* node)
{
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// Text of the first element below `node`, in document order, whose local name is `name`.
std::string FirstDescendantText(xmlNode* node, const std::string& name)
{
    // Depth-first, a child's subtree before its later siblings, and the node itself is never
    // tested: for <a><b><cStat>1</cStat></b><cStat>2</cStat></a> called on a, "1" is returned.
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (LocalName(child) == name) {
            // xmlNodeGetContent joins all text beneath the element, so a cStat that holds nested
            // markup gives its concatenated text.
            xmlChar* text = xmlNodeGetContent(child);
            std::string value = text ? reinterpret_cast<const char*>(text) : "";
            xmlFree(text);
            return value;
        }
        std::string inner = FirstDescendantText(child, name);
        // A subtree that yields an empty string, whether it has no match or its match has no text,
        // does not end the search; the next sibling is tried.
        if (!inner.empty())
            return inner;
    }
    return {};
}

// cStat and xMotivo of the first node the path selects; empty when the
// answer is not XML, has a DOCTYPE, or nothing matches.
std::pair<std::string, std::string> ResultOf(const std::string& xml, const std::string& xpath)
{
    // libxml2 is initialised once per process, by whichever thread reports first.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Any refusal from CheckXmlBounds gives empty values before a parser is even made.
    if (CheckXmlBounds(xml, XmlByteReading::AsDeclared, true))
        return {};
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
    if (!parser)
        return {};
    // Read no further than the bounds were checked: not past the first
    // fatal error, not into a DOCTYPE.
    parser->sax->serror = StopParserAtFatalError;
    // This callback fires when a DOCTYPE is met; stopping there leaves either no document or one
    // with intSubset set, and both are turned away just below.
    parser->sax->internalSubset = [](void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    };
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlCtxtReadMemory(parser.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc || doc->intSubset)
        return {};
    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context)
        return {};
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()));
    // Only a non-empty node set counts, so a path that yields a number, string or boolean, or
    // fails to evaluate, gives empty values.
    if (!result || result->type != XPATH_NODESET || !result->nodesetval ||
        result->nodesetval->nodeNr == 0)
        return {};
    // Only the first selected node is used. Its cStat and xMotivo are searched for separately, so
    // they may come from different descendants.
    xmlNode* node = result->nodesetval->nodeTab[0];
    return {FirstDescendantText(node, "cStat"), FirstDescendantText(node, "xMotivo")};
}

} // namespace

// If HttpsTelemetrySink's constructor raises on a non-https endpoint, the assignment never happens
// and the previous sink stays in place.
void TelemetryReporter::SetEndpoint(const std::string& endpoint, const IHttpSettings& settings)
{
    if (endpoint.empty())
        sink_.reset();
    else
        sink_ = std::make_shared<HttpsTelemetrySink>(endpoint, settings);
}

// Both gates sit here, so every operation drops its report silently when either is missing; an
// exception from Send propagates to the caller.
void TelemetryReporter::Deliver(TelemetryReport report)
{
    if (!diagnosticMode_ || !sink_)
        return;
    sink_->Send(report);
}

void TelemetryReporter::TelemetryPing(const std::string& aCNPJEM, const std::string& aDocumento,
                                      const std::string& aProduto, const std::string& aAcao,
                                      const std::string& aUF, const std::string& aVersaoProduto,
                                      const std::string& aVersaoManual)
{
    Fields fields = Leading(aCNPJEM, aDocumento, aProduto, aAcao, aUF);
    AddTrailing(fields, aVersaoProduto, aVersaoManual);
    // A Ping report carries seven fields: the five leading ones and the two versions.
    Deliver({"Ping", std::move(fields)});
}

void TelemetryReporter::TelemetryTiming(const std::string& aCNPJEM, const std::string& aDocumento,
                                        const std::string& aProduto, const std::string& aAcao,
                                        const std::string& aUF, const std::string& aTempoDuracao,
                                        const std::string& aOrigemTempo,
                                        const std::string& aVersaoProduto,
                                        const std::string& aVersaoManual)
{
    Fields fields = Leading(aCNPJEM, aDocumento, aProduto, aAcao, aUF);
    fields.emplace_back("TempoDuracao", aTempoDuracao);
    fields.emplace_back("OrigemTempo", aOrigemTempo);
    AddTrailing(fields, aVersaoProduto, aVersaoManual);
    Deliver({"Timing", std::move(fields)});
}

void TelemetryReporter::TelemetryCommunicationResult(
    const std::string& aCNPJEM, const std::string& aDocumento, const std::string& aProduto,
    const std::string& aAcao, const std::string& aUF, const std::string& aCstat,
    const std::string& aMensagem, const std::string& aVersaoProduto,
    const std::string& aVersaoManual)
{
    Fields fields = Leading(aCNPJEM, aDocumento, aProduto, aAcao, aUF);
    fields.emplace_back("Cstat", aCstat);
    fields.emplace_back("Mensagem", aMensagem);
    AddTrailing(fields, aVersaoProduto, aVersaoManual);
    Deliver({"CommunicationResult", std::move(fields)});
}

void TelemetryReporter::TelemetryException(const std::string& aCNPJEM,
                                           const std::string& aDocumento,
                                           const std::string& aProduto, const std::string& aAcao,
                                           const std::string& aUF,
                                           const std::string& aClasseExcecao,
                                           const std::string& aMensagem,
                                           const std::string& aVersaoProduto,
                                           const std::string& aVersaoManual)
{
    Fields fields = Leading(aCNPJEM, aDocumento, aProduto, aAcao, aUF);
    fields.emplace_back("ClasseExcecao", aClasseExcecao);
    fields.emplace_back("Mensagem", aMensagem);
    AddTrailing(fields, aVersaoProduto, aVersaoManual);
    Deliver({"Exception", std::move(fields)});
}

void TelemetryReporter::TelemetryCommunicationResultXpath(
    const std::string& aCNPJEM, const std::string& aDocumento, const std::string& aProduto,
    const std::string& aAcao, const std::string& aUF, const std::string& aXml,
    const std::string& aXpath, const std::string& aVersaoProduto,
    const std::string& aVersaoManual)
{
    if (!diagnosticMode_ || !sink_)
        return; // no parsing for a report that goes nowhere
    // An unreadable XML or a path that selects nothing still sends the report, with empty Cstat
    // and Mensagem.
    const auto [cStat, xMotivo] = ResultOf(aXml, aXpath);
    Fields fields = Leading(aCNPJEM, aDocumento, aProduto, aAcao, aUF);
    fields.emplace_back("Xpath", aXpath);
    fields.emplace_back("Cstat", cStat);
    // xMotivo travels under "Mensagem", the same key the other operations use for their message.
    fields.emplace_back("Mensagem", xMotivo);
    AddTrailing(fields, aVersaoProduto, aVersaoManual);
    Deliver({"CommunicationResultXpath", std::move(fields)});
}

} // namespace qvt
