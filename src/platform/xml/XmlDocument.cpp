#include "platform/xml/XmlDocument.h"

#include "platform/xml/XmlBounds.h"
#include "platform/xml/XmlDocumentState.h"
#include "platform/xml/XmlLibrary.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <fstream>

namespace qvt {

namespace {

const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// How much of a long source line a parse error quotes on each side of the
// offending column: a batch of CT-e often sits on one line of 100 KB.
constexpr size_t kSourceWindow = 120;

// What one parse keeps beside the parser (hung from its _private).
struct ParseWatch {
    xmlinternal::ErrorCollector* errors = nullptr;
    bool doctypeRefused = false;
    int doctypeLine = 0;
    int doctypeColumn = 0;
    int depth = 0;
    bool tooDeep = false;
    int tooDeepLine = 0;
    int tooDeepColumn = 0;
};

// The parser's own structured handler; libxml2 hands it the parser. The
// first fatal error decides the outcome, so the parse stops there.
void CollectParseError(void* context, xmlErrorPtr error)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    if (auto* watch = parser ? static_cast<ParseWatch*>(parser->_private) : nullptr)
        xmlinternal::ErrorCollector::Collect(watch->errors, error);
    StopParserAtFatalError(context, error);
}

// Called by the parser as soon as it has read "<!DOCTYPE name ...", before
// any declaration inside it: the parse stops there.
void RefuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* watch = static_cast<ParseWatch*>(parser->_private);
    if (watch && !watch->doctypeRefused) {
        watch->doctypeRefused = true;
        watch->doctypeLine = parser->input ? parser->input->line : 0;
        watch->doctypeColumn = parser->input ? parser->input->col : 0;
    }
    xmlStopParser(parser);
}

// The SAX2 start of an element, refused past kMaxXmlDepth: the parse stops
// there. That is the nesting libxml2 allows by default, but its option that
// lifts the bound on the size of one text, comment or name lifts this one
// too, so the parse keeps it on its own.
void StartElementWithinDepth(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                             const xmlChar** attributes)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    auto* watch = static_cast<ParseWatch*>(parser->_private);
    if (watch && ++watch->depth > kMaxXmlDepth) {
        if (!watch->tooDeep) {
            watch->tooDeep = true;
            watch->tooDeepLine = parser->input ? parser->input->line : 0;
            watch->tooDeepColumn = parser->input ? parser->input->col : 0;
        }
        xmlStopParser(parser);
        return;
    }
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                          defaultedCount, attributes);
}

