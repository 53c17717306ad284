/*
 * Runs xmlsec1 to verify a signed file and returns what the tool printed when verification fails,
 * or an empty string when it succeeds. The child's stdout and stderr share one pipe, which the
 * parent drains to end-of-file before waiting, so the child cannot block on a full pipe. Failing
 * to create the pipe or to spawn throws.
 */
#include "support/XmlsecTool.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace qvt::test {

std::string XmlsecVerifyErrors(const std::string& file, const std::string& idElement, const std::string& trustedPem)
{
    // Spawned without a shell: no quoting of the paths can go wrong.
    std::vector<std::string> args = {"/usr/bin/xmlsec1", "--verify",    "--id-attr:Id", idElement,
                                     "--trusted-pem",    trustedPem, file};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("XmlsecVerifyErrors: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    // Checked only after the pipe is closed, so no descriptor leaks; with no child, the read above
    // ends at once.
    if (spawned != 0)
        throw std::runtime_error("XmlsecVerifyErrors: cannot run /usr/bin/xmlsec1");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure.
    const bool verified = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return verified ? std::string() : (output.empty() ? std::string("xmlsec1 failed") : output);
}

} // namespace qvt::test
