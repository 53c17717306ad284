/*
 * Reads, edits and writes INI text while keeping every untouched line as written. IniDocument
 * splits the text into a preamble and named sections of lines, each classed as blank, comment,
 * entry or other. An entry's trimmed key and value are kept as offsets into its original line, and
 * SectionIndex finds sections by name ignoring ASCII case. TCustomIniFile builds its typed reads
 * and writes on two hooks: Document() for reading and Change() for editing. TMemIniFile edits one
 * document in place and writes it only in UpdateFile, while TIniFile rereads the file when its
 * stamp changes and writes each change through at once.
 */
#include "platform/rtl/IniFile.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>


namespace qvt {

// --- The text model -------------------------------------------------------

struct IniLine {
    // Other is a non-blank line that is neither a ";" comment nor holds "="; it is kept and
    // written back but never read as a key.
    enum class Kind { Blank, Comment, Entry, Other };
    Kind kind = Kind::Other;
    std::string text; // as written in the file
    // Entry only: where the trimmed key and value stand in `text`, so that a
    // line costs one string however it is read.
    size_t keyAt = 0, keyLength = 0, valueAt = 0, valueLength = 0;

    // Offsets rather than views stay right when a line is copied or moved, as happens when vectors
    // grow or a whole document is copied.
    std::string_view Key() const { return std::string_view(text).substr(keyAt, keyLength); }
    std::string_view Value() const { return std::string_view(text).substr(valueAt, valueLength); }
};

// name is the trimmed text between the brackets and is used for lookups; header is the raw line,
// written back unchanged.
struct IniSection {
    std::string name;
    std::string header; // as written in the file
    std::vector<IniLine> lines;
};

// The sections of a document by name, ASCII case ignored: an open-addressing
// table of their places, so that finding a section costs about one memory
// access however many the file holds, and nothing is allocated per section.
class SectionIndex {
public:
    // Also marks an empty slot, since no real place can take this value.
    static constexpr size_t kAbsent = static_cast<size_t>(-1);

    /// The place of the section named `name` among `sections`, or kAbsent.
    size_t Find(std::string_view name, const std::vector<IniSection>& sections) const
    {
        // Probing stops at the first empty slot. One always exists because Add keeps the table at
        // most half full. The stored hash is compared first, so most mismatches skip the string
        // comparison.
        if (slots_.empty())
            return kAbsent;
        const size_t hash = HashIgnoringCase(name);
        for (size_t slot = hash & Mask();; slot = (slot + 1) & Mask()) {
            const Slot& at = slots_[slot];
            if (at.place == kAbsent)
                return kAbsent;
            if (at.hash == hash && SameText(sections[at.place].name, name))
                return at.place;
        }
    }
    /// Records that the section at `place` is named `name` (not yet recorded).
    void Add(std::string_view name, size_t place)
    {
        // Grows before the insert that would pass half full. The first Add creates 16 slots; the
        // ninth Add, with count_ 8, needs 18 > 16 and grows to 32.
        if ((count_ + 1) * 2 > slots_.size())
            Grow();
        Put(Slot{HashIgnoringCase(name), place});
        ++count_;
    }
    // Frees the slots, so the next Add starts again from 16.
    void Clear()
    {
        slots_.clear();
        count_ = 0;
    }

private:
    struct Slot {
        size_t hash = 0;
        size_t place = kAbsent;
    };

    // Only A-Z are folded, so names differing just in ASCII case hash alike; other bytes are
    // hashed as they are.
    static size_t HashIgnoringCase(std::string_view name)
    {
        size_t hash = 14695981039346656037ull; // FNV-1a
        for (const char c : name) {
            hash ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
            hash *= 1099511628211ull;
        }
        return hash;
    }
    // Valid only because the size is a power of two and never zero when called.
    size_t Mask() const { return slots_.size() - 1; }
    // Linear probing from the hash's home slot; the loop ends because the table is never full.
    void Put(const Slot& entry)
    {
        size_t slot = entry.hash & Mask();
        while (slots_[slot].place != kAbsent)
            slot = (slot + 1) & Mask();
        slots_[slot] = entry;
    }
    // Each entry is placed again, because its slot depends on the mask, which doubles with the
    // size.
    void Grow()
    {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(16, slots_.size() * 2)));
        for (const Slot& entry : old)
            if (entry.place != kAbsent)
                Put(entry);
    }

    std::vector<Slot> slots_; // a power of two in size, at most half full
    size_t count_ = 0;
};

