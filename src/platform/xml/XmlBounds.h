#pragma once
// What a document may hold before libxml2 is given it, checked in one
// linear pass over its bytes.
//
// libxml2 compares the attributes of one start tag with each other and
// looks each prefix up through every namespace declaration in force, before
// any hook of ours runs: one element with 10^5 attributes costs half a
// minute. Its tree costs about 120 bytes a node, so a text of nothing but
// empty elements costs 30 times its size, and after its first fatal error
// it goes on reading to the end, reporting an error for each bad reference.
// A document that would do that is refused here instead, and the parse
// stops at its first fatal error (StopParserAtFatalError). Every bound is
// far above what the layouts' documents, their SOAP envelopes, the report
// templates and the schemas hold.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct _xmlError;

namespace qvt {

/// The most attributes one element may carry, namespace declarations
/// included. The layouts' documents carry at most 2, the schemas 7, the
/// report templates 11.
constexpr size_t kMaxXmlAttributesPerElement = 256;
/// The most namespace declarations in force at any point of a document (on
/// the element and its ancestors). The layouts' documents, with their SOAP
/// envelopes, declare at most 4.
constexpr size_t kMaxXmlNamespacesInScope = 64;
/// A document may hold kXmlBaseNodes nodes, and one more per
/// kXmlBytesPerNode of its bytes (elements, attributes and the text each
/// value becomes, texts, comments, CDATA sections, processing
/// instructions). The layouts' documents hold one node per 15 to 60 bytes
/// (a pretty-printed CT-e read with its blanks: one per 16), so the tree of
/// a document stays within about 20 times its size.
constexpr size_t kXmlBaseNodes = 65536;
constexpr size_t kXmlBytesPerNode = 8;

/// The deepest nesting of elements a parse allows; the parse stops at an
/// element deeper than this (every walk of a tree is bounded by it).
constexpr int kMaxXmlDepth = 256;

/// How the parser will read the bytes.
enum class XmlByteReading {
    Utf8Text,   ///< as UTF-8, whatever they declare (LoadXML)
    AsDeclared, ///< as a file holds them: by the byte-order mark or the encoding declaration
};

/// Why a document is refused before it is parsed.
struct XmlBoundsRefusal {
    int code = 0;       ///< libxml2's error code for it
    std::string reason; ///< in the parser's words ("Excessive ...")
    int line = 0;       ///< from 1, where the bound was passed
    int column = 0;     ///< from 1, in characters
};

/// Why `bytes` must not be given to the parser, or nothing when they may.
/// `keepBlanks`: blank text between elements becomes nodes (the parse keeps
/// white space). The parse must stop at its first fatal error
/// (StopParserAtFatalError) and at a DOCTYPE, where the check stops reading. Documents that use an encoding whose bytes could not be
/// read here as the parser reads them (UTF-16 that declares another
/// encoding, UCS-4 that declares one, EBCDIC) are refused too. Linear in
/// the bytes; reads a document in a non-ASCII-compatible declared encoding
/// through libxml2's converter, which costs a copy.
std::optional<XmlBoundsRefusal> CheckXmlBounds(std::string_view bytes, XmlByteReading reading, bool keepBlanks);

/// A libxml2 structured error handler for a parser (or a step of one):
/// the parser (`parserContext`, an xmlParserCtxtPtr) stops at a fatal
/// error, which has made the document ill-formed, instead of reading on to
/// the end. CheckXmlBounds reads no further than such a parse does.
void StopParserAtFatalError(void* parserContext, _xmlError* error);

} // namespace qvt
