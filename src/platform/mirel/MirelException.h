#pragma once
// The automation server's own error: it stands for the COM error the
// component model receives from the outside server. The platform layers raise
// it; the CT-e units convert it where they must, so nothing here depends on
// them.

#include "platform/rtl/RtlException.h"

#include <string>
#include <utility>

namespace qvt {

/// A failing call of the automation server (signing, certificates, HTTP,
/// e-mail, downloads, telemetry, utilities), with the server's message.
QVT_DECLARE_EXCEPTION(EOleException, Exception)

/// A file that an e-mail cannot attach (missing, not a regular file, larger
/// than its bound), found before anything is sent.
QVT_DECLARE_EXCEPTION(EMailAttachmentError, EOleException)

/// An HTTP post that got an answer it cannot hand back as one: a status
/// outside 2xx, or a body cut short by a failing transfer. It carries what
/// did arrive, so that a caller can keep it (log it) before it refuses it.
class EHttpAnswerError : public EOleException {
public:
    EHttpAnswerError(std::string message, long status, std::string body)
        : EOleException(std::move(message)), status_(status), body_(std::move(body))
    {
    }
    std::string ClassName() const override { return "EHttpAnswerError"; }
    /// The HTTP status of the answer (0 when the transfer failed before one came).
    long Status() const { return status_; }
    /// The answer's body as far as it arrived.
    const std::string& Body() const { return body_; }

private:
    long status_;
    std::string body_;
};

} // namespace qvt
