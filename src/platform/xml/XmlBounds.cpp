#include "platform/xml/XmlBounds.h"

#include "platform/xml/XmlLibrary.h"
#include "platform/rtl/Utf8.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qvt {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What ends a name in a tag: the scan reads a name more loosely than the
// parser does, which is sound because the parser stops at its first fatal
// error and a malformed name is one.
bool EndsName(char c) { return IsBlank(c) || c == '>' || c == '/' || c == '<' || c == '=' || c == '"' || c == '\''; }

// What may open an element's name for the parser: letters, "_", ":" (a
// name that starts with it is read, with a namespace error) and anything
// beyond ASCII. Anything else after "<" is a fatal error.
bool StartsName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

XmlBoundsRefusal Refusal(int code, std::string reason, std::string_view text, size_t at)
{
    XmlBoundsRefusal refusal;
    refusal.code = code;
    refusal.reason = std::move(reason);
    refusal.line = 1;
    size_t lineStart = 0;
    for (size_t i = text.find('\n'); i != kNone && i < at; i = text.find('\n', i + 1)) {
        ++refusal.line;
        lineStart = i + 1;
    }
    refusal.column = 1;
    for (size_t i = lineStart; i < at && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++refusal.column;
    return refusal;
}

// One pass over a document's text, its markup read as ASCII (a byte that is
// not ASCII is never markup, in UTF-8 or in a narrowed text), counting what
// the parser would build: the attributes of each start tag, the namespace
// declarations in force and the nodes. It follows the parser's grammar up
// to the parser's first fatal error, past which the parser reads nothing
// (StopParserAtFatalError); beyond that point it reads on loosely, which
// may only refuse a document that fails anyway.
class BoundsScan {
public:
    BoundsScan(std::string_view text, size_t documentBytes, bool keepBlanks)
        : text_(text), allowedNodes_(kXmlBaseNodes + documentBytes / kXmlBytesPerNode), keepBlanks_(keepBlanks)
    {
    }

    std::optional<XmlBoundsRefusal> Run()
    {
        while (at_ < text_.size() && !stopped_) {
            const size_t open = text_.find('<', at_);
            const size_t textEnd = open == kNone ? text_.size() : open;
            if (textEnd > at_)
                if (auto refusal = Text(at_, textEnd))
                    return refusal;
            if (open == kNone)
                break;
            at_ = open;
            if (auto refusal = Markup())
                return refusal;
        }
        return std::nullopt;
    }

private:
    // An element still open, as the parser keeps it.
    struct OpenElement {
        size_t namespaces = 0;   // declared on it
        bool hasChildren = false;
        bool hadText = false;    // a text was kept in it: its blanks are kept from then on
        bool keepsBlanks = false; // the parse keeps white space, or an xml:space is in force
    };

    std::optional<XmlBoundsRefusal> Markup()
    {
        const std::string_view rest = text_.substr(at_);
        if (rest.starts_with("<!--"))
            return Leaf("-->", 4);
        if (rest.starts_with("<![CDATA["))
            return Leaf("]]>", 9);
        if (rest.starts_with("<?"))
            return Leaf("?>", 2);
        if (rest.starts_with("<!")) {
            // A DOCTYPE, which the parse refuses as soon as it has read its
            // name, or a fatal error: the parser reads nothing after it.
            stopped_ = true;
            return std::nullopt;
        }
        if (rest.starts_with("</")) {
            Close();
            return std::nullopt;
        }
        return StartTag();
    }

    // A comment, a CDATA section or a processing instruction: one node.
    std::optional<XmlBoundsRefusal> Leaf(std::string_view terminator, size_t openerLength)
    {
        if (auto refusal = AddNode(at_))
            return refusal;
        if (!open_.empty())
            open_.back().hasChildren = true;
        const size_t end = text_.find(terminator, at_ + openerLength);
        at_ = end == kNone ? text_.size() : end + terminator.size();
        return std::nullopt;
    }

    void Close()
    {
        const size_t end = text_.find('>', at_ + 2);
        at_ = end == kNone ? text_.size() : end + 1;
        if (open_.empty())
            return;
        inScope_ -= open_.back().namespaces;
        open_.pop_back();
    }

    // A run of text between two pieces of markup. Outside the root it is
    // blank (no node) or a fatal error. Inside, a blank run becomes a node
    // only where the parser keeps it: white space kept, xml:space in force,
    // a text already kept in the element, the only content of an element,
    // the end of the input, or a carriage return that splits the run.
    std::optional<XmlBoundsRefusal> Text(size_t from, size_t to)
    {
        if (open_.empty())
            return std::nullopt;
        OpenElement& parent = open_.back();
        bool blank = true;
        bool carriageReturn = false;
        for (size_t i = from; i < to && blank; ++i) {
            blank = IsBlank(text_[i]);
            carriageReturn = carriageReturn || text_[i] == '\r';
        }
        if (blank) {
            const bool onlyContent = !parent.hasChildren && text_.substr(to).starts_with("</");
            if (!(parent.keepsBlanks || parent.hadText || onlyContent || to == text_.size() || carriageReturn))
                return std::nullopt;
        }
        if (auto refusal = AddNode(from))
            return refusal;
        parent.hasChildren = true;
        parent.hadText = true;
        return std::nullopt;
    }

    std::optional<XmlBoundsRefusal> StartTag()
    {
        const size_t tagStart = at_;
        size_t i = at_ + 1;
        if (i >= text_.size() || !StartsName(text_[i])) {
            at_ = i; // a fatal error; the "<" is read on as text
            return std::nullopt;
        }
        while (i < text_.size() && !EndsName(text_[i]))
            ++i;
        if (auto refusal = AddNode(tagStart))
            return refusal;
        OpenElement element;
        element.keepsBlanks = keepBlanks_ || (!open_.empty() && open_.back().keepsBlanks);
        size_t attributes = 0;
        bool opened = false;
        while (true) {
            while (i < text_.size() && IsBlank(text_[i]))
                ++i;
            if (i >= text_.size() || text_[i] == '<')
                break; // cut short, a fatal error
            if (text_[i] == '>') {
                ++i;
                opened = true;
                break;
            }
            if (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '>') {
                i += 2;
                break;
            }
            const size_t nameStart = i;
            while (i < text_.size() && !EndsName(text_[i]))
                ++i;
            const std::string_view name = text_.substr(nameStart, i - nameStart);
            while (i < text_.size() && IsBlank(text_[i]))
                ++i;
            if (i < text_.size() && text_[i] == '=') {
                ++i;
                while (i < text_.size() && IsBlank(text_[i]))
                    ++i;
            } else if (name.empty()) {
                ++i; // a stray "/", quote or "=": a fatal error, read past
                continue;
            } else {
                continue; // an attribute without a value: a fatal error
            }
            if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\''))
                continue;
            const size_t close = text_.find(text_[i], i + 1);
            const bool emptyValue = close == i + 1;
            i = close == kNone ? text_.size() : close + 1;
            if (++attributes > kMaxXmlAttributesPerElement)
                return Refusal(XML_ERR_INTERNAL_ERROR,
                               "Excessive number of attributes in one element: more than " +
                                   std::to_string(kMaxXmlAttributesPerElement),
                               text_, nameStart);
            // The attribute, and the text its value becomes.
            if (auto refusal = AddNode(nameStart))
                return refusal;
            if (!emptyValue)
                if (auto refusal = AddNode(nameStart))
                    return refusal;
            if (name == "xmlns" || name.starts_with("xmlns:")) {
                ++element.namespaces;
                if (inScope_ + element.namespaces > kMaxXmlNamespacesInScope)
                    return Refusal(XML_ERR_INTERNAL_ERROR,
                                   "Excessive number of namespace declarations in scope: more than " +
                                       std::to_string(kMaxXmlNamespacesInScope),
                                   text_, nameStart);
            }
            if (name == "xml:space")
                element.keepsBlanks = true;
        }
        at_ = i;
        if (!open_.empty())
            open_.back().hasChildren = true;
        if (opened) {
            inScope_ += element.namespaces;
            open_.push_back(element);
            // The parse stops at an element deeper than this.
            stopped_ = open_.size() > static_cast<size_t>(kMaxXmlDepth);
        }
        return std::nullopt;
    }

    std::optional<XmlBoundsRefusal> AddNode(size_t at)
    {
        if (++nodes_ <= allowedNodes_)
            return std::nullopt;
        return Refusal(XML_ERR_INTERNAL_ERROR,
                       "Excessive number of nodes in document: more than " + std::to_string(allowedNodes_) +
                           " for its size",
                       text_, at);
    }

    std::string_view text_;
    size_t allowedNodes_;
    bool keepBlanks_;
    size_t at_ = 0;
    size_t nodes_ = 0;
    size_t inScope_ = 0;
    bool stopped_ = false;
    std::vector<OpenElement> open_;
};

