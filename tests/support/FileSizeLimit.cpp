#include "support/FileSizeLimit.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qvt::test {

int InChildWithFileLimit(rlim_t limitBytes, AtTheLimit atTheLimit, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::signal(SIGXFSZ, atTheLimit == AtTheLimit::Fails ? SIG_IGN : SIG_DFL);
        const rlimit limit {limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 255;
        try {
            status = work();
        } catch (...) {
        }
        // No destructors or exit handlers of the parent's objects run here.
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace qvt::test
