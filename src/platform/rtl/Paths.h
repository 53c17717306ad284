#pragma once
// Path helpers. MapPath turns a configured path written for the original
// desktop platform into a path of this system:
//   empty stays empty; "/..." is absolute; a leading "\" means relative to
//   the start-up folder ("\Esquemas" is <start-up>/Esquemas); every other "\"
//   becomes "/"; a relative path is prefixed with the start-up folder; an
//   existing folder gets a trailing "/"; case is never changed; drive letters
//   ("C:") and UNC paths ("\\server") raise EArgumentError.

#include <string>

namespace qvt {

/// The configured path mapped as described above.
std::string MapPath(const std::string& path);
/// True when the path names a drive letter or a UNC share.
bool IsWindowsAbsolutePath(const std::string& path);

/// Adds a trailing "/" when missing (empty stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
/// Folder part with its trailing "/", or empty.
std::string ExtractFilePath(const std::string& path);
/// Name after the last "/".
std::string ExtractFileName(const std::string& path);
/// Extension with its dot, or empty.
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);

/// Existence tests; relative names are resolved against the start-up folder,
/// never the process's current folder. Symbolic links are followed.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
/// Creates the folder and its parents with the given mode; false on failure.
bool ForceDirectories(const std::string& path, unsigned mode = 0755);
/// A relative path prefixed with the start-up folder; absolute paths unchanged.
std::string AbsoluteFromStartup(const std::string& path);

/// `name` inside `folder` as it exists, matching the name without regard to
/// ASCII case when no exact match exists; empty when neither exists.
std::string FindFileIgnoringCase(const std::string& folder, const std::string& name);

} // namespace qvt
