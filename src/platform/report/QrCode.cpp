#include "platform/report/QrCode.h"

#include "platform/report/ReportException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qvt::report {

namespace {

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

TQrMatrix EncodeQr(const std::string& text)
{
    // Level M, as the national QR codes of the fiscal documents use; 8-bit
    // mode keeps the URL exactly as written.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
    if (!code)
        throw EReportError(Format("Não foi possível gerar o QR Code (%s): \"%s\"",
                                  {std::string(std::strerror(errno)), Utf8Abbreviate(text, 80)}));
    TQrMatrix matrix;
    matrix.width = code->width;
    matrix.dark.resize(static_cast<size_t>(code->width) * static_cast<size_t>(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

} // namespace qvt::report
