#pragma once
// A private temporary folder for one test, removed with everything in it when
// the test ends.

#include <string>

namespace qvt::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// The folder, with a trailing "/".
    const std::string& Path() const { return path_; }
    /// Path() + name.
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

/// The shared material folder (schemas, fixtures, reference), with a trailing "/".
std::string SharedDir();
/// The repository's own folder, with a trailing "/".
std::string SourceDir();
/// The run-time data laid out by the build (Templates/, the server lists), with a trailing "/".
std::string DataDir();
/// The shared sample document `name` (fixtures/ of the shared folder), whole.
std::string ReadFixture(const std::string& name);
/// Whole file as bytes; throws std::runtime_error when it cannot be read.
std::string ReadAll(const std::string& path);
/// Writes bytes to a file, creating or truncating it.
void WriteAll(const std::string& path, const std::string& bytes);

} // namespace qvt::test
