// Text that reaches the class library from outside: templates and messages
// through Format, lists through the string list's text and delimited forms,
// configuration and server lists through the INI files.
//
// Promises checked: a string list reads back what it writes (Text,
// CommaText, a strict DelimitedText), and rewriting an INI file keeps every
// value it did not change.

#include "FuzzSupport.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Utf8.h"
#include "support/TempFolder.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using qvt::fuzz::Expect;
using qvt::fuzz::Require;

std::vector<std::string> Lines(const qvt::TStringList& list) { return {list.begin(), list.end()}; }

void FormatWithEveryKindOfArgument(const std::string& format)
{
    // Outside text is at most a few hundred bytes here, so that even a long
    // run of the widest placeholders stays within memory.
    const std::string text = format.substr(0, 256);
    Expect([&] { qvt::Format(text, {}); });
    Expect([&] { qvt::Format(text, {"São Paulo"}); });
    Expect([&] { qvt::Format(text, {"35", "3.00", "<consStatServCTe/>"}); });
    Expect([&] { qvt::Format(text, {42, -7}); });
    Expect([&] { qvt::Format(text, {1234567.891}); });
    Expect([&] { qvt::Format(text, {std::numeric_limits<double>::quiet_NaN(), -INFINITY}); });
    Expect([&] { qvt::Format(text, {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}); });
    Expect([&] { qvt::Format(text, {1000000, "x", 2, 2.5, "y"}); });
}

void StringListReadsBackWhatItWrites(const std::string& text)
{
    qvt::TStringList lines;
    lines.SetText(text);
    qvt::TStringList again;
    again.SetText(lines.Text());
    Require(Lines(again) == Lines(lines), "Text read back differs");

    qvt::TStringList comma;
    comma.SetCommaText(text);
    qvt::TStringList commaAgain;
    commaAgain.SetCommaText(comma.CommaText());
    Require(Lines(commaAgain) == Lines(comma), "CommaText read back differs");

    qvt::TStringList strict;
    strict.SetDelimiter(';');
    strict.SetQuoteChar('\'');
    strict.SetStrictDelimiter(true);
    strict.SetDelimitedText(text);
    qvt::TStringList strictAgain;
    strictAgain.SetDelimiter(';');
    strictAgain.SetQuoteChar('\'');
    strictAgain.SetStrictDelimiter(true);
    strictAgain.SetDelimitedText(strict.DelimitedText());
    Require(Lines(strictAgain) == Lines(strict), "strict DelimitedText read back differs");

    // Each name lookup searches the list: the first lines show enough.
    for (int i = 0; i < lines.Count() && i < 64; ++i) {
        const std::string name = lines.Names(i);
        Require(lines.IndexOfName(name) >= 0 || name.empty(), "a line's name is not found");
        (void)lines.Values(name);
        (void)lines.ValueFromIndex(i);
    }
    Expect([&] {
        qvt::TStringList edited;
        edited.Assign(lines);
        if (edited.Count() > 0)
            edited.SetValues(edited.Names(0), "valor");
        edited.SetValueFromIndex(edited.Count() > 1 ? 1 : 0, "");
    });
    Expect([&] {
        qvt::TStringList sorted;
        sorted.Assign(lines);
        sorted.SetSorted(true);
        for (const std::string& line : lines) {
            int index = -1;
            Require(sorted.Find(line, index), "a line of a sorted list is not found");
        }
    });
}

// The key=value lines of the INI text, section by section, as read. Each
// read searches its section, so a large input is sampled: the first keys of
// the first sections.
std::vector<std::string> Values(const qvt::TCustomIniFile& ini, const std::string& skippedKey)
{
    constexpr int kSections = 16;
    constexpr int kKeys = 64;
    std::vector<std::string> values;
    qvt::TStringList sections;
    ini.ReadSections(sections);
    for (int s = 0; s < sections.Count() && s < kSections; ++s) {
        const std::string& section = sections.Strings(s);
        qvt::TStringList keys;
        ini.ReadSection(section, keys);
        for (int k = 0; k < keys.Count() && k < kKeys; ++k) {
            const std::string& key = keys.Strings(k);
            if (qvt::SameText(key, skippedKey))
                continue;
            values.push_back("[" + section + "]" + key + "=" + ini.ReadString(section, key, "<absent>"));
            if (k < 8) {
                (void)ini.ReadInteger(section, key, -1);
                (void)ini.ReadBool(section, key, false);
            }
        }
    }
    return values;
}

void IniRewriteKeepsWhatItDidNotChange(const std::string& text)
{
    const std::string path = qvt::fuzz::Folder() + "fuzz.ini";
    qvt::test::WriteAll(path, text);
    Expect([&] {
        qvt::TMemIniFile ini(path);
        const std::vector<std::string> before = Values(ini, "fuzzchave");
        qvt::TStringList sections;
        ini.ReadSections(sections);
        const std::string section = sections.Count() > 0 ? sections.Strings(0) : "CTE";
        ini.WriteString(section, "fuzzchave", "valor novo");
        ini.WriteString("secao nova do fuzz", "fuzzchave", "1");
        ini.UpdateFile();

        const qvt::TIniFile reread(path);
        Require(Values(reread, "fuzzchave") == before, "an INI rewrite changed a value it did not touch");
        Require(reread.ReadString(section, "fuzzchave", "") == "valor novo", "an INI rewrite lost the written value");
    });
    Expect([&] {
        qvt::TStringList lines;
        lines.SetText(text);
        qvt::TMemIniFile memory;
        memory.SetStrings(lines);
        (void)Values(memory, "");
        memory.EraseSection(lines.Count() > 0 ? lines.Strings(0) : "CTE");
        memory.DeleteKey("CTE", "Versao");
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = qvt::fuzz::Text(data, size);
    FormatWithEveryKindOfArgument(text);
    StringListReadsBackWhatItWrites(text);
    IniRewriteKeepsWhatItDidNotChange(text);
    qvt::fuzz::CleanFolder();
    return 0;
}
