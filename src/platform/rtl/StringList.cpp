/*
 * Implements the string list on a vector of lines. Every change passes through Changing and
 * Changed, which fire the handlers only while no BeginUpdate bracket is open, so bulk setters wrap
 * their work in an UpdateBracket to fire a single pair. Sorted lists place each Add with the
 * binary search in Find and refuse positional edits; CompareStrings drives searching, sorting and
 * name lookup alike. Text, delimited-text and file input is parsed into Add, so the sorting and
 * duplicate rules apply to every loaded line.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"
#include "platform/rtl/TextFile.h"

#include <algorithm>

namespace qvt {

namespace {

// ASCII only: bytes outside a to z, UTF-8 bytes included, are left as they are.
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Blanks and control characters, which separate items unless StrictDelimiter.
bool IsBlankOrControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // NUL is excluded, so it never separates items.
    return u >= 1 && u <= ' ';
}

std::string Quoted(const std::string& s, char quote)
{
    // Each quote character inside is doubled: a"b with quote " becomes "a""b".
    std::string out(1, quote);
    for (char c : s) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

// Reads a quoted item starting at text[pos] (the opening quote): a doubled
// quote stands for one, a single one ends the item, and an item without its
// closing quote runs to the end of the text. `pos` ends past the item.
std::string ExtractQuoted(const std::string& text, size_t& pos, char quote)
{
    std::string item;
    ++pos;
    for (;;) {
        const size_t next = text.find(quote, pos);
        if (next == std::string::npos) {
            item.append(text, pos, std::string::npos);
            pos = text.size();
            return item;
        }
        item.append(text, pos, next - pos);
        // A doubled quote adds one quote and reading goes on, so "b""c" yields b"c.
        if (next + 1 < text.size() && text[next + 1] == quote) {
            item += quote;
            pos = next + 2;
        } else {
            pos = next + 1;
            return item;
        }
    }
}

// Brackets a group of changes in BeginUpdate/EndUpdate, also when one throws.
class UpdateBracket {
public:
    // The destructor ends the bracket even when a change inside throws, so the update count cannot
    // stay raised.
    explicit UpdateBracket(TStringList& list) : list_(list) { list_.BeginUpdate(); }
    ~UpdateBracket() { list_.EndUpdate(); }
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

private:
    TStringList& list_;
};

} // namespace

// --- Basic editing --------------------------------------------------------

void TStringList::CheckIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

void TStringList::CheckNotSorted() const
{
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
}

// On an unsorted list the index stays Count(), an append. On a sorted one Find replaces it with
// the insertion place; under dupAccept that is the first equal line, so the new line goes before
// its equals.
int TStringList::Add(const std::string& s)
{
    int index = Count();
    if (sorted_ && Find(s, index)) {
        if (duplicates_ == TDuplicates::dupIgnore)
            return index;
        if (duplicates_ == TDuplicates::dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    InsertItem(index, s);
    return index;
}

void TStringList::Insert(int index, const std::string& s)
{
    CheckNotSorted();
    // Count() + 1 as the limit lets index equal Count, which appends.
    CheckIndex(index, Count() + 1);
    InsertItem(index, s);
}

void TStringList::InsertItem(int index, const std::string& s)
{
    Changing();
    lines_.insert(lines_.begin() + index, s);
    Changed();
}

void TStringList::Delete(int index)
{
    CheckIndex(index, Count());
    Changing();
    lines_.erase(lines_.begin() + index);
    Changed();
}

void TStringList::Clear()
{
    // An empty list returns without firing OnChanging or OnChange.
    if (lines_.empty())
        return;
    Changing();
    lines_.clear();
    Changed();
}

const std::string& TStringList::Strings(int index) const
{
    CheckIndex(index, Count());
    return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& s)
{
    CheckNotSorted();
    CheckIndex(index, Count());
    Changing();
    lines_[static_cast<size_t>(index)] = s;
    Changed();
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1, Count());
    CheckIndex(index2, Count());
    Changing();
    std::swap(lines_[static_cast<size_t>(index1)], lines_[static_cast<size_t>(index2)]);
    Changed();
}

void TStringList::AddStrings(const TStringList& source)
{
    AddStrings(source.lines_);
}

void TStringList::AddStrings(const std::vector<std::string>& source)
{
    // Add would grow the very vector being iterated and invalidate its iterators, so the lines are
    // copied first.
    if (&source == &lines_) {
        const std::vector<std::string> copy = source; // adding a list to itself
        AddStrings(copy);
        return;
    }
    UpdateBracket bracket(*this);
    for (const auto& line : source)
        Add(line);
}

void TStringList::Assign(const TStringList& source)
{
    if (&source == this)
        return;
    // Settings are copied without re-sorting: the lines arrive in the source's order, which
    // already fits its own Sorted and CaseSensitive.
    UpdateBracket bracket(*this);
    delimiter_ = source.delimiter_;
    quoteChar_ = source.quoteChar_;
    nameValueSeparator_ = source.nameValueSeparator_;
    strictDelimiter_ = source.strictDelimiter_;
    caseSensitive_ = source.caseSensitive_;
    duplicates_ = source.duplicates_;
    sorted_ = source.sorted_;
    lines_ = source.lines_;
}

// --- Searching and sorting ------------------------------------------------

int TStringList::CompareStrings(const std::string& a, const std::string& b) const
{
    if (caseSensitive_)
        return a.compare(b);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(FoldUpper(a[i]));
        const auto y = static_cast<unsigned char>(FoldUpper(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When the common characters are equal, the shorter string sorts first: "ab" before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int TStringList::IndexOf(const std::string& s) const
{
    if (sorted_) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(lines_[static_cast<size_t>(i)], s) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<size_t>(i)];
        const size_t sep = line.find(nameValueSeparator_);
        // Lines without the separator have no name and are skipped.
        if (sep != std::string::npos && CompareStrings(line.substr(0, sep), name) == 0)
            return i;
    }
    return -1;
}

bool TStringList::Find(const std::string& s, int& index) const
{
    bool found = false;
    int low = 0;
    int high = Count() - 1;
    // Trace for "b" in a, b, b, c: mid 1 matches; under dupAccept the search goes on to the left,
    // checks "a" and ends with low 1, the first "b"; otherwise low = mid with high = mid - 1 ends
    // the loop at once, also at 1. A missing string leaves low at its insertion place.
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = CompareStrings(lines_[static_cast<size_t>(mid)], s);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                found = true;
                if (duplicates_ != TDuplicates::dupAccept)
                    low = mid; // any equal line will do; stop here
            }
        }
    }
    index = low;
    return found;
}

void TStringList::SortLines()
{
    // stable_sort keeps equal lines in their existing order.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [this](const std::string& a, const std::string& b) { return CompareStrings(a, b) < 0; });
}

void TStringList::Sort()
{
    // A sorted list is kept in order by Add, so there is nothing to do; fewer than two lines fire
    // no notification.
    if (sorted_ || lines_.size() < 2)
        return;
    Changing();
    SortLines();
    Changed();
}

void TStringList::SetSorted(bool sorted)
{
    if (sorted == sorted_)
        return;
    // Sort runs before sorted_ is set, since Sort does nothing on a sorted list.
    if (sorted)
        Sort();
    sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == caseSensitive_)
        return;
    caseSensitive_ = caseSensitive;
    if (sorted_) {
        // Clearing sorted_ first makes SetSorted re-sort under the new comparison instead of
        // returning early.
        sorted_ = false;
        SetSorted(true);
    }
}

// --- Text -----------------------------------------------------------------

std::string TStringList::Text() const
{
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

size_t CountLines(std::string_view text)
{
    size_t count = 0;
    // Counts with the same splitting as SetText, so the reservation matches the lines added.
    ForEachLine(text, [&](std::string_view) { ++count; });
    return count;
}

void TStringList::SetText(const std::string& text)
{
    UpdateBracket bracket(*this);
    // Clear and every Add fall inside the bracket, so handlers see one OnChanging/OnChange pair;
    // Add also applies the sorting and duplicate rules to each line.
    Clear();
    // Room for every line at once: grown by doubling, the list would hold up
    // to three times what it needs while it is filled.
    lines_.reserve(CountLines(text));
    ForEachLine(text, [&](std::string_view line) { Add(std::string(line)); });
}

// --- Names and values -----------------------------------------------------

std::string TStringList::Names(int index) const
{
    const std::string& line = Strings(index);
    const size_t sep = line.find(nameValueSeparator_);
    return sep == std::string::npos ? std::string() : line.substr(0, sep);
}

std::string TStringList::Values(const std::string& name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(const std::string& name, const std::string& value)
{
    int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    CheckNotSorted(); // before adding, so a refusal leaves no empty line behind
    if (index < 0)
        index = Add("");
    // The whole line is rewritten, so the name takes the caller's spelling, not the line's.
    Put(index, name + nameValueSeparator_ + value);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& line = Strings(index);
    const size_t sep = line.find(nameValueSeparator_);
    return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

void TStringList::SetValueFromIndex(int index, const std::string& value)
{
    // The line keeps its own spelling of its name; a line without a separator has an empty name
    // and becomes separator + value. Put refuses sorted lists.
    if (value.empty())
        Delete(index);
    else
        Put(index, Names(index) + nameValueSeparator_ + value);
}

// --- Delimited text -------------------------------------------------------

std::string TStringList::DelimitedText() const
{
    return JoinDelimited(delimiter_, quoteChar_, strictDelimiter_);
}

void TStringList::SetDelimitedText(const std::string& text)
{
    SplitDelimited(text, delimiter_, quoteChar_, strictDelimiter_);
}

std::string TStringList::CommaText() const
{
    return JoinDelimited(',', '"', false);
}

void TStringList::SetCommaText(const std::string& text)
{
    SplitDelimited(text, ',', '"', false);
}

std::string TStringList::JoinDelimited(char delimiter, char quote, bool strict) const
{
    // One empty line gives two quote characters, so the text does not read back as an empty list.
    if (lines_.size() == 1 && lines_.front().empty())
        return std::string(2, quote);
    auto needsQuotes = [&](const std::string& item) {
        return std::any_of(item.begin(), item.end(), [&](char c) {
            return c == quote || c == delimiter || (!strict && IsBlankOrControl(c));
        });
    };
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            text += delimiter;
        // With the default settings, lines a b and c give "a b",c because the blank needs quotes.
        text += needsQuotes(lines_[i]) ? Quoted(lines_[i], quote) : lines_[i];
    }
    return text;
}

void TStringList::SplitDelimited(const std::string& text, char delimiter, char quote, bool strict)
{
    UpdateBracket bracket(*this);
    Clear();
    size_t pos = 0;
    auto skipBlanks = [&] {
        if (!strict)
            while (pos < text.size() && IsBlankOrControl(text[pos]))
                ++pos;
    };
    skipBlanks();
    // Trace of a,"b""c", with defaults: a ends at the comma; the quoted item gives b"c; the comma
    // that is the last character adds an empty item, for three lines.
    while (pos < text.size()) {
        if (text[pos] == quote) {
            Add(ExtractQuoted(text, pos, quote));
        } else {
            const size_t start = pos;
            // Without StrictDelimiter a blank also ends an item, so a b gives two lines even with
            // no delimiter between them.
            while (pos < text.size() && text[pos] != delimiter && (strict || !IsBlankOrControl(text[pos])))
                ++pos;
            Add(text.substr(start, pos - start));
        }
        skipBlanks();
        if (pos < text.size() && text[pos] == delimiter) {
            if (pos + 1 == text.size())
                Add("");
            ++pos;
            skipBlanks();
        }
    }
}

// --- Change notification --------------------------------------------------

void TStringList::BeginUpdate()
{
    // Changing fires here while the count is still 0, so OnChanging runs once, for the outermost
    // BeginUpdate.
    if (updateCount_ == 0)
        Changing();
    ++updateCount_;
}

void TStringList::EndUpdate()
{
    // The count drops before Changed, so OnChange fires at the outermost EndUpdate; an EndUpdate
    // with no open bracket does nothing.
    if (updateCount_ > 0 && --updateCount_ == 0)
        Changed();
}

void TStringList::Changing()
{
    if (updateCount_ == 0 && onChanging_)
        onChanging_();
}

void TStringList::Changed()
{
    if (updateCount_ == 0 && onChange_)
        onChange_();
}

// --- Files ----------------------------------------------------------------

void TStringList::LoadFromFile(const std::string& path)
{
    // Reads under the byte and line limits kMaxTextFileBytes and kMaxListFileLines, then goes
    // through the virtual SetText so that subclass overrides run.
    SetText(ReadTextFileLines(path, kMaxTextFileBytes, kMaxListFileLines));
}

void TStringList::SaveToFile(const std::string& path, unsigned mode) const
{
    WriteFileBytes(path, Text(), mode);
}

} // namespace qvt
