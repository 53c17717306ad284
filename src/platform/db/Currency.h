#pragma once
// Currency: a fixed-point number with four decimals, held as a 64-bit whole
// number of ten-thousandths, so money keeps its exact value (0.1 + 0.2 is
// 0.3, a value read from text is never nudged by binary floating point).
//
// Rounding rule: where a value has more than four decimals (a double, or a
// text with more digits), it is rounded to the nearest ten-thousandth, ties
// to the even neighbour, which is how the component model's Currency rounds.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvt {

class Currency {
public:
    /// Ten-thousandths in one unit.
    static constexpr int64_t Scale = 10000;

    constexpr Currency() = default;
    /// A whole number of units (12 is 12.0000).
    static constexpr Currency FromUnits(int64_t units) { return FromScaled(units * Scale); }
    /// A number of ten-thousandths (125000 is 12.5).
    static constexpr Currency FromScaled(int64_t scaled)
    {
        Currency c;
        c.scaled_ = scaled;
        return c;
    }
    /// Rounds to four decimals; raises EConvertError when out of range or not finite.
    static Currency FromDouble(double value);
    /// Decimal text: optional sign, digits, optional "." and decimals
    /// (surrounding blanks allowed). Raises EConvertError otherwise.
    static Currency Parse(std::string_view text);
    /// False (result untouched) where Parse would raise.
    static bool TryParse(std::string_view text, Currency& result);

    constexpr int64_t Scaled() const { return scaled_; }
    double ToDouble() const { return static_cast<double>(scaled_) / Scale; }
    /// Shortest exact text with "." as separator: "12.5", "0", "-0.0001".
    std::string ToString() const;

    constexpr auto operator<=>(const Currency&) const = default;
    Currency operator+(Currency other) const;
    Currency operator-(Currency other) const;

private:
    int64_t scaled_ = 0;
};

} // namespace qvt
