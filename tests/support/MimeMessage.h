#pragma once
// A small MIME reader for the tests: headers (unfolded), multipart bodies
// and base64 or quoted-printable parts decoded back into their bytes, so a
// message caught by the SMTP sink can be compared with the files sent.

#include <string>
#include <utility>
#include <vector>

namespace qvt::test {

using MimeHeaders = std::vector<std::pair<std::string, std::string>>;

/// One leaf part: its headers and its decoded bytes.
struct MimePart {
    MimeHeaders headers;
    std::string body;

    std::string Header(const std::string& name) const;
    /// The filename parameter of Content-Disposition (or the name of Content-Type).
    std::string Filename() const;
};

/// A whole message: its headers and its leaf parts in order (a message that
/// is not multipart has one part, its own body).
struct MimeMessage {
    MimeHeaders headers;
    std::vector<MimePart> parts;

    std::string Header(const std::string& name) const;
    /// Reads a message as the SMTP DATA carried it.
    static MimeMessage Parse(const std::string& data);
};

/// One parameter (such as boundary or filename) of a header value; quotes removed.
std::string HeaderParameter(const std::string& value, const std::string& name);

} // namespace qvt::test
