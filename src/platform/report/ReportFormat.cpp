/*
 * Formats report values that arrive as text into the forms a document prints. Decimals are read as
 * digit strings, accepting "1.234,5" as well as "1234.5", then rounded in decimal and written with
 * a comma fraction and dot thousand groups. ISO dates and times become day/month/year and
 * hh:nn:ss, letters change case over ASCII and Latin-1, and digit masks shape identifiers, postal
 * codes and phones. Most formatters hand back their input unchanged when it does not match the
 * expected shape, so a template can apply them to any value.
 */
#include "platform/report/ReportFormat.h"

#include "platform/rtl/Utf8.h"

#include <charconv>
#include <cmath>

namespace qvt::report {

namespace {

// A decimal number as its digits: sign, whole part, fraction.
struct Decimal {
    bool negative = false;
    std::string whole;    // at least one digit, no leading zeros but one "0"
    std::string fraction; // as written
};

// A comma anywhere makes the comma the decimal mark and dots group separators, so "1.234,5" gives
// whole "1234" and fraction "5". Without a comma the dot is the mark. A second mark, a sign past
// the start, or any other character fails, and so does a sign with no digits.
bool ReadDecimal(std::string_view text, Decimal& out)
{
    const std::string s = Trim(text);
    if (s.empty())
        return false;
    size_t pos = 0;
    Decimal d;
    if (s[pos] == '-' || s[pos] == '+')
        d.negative = s[pos++] == '-';
    const bool commaDecimal = s.find(',') != std::string::npos;
    const char decimalMark = commaDecimal ? ',' : '.';
    bool inFraction = false;
    bool anyDigit = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c >= '0' && c <= '9') {
            (inFraction ? d.fraction : d.whole) += c;
            anyDigit = true;
        } else if (c == decimalMark && !inFraction) {
            inFraction = true;
        } else if (commaDecimal && c == '.' && !inFraction) {
            // Dots are skipped only before the comma, so "1,5.0" fails.
            continue; // group separator
        } else {
            return false;
        }
    }
    if (!anyDigit)
        return false;
    // Leading zeros go, and an empty whole part (".5") becomes "0".
    const size_t firstNonZero = d.whole.find_first_not_of('0');
    d.whole = firstNonZero == std::string::npos ? "0" : d.whole.substr(firstNonZero);
    out = std::move(d);
    return true;
}

// Rounds the fraction to `decimals` digits, half away from zero, carrying
// into the whole part.
void Round(Decimal& d, size_t decimals)
{
    // A fraction already short enough is padded with zeros to exactly `decimals` digits.
    if (d.fraction.size() <= decimals) {
        d.fraction.append(decimals - d.fraction.size(), '0');
        return;
    }
    const bool up = d.fraction[decimals] >= '5';
    d.fraction.resize(decimals);
    if (!up)
        return;
    // Carrying runs over the whole and fraction digits as one string. For whole "9", fraction "96"
    // and one decimal: the kept "9" rounds up, "99" becomes "00", a "1" is prepended, giving "10"
    // and "0".
    std::string digits = d.whole + d.fraction;
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0; --i) {
        if (digits[static_cast<size_t>(i)] == '9') {
            digits[static_cast<size_t>(i)] = '0';
        } else {
            ++digits[static_cast<size_t>(i)];
            break;
        }
    }
    if (i < 0)
        digits.insert(digits.begin(), '1');
    d.whole = digits.substr(0, digits.size() - decimals);
    d.fraction = digits.substr(digits.size() - decimals);
}

// Dots go before each digit that starts a group of three counted from the right: "1234567" becomes
// "1.234.567".
std::string Grouped(const std::string& whole)
{
    std::string out;
    const size_t n = whole.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += '.';
        out += whole[i];
    }
    return out;
}

