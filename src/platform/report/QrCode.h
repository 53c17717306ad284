#pragma once
// QR codes on libqrencode: the module matrix of a text, to be drawn by the
// renderer.

#include <string>
#include <vector>

namespace qvt::report {

struct TQrMatrix {
    int width = 0;          ///< modules per side, without the quiet zone
    std::vector<bool> dark; ///< width * width, row by row
};

/// The QR code of `text` (8-bit mode, error correction level M, the
/// smallest version that holds it). Raises EReportError when the text
/// cannot be encoded (too long, or the library fails).
TQrMatrix EncodeQr(const std::string& text);

} // namespace qvt::report
