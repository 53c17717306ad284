#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <gtest/gtest.h>

namespace qvt {

TEST(Utf8, CountsCodePointsWhereTheModelCountsCharacters)
{
    EXPECT_EQ(Utf8Length("Conceição"), 9u);
    EXPECT_EQ(Utf8Length(""), 0u);
    EXPECT_EQ(Utf8Copy("Conceição", 7, 3), "ção");
    EXPECT_EQ(Utf8Copy("abc", 0, 2), "ab");
    EXPECT_EQ(Utf8Copy("abc", 3, 10), "c");
    EXPECT_EQ(Utf8Copy("abc", 5, 1), "");
    EXPECT_EQ(Utf8Pos("ção", "Conceição"), 7u);
    EXPECT_EQ(Utf8Pos("x", "abc"), 0u);
    EXPECT_EQ(Utf8Encode(Utf8Decode("nº €")), "nº €");
    // A value quoted in a message: cut after whole code points.
    EXPECT_EQ(Utf8Abbreviate("Conceição", 9), "Conceição");
    EXPECT_EQ(Utf8Abbreviate("Conceição", 8), "Conceiçã...");
    EXPECT_EQ(Utf8Abbreviate("", 0), "");
    EXPECT_EQ(Utf8Abbreviate("ab", 0), "...");
}

// Text from outside shown in a message: what a terminal or a log reader
// would act on (ESC starts a terminal command, CR overwrites the line) is
// shown as text, the rest stays as it is.
TEST(Utf8, ControlCharactersInAMessageAreShownEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        {"<a>\x01\x07\x1B[31m</a>", "<a>\\x01\\x07\\x1B[31m</a>"},
        {"linha\r\nseguinte\x7F", "linha\\x0D\\x0Aseguinte\\x7F"},
        {"tab\tfica", "tab\tfica"},
        {std::string("nulo\0fim", 8), "nulo\\x00fim"},
        {"S\xC3\xA3o Jos\xE9", "São Jos\\xE9"},      // a byte that is not UTF-8
        {"c1 \xC2\x9B fim \xC2\xA0.", "c1 \\u009B fim \xC2\xA0."}, // CSI escaped, no-break space kept
        // What breaks a line or turns the text around it: the line and
        // paragraph separators, the bidirectional embeddings, overrides and
        // isolates; their neighbours stay.
        {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"\u202A\u202B\u202C\u202D\u202E", "\\u202A\\u202B\\u202C\\u202D\\u202E"},
        {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"\u2027\u202F\u2030\u2065\u206A\u2014", "\u2027\u202F\u2030\u2065\u206A\u2014"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(EscapeControlCharacters(text), shown) << text;
}

// A value from outside is quoted by its beginning only: a value of its
// documented form whole, a 1 MiB one by its first code points.
TEST(Utf8, AnOutsideValueIsQuotedByABoundedPrefix)
{
    const std::string id = "CTe41171099999999999999570020000024631000000108";
    EXPECT_EQ(QuoteValue(id), id);
    const std::string huge(1u << 20, 'A');
    EXPECT_EQ(QuoteValue(huge), std::string(kMaxQuotedCodePoints, 'A') + "...");
    // Code points are counted before the escaping: the bound holds the text, not its display.
    std::string cedillas;
    for (size_t i = 0; i < 200; ++i)
        cedillas += "ç";
    const std::string shown = QuoteValue("\x1B" + cedillas);
    EXPECT_EQ(shown, "\\x1B" + cedillas.substr(0, 2 * (kMaxQuotedCodePoints - 1)) + "...");
}

TEST(Utf8, DecodesTextFilesWithTheWindows1252Fallback)
{
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"S\xC3\xA3o", "São"},                 // UTF-8 stays
        {"\xEF\xBB\xBFS\xC3\xA3o", "São"},     // BOM dropped
        {"S\xE3o", "São"},                     // Windows-1252 ã
        {"\x80 \x93x\x94", "€ “x”"},           // the 0x80..0x9F block
        {"\xC3\x28", "Ã("},                    // broken UTF-8 read as 1252
        {"\xED\xA0\x80", "í\xC2\xA0\xE2\x82\xAC"}, // encoded surrogate is not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeText(c.bytes), c.text) << c.bytes;
}

// ASCII is skipped eight bytes at a time: a sequence must be judged wherever
// it stands against those words, cut across one or at the very end.
TEST(Utf8, ValidatesSequencesAtEveryPlaceAfterRunsOfAscii)
{
    const std::string ascii = "<cStat>100</cStat>"; // 18 bytes
    for (size_t cut = 0; cut <= ascii.size(); ++cut) {
        const std::string before = ascii.substr(0, cut);
        const struct {
            std::string bytes;
            bool valid;
        } cases[] = {
            {before, true},
            {before + "\xC3\xA7" + ascii, true},           // ç
            {before + "\xE2\x82\xAC", true},               // € at the end
            {before + "\xF0\x9F\x98\x80" + before, true},  // four bytes
            {before + "\xC3", false},                      // cut short at the end
            {before + "\xC3" + ascii, false},              // cut short before ASCII
            {before + "\xE3o" + ascii, false},             // Windows-1252
            {before + "\xED\xA0\x80", false},              // surrogate
            {before + "\xC0\xAF" + ascii, false},          // overlong
            {before + "\x80" + ascii + "\xC3\xA7", false}, // lone continuation byte
        };
        for (const auto& c : cases)
            EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << cut << ": " << c.bytes;
    }
}

TEST(Utf8, TrimsCasesAndReplacesAsTheClassLibraryDoes)
{
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(UpperCase("ção abc"), "çãO ABC"); // ASCII only
    EXPECT_TRUE(SameText("MappingCte.txt", "MappingCTe.txt"));
    EXPECT_FALSE(SameText("ã", "Ã"));
    EXPECT_EQ(StringReplaceAll("&amp;amp;", "&amp;", "&"), "&amp;");
    EXPECT_TRUE(StartsText("HTTPS://", "https://x"));
    EXPECT_TRUE(EndsText(".XML", "a.xml"));
}

TEST(Utf8, ConvertsIntegersStrictly)
{
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt("-3"), -3);
    EXPECT_EQ(StrToIntDef("4x", 9), 9);
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt(""), EConvertError);
}

} // namespace qvt
