#pragma once
// The one escaper through which text enters XML written as text, and the
// value a document holds for such text. Two kinds of text come in:
//   - plain text from a caller (a TX2 value, a host's argument, an element
//     text cut from a log): a bare "&", "<" and ">" are escaped, while the
//     entity references already written ("&amp;", "&lt;", "&#233;" ...) pass
//     unchanged, because stored TX2 files and hosts that pre-escape rely on
//     "&amp;" staying "&amp;";
//   - a value read from a document (an attribute's text, a namespace URI, a
//     file name): it must read back exactly, so every "&" is escaped.
// In a double-quoted attribute the quote is escaped too, and the line-end
// and tab characters, which attribute normalisation would change.

#include <cstddef>
#include <string>
#include <string_view>

namespace qvt {

/// Where escaped text stands.
enum class XmlPlace {
    Content,   ///< between tags
    Attribute, ///< inside a double-quoted attribute value
};

/// Plain text made fit to stand in XML, entity references kept.
std::string EscapePlainText(std::string_view plain, XmlPlace place = XmlPlace::Content);

/// A document's value written so that it reads back exactly.
std::string EscapeValue(std::string_view value, XmlPlace place = XmlPlace::Content);

/// What plain text stands for once in a document: the text that
/// EscapePlainText's output reads back as (the kept references resolved,
/// everything else as it is). DOM setters, which escape on their own, take
/// this.
std::string PlainTextValue(std::string_view plain);

/// True when the "&" at `ampersand` starts an entity reference that
/// EscapePlainText keeps: one of the five predefined entities, or a decimal
/// or hexadecimal character reference to a character XML allows.
bool StartsWithEntityReference(std::string_view text, size_t ampersand);

/// True for a code point that XML 1.0 allows in a document.
bool IsXmlChar(char32_t c);

} // namespace qvt
