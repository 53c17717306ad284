#pragma once
// Whole-file reading and writing. Text files are read as UTF-8, falling back
// to Windows-1252 when the bytes are not valid UTF-8; the library writes
// UTF-8 without a byte-order mark.

#include <functional>
#include <string>

namespace qvt {

/// The file's bytes. Raises EFOpenError "Cannot open file \"%s\". %s".
std::string ReadFileBytes(const std::string& path);
/// The file's text decoded as UTF-8 (Windows-1252 fallback, BOM dropped).
std::string ReadTextFile(const std::string& path);
/// The bytes of a file that comes from outside and must be a regular file
/// of at most `maxBytes` bytes: a device ("/dev/zero"), a pipe or a folder is
/// refused before anything is read (a pipe without waiting for a writer), and
/// no more than `maxBytes` + 1 bytes are ever read. Raises EFOpenError as
/// ReadFileBytes does, and EInOutError "Cannot read file \"%s\". Not a
/// regular file" or "... Larger than %d bytes".
std::string ReadRegularFileBytes(const std::string& path, size_t maxBytes);

/// Writes the bytes to the file, creating or truncating it in place.
/// Raises EFCreateError "Cannot create file \"%s\". %s".
void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// Writes the bytes whole or not at all: a temporary file beside the target
/// ("<name>.tmp-XXXXXX", locked while it is written), flushed, then renamed
/// over it; the file gets exactly `mode`. Raises EFCreateError.
void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// Like WriteFileAtomic, but never replaces a file: the finished temporary
/// takes the name only if no file holds it, in one step (no test-then-write
/// race with another thread or process). False, and nothing written, when
/// the name is taken. Raises EFCreateError.
bool WriteNewFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// WriteNewFileAtomic to folder + name and, while that name is taken, to the
/// name nextName gives for it; returns the name written. When nextName gives
/// nothing the name stays taken: EFCreateError.
std::string WriteNewFileAtomic(const std::string& folder, const std::string& name, const std::string& bytes,
                               const std::function<std::string(const std::string&)>& nextName,
                               unsigned mode = 0644);
/// Removes the temporaries that a process killed while writing left in the
/// folder: those of the form WriteFileAtomic makes that no writer holds.
/// Both writers above do this on their own (at most once a minute per folder
/// and process, so a large folder is not listed on every write).
void RemoveAbandonedTemporaries(const std::string& folder);
/// Appends the bytes, creating the file when missing. Raises EFCreateError.
void AppendFileBytes(const std::string& path, const std::string& bytes);

} // namespace qvt
