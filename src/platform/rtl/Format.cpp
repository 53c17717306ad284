/*
 * Expands placeholders such as "%s", "%-8d", "%.2f" or "%1:s" against a list of typed arguments,
 * and raises EConvertError on any mismatch. Format walks the text once and copies literal
 * characters. For each placeholder it reads an optional index, the "-" flag, a width and a
 * precision into a Spec, where "*" takes the number from the next argument. FormatOne renders the
 * argument by its type letter, and Pad widens the result. The only state shared across
 * placeholders is nextArg, the argument the next placeholder consumes.
 */
#include "platform/rtl/Format.h"

#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qvt {

namespace {

// The largest width, precision or argument index a format may ask for. No
// message or template needs more, and a format taken from outside text must
// not be able to ask for gigabytes of padding or digits, or overflow an int.
constexpr int64_t kMaxFormatNumber = 1000000;

// Width and precision stay -1 when the format gives none: Pad then adds nothing, and FloatText
// uses its per-letter default.
struct Spec {
    bool leftAlign = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

[[noreturn]] void Invalid(const std::string& format)
{
    throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
}

std::string Pad(std::string text, const Spec& spec)
{
    // Length comes from Utf8Length, not the byte count, so multibyte text is padded by its
    // character count. Text already at or beyond the width is returned unchanged.
    const size_t length = Utf8Length(text);
    if (spec.width > 0 && static_cast<int>(length) < spec.width) {
        const std::string fill(static_cast<size_t>(spec.width) - length, ' ');
        text = spec.leftAlign ? text + fill : fill + text;
    }
    return text;
}

// Integer text with Delphi's precision rule: at least `precision` digits.
std::string IntegerText(int64_t value, int precision)
{
    const bool negative = value < 0;
    // Negating as unsigned gives the magnitude even for INT64_MIN. Example: -42 with precision 5
    // gives "00042", then "-00042"; the sign is not counted in the precision.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    if (negative)
        digits.insert(digits.begin(), '-');
    return digits;
}

std::string HexText(int64_t value, int precision)
{
    char buffer[32];
    // A negative value prints as its 64-bit two's complement, so -1 gives "FFFFFFFFFFFFFFFF".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(value), 16);
    std::string digits(buffer, end);
    for (auto& c : digits)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

// printf of one double into a string of the length it needs: a precision of
// up to kMaxFormatNumber digits must come out whole, never cut at a buffer's end.
std::string PrintDouble(const char* conversion, int precision, double value)
{
    // The call with a null buffer only measures. The string gets one extra byte for snprintf's
    // terminating NUL, which the resize then drops. A negative length means snprintf failed, and
    // the text stays empty.
    const int length = std::snprintf(nullptr, 0, conversion, precision, value);
    if (length < 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), conversion, precision, value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Fixed-point text; "%n" adds thousands separators (",") as Delphi's default locale does.
std::string FloatText(double value, char type, int precision)
{
    std::string text;
    switch (type) {
    case 'f':
    case 'n':
    case 'm':
        text = PrintDouble("%.*f", precision < 0 ? 2 : precision, value);
        break;
    case 'e':
        // Precision counts significant digits here, so precision-1 of them go after the point; the
        // default of 14 decimals gives 15 significant digits.
        text = PrintDouble("%.*E", precision < 0 ? 14 : std::max(precision - 1, 0), value);
        break;
    default: // 'g'
        // A precision of 0 is raised to 1, since %G shows at least one digit.
        text = PrintDouble("%.*G", precision < 0 ? 15 : std::max(precision, 1), value);
        break;
    }
    if (type == 'n' || type == 'm') {
        const auto dot = text.find('.');
        const size_t intEnd = dot == std::string::npos ? text.size() : dot;
        // The sign stays ahead of the grouping. Example: "-1234567.50" has intStart 1 and intEnd
        // 8. A comma goes before each later digit with a multiple of three integer digits after
        // it, giving "-1,234,567.50".
        const size_t intStart = (text[0] == '-') ? 1 : 0;
        std::string grouped(text, 0, intStart);
        for (size_t i = intStart; i < intEnd; ++i) {
            if (i > intStart && (intEnd - i) % 3 == 0)
                grouped += ',';
            grouped += text[i];
        }
        grouped.append(text, intEnd, std::string::npos);
        text = grouped;
    }
    return text;
}

std::string FormatOne(const FormatArg& arg, const Spec& spec, const std::string& format)
{
    const auto& v = arg.Value();
    switch (spec.type) {
    case 's': {
        // Only text fits "%s". A precision keeps that many characters from the first one, through
        // Utf8Copy's 1-based start.
        if (!std::holds_alternative<std::string>(v))
            Invalid(format);
        std::string text = std::get<std::string>(v);
        if (spec.precision >= 0)
            return Utf8Copy(text, 1, spec.precision);
        return text;
    }
    case 'd':
    case 'u':
        if (!std::holds_alternative<int64_t>(v))
            Invalid(format);
        return IntegerText(std::get<int64_t>(v), spec.precision);
    case 'x':
        if (!std::holds_alternative<int64_t>(v))
            Invalid(format);
        return HexText(std::get<int64_t>(v), spec.precision);
    case 'f':
    case 'n':
    case 'm':
    case 'e':
    case 'g': {
        double value;
        // An integer argument raises here instead of being converted to double.
        if (std::holds_alternative<double>(v))
            value = std::get<double>(v);
        else
            Invalid(format);
        return FloatText(value, spec.type, spec.precision);
    }
    default:
        // Any other letter raises. Invalid never returns, so nothing follows the switch.
        Invalid(format);
    }
}

// A number written in the format ("%12s", "%.3d", "%2:s"): the digits at i,
// or -1 when there are none. More than kMaxFormatNumber raises.
int64_t ReadNumber(const std::string& format, size_t& i)
{
    // Starting at -1 tells "no digits" apart from an explicit 0. The bound is checked after each
    // digit, so the value stays far inside int64_t.
    int64_t value = -1;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        if (value > kMaxFormatNumber)
            Invalid(format);
        ++i;
    }
    return value;
}

// The integer argument a "*" takes; one beyond kMaxFormatNumber either way raises.
int64_t StarArgument(const std::string& format, const std::vector<FormatArg>& args, size_t& nextArg)
{
    // Consumes the next argument, which must be a whole number. A negative width leaves text
    // unpadded, and Format turns a negative precision into 0.
    if (nextArg >= args.size() || !std::holds_alternative<int64_t>(args[nextArg].Value()))
        Invalid(format);
    const int64_t value = std::get<int64_t>(args[nextArg++].Value());
    if (value > kMaxFormatNumber || value < -kMaxFormatNumber)
        Invalid(format);
    return value;
}

int ReadNumberOrStar(const std::string& format, size_t& i, const std::vector<FormatArg>& args, size_t& nextArg)
{
    if (i < format.size() && format[i] == '*') {
        ++i;
        return static_cast<int>(StarArgument(format, args, nextArg));
    }
    return static_cast<int>(ReadNumber(format, i));
}

// An explicit argument index ("%1:s", "%*:s") must name an argument that exists.
size_t ArgumentIndex(const std::string& format, int64_t index, const std::vector<FormatArg>& args)
{
    if (index < 0 || static_cast<uint64_t>(index) >= args.size())
        Invalid(format);
    return static_cast<size_t>(index);
}

} // namespace

std::string Format(const std::string& format, std::initializer_list<FormatArg> argList)
{
    const std::vector<FormatArg> args(argList);
    std::string out;
    out.reserve(format.size() + 32);
    size_t nextArg = 0;
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= format.size())
            Invalid(format);
        if (format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Optional argument index "N:".
        size_t lookahead = i;
        // Digits count as an index only when ":" follows them. Otherwise i stays put and the same
        // digits are read again as the width, so "%12s" pads while "%1:s" selects.
        while (lookahead < format.size() && std::isdigit(static_cast<unsigned char>(format[lookahead])))
            ++lookahead;
        if (lookahead > i && lookahead < format.size() && format[lookahead] == ':') {
            // Later placeholders without an index carry on after this one: "%1:s %s" with a, b, c
            // gives "b c".
            nextArg = ArgumentIndex(format, ReadNumber(format, i), args);
            ++i;
        } else if (i < format.size() && format[i] == '*' && i + 1 < format.size() && format[i + 1] == ':') {
            // In "%*:s" the index itself is taken from the next argument, which is consumed before
            // the position moves.
            nextArg = ArgumentIndex(format, StarArgument(format, args, nextArg), args);
            i += 2;
        }
        Spec spec;
        if (i < format.size() && format[i] == '-') {
            spec.leftAlign = true;
            ++i;
        }
        spec.width = ReadNumberOrStar(format, i, args, nextArg);
        if (i < format.size() && format[i] == '.') {
            ++i;
            spec.precision = ReadNumberOrStar(format, i, args, nextArg);
            // A "." with no digits reads -1 and becomes 0, so "%.f" prints no decimals.
            if (spec.precision < 0)
                spec.precision = 0;
        }
        if (i >= format.size())
            Invalid(format);
        spec.type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        ++i;
        // Checked after any "*" arguments were taken, so "%*d" needs two arguments.
        if (nextArg >= args.size())
            Invalid(format);
        out += Pad(FormatOne(args[nextArg++], spec, format), spec);
    }
    return out;
}

} // namespace qvt
