#pragma once
// The start-up folder: the folder of the host executable, the base of every
// relative path the library resolves. A process-wide override lets tests and
// hosts that keep their data elsewhere point it at another folder.

#include <string>

namespace qvt {

/// The start-up folder with a trailing "/": the override when one is set,
/// otherwise the folder of /proc/self/exe.
std::string StartupFolder();

/// Replaces the start-up folder for the whole process; an empty text goes
/// back to the executable's folder. A trailing "/" is added when missing.
void SetStartupFolder(const std::string& folder);

/// The folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

} // namespace qvt
