/*
 * Runs an outside program and collects what it writes. RunCommand opens a close-on-exec pipe and
 * spawns argv with standard output and error on the pipe's write end. It reads the read end until
 * end of file, then waits for the child and turns its status into an exit code. Descriptor and
 * FileActions free the pipe ends and the spawn actions on every path, including each throw.
 */
#include "platform/report/ExternalCommand.h"

#include "platform/report/ReportException.h"
#include "platform/rtl/Format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvt::report {

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Owns posix_spawn's file actions.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

TCommandResult RunCommand(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty())
        throw EReportError("Nenhum comando informado.");
    int pipeEnds[2];
    // O_CLOEXEC keeps these ends out of any other program the process starts; the copies that dup2
    // makes on descriptors 1 and 2 in the child do not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw EReportError(Format("Não foi possível executar %s: %s", {argv.front(), std::string(std::strerror(errno))}));
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    FileActions actions;
    posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1);
    posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 2);
    // Nothing else the host has open (sockets, log files) reaches the program.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv.front().c_str(), actions.Get(), nullptr, args.data(), environ);
    // The parent's write end must be closed before reading, or read would never see end of file
    // after the child exits. posix_spawnp returns its error number instead of setting errno, which
    // is why strerror takes spawned.
    writeEnd.Reset();
    if (spawned != 0)
        throw EReportError(Format("Não foi possível executar %s: %s", {argv.front(), std::string(std::strerror(spawned))}));

    TCommandResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Output past kMaxOutput is still read but dropped, so the child never blocks on a full
        // pipe. With 65000 bytes kept, a 4096-byte read adds only 536.
        const size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw EReportError(Format("Falha ao aguardar %s: %s", {argv.front(), std::string(std::strerror(errno))}));
    }
    // A child ended by signal 9 reports 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace qvt::report
