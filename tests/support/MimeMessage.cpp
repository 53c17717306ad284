/*
 * Parses a raw message. SplitEntity separates and unfolds the headers, CollectParts walks
 * multipart bodies recursively by boundary, and DecodePart undoes base64 or quoted-printable for
 * each leaf. Header lookups ignore case and return the first match, and parts come out in document
 * order.
 */
#include "support/MimeMessage.h"

#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>

namespace qvt::test {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A missing header gives an empty string, which cannot be told apart from a header whose value is
// empty.
std::string Find(const MimeHeaders& headers, const std::string& name)
{
    for (const auto& [key, value] : headers)
        if (Lower(key) == Lower(name))
            return value;
    return {};
}

// Splits header block and body at the first empty line; unfolds the headers.
std::pair<MimeHeaders, std::string> SplitEntity(const std::string& text)
{
    // Only CRLF line ends are recognised. Without a blank line, the whole text is treated as
    // headers and the body is empty.
    auto end = text.find("\r\n\r\n");
    const size_t bodyStart = end == std::string::npos ? text.size() : end + 4;
    const std::string block = text.substr(0, end == std::string::npos ? text.size() : end);
    MimeHeaders headers;
    size_t start = 0;
    while (start < block.size()) {
        size_t stop = block.find("\r\n", start);
        if (stop == std::string::npos)
            stop = block.size();
        const std::string line = block.substr(start, stop - start);
        // A line starting with a blank or tab continues the previous header and is joined to it
        // with one space. A continuation before any header, or a line without a colon, is dropped.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !headers.empty())
            headers.back().second += " " + Trim(line);
        else if (const auto colon = line.find(':'); colon != std::string::npos)
            headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        start = stop + 2;
    }
    return {headers, text.substr(std::min(bodyStart, text.size()))};
}

std::string DecodeBase64(const std::string& text)
{
    std::string clean;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            clean += c;
    // Decoded output is never longer than its input, so a buffer sized to the cleaned text is
    // enough.
    std::string out(clean.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0)
        throw std::runtime_error("MIME: bad base64");
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each trailing
    // "=": "QQ==" decodes to 3 bytes, trimmed to 1.
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i)
        --size;
    out.resize(size);
    return out;
}

std::string DecodeQuotedPrintable(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        // A soft line break ("=" followed by CRLF) is removed. An "=" not followed by two hex
        // digits is kept as a literal.
        if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else if (i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

MimePart DecodePart(const MimeHeaders& headers, const std::string& raw)
{
    const std::string encoding = Lower(Find(headers, "Content-Transfer-Encoding"));
    MimePart part {headers, raw};
    // Any other encoding, or none at all, leaves the raw body as it is.
    if (encoding == "base64")
        part.body = DecodeBase64(raw);
    else if (encoding == "quoted-printable")
        part.body = DecodeQuotedPrintable(raw);
    return part;
}

void CollectParts(const MimeHeaders& headers, const std::string& body, std::vector<MimePart>& parts)
{
    const std::string type = Find(headers, "Content-Type");
    if (Lower(type).rfind("multipart/", 0) != 0) {
        parts.push_back(DecodePart(headers, body));
        return;
    }
    // Each part starts after the CRLF that ends its delimiter line and stops before the CRLF that
    // precedes the next delimiter. A delimiter followed by "--" ends the body.
    const std::string delimiter = "--" + HeaderParameter(type, "boundary");
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        size_t contentStart = body.find("\r\n", at);
        if (contentStart == std::string::npos || body.compare(at + delimiter.size(), 2, "--") == 0)
            break;
        contentStart += 2;
        const size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            break;
        const auto [partHeaders, partBody] = SplitEntity(body.substr(contentStart, next - contentStart));
        // Recursion lets nested multipart bodies add their leaves to the same list, in order.
        CollectParts(partHeaders, partBody, parts);
        // Skipping the CRLF puts at on the next delimiter itself.
        at = next + 2;
    }
}

} // namespace

std::string HeaderParameter(const std::string& value, const std::string& name)
{
    const std::string lowered = Lower(value);
    size_t at = 0;
    while ((at = lowered.find(Lower(name) + "=", at)) != std::string::npos) {
        // A match must start the value or follow ";", a space or a tab, so a search for name does
        // not hit the tail of filename="x".
        if (at == 0 || lowered[at - 1] == ';' || lowered[at - 1] == ' ' || lowered[at - 1] == '\t')
            break;
        ++at;
    }
    if (at == std::string::npos)
        return {};
    // Offsets found in the lowered copy still hold in value, because tolower keeps every character
    // in place.
    size_t start = at + name.size() + 1;
    if (start < value.size() && value[start] == '"') {
        std::string out;
        for (size_t i = start + 1; i < value.size() && value[i] != '"'; ++i) {
            // Inside quotes, a backslash makes the next character literal. A missing closing quote
            // takes the rest of the value.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    const size_t end = value.find(';', start);
    return Trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string MimePart::Header(const std::string& name) const { return Find(headers, name); }

std::string MimePart::Filename() const
{
    const std::string fromDisposition = HeaderParameter(Header("Content-Disposition"), "filename");
    // An empty filename parameter counts as absent, so the lookup falls through to Content-Type.
    return fromDisposition.empty() ? HeaderParameter(Header("Content-Type"), "name") : fromDisposition;
}

std::string MimeMessage::Header(const std::string& name) const { return Find(headers, name); }

MimeMessage MimeMessage::Parse(const std::string& data)
{
    const auto [headers, body] = SplitEntity(data);
    MimeMessage message;
    message.headers = headers;
    CollectParts(headers, body, message.parts);
    return message;
}

} // namespace qvt::test
