/*
 * Fakes the state CT-e web services behind the test HTTPS server. The HTTP path picks a Service,
 * and the transport and SOAP envelope are checked. The header and message are then checked against
 * the layout's rules, and an answer built from the shared StateWebServiceState is wrapped in a
 * SOAP envelope. Batch reception, receipt and situation queries keep their protocols in that
 * state. Cancellation, voiding, events and distribution hand the request element to the desks
 * declared in the support headers. Tests steer the fake through setters on the shared state and
 * through SpoiledAnswer, which Handle applies to the served response before recording its body for
 * Answers().
 */
#include "support/StateWebService.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/mirel/XmlSigner.h"
#include "support/StateWebServiceCancellation.h"
#include "support/StateWebServiceDfe.h"
#include "support/StateWebServiceEvents.h"
#include "support/StateWebServiceXml.h"

namespace qvt::test {

namespace {

// Used verbatim in envelopes, element checks and the server list; kWsdlBase plus a Service's wsdl
// gives that service's own namespace.
const std::string kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";
const std::string kSoap11Ns = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kCteNs = "http://www.portalfiscal.inf.br/cte";
const std::string kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
const std::string kWsdlBase = "http://www.portalfiscal.inf.br/cte/wsdl/";
const std::string kVerAplic = detail::kVerAplicTeste;
const std::string kPortalHom = "https://hom.cte.fazenda.gov.br/portal";
const std::string kPortalProd = "https://www.cte.fazenda.gov.br/portal";
// The state of the service itself, named in answers to a header without a usable cUF.
const std::string kOwnUf = "41";

// One value per Services() entry; ServerList and ContingencyServerList pass one value, cast to
// int, to ServerListOf as the kind to leave out.
enum class Kind { Status, Reception, Receipt, Situation, Voiding, Cancellation, Distribution, Event, EventContingency };

// Everything needed to route, check and answer one service: path is matched exactly against the
// HTTP path, requestRoot is the element cteDadosMsg must hold, and resultTag and answerRoot wrap
// the answer.
struct Service {
    Kind kind;
    std::string path;
    std::string serverListKey;
    std::string wsdl;        // last part of the WSDL namespace
    std::string operation;   // last part of the SOAP action
    std::string requestRoot;
    std::string resultTag;
    std::string answerRoot;
    // The national distribution service: SOAP 1.1 (text/xml and a SOAPAction
    // header), cteDadosMsg wrapped in the operation's element, no header.
    bool soap11 = false;

