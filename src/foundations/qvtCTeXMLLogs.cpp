#include "foundations/qvtCTeXMLLogs.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlEscape.h"

#include <cctype>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace qvt {

namespace {

const char* const kChaveSomenteNumeros = "A Chave deve ser composta apenas por Números";

// A name that may be a file: an absolute path of this system or a relative
// one under the start-up folder. XML text passed in the same argument simply
// names no file; drive letters and shares never exist here.
bool LogFileExists(const std::string& name)
{
    if (name.empty() || IsWindowsAbsolutePath(name))
        return false;
    try {
        return FileExists(MapPath(name));
    } catch (const std::exception&) {
        return false;
    }
}

// ---- QR-code text --------------------------------------------------------------------

// True when `text` holds an "&" that does not start an entity or character
// reference, which no XML parser accepts.
bool HasBareAmpersand(std::string_view text)
{
    for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
        size_t end = amp + 1;
        if (end < text.size() && text[end] == '#') {
            ++end;
            const bool hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
            end += hex ? 1 : 0;
            const size_t digits = end;
            while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                             : std::isdigit(static_cast<unsigned char>(text[end]))))
                ++end;
            if (end == digits)
                return true;
        } else {
            const size_t letters = end;
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
                ++end;
            if (end == letters)
                return true;
        }
        if (end >= text.size() || text[end] != ';')
            return true;
    }
    return false;
}

