/*
 * Sets the SIGXFSZ disposition and an equal soft and hard file-size limit inside a forked child
 * only, so the parent test process keeps its own limit and signal handling.
 */
#include "support/FileSizeLimit.h"

#include "support/ChildProcess.h"

#include <csignal>

namespace qvt::test {

int InChildWithFileLimit(rlim_t limitBytes, AtTheLimit atTheLimit, const std::function<int()>& work)
{
    return InChild(work, [&] {
        std::signal(SIGXFSZ, atTheLimit == AtTheLimit::Fails ? SIG_IGN : SIG_DFL);
        const rlimit limit {limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
}

} // namespace qvt::test