bool AllZero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// Reads "yyyy-mm-dd" at the start of the text.
bool DateParts(std::string_view s, std::string& year, std::string& month, std::string& day)
{
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (const size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (s[i] < '0' || s[i] > '9')
            return false;
    year = std::string(s.substr(0, 4));
    month = std::string(s.substr(5, 2));
    day = std::string(s.substr(8, 2));
    return true;
}

// "hh:nn:ss" at `pos`, or empty.
std::string TimeAt(std::string_view s, size_t pos)
{
    if (s.size() < pos + 8 || s[pos + 2] != ':' || s[pos + 5] != ':')
        return {};
    for (const size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
        if (s[pos + i] < '0' || s[pos + i] > '9')
            return {};
    return std::string(s.substr(pos, 8));
}

// Puts the digits into the pattern's '0' slots when their number fits.
std::string Mask(std::string_view text, std::string_view pattern)
{
    const std::string digits = OnlyDigits(text);
    size_t slots = 0;
    for (const char c : pattern)
        slots += c == '0';
    // Non-digits in the input are ignored. The digit count must equal the pattern's '0' slots
    // exactly, or the text is returned as given.
    if (digits.size() != slots)
        return std::string(text);
    std::string out;
    size_t next = 0;
    for (const char c : pattern)
        out += c == '0' ? digits[next++] : c;
    return out;
}

} // namespace

bool ParseNumber(std::string_view text, double& value)
{
    Decimal d;
    if (!ReadDecimal(text, d))
        return false;
    // The digits are rebuilt with a dot mark and no groups so from_chars can read them; "1.234,5"
    // becomes "1234.5". An out-of-range value makes from_chars fail, and then this returns false.
    const std::string plain = (d.negative ? "-" : "") + d.whole + (d.fraction.empty() ? "" : "." + d.fraction);
    double parsed = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    if (result.ec != std::errc())
        return false;
    value = parsed;
    return true;
}

std::string NumberText(double value)
{
    if (!std::isfinite(value))
        return "0";
    if (value == 0)
        return "0";
    // Room for any double written out in full (1e308 has 309 digits).
    char buffer[400];
    // Fifteen significant digits hide the binary artefacts of sums (1.1 + 2.2).
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    if (text.find('e') == std::string::npos)
        return text;
    // An exponent form such as "1e+20" is replaced by the full fixed digits; the exponent form is
    // kept only if that write fails.
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : text;
}

std::string FormatDecimal(std::string_view text, int decimals, bool groupThousands)
{
    Decimal d;
    if (!ReadDecimal(text, d))
        return std::string(text);
    // A negative `decimals` means no rounding: the fraction keeps its digits less trailing zeros,
    // so "2,500" gives "2,5". For "1234.5" with 2 decimals and grouping the result is "1.234,50".
    if (decimals >= 0) {
        Round(d, static_cast<size_t>(decimals));
    } else {
        const size_t last = d.fraction.find_last_not_of('0');
        d.fraction = last == std::string::npos ? std::string() : d.fraction.substr(0, last + 1);
    }
    // A value that rounds to zero loses its sign: "-0,001" with 2 decimals gives "0,00".
    const bool negative = d.negative && !(AllZero(d.whole) && AllZero(d.fraction));
    std::string out = negative ? "-" : "";
    out += groupThousands ? Grouped(d.whole) : d.whole;
    if (!d.fraction.empty())
        out += "," + d.fraction;
    return out;
}

std::string FormatDate(std::string_view text)
{
    std::string year, month, day;
    if (!DateParts(text, year, month, day))
        return std::string(text);
    return day + "/" + month + "/" + year;
}

std::string FormatDateTime(std::string_view text)
{
    std::string year, month, day;
    if (!DateParts(text, year, month, day))
        return std::string(text);
    const std::string date = day + "/" + month + "/" + year;
    // The time is read at index 11, whatever character separates it from the date at index 10. A
    // missing or malformed time leaves the date alone.
    const std::string time = text.size() > 10 ? TimeAt(text, 11) : std::string();
    return time.empty() ? date : date + " " + time;
}

std::string FormatTime(std::string_view text)
{
    std::string year, month, day;
    // A text that starts with a date but has no valid time yields empty text, not the input.
    if (DateParts(text, year, month, day)) {
        const std::string time = text.size() > 10 ? TimeAt(text, 11) : std::string();
        return time;
    }
    const std::string time = TimeAt(text, 0);
    return time.empty() ? std::string(text) : time;
}

namespace {

// ASCII and Latin-1 letters (À-Þ and à-þ, less × and ÷) change case; others stay.
std::string ChangeCase(std::string_view text, bool upper)
{
    // Working on decoded code points makes the offset of 0x20 apply to two-byte Latin-1 letters as
    // well as ASCII.
    std::vector<char32_t> points = Utf8Decode(text);
    for (char32_t& c : points) {
        const bool lowerLetter = (c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
        const bool upperLetter = (c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        if (upper && lowerLetter)
            c -= 0x20;
        else if (!upper && upperLetter)
            c += 0x20;
    }
    return Utf8Encode(points);
}

} // namespace

std::string UpperText(std::string_view text) { return ChangeCase(text, true); }
std::string LowerText(std::string_view text) { return ChangeCase(text, false); }

std::string OnlyDigits(std::string_view text)
{
    std::string digits;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::string MaskCnpj(std::string_view text) { return Mask(text, "00.000.000/0000-00"); }
std::string MaskCpf(std::string_view text) { return Mask(text, "000.000.000-00"); }

std::string MaskCnpjCpf(std::string_view text)
{
    // Exactly 11 digits take the personal mask. Any other count goes to the 14-digit mask, which
    // leaves the text unchanged unless it has 14 digits.
    return OnlyDigits(text).size() == 11 ? MaskCpf(text) : MaskCnpj(text);
}

std::string MaskCep(std::string_view text) { return Mask(text, "00000-000"); }

std::string MaskPhone(std::string_view text)
{
    // Counts 8 and 9 are local numbers and 10 and 11 add a two-digit area code. Any other count is
    // returned untouched.
    switch (OnlyDigits(text).size()) {
    case 8: return Mask(text, "0000-0000");
    case 9: return Mask(text, "00000-0000");
    case 10: return Mask(text, "(00) 0000-0000");
    case 11: return Mask(text, "(00) 00000-0000");
    default: return std::string(text);
    }
}

std::string GroupsOfFour(std::string_view text)
{
    // Unlike the masks, this keeps only the digits, so "12345678 9" becomes "1234 5678 9".
    const std::string digits = OnlyDigits(text);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

} // namespace qvt::report
