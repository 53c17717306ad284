/*
 * Checks TStringList on splitting and joining text, name=value lookup and editing, delimited text,
 * sorting and duplicate policies, bounds errors, copying, change events, the virtual SetText, and
 * loading and saving files. MessageOf turns an EStringListError into its message, so expected
 * errors can be compared as strings. Other exception types are not caught.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/RtlException.h"
#include "platform/rtl/StartupFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvt {
namespace {

using Lines = std::vector<std::string>;

Lines LinesOf(const TStringList& list) { return Lines(list.begin(), list.end()); }

// Clears the list first, so a reused list holds only the given lines, and still sorts them if the
// list is sorted.
void Fill(TStringList& list, const Lines& lines)
{
    list.Clear();
    for (const auto& line : lines)
        list.Add(line);
}

// Returns "(no exception)" when fn completes without throwing, so silence can be asserted too.
template <typename Fn>
std::string MessageOf(Fn&& fn)
{
    try {
        fn();
    } catch (const EStringListError& e) {
        return e.Message();
    }
    return "(no exception)";
}

TEST(StringListText, SetTextSplitsOnEveryLineBreakKind)
{
    // CR, LF and CRLF each end a line, and a final break adds no empty line. LF followed by CR is
    // two breaks. Blanks and UTF-8 bytes are kept untouched.
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"a\n\rb", {"a", "", "b"}},   // LF then CR is two breaks
        {"a\r\r\nb", {"a", "", "b"}}, // CR, then CR LF
        {"  a \r\n\tb", {"  a ", "\tb"}},
        {"ação\r\nçé", {"ação", "çé"}},
    };
    TStringList list;
    for (const auto& c : cases) {
        list.SetText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines) << testing::PrintToString(c.text);
    }
}

TEST(StringListText, TextEndsEveryLineWithCrLf)
{
    TStringList list;
    // An empty list gives "" while one empty line gives "\r\n", so the two stay apart. Setting
    // Text from its own output restores the same lines.
    EXPECT_EQ(list.Text(), "");
    Fill(list, {""});
    EXPECT_EQ(list.Text(), "\r\n");
    Fill(list, {"a", "", "b"});
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
    list.SetText(list.Text());
    EXPECT_EQ(LinesOf(list), (Lines{"a", "", "b"}));
}

TEST(StringListValues, FirstMatchIgnoringAsciiCase)
{
    TStringList list;
    // "b==x" splits at the first '=', giving name "b" and value "=x". "semigual" has no separator,
    // so it is not a name, and "=z" has an empty name.
    Fill(list, {"Nome=1", "NOME=2", "b==x", "c=", "semigual", "=z", "ção=3"});
    // "ÇÃO" misses "ção" because folding covers ASCII letters only.
    const struct {
        std::string name;
        std::string value;
        int index;
    } cases[] = {
        {"nome", "1", 0}, {"NoMe", "1", 0}, {"B", "=x", 2}, {"c", "", 3},  {"semigual", "", -1},
        {"", "z", 5},     {"x", "", -1},    {"ção", "3", 6}, {"ÇÃO", "", -1}, // ASCII-only folding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.Values(c.name), c.value) << c.name;
        EXPECT_EQ(list.IndexOfName(c.name), c.index) << c.name;
    }
    EXPECT_EQ(list.Names(2), "b");
    EXPECT_EQ(list.Names(4), "");
    EXPECT_EQ(list.ValueFromIndex(2), "=x");
    EXPECT_EQ(list.ValueFromIndex(4), "");

    // Case-sensitive lookup matches exactly, so "NOME" now finds the second entry.
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.Values("NOME"), "2");
    EXPECT_EQ(list.Values("nome"), "");
}

TEST(StringListValues, SettingReplacesAddsOrDeletes)
{
    TStringList list;
    Fill(list, {"a=1", "B=2", "b=3"});
    // Only the first match is replaced, and its name takes the caller's spelling. The value may
    // contain '='. An empty value deletes the entry, and deleting a missing name changes nothing.
    list.SetValues("b", "novo");
    EXPECT_EQ(LinesOf(list), (Lines{"a=1", "b=novo", "b=3"})); // caller's spelling, first match
    list.SetValues("c", "x=y");
    EXPECT_EQ(list.Values("c"), "x=y");
    list.SetValues("B", "");
    EXPECT_EQ(LinesOf(list), (Lines{"a=1", "b=3", "c=x=y"}));
    list.SetValues("ausente", "");
    EXPECT_EQ(list.Count(), 3);
    list.SetValueFromIndex(0, "9");
    EXPECT_EQ(list.Strings(0), "a=9");
    list.SetValueFromIndex(0, "");
    EXPECT_EQ(LinesOf(list), (Lines{"b=3", "c=x=y"}));

    // The separator applies to writing and to reading.
    list.SetNameValueSeparator(':');
    list.SetValues("d", "1");
    EXPECT_EQ(list.Strings(2), "d:1");
    EXPECT_EQ(list.Values("d"), "1");
}

TEST(StringListDelimited, CommaTextRoundTrips)
{
    // Items are quoted when empty or when they hold a blank, comma, quote or tab, and inner quotes
    // are doubled. An empty list gives "", while one empty item gives "\"\"".
    const struct {
        Lines lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a b"}, "\"a b\""},
        {{"a\"b"}, "\"a\"\"b\""},
        {{"a,b", "c"}, "\"a,b\",c"},
        {{"", "x"}, ",x"},
        {{"x", ""}, "x,"},
        {{"a", "", "b"}, "a,,b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"ação", "São Paulo"}, "ação,\"São Paulo\""},
        {{"nome=valor com espaço", "k=v"}, "\"nome=valor com espaço\",k=v"},
    };
    TStringList list;
    for (const auto& c : cases) {
        Fill(list, c.lines);
        EXPECT_EQ(list.CommaText(), c.text);
        list.SetCommaText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines) << c.text;
    }
}

TEST(StringListDelimited, CommaTextReading)
{
    // Outside strict mode, blanks and line breaks also separate items and are dropped. A lone
    // comma yields two empty items, while a trailing blank adds none. An unclosed quote takes the
    // rest of the text, and text after a closing quote starts a new item.
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a b,c", {"a", "b", "c"}}, // blanks separate too
        {"  a  ,  b  ", {"a", "b"}},
        {"a, ", {"a"}},
        {",", {"", ""}},
        {"\"a\"\"b\" c", {"a\"b", "c"}},
        {"\"sem fim", {"sem fim"}},
        {"\"a\"b", {"a", "b"}},
        {"\"\",\"\"", {"", ""}},
        {"\r\n a\r\n", {"a"}},
    };
    TStringList list;
    for (const auto& c : cases) {
        list.SetCommaText(c.text);
        EXPECT_EQ(LinesOf(list), c.lines) << c.text;
    }
}

TEST(StringListDelimited, OwnDelimiterQuoteAndStrictness)
{
    TStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');

    // Outside strict mode, the blank splits "a b" into two items.
    list.SetDelimitedText("a b;'c;d';e");
    EXPECT_EQ(LinesOf(list), (Lines{"a", "b", "c;d", "e"}));
    EXPECT_EQ(list.DelimitedText(), "a;b;'c;d';e");

    // In strict mode only the delimiter separates, blanks are kept, and quotes are needed only for
    // the quote character or the delimiter.
    list.SetStrictDelimiter(true);
    list.SetDelimitedText(" a b ;c");
    EXPECT_EQ(LinesOf(list), (Lines{" a b ", "c"}));
    EXPECT_EQ(list.DelimitedText(), " a b ;c"); // blanks need no quotes when strict
    Fill(list, {"it's", "x;y"});
    EXPECT_EQ(list.DelimitedText(), "'it''s';'x;y'");

    // CommaText uses its own settings and leaves the list's alone.
    list.SetCommaText("p q,r");
    EXPECT_EQ(LinesOf(list), (Lines{"p", "q", "r"}));
    EXPECT_EQ(list.CommaText(), "p,q,r");
    EXPECT_EQ(list.Delimiter(), ';');
    EXPECT_EQ(list.QuoteChar(), '\'');
    EXPECT_TRUE(list.StrictDelimiter());
}

TEST(StringListSorted, DuplicatesPolicy)
{
    // With dupIgnore the first spelling "b" stays when "B" arrives. dupAccept keeps every copy.
    // dupError throws at "B" and keeps what was added before. Case-sensitive "B" is a separate
    // entry and sorts before the lower-case letters.
    const struct {
        TDuplicates duplicates;
        bool caseSensitive;
        Lines expected;
        std::string error;
    } cases[] = {
        {TDuplicates::dupIgnore, false, {"a", "b", "c"}, ""},
        {TDuplicates::dupAccept, false, {"a", "B", "b", "c", "c"}, ""},
        {TDuplicates::dupError, false, {"a", "b"}, "String list does not allow duplicates"},
        {TDuplicates::dupIgnore, true, {"B", "a", "b", "c"}, ""},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetSorted(true);
        list.SetCaseSensitive(c.caseSensitive);
        list.SetDuplicates(c.duplicates);
        std::string error = MessageOf([&] {
            for (const char* s : {"b", "a", "B", "c", "c"})
                list.Add(s);
        });
        EXPECT_EQ(LinesOf(list), c.expected);
        EXPECT_EQ(error, c.error.empty() ? "(no exception)" : c.error);
    }
}

TEST(StringListSorted, AddFindAndIndexOf)
{
    TStringList list;
    list.SetSorted(true);
    // Add returns the index at which the string landed in the sorted order.
    EXPECT_EQ(list.Add("m"), 0);
    EXPECT_EQ(list.Add("c"), 0);
    EXPECT_EQ(list.Add("x"), 2);
    // "M" equals "m" when case is ignored, so nothing is inserted and the existing index 1 is
    // returned.
    EXPECT_EQ(list.Add("M"), 1); // already there (dupIgnore)
    int index = -1;
    // A miss returns false and gives the insertion point: "d" would go at 1, between "c" and "m".
    EXPECT_FALSE(list.Find("d", index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(list.Find("X", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("C"), 0);
    EXPECT_EQ(list.IndexOf("z"), -1);
}

TEST(StringListSorted, EditsThatWouldBreakTheOrderAreRefused)
{
    TStringList list;
    Fill(list, {"b", "a"});
    // Turning sorting on sorts the existing entries at once. Insert, Put and SetValues are then
    // refused, and the list stays unchanged.
    list.SetSorted(true);
    EXPECT_EQ(LinesOf(list), (Lines{"a", "b"}));
    const std::string refused = "Operation not allowed on sorted list";
    EXPECT_EQ(MessageOf([&] { list.Insert(0, "z"); }), refused);
    EXPECT_EQ(MessageOf([&] { list.Put(0, "z"); }), refused);
    EXPECT_EQ(MessageOf([&] { list.SetValues("k", "v"); }), refused);
    EXPECT_EQ(LinesOf(list), (Lines{"a", "b"}));
}

TEST(StringListSorted, SortingAndResorting)
{
    TStringList list;
    Fill(list, {"b", "B", "a", "A"});
    // The sort ignores case by default and keeps equal entries in their original order.
    list.Sort();
    EXPECT_EQ(LinesOf(list), (Lines{"a", "A", "b", "B"})); // equals keep their order
    list.SetCaseSensitive(true);
    list.SetSorted(true);
    // Case-sensitive order puts all upper-case letters before lower-case ones.
    EXPECT_EQ(LinesOf(list), (Lines{"A", "B", "a", "b"}));
    list.SetCaseSensitive(false); // re-sorts; the upper-case ones were first
    EXPECT_EQ(LinesOf(list), (Lines{"A", "a", "B", "b"}));
}

TEST(StringList, IndexOutOfBounds)
{
    TStringList list;
    Fill(list, {"a", "b", "c"});
    // Each message includes the bad index. Insert accepts index Count (3), as the later Insert
    // shows, but not 4.
    EXPECT_EQ(MessageOf([&] { list.Strings(3); }), "List index out of bounds (3)");
    EXPECT_EQ(MessageOf([&] { list.Delete(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(MessageOf([&] { list.Insert(4, "x"); }), "List index out of bounds (4)");
    EXPECT_EQ(MessageOf([&] { list.Put(7, "x"); }), "List index out of bounds (7)");
    EXPECT_EQ(MessageOf([&] { list.Exchange(0, 3); }), "List index out of bounds (3)");
    EXPECT_EQ(MessageOf([&] { list.Names(3); }), "List index out of bounds (3)");
    list.Insert(3, "d");
    // Trace: a,b,c,d becomes d,b,c,a after the exchange, then d,c,a once index 1 is deleted.
    list.Exchange(0, 3);
    list.Delete(1);
    EXPECT_EQ(LinesOf(list), (Lines{"d", "c", "a"}));
}

TEST(StringList, IndexOfFollowsCaseSensitivity)
{
    TStringList list;
    Fill(list, {"Alfa", "alfa", "Beta"});
    EXPECT_EQ(list.IndexOf("ALFA"), 0);
    EXPECT_EQ(list.IndexOf("beta"), 2);
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("alfa"), 1);
    EXPECT_EQ(list.IndexOf("beta"), -1);
}

TEST(StringList, AddStringsAndAssign)
{
    TStringList source;
    Fill(source, {"b", "a", "b"});
    source.SetDelimiter(';');
    source.SetNameValueSeparator(':');

    TStringList copy;
    copy.Add("old");
    // Assign drops "old" and copies the delimiter and the name-value separator along with the
    // lines.
    copy.Assign(source);
    EXPECT_EQ(LinesOf(copy), (Lines{"b", "a", "b"}));
    EXPECT_EQ(copy.Delimiter(), ';');
    EXPECT_EQ(copy.NameValueSeparator(), ':');

    TStringList sorted;
    sorted.SetSorted(true);
    // The sorted target keeps the default dupIgnore, so the second "b" is dropped.
    sorted.AddStrings(source);
    EXPECT_EQ(LinesOf(sorted), (Lines{"a", "b"}));

    // Adding a list to itself doubles it from 3 entries to 6.
    copy.AddStrings(copy);
    EXPECT_EQ(copy.Count(), 6);
}

TEST(StringList, ChangeEventsAndUpdateBrackets)
{
    TStringList list;
    int changing = 0;
    int changed = 0;
    list.SetOnChanging([&] { ++changing; });
    list.SetOnChange([&] { ++changed; });

    // Each single edit fires one change event.
    list.Add("a");
    list.Put(0, "b");
    EXPECT_EQ(changed, 2);

    // Replacing the whole text fires one event, not one per line.
    list.SetText("x\r\ny\r\nz");
    list.SetCommaText("p,q");
    EXPECT_EQ(changed, 4); // one each

    // Nested updates hold events back, and only the outermost EndUpdate fires, once for both
    // edits. Changing and change events stay paired.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("1");
    list.Delete(0);
    list.EndUpdate();
    EXPECT_EQ(changed, 4);
    list.EndUpdate();
    EXPECT_EQ(changed, 5);
    EXPECT_EQ(changing, changed);
    EXPECT_EQ(list.UpdateCount(), 0);
}

// Tells its owner once the whole text has been replaced, as a certificate
// name list does.
class TextWatchingList : public TStringList {
public:
    // Calls the base first, so Count already reflects the new text when it is recorded.
    void SetText(const std::string& text) override
    {
        TStringList::SetText(text);
        seenCounts.push_back(Count());
    }
    std::vector<int> seenCounts;
};

TEST(StringList, SetTextOverrideRunsAfterTheWholeTextAndOnLoad)
{
    test::TempFolder folder;
    SetStartupFolder(folder.Path());
    test::WriteAll(folder.File("l.txt"), "1\r\n2\r\n3\r\n");

    TextWatchingList list;
    TStringList& base = list;
    // Called through a base reference to show that SetText is virtual. LoadFromFile also goes
    // through the override, giving counts 2 and then 3.
    base.SetText("a\nb");
    base.LoadFromFile("l.txt");
    EXPECT_EQ(list.seenCounts, (std::vector<int>{2, 3}));
    SetStartupFolder("");
}

TEST(StringListFiles, LoadReadsUtf8OrWindows1252)
{
    test::TempFolder folder;
    SetStartupFolder(folder.Path());
    // UTF-8 is kept and a BOM is dropped. Text that is not valid UTF-8 is read as Windows-1252.
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"Jos\xC3\xA9\r\nS\xC3\xA3o\r\n", {"José", "São"}},
        {"\xEF\xBB\xBFJos\xC3\xA9\n", {"José"}},
        {"Jos\xE9\r\nS\xE3o Jo\xE3o \x80", {"José", "São João €"}},
    };
    TStringList list;
    for (const auto& c : cases) {
        test::WriteAll(folder.File("in.txt"), c.bytes);
        list.LoadFromFile(folder.File("in.txt"));
        EXPECT_EQ(LinesOf(list), c.lines);
    }
    // A relative name resolves against the start-up folder, and a missing file throws EFOpenError.
    EXPECT_THROW(list.LoadFromFile("ausente.txt"), EFOpenError);
    SetStartupFolder("");
}

TEST(StringListFiles, SaveWritesUtf8WithCrLfAndNoBom)
{
    test::TempFolder folder;
    SetStartupFolder(folder.Path());
    TStringList list;
    Fill(list, {"ação", "", "fim"});
    list.SaveToFile("out.txt"); // relative to the start-up folder
    // Output is UTF-8 without a BOM, with CRLF after every line, the last one included.
    EXPECT_EQ(test::ReadAll(folder.File("out.txt")), "a\xC3\xA7\xC3\xA3o\r\n\r\nfim\r\n");
    // Saving into a missing folder throws EFCreateError.
    EXPECT_THROW(list.SaveToFile(folder.File("sem/pasta.txt")), EFCreateError);
    SetStartupFolder("");
}

} // namespace
} // namespace qvt
