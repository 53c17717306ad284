#pragma once
// Files a reader meets that are not plain readable files: one this process
// may read but not write, one it may not read at all, a named pipe. The
// tests often run as root, whom permissions do not stop: a file is then made
// read-only with the immutable attribute where the file system has it.

#include <string>

namespace qvt::test {

/// Makes a file impossible for this process to open for writing, and puts it
/// back when it goes. Possible() is false when it could not be done (root on
/// a file system without the immutable attribute): the test then skips.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Possible() const { return possible_; }

private:
    std::string path_;
    bool immutable_ = false;
    bool possible_ = false;
};

/// True when permissions stop this process (it is not root): a file with
/// mode 0000 then cannot be opened.
bool PermissionsApply();

/// Makes a named pipe at path; throws std::runtime_error when it cannot.
void MakeFifo(const std::string& path);

/// Sets the process's umask for the life of the object, then puts the old
/// one back (the tests run one at a time: no other thread creates files).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned previous_;
};

/// The permission bits of the file at path (07777 of its mode).
unsigned PermissionBits(const std::string& path);

} // namespace qvt::test
