#include "foundations/qvtCTeXMLLogs.h"

#include "foundations/qvtCTeException.h"
#include "foundations/qvtCTeUtils.h"
#include "platform/rtl/FileStamp.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Utf8.h"
#include "platform/mirel/MirelException.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlEscape.h"
#include "platform/xml/XmlNodeWalk.h"

#include <algorithm>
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

// Where every element of a well-formed text begins and ends, in document
// order (the order of their start tags); an element never closed ends at
// npos. The text has been parsed already, so a plain markup scanner finds
// the same elements as the parser.
std::vector<TextSpan> ElementSpans(std::string_view text)
{
    std::vector<TextSpan> spans;
    std::vector<size_t> open;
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
            if (!open.empty()) {
                spans[open.back()].end = pos;
                open.pop_back();
            }
        } else {
            const size_t tagStart = pos;
            pos = PastTag(text, pos);
            const bool empty = pos >= 2 && text[pos - 2] == '/';
            spans.push_back(TextSpan{tagStart, empty ? pos : std::string_view::npos});
            if (!empty)
                open.push_back(spans.size() - 1);
        }
    }
    return spans;
}

// Visits every element under and including `root` in document order, with
// its position among them and its parent's position (npos for the root).
template <typename Visit>
void WalkElements(const XmlNode& root, Visit visit)
{
    struct Pending {
        XmlNode node;
        size_t parent;
    };
    std::vector<Pending> pending{{root, std::string_view::npos}};
    std::vector<XmlNode> children;
    for (size_t index = 0; !pending.empty(); ++index) {
        const Pending next = pending.back();
        pending.pop_back();
        visit(index, next.node, next.parent);
        children.clear();
        for (XmlNode child = FirstElementChild(next.node); child; child = NextElementSibling(child))
            children.push_back(child);
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back({*child, index});
    }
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

// The element's markup exactly as `text` holds it (`span`), with the
// namespace declarations it inherits added to its start tag; its
// serialisation when the span is unknown.
std::string CutElement(const std::string& text, const std::optional<TextSpan>& span, const XmlNode& element)
{
    if (!span || span->end == std::string_view::npos)
        return element.Xml();
    std::string markup = text.substr(span->begin, span->end - span->begin);
    std::string declarations;
    for (const auto& [name, uri] : InheritedDeclarations(element))
        declarations += " " + name + "=\"" + EscapeValue(uri, XmlPlace::Attribute) + "\"";
    const size_t nameEnd = markup.find_first_of(" \t\r\n/>");
    markup.insert(nameEnd == std::string::npos ? markup.size() : nameEnd, declarations);
    return markup;
}

// A text that is not XML fails as the utility object's XPath reading fails on it.
[[noreturn]] void ThrowLoadError(const std::string& text)
{
    XmlDocument document;
    document.SetPreserveWhiteSpace(true);
    try {
        document.LoadXMLOrThrow(text);
    } catch (const std::exception& e) {
        throw EOleException(e.what());
    }
    throw EOleException("could not load xml");
}

// How many logs an object keeps parsed: the batch log and a query log, with room to spare.
constexpr size_t kLogsKept = 4;

// A signed CT-e of a batch log: its CTe element and where its markup lies.
struct TCTeDoLog {
    XmlNode cte;
    std::optional<TextSpan> span;
};

} // namespace

struct TqvtCTeXMLLogs::TLogLido {
    // What it was read from: a file (its mapped path and stamp) or the text itself.
    bool arquivo = false;
    std::string origem;
    FileStamp stamp;
    bool protegerQrCode = false;

    std::string text;
    XmlDocument document;
    bool carregado = false;
    // Built on first use, each in one walk of the document.
    std::optional<std::map<std::string, TCTeDoLog>> ctes;
    std::optional<std::map<std::string, XmlNode>> protocolos;

    bool Is(bool aArquivo, const std::string& aOrigem, bool aProtegerQrCode) const
    {
        return arquivo == aArquivo && protegerQrCode == aProtegerQrCode && origem == aOrigem &&
               (!arquivo || stamp == FileStamp::Of(origem));
    }

