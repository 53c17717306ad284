#pragma once
// The dataset layer's own error, raised for every misuse of a dataset or a
// field (closed dataset, not editing, field not found, bad conversion ...).
// Callers above the platform convert it where they must.

#include "platform/rtl/RtlException.h"

namespace qvt {

/// A dataset or field operation that cannot be carried out.
QVT_DECLARE_EXCEPTION(EDatabaseError, Exception)

} // namespace qvt
