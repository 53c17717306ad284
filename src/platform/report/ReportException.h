#pragma once
// The report engine's own error: a template that cannot be read, data that
// does not parse, a drawing or file that fails, an outside command that
// cannot run. The automation server turns it into its COM error.

#include "platform/rtl/RtlException.h"

namespace qvt {

/// Any failure of the report engine, with the reason as its message.
QVT_DECLARE_EXCEPTION(EReportError, Exception)

} // namespace qvt