// --- How the parser reads the bytes ------------------------------------------

// The ways the parser tells a document's encoding from its first four
// bytes, in the order it tries them.
enum class Units { Bytes, Ucs4BE, Ucs4LE, Ucs4_2143, Ucs4_3412, Ebcdic, Utf16LE, Utf16BE };

Units DetectUnits(std::string_view bytes)
{
    if (bytes.size() < 4)
        return Units::Bytes; // the parser guesses nothing from fewer
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        size_t i = 0;
        for (unsigned char b : prefix)
            if (static_cast<unsigned char>(bytes[i++]) != b)
                return false;
        return true;
    };
    if (starts({0x00, 0x00, 0x00, 0x3C}))
        return Units::Ucs4BE;
    if (starts({0x3C, 0x00, 0x00, 0x00}))
        return Units::Ucs4LE;
    if (starts({0x00, 0x00, 0x3C, 0x00}))
        return Units::Ucs4_2143;
    if (starts({0x00, 0x3C, 0x00, 0x00}))
        return Units::Ucs4_3412;
    if (starts({0x4C, 0x6F, 0xA7, 0x94}))
        return Units::Ebcdic;
    if (starts({0x3C, 0x00, 0x3F, 0x00}) || starts({0xFF, 0xFE}))
        return Units::Utf16LE;
    if (starts({0x00, 0x3C, 0x00, 0x3F}) || starts({0xFE, 0xFF}))
        return Units::Utf16BE;
    return Units::Bytes;
}

