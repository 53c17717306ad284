/*
 * Builds a Code 128 set C barcode for a digit string in three steps. Code128CSymbols checks the
 * input and computes the symbol values, including the weighted modulo-103 check value.
 * Code128CModules turns each value into its bar and space widths from kPatterns. Code128CWidth
 * adds those widths up. Each step calls the one before it again, so each raises the same
 * EReportError on bad input, and nothing is cached between calls.
 */
#include "platform/report/Code128.h"

#include "platform/report/ReportException.h"
#include "platform/report/ReportLimits.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Utf8.h"

#include <array>
#include <numeric>

namespace qvt::report {

namespace {

constexpr int kStartC = 105;
constexpr int kStop = 106;

// Bar and space widths of the 107 symbols, in modules (bar first); every
// symbol is 11 modules wide, the stop 13 with its closing bar.
constexpr std::array<const char*, 107> kPatterns{{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
}};

} // namespace

std::vector<int> Code128CSymbols(std::string_view digits)
{
    // The value goes into messages shortened: it may be a hostile document's.
    const std::string quoted = Utf8Abbreviate(digits, 60);
    // The length limit is tested first, so a string that is too long gets the limit message even
    // when it is also odd or holds non-digits.
    if (digits.size() > kMaxBarcodeDigits)
        throw EReportError(Format("Código de barras 128-C de %s dígitos: o limite é %s (\"%s\")",
                                  {std::to_string(digits.size()), std::to_string(kMaxBarcodeDigits), quoted}));
    if (digits.empty() || digits.size() % 2 != 0)
        throw EReportError(Format("Código de barras 128-C exige número par de dígitos: \"%s\"", {quoted}));
    for (const char c : digits)
        if (c < '0' || c > '9')
            throw EReportError(Format("Código de barras 128-C aceita só dígitos: \"%s\"", {quoted}));
    std::vector<int> symbols{kStartC};
    // Kept modulo 103 as it goes, so no length of input can overflow it.
    int checksum = kStartC % 103;
    // Pair weights count from 1. For "1234", the start gives 105 % 103 = 2, pair 12 with weight 1
    // gives 14, and pair 34 with weight 2 gives (14 + 68) % 103 = 82, so the symbols are 105, 12,
    // 34, 82, 106.
    for (size_t i = 0; i < digits.size(); i += 2) {
        // digits[i + 1] exists because the length is even, and every character was checked to be a
        // digit, so value falls between 0 and 99.
        const int value = (digits[i] - '0') * 10 + (digits[i + 1] - '0');
        symbols.push_back(value);
        checksum = (checksum + value * static_cast<int>((i / 2 + 1) % 103)) % 103;
    }
    symbols.push_back(checksum);
    symbols.push_back(kStop);
    return symbols;
}

std::vector<int> Code128CModules(std::string_view digits)
{
    std::vector<int> modules;
    // Every symbol value is 0 to 102, 105 or 106, all below 107, so the index into kPatterns stays
    // in range.
    for (const int symbol : Code128CSymbols(digits))
        for (const char* p = kPatterns[static_cast<size_t>(symbol)]; *p; ++p)
            modules.push_back(*p - '0');
    return modules;
}

int Code128CWidth(std::string_view digits)
{
    const std::vector<int> modules = Code128CModules(digits);
    return std::accumulate(modules.begin(), modules.end(), 0);
}

} // namespace qvt::report
