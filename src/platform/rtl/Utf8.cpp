/*
 * UTF-8 text handling for the library: it checks and decodes UTF-8, counts and slices by code
 * point, escapes characters that disturb a log line, falls back to Windows-1252, and offers
 * ASCII-only trimming, case handling, comparison and integer parsing. SequenceLength is the shared
 * core. Every walker treats a byte that starts no well-formed sequence as one unit of its own, so
 * counts, offsets, copies and decodes all agree on malformed input. DecodeText chooses between
 * passing UTF-8 through and converting the whole text from Windows-1252.
 */
#include "platform/rtl/Utf8.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace qvt {

namespace {

// Length of the UTF-8 sequence that starts at s[i], or 0 when it is not a
// well-formed sequence (overlong forms and surrogates included).
size_t SequenceLength(std::string_view s, size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    size_t n;
    char32_t min;
    // The lead byte's high bits give the length: 110xxxxx is two bytes, 1110xxxx is three,
    // 11110xxx is four. `min` is the smallest code point that needs that length, so an overlong
    // form is refused; for example, C0 80 decodes to 0, which is below 0x80.
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        // A lone continuation byte (10xxxxxx) or a lead byte from F8 to FF.
        return 0;
    }
    if (i + n > s.size())
        return 0;
    // 0x7F >> n keeps the lead byte's payload bits: 0x1F for n=2, 0x0F for n=3, 0x07 for n=4.
    char32_t cp = b0 & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // For example, ED A0 80 decodes to 0xD800, a surrogate, and gets 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The code point of the well-formed sequence of n bytes at s[i].
char32_t DecodeAt(std::string_view s, size_t i, size_t n)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    // There is no checking here: n must come from a nonzero SequenceLength at the same i.
    char32_t cp = n == 1 ? b0 : (b0 & (0x7F >> n));
    for (size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The format characters that break a line (U+2028, U+2029) or reorder
// the text shown around them (the bidirectional embeddings, overrides and
// isolates U+202A..U+202E, U+2066..U+2069): a log reader acts on them as on
// a control character.
bool BreaksOrReordersALine(char32_t cp)
{
    return (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Byte offset of the code point numbered `index` (0-based); s.size() past the end.
size_t ByteOffset(std::string_view s, size_t index)
{
    size_t i = 0;
    while (index > 0 && i < s.size()) {
        const size_t n = SequenceLength(s, i);
        // A malformed byte counts as one code point, as in Utf8Length, so offsets line up with
        // counts.
        i += n == 0 ? 1 : n;
        --index;
    }
    return i;
}

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (kept as U+0080..).
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Every byte up to and including space counts as blank, all C0 controls among them. Bytes of 0x80
// and above never do, so trimming cannot split a UTF-8 sequence.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// ASCII only: the bytes of multibyte sequences pass through unchanged.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

} // namespace

size_t Utf8Length(std::string_view s)
{
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        const size_t n = SequenceLength(s, i);
        i += n == 0 ? 1 : n;
    }
    return count;
}

std::string Utf8Copy(std::string_view s, long index, long count)
{
    if (index < 1)
        index = 1;
    if (count <= 0)
        return {};
    // The index is 1-based and clamped to at least 1. A start past the end gives an empty string.
    // For example, with "aéb", index 2 and count 1: begin is 1, end is 1 + 2 = 3, and the result
    // is "é".
    const size_t begin = ByteOffset(s, static_cast<size_t>(index - 1));
    const size_t end = begin + ByteOffset(s.substr(begin), static_cast<size_t>(count));
    return std::string(s.substr(begin, end - begin));
}

std::string Utf8Abbreviate(std::string_view s, size_t maxCodePoints)
{
    const size_t end = ByteOffset(s, maxCodePoints);
    // "..." is added only when text was cut: "abcd" with 3 gives "abc...", while "abc" with 3
    // comes back whole.
    return end >= s.size() ? std::string(s) : std::string(s.substr(0, end)) + "...";
}

std::string EscapeControlCharacters(std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Writes the low byte of `value` as two uppercase hex digits after the prefix.
    auto escaped = [](const char* prefix, unsigned value) {
        return std::string(prefix) + kHex[(value >> 4) & 0xF] + kHex[value & 0xF];
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = SequenceLength(s, i);
        if (n == 0) {
            out += escaped("\\x", b);
            ++i;
            continue;
        }
        const char32_t cp = DecodeAt(s, i, n);
        // Tab is the only C0 control left as is; the others and DEL become \xNN.
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F)
            out += escaped("\\x", cp);
        else if (cp >= 0x80 && cp <= 0x9F)
            out += escaped("\\u00", cp);
        else if (BreaksOrReordersALine(cp))
            out += escaped("\\u", cp >> 8) + escaped("", cp);
        else
            out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// The text is cut before it is escaped, so the bound counts the source's code points, and the
// escapes can make the result longer than that bound.
std::string QuoteValue(std::string_view s) { return EscapeControlCharacters(Utf8Abbreviate(s, kMaxQuotedCodePoints)); }

size_t Utf8Pos(std::string_view sub, std::string_view s)
{
    if (sub.empty())
        return 0;
    const size_t at = s.find(sub);
    if (at == std::string_view::npos)
        return 0;
    // The match is found by bytes, then the code points before it are counted, giving a 1-based
    // position. "éa" searched for "a" finds byte 2, and one code point before it gives 2. The
    // result is 0 when nothing is found or `sub` is empty.
    return Utf8Length(s.substr(0, at)) + 1;
}

std::vector<char32_t> Utf8Decode(std::string_view s)
{
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t n = SequenceLength(s, i);
        if (n == 0) {
            // A malformed byte becomes the code point of the same value, as Latin-1 would read it.
            out.push_back(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        out.push_back(DecodeAt(s, i, n));
        i += n;
    }
    return out;
}

std::string Utf8Encode(char32_t cp)
{
    std::string out;
    // The length is chosen by range: U+00E9 gives C3 A9 (0xE9 >> 6 = 3, and 0xE9 & 0x3F = 0x29).
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string Utf8Encode(const std::vector<char32_t>& cps)
{
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps)
        out += Utf8Encode(cp);
    return out;
}

bool IsValidUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII, most of every XML text here, eight bytes at a time.
        for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
            std::memcpy(&word, s.data() + i, sizeof word);
            // A set high bit anywhere in the word stops the fast path. The byte-by-byte check then
            // restarts at the word's first byte, which may still be ASCII.
            if (word & 0x8080808080808080ull)
                break;
        }
        if (i == s.size())
            break;
        const size_t n = SequenceLength(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string Cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0 && kCp1252High[b - 0x80] != 0)
            out += Utf8Encode(kCp1252High[b - 0x80]);
        else
            out += Utf8Encode(b);
    }
    return out;
}

std::string DecodeText(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // The decision covers the whole text: one invalid sequence makes every non-ASCII byte be read
    // as Windows-1252.
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

std::string TrimLeft(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s)
{
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1]))
        --e;
    return std::string(s.substr(0, e));
}

std::string_view TrimmedView(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimmedView(s)); }

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = AsciiUpper(c);
    return out;
}

std::string LowerCase(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = AsciiLower(c);
    return out;
}

// The byte lengths must match, and only ASCII letters fold.
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    // The search resumes after each replacement, so matches never overlap and the inserted text is
    // never searched: "aaa" with "aa" replaced by "b" gives "ba".
    for (size_t at; (at = s.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
        out.append(s.substr(pos, at - pos));
        out.append(to);
    }
    out.append(s.substr(pos));
    return out;
}

bool StartsText(std::string_view prefix, std::string_view s)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s)
{
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

long long StrToInt(std::string_view s)
{
    std::string_view t = s;
    // Only leading spaces and one '+' are skipped. Trailing spaces, a value that overflows long
    // long (from_chars reports out of range), or an empty rest all raise. " +42" gives 42.
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    long long value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        throw EConvertError(Format("'%s' is not a valid integer value", {std::string(s)}));
    return value;
}

long long StrToIntDef(std::string_view s, long long fallback)
{
    // Only EConvertError is turned into the fallback; any other exception passes through.
    try {
        return StrToInt(s);
    } catch (const EConvertError&) {
        return fallback;
    }
}

} // namespace qvt