// For each kind of unit: its width and, for each of its bytes, the shift
// that puts it in place in the code point.
struct UnitLayout {
    size_t width;
    std::array<int, 4> shift;
};

bool IsUtf16(Units units) { return units == Units::Utf16LE || units == Units::Utf16BE; }

UnitLayout LayoutOf(Units units)
{
    switch (units) {
    case Units::Utf16LE: return {2, {0, 8, 0, 0}};
    case Units::Utf16BE: return {2, {8, 0, 0, 0}};
    case Units::Ucs4BE: return {4, {24, 16, 8, 0}};
    case Units::Ucs4LE: return {4, {0, 8, 16, 24}};
    case Units::Ucs4_2143: return {4, {16, 24, 0, 8}};
    default: return {4, {8, 0, 24, 16}}; // 3412
    }
}

// The code units of a UTF-16 or UCS-4 text one byte each: an ASCII one as
// itself, any other as 0x80 (never markup), a leading byte-order mark left
// out. Markup sits at the same places, so the scan reads it as the parser
// reads the decoded text.
std::string Narrowed(std::string_view bytes, Units units)
{
    const UnitLayout layout = LayoutOf(units);
    std::string narrowed;
    narrowed.reserve(bytes.size() / layout.width);
    for (size_t i = 0; i + layout.width <= bytes.size(); i += layout.width) {
        uint32_t unit = 0;
        for (size_t b = 0; b < layout.width; ++b)
            unit |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + b])) << layout.shift[b];
        if (i == 0 && unit == 0xFEFF)
            continue;
        narrowed.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    }
    return narrowed;
}

// The encoding an XML declaration at the start of `text` names, and where
// the parser switches to it: right after the closing quote of its name.
// The declaration is read as the parser reads it; one it would refuse
// switches nothing.
struct Declaration {
    std::string encoding;
    size_t switchAt = 0;
};

