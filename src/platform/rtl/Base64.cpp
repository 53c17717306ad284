/*
 * Converts bytes to and from Base64 text with the standard alphabet and "=" padding. EncodeBase64
 * packs each three bytes into a 24-bit number and writes four 6-bit digits, padding a one- or
 * two-byte tail. DecodeBase64 reads characters through a 256-entry table built at compile time,
 * skips CR, LF, tab and blank, and writes bytes each time four significant characters are
 * gathered. A bad character, misplaced padding or a wrong length raises EConvertError.
 */
#include "platform/rtl/Base64.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"

#include <array>
#include <cstdint>

namespace qvt {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkipped = -2;
constexpr int8_t kInvalid = -1;
constexpr int8_t kPad = 64;

// Every byte starts invalid; the 64 alphabet characters get their digit value, whitespace is
// marked skipped, and "=" gets 64, one past any digit.
constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    for (char c : {'\r', '\n', '\t', ' '})
        table[static_cast<unsigned char>(c)] = kSkipped;
    table['='] = kPad;
    return table;
}

constexpr auto kDecodeTable = MakeDecodeTable();

// Printable characters as themselves, anything else by its code, so that a
// stray byte never puts invalid UTF-8 into the message.
std::string Describe(unsigned char c)
{
    if (c > ' ' && c < 0x7F)
        return Format("\"%s\"", {std::string(1, static_cast<char>(c))});
    return Format("#%d", {static_cast<int>(c)});
}

[[noreturn]] void InvalidCharacter(unsigned char c, size_t position)
{
    throw EConvertError(
        Format("Invalid character %s at position %d of the Base64 text", {Describe(c), position}));
}

} // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    // A one-byte tail yields two digits and "==", a two-byte tail three digits and "=": "A" (0x41)
    // encodes as "QQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    size_t digits = 0;  // significant characters taken so far
    size_t padding = 0; // "=" seen so far; nothing but "=" may follow one
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        const int8_t value = kDecodeTable[c];
        if (value == kSkipped)
            continue;
        // Positions are counted from one and include skipped whitespace.
        if (value == kInvalid || (padding > 0 && value != kPad))
            InvalidCharacter(c, pos + 1);
        if (value == kPad) {
            // At most two, and only in the last two places of a group.
            if (++padding > 2 || digits % 4 < 2)
                InvalidCharacter(c, pos + 1);
        } else {
            group = group << 6 | static_cast<uint32_t>(value);
        }
        ++digits;
        if (digits % 4 == 0) {
            // Padding carried no bits, so the group is shifted to where its missing digits would
            // sit: "QQ==" leaves 1040, shifted by 12 to 0x410000, and only its top byte 0x41 is
            // written.
            group <<= 6 * padding;
            out += static_cast<char>(group >> 16 & 0xFF);
            if (padding < 2)
                out += static_cast<char>(group >> 8 & 0xFF);
            if (padding < 1)
                out += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    // Padding counts toward the length but whitespace does not; empty text gives an empty result.
    if (digits % 4 != 0)
        throw EConvertError(Format("Invalid Base64 text length (%d characters, not a multiple of 4)", {digits}));
    return out;
}

} // namespace qvt
