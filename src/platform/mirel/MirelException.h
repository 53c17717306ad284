#pragma once
// The automation server's own error: it stands for the COM error the
// component model receives from the outside server. The platform layers raise
// it; the CT-e units convert it where they must, so nothing here depends on
// them.

#include "platform/rtl/RtlException.h"

namespace qvt {

/// A failing call of the automation server (signing, certificates, HTTP,
/// e-mail, downloads, telemetry, utilities), with the server's message.
QVT_DECLARE_EXCEPTION(EOleException, Exception)

} // namespace qvt
