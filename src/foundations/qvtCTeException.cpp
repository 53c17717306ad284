#include "foundations/qvtCTeException.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StartupFolder.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace qvt {

namespace {

constexpr const char* kLogCTe = "cte_exception.log";
constexpr const char* kLogEventos = "cteeventos_exception.log";

// Serialises every append of the process, across both file names.
std::mutex& ExceptionLogLock()
{
    static std::mutex lock;
    return lock;
}

// Writes all of `bytes`, retrying short writes and interruptions.
bool WriteWhole(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

EqvtCTeException::EqvtCTeException(const std::string& msg, const LogFolder& folder)
    : EqvtCTeException(LogIdentity{"EqvtCTeException", kLogCTe}, msg, folder.Path())
{
}

EqvtCTeException::EqvtCTeException(LogIdentity identity, const std::string& msg, const std::string& pathLog)
    : EqvtCTeBaseException(msg), nomeLog_(identity.logFileName)
{
    // The folder is used as given: callers pass folders that end in "/", and
    // one that does not simply prefixes the file name.
    const std::string folder = pathLog.empty() ? StartupFolder() : pathLog;
    try {
        AppendToFile(LogLine(identity.className, msg), folder + nomeLog_);
    } catch (const EqvtCTeBaseException& e) {
        // The log failure replaces this exception, but the caller still needs
        // the error that was being raised (a time-out, a receipt number...).
        throw EqvtCTeBaseException(e.Message() + " " + identity.className + ": " + msg);
    }
}

std::string EqvtCTeException::LogLine(const std::string& className, const std::string& message)
{
    // One line per exception whatever its message holds: a line break (CR,
    // LF, U+2028) in a message carrying outside text would start a line of
    // the sender's making, so the log shows such characters by their code.
    return Format("[%s] %d - %s : %s",
                  {FormatDateTime("dd/mm/yyyy hh:nn:ss:zzz", Now()), static_cast<long>(::gettid()), className,
                   EscapeControlCharacters(message)});
}

void EqvtCTeException::AppendToFile(const std::string& text, const std::string& fileName)
{
    const std::string path = AbsoluteFromStartup(fileName);
    std::lock_guard<std::mutex> guard(ExceptionLogLock());
    if (!DirectoryExists(ExtractFilePath(path)))
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (fd < 0)
        throw EqvtCTeBaseException(Format("Não foi possível gravar o log no arquivo %s.", {path}));
    // One write per line, so that lines from other processes appending to the
    // same file never interleave with ours either.
    const bool written = WriteWhole(fd, text + "\r\n");
    const bool closed = ::close(fd) == 0;
    if (!written)
        throw EqvtCTeBaseException(Format("Não foi possível gravar o log no arquivo %s.", {path}));
    if (!closed)
        throw EqvtCTeBaseException(Format("Não foi possível fechar o arquivo %s.", {path}));
}

EqvtCTeEventosException::EqvtCTeEventosException(const std::string& msg, const LogFolder& folder)
    : EqvtCTeEventosException(LogIdentity{"EqvtCTeEventosException", kLogCTe}, msg, folder.Path())
{
}

// The events branch picks its file name here, for itself and every subclass.
EqvtCTeEventosException::EqvtCTeEventosException(LogIdentity identity, const std::string& msg,
                                                 const std::string& pathLog)
    : EqvtCTeException(LogIdentity{identity.className, kLogEventos}, msg, pathLog)
{
}

} // namespace qvt
