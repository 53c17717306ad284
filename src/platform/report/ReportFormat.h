#pragma once
// The format functions of the report templates: numbers and money in the
// Brazilian form, XML dates, document masks and the access key in groups.
// Numbers are read and written independently of the process's locale, and
// rounding works on the decimal digits themselves, so "0,005" rounds to
// "0,01" and no binary artefact ever shows on paper. A text that does not
// fit a mask is returned unchanged: a report shows what it was given.

#include <string>
#include <string_view>

namespace qvt::report {

/// Reads a decimal number: "1234.5", "1234,5", "-3", "1.234,50" (a comma is
/// the decimal separator and dots are then group separators). Surrounding
/// blanks are allowed. False, and `value` untouched, when it is no number.
bool ParseNumber(std::string_view text, double& value);
/// The shortest decimal text of a number with "." ("3500", "1.5"), never
/// with an exponent for the magnitudes a report meets (up to 1e15).
std::string NumberText(double value);
/// A decimal text (as ParseNumber reads it) with `decimals` decimals, "."
/// between thousands and "," before the decimals: "1234.5" gives "1.234,50"
/// for 2. A negative `decimals` keeps the digits the text has, without
/// trailing zeros ("1.50" gives "1,5"). Text that is no number comes back unchanged.
std::string FormatDecimal(std::string_view text, int decimals, bool groupThousands = true);

/// "yyyy-mm-dd..." (an XML date or date-time) as "dd/mm/yyyy".
std::string FormatDate(std::string_view text);
/// An XML date-time as "dd/mm/yyyy hh:nn:ss" (a bare date gives the date only).
std::string FormatDateTime(std::string_view text);
/// The "hh:nn:ss" of an XML date-time or time.
std::string FormatTime(std::string_view text);

/// Upper and lower case of the Latin letters, accented ones included.
std::string UpperText(std::string_view text);
std::string LowerText(std::string_view text);

/// The digits of the text, everything else dropped.
std::string OnlyDigits(std::string_view text);
/// 14 digits as 00.000.000/0000-00.
std::string MaskCnpj(std::string_view text);
/// 11 digits as 000.000.000-00.
std::string MaskCpf(std::string_view text);
/// CNPJ or CPF by the number of digits.
std::string MaskCnpjCpf(std::string_view text);
/// 8 digits as 00000-000.
std::string MaskCep(std::string_view text);
/// 8 to 11 digits as a phone number: (00) 0000-0000, (00) 00000-0000, 0000-0000, 00000-0000.
std::string MaskPhone(std::string_view text);
/// Digits in groups of four separated by one blank (the access key).
std::string GroupsOfFour(std::string_view text);

} // namespace qvt::report
