#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) as the signatures, certificates and
// stored secrets carry it: encoded on one line, decoded leniently about line
// breaks and blanks that XML and PEM-like text put inside it.

#include <string>
#include <string_view>

namespace qvt {

/// The bytes in Base64, padded, with no line breaks.
std::string EncodeBase64(std::string_view bytes);

/// The bytes that `text` encodes. CR, LF, tab and space are skipped anywhere.
/// Raises EConvertError on a character outside the alphabet, a "=" before
/// the end, or a length (without the skipped characters) that is not a
/// multiple of four.
std::string DecodeBase64(std::string_view text);

} // namespace qvt