    // Namespace is kWsdlBase followed by wsdl; Action appends "/" and the operation, the value a
    // SOAPAction header or an action parameter must equal.
    std::string Namespace() const { return kWsdlBase + wsdl; }
    std::string Action() const { return Namespace() + "/" + operation; }
};

// Built once, on the first call. Order matters: Url and FindService return the first match, and
// Event comes before EventContingency, which shares its serverListKey and differs only in path.
const std::vector<Service>& Services()
{
    static const std::vector<Service> services = {
        {Kind::Status, "/ws/CteStatusServico", "CteStatusServico", "CteStatusServico", "cteStatusServicoCT",
         "consStatServCte", "cteStatusServicoCTResult", "retConsStatServCte"},
        {Kind::Reception, "/ws/CteRecepcao", "CTeRecepcao", "CteRecepcao", "cteRecepcaoLote", "enviCTe",
         "cteRecepcaoLoteResult", "retEnviCte"},
        {Kind::Receipt, "/ws/CteRetRecepcao", "CTeRetRecepcao", "CteRetRecepcao", "cteRetRecepcao", "consReciCTe",
         "cteRetRecepcaoResult", "retConsReciCTe"},
        {Kind::Situation, "/ws/CteConsulta", "CTeConsultaProtocolo", "CteConsulta", "cteConsultaCT", "consSitCTe",
         "cteConsultaCTResult", "retConsSitCTe"},
        {Kind::Voiding, "/ws/CteInutilizacao", "CTeInutilizacao", "CteInutilizacao", "cteInutilizacaoCT", "inutCTe",
         "cteInutilizacaoCTResult", "retInutCTe"},
        {Kind::Cancellation, "/ws/CteCancelamento", "CTeCancelamento", "CteCancelamento", "cteCancelamentoCT",
         "cancCTe", "cteCancelamentoCTResult", "retCancCTe"},
        {Kind::Distribution, "/ws/CTeDistribuicaoDFe", "CTeDistribuicaoDFe", "CTeDistribuicaoDFe",
         "cteDistDFeInteresse", "distDFeInt", "cteDistDFeInteresseResult", "retDistDFeInt", true},
        {Kind::Event, "/ws/CteRecepcaoEvento", "CTeRecepcaoEvento", "CteRecepcaoEvento", "cteRecepcaoEvento",
         "eventoCTe", "cteRecepcaoEventoResult", "retEventoCTe"},
        // The contingency authority's event service, where the EPEC lists send events.
        {Kind::EventContingency, "/ws/svc/CteRecepcaoEvento", "CTeRecepcaoEvento", "CteRecepcaoEvento",
         "cteRecepcaoEvento", "eventoCTe", "cteRecepcaoEventoResult", "retEventoCTe"},
    };
    return services;
}

} // namespace

// The helpers the answer code of every service shares (StateWebServiceXml.h).
namespace detail {

// Case-insensitive ASCII equality, byte by byte; texts of different lengths are unequal at once.
// The cast to unsigned char keeps tolower defined for bytes above 0x7F.
bool SameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True only for exactly length ASCII digits: AllDigits("35", 2) holds, while "3" and "3a" fail; an
// empty text passes only for length 0.
bool AllDigits(const std::string& text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Replaces the five XML special characters with entities so text can go into element content or a
// quoted attribute; all other bytes pass unchanged, so UTF-8 stays UTF-8.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the text is escaped; the name goes in as given, so callers pass fixed element names.
std::string Element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + Escape(text) + "</" + name + ">";
}

// --- a little DOM over libxml2 -------------------------------------------

// Parses text from the network: no network access, no entities, no DOCTYPE.
Doc ParseUntrusted(const std::string& text, std::string& error)
{
    // On failure it returns an empty Doc and fills error with the parser's last message, trailing
    // newlines and spaces trimmed, or a fixed text when there is none. A document that parsed but
    // has an internal or external DTD subset, or no root element, is dropped too. The context is
    // freed on every path that returns.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        throw std::runtime_error("StateWebService: out of memory");
    // XML_PARSE_NONET keeps libxml2 from fetching anything, and NOERROR and NOWARNING keep reports
    // off stderr, so the error is read back from the context below.
    Doc doc(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* last = xmlCtxtGetLastError(ctxt);
        error = last && last->message ? last->message : "documento vazio";
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
    } else if (doc->intSubset || doc->extSubset) {
        error = "DOCTYPE não é aceito";
        doc.reset();
    } else if (!xmlDocGetRootElement(doc.get())) {
        error = "documento vazio";
        doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

// Tests an element by local name and namespace URI. An element with no namespace never matches,
// and a null node gives false, so lookups can chain through a missing parent.
bool Is(xmlNodePtr node, const std::string& localName, const std::string& ns)
{
    return node && node->type == XML_ELEMENT_NODE && localName == reinterpret_cast<const char*>(node->name) &&
           node->ns && node->ns->href && ns == reinterpret_cast<const char*>(node->ns->href);
}

// Direct element children only, skipping text, comments and other node types; a null parent yields
// an empty list.
std::vector<xmlNodePtr> ChildElements(xmlNodePtr parent)
{
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            children.push_back(child);
    return children;
}

// Returns the first element child with that name and namespace, or null. A null parent also gives
// null, which lets Child(Child(...)) chains run without checks.
xmlNodePtr Child(xmlNodePtr parent, const std::string& localName, const std::string& ns)
{
    for (xmlNodePtr child : ChildElements(parent))
        if (Is(child, localName, ns))
            return child;
    return nullptr;
}

// xmlNodeGetContent returns the joined text of all descendants; the copy is freed before
// returning. A null node gives "".
std::string Text(xmlNodePtr node)
{
    if (!node)
        return "";
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Always looks in the CT-e namespace, so a field in any other namespace reads as empty.
std::string ChildText(xmlNodePtr parent, const std::string& localName)
{
    return Text(Child(parent, localName, kCteNs));
}

// A missing node or attribute gives an empty string, the same as an attribute that is present but
// empty.
std::string Attribute(xmlNodePtr node, const char* name)
{
    xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The element as a document of its own: the namespaces it inherits are
// declared on it, so the text can be read, stored or verified alone.
std::string Standalone(xmlNodePtr node)
{
    // Deep-copies the node (the 1 asks for children too) into a fresh document and dumps it
    // without indentation. xmlNodeDump writes no XML declaration, so the text starts at the
    // element's start tag.
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr copy = xmlDocCopyNode(node, doc.get(), 1);
    xmlDocSetRootElement(doc.get(), copy);
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc.get(), copy, 0, 0);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return text;
}

// "action" parameter of a SOAP 1.2 content type; empty when absent.
std::string ActionOf(const std::string& contentType)
{
    // The lowercase copy is only for the search, so "Action=" matches too; the index is then used
    // on the original text, which has the same length. Example: for application/soap+xml;
    // charset=utf-8; action="X/op" the result is X/op. An unquoted value runs to the next ';' or
    // the end, spaces kept.
    std::string lower;
    for (char c : contentType)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("action=");
    if (at == std::string::npos)
        return "";
    // Skips the seven characters of "action="; an unclosed quote returns the rest of the text.
    at += 7;
    if (at < contentType.size() && contentType[at] == '"') {
        const std::size_t end = contentType.find('"', at + 1);
        return contentType.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    }
    const std::size_t end = contentType.find(';', at);
    return contentType.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Receipt times in the national layout: with the zone from layout 3.00 on.
std::string ReceivedAt(const std::string& versao)
{
    // Moving the epoch time back three hours and reading it with gmtime_r gives the wall clock at
    // UTC-3, which the suffix below labels -03:00.
    const std::time_t now = std::time(nullptr) - 3 * 3600;
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // The zone is added when the first character compares at or above '3'. Thus "3.00" gives a
    // time ending in -03:00, while "2.00" and an empty versao give none.
    return versao.compare(0, 1, "3") >= 0 ? std::string(text) + "-03:00" : std::string(text);
}

// The current UTC year as two digits, used inside protocol numbers.
std::string TwoDigitYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[8];
    std::strftime(text, sizeof text, "%y", &parts);
    return text;
}

// Left-pads with zeros: ZeroFilled(7, 4) is "0007". A number already as wide or wider comes back
// unchanged, so ZeroFilled(12345, 4) stays "12345".
std::string ZeroFilled(long long value, std::size_t width)
{
    std::string text = std::to_string(value);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

} // namespace detail

using namespace detail;

namespace {

// Always a SOAP 1.2 fault, whatever the service's SOAP version. The code goes after the soap:
// prefix unescaped, and the shown callers pass Sender, Receiver or VersionMismatch. The reason,
// which may carry request text, is escaped.
HttpResponse FaultResponse(int status, const std::string& code, const std::string& reason)
{
    HttpResponse response;
    response.status = status;
    response.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoap12Ns +
                    "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + code +
                    "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt-BR\">" + Escape(reason) +
                    "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
    return response;
}

// Every text of the elements named `name` (no attributes) passed through `change`.
std::string ChangeEvery(std::string xml, const std::string& name,
                        const std::function<std::string(const std::string&)>& change)
{
    // Matches only the exact tag "<name>", so a start tag with attributes or a prefix is left
    // alone. After each replacement the search resumes one past the start tag just handled, and an
    // unclosed element stops the loop. Example: with a change that adds one,
    // <nSeqEvento>1</nSeqEvento> becomes <nSeqEvento>2</nSeqEvento>.
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = xml.find(close, start);
        if (end == std::string::npos)
            break;
        const std::string changed = change(xml.substr(start, end - start));
        xml.replace(start, end - start, changed);
    }
    return xml;
}

// Another number of the same length: its last but one digit moved on by one
// (its only digit, when it has one).
std::string AnotherNumber(std::string number)
{
    // Wraps the digit without carry, so the length never changes: "1234" becomes "1244", "1294"
    // becomes "1204", and "9" becomes "0".
    if (!number.empty()) {
        char& digit = number[number.size() - (number.size() >= 2 ? 2 : 1)];
        digit = digit == '9' ? '0' : static_cast<char>(digit + 1);
    }
    return number;
}

// An answer about another document, event type or sequence than the one
// asked about; another document names another number in each of the elements given.
std::string AboutAnotherDocument(std::string answer, SpoiledAnswer spoiled,
                                 const std::vector<std::string>& otherDocumentElements)
{
    // OtherDocument alters the text of each named element. OtherEventType sets any tpEvento to
    // 110110, or 110110 to 610110. OtherSequence raises each nSeqEvento by one. It runs on the
    // inner answer before wrapping or escaping, so tag matching sees plain markup.
    switch (spoiled) {
    case SpoiledAnswer::OtherDocument:
        for (const std::string& name : otherDocumentElements)
            answer = ChangeEvery(std::move(answer), name, AnotherNumber);
        return answer;
    case SpoiledAnswer::OtherEventType:
        return ChangeEvery(std::move(answer), "tpEvento",
                           [](const std::string& tp) { return tp == "110110" ? "610110" : "110110"; });
    case SpoiledAnswer::OtherSequence:
        return ChangeEvery(std::move(answer), "nSeqEvento",
                           [](const std::string& seq) { return std::to_string(std::stoi(seq) + 1); });
    default:
        return answer;
    }
}

// A comment past libxml2's default bound on one node, right inside the
// answer element (after its start tag).
std::string WithLargeComment(std::string answer)
{
    // The comment goes after the first '>' in the text, which for answers PlainAnswer builds ends
    // the answer element's start tag. With no '>' the answer comes back unchanged.
    const std::size_t endOfStart = answer.find('>');
    if (endOfStart != std::string::npos)
        answer.insert(endOfStart + 1, "<!-- " + std::string(10'000'100, 'x') + " -->");
    return answer;
}

// The body in ISO-8859-1 (a character outside it becomes "?"), declared so,
// its xMotivo texts with accents.
std::string InLatin1(const std::string& body)
{
    // Accented text is first added to every xMotivo so the encoding change has something to
    // convert; then any existing XML declaration is dropped for the ISO-8859-1 one.
    std::string text = ChangeEvery(body, "xMotivo", [](const std::string& motivo) {
        return motivo + " - Situação: operação concluída";
    });
    if (text.rfind("<?xml", 0) == 0)
        text.erase(0, text.find("?>") + 2);
    std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // ASCII bytes pass through. A UTF-8 pair led by 0xC2 or 0xC3 encodes U+0080 to U+00FF, one
        // Latin-1 byte each: for 'ç' (C3 A7), ((0xC3 & 0x03) << 6) | (0xA7 & 0x3F) is 0xE7. Any
        // other lead byte becomes '?' and its continuation bytes (10xxxxxx) are skipped.
        if (c < 0x80) {
            latin1 += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            latin1 += '?';
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return latin1;
}

// One CT-e of a received batch, as far as the protocol needs it.
struct ReceivedCte {
    // key is the infCte Id without its "CTe" prefix, and digestValue is read whether or not the
    // signature is checked. signatureValid is set only by ReadCte's verification.
    std::string key;
    std::string digestValue;
    bool signatureValid = false;
};

} // namespace

namespace detail {

// Holds all of the fake's changing data, guarded by mutex; mutable lets the const getters lock it.
// The answer helpers take the lock themselves, so callers must not hold it when calling them.
struct StateWebServiceState {
    mutable std::mutex mutex;
    // The status answer given until SetStatus changes it.
    std::string statusCStat = "107";
    std::string statusMotivo = "Servico em Operacao";
    // An empty cStat means no forced rejection; receptionCStat rejects whole batches,
    // documentCStat each CT-e in them.
    std::string receptionCStat, receptionMotivo;
    std::string documentCStat, documentMotivo;
    // The number of receipt queries still to answer 105 before a batch is reported processed.
    int pendingQueries = 0;
    // escaped sends the answer as text inside resultTag instead of as child elements, and delay is
    // copied onto each response Serve builds. A non-empty fault turns every request to a known
    // path into a 500 SOAP fault.
    bool escaped = false;
    std::chrono::milliseconds delay {0};
    std::string fault;

    // Counters for nRec and nProt, each starting at 1 and only ever raised.
    long long nextReceipt = 1;
    long long nextProtocol = 1;

    // What Receive keeps per nRec: the enviCTe as received, the header cUF, the answering version
    // and tpAmb, and the protocols in CT-e order for the receipt answer.
    struct Batch {
        std::string enviCte;
        std::string cUF;
        std::string versao;
        std::string tpAmb;
        std::vector<std::string> protocols;
    };
    // batches is keyed by nRec; receipts lists the nRec values in the order they were issued.
    std::map<std::string, Batch> batches;
    std::vector<std::string> receipts;
    std::map<std::string, std::string> protocolsByKey; // authorised CT-e only
    // Every protocol issued, authorised or rejected, by key; a later protocol for the same key
    // replaces the earlier one. Only Protocol() reads it.
    std::map<std::string, std::string> allProtocolsByKey;
    // The documents DfeAnswer serves to distribution queries.
    std::vector<DfeDocument> dfeDocuments;
    // Desks with rules of their own; on each call, endings is given protocolsByKey and a callback
    // that numbers protocols.
    EventReception events;
    EndOfLifeDesk endings;
    // How Handle spoils responses, and which elements OtherDocument changes.
    SpoiledAnswer spoiled = SpoiledAnswer::None;
    std::vector<std::string> otherDocumentElements = kOtherDocumentElements;
    // Every response body Handle returned, in order.
    std::vector<std::string> answers;
};

} // namespace detail

using State = detail::StateWebServiceState;

namespace {

// The request as the envelope carries it.
struct Request {
    // service points into Services(); header and body point into the Doc that ReadEnvelope fills,
    // so a Request must not outlive that Doc.
    const Service* service = nullptr;
    xmlNodePtr header = nullptr; // cteCabecMsg, null when the envelope has none
    // cUF and versaoDados are the header's text, unchecked here; HeaderRejection checks them.
    std::string cUF;
    std::string versaoDados;
    xmlNodePtr body = nullptr; // the request element inside cteDadosMsg
    // versao is the request element's attribute; tpAmb is found in the request itself or in its
    // infInut, infCanc or infEvento.
    std::string versao;
    std::string tpAmb;
};

// cStat and xMotivo, the heart of every answer.
struct Outcome {
    std::string cStat;
    std::string xMotivo;
};

// Opens the answer element with the CT-e namespace as default, so every child built with Element
// needs no prefix.
std::string OpenAnswer(const Request& request, const std::string& versao)
{
    return "<" + request.service->answerRoot + " xmlns=\"" + kCteNs + "\" versao=\"" + Escape(versao) + "\">";
}

// Its length lets callers insert content just before the closing tag, at answer.size() minus
// CloseAnswer(request).size().
std::string CloseAnswer(const Request& request) { return "</" + request.service->answerRoot + ">"; }

// A request without tpAmb is answered as tpAmb 2.
std::string TpAmb(const Request& request) { return request.tpAmb.empty() ? "2" : request.tpAmb; }

// The version the service answers in: that of the header, which names the
// layout the sender speaks, else that of the message.
std::string Versao(const Request& request)
{
    // Example: a header versaoDados of "3.00" and a message versao of "4.00" answer in 3.00. With
    // no header version the answer is in 4.00, and with neither it is in 3.00.
    if (!request.versaoDados.empty())
        return request.versaoDados;
    return request.versao.empty() ? "3.00" : request.versao;
}

// The state the answer names: the sender's, or the service's own when the
// header gives none that could be.
std::string AnswerUf(const Request& request) { return AllDigits(request.cUF, 2) ? request.cUF : kOwnUf; }

// The answer element with the fields every service answer begins with,
// in the order each layout gives them.
std::string PlainAnswer(const Request& request, const Outcome& outcome, const std::string& nRec = "")
{
    // The version is computed once so the root's versao and the dhRecbto format agree. Receipt
    // answers put nRec after verAplic, with fifteen zeros when none is given. Distribution yields
    // only the empty root, as DfeAnswer builds those answers.
    const std::string versao = Versao(request);
    std::string xml = OpenAnswer(request, versao);
    switch (request.service->kind) {
    case Kind::Status:
        xml += Element("tpAmb", TpAmb(request)) + Element("verAplic", kVerAplic) + Element("cStat", outcome.cStat) +
               Element("xMotivo", outcome.xMotivo) + Element("cUF", AnswerUf(request)) +
               Element("dhRecbto", ReceivedAt(versao)) + Element("tMed", "1");
        break;
    case Kind::Reception:
        xml += Element("tpAmb", TpAmb(request)) + Element("cUF", AnswerUf(request)) + Element("verAplic", kVerAplic) +
               Element("cStat", outcome.cStat) + Element("xMotivo", outcome.xMotivo);
        break;
    case Kind::Receipt:
        xml += Element("tpAmb", TpAmb(request)) + Element("verAplic", kVerAplic) +
               Element("nRec", nRec.empty() ? std::string(15, '0') : nRec) + Element("cStat", outcome.cStat) +
               Element("xMotivo", outcome.xMotivo) + Element("cUF", AnswerUf(request));
        break;
    case Kind::Situation:
        xml += Element("tpAmb", TpAmb(request)) + Element("verAplic", kVerAplic) + Element("cStat", outcome.cStat) +
               Element("xMotivo", outcome.xMotivo) + Element("cUF", AnswerUf(request));
        break;
    case Kind::Voiding:
        xml += VoidingStatusFields(TpAmb(request), AnswerUf(request), outcome.cStat, outcome.xMotivo);
        break;
    case Kind::Cancellation:
        xml += CancellationStatusFields(TpAmb(request), AnswerUf(request), outcome.cStat, outcome.xMotivo);
        break;
    case Kind::Event:
    case Kind::EventContingency:
        xml += EventStatusFields(TpAmb(request), AnswerUf(request), outcome.cStat, outcome.xMotivo);
        break;
    case Kind::Distribution: // answered whole by DfeAnswer
        break;
    }
    return xml + CloseAnswer(request);
}

// Builds one protCTe. An empty nProt means a rejection: infProt then gets no Id and no nProt, so
// protocol numbers are spent only on authorisations. digVal is left out when the CT-e had no
// DigestValue.
std::string ProtocolElement(const std::string& versao, const std::string& tpAmb, const ReceivedCte& cte,
                     const std::string& nProt, const Outcome& outcome)
{
    std::string xml = "<protCTe xmlns=\"" + kCteNs + "\" versao=\"" + Escape(versao) + "\"><infProt";
    if (!nProt.empty())
        xml += " Id=\"CTe" + nProt + "\"";
    xml += ">" + Element("tpAmb", tpAmb) + Element("verAplic", kVerAplic) + Element("chCTe", cte.key) +
           Element("dhRecbto", ReceivedAt(versao));
    if (!nProt.empty())
        xml += Element("nProt", nProt);
    if (!cte.digestValue.empty())
        xml += Element("digVal", cte.digestValue);
    return xml + Element("cStat", outcome.cStat) + Element("xMotivo", outcome.xMotivo) + "</infProt></protCTe>";
}

// A missing infCte gives an empty key. The signature is checked only when its Reference points at
// this infCte's Id, on a standalone copy so the namespaces inherited from enviCTe are declared.
// signatureValid takes the result for that Id and stays false otherwise.
ReceivedCte ReadCte(xmlNodePtr cteElement)
{
    ReceivedCte cte;
    const std::string id = Attribute(Child(cteElement, "infCte", kCteNs), "Id");
    cte.key = id.rfind("CTe", 0) == 0 ? id.substr(3) : id;
    xmlNodePtr signature = Child(cteElement, "Signature", kDsigNs);
    xmlNodePtr reference = Child(Child(signature, "SignedInfo", kDsigNs), "Reference", kDsigNs);
    cte.digestValue = Text(Child(reference, "DigestValue", kDsigNs));
    if (signature && Attribute(reference, "URI") == "#" + id) {
        // The signature must verify and must be the one of this CT-e's infCte.
        for (const TSignatureCheck& check : VerifyXmlSignatures(Standalone(cteElement)))
            if (check.referenceId == id)
                cte.signatureValid = check.valid;
    }
    return cte;
}

// Builds a SOAP 1.2 envelope echoing cteCabecMsg with the answering cUF (the service's own when
// the sender's is unusable) and versaoDados exactly as received, empty if absent. With escaped
// set, the answer goes in as escaped text instead of markup.
std::string Envelope(const Request& request, const std::string& answer, bool escaped)
{
    const std::string ns = request.service->Namespace();
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + kSoap12Ns +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<soap:Header><cteCabecMsg xmlns=\"" + ns + "\">" + Element("cUF", AnswerUf(request)) +
           Element("versaoDados", request.versaoDados) + "</cteCabecMsg></soap:Header><soap:Body><" +
           request.service->resultTag + " xmlns=\"" + ns + "\">" + (escaped ? Escape(answer) : answer) + "</" +
           request.service->resultTag + "></soap:Body></soap:Envelope>";
}

// Fifteen characters when cUF has two digits: "1", then cUF, the two-digit year and the counter
// padded to ten. With cUF "35" and counter 7 it is "1" + "35" + yy + "0000000007". Call with the
// state mutex held, since it advances nextProtocol.
std::string NextProtocolNumber(State& state, const std::string& cUF)
{
    return "1" + cUF + TwoDigitYear() + ZeroFilled(state.nextProtocol++, 10);
}

// Batch reception: the batch as a whole first, then a protocol per CT-e,
// kept for the receipt query.
std::string Receive(State& state, const Request& request)
{
    // Only CTe elements in the CT-e namespace count; other children of enviCTe are ignored.
    std::vector<xmlNodePtr> ctes;
    for (xmlNodePtr child : ChildElements(request.body))
        if (Is(child, "CTe", kCteNs))
            ctes.push_back(child);
    const bool eachSigned = std::all_of(ctes.begin(), ctes.end(), [](xmlNodePtr cte) {
        return Child(cte, "Signature", kDsigNs) != nullptr;
    });
    // Answers 225 for a missing idLote, an empty batch, more than 50 CT-e or an unsigned one. The
    // check runs before the lock and spends no receipt number.
    if (ChildText(request.body, "idLote").empty() || ctes.empty() || ctes.size() > 50 || !eachSigned)
        return PlainAnswer(request, {"225", "Rejeição: Falha no Schema XML do lote de CT-e"});

    // Signatures are read and verified before the lock is taken, so the lock is not held during
    // verification.
    std::vector<ReceivedCte> received;
    for (xmlNodePtr cte : ctes)
        received.push_back(ReadCte(cte));

    std::lock_guard lock(state.mutex);
    // A forced reception rejection answers before nextReceipt moves, so no batch is stored.
    if (!state.receptionCStat.empty())
        return PlainAnswer(request, {state.receptionCStat, state.receptionMotivo});

    const std::string versao = Versao(request);
    // HeaderRejection has already required a two-digit cUF, so nRec has fifteen digits: cUF "35"
    // and counter 1 give "351000000000001", the form AnswerReceipt accepts.
    const std::string nRec = request.cUF + "1" + ZeroFilled(state.nextReceipt++, 12);
    State::Batch& batch = state.batches[nRec];
    batch.enviCte = Standalone(request.body);
    batch.cUF = request.cUF;
    batch.versao = versao;
    batch.tpAmb = TpAmb(request);
    // For each CT-e, a forced document rejection wins over the signature check. Only CT-e with a
    // valid signature get a protocol number and go into protocolsByKey, the map that situation
    // queries read and the ending desk is handed.
    for (const ReceivedCte& cte : received) {
        std::string protocol;
        if (!state.documentCStat.empty())
            protocol = ProtocolElement(versao, batch.tpAmb, cte, "", {state.documentCStat, state.documentMotivo});
        else if (!cte.signatureValid)
            protocol = ProtocolElement(versao, batch.tpAmb, cte, "", {"297", "Rejeição: Assinatura difere do calculado"});
        else {
            protocol = ProtocolElement(versao, batch.tpAmb, cte, NextProtocolNumber(state, request.cUF),
                                {"100", "Autorizado o uso do CT-e"});
            state.protocolsByKey[cte.key] = protocol;
        }
        state.allProtocolsByKey[cte.key] = protocol;
        batch.protocols.push_back(protocol);
    }
    state.receipts.push_back(nRec);

    // The answer is 103 with infRec inserted just before the closing tag; the protocols wait in
    // the batch for the receipt query.
    std::string answer = PlainAnswer(request, {"103", "Lote recebido com sucesso"});
    const std::string infRec = "<infRec>" + Element("nRec", nRec) + Element("dhRecbto", ReceivedAt(versao)) +
                               Element("tMed", "1") + "</infRec>";
    answer.insert(answer.size() - CloseAnswer(request).size(), infRec);
    return answer;
}

std::string AnswerReceipt(State& state, const Request& request)
{
    // The lookup comes first: an unknown or malformed nRec answers 106, echoing nRec only when it
    // has fifteen digits, and does not use up a pending query.
    const std::string nRec = ChildText(request.body, "nRec");
    std::lock_guard lock(state.mutex);
    const auto found = state.batches.find(nRec);
    if (!AllDigits(nRec, 15) || found == state.batches.end())
        return PlainAnswer(request, {"106", "Lote não localizado"}, AllDigits(nRec, 15) ? nRec : "");
    // Each query made while pendingQueries is positive answers 105 and counts it down.
    // SetPendingQueries(2) thus gives two 105 answers, then 104 with the protocols.
    if (state.pendingQueries > 0) {
        --state.pendingQueries;
        return PlainAnswer(request, {"105", "Lote em processamento"}, nRec);
    }
    std::string answer = PlainAnswer(request, {"104", "Lote processado"}, nRec);
    std::string protocols;
    for (const std::string& protocol : found->second.protocols)
        protocols += protocol;
    // The stored protCTe texts go in before the closing tag, in the order the batch held its CT-e.
    answer.insert(answer.size() - CloseAnswer(request).size(), protocols);
    return answer;
}

std::string AnswerSituation(State& state, const Request& request)
{
    // Only authorised CT-e are found, so a rejected one answers 217 like an unknown key. A found
    // one answers 100 with its stored protCTe inside.
    const std::string chCTe = ChildText(request.body, "chCTe");
    std::lock_guard lock(state.mutex);
    const auto found = state.protocolsByKey.find(chCTe);
    if (found == state.protocolsByKey.end())
        return PlainAnswer(request, {"217", "Rejeição: CT-e não consta na base de dados da SEFAZ"});
    std::string answer = PlainAnswer(request, {"100", "Autorizado o uso do CT-e"});
    answer.insert(answer.size() - CloseAnswer(request).size(), found->second);
    return answer;
}

// The answer another service gives: a status answer, or a situation answer
// to a status request. Nothing is served.
std::string AnswerOfAnotherKind(const Request& request)
{
    // A status request gets a situation answer, and any other request gets a status answer. The
    // request's tpAmb, cUF and versions are kept; only the service pointer changes, so the root
    // and fields are those of the other kind. State is not touched.
    const Kind other = request.service->kind == Kind::Status ? Kind::Situation : Kind::Status;
    Request asked = request;
    for (const Service& service : Services())
        if (service.kind == other)
            asked.service = &service;
    return other == Kind::Status
               ? PlainAnswer(asked, {"107", "Servico em Operacao"})
               : PlainAnswer(asked, {"217", "Rejeição: CT-e não consta na base de dados da SEFAZ"});
}

// An exact, case-sensitive path match; null leads Serve to answer 404.
const Service* FindService(const std::string& path)
{
    for (const Service& service : Services())
        if (service.path == path)
            return &service;
    return nullptr;
}

// Lets refusals carry the configured delay, like ordinary answers.
HttpResponse Delayed(HttpResponse response, std::chrono::milliseconds delay)
{
    response.delay = delay;
    return response;
}

// SOAP 1.1: text/xml, and the action (quoted or not) in its own header.
std::optional<HttpResponse> RefuseSoap11Transport(const HttpRequest& http, const Service& service)
{
    // Needs text/xml somewhere in the content type and a SOAPAction equal to the service's Action,
    // after one pair of surrounding quotes is removed. Unlike under SOAP 1.2, an empty action is
    // refused.
    const std::string contentType = http.Header("Content-Type");
    if (contentType.find("text/xml") == std::string::npos)
        return FaultResponse(415, "Sender", "Tipo de conteúdo não aceito (SOAP 1.1 esperado): " + contentType);
    std::string action = http.Header("SOAPAction");
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
        action = action.substr(1, action.size() - 2);
    if (action != service.Action())
        return FaultResponse(400, "Sender", "O servidor não reconheceu a ação SOAP: " + action);
    return std::nullopt;
}

// What the HTTP layer refuses before the envelope is read.
std::optional<HttpResponse> RefuseTransport(const HttpRequest& http, const Service& service)
{
    // Checks run in a fixed order: method, then the SOAP 1.1 rules for a soap11 service, else
    // content type and the optional action. Under SOAP 1.2 a content type with no action parameter
    // passes; one naming a different action gets 400.
    if (http.method != "POST")
        return FaultResponse(405, "Sender", "Método não aceito: " + http.method);
    const std::string contentType = http.Header("Content-Type");
    if (service.soap11)
        return RefuseSoap11Transport(http, service);
    if (contentType.find("application/soap+xml") == std::string::npos)
        return FaultResponse(415, "Sender", "Tipo de conteúdo não aceito (SOAP 1.2 esperado): " + contentType);
    const std::string action = ActionOf(contentType);
    if (!action.empty() && action != service.Action())
        return FaultResponse(400, "Sender", "O servidor não reconheceu a ação SOAP: " + action);
    return std::nullopt;
}

// Reads the envelope (into doc, which owns what request points at) and the
// request inside it; the fault to answer when the envelope is unusable.
std::optional<HttpResponse> ReadEnvelope(const std::string& body, const Service& service, Doc& doc,
                                         Request& request)
{
    // Faults in the envelope itself are answered as SOAP faults with 400; errors in the header or
    // message are answered later by HeaderRejection in the layout's own form.
    std::string error;
    doc = ParseUntrusted(body, error);
    if (!doc)
        return FaultResponse(400, "Sender", "XML mal formado: " + error);
    xmlNodePtr envelope = xmlDocGetRootElement(doc.get());
    const std::string& soapNs = service.soap11 ? kSoap11Ns : kSoap12Ns;
    if (!Is(envelope, "Envelope", soapNs))
        return FaultResponse(400, "VersionMismatch",
                             service.soap11 ? "Envelope SOAP 1.1 esperado" : "Envelope SOAP 1.2 esperado");
    xmlNodePtr soapBody = Child(envelope, "Body", soapNs);
    // Under SOAP 1.1, cteDadosMsg sits inside the operation's element, not directly in Body.
    if (service.soap11)
        soapBody = Child(soapBody, service.operation, service.Namespace());
    xmlNodePtr dados = Child(soapBody, "cteDadosMsg", service.Namespace());
    std::vector<xmlNodePtr> payload = ChildElements(dados);
    // A signature may stand beside the distribution request.
    if (service.soap11)
        payload.erase(std::remove_if(payload.begin(), payload.end(),
                                     [](xmlNodePtr node) { return Is(node, "Signature", kDsigNs); }),
                      payload.end());
    // Exactly one message must remain; no cteDadosMsg, an empty one or more than one message are
    // refused.
    if (!dados || payload.size() != 1)
        return FaultResponse(400, "Sender", "Elemento cteDadosMsg do serviço " + service.wsdl +
                                                " ausente ou sem exatamente uma mensagem");
    request.service = &service;
    request.body = payload.front();
    request.versao = Attribute(request.body, "versao");
    request.tpAmb = ChildText(request.body, "tpAmb");
    // The voiding and cancellation requests keep it inside infInut and
    // infCanc, an event inside infEvento.
    for (const char* inner : {"infInut", "infCanc"})
        if (request.tpAmb.empty())
            request.tpAmb = ChildText(Child(request.body, inner, kCteNs), "tpAmb");
    // tpAmb comes from the first of these that has it: the message itself, then infInut, infCanc
    // and infEvento.
    if (request.tpAmb.empty())
        request.tpAmb = ChildText(Child(request.body, "infEvento", kCteNs), "tpAmb");
    // The header is looked up in the SOAP 1.2 namespace, so a SOAP 1.1 envelope leaves header null
    // and cUF and versaoDados empty; HeaderRejection skips the header on that path.
    request.header = Child(Child(envelope, "Header", kSoap12Ns), "cteCabecMsg", service.Namespace());
    request.cUF = Text(Child(request.header, "cUF", service.Namespace()));
    request.versaoDados = Text(Child(request.header, "versaoDados", service.Namespace()));
    return std::nullopt;
}

// The layout's answer to a readable envelope whose header or message is
// wrong; empty when both are right.
std::string HeaderRejection(const Request& request)
{
    // Checks run in this order, and the first failure answers: header present, cUF of two digits,
    // versaoDados present, right message root, message versao equal to versaoDados. A message with
    // versao "4.00" under versaoDados "3.00" answers 239 in version 3.00.
    if (request.service->soap11) // no header to check
        return Is(request.body, request.service->requestRoot, kCteNs) ? "" : DfeSchemaRejection(request.tpAmb);
    if (!request.header)
        return PlainAnswer(request, {"242", "Rejeição: Elemento cteCabecMsg inexistente no SOAP Header"});
    if (!AllDigits(request.cUF, 2))
        return PlainAnswer(request, {"409", "Rejeição: Campo cUF inexistente no elemento cteCabecMsg do SOAP Header"});
    if (request.versaoDados.empty())
        return PlainAnswer(request,
                           {"411", "Rejeição: Campo versaoDados inexistente no elemento cteCabecMsg do SOAP Header"});
    if (!Is(request.body, request.service->requestRoot, kCteNs))
        return PlainAnswer(request, {"215", "Rejeição: Falha no schema XML"});
    if (request.versao != request.versaoDados)
        return PlainAnswer(request, {"239", "Rejeição: Cabeçalho - Versão do arquivo XML não suportada"});
    return "";
}

// Cancellation and voiding: the rules of StateWebServiceCancellation.h, with
// what the service knows of the CT-e it authorised.
std::string AnswerEnding(State& state, const Request& request)
{
    // The request element goes to the desk with the answering cUF, version and tpAmb. The desk
    // also gets protocolsByKey and a callback that numbers protocols with that cUF; the callback
    // runs under the lock taken here, as NextProtocolNumber needs.
    const EndRequest ending {request.body, AnswerUf(request), Versao(request), TpAmb(request)};
    std::lock_guard lock(state.mutex);
    const auto nextProtocol = [&] { return NextProtocolNumber(state, ending.cUF); };
    return request.service->kind == Kind::Cancellation
               ? state.endings.Cancel(ending, state.protocolsByKey, nextProtocol)
               : state.endings.Void(ending, state.protocolsByKey, nextProtocol);
}

std::string AnswerDistribution(State& state, const Request& request)
{
    // A consNSU element makes the query specific to its NSU; otherwise ultNSU from distNSU is
    // used. A missing element reads as an empty string.
    DfeQuery query;
    query.tpAmb = request.tpAmb;
    query.specific = Child(request.body, "consNSU", kCteNs) != nullptr;
    query.ultNSU = ChildText(Child(request.body, "distNSU", kCteNs), "ultNSU");
    query.nsu = ChildText(Child(request.body, "consNSU", kCteNs), "NSU");
    std::lock_guard lock(state.mutex);
    return DfeAnswer(state.dfeDocuments, query);
}

std::string Answer(State& state, const Request& request)
{
    // Each branch takes the state mutex for itself, except the event branch, which calls
    // EventReception without taking it and passes whether the contingency path was used.
    switch (request.service->kind) {
    case Kind::Status: {
        std::lock_guard lock(state.mutex);
        return PlainAnswer(request, {state.statusCStat, state.statusMotivo});
    }
    case Kind::Reception: return Receive(state, request);
    case Kind::Receipt: return AnswerReceipt(state, request);
    case Kind::Situation: return AnswerSituation(state, request);
    case Kind::Voiding:
    case Kind::Cancellation: return AnswerEnding(state, request);
    case Kind::Distribution: return AnswerDistribution(state, request);
    case Kind::Event:
    case Kind::EventContingency:
        return state.events.Answer({request.body, AnswerUf(request), Versao(request), TpAmb(request),
                                    request.service->kind == Kind::EventContingency});
    }
    // Reached only if kind holds a value outside the enum.
    return "";
}

} // namespace

// Every request the server receives is answered by Handle; the server is given the PKI's server
// certificate, key and CA as PEM.
StateWebService::StateWebService(const TestPki& pki)
    : state_(std::make_unique<State>()),
      server_(pki.ServerCertPem(), pki.ServerKeyPem(), pki.CaPem(), true)
{
    server_.SetHandler([this](const HttpRequest& request) { return Handle(request); });
}

// Stops the server before the object goes, since its handler captures this.
StateWebService::~StateWebService() { server_.Stop(); }

// Matches serverListKey case-insensitively, and the first match wins, so "CTeRecepcaoEvento" gives
// the normal event path, never the contingency one. An unknown key throws invalid_argument.
std::string StateWebService::Url(const std::string& serverListKey) const
{
    for (const Service& service : Services())
        if (SameAscii(service.serverListKey, serverListKey))
            return server_.Url(service.path);
    throw std::invalid_argument("StateWebService: no service for the key " + serverListKey);
}

std::string StateWebService::QrCodeUrl() const { return server_.Url("/cte/qrCode"); }

std::string StateWebService::ServerList(const std::string& uf, bool production) const
{
    // The normal list leaves out the contingency event service, so its CTeRecepcaoEvento line
    // names the normal path.
    return ServerListOf(uf, production, static_cast<int>(Kind::EventContingency));
}

std::string StateWebService::ContingencyServerList(const std::string& uf, bool production) const
{
    // The contingency list leaves out the normal event service instead, so the same key points at
    // /ws/svc/CteRecepcaoEvento.
    return ServerListOf(uf, production, static_cast<int>(Kind::Event));
}

std::string StateWebService::ServerListOf(const std::string& uf, bool production, int skippedKind) const
{
    // Builds INI-style text with CRLF line ends: a PORTAL section with the production or
    // homologation portal, then a section named uf with a key=URL line per service, in Services()
    // order.
    std::string text = "[PORTAL]\r\nendereco=" + (production ? kPortalProd : kPortalHom) + "\r\n\r\n[" + uf + "]\r\n";
    for (const Service& service : Services())
        if (static_cast<int>(service.kind) != skippedKind)
            text += service.serverListKey + "=" + server_.Url(service.path) + "\r\n";
    // As in the states' lists: the base of the QR code that a 3.00a CT-e
    // carries (no service answers there; a reader only opens it).
    return text + "CTeConsultaQrCode=" + QrCodeUrl() + "\r\n";
}

void StateWebService::RejectEvents(const std::string& cStat, const std::string& xMotivo)
{
    // Passed straight to the event desk without taking the state mutex.
    state_->events.Reject(cStat, xMotivo);
}

std::vector<std::string> StateWebService::Events() const { return state_->events.Events(); }

void StateWebService::SetStatus(const std::string& cStat, const std::string& xMotivo)
{
    // Applies to every later status request; the values are not checked.
    std::lock_guard lock(state_->mutex);
    state_->statusCStat = cStat;
    state_->statusMotivo = xMotivo;
}

void StateWebService::RejectReception(const std::string& cStat, const std::string& xMotivo)
{
    // A non-empty cStat rejects every later batch as a whole; an empty one restores normal
    // reception.
    std::lock_guard lock(state_->mutex);
    state_->receptionCStat = cStat;
    state_->receptionMotivo = xMotivo;
}

void StateWebService::RejectDocuments(const std::string& cStat, const std::string& xMotivo)
{
    // A non-empty cStat rejects each CT-e of later accepted batches with that cStat and no
    // protocol number. An empty one restores authorisation by signature.
    std::lock_guard lock(state_->mutex);
    state_->documentCStat = cStat;
    state_->documentMotivo = xMotivo;
}

void StateWebService::SetPendingQueries(int count)
{
    // Receipt queries on known batches that answer 105 before 104; zero or a negative count gives
    // 104 at once.
    std::lock_guard lock(state_->mutex);
    state_->pendingQueries = count;
}

void StateWebService::SetEscapedAnswers(bool escaped)
{
    // Read by Serve on each request; SOAP 1.1 distribution answers ignore it.
    std::lock_guard lock(state_->mutex);
    state_->escaped = escaped;
}

void StateWebService::SetDelay(std::chrono::milliseconds delay)
{
    // Copied onto every response Serve builds, refusals and 404s included, but not onto responses
    // Handle builds without Serve.
    std::lock_guard lock(state_->mutex);
    state_->delay = delay;
}

void StateWebService::SetFault(const std::string& reason)
{
    // A non-empty reason makes every request to a known path answer a 500 Receiver fault carrying
    // it, before any transport check; an empty one turns this off.
    std::lock_guard lock(state_->mutex);
    state_->fault = reason;
}

std::string StateWebService::Authorise(const std::string& signedCte, const std::string& cUF,
                                       const std::string& versao)
{
    // The text must parse and have a CTe root in the CT-e namespace, or invalid_argument is thrown
    // with the parser message, empty when only the root was wrong. The signature is read but need
    // not verify. The protocol always has tpAmb 2, is numbered with the given cUF, and goes into
    // both maps.
    std::string error;
    Doc doc = ParseUntrusted(signedCte, error);
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!Is(root, "CTe", kCteNs))
        throw std::invalid_argument("StateWebService: not a CTe element: " + error);
    const ReceivedCte cte = ReadCte(root);
    std::lock_guard lock(state_->mutex);
    const std::string nProt = NextProtocolNumber(*state_, cUF);
    const std::string protocol = ProtocolElement(versao, "2", cte, nProt, {"100", "Autorizado o uso do CT-e"});
    state_->protocolsByKey[cte.key] = protocol;
    state_->allProtocolsByKey[cte.key] = protocol;
    return protocol;
}

void StateWebService::SetDfeDocuments(std::vector<DfeDocument> documents)
{
    // Replaces the documents served to later distribution queries.
    std::lock_guard lock(state_->mutex);
    state_->dfeDocuments = std::move(documents);
}

std::vector<HttpRequest> StateWebService::Requests() const { return server_.Requests(); }

int StateWebService::FailedHandshakes() const { return server_.FailedHandshakes(); }

std::string StateWebService::Batch(const std::string& nRec) const
{
    // Returns the enviCTe stored for nRec as Standalone produced it, or empty for an unknown
    // receipt.
    std::lock_guard lock(state_->mutex);
    const auto found = state_->batches.find(nRec);
    return found == state_->batches.end() ? "" : found->second.enviCte;
}

std::vector<std::string> StateWebService::Receipts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->receipts;
}

std::string StateWebService::Protocol(const std::string& chCTe) const
{
    // Looks in allProtocolsByKey, so rejected CT-e are found too; empty when the key was never
    // received or authorised.
    std::lock_guard lock(state_->mutex);
    const auto found = state_->allProtocolsByKey.find(chCTe);
    return found == state_->allProtocolsByKey.end() ? "" : found->second;
}

void StateWebService::SpoilAnswers(SpoiledAnswer how)
{
    // Takes effect from the next request, since Handle reads it once per request.
    std::lock_guard lock(state_->mutex);
    state_->spoiled = how;
}

void StateWebService::SetOtherDocumentElements(std::vector<std::string> names)
{
    std::lock_guard lock(state_->mutex);
    // An empty list restores kOtherDocumentElements.
    state_->otherDocumentElements = names.empty() ? kOtherDocumentElements : std::move(names);
}

std::vector<std::string> StateWebService::Answers() const
{
    // A copy of every body Handle returned, spoiled or not.
    std::lock_guard lock(state_->mutex);
    return state_->answers;
}

HttpResponse StateWebService::Handle(const HttpRequest& http)
{
    // spoiled is read once under the lock and then used unlocked, so a change made during a
    // request applies from the next one.
    SpoiledAnswer spoiled;
    {
        std::lock_guard lock(state_->mutex);
        spoiled = state_->spoiled;
    }
    HttpResponse response;
    switch (spoiled) {
    // Both fault forms skip Serve entirely: no parsing, no state change and no configured delay.
    case SpoiledAnswer::FaultWithOk:
    case SpoiledAnswer::FaultWithError:
        response = FaultResponse(spoiled == SpoiledAnswer::FaultWithOk ? 200 : 500, "Receiver",
                                 "Serviço temporariamente indisponível");
        break;
    // ErrorPage and PlainText also answer without Serve; PlainText sets no status, leaving
    // HttpResponse's default.
    case SpoiledAnswer::ErrorPage:
        response.status = 503;
        response.contentType = "text/html; charset=utf-8";
        response.body = "<html><head><title>503 Service Unavailable</title></head><body>"
                        "<h1>Service Unavailable</h1><p>O servidor está em manutenção.<br></p></body></html>";
        break;
    case SpoiledAnswer::PlainText:
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Servico indisponivel no momento. Tente mais tarde.";
        break;
    case SpoiledAnswer::CutShort:
        response = Serve(http, spoiled);
        // Cuts from the last "</" to the end, dropping the final closing tag; with none, rfind
        // gives npos and min keeps the whole body.
        response.body.erase(std::min(response.body.size(), response.body.rfind("</")));
        response.omitContentLength = true;
        break;
    case SpoiledAnswer::Latin1:
        response = Serve(http, spoiled);
        // The whole envelope Serve built is re-encoded, and the content type's charset matches the
        // new XML declaration.
        response.body = InLatin1(response.body);
        response.contentType = "application/soap+xml; charset=ISO-8859-1";
        break;
    case SpoiledAnswer::CutAfterProtocol: {
        response = Serve(http, spoiled);
        // Keeps the body through the first "</nProt>" (8 characters); with no protocol number in
        // the answer, only the first half is kept.
        const std::size_t protocol = response.body.find("</nProt>");
        response.body.erase(protocol == std::string::npos ? response.body.size() / 2 : protocol + 8);
        break;
    }
    case SpoiledAnswer::OneByteShort:
        // Drops the last byte, which for answers Envelope builds is the final '>'.
        response = Serve(http, spoiled);
        response.body.pop_back();
        break;
    case SpoiledAnswer::Oversized:
        response = Serve(http, spoiled);
        // Appends a 64 MiB comment after whatever Serve returned.
        response.body += "<!--" + std::string(64u * 1024u * 1024u, 'x') + "-->";
        break;
    // These spoilings act inside Serve, on the answer before it is enveloped.
    case SpoiledAnswer::OtherKind:
    case SpoiledAnswer::OtherDocument:
    case SpoiledAnswer::OtherEventType:
    case SpoiledAnswer::OtherSequence:
    case SpoiledAnswer::LargeComment:
    case SpoiledAnswer::None:
        response = Serve(http, spoiled);
        break;
    }
    std::lock_guard lock(state_->mutex);
    // Recorded after spoiling, so Answers() holds what the client was sent.
    state_->answers.push_back(response.body);
    return response;
}

HttpResponse StateWebService::Serve(const HttpRequest& http, SpoiledAnswer spoiled)
{
    // The settings are copied under the lock, which is released before parsing and answering,
    // because the answer helpers lock the mutex again themselves.
    HttpResponse response;
    bool escaped;
    std::string fault;
    std::vector<std::string> otherDocumentElements;
    {
        std::lock_guard lock(state_->mutex);
        response.delay = state_->delay;
        escaped = state_->escaped;
        fault = state_->fault;
        otherDocumentElements = state_->otherDocumentElements;
    }
    const Service* service = FindService(http.path);
    // An unknown path answers 404 in plain text, still carrying the configured delay.
    if (!service) {
        response.status = 404;
        response.contentType = "text/plain; charset=utf-8";
        response.body = "Serviço não encontrado: " + http.path;
        return response;
    }
    // A set fault answers before the transport and envelope checks.
    if (!fault.empty())
        return Delayed(FaultResponse(500, "Receiver", fault), response.delay);
    if (auto refused = RefuseTransport(http, *service))
        return Delayed(*refused, response.delay);

    Doc doc;
    Request request;
    if (auto refused = ReadEnvelope(http.body, *service, doc, request))
        return Delayed(*refused, response.delay);

    // A header or message rejection is answered in place of the service and leaves state alone;
    // OtherKind replaces only real answers, while the other-document spoilings apply to either.
    std::string answer = HeaderRejection(request);
    if (answer.empty())
        answer = spoiled == SpoiledAnswer::OtherKind ? AnswerOfAnotherKind(request) : Answer(*state_, request);
    answer = AboutAnotherDocument(std::move(answer), spoiled, otherDocumentElements);
    if (spoiled == SpoiledAnswer::LargeComment)
        answer = WithLargeComment(std::move(answer));
    // The distribution service answers in the SOAP 1.1 envelope from DfeEnvelope, and its answer
    // is never escaped.
    if (service->soap11) {
        response.contentType = "text/xml; charset=utf-8";
        response.body = DfeEnvelope(service->Namespace(), answer);
        return response;
    }
    response.body = Envelope(request, answer, escaped);
    return response;
}

} // namespace qvt::test
