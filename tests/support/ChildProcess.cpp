/*
 * Forks, runs prepare and then work in the child, and has the parent wait, reducing the child's
 * end to one number: its exit status, or 128 plus the signal that killed it.
 */
#include "support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

namespace qvt::test {

int InChild(const std::function<int()>& work, const std::function<void()>& prepare)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int status = 255;
        try {
            if (prepare)
                prepare();
            status = work();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace qvt::test
