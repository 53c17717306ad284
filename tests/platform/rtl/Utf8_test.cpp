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
