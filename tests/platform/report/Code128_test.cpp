// Code 128 set C: every symbol is eleven modules wide, the check value is
// the weighted sum modulo 103, and odd or non-digit input is refused.
#include "platform/report/Code128.h"
#include "platform/report/ReportException.h"
#include "platform/report/ReportLimits.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qvt::report {
namespace {

TEST(Code128, PairsOfDigitsBecomeSymbolsBetweenStartCheckAndStop)
{
    // Start C 105; pairs 12, 34; check (105 + 12*1 + 34*2) % 103 = 82; stop 106.
    EXPECT_EQ(Code128CSymbols("1234"), (std::vector<int>{105, 12, 34, 82, 106}));
    const std::vector<int> key = Code128CSymbols("41171099999999999999570020000024631000000108");
    ASSERT_EQ(key.size(), 22u + 3u);
    EXPECT_EQ(key.front(), 105);
    EXPECT_EQ(key.back(), 106);
    int check = 105;
    for (size_t i = 1; i + 2 < key.size(); ++i)
        check += key[i] * static_cast<int>(i);
    EXPECT_EQ(key[key.size() - 2], check % 103);
}

TEST(Code128, ModulesAlternateBarAndSpaceElevenToASymbol)
{
    for (int pair = 0; pair < 100; ++pair) {
        const std::string digits = (pair < 10 ? "0" : "") + std::to_string(pair);
        const std::vector<int> modules = Code128CModules(digits);
        // start, the pair, the check value: six widths each; the stop seven.
        ASSERT_EQ(modules.size(), 3u * 6u + 7u);
        for (size_t symbol = 0; symbol < 3; ++symbol)
            EXPECT_EQ(std::accumulate(modules.begin() + static_cast<long>(symbol) * 6,
                                      modules.begin() + static_cast<long>(symbol) * 6 + 6, 0),
                      11)
                << digits;
        EXPECT_EQ(std::accumulate(modules.end() - 7, modules.end(), 0), 13);
    }
    EXPECT_EQ(Code128CWidth("41171099999999999999570020000024631000000108"), 11 * 24 + 13);
}

TEST(Code128, RefusesWhatSetCCannotHold)
{
    for (const char* bad : {"", "123", "12a4", "12 4"})
        EXPECT_THROW(Code128CSymbols(bad), EReportError) << bad;
}

TEST(Code128, TheCheckValueOfTheLongestCodeIsTheWeightedSumModulo103)
{
    std::string digits;
    for (size_t i = 0; i < kMaxBarcodeDigits; ++i)
        digits += static_cast<char>('0' + (i * 7 + 9) % 10);
    const std::vector<int> symbols = Code128CSymbols(digits);
    ASSERT_EQ(symbols.size(), kMaxBarcodeDigits / 2 + 3);
    long long check = 105;
    for (size_t i = 1; i + 2 < symbols.size(); ++i)
        check += static_cast<long long>(symbols[i]) * static_cast<long long>(i);
    EXPECT_EQ(symbols[symbols.size() - 2], check % 103);
}

TEST(Code128, AHostileIdOfFourteenThousandDigitsEndsInAClearError)
{
    // Its weighted sum passes 2^31 (it overflowed an int and the negative
    // remainder indexed outside the pattern table), and no page could hold it.
    const std::string digits(14000, '9');
    for (const std::string& value : {digits, digits + "9", std::string(kMaxBarcodeDigits + 2, '1')}) {
        try {
            Code128CModules(value);
            ADD_FAILURE() << value.size() << " digits were encoded";
        } catch (const EReportError& e) {
            EXPECT_NE(e.Message().find("Código de barras 128-C de " + std::to_string(value.size()) +
                                       " dígitos: o limite é 100"),
                      std::string::npos)
                << e.Message();
            EXPECT_LT(e.Message().size(), 200u) << "the value is quoted shortened";
        }
    }
}

} // namespace
} // namespace qvt::report
