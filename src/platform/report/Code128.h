#pragma once
// Code 128 in code set C: pairs of digits, the symbology of the access key
// barcode of a DACTE (44 digits) and of its contingency barcode (36 digits).

#include <string>
#include <string_view>
#include <vector>

namespace qvt::report {

/// The symbol values of a set C barcode for `digits` (an even number of
/// decimal digits, at least two): start C (105), one value per pair, the
/// modulo-103 check value, stop (106). Raises EReportError otherwise, and
/// for more than kMaxBarcodeDigits digits.
std::vector<int> Code128CSymbols(std::string_view digits);
/// The module widths of those symbols, bar first and alternating bar and
/// space: six widths per symbol, seven for the stop (with its final bar).
std::vector<int> Code128CModules(std::string_view digits);
/// Total width in modules of a barcode for `digits` (without quiet zones).
int Code128CWidth(std::string_view digits);

} // namespace qvt::report