std::optional<Declaration> DeclaredEncoding(std::string_view text)
{
    if (!text.starts_with("<?xml") || text.size() < 6 || !IsBlank(text[5]))
        return std::nullopt;
    size_t i = 5;
    auto skipBlanks = [&] {
        size_t from = i;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        return i > from;
    };
    auto equals = [&] {
        skipBlanks();
        if (i >= text.size() || text[i] != '=')
            return false;
        ++i;
        skipBlanks();
        return i < text.size() && (text[i] == '"' || text[i] == '\'');
    };
    skipBlanks();
    if (!text.substr(i).starts_with("version"))
        return std::nullopt;
    i += 7;
    if (!equals())
        return std::nullopt;
    const size_t versionEnd = text.find(text[i], i + 1);
    if (versionEnd == kNone)
        return std::nullopt;
    i = versionEnd + 1;
    if (!skipBlanks() || !text.substr(i).starts_with("encoding"))
        return std::nullopt;
    i += 8;
    if (!equals())
        return std::nullopt;
    const char quote = text[i++];
    const size_t nameStart = i;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (i >= text.size() || !letter(text[i]))
        return std::nullopt;
    while (i < text.size() &&
           (letter(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '_' || text[i] == '-'))
        ++i;
    if (i >= text.size() || text[i] != quote)
        return std::nullopt;
    return Declaration{std::string(text.substr(nameStart, i - nameStart)), i + 1};
}

bool IsUtf8Or16(std::string_view name)
{
    return SameText(name, "UTF-8") || SameText(name, "UTF8") || SameText(name, "UTF-16") || SameText(name, "UTF16");
}

bool DigitsOnly(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == kNone;
}

// Encodings whose bytes below 0x80 are ASCII, as UTF-8's are: their markup
// reads the same undecoded. The parser reads a document that declares
// UTF-16 in bytes as UTF-8, after a fatal error.
bool ReadsAsBytes(std::string_view name)
{
    if (IsUtf8Or16(name) || SameText(name, "US-ASCII") || SameText(name, "ASCII") || SameText(name, "LATIN1"))
        return true;
    for (std::string_view family : {"ISO-8859-", "WINDOWS-125", "CP125"})
        if (StartsText(family, name) && DigitsOnly(name.substr(family.size())))
            return true;
    return false;
}

struct HandlerClose {
    void operator()(xmlCharEncodingHandler* handler) const { xmlCharEncCloseFunc(handler); }
};
using Handler = std::unique_ptr<xmlCharEncodingHandler, HandlerClose>;

Handler FindHandler(const std::string& name) { return Handler(xmlFindCharEncodingHandler(name.c_str())); }

struct BufferFree {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using Buffer = std::unique_ptr<xmlBuffer, BufferFree>;

// Appends `raw` decoded by libxml2's own converter for the encoding, as the
// parser decodes it, up to the first byte it cannot convert (the parser
// reads no further either).
void AppendDecoded(xmlCharEncodingHandler* handler, std::string_view raw, std::string& out)
{
    constexpr size_t kChunk = 64 * 1024;
    xmlinternal::ErrorCollector quiet; // a conversion error is the parser's to report
    Buffer in(xmlBufferCreate());
    Buffer decoded(xmlBufferCreate());
    if (!in || !decoded)
        throw std::bad_alloc();
    size_t fed = 0;
    while (true) {
        if (fed < raw.size() && static_cast<size_t>(xmlBufferLength(in.get())) < kChunk) {
            const size_t piece = std::min(kChunk, raw.size() - fed);
            if (xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(raw.data() + fed), static_cast<int>(piece)) != 0)
                throw std::bad_alloc();
            fed += piece;
        }
        const int before = xmlBufferLength(in.get());
        if (before == 0)
            return;
        const int result = xmlCharEncInFunc(handler, decoded.get(), in.get());
        out.append(reinterpret_cast<const char*>(xmlBufferContent(decoded.get())),
                   static_cast<size_t>(xmlBufferLength(decoded.get())));
        xmlBufferEmpty(decoded.get());
        // Nothing converted from a full chunk, or from the last bytes (a
        // sequence cut short), is as far as the parser gets too.
        const bool stuck = xmlBufferLength(in.get()) == before &&
                           (fed == raw.size() || static_cast<size_t>(before) >= kChunk);
        if (result == -2 || stuck)
            return;
    }
}

XmlBoundsRefusal Unsupported(const std::string& what, std::string_view text)
{
    return Refusal(XML_ERR_UNSUPPORTED_ENCODING, "Unsupported encoding: " + what, text, 0);
}

xmlCharEncoding EncodingOf(Units units)
{
    switch (units) {
    case Units::Utf16LE: return XML_CHAR_ENCODING_UTF16LE;
    case Units::Utf16BE: return XML_CHAR_ENCODING_UTF16BE;
    case Units::Ucs4BE: return XML_CHAR_ENCODING_UCS4BE;
    case Units::Ucs4LE: return XML_CHAR_ENCODING_UCS4LE;
    case Units::Ucs4_2143: return XML_CHAR_ENCODING_UCS4_2143;
    case Units::Ucs4_3412: return XML_CHAR_ENCODING_UCS4_3412;
    default: return XML_CHAR_ENCODING_NONE;
    }
}

// Whether the parser keeps reading a UTF-16 or UCS-4 document with the
// converter it chose from its first bytes when its declaration names
// `name`: it does for UTF-8 and UTF-16 and for a name it does not know
// (a fatal error); for any other it switches converters somewhere in the
// middle of what it has already read ahead, which no scan can follow.
bool KeepsConverter(const std::string& name, Units units)
{
    if (IsUtf8Or16(name))
        return true;
    const Handler declared = FindHandler(name);
    if (!declared)
        return true;
    // The parser's own UTF-16 converters are single objects: the same one
    // found again is no switch. Other converters are made anew each time,
    // so the parser always switches to them.
    return IsUtf16(units) && declared.get() == xmlGetCharEncodingHandler(EncodingOf(units));
}

std::optional<XmlBoundsRefusal> Scan(std::string_view text, size_t documentBytes, bool keepBlanks)
{
    return BoundsScan(text, documentBytes, keepBlanks).Run();
}

} // namespace

