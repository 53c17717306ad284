#pragma once
// TStringList: the component model's string list, with its rules kept so that
// code written against it behaves the same here. Indexes are ints as there.
//
// Rules reproduced:
// - Add returns the index of the new line; on a sorted list it is the sorted place.
// - Sorted lists refuse Insert and Put: "Operation not allowed on sorted list".
// - Sorted + dupIgnore: adding a line already present returns its index and adds nothing.
// - Sorted + dupError: "String list does not allow duplicates"; dupAccept adds it.
// - Duplicates only matter while Sorted; Sort() on an unsorted list keeps equals in order.
// - Turning Sorted or CaseSensitive on re-sorts the list.
// - Find is a binary search (meaningful on sorted lists only); it yields the first
//   equal line for dupAccept, otherwise any equal line, or the insertion place.
// - Indexes out of range raise EStringListError "List index out of bounds (%d)".
// - Comparisons follow CaseSensitive (default false); case folding is ASCII only.
// - IndexOf on a sorted list uses Find; otherwise the first equal line.
// - Text: each line followed by CR LF; an empty list gives an empty text.
// - SetText splits on CR LF, a lone CR or a lone LF; a final line break adds no empty line.
// - Names: the text before the first NameValueSeparator; a line without one has an empty name.
// - IndexOfName/Values compare names like IndexOf (ASCII case ignored unless CaseSensitive);
//   the first matching line wins and the value is everything after the first separator.
// - SetValues with an empty value deletes the line; otherwise it rewrites the line as
//   name + separator + value (with the caller's spelling of the name) or adds one;
//   on a sorted list that raises the sorted-list error (here before any line is added).
// - ValueFromIndex of a line without a separator is empty.
// - DelimitedText output: items joined with Delimiter; an item holding the Delimiter, the
//   QuoteChar, or (unless StrictDelimiter) a blank or control character is quoted, inner
//   quote characters doubled; a list of one empty line gives two quote characters.
// - DelimitedText input: without StrictDelimiter, blanks and control characters also separate
//   items and are skipped around them; a quoted item ends at a single quote character
//   (doubled ones stand for one) or at the end of the text; a delimiter at the very end
//   adds an empty item.
// - CommaText is DelimitedText with ',' and '"' and StrictDelimiter off, whatever the
//   list's own settings, which stay as they are.
// - OnChanging/OnChange fire around each change, or once around a BeginUpdate/EndUpdate
//   bracket (including SetText, Assign, AddStrings and the delimited setters).
// - Assign copies lines and settings (delimiters, separator, case, duplicates, sorting).
// - LoadFromFile reads UTF-8 (Windows-1252 when the bytes are not UTF-8) and goes through
//   SetText; SaveToFile writes Text as UTF-8 without a byte-order mark.
// Not reproduced: per-line objects, a configurable LineBreak, and a NUL character ending
// the text early (NUL is an ordinary character here).

#include "platform/rtl/TextFile.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

/// Calls each(line) for every line of `text`, split as SetText splits it: on
/// CR LF, a lone CR or a lone LF; a final line break adds no empty line.
template <class Each>
void ForEachLine(std::string_view text, Each&& each)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t stop = text.find_first_of("\r\n", pos);
        if (stop == std::string_view::npos) {
            each(text.substr(pos));
            return;
        }
        each(text.substr(pos, stop - pos));
        pos = stop + 1;
        if (text[stop] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList {
public:
    TStringList() = default;
    virtual ~TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    /// Appends `s` (or inserts it in its sorted place) and returns its index.
    int Add(const std::string& s);
    /// Inserts `s` before `index` (0..Count). Not on sorted lists.
    void Insert(int index, const std::string& s);
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& Strings(int index) const;
    /// Replaces the line at `index`. Not on sorted lists.
    void Put(int index, const std::string& s);
    void Exchange(int index1, int index2);
    /// Adds every line of `source` in turn (sorted lists place each one).
    void AddStrings(const TStringList& source);
    void AddStrings(const std::vector<std::string>& source);
    /// Makes this list a copy of `source`: lines and settings.
    void Assign(const TStringList& source);

    /// Index of the line equal to `s`, or -1.
    int IndexOf(const std::string& s) const;
    /// Index of the first line whose name matches `name`, or -1.
    int IndexOfName(const std::string& name) const;
    /// Binary search: true when found; `index` is the match or the insertion place.
    bool Find(const std::string& s, int& index) const;
    /// Sorts an unsorted list (a sorted one is always in order).
    void Sort();

    /// All lines, each followed by CR LF.
    std::string Text() const;
    /// Replaces all lines by those of `text`. Subclasses override it to act
    /// once the whole text is in; they call this one first.
    virtual void SetText(const std::string& text);

    std::string Names(int index) const;
    std::string Values(const std::string& name) const;
    void SetValues(const std::string& name, const std::string& value);
    std::string ValueFromIndex(int index) const;
    /// Empty value deletes the line, as SetValues does.
    void SetValueFromIndex(int index, const std::string& value);

    std::string DelimitedText() const;
    void SetDelimitedText(const std::string& text);
    std::string CommaText() const;
    void SetCommaText(const std::string& text);

    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char c) { delimiter_ = c; }
    char QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(char c) { quoteChar_ = c; }
    bool StrictDelimiter() const { return strictDelimiter_; }
    void SetStrictDelimiter(bool strict) { strictDelimiter_ = strict; }
    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }

    /// Holds back OnChanging/OnChange until the matching EndUpdate.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    void SetOnChanging(std::function<void()> handler) { onChanging_ = std::move(handler); }
    void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

    /// Reads the file (UTF-8, Windows-1252 fallback) through SetText. Raises EFOpenError.
    void LoadFromFile(const std::string& path);
    /// Writes Text as UTF-8 without BOM, in place. Raises EFCreateError.
    void SaveToFile(const std::string& path, unsigned mode = kNewFileMode) const;

    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.end(); }

protected:
    /// Fire OnChanging / OnChange when no update bracket is open.
    virtual void Changing();
    virtual void Changed();
    /// <0, 0, >0 as `a` sorts before, equal to or after `b` under CaseSensitive.
    int CompareStrings(const std::string& a, const std::string& b) const;

private:
    void CheckIndex(int index, int limit) const;
    void CheckNotSorted() const;
    void InsertItem(int index, const std::string& s);
    std::string JoinDelimited(char delimiter, char quote, bool strict) const;
    void SplitDelimited(const std::string& text, char delimiter, char quote, bool strict);
    void SortLines();

    std::vector<std::string> lines_;
    char delimiter_ = ',';
    char quoteChar_ = '"';
    char nameValueSeparator_ = '=';
    bool strictDelimiter_ = false;
    bool caseSensitive_ = false;
    bool sorted_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    int updateCount_ = 0;
    std::function<void()> onChanging_;
    std::function<void()> onChange_;
};

} // namespace qvt
