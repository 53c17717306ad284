/*
 * Tests the fixed-point Currency type, which holds a value as a 64-bit count of ten-thousandths
 * that Scaled() returns. The tests cover parsing text that rounds past four decimals to the
 * nearest value with ties to even, and showing the shortest text that round-trips. They also check
 * that bad or out-of-range text is refused the same way by TryParse and by the throwing Parse,
 * that sums and differences stay exact, that doubles are rounded, and that overflow raises
 * EConvertError.
 */
#include "platform/db/Currency.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

namespace qvt {
namespace {

// One parse expectation: the input text, the expected Scaled() value (the number times 10000), and
// the expected ToString() text.
struct ParseCase {
    const char* text;
    int64_t scaled;
    const char* shown;
};

TEST(Currency, ParsesExactDecimalsAndShowsTheShortestText)
{
    // Worked ties: "1.00005" is 10000.5 ten-thousandths, exactly halfway, so it goes to the even
    // 10000; "1.00015" is 10001.5 and goes to 10002. "1.000050001" lies just above the half, so it
    // rounds up to 10001. The two limit rows are INT64_MAX and INT64_MIN read as ten-thousandths.
    // Surrounding spaces and a leading '+' are accepted, and a missing digit on either side of the
    // point counts as zero.
    const ParseCase cases[] = {
        {"0", 0, "0"},
        {"12", 120000, "12"},
        {"12.5", 125000, "12.5"},
        {" 1234.56 ", 12345600, "1234.56"},
        {"-0.0001", -1, "-0.0001"},
        {"+7.25", 72500, "7.25"},
        {".5", 5000, "0.5"},
        {"3.", 30000, "3"},
        {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
        {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
        // More than four decimals: nearest, ties to even.
        {"1.00004", 10000, "1"},
        {"1.00006", 10001, "1.0001"},
        {"1.00005", 10000, "1"},
        {"1.00015", 10002, "1.0002"},
        {"1.000050001", 10001, "1.0001"},
        {"-1.00015", -10002, "-1.0002"},
    };
    for (const ParseCase& c : cases) {
        // Each row is checked for both the stored count and the text shown, so a parse that is
        // right but shows trailing zeros still fails.
        const Currency value = Currency::Parse(c.text);
        EXPECT_EQ(value.Scaled(), c.scaled) << c.text;
        EXPECT_EQ(value.ToString(), c.shown) << c.text;
    }
}

TEST(Currency, RefusesTextThatIsNotADecimalNumber)
{
    // The two long numbers are one ten-thousandth past INT64_MAX and INT64_MIN, so they are
    // refused instead of wrapping. Commas, exponents and a second point are refused as well.
    for (const char* text : {"", " ", "-", ".", "1,5", "1e3", "12a", "1.2.3", "922337203685477.5808",
                             "-922337203685477.5809", "99999999999999999999"}) {
        Currency value;
        // TryParse reports failure by returning false, while Parse raises EConvertError for the
        // same text.
        EXPECT_FALSE(Currency::TryParse(text, value)) << text;
        EXPECT_THROW(Currency::Parse(text), EConvertError) << text;
    }
    try {
        Currency::Parse("abc");
        FAIL();
    } catch (const EConvertError& e) {
        // The message quotes the rejected text as given.
        EXPECT_STREQ(e.what(), "'abc' is not a valid currency value");
    }
}

TEST(Currency, KeepsSumsExactWhereDoublesDrift)
{
    // Added as counts, 1000 + 2000 gives exactly 3000, so the sum equals a parsed "0.3". With
    // doubles, 0.1 + 0.2 does not give exactly 0.3.
    const Currency sum = Currency::Parse("0.1") + Currency::Parse("0.2");
    EXPECT_EQ(sum, Currency::Parse("0.3"));
    EXPECT_EQ(sum.ToString(), "0.3");
    // A default Currency is zero. A thousand additions of 100 ten-thousandths reach exactly
    // 100000, which is FromUnits(10).
    Currency total;
    for (int i = 0; i < 1000; ++i)
        total = total + Currency::Parse("0.01");
    EXPECT_EQ(total, Currency::FromUnits(10));
    // 50000 - 1 = 49999, shown with all four decimals because none is a trailing zero.
    EXPECT_EQ((Currency::FromUnits(5) - Currency::Parse("0.0001")).ToString(), "4.9999");
}

TEST(Currency, RoundsDoublesToTheNearestTenThousandth)
{
    // The double sum 0.30000000000000004 times 10000 rounds to 3000. 2.4e-5 is 0.24 of a unit and
    // rounds to 0. 7.5e-5 is 0.75 and rounds to 1. -1234.56789 gives -12345678.9, which rounds to
    // -12345679.
    EXPECT_EQ(Currency::FromDouble(0.1 + 0.2).Scaled(), 3000);
    EXPECT_EQ(Currency::FromDouble(2.4e-5).Scaled(), 0);
    EXPECT_EQ(Currency::FromDouble(7.5e-5).Scaled(), 1);
    EXPECT_EQ(Currency::FromDouble(-1234.56789).Scaled(), -12345679);
    EXPECT_DOUBLE_EQ(Currency::Parse("1234.5678").ToDouble(), 1234.5678);
}

TEST(Currency, RaisesOnOverflow)
{
    // 1e300 times 10000 lies far outside the int64 range, so the conversion raises instead of
    // saturating.
    EXPECT_THROW(Currency::FromDouble(1e300), EConvertError);
    // Both sums fall one count beyond the int64 limits and must raise, not wrap around.
    EXPECT_THROW(Currency::FromScaled(INT64_MAX) + Currency::FromScaled(1), EConvertError);
    EXPECT_THROW(Currency::FromScaled(INT64_MIN) - Currency::FromScaled(1), EConvertError);
}

} // namespace
} // namespace qvt