// An INI text as lines grouped under their sections, so that a rewrite gives
// back every line it did not change as it was. Sections are found through an
// index, so reading a file is linear in its lines however many sections it
// holds.
class IniDocument {
public:
    static IniDocument FromLines(const TStringList& lines);
    static IniDocument FromText(std::string_view text);
    std::string Text() const;
    void AppendLinesTo(TStringList& list) const;

    const std::vector<IniSection>& Sections() const { return sections_; }
    const IniSection* FindSection(std::string_view name) const;
    static const IniLine* FindEntry(const IniSection& section, std::string_view key);

    void Write(const std::string& section, const std::string& key, const std::string& value);
    void EraseSection(std::string_view name);
    void DeleteKey(std::string_view section, std::string_view key);
    void Clear();

private:
    IniSection* FindSection(std::string_view name);
    IniSection& AddSection(const std::string& name);
    IniSection& PushSection(std::string name, std::string header);
    void AddLine(std::string_view text, size_t& current);
    void Reindex();

    std::vector<IniLine> preamble_; // lines before the first section
    std::vector<IniSection> sections_;
    // Holds indices into sections_, so anything that shifts sections must rebuild it, as
    // EraseSection does through Reindex.
    SectionIndex index_;
};

namespace {

constexpr size_t kNoSection = static_cast<size_t>(-1);

IniLine EntryLine(const std::string& key, const std::string& value)
{
    // Key at 0, then "=", then the value, with no blanks. Example: key "a" and value "1" give
    // "a=1", keyAt 0, keyLength 1, valueAt 2, valueLength 1. The value is stored verbatim,
    // surrounding blanks included, unlike a parsed line.
    return IniLine{IniLine::Kind::Entry, key + "=" + value, 0, key.size(), key.size() + 1, value.size()};
}

IniLine BlankLine() { return IniLine{IniLine::Kind::Blank, "", 0, 0, 0, 0}; }

// "[]" also qualifies and yields a section with an empty name.
bool IsSectionHeader(std::string_view trimmed)
{
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Where `part`, a view into `whole`, begins in it.
size_t OffsetIn(std::string_view whole, std::string_view part) { return static_cast<size_t>(part.data() - whole.data()); }

} // namespace

IniDocument IniDocument::FromLines(const TStringList& lines)
{
    IniDocument document;
    size_t current = kNoSection;
    for (const auto& line : lines)
        document.AddLine(line, current);
    return document;
}

IniDocument IniDocument::FromText(std::string_view text)
{
    IniDocument document;
    size_t current = kNoSection;
    ForEachLine(text, [&](std::string_view line) { document.AddLine(line, current); });
    return document;
}

// `current` is the index of the section being read, kNoSection before the first.
void IniDocument::AddLine(std::string_view text, size_t& current)
{
    const std::string_view trimmed = TrimmedView(text);
    if (IsSectionHeader(trimmed)) {
        const std::string_view name = TrimmedView(trimmed.substr(1, trimmed.size() - 2));
        // A repeated header continues the section already read. Its own header line is not kept,
        // so Text() writes its lines under the first header.
        current = index_.Find(name, sections_);
        if (current == SectionIndex::kAbsent) {
            current = sections_.size();
            PushSection(std::string(name), std::string(text));
        }
        return;
    }
    IniLine line{IniLine::Kind::Other, std::string(text), 0, 0, 0, 0};
    if (trimmed.empty()) {
        line.kind = IniLine::Kind::Blank;
    } else if (trimmed.front() == ';') {
        line.kind = IniLine::Kind::Comment;
    } else if (const size_t eq = trimmed.find('='); eq != std::string_view::npos) {
        const std::string_view key = TrimmedView(trimmed.substr(0, eq));
        const std::string_view value = TrimmedView(trimmed.substr(eq + 1));
        line.kind = IniLine::Kind::Entry;
        // key and value are views into trimmed, which is itself a view into text, so their offsets
        // are measured from the start of the raw line.
        line.keyAt = OffsetIn(text, key);
        line.keyLength = key.size();
        line.valueAt = OffsetIn(text, value);
        line.valueLength = value.size();
    }
    (current == kNoSection ? preamble_ : sections_[current].lines).push_back(std::move(line));
}

std::string IniDocument::Text() const
{
    TStringList lines;
    AppendLinesTo(lines);
    return lines.Text();
}

void IniDocument::AppendLinesTo(TStringList& list) const
{
    // Appends without clearing, so callers wanting only this text must clear the list first.
    list.BeginUpdate();
    for (const auto& line : preamble_)
        list.Add(line.text);
    for (const auto& section : sections_) {
        list.Add(section.header);
        for (const auto& line : section.lines)
            list.Add(line.text);
    }
    list.EndUpdate();
}

const IniSection* IniDocument::FindSection(std::string_view name) const
{
    const size_t place = index_.Find(name, sections_);
    return place == SectionIndex::kAbsent ? nullptr : &sections_[place];
}

IniSection* IniDocument::FindSection(std::string_view name)
{
    // Reuses the const lookup; the object is non-const here, so handing back a mutable section is
    // sound.
    return const_cast<IniSection*>(std::as_const(*this).FindSection(name));
}

// Scans the section in order, so the first matching key wins and later duplicates are never read.
const IniLine* IniDocument::FindEntry(const IniSection& section, std::string_view key)
{
    for (const auto& line : section.lines)
        if (line.kind == IniLine::Kind::Entry && SameText(line.Key(), key))
            return &line;
    return nullptr;
}

IniSection& IniDocument::PushSection(std::string name, std::string header)
{
    // The place is recorded before the push, when it equals the index the new section is about to
    // get. The returned reference lasts only until sections_ next grows.
    index_.Add(name, sections_.size());
    sections_.push_back(IniSection{std::move(name), std::move(header), {}});
    return sections_.back();
}

void IniDocument::Reindex()
{
    index_.Clear();
    for (size_t i = 0; i < sections_.size(); ++i)
        index_.Add(sections_[i].name, i);
}

// An empty document gets no leading blank. Example: with [a] ending in "x=1", a blank line is
// added to [a] before "[b]" is pushed.
IniSection& IniDocument::AddSection(const std::string& name)
{
    // A blank line between the last section and the new one, as the files
    // the library writes have.
    std::vector<IniLine>& last = sections_.empty() ? preamble_ : sections_.back().lines;
    const bool emptyText = sections_.empty() && preamble_.empty();
    if (!emptyText && (last.empty() || last.back().kind != IniLine::Kind::Blank))
        last.push_back(BlankLine());
    return PushSection(name, "[" + name + "]");
}

void IniDocument::Write(const std::string& sectionName, const std::string& key, const std::string& value)
{
    IniSection* section = FindSection(sectionName);
    if (!section)
        section = &AddSection(sectionName);
    auto& lines = section->lines;
    if (const IniLine* found = FindEntry(*section, key)) {
        // Replaces the first match with a fresh "key=value" line, using the caller's spelling of
        // the key; the original spacing of that line is lost.
        lines[static_cast<size_t>(found - lines.data())] = EntryLine(key, value);
        return;
    }
    // After the last key (or other content line) of the section, so that the
    // blank lines and comments before the next section stay where they are.
    auto lastContent = std::find_if(lines.rbegin(), lines.rend(), [](const IniLine& line) {
        return line.kind == IniLine::Kind::Entry || line.kind == IniLine::Kind::Other;
    });
    // base() points one past the last content line. In a section holding only blanks and comments,
    // rend().base() is begin(), so the key goes first. Example: lines "a=1", "", ";c" get the new
    // key right after "a=1".
    lines.insert(lastContent.base(), EntryLine(key, value));
}

void IniDocument::EraseSection(std::string_view name)
{
    // Every section with that name is removed; the later ones move down, so the index must be
    // rebuilt.
    if (std::erase_if(sections_, [&](const IniSection& section) { return SameText(section.name, name); }) > 0)
        Reindex();
}

void IniDocument::DeleteKey(std::string_view sectionName, std::string_view key)
{
    IniSection* section = FindSection(sectionName);
    if (!section)
        return;
    if (const IniLine* found = FindEntry(*section, key))
        section->lines.erase(section->lines.begin() + (found - section->lines.data()));
}

void IniDocument::Clear()
{
    preamble_.clear();
    sections_.clear();
    index_.Clear();
}

// --- TCustomIniFile -------------------------------------------------------

std::string ReadIniFileText(const std::string& path)
{
    return ReadTextFileLines(path, kMaxIniFileBytes, kMaxIniFileLines);
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal, or hexadecimal after "$" or "0x" (at most 32 bits, read as a
// signed integer like the component model does); nothing else.
bool TryReadInteger(const std::string& text, int& result)
{
    std::string_view digits;
    if (text.size() > 1 && text[0] == '$')
        digits = std::string_view(text).substr(1);
    else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        digits = std::string_view(text).substr(2);
    if (!digits.empty()) {
        unsigned long long value = 0;
        for (char c : digits) {
            const int digit = HexDigit(c);
            // Refusing once the value passes 0xFFFFFFF stops the next shift from leaving 32 bits,
            // yet leading zeros are allowed. Example: "$FFFFFFFF" reads as 0xFFFFFFFF and becomes
            // -1 as an int.
            if (digit < 0 || value > 0xFFFFFFFull)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        result = static_cast<int>(static_cast<uint32_t>(value));
        return true;
    }
    // Whatever StrToIntDef returns for any text is either an int or outside int's range. LLONG_MIN
    // lies outside that range, so using it as the failure marker costs no int value.
    constexpr long long kNotANumber = LLONG_MIN;
    const long long value = StrToIntDef(text, kNotANumber);
    if (value == kNotANumber || value < INT_MIN || value > INT_MAX)
        return false;
    result = static_cast<int>(value);
    return true;
}

void RefuseLineBreaks(const std::string& section, const std::string& ident, const std::string& value)
{
    if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value))
        throw EArgumentError(Format("INI section, key or value holds a line break: [%s] %s", {section, ident}));
}

} // namespace

TCustomIniFile::TCustomIniFile(std::string fileName, unsigned mode) : fileName_(std::move(fileName)), mode_(mode) {}

TCustomIniFile::~TCustomIniFile() = default;

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& ident,
                                       const std::string& defaultValue) const
{
    // Names are trimmed, but the value is returned as stored. A present key with an empty value
    // yields "" rather than the default.
    const IniSection* found = Document().FindSection(Trim(section));
    const IniLine* entry = found ? IniDocument::FindEntry(*found, Trim(ident)) : nullptr;
    return entry ? std::string(entry->Value()) : defaultValue;
}

void TCustomIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    RefuseLineBreaks(section, ident, value);
    // Section and key are trimmed, while the value is passed on verbatim; for TIniFile, Change
    // also writes the file.
    Change([&](IniDocument& document) { document.Write(Trim(section), Trim(ident), value); });
}

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const
{
    int value = 0;
    // An empty or absent value fails TryReadInteger and gives the default.
    return TryReadInteger(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int value)
{
    WriteString(section, ident, std::to_string(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const
{
    // The default travels as 1 or 0, so text such as "true" that is not an integer reads as the
    // default, and any non-zero integer reads true.
    return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

bool TCustomIniFile::SectionExists(const std::string& section) const
{
    TStringList keys;
    ReadSection(section, keys);
    // Counts only entries, so a section holding just comments or blank lines reports false.
    return keys.Count() > 0;
}

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& ident) const
{
    TStringList keys;
    ReadSection(section, keys);
    return keys.IndexOf(Trim(ident)) >= 0;
}

void TCustomIniFile::ReadSection(const std::string& section, TStringList& keys) const
{
    keys.BeginUpdate();
    // Cleared first, so a missing section leaves the list empty.
    keys.Clear();
    if (const IniSection* found = Document().FindSection(Trim(section)))
        for (const auto& line : found->lines)
            if (line.kind == IniLine::Kind::Entry)
                keys.Add(std::string(line.Key()));
    keys.EndUpdate();
}

void TCustomIniFile::ReadSections(TStringList& sections) const
{
    sections.BeginUpdate();
    sections.Clear();
    for (const auto& section : Document().Sections())
        sections.Add(section.name);
    sections.EndUpdate();
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStringList& values) const
{
    values.BeginUpdate();
    values.Clear();
    if (const IniSection* found = Document().FindSection(Trim(section)))
        for (const auto& line : found->lines)
            if (line.kind == IniLine::Kind::Entry)
                values.Add(std::string(line.Key()) + "=" + std::string(line.Value()));
    values.EndUpdate();
}

void TCustomIniFile::EraseSection(const std::string& section)
{
    Change([&](IniDocument& document) { document.EraseSection(Trim(section)); });
}

void TCustomIniFile::DeleteKey(const std::string& section, const std::string& ident)
{
    Change([&](IniDocument& document) { document.DeleteKey(Trim(section), Trim(ident)); });
}

void TCustomIniFile::Clear()
{
    Change([](IniDocument& document) { document.Clear(); });
}

void TCustomIniFile::SetStrings(const TStringList& lines)
{
    // Replaces the whole document; for TIniFile this rewrites the file at once.
    Change([&](IniDocument& document) { document = IniDocument::FromLines(lines); });
}

void TCustomIniFile::GetStrings(TStringList& lines) const
{
    Document().AppendLinesTo(lines);
}

IniDocument TCustomIniFile::LoadDocument() const
{
    // A missing file and an empty file name both read as an empty document rather than raising.
    if (fileName_.empty() || !FileExists(fileName_))
        return IniDocument();
    return IniDocument::FromText(ReadIniFileText(fileName_));
}

void TCustomIniFile::SaveDocument(const IniDocument& document) const
{
    if (fileName_.empty())
        throw EFCreateError("Cannot create file \"\". No file name was given");
    // Writes the full text each time, with the mode given at construction.
    WriteFileAtomic(fileName_, document.Text(), mode_);
}

// --- TMemIniFile ----------------------------------------------------------

TMemIniFile::TMemIniFile(const std::string& fileName, unsigned mode)
    : TCustomIniFile(fileName, mode), document_(std::make_unique<IniDocument>(LoadDocument()))
{
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::UpdateFile() { SaveDocument(*document_); }

const IniDocument& TMemIniFile::Document() const { return *document_; }

// Edits the held document in place; nothing reaches the file until UpdateFile.
void TMemIniFile::Change(const std::function<void(IniDocument&)>& change) { change(*document_); }

// --- TIniFile -------------------------------------------------------------

TIniFile::TIniFile(const std::string& fileName, unsigned mode) : TCustomIniFile(fileName, mode) {}

TIniFile::~TIniFile() = default;

// Reads the file again only when it is not the version last read.
const IniDocument& TIniFile::Document() const
{
    // Runs on every read, so any change on disk is seen at the next call. cache_ and stamp_ are
    // mutable because reads are const.
    const FileStamp now = FileStamp::Of(FileName());
    if (!cache_ || !(now == stamp_)) {
        cache_ = std::make_unique<IniDocument>(LoadDocument());
        stamp_ = now;
    }
    return *cache_;
}

// Changes a copy, writes it, and only then takes it as the current text: a
// failed write leaves both the file and this object as they were. The
// written text is read back so that values read after a write are trimmed
// exactly as a fresh read of the file would give them.
void TIniFile::Change(const std::function<void(IniDocument&)>& change)
{
    // Works on a copy of the current document, reloading it first if the file changed. If
    // SaveDocument raises, cache_ and stamp_ keep their old state.
    IniDocument changed = Document();
    change(changed);
    SaveDocument(changed);
    // Reparsing turns entries built by EntryLine, whose values keep surrounding blanks, into
    // trimmed ones, just as a fresh read of the file would.
    cache_ = std::make_unique<IniDocument>(IniDocument::FromText(changed.Text()));
    // The stamp is taken after the write, so the file this object just wrote is not read back
    // again at the next read.
    stamp_ = FileStamp::Of(FileName());
}

} // namespace qvt
