#pragma once
// INI files as the component model uses them for its configuration and its
// server lists. TMemIniFile keeps the file in memory until UpdateFile;
// TIniFile reads the file (again whenever it changed on disk) and writes each
// change through at once.
//
// Rules kept:
// - Section and key names compare without regard to ASCII case; the first
//   matching key of a section wins; a section header met twice continues the
//   first one.
// - Names and values are trimmed of surrounding blanks when read from a file;
//   a value is everything after the first "=". Section and key names given to
//   the functions below are trimmed the same way.
// - A key present with an empty value reads as empty, not as the default.
// - ReadInteger takes decimal, "$" or "0x" hexadecimal; anything else gives the default.
// - ReadBool is ReadInteger <> 0 (a non-zero integer reads true); WriteBool writes "1"/"0".
// - SectionExists is true only for a section holding at least one key.
// - ReadSection, ReadSections and ReadSectionValues replace the list's lines;
//   GetStrings appends to it.
// - Files are read as UTF-8 (Windows-1252 when the bytes are not UTF-8) and
//   written UTF-8 without BOM, CR LF line ends, atomically (the old file stays
//   whole when writing fails), with the mode given at construction less the
//   process's umask (0600 for files holding secrets). A write failure raises EFCreateError.
// - Rewriting keeps the order of sections and keys, blank lines, ";" comments
//   and the spelling of untouched lines. A new key goes after the last key of
//   its section; a new section goes at the end, after a blank line.
// - Section names, keys and values holding a line break are refused with
//   EArgumentError: they would turn into lines of their own.
// - A file is read only when it is a regular file of at most
//   kMaxIniFileBytes (ReadRegularFileBytes): a device, a pipe or a larger
//   file raises EInOutError when its values are first read. A missing file
//   reads as empty.

#include "platform/rtl/FileStamp.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/TextFile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace qvt {

class IniDocument;

/// The largest INI file read (configuration, server lists, mapping files:
/// the largest shipped is about 50 KB).
constexpr size_t kMaxIniFileBytes = 16u << 20;

/// The interface both INI classes share; reads and writes go through the
/// document hooks that each class provides.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName, unsigned mode);
    virtual ~TCustomIniFile();
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }
    /// Permission bits of the file when written.
    unsigned Mode() const { return mode_; }

    virtual std::string ReadString(const std::string& section, const std::string& ident,
                                   const std::string& defaultValue) const;
    virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
    void WriteInteger(const std::string& section, const std::string& ident, int value);
    bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;
    void WriteBool(const std::string& section, const std::string& ident, bool value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    /// The keys of the section, in file order.
    virtual void ReadSection(const std::string& section, TStringList& keys) const;
    /// The section names, in file order.
    virtual void ReadSections(TStringList& sections) const;
    /// The section's lines as key=value, in file order.
    virtual void ReadSectionValues(const std::string& section, TStringList& values) const;
    virtual void EraseSection(const std::string& section);
    virtual void DeleteKey(const std::string& section, const std::string& ident);
    /// Drops every section (and comment).
    void Clear();
    /// Replaces the whole text by the list's lines.
    void SetStrings(const TStringList& lines);
    /// Appends the whole text, line by line.
    void GetStrings(TStringList& lines) const;
    /// Makes the file hold what the object holds.
    virtual void UpdateFile() = 0;

protected:
    /// The text as it stands now.
    virtual const IniDocument& Document() const = 0;
    /// Applies `change` to the text (and, for TIniFile, writes it through).
    virtual void Change(const std::function<void(IniDocument&)>& change) = 0;
    /// The file's text; empty when the file does not exist. Raises EFOpenError.
    IniDocument LoadDocument() const;
    /// Writes the text to the file atomically. Raises EFCreateError.
    void SaveDocument(const IniDocument& document) const;

private:
    std::string fileName_;
    unsigned mode_;
};

/// An INI text held in memory, loaded from the file when it exists; changes
/// reach the file only through UpdateFile.
class TMemIniFile : public TCustomIniFile {
public:
    /// An empty file name keeps everything in memory (UpdateFile then fails).
    explicit TMemIniFile(const std::string& fileName = "", unsigned mode = kNewFileMode);
    ~TMemIniFile() override;
    /// Writes the text to FileName(). Raises EFCreateError.
    void UpdateFile() override;

protected:
    const IniDocument& Document() const override;
    void Change(const std::function<void(IniDocument&)>& change) override;

private:
    std::unique_ptr<IniDocument> document_;
};

/// An INI file on disk: every read sees the file as it is now, every write
/// rewrites it at once.
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(const std::string& fileName, unsigned mode = kNewFileMode);
    ~TIniFile() override;
    /// Nothing to do: every change is already in the file.
    void UpdateFile() override {}

protected:
    const IniDocument& Document() const override;
    void Change(const std::function<void(IniDocument&)>& change) override;

private:
    mutable std::unique_ptr<IniDocument> cache_;
    mutable FileStamp stamp_; // the version of the file cache_ holds
};

} // namespace qvt