void EndElementWithinDepth(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    if (auto* watch = static_cast<ParseWatch*>(parser->_private))
        --watch->depth;
    xmlSAX2EndElementNs(context, localName, prefix, uri);
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text of line `line` (from 1), or a window of it around `column`.
std::string SourceLine(const std::string& bytes, int line, int column)
{
    if (line <= 0)
        return {};
    size_t start = 0;
    for (int current = 1; current < line; ++current) {
        start = bytes.find('\n', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos)
        end = bytes.size();
    if (end > start && bytes[end - 1] == '\r')
        --end;
    if (end - start <= 2 * kSourceWindow)
        return bytes.substr(start, end - start);
    // Column counts characters: walk them to find the byte.
    size_t at = start;
    for (int c = 1; c < column && at < end; ++c) {
        ++at;
        while (at < end && IsUtf8Continuation(bytes[at]))
            ++at;
    }
    size_t from = at > start + kSourceWindow ? at - kSourceWindow : start;
    size_t to = std::min(end, at + kSourceWindow);
    while (from > start && IsUtf8Continuation(bytes[from]))
        --from;
    while (to < end && IsUtf8Continuation(bytes[to]))
        ++to;
    return bytes.substr(from, to - from);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads "xmlns:p='uri' xmlns:q="uri" ..." into (prefix, uri) pairs; a default
// declaration is read and left out.
std::vector<std::pair<std::string, std::string>> ParseSelectionNamespaces(const std::string& text)
{
    auto invalid = [&]() { return EXmlXPathError("SelectionNamespaces property value is invalid: " + text); };
    std::vector<std::pair<std::string, std::string>> bindings;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
    };
    for (skipBlanks(); i < text.size(); skipBlanks()) {
        if (text.compare(i, 5, "xmlns") != 0)
            throw invalid();
        i += 5;
        std::string prefix;
        if (i < text.size() && text[i] == ':') {
            size_t begin = ++i;
            while (i < text.size() && !IsBlank(text[i]) && text[i] != '=')
                ++i;
            prefix = text.substr(begin, i - begin);
            if (prefix.empty() || xmlValidateNCName(X(prefix), 0) != 0)
                throw invalid();
        }
        skipBlanks();
        if (i >= text.size() || text[i] != '=')
            throw invalid();
        ++i;
        skipBlanks();
        if (i >= text.size() || (text[i] != '\'' && text[i] != '"'))
            throw invalid();
        char quote = text[i++];
        size_t close = text.find(quote, i);
        if (close == std::string::npos)
            throw invalid();
        std::string uri = text.substr(i, close - i);
        i = close + 1;
        if (i < text.size() && !IsBlank(text[i]))
            throw invalid();
        if (!prefix.empty())
            bindings.emplace_back(prefix, uri);
    }
    return bindings;
}

bool IsTrueText(const std::string& value)
{
    return value == "true" || value == "True" || value == "TRUE" || value == "-1" || value == "1";
}

} // namespace

XmlDocument::XmlDocument() : state_(std::make_unique<xmlinternal::DocState>()) { xmlinternal::EnsureLibXml(); }

XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

bool XmlDocument::Parse(const std::string& bytes, const std::string& url, bool textIsUtf8)
{
    parseError_ = {};
    parseError_.url = url;
    state_->Reset(nullptr);
    auto fail = [&](int code, std::string reason, int line, int column) {
        parseError_.errorCode = code ? code : -1;
        // The reason comes escaped from the error collector; the quoted line
        // is the document's own bytes: a control byte in it is shown, never
        // passed on to whoever prints the message.
        parseError_.reason = std::move(reason);
        parseError_.line = line;
        parseError_.linepos = column;
        parseError_.srcText = EscapeControlCharacters(SourceLine(bytes, line, column));
        return false;
    };
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return fail(XML_ERR_NO_MEMORY, "Document is too large", 0, 0);
    // Before libxml2 sees them: a document that would cost it time or memory
    // out of proportion to its size is refused as a malformed one is.
    const XmlByteReading reading = textIsUtf8 ? XmlByteReading::Utf8Text : XmlByteReading::AsDeclared;
    if (const auto refusal = CheckXmlBounds(bytes, reading, preserveWhiteSpace_))
        return fail(refusal->code, refusal->reason, refusal->line, refusal->column);

    xmlinternal::LoaderScope refuseExternalResources;
    xmlinternal::ErrorCollector errors;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser)
        return fail(XML_ERR_NO_MEMORY, "out of memory", 0, 0);
    ParseWatch watch;
    watch.errors = &errors;
    parser->_private = &watch;
    parser->sax->internalSubset = RefuseDoctype;
    parser->sax->serror = CollectParseError;
    parser->sax->startElementNs = StartElementWithinDepth;
    parser->sax->endElementNs = EndElementWithinDepth;

    // The callers bound the bytes they read (an answer, a file): one text or
    // comment as large as those bytes allow is well-formed XML all the same,
    // and libxml2's own bound on it (10 MB) would refuse an answer within
    // the caller's bound. The nesting stays bounded (StartElementWithinDepth).
    int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_HUGE;
    if (!preserveWhiteSpace_)
        options |= XML_PARSE_NOBLANKS;
    if (textIsUtf8)
        options |= XML_PARSE_IGNORE_ENC;
    // Naming the encoding makes libxml2 pass the whole text through its
    // UTF-8 converter, a copy that costs a third of the parse. Text that is
    // valid UTF-8 (and cannot pass for UTF-16 or UCS-4) is read as it
    // stands, which gives the same document; any other still goes through
    // the converter, for the same errors reported.
    const bool convert = textIsUtf8 && (!IsValidUtf8(bytes) || bytes.substr(0, 4).find('\0') != std::string::npos);
    xmlDocPtr doc = xmlCtxtReadMemory(parser, bytes.data(), static_cast<int>(bytes.size()),
                                      url.empty() ? nullptr : url.c_str(), convert ? "UTF-8" : nullptr, options);
    bool wellFormed = parser->wellFormed && parser->nsWellFormed;
    xmlFreeParserCtxt(parser);

    if (watch.doctypeRefused || (doc && (doc->intSubset || doc->extSubset))) {
        xmlFreeDoc(doc);
        return fail(XML_ERR_USER_STOP, "DTD is prohibited.", watch.doctypeLine, watch.doctypeColumn);
    }
    if (watch.tooDeep) {
        xmlFreeDoc(doc);
        return fail(XML_ERR_INTERNAL_ERROR, "Excessive depth in document: " + std::to_string(kMaxXmlDepth),
                    watch.tooDeepLine, watch.tooDeepColumn);
    }
    if (!doc || !wellFormed || !xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        std::vector<xmlinternal::CapturedError> failures = errors.Failures();
        if (failures.empty())
            return fail(XML_ERR_DOCUMENT_EMPTY, "Document is empty", 0, 0);
        const auto& first = failures.front();
        return fail(first.code, first.message, first.line, first.column);
    }
    state_->Reset(doc);
    return true;
}

