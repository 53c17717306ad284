#include "foundations/qvtCTeXmlUtilsCTe.h"

#include "foundations/qvtCTeException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/mirel/MirelException.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace qvt {

namespace {

const std::string kXPathProtocolo =
    "//*[local-name()=\"protCTe\"]//*[local-name()=\"infProt\"]//*[local-name()=\"nProt\"]";
const std::string kXPathRecibo = "//*[local-name()=\"nRec\"]";
const std::string kXPathEventos = "//*[local-name()=\"eventoCTe\"]/*[local-name()=\"infEvento\"]";

// Every occurrence of `from` in `text`, found without regard to ASCII case,
// replaced by `to`.
std::string ReplaceAllIgnoringCase(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    const std::string lowerText = LowerCase(text);
    const std::string lowerFrom = LowerCase(from);
    std::string out;
    size_t start = 0;
    for (size_t found = lowerText.find(lowerFrom); found != std::string::npos;
         found = lowerText.find(lowerFrom, start)) {
        out.append(text, start, found - start);
        out += to;
        start = found + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// Drops pairs of blanks until no two stand together: an even run goes, an
// odd run leaves one blank.
std::string DropBlankPairs(std::string text)
{
    while (text.find("  ") != std::string::npos)
        text = StringReplaceAll(text, "  ", "");
    return text;
}

char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when every occurrence of `from` in `text`, found as ReplaceAllIgnoringCase
// finds them (without regard to ASCII case, left to right, not overlapping),
// is written exactly as `from`: replacing them by `from` then changes nothing.
bool EveryOccurrenceExact(const std::string& text, const std::string& from)
{
    const std::boyer_moore_horspool_searcher search(
        from.begin(), from.end(), [](char c) { return std::hash<char>()(AsciiLowerChar(c)); },
        [](char a, char b) { return AsciiLowerChar(a) == AsciiLowerChar(b); });
    for (auto at = text.begin();;) {
        const auto [begin, end] = search(at, text.end());
        if (begin == text.end())
            return true;
        if (!std::equal(begin, end, from.begin()))
            return false;
        at = end;
    }
}

void CleanTagContent(std::string& xml, const std::string& tag)
{
    const std::string content = TqvtCTEUtils::GetValueTag(tag, xml);
    if (content.empty())
        return;
    const std::string cleaned = DropBlankPairs(content);
    // Most often nothing is to be cleaned and the text stays as it is:
    // whole envelopes pass through here.
    if (cleaned == content && EveryOccurrenceExact(xml, content))
        return;
    xml = ReplaceAllIgnoringCase(xml, content, cleaned);
}

// The template's placeholders, when each one is a plain "%s" ("%%" aside):
// where they stand; nothing when the template uses any other format spec.
std::optional<std::vector<size_t>> PlainPlaceholders(const std::string& aTemplate)
{
    std::vector<size_t> at;
    for (size_t i = aTemplate.find('%'); i != std::string::npos; i = aTemplate.find('%', i + 2)) {
        const char next = i + 1 < aTemplate.size() ? aTemplate[i + 1] : '\0';
        if (next == 's')
            at.push_back(i);
        else if (next != '%')
            return std::nullopt;
    }
    return at;
}

// What Format gives for a template whose placeholders are all plain "%s",
// with exactly as many arguments: the literal text ("%%" made "%") and the
// arguments in turn, with no copy of them but into the result.
std::string FillPlainPlaceholders(const std::string& aTemplate, const std::vector<size_t>& aPlaceholders,
                                  std::initializer_list<const std::string*> aArguments)
{
    size_t size = aTemplate.size();
    for (const std::string* argument : aArguments)
        size += argument->size();
    std::string out;
    out.reserve(size);
    auto literal = [&](size_t from, size_t to) {
        for (size_t i = from; i < to;) {
            const size_t percent = std::min(aTemplate.find('%', i), to);
            out.append(aTemplate, i, percent - i);
            if (percent < to)
                out += '%';
            i = percent + 2;
        }
    };
    size_t from = 0;
    auto argument = aArguments.begin();
    for (const size_t placeholder : aPlaceholders) {
        literal(from, placeholder);
        out += **argument++;
        from = placeholder + 2;
    }
    literal(from, aTemplate.size());
    return out;
}

// A CT-e of a batch begins with "<infCte" followed by a blank or ">", so
// "<infCteComp", "<infCteNorm" and their siblings are not taken for one.
bool IsInfCteStart(const std::string& text, size_t position)
{
    const size_t next = position + std::string_view("<infCte").size();
    if (next >= text.size())
        return false;
    const char c = text[next];
    return c == ' ' || c == '>' || c == '\t' || c == '\r' || c == '\n';
}

// An answer read as the utility object reads texts (white space kept); a
// text that is not XML raises.
XmlDocument LoadAnswer(const std::string& aXML)
{
    XmlDocument document;
    document.SetPreserveWhiteSpace(true);
    document.LoadXMLOrThrow(aXML);
    return document;
}

// `prefix` bound to the namespace of the answer's root element.
void DeclareRootNamespace(XmlDocument& document, const char* prefix)
{
    document.SetSelectionNamespaces(std::string("xmlns:") + prefix + "=\"" +
                                    document.DocumentElement().NamespaceURI() + "\"");
}

// What Cte_DesenveloparSOAP takes out of a loaded answer: the first element
// inside the SOAP body, the prefix "soap" bound to the root's namespace;
// null when there is none or it cannot be asked.
XmlNode UnwrappedIn(XmlDocument& document)
{
    try {
        DeclareRootNamespace(document, "soap");
        return document.SelectSingleNode("./soap:Envelope/soap:Body/*");
    } catch (const std::exception&) {
        return {};
    }
}

bool HasLocalName(const XmlNode& node, const char* name) { return node.LocalName() == name; }

// The first nProt (document order) under an infProt under a protCTe, any
// namespace, all of them inside the subtree of `top`: what
// //*[local-name()="protCTe"]//*[local-name()="infProt"]//*[local-name()="nProt"]
// selects first in the document `top` would be alone, found in one walk
// that stops there (the expression itself merges node sets at a cost that
// grows with the square of the answer).
XmlNode FirstProtocolNumber(const XmlNode& top)
{
    // Its nearest infProt above it, then a protCTe above that one.
    auto underAProtocol = [&](const XmlNode& nProt) {
        XmlNode node = nProt;
        while (node != top && (node = node.ParentNode()) && !HasLocalName(node, "infProt")) {
        }
        if (!node || node == nProt || !HasLocalName(node, "infProt"))
            return false;
        while (node != top && (node = node.ParentNode()))
            if (HasLocalName(node, "protCTe"))
                return true;
        return false;
    };
    return FirstElementWhere(top, [&](const XmlNode& node) { return HasLocalName(node, "nProt") && underAProtocol(node); });
}

// Runs one try of an answer pick; an error inside it makes the try give "".
std::string TryOrEmpty(const std::function<std::string()>& pick)
{
    try {
        return pick();
    } catch (const std::exception&) {
        return {};
    }
}

// The two tries of an answer pick: the text as given, then the answer that
// travels escaped inside it.
std::string PickInAnswer(const std::string& aXML, const std::function<std::string(const std::string&)>& pick)
{
    std::string value = pick(aXML);
    if (!value.empty() || aXML.find("&lt;") == std::string::npos)
        return value; // no escaped content to try (and no copy of a whole answer made)
    std::string escaped = aXML;
    const std::string content = Cte_ExtractEscapedContent(escaped);
    return content.empty() ? std::string() : pick(content);
}

// Failures that reach a pick itself become EqvtCTeException with their message.
template <typename Work>
std::string RaisingCTeException(Work&& work)
{
    try {
        return work();
    } catch (const EqvtCTeException&) {
        throw;
    } catch (const std::exception& e) {
        throw EqvtCTeException(e.what());
    }
}

// Validations run side by side: nothing here moves the process's current
// folder any more, the compiled schemas are shared read-only and each call
// has its own document, validator and error collection.
std::string Validate(TqvtSchemaValidator& validator, const std::string& aXML,
                     const std::function<void(TqvtSchemaValidator&)>& prepare, std::vector<std::string>* allErrors)
{
    std::vector<std::string> errors;
    prepare(validator);
    validator.SetXMl(aXML);
    validator.BuildErrorList(&errors);
    if (allErrors)
        allErrors->insert(allErrors->end(), errors.begin(), errors.end());
    if (!errors.empty())
        throw EqvtCTeSchemaValidationException(Format("O arquivo contém 1 ou mais erros no de validação de esquema %s", {errors.front()}));
    return {};
}

} // namespace

TCriticalSection& CS_VALIDARESQUEMA()
{
    static TCriticalSection section;
    return section;
}

void TqvtCTeSchemaValidator::RaiseInvalidSchemaFolder(const std::string& message) const
{
    throw EqvtCTeSchemaNotFoundException(message);
}

TqvtCTeXmlUtils::TqvtCTeXmlUtils() : TComponent(nullptr), fUtils_(std::make_unique<TqvtMirelUtils>()) {}

TqvtCTeXmlUtils::~TqvtCTeXmlUtils() = default;

// --- Envelope ------------------------------------------------------------------

std::string TqvtCTeXmlUtils::LimparXML(const std::string& aXMLSujo)
{
    // Only this exact declaration goes: it is the one an older DOM put in
    // front of the documents it wrote. Our serialiser writes none where a
    // caller embeds the text, and a declaration with an encoding is kept.
    std::string xml = aXMLSujo;
    static const std::string kDeclaration = "<?xml version=\"1.0\"?>";
    if (const size_t found = xml.find(kDeclaration); found != std::string::npos)
        xml.erase(found, kDeclaration.size());
    // CR LF pairs, then lone LFs, then lone CRs: every CR and every LF goes,
    // in one pass over what may be a whole envelope.
    std::erase_if(xml, [](char c) { return c == '\r' || c == '\n'; });
    CleanTagContent(xml, "KeyInfo");
    CleanTagContent(xml, "SignatureValue");
    return xml;
}

std::string TqvtCTeXmlUtils::Cte_EnveloparSoap(const std::string& aXML, const std::string& aTemplate,
                                               const std::string& aCodigoUF, TVersaoManualCTe aVersaoManual)
{
    const std::string versao = Utf8Copy(TqvtCTEUtils::VersaoManualToStr(aVersaoManual), 1, 4);
    // The batch is put in without going through Format when the template
    // allows (its placeholders are the three plain "%s" it takes).
    const std::optional<std::vector<size_t>> placeholders = PlainPlaceholders(aTemplate);
    if (!placeholders || placeholders->size() != 3)
        return LimparXML(Format(aTemplate, {aCodigoUF, versao, aXML}));
    return LimparXML(FillPlainPlaceholders(aTemplate, *placeholders, {&aCodigoUF, &versao, &aXML}));
}

std::string TqvtCTeXmlUtils::Cte_DesenveloparSOAP(const std::string& aXML)
{
    try {
        XmlDocument document = LoadAnswer(aXML);
        if (const XmlNode body = UnwrappedIn(document))
            return body.Xml();
    } catch (const std::exception&) {
        // Not an envelope we can read: the caller gets its text back.
    }
    return aXML;
}

// --- Answer picks --------------------------------------------------------------

std::string TqvtCTeXmlUtils::SelectNodeXmlInAnswer(const std::string& aXML)
{
    // The prefix is bound to the namespace of the text as given, so a whole
    // SOAP envelope (root in the SOAP namespace) yields nothing here. The
    // unwrapped answer is searched where it stands, in the one reading.
    XmlDocument document = LoadAnswer(aXML);
    const XmlNode body = UnwrappedIn(document);
    DeclareRootNamespace(document, "resp");
    const XmlNode chave = body ? body.SelectSingleNode("descendant-or-self::resp:chCTe")
                               : document.SelectSingleNode(".//resp:chCTe");
    return chave ? chave.Xml() : std::string();
}

std::string TqvtCTeXmlUtils::SelectProtocolInAnswer(const std::string& aXML)
{
    XmlDocument document = LoadAnswer(aXML);
    const XmlNode body = UnwrappedIn(document);
    return FirstProtocolNumber(body ? body : document.DocumentElement()).Text();
}

std::string TqvtCTeXmlUtils::GetChave(const std::string& aXML)
{
    return RaisingCTeException([&] {
        return PickInAnswer(aXML, [this](const std::string& xml) {
            return TryOrEmpty([&] { return SelectNodeXmlInAnswer(xml); });
        });
    });
}

std::string TqvtCTeXmlUtils::GetProtocolo(const std::string& aXML)
{
    return RaisingCTeException([&] {
        return PickInAnswer(aXML, [this](const std::string& xml) {
            return TryOrEmpty([&] { return SelectProtocolInAnswer(xml); });
        });
    });
}

std::string TqvtCTeXmlUtils::GetRecibo(const std::string& aXML)
{
    return RaisingCTeException([&] {
        return PickInAnswer(aXML, [this](const std::string& xml) {
            std::string value;
            XmlSelect(xml, kXPathRecibo, value);
            return value;
        });
    });
}

bool TqvtCTeXmlUtils::XmlSelect(const std::string& aXml, const std::string& aComando, std::string& aValor)
{
    // One reading for the test and the selection: the document that loads
    // is the one the utility object would select in.
    aValor.clear();
    XmlDocument document;
    document.SetPreserveWhiteSpace(true);
    if (!document.LoadXML(aXml))
        return false;
    XmlNode node;
    try {
        node = document.SelectSingleNode(aComando);
    } catch (const EOleException&) {
        throw;
    } catch (const std::exception& e) {
        throw EOleException(e.what()); // as the utility object reports it
    }
    if (!node)
        return false;
    aValor = node.Text();
    return true;
}

// --- Batches -------------------------------------------------------------------

std::string TqvtCTeXmlUtils::GetCT(int Index, const std::string& aLote, bool bolAprovada)
{
    static const std::string kStart = "<infCte";
    int count = -1;
    size_t position = aLote.find(kStart);
    for (; position != std::string::npos; position = aLote.find(kStart, position + kStart.size())) {
        if (IsInfCteStart(aLote, position) && ++count == Index)
            break;
    }
    if (position == std::string::npos || Index < 0)
        return {};
    const std::string endMark = bolAprovada ? "</protCTe>" : "</infCte>";
    const size_t end = aLote.find(endMark, position);
    if (end == std::string::npos)
        return {};
    return aLote.substr(position, end + endMark.size() - position);
}

std::vector<std::string> TqvtCTeXmlUtils::GetCTs(const std::string& aLote, bool bolAprovada)
{
    static const std::string kStart = "<infCte";
    const std::string endMark = bolAprovada ? "</protCTe>" : "</infCte>";
    std::vector<std::string> ctes;
    bool endMarksLeft = true; // once one CT-e has none, none after it has one
    for (size_t position = aLote.find(kStart); position != std::string::npos;
         position = aLote.find(kStart, position + kStart.size())) {
        if (!IsInfCteStart(aLote, position))
            continue;
        const size_t end = endMarksLeft ? aLote.find(endMark, position) : std::string::npos;
        endMarksLeft = end != std::string::npos;
        ctes.push_back(endMarksLeft ? aLote.substr(position, end + endMark.size() - position) : std::string());
    }
    return ctes;
}

int TqvtCTeXmlUtils::GetNumCTs(const std::string& aLote)
{
    static const std::string kMark = "<infCte ";
    int count = 0;
    for (size_t found = aLote.find(kMark); found != std::string::npos; found = aLote.find(kMark, found + 1))
        ++count;
    return count;
}

int TqvtCTeXmlUtils::GetNumEventosCte(const std::string& aLote)
{
    TqvtMirelUtils utils;
    std::vector<std::string> eventos;
    if (!utils.XPathSelectNodes(aLote, kXPathEventos, eventos, "", false))
        return 0;
    return static_cast<int>(eventos.size());
}

// --- Schema validation ---------------------------------------------------------

std::string TqvtCTeXmlUtils::ValidarEsquemaXML(const std::string& aXML, const std::string& aURI,
                                               const std::string& aFileNameXSD, std::vector<std::string>* aErros)
{
    if (!FileExists(aFileNameXSD))
        throw EqvtCTeFileNotFoundException(Format("Arquivo de esquema: %s não encontrado.", {aFileNameXSD}));
    if (aURI.empty())
        throw EqvtCTeCheckParams("URI deve ser informado para realizar a validação de Esquema");
    TqvtCTeSchemaValidator validator;
    return Validate(validator, aXML, [&](TqvtSchemaValidator& v) {
        v.SetSchemaFolder(ExtractFilePath(AbsoluteFromStartup(aFileNameXSD)));
        v.AddSchema(aURI, aFileNameXSD);
    }, aErros);
}

std::string TqvtCTeXmlUtils::ValidarEsquemaXML(const std::string& aXML, const std::string& aDiretorioEsquemas,
                                               std::vector<std::string>* aErros)
{
    TqvtCTeSchemaValidator validator;
    return Validate(validator, aXML, [&](TqvtSchemaValidator& v) { v.SetSchemaFolder(aDiretorioEsquemas); },
                    aErros);
}

} // namespace qvt
