#pragma once
// Text helpers over UTF-8 strings. Where the component model counts
// characters (lengths, padding, positions), these count Unicode code points.
// Case-insensitive comparisons are ASCII-only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

/// Number of code points in s (an invalid byte counts as one).
size_t Utf8Length(std::string_view s);
/// Delphi Copy: count code points from the 1-based code-point index.
std::string Utf8Copy(std::string_view s, long index, long count);
/// s itself when it has at most maxCodePoints code points, else its first
/// maxCodePoints followed by "..." (a value quoted in a message).
std::string Utf8Abbreviate(std::string_view s, size_t maxCodePoints);
/// s with what a terminal or a log reader would act on shown as text: the
/// control characters (C0 but the tab, DEL, C1) as "\xHH" or "\u00HH",
/// the characters that break a line or reorder its text (U+2028, U+2029,
/// U+202A..U+202E, U+2066..U+2069) as "\uHHHH", and bytes that are not
/// UTF-8 as "\xHH". A message that carries text from its input (a line of a
/// document, a value) shows it this way.
std::string EscapeControlCharacters(std::string_view s);
/// How much of an outside value a message quotes.
constexpr size_t kMaxQuotedCodePoints = 100;
/// An outside value as a message quotes it: at most its first
/// kMaxQuotedCodePoints code points (Utf8Abbreviate), control characters
/// escaped. A value of the documented form (a 44-digit key, a 64-character
/// Id) is quoted whole.
std::string QuoteValue(std::string_view s);
/// Delphi Pos: 1-based code-point position of sub in s, 0 when absent.
size_t Utf8Pos(std::string_view sub, std::string_view s);
/// The code points of s.
std::vector<char32_t> Utf8Decode(std::string_view s);
/// UTF-8 for one code point / several code points.
std::string Utf8Encode(char32_t cp);
std::string Utf8Encode(const std::vector<char32_t>& cps);
/// True when s is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
/// Windows-1252 bytes to UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
/// Text file contents to UTF-8: a UTF-8 byte-order mark is dropped; bytes that
/// are not valid UTF-8 are read as Windows-1252.
std::string DecodeText(std::string_view bytes);

/// Delphi Trim family: drops leading/trailing characters <= ' '.
std::string Trim(std::string_view s);
/// The part of s that Trim keeps, without a copy.
std::string_view TrimmedView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

/// ASCII-only case helpers.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

/// Every occurrence of from replaced by to (case-sensitive, left to right).
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);
bool StartsText(std::string_view prefix, std::string_view s); // ASCII case-insensitive
bool EndsText(std::string_view suffix, std::string_view s);   // ASCII case-insensitive

/// Decimal text to integer; raises EConvertError ("'%s' is not a valid integer value").
long long StrToInt(std::string_view s);
/// Decimal text to integer, or `fallback` when it is not one.
long long StrToIntDef(std::string_view s, long long fallback);

} // namespace qvt
