/*
 * Tests Format, which fills %-placeholders from a list of FormatArg: width, precision, "-" for
 * left alignment, "*" read from the arguments, and explicit argument indexes. Any mismatch or
 * out-of-range request raises EConvertError with one fixed message naming the format, never a
 * standard-library exception; widths and precisions up to 1,000,000 are accepted and 1,000,001 is
 * refused.
 */
#include "platform/rtl/Format.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

namespace qvt {

TEST(Format, FillsPlaceholdersLikeTheClassLibrary)
{
    // Width and precision count characters, not bytes: "São" is padded with two spaces to width 5
    // and %.3s keeps it whole. %1: moves the argument cursor, so the plain %s after %0:s takes
    // argument 1, giving "b a b"; %.3d pads with zeros and %n groups thousands with commas.
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        {"a x b", Format("a %s b", {"x"})},
        {"n=42", Format("n=%d", {42})},
        {"-7", Format("%d", {-7})},
        {"007", Format("%.3d", {7})},
        {"   ab", Format("%5s", {"ab"})},
        {"ab   |", Format("%-5s|", {"ab"})},
        {"São|", Format("%.3s|", {"São Paulo"})},
        {"  São", Format("%5s", {"São"})},
        {"100%", Format("%d%%", {100})},
        {"b a b", Format("%1:s %0:s %s", {"a", "b"})},
        {"3.14", Format("%.2f", {3.14159})},
        {"1,234,567.50", Format("%.2n", {1234567.5})},
        {"FF", Format("%x", {255})},
        {"[  42]", Format("[%*d]", {4, 42})},
        {"Arquivo não encontrado: \"x.xml\"", Format("Arquivo não encontrado: \"%s\"", {"x.xml"})},
        {"no placeholders", Format("no placeholders", {})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, RaisesOnAMismatch)
{
    // True only for EConvertError with the exact message; no exception gives false, and any other
    // exception escapes the lambda.
    const auto raises = [](const std::string& format, std::initializer_list<FormatArg> args) {
        try {
            Format(format, args);
        } catch (const EConvertError& e) {
            return e.Message() == "Format '" + format + "' invalid or incompatible with argument";
        }
        return false;
    };
    EXPECT_TRUE(raises("%s", {}));
    EXPECT_TRUE(raises("%s %s", {"only one"}));
    EXPECT_TRUE(raises("%d", {"text"}));
    EXPECT_TRUE(raises("%s", {5}));
    EXPECT_TRUE(raises("%f", {5}));
    EXPECT_TRUE(raises("ends with %", {}));
    EXPECT_TRUE(raises("%q", {"x"}));
}

// A format can come from outside text (a template file, a message): a width,
// precision or argument index it asks for must end in EConvertError, never in
// gigabytes of padding, an int overflow or a standard-library exception.
TEST(Format, RaisesOnAWidthPrecisionOrIndexOutOfBounds)
{
    struct Case {
        const char* format;
        std::initializer_list<FormatArg> args;
    };
    // Each format passes a bound by one step or by far: width or precision from 1,000,001 up, a
    // "*" value beyond 1,000,000 either way or outside int, an index past the last argument, or a
    // "*" index that is negative, too large or not a number.
    const Case cases[] = {
        {"%1000001s", {"x"}},
        {"%.1000001s", {"x"}},
        {"%.1000001f", {1.5}},
        {"%.1000001e", {1.5}},
        {"%.1000001d", {1}},
        {"%1000000000000s", {"x"}},
        {"%99999999999999999999d", {1}},
        {"%.99999999999999999999x", {1}},
        {"%*s", {1000001, "x"}},
        {"%*s", {-1000001, "x"}},
        {"%.*f", {2147483648LL, 1.5}},
        {"%*d", {-9223372036854775807LL - 1, 1}},
        {"%2:s", {"a", "b"}},
        {"%1000001:s", {"a"}},
        {"%99999999999999999999:s", {"a"}},
        {"%*:s", {5, "a"}},
        {"%*:s", {-1, "a"}},
        {"%*:s", {"not a number"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        try {
            Format(c.format, c.args);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), std::string("Format '") + c.format + "' invalid or incompatible with argument");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "std exception: " << e.what();
        }
    }
}

TEST(Format, TakesWidthsPrecisionsAndIndexesUpToTheLimit)
{
    // Width 1,000,000 gives exactly that many characters, and "*" reads the same width from the
    // first argument.
    EXPECT_EQ(Format("%1000000s", {"x"}).size(), 1000000u);
    EXPECT_EQ(Format("%*s", {1000000, "x"}).size(), 1000000u);
    EXPECT_EQ(Format("%.1000000d", {7}).size(), 1000000u);
    // Leading zeros in an index are accepted, so a long run of digits worth 1 still picks argument
    // 1.
    EXPECT_EQ(Format("%0000000000000000001:s", {"a", "b"}), "b");
    EXPECT_EQ(Format("%*:s", {1, "b"}), "b");
    // A float with many digits comes out whole, never cut at a buffer's end.
    const std::string digits = Format("%.600f", {1e300});
    // 1e300 prints as 301 integer digits, a point and 600 decimals, 902 characters; 0.5 at
    // precision 1,000,000 is "0." and a million digits.
    EXPECT_EQ(digits.size(), 301u + 1u + 600u);
    EXPECT_EQ(digits.substr(0, 2), "10");
    EXPECT_EQ(Format("%.1000000f", {0.5}).size(), 1000002u);
}

} // namespace qvt