bool XmlDocument::LoadXML(const std::string& text) { return Parse(text, "", true); }

bool XmlDocument::LoadBytes(const std::string& bytes) { return Parse(bytes, "", false); }

std::string XmlDocument::DeclaredEncoding() const
{
    return state_->doc && state_->doc->encoding ? reinterpret_cast<const char*>(state_->doc->encoding) : "";
}

bool XmlDocument::Load(const std::string& name)
{
    const std::string fileName = AbsoluteFromStartup(name);
    auto cannotLoad = [&](std::string reason) {
        state_->Reset(nullptr);
        parseError_ = {};
        parseError_.errorCode = XML_IO_LOAD_ERROR;
        parseError_.reason = std::move(reason);
        parseError_.url = fileName;
        return false;
    };
    std::string bytes;
    try {
        bytes = ReadRegularFileBytes(fileName, kMaxTextFileBytes);
    } catch (const EFOpenError&) {
        return cannotLoad("Cannot open file \"" + fileName + "\"");
    } catch (const EInOutError& e) {
        return cannotLoad(e.Message()); // a device, a pipe, a file too large
    }
    return Parse(bytes, fileName, false);
}

void XmlDocument::LoadXMLOrThrow(const std::string& text)
{
    if (!LoadXML(text))
        throw EXmlLoadError("could not load xml " + parseError_.reason + " [" + parseError_.srcText + "]");
}

void XmlDocument::SetProperty(const std::string& name, const std::string& value)
{
    if (name == "SelectionNamespaces")
        SetSelectionNamespaces(value);
    else if (name == "SelectionLanguage") {
        if (value != "XPath")
            throw EXmlError("only the XPath selection language is supported");
    } else if (name == "MultipleErrorMessages")
        multipleErrorMessages_ = IsTrueText(value);
    else if (name == "ProhibitDTD") {
        if (!IsTrueText(value))
            throw EXmlError("documents with a DTD are always refused");
    } else
        throw EXmlError("unknown property: " + name);
}

std::string XmlDocument::GetProperty(const std::string& name) const
{
    if (name == "SelectionNamespaces")
        return state_->selectionNamespaces;
    if (name == "SelectionLanguage")
        return "XPath";
    if (name == "MultipleErrorMessages")
        return multipleErrorMessages_ ? "true" : "false";
    if (name == "ProhibitDTD")
        return "true";
    throw EXmlError("unknown property: " + name);
}

void XmlDocument::SetSelectionNamespaces(const std::string& declarations)
{
    state_->SetNamespaces(declarations, ParseSelectionNamespaces(declarations));
}

const std::string& XmlDocument::SelectionNamespaces() const { return state_->selectionNamespaces; }

bool XmlDocument::IsEmpty() const { return !state_->doc || !state_->doc->children; }

XmlNode XmlDocument::DocumentElement() const
{
    return state_->doc ? XmlNode(xmlDocGetRootElement(state_->doc)) : XmlNode();
}

XmlNodeList XmlDocument::ChildNodes() const
{
    std::vector<XmlNode> list;
    if (state_->doc)
        for (xmlNodePtr c = state_->doc->children; c; c = c->next)
            list.push_back(XmlNode(c));
    return XmlNodeList(std::move(list));
}

XmlNode XmlDocument::FirstChild() const { return state_->doc ? XmlNode(state_->doc->children) : XmlNode(); }
XmlNode XmlDocument::LastChild() const { return state_->doc ? XmlNode(state_->doc->last) : XmlNode(); }

XmlNode XmlDocument::SelectSingleNode(const std::string& xpath) const
{
    if (!state_->doc)
        return {};
    return xmlinternal::Select(*state_, reinterpret_cast<xmlNodePtr>(state_->doc), xpath, true).Item(0);
}

XmlNodeList XmlDocument::SelectNodes(const std::string& xpath) const
{
    if (!state_->doc)
        return {};
    return xmlinternal::Select(*state_, reinterpret_cast<xmlNodePtr>(state_->doc), xpath, false);
}

std::string XmlDocument::Xml(bool withDeclaration) const
{
    if (IsEmpty())
        return {};
    // A document of one node (the usual one) is that node's text, not a copy of it.
    if (!withDeclaration && state_->doc->children && !state_->doc->children->next)
        return XmlNode(state_->doc->children).Xml();
    std::string text = withDeclaration ? kDeclaration : "";
    for (xmlNodePtr c = state_->doc->children; c; c = c->next)
        text += XmlNode(c).Xml();
    return text;
}