// The QR-code URL of a CT-e is sometimes logged with its "&" unescaped, which
// makes the whole log unreadable. Such a text is wrapped in CDATA. A text that
// is already well formed (escaped or in CDATA) is left exactly as it is: the
// CT-e is handed on byte for byte, and wrapping an escaped "&amp;" would
// change the URL.
std::string ProtegerQrCode(const std::string& text)
{
    static const std::string open = "<qrCodCTe>";
    static const std::string close = "</qrCodCTe>";
    static const std::string cdataOpen = "<![CDATA[";
    std::string out;
    size_t from = 0;
    for (size_t start = text.find(open); start != std::string::npos; start = text.find(open, from)) {
        const size_t content = start + open.size();
        const size_t end = text.find(close, content);
        if (end == std::string::npos)
            break;
        const std::string_view value(text.data() + content, end - content);
        out.append(text, from, content - from);
        if (!value.starts_with(cdataOpen) && HasBareAmpersand(value))
            out.append(cdataOpen).append(value).append("]]>");
        else
            out.append(value);
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// ---- Cutting an element out of the text it was parsed from ----------------------------

struct TextSpan {
    size_t begin = 0;
    size_t end = 0;
};

// Offset just past the first `mark` at or after `from`; the end of the text when absent.
size_t PastMark(std::string_view text, size_t from, std::string_view mark)
{
    const size_t at = text.find(mark, from);
    return at == std::string_view::npos ? text.size() : at + mark.size();
}

// Offset just past the ">" that closes the tag starting at `from`, skipping
// quoted attribute values (which may hold ">").
size_t PastTag(std::string_view text, size_t from)
{
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return text.size();
}

// Where the element that is the `elementIndex`-th start tag (from 0, in
// document order) of a well-formed text begins and ends. The text has been
// parsed already, so a plain markup scanner finds the same elements.
std::optional<TextSpan> ElementSpan(std::string_view text, size_t elementIndex)
{
    size_t seen = 0;
    size_t depth = 0;
    std::optional<size_t> begin;
    size_t beginDepth = 0;
    for (size_t pos = text.find('<'); pos != std::string_view::npos; pos = text.find('<', pos)) {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with("<!--")) {
            pos = PastMark(text, pos + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            pos = PastMark(text, pos + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            pos = PastMark(text, pos + 2, "?>");
        } else if (rest.starts_with("<!")) {
            pos = PastTag(text, pos);
        } else if (rest.starts_with("</")) {
            pos = PastTag(text, pos);
            --depth;
            if (begin && depth == beginDepth)
                return TextSpan{*begin, pos};
        } else {
            const size_t tagStart = pos;
            pos = PastTag(text, pos);
            const bool empty = pos >= 2 && text[pos - 2] == '/';
            if (seen++ == elementIndex) {
                if (empty)
                    return TextSpan{tagStart, pos};
                begin = tagStart;
                beginDepth = depth;
            }
            if (!empty)
                ++depth;
        }
    }
    return std::nullopt;
}

// Position of `target` among the elements of its document, in document order.
std::optional<size_t> ElementIndex(const XmlNode& root, const XmlNode& target)
{
    size_t index = 0;
    std::vector<XmlNode> pending{root};
    while (!pending.empty()) {
        const XmlNode node = pending.back();
        pending.pop_back();
        if (node == target)
            return index;
        ++index;
        std::vector<XmlNode> children;
        for (const XmlNode& child : node.ChildNodes())
            if (child.NodeType() == XmlNodeType::Element)
                children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
}

bool IsNamespaceDeclaration(const std::string& name)
{
    return name == "xmlns" || name.starts_with("xmlns:");
}

// The namespace declarations that `element` inherits from its ancestors and
// does not repeat itself, nearest first wins. The element cut out on its own
// needs them to mean (and to canonicalise) what it meant in its document.
std::map<std::string, std::string> InheritedDeclarations(const XmlNode& element)
{
    std::map<std::string, std::string> declared;
    std::map<std::string, std::string> inherited;
    for (const XmlNode& attribute : element.Attributes())
        if (IsNamespaceDeclaration(attribute.NodeName()))
            declared.emplace(attribute.NodeName(), attribute.Text());
    for (XmlNode ancestor = element.ParentNode(); ancestor && ancestor.NodeType() == XmlNodeType::Element;
         ancestor = ancestor.ParentNode()) {
        for (const XmlNode& attribute : ancestor.Attributes()) {
            const std::string name = attribute.NodeName();
            if (IsNamespaceDeclaration(name) && !declared.contains(name))
                inherited.emplace(name, attribute.Text());
        }
    }
    return inherited;
}

// The element's markup exactly as `text` holds it, with the namespace
// declarations it inherits added to its start tag.
std::string CutElement(const std::string& text, const XmlDocument& document, const XmlNode& element)
{
    const std::optional<size_t> index = ElementIndex(document.DocumentElement(), element);
    const std::optional<TextSpan> span = index ? ElementSpan(text, *index) : std::nullopt;
    if (!span)
        return element.Xml();
    std::string markup = text.substr(span->begin, span->end - span->begin);
    std::string declarations;
    for (const auto& [name, uri] : InheritedDeclarations(element))
        declarations += " " + name + "=\"" + EscapeValue(uri, XmlPlace::Attribute) + "\"";
    const size_t nameEnd = markup.find_first_of(" \t\r\n/>");
    markup.insert(nameEnd == std::string::npos ? markup.size() : nameEnd, declarations);
    return markup;
}

} // namespace

TqvtCTeXMLLogs::TqvtCTeXMLLogs() : fUtils(std::make_unique<TqvtMirelUtils>()) {}

TqvtCTeXMLLogs::~TqvtCTeXMLLogs() = default;

std::string TqvtCTeXMLLogs::LoadLog(const std::string& aLog)
{
    if (!LogFileExists(aLog))
        throw EqvtCTeCheckParams(Format("Arquivo de Log:  %s não encontrado.", {aLog}));
    return fUtils->LoadFromFile(aLog);
}

std::string TqvtCTeXMLLogs::FileOrText(const std::string& aLog)
{
    return LogFileExists(aLog) ? LoadLog(aLog) : aLog;
}

std::string TqvtCTeXMLLogs::LoadLog(const std::string& aLog, const std::string& aLogDir)
{
    // An absolute path here plays the part of a name with a drive: it is
    // used as given and must exist.
    if (IsWindowsAbsolutePath(aLog) || aLog.starts_with("/")) {
        if (!LogFileExists(aLog))
            throw EqvtCTeLoadLogCancelamento(Format("Arquivo de Log %s não existe.", {aLog}));
        return fUtils->LoadFromFile(aLog);
    }
    const std::string candidate = fUtils->ExpandPath(aLogDir) + ExtractFileName(StringReplaceAll(aLog, "\\", "/"));
    if (LogFileExists(candidate))
        return fUtils->LoadFromFile(candidate);
    return aLog;
}

std::string TqvtCTeXMLLogs::AchaCTeAssinadaLogEnvio(const std::string& aIdCTe, const std::string& aLogEnvLote)
{
    if (!TqvtCTEUtils::PossuiSomenteNros(aIdCTe))
        throw EqvtCTeCheckParams(kChaveSomenteNumeros);
    const std::string text = ProtegerQrCode(FileOrText(aLogEnvLote));

    XmlDocument document;
    document.SetAsync(false);
    document.SetValidateOnParse(false);
    document.SetPreserveWhiteSpace(true);
    document.SetResolveExternals(false);
    if (!document.LoadXML(text) || document.IsEmpty())
        throw EqvtCTeCheckParams("Arquivo de Log Vazio");
    if (!document.DocumentElement())
        throw EqvtCTeCheckParams("Arquivo Log não contem Chave de CTe ou é inválido.");

    // The CT-e is the one whose infCte carries the key as its Id; a CT-e that
    // merely mentions the key (a complemented or earlier document) is not it.
    document.SetSelectionNamespaces(kCTeNamespaceDeclaration);
    const XmlNode infCte = document.SelectSingleNode("//vux:infCte[@Id='CTe" + aIdCTe + "']");
    if (!infCte)
        return {};
    const XmlNode parent = infCte.ParentNode();
    const XmlNode cte = parent && parent.NodeType() == XmlNodeType::Element ? parent : infCte;
    return CutElement(text, document, cte);
}

std::string TqvtCTeXMLLogs::AchaInfProtLogConsCT(const std::string& aIdCTe, const std::string& aLogConsCT)
{
    if (!TqvtCTEUtils::PossuiSomenteNros(aIdCTe))
        throw EqvtCTeCheckParams(kChaveSomenteNumeros);
    std::string protocolo;
    fUtils->XPathSelectSingleNode(FileOrText(aLogConsCT), ".//vux:protCTe", protocolo, kCTeNamespaceDeclaration,
                                  false);
    return protocolo;
}

std::string TqvtCTeXMLLogs::AchaInfProtLogConsRec(const std::string& aChCTe, const std::string& aLogConsRecibo)
{
    if (!TqvtCTEUtils::PossuiSomenteNros(aChCTe))
        throw EqvtChaveCTeException(kChaveSomenteNumeros);
    // The key holds digits only, so it cannot break out of the literal.
    const std::string xpath = "//*[local-name()='protCTe']/*/*[local-name()='chCTe'][.='" + aChCTe + "']/../..";
    std::string protocolo;
    if (!fUtils->XPathSelectSingleNode(FileOrText(aLogConsRecibo), xpath, protocolo, "", false))
        return {};
    const std::string declaration = std::string(" xmlns=\"") + kCTeNamespace + "\"";
    if (const size_t at = protocolo.find(declaration); at != std::string::npos)
        protocolo.erase(at, declaration.size());
    return protocolo;
}

void TqvtCTeXMLLogs::ListaChavesLogEnv(const std::string& aLogEnv, TStringList& aListOut)
{
    std::vector<std::string> nodes;
    if (fUtils->XPathSelectNodes(LoadLog(aLogEnv), ".//vux:infCte", nodes, kCTeNamespaceDeclaration, false))
        aListOut.AddStrings(nodes);
}

void TqvtCTeXMLLogs::ListaChavesLogRecibo(const std::string& aLogConsRecibo, int cStat, TStringList& aListOut)
{
    std::vector<std::string> nodes;
    fUtils->XPathSelectNodes(LoadLog(aLogConsRecibo), ".//vux:protCTe", nodes, kCTeNamespaceDeclaration, false);
    for (const std::string& protocolo : nodes)
        if (StrToInt(TqvtCTEUtils::GetValueTag("cStat", protocolo)) == cStat)
            aListOut.Add(TqvtCTEUtils::GetValueTag("chCTe", protocolo));
}

} // namespace qvt
