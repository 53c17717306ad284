#pragma once
// Whole-file reading and writing. Text files are read as UTF-8, falling back
// to Windows-1252 when the bytes are not valid UTF-8; the library writes
// UTF-8 without a byte-order mark.

#include <string>

namespace qvt {

/// The file's bytes. Raises EFOpenError "Cannot open file \"%s\". %s".
std::string ReadFileBytes(const std::string& path);
/// The file's text decoded as UTF-8 (Windows-1252 fallback, BOM dropped).
std::string ReadTextFile(const std::string& path);

/// Writes the bytes to the file, creating or truncating it in place.
/// Raises EFCreateError "Cannot create file \"%s\". %s".
void WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// Writes the bytes whole or not at all: a temporary file beside the target,
/// flushed, then renamed over it. Raises EFCreateError.
void WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);
/// Appends the bytes, creating the file when missing. Raises EFCreateError.
void AppendFileBytes(const std::string& path, const std::string& bytes);

} // namespace qvt
