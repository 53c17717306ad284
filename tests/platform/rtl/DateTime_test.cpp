/*
 * Tests dates as day counts from 30 December 1899 with the time of day as a fraction, decoding
 * back to the millisecond, pattern formatting, and a replaceable clock behind Now().
 */
#include "platform/rtl/DateTime.h"
#include "platform/rtl/RtlException.h"

#include <gtest/gtest.h>

namespace qvt {

TEST(DateTime, EncodesDaysSince1899_12_30)
{
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 1 January 1900 lies two days after the origin, hence 2.0; noon is half a day, so
    // EncodeTime(12, 0, 0, 0) gives 0.5.
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 3, 5), 45356.0);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    TDateTime ignored;
    EXPECT_TRUE(TryEncodeDateTime(2024, 2, 29, 23, 59, 59, 999, ignored));
    EXPECT_FALSE(TryEncodeDateTime(2024, 13, 1, 0, 0, 0, 0, ignored));
}

TEST(DateTime, DecodesAndFormatsToTheMillisecond)
{
    const TDateTime t = EncodeDateTime(2024, 3, 5, 8, 9, 7, 45);
    const DateTimeParts p = DecodeDateTime(t);
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 3);
    EXPECT_EQ(p.day, 5);
    EXPECT_EQ(p.hour, 8);
    EXPECT_EQ(p.minute, 9);
    EXPECT_EQ(p.second, 7);
    EXPECT_EQ(p.millisecond, 45);

    // mm is the month except right after hh, where it means minutes; nn is always minutes; z gives
    // milliseconds unpadded (45) and zzz three digits (045); quoted text is copied as it stands.
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"dd/mm/YYYY hh:MM:ss:zzz", "05/03/2024 08:09:07:045"}, // MM after hh means minutes
        {"yyyy-mm-dd\"T\"hh:nn:ss", "2024-03-05T08:09:07"},
        {"yyyy-mm-dd-hh-nn-ss-z", "2024-03-05-08-09-07-45"},
        {"yymmdd", "240305"},
        {"d/m h:n", "5/3 8:9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
}

TEST(DateTime, ClockCanBeReplaced)
{
    SetClock([] { return EncodeDate(2030, 1, 2); });
    EXPECT_DOUBLE_EQ(Now(), EncodeDate(2030, 1, 2));
    // An empty function puts the real clock back, so Now() lies after 2020 again; the fixed clock
    // would otherwise carry into later tests.
    SetClock({});
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

} // namespace qvt