void XmlDocument::Save(const std::string& name) const
{
    const std::string fileName = AbsoluteFromStartup(name);
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    std::string text = Xml(true);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
        throw EFCreateError("Cannot create file \"" + fileName + "\"");
}

void XmlDocument::EnsureDocument()
{
    if (state_->doc)
        return;
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc)
        throw EXmlError("out of memory");
    state_->Reset(doc);
}

XmlNode XmlDocument::CreateElement(const std::string& qualifiedName, const std::string& namespaceURI)
{
    if (xmlValidateQName(X(qualifiedName), 0) != 0)
        throw EXmlError("invalid element name: \"" + qualifiedName + "\"");
    auto colon = qualifiedName.find(':');
    std::string prefix = colon == std::string::npos ? "" : qualifiedName.substr(0, colon);
    std::string local = colon == std::string::npos ? qualifiedName : qualifiedName.substr(colon + 1);
    if (!prefix.empty() && namespaceURI.empty())
        throw EXmlError("a prefixed element name needs a namespace: \"" + qualifiedName + "\"");
    EnsureDocument();
    xmlNodePtr node = xmlNewDocNode(state_->doc, nullptr, X(local), nullptr);
    if (!node)
        throw EXmlError("out of memory");
    if (!namespaceURI.empty()) {
        xmlNsPtr ns = xmlNewNs(node, X(namespaceURI), prefix.empty() ? nullptr : X(prefix));
        if (!ns) {
            xmlFreeNode(node);
            throw EXmlError("invalid namespace for element \"" + qualifiedName + "\"");
        }
        xmlSetNs(node, ns);
    }
    state_->detached.insert(node);
    return XmlNode(node);
}

XmlNode XmlDocument::CreateTextNode(const std::string& text)
{
    EnsureDocument();
    xmlNodePtr node = xmlNewDocTextLen(state_->doc, X(text), static_cast<int>(text.size()));
    if (!node)
        throw EXmlError("out of memory");
    state_->detached.insert(node);
    return XmlNode(node);
}

XmlNode XmlDocument::CreateComment(const std::string& text)
{
    EnsureDocument();
    xmlNodePtr node = xmlNewDocComment(state_->doc, X(text));
    if (!node)
        throw EXmlError("out of memory");
    state_->detached.insert(node);
    return XmlNode(node);
}

XmlNode XmlDocument::CreateProcessingInstruction(const std::string& target, const std::string& data)
{
    if (xmlValidateNCName(X(target), 0) != 0 || xmlStrcasecmp(X(target), BAD_CAST "xml") == 0)
        throw EXmlError("invalid processing-instruction target: \"" + target + "\"");
    EnsureDocument();
    xmlNodePtr node = xmlNewDocPI(state_->doc, X(target), data.empty() ? nullptr : X(data));
    if (!node)
        throw EXmlError("out of memory");
    state_->detached.insert(node);
    return XmlNode(node);
}

XmlNode XmlDocument::AppendChild(XmlNode child)
{
    if (child.IsNull())
        throw EXmlError("AppendChild with a null node");
    EnsureDocument();
    xmlNodePtr node = child.Raw();
    bool isElement = node->type == XML_ELEMENT_NODE;
    if (!isElement && node->type != XML_COMMENT_NODE && node->type != XML_PI_NODE)
        throw EXmlError("only an element, a comment or a processing instruction can be a top-level node");
    if (isElement && xmlDocGetRootElement(state_->doc))
        throw EXmlError("Only one top level element is allowed in an XML document.");
    if (node->doc != state_->doc) {
        node = xmlDocCopyNode(node, state_->doc, 1);
        if (!node)
            throw EXmlError("cannot copy the node into the document");
    } else {
        if (node->parent)
            xmlUnlinkNode(node);
        state_->detached.erase(node);
    }
    xmlAddChild(reinterpret_cast<xmlNodePtr>(state_->doc), node);
    if (isElement)
        xmlDOMWrapReconcileNamespaces(nullptr, node, 0);
    return XmlNode(node);
}

_xmlDoc* XmlDocument::Raw() const { return state_->doc; }

XmlDocument XmlDocument::Adopt(_xmlDoc* document)
{
    XmlDocument adopted;
    if (!document)
        return adopted;
    if (document->intSubset || document->extSubset) {
        xmlFreeDoc(document);
        throw EXmlLoadError("DTD is prohibited.");
    }
    if (document->_private)
        throw EXmlError("the document already belongs to an XmlDocument");
    adopted.state_->Reset(document);
    return adopted;
}

} // namespace qvt