    // The signed CT-e of every infCte Id (the first of an Id, in document order).
    const std::map<std::string, TCTeDoLog>& Ctes()
    {
        if (ctes)
            return *ctes;
        ctes.emplace();
        const std::vector<TextSpan> spans = ElementSpans(text);
        std::vector<XmlNode> byPosition;
        WalkElements(document.DocumentElement(), [&](size_t index, const XmlNode& node, size_t parent) {
            byPosition.push_back(node);
            if (!IsElementNamed(node, "infCte", kCTeNamespace) || !node.HasAttribute("Id"))
                return;
            const size_t position = parent == std::string_view::npos ? index : parent;
            const std::optional<TextSpan> span =
                position < spans.size() ? std::optional<TextSpan>(spans[position]) : std::nullopt;
            ctes->emplace(node.GetAttribute("Id"), TCTeDoLog{byPosition[position], span});
        });
        return *ctes;
    }

    // The protCTe of every chCTe that stands two levels under one (the first
    // protCTe of a key, in document order), any namespace.
    const std::map<std::string, XmlNode>& Protocolos()
    {
        if (protocolos)
            return *protocolos;
        protocolos.emplace();
        WalkElements(document.DocumentElement(), [&](size_t, const XmlNode& node, size_t) {
            if (!IsElementNamed(node, "protCTe"))
                return;
            for (XmlNode child = FirstElementChild(node); child; child = NextElementSibling(child))
                for (XmlNode chave = FirstElementChild(child, "chCTe"); chave;
                     chave = NextElementSibling(chave))
                    if (IsElementNamed(chave, "chCTe"))
                        protocolos->emplace(chave.Text(), node);
        });
        return *protocolos;
    }
};

TqvtCTeXMLLogs::TLogLido& TqvtCTeXMLLogs::Lido(const std::string& aLog, bool aProtegerQrCode)
{
    const bool arquivo = LogFileExists(aLog);
    const std::string origem = arquivo ? MapPath(aLog) : aLog;
    auto found = std::find_if(fLidos.begin(), fLidos.end(),
                              [&](const auto& lido) { return lido->Is(arquivo, origem, aProtegerQrCode); });
    if (found != fLidos.end()) {
        std::rotate(fLidos.begin(), found, found + 1);
        return *fLidos.front();
    }
    auto lido = std::make_unique<TLogLido>();
    lido->arquivo = arquivo;
    lido->origem = origem;
    if (arquivo)
        lido->stamp = FileStamp::Of(origem);
    lido->protegerQrCode = aProtegerQrCode;
    lido->text = arquivo ? LoadLog(aLog) : aLog;
    if (aProtegerQrCode)
        lido->text = ProtegerQrCode(lido->text);
    lido->document.SetAsync(false);
    lido->document.SetValidateOnParse(false);
    lido->document.SetPreserveWhiteSpace(true);
    lido->document.SetResolveExternals(false);
    lido->carregado = lido->document.LoadXML(lido->text);
    if (fLidos.size() >= kLogsKept)
        fLidos.pop_back();
    fLidos.insert(fLidos.begin(), std::move(lido));
    return *fLidos.front();
}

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
    TLogLido& log = Lido(aLogEnvLote, true);
    if (!log.carregado || log.document.IsEmpty())
        throw EqvtCTeCheckParams("Arquivo de Log Vazio");
    if (!log.document.DocumentElement())
        throw EqvtCTeCheckParams("Arquivo Log não contem Chave de CTe ou é inválido.");

    // The CT-e is the one whose infCte carries the key as its Id; a CT-e that
    // merely mentions the key (a complemented or earlier document) is not it.
    const auto& ctes = log.Ctes();
    const auto found = ctes.find("CTe" + aIdCTe);
    if (found == ctes.end())
        return {};
    return CutElement(log.text, found->second.span, found->second.cte);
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
    // The protCTe that holds the key two levels down, any namespace.
    TLogLido& log = Lido(aLogConsRecibo, false);
    if (!log.carregado)
        ThrowLoadError(log.text);
    const auto& protocolos = log.Protocolos();
    const auto found = protocolos.find(aChCTe);
    if (found == protocolos.end())
        return {};
    std::string protocolo = found->second.Xml();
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
    if (!LogFileExists(aLogConsRecibo))
        LoadLog(aLogConsRecibo); // raises the message of a missing log
    TLogLido& log = Lido(aLogConsRecibo, false);
    if (!log.carregado)
        ThrowLoadError(log.text);
    log.document.SetSelectionNamespaces(kCTeNamespaceDeclaration);
    std::vector<std::string> nodes;
    for (const XmlNode& node : log.document.SelectNodes(".//vux:protCTe"))
        nodes.push_back(node.Xml());
    for (const std::string& protocolo : nodes)
        if (StrToInt(TqvtCTEUtils::GetValueTag("cStat", protocolo)) == cStat)
            aListOut.Add(TqvtCTEUtils::GetValueTag("chCTe", protocolo));
}

} // namespace qvt
