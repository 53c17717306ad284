/*
 * Currency is a signed 64-bit count of units at four decimal places. TryParse works on the decimal
 * text alone, with no floating point. It builds an unsigned magnitude digit by digit and rounds
 * digits past the fourth decimal half to even. FromDouble scales and rounds in the current
 * rounding mode. Addition and subtraction raise EConvertError on overflow, as do Parse on bad text
 * and FromDouble out of range. ToString writes the shortest decimal form.
 */
#include "platform/db/Currency.h"

#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <cmath>
#include <limits>

namespace qvt {

namespace {

[[noreturn]] void RaiseInvalid(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid currency value");
}

[[noreturn]] void RaiseOverflow()
{
    throw EConvertError("Currency value out of range");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends one decimal digit to a magnitude, failing on overflow.
bool PushDigit(uint64_t& magnitude, int digit)
{
    // The limit is 2^63, the size of the most negative value, and the test keeps
    // magnitude*10+digit at or below it. Example: 922337203685477580 with digit 8 passes, giving
    // 2^63; with digit 9 it fails.
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / 10)
        return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(digit);
    return true;
}

// The digits after the fourth decimal decide the rounding: above half goes
// up, below stays, exactly half goes to the even neighbour.
bool RoundsUp(std::string_view extra, uint64_t kept)
{
    // Example: "1.23455" keeps 12345, which is odd, so it becomes 12346; "1.23445" keeps 12344 and
    // stays; "1.234451" goes up.
    if (extra.empty() || extra.front() < '5')
        return false;
    if (extra.front() > '5')
        return true;
    for (char c : extra.substr(1))
        if (c != '0')
            return true;
    return kept % 2 == 1;
}

} // namespace

Currency Currency::FromDouble(double value)
{
    const double scaled = std::nearbyint(value * Scale); // default mode: ties to even
    // 9223372036854775807.0 rounds to 2^63 as a double, hence ">="; -2^63 is exact, so it is
    // allowed.
    if (!std::isfinite(scaled) || scaled >= 9223372036854775807.0 || scaled < -9223372036854775808.0)
        RaiseOverflow();
    return FromScaled(static_cast<int64_t>(scaled));
}

bool Currency::TryParse(std::string_view text, Currency& result)
{
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const size_t dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    // One side may be empty (".5" and "5." parse), but not both: "", "-" and "." fail.
    if (whole.empty() && fraction.empty())
        return false;
    for (std::string_view part : {whole, fraction})
        for (char c : part)
            if (!IsDigit(c))
                return false;

    uint64_t magnitude = 0;
    for (char c : whole)
        if (!PushDigit(magnitude, c - '0'))
            return false;
    // Missing decimals count as zeros: "2.5" becomes 25000.
    for (size_t i = 0; i < 4; ++i)
        if (!PushDigit(magnitude, i < fraction.size() ? fraction[i] - '0' : 0))
            return false;
    if (fraction.size() > 4 && RoundsUp(fraction.substr(4), magnitude))
        ++magnitude; // cannot wrap: PushDigit kept it at most 2^63

    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Only a negative value may reach 2^63, which is the int64 minimum.
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return false;
    result = FromScaled(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
    return true;
}

Currency Currency::Parse(std::string_view text)
{
    Currency result;
    if (!TryParse(text, result))
        RaiseInvalid(text);
    return result;
}

std::string Currency::ToString() const
{
    const bool negative = scaled_ < 0;
    // Negating in unsigned arithmetic also gives the magnitude of the int64 minimum.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled_) : static_cast<uint64_t>(scaled_);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / Scale);
    // Adding Scale keeps the leading zeros of the remainder: 1.2050 has remainder 2050, giving
    // "12050", then "2050", and after trimming zeros "1.205".
    std::string decimals = std::to_string(magnitude % Scale + Scale).substr(1); // four digits
    while (!decimals.empty() && decimals.back() == '0')
        decimals.pop_back();
    if (!decimals.empty())
        text += "." + decimals;
    return text;
}

Currency Currency::operator+(Currency other) const
{
    int64_t sum = 0;
    if (__builtin_add_overflow(scaled_, other.scaled_, &sum))
        RaiseOverflow();
    return FromScaled(sum);
}

Currency Currency::operator-(Currency other) const
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(scaled_, other.scaled_, &difference))
        RaiseOverflow();
    return FromScaled(difference);
}

} // namespace qvt
