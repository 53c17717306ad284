#include "dataentry/qvtCCeCTeDatasetX_TLB.h"

#include "dataentry/qvtCCeCTeDatasetXControl.h"
#include "platform/rtl/Lock.h"

namespace qvt {

namespace {

/// Serialises making and freeing controls across the process: two
/// components never make or free a control at the same moment. Made on first
/// use (a function-local static is made once, thread-safely) and kept to the
/// end of the process.
TCriticalSection& LockControles()
{
    static TCriticalSection lock;
    return lock;
}

} // namespace

std::unique_ptr<IqvtCCeCTeDatasetX> CreateCCeCTeDatasetX()
{
    const TCriticalSectionGuard guard(LockControles());
    return std::make_unique<TqvtCCeCTeDatasetXControl>();
}

void DestroyCCeCTeDatasetX(std::unique_ptr<IqvtCCeCTeDatasetX>& aControl)
{
    const TCriticalSectionGuard guard(LockControles());
    aControl.reset();
}

} // namespace qvt
