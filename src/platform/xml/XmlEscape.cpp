/*
 * Escapes text for XML element content or attribute values, and decodes the five predefined
 * entities and numeric character references back to UTF-8. Escape serves both public escapers.
 * With References::Keep, an ampersand that already starts a valid reference (as ReferenceAt
 * judges) passes through, so pre-escaped text is not doubled. With References::Escape, every
 * ampersand becomes &amp;. PlainTextValue uses the same ReferenceAt to decode, leaving any other
 * ampersand as it is.
 */
#include "platform/xml/XmlEscape.h"

#include "platform/rtl/Utf8.h"

#include <optional>

namespace qvt {

namespace {

struct Reference {
    size_t length;     ///< from the "&" to the ";", both included
    std::string value; ///< the text it stands for
};

struct Entity {
    std::string_view name;
    std::string_view value;
};

// Names carry their closing semicolon, so a prefix match also checks the terminator: "&ampx" is no
// reference.
constexpr Entity kPredefined[] = {
    {"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"apos;", "'"},
};

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "&#233;" or "&#xE9;" (XML has no "&#X"); the code point must be one that
// XML allows, so what is kept is always well-formed.
std::optional<Reference> CharacterReference(std::string_view rest)
{
    // rest begins at the '#'; only a lower-case 'x' selects hex.
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    size_t i = hex ? 2 : 1;
    const size_t firstDigit = i;
    char32_t code = 0;
    for (; i < rest.size(); ++i) {
        const int digit = DigitValue(rest[i], hex);
        if (digit < 0)
            break;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        // Checked after each digit, so a long digit run stops before char32_t can wrap round.
        if (code > 0x10FFFF)
            return std::nullopt;
    }
    if (i == firstDigit || i >= rest.size() || rest[i] != ';' || !IsXmlChar(code))
        return std::nullopt;
    // i is the ';' within rest, which starts after the '&', so the length is i + 2: "&#xE9;" gives
    // i = 4 and length 6.
    return Reference{i + 2, Utf8Encode(code)};
}

std::optional<Reference> ReferenceAt(std::string_view text, size_t ampersand)
{
    const std::string_view rest = text.substr(ampersand + 1);
    for (const Entity& entity : kPredefined)
        if (rest.starts_with(entity.name))
            return Reference{entity.name.size() + 1, std::string(entity.value)};
    if (rest.starts_with("#"))
        return CharacterReference(rest);
    return std::nullopt;
}

enum class References { Keep, Escape };

std::string Escape(std::string_view text, XmlPlace place, References references)
{
    const bool attribute = place == XmlPlace::Attribute;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&':
            if (references == References::Keep && ReferenceAt(text, i))
                out += '&';
            else
                out += "&amp;";
            break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Inside attributes, line feeds and tabs become references because attribute-value
        // normalisation would otherwise read them back as spaces.
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break; // a bare CR would read back as a line feed
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string EscapePlainText(std::string_view plain, XmlPlace place)
{
    return Escape(plain, place, References::Keep);
}

std::string EscapeValue(std::string_view value, XmlPlace place)
{
    return Escape(value, place, References::Escape);
}

std::string PlainTextValue(std::string_view plain)
{
    std::string out;
    out.reserve(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        std::optional<Reference> reference;
        if (plain[i] == '&')
            reference = ReferenceAt(plain, i);
        if (reference) {
            out += reference->value;
            // Minus one because the loop's ++i steps past the reference's last character.
            i += reference->length - 1;
        } else {
            out += plain[i];
        }
    }
    return out;
}

bool StartsWithEntityReference(std::string_view text, size_t ampersand)
{
    // The bounds and '&' checks come first, so any index is accepted.
    return ampersand < text.size() && text[ampersand] == '&' && ReferenceAt(text, ampersand).has_value();
}

bool IsXmlChar(char32_t c)
{
    // The XML 1.0 Char set, which leaves out most C0 controls, the surrogates and U+FFFE/U+FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace qvt