std::optional<XmlBoundsRefusal> CheckXmlBounds(std::string_view bytes, XmlByteReading reading, bool keepBlanks)
{
    xmlinternal::EnsureLibXml();
    // Text handed over as UTF-8 is read so, whatever it declares; the parser
    // stops at once on a text that starts like UTF-16 or UCS-4 (a NUL).
    if (reading == XmlByteReading::Utf8Text)
        return Scan(bytes, bytes.size(), keepBlanks);
    const Units units = DetectUnits(bytes);
    if (units == Units::Ebcdic)
        return Unsupported("EBCDIC", bytes);
    if (units == Units::Bytes) {
        const size_t bom = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        const std::optional<Declaration> declared = DeclaredEncoding(bytes.substr(bom));
        if (!declared || ReadsAsBytes(declared->encoding))
            return Scan(bytes, bytes.size(), keepBlanks);
        const Handler handler = FindHandler(declared->encoding);
        if (!handler)
            return Scan(bytes, bytes.size(), keepBlanks); // the parser stops at the declaration
        const size_t switchAt = bom + declared->switchAt;
        std::string text(bytes.substr(0, switchAt));
        AppendDecoded(handler.get(), bytes.substr(switchAt), text);
        return Scan(text, bytes.size(), keepBlanks);
    }
    const std::string narrowed = Narrowed(bytes, units);
    if (const std::optional<Declaration> declared = DeclaredEncoding(narrowed);
        declared && !KeepsConverter(declared->encoding, units)) {
        return Unsupported(std::string(IsUtf16(units) ? "a document in UTF-16" : "a document in UCS-4") + " that declares \"" +
                               QuoteValue(declared->encoding) + "\"",
                           narrowed);
    }
    return Scan(narrowed, bytes.size(), keepBlanks);
}

void StopParserAtFatalError(void* parserContext, _xmlError* error)
{
    if (parserContext && error && error->level == XML_ERR_FATAL)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(parserContext));
}

} // namespace qvt
