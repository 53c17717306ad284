// The format functions of the templates: numbers read and written whatever
// the locale, rounding on decimal digits, dates and masks.
#include "platform/report/ReportFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qvt::report {
namespace {

struct DecimalCase {
    const char* text;
    int decimals;
    const char* expected;
};

TEST(ReportFormat, DecimalsGroupThousandsAndRoundOnTheirDigits)
{
    const DecimalCase cases[] = {
        {"1234.5", 2, "1.234,50"},      {"3334.32", 2, "3.334,32"},     {"0.005", 2, "0,01"},
        {"0.004", 2, "0,00"},           {"999.995", 2, "1.000,00"},     {"-1234567.891", 2, "-1.234.567,89"},
        {"1,5", 2, "1,50"},             {"1.234,5", 2, "1.234,50"},     {"3500", 4, "3.500,0000"},
        {"1.50", -1, "1,5"},            {"18145", -1, "18.145"},        {"-0.001", 2, "0,00"},
        {"  42.10  ", 1, "42,1"},       {"130333.31", 2, "130.333,31"}, {"0", 2, "0,00"},
        {"abc", 2, "abc"},              {"1.2.3", 2, "1.2.3"},          {"", 2, ""},
    };
    for (const DecimalCase& c : cases)
        EXPECT_EQ(FormatDecimal(c.text, c.decimals), c.expected) << c.text << " with " << c.decimals;
    EXPECT_EQ(FormatDecimal("1234.5", 2, false), "1234,50");
}

TEST(ReportFormat, NumbersAreReadAndWrittenWhateverTheLocale)
{
    // A locale with a decimal comma, when the machine has one, must change nothing.
    const bool comma = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    double value = 0;
    EXPECT_TRUE(ParseNumber("1.5", value));
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_TRUE(ParseNumber("1,5", value));
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_TRUE(ParseNumber("1.234,5", value));
    EXPECT_DOUBLE_EQ(value, 1234.5);
    EXPECT_FALSE(ParseNumber("12a", value));
    EXPECT_FALSE(ParseNumber("", value));
    EXPECT_EQ(NumberText(3500), "3500");
    EXPECT_EQ(NumberText(1.1 + 2.2), "3.3");
    EXPECT_EQ(NumberText(-0.25), "-0.25");
    std::setlocale(LC_NUMERIC, "C");
    (void)comma;
}

TEST(ReportFormat, DatesOfTheXmlBecomeBrazilianDates)
{
    EXPECT_EQ(FormatDate("2017-10-07T16:28:10-03:00"), "07/10/2017");
    EXPECT_EQ(FormatDate("2016-10-30"), "30/10/2016");
    EXPECT_EQ(FormatDateTime("2017-10-07T16:28:10-03:00"), "07/10/2017 16:28:10");
    EXPECT_EQ(FormatDateTime("2016-10-30"), "30/10/2016");
    EXPECT_EQ(FormatTime("2017-10-07T16:28:10-03:00"), "16:28:10");
    EXPECT_EQ(FormatTime("08:05:00"), "08:05:00");
    EXPECT_EQ(FormatDate("ontem"), "ontem");
}

struct MaskCase {
    std::string (*mask)(std::string_view);
    const char* text;
    const char* expected;
};

TEST(ReportFormat, MasksApplyOnlyWhenTheDigitsFit)
{
    const MaskCase cases[] = {
        {&MaskCnpj, "99999999999999", "99.999.999/9999-99"},
        {&MaskCnpj, "1234", "1234"},
        {&MaskCpf, "01234567890", "012.345.678-90"},
        {&MaskCnpjCpf, "01234567890", "012.345.678-90"},
        {&MaskCnpjCpf, "06539526000392", "06.539.526/0003-92"},
        {&MaskCep, "85863150", "85863-150"},
        {&MaskPhone, "4535221216", "(45) 3522-1216"},
        {&MaskPhone, "11988887777", "(11) 98888-7777"},
        {&MaskPhone, "35221216", "3522-1216"},
        {&MaskPhone, "123", "123"},
        {&GroupsOfFour, "41171099999999999999570020000024631000000108",
         "4117 1099 9999 9999 9999 5700 2000 0024 6310 0000 0108"},
        {&GroupsOfFour, "CTe4117109999", "4117 1099 99"},
        {&OnlyDigits, "CTe41-17", "4117"},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(c.mask(c.text), c.expected) << c.text;
}

} // namespace
} // namespace qvt::report
