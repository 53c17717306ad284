#pragma once
// Whole-file reading and writing. Text files are read as UTF-8, falling back
// to Windows-1252 when the bytes are not valid UTF-8; the library writes
// UTF-8 without a byte-order mark.

#include <functional>
#include <string>
#include <vector>

namespace qvt {

/// The bytes of a file read from a path: a regular file of at most
/// `maxBytes` bytes. A device ("/dev/zero"), a pipe or a folder is refused
/// before anything is read (a pipe without waiting for a writer), and no
/// more than `maxBytes` + 1 bytes are ever read. This is the one rule every
/// reader of the library follows; the other readers below go through it.
/// Raises EFOpenError "Cannot open file \"%s\". %s" (missing, no permission)
/// and EInOutError "Cannot read file \"%s\". Not a regular file" or "...
/// Larger than %d bytes".
std::string ReadRegularFileBytes(const std::string& path, size_t maxBytes);
/// The same rule for a file that another library reads by its path (a
/// schema that libxml2 loads, the CA bundle OpenSSL loads): raises as
/// ReadRegularFileBytes would, reads nothing.
void CheckRegularFile(const std::string& path, size_t maxBytes);
/// The general bound on a file the library reads whole (documents, logs,
/// text lists): twice the largest answer a state may send, so that any log
/// of an exchange reads back. Readers of smaller kinds of file state their
/// own bound.
constexpr size_t kMaxTextFileBytes = 128u << 20;
/// ReadRegularFileBytes within the general bound.
std::string ReadFileBytes(const std::string& path);
/// The file's text decoded as UTF-8 (Windows-1252 fallback, BOM dropped),
/// read by ReadRegularFileBytes within `maxBytes`.
std::string ReadTextFile(const std::string& path, size_t maxBytes = kMaxTextFileBytes);

/// The permission bits the writers below give a file unless told otherwise.
/// Every `mode` is taken as open() takes it: the process's umask (or the
/// folder's default ACL) takes its bits off, so a file is 0644 under the
/// usual umask 022 and 0600 under 077. Files holding secrets ask for 0600.
constexpr unsigned kNewFileMode = 0666;

/// Writes the bytes to the file, creating or truncating it in place (a new
/// file gets `mode`, an existing one keeps its own).
/// Raises EFCreateError "Cannot create file \"%s\". %s".
void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode = kNewFileMode);
/// Writes the bytes whole or not at all: a temporary file beside the target
/// ("<name>.tmp-XXXXXX", locked while it is written), flushed, then renamed
/// over it; the file gets `mode` less the umask. Raises EFCreateError.
void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = kNewFileMode);
/// WriteFileAtomic of the same bytes to every one of `paths`, with one flush
/// to disk for all of them: the bytes go once to a temporary file beside the
/// first path, which is flushed, then linked under a temporary name beside
/// each target and renamed over it. Every file is thus whole or absent after
/// a crash, as with WriteFileAtomic; the files share one inode, which is
/// sound because every writer of this library replaces a file instead of
/// rewriting it. A target that cannot be linked (a file system without hard
/// links, another file system) is written on its own by WriteFileAtomic.
/// Raises EFCreateError naming the file that failed; the files before it
/// are in place.
void WriteSameFileAtomic(const std::vector<std::string>& paths, const std::string& bytes,
                         unsigned mode = kNewFileMode);
/// Like WriteFileAtomic, but never replaces a file: the finished temporary
/// takes the name only if no file holds it, in one step (no test-then-write
/// race with another thread or process). False, and nothing written, when
/// the name is taken. Raises EFCreateError.
bool WriteNewFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = kNewFileMode);
/// WriteNewFileAtomic to folder + name and, while that name is taken, to the
/// name nextName gives for it; returns the name written. When nextName gives
/// nothing the name stays taken: EFCreateError.
std::string WriteNewFileAtomic(const std::string& folder, const std::string& name, const std::string& bytes,
                               const std::function<std::string(const std::string&)>& nextName,
                               unsigned mode = kNewFileMode);
/// Removes the temporaries that a process killed while writing left in the
/// folder: those of the form WriteFileAtomic makes that no writer holds.
/// Both writers above do this on their own (at most once a minute per folder
/// and process, so a large folder is not listed on every write).
void RemoveAbandonedTemporaries(const std::string& folder);
/// Appends the bytes, creating the file when missing (with kNewFileMode).
/// Raises EFCreateError.
void AppendFileBytes(const std::string& path, const std::string& bytes);

} // namespace qvt
