#include "platform/rtl/Format.h"

#include "platform/rtl/RtlException.h"
#include "platform/rtl/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qvt {

namespace {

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
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(value), 16);
    std::string digits(buffer, end);
    for (auto& c : digits)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

// Fixed-point text; "%n" adds thousands separators (",") as Delphi's default locale does.
std::string FloatText(double value, char type, int precision)
{
    char buffer[512];
    switch (type) {
    case 'f':
    case 'n':
    case 'm':
        std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : precision, value);
        break;
    case 'e':
        std::snprintf(buffer, sizeof buffer, "%.*E", precision < 0 ? 14 : std::max(precision - 1, 0), value);
        break;
    default: // 'g'
        std::snprintf(buffer, sizeof buffer, "%.*G", precision < 0 ? 15 : std::max(precision, 1), value);
        break;
    }
    std::string text(buffer);
    if (type == 'n' || type == 'm') {
        const auto dot = text.find('.');
        const size_t intEnd = dot == std::string::npos ? text.size() : dot;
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
        if (std::holds_alternative<double>(v))
            value = std::get<double>(v);
        else
            Invalid(format);
        return FloatText(value, spec.type, spec.precision);
    }
    default:
        Invalid(format);
    }
}

int ReadNumberOrStar(const std::string& format, size_t& i, const std::vector<FormatArg>& args, size_t& nextArg)
{
    if (i < format.size() && format[i] == '*') {
        ++i;
        if (nextArg >= args.size() || !std::holds_alternative<int64_t>(args[nextArg].Value()))
            Invalid(format);
        return static_cast<int>(std::get<int64_t>(args[nextArg++].Value()));
    }
    int value = -1;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        ++i;
    }
    return value;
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
        while (lookahead < format.size() && std::isdigit(static_cast<unsigned char>(format[lookahead])))
            ++lookahead;
        if (lookahead > i && lookahead < format.size() && format[lookahead] == ':') {
            nextArg = static_cast<size_t>(std::stoul(format.substr(i, lookahead - i)));
            i = lookahead + 1;
        } else if (i < format.size() && format[i] == '*' && i + 1 < format.size() && format[i + 1] == ':') {
            if (nextArg >= args.size() || !std::holds_alternative<int64_t>(args[nextArg].Value()))
                Invalid(format);
            nextArg = static_cast<size_t>(std::get<int64_t>(args[nextArg].Value()));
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
            if (spec.precision < 0)
                spec.precision = 0;
        }
        if (i >= format.size())
            Invalid(format);
        spec.type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        ++i;
        if (nextArg >= args.size())
            Invalid(format);
        out += Pad(FormatOne(args[nextArg++], spec, format), spec);
    }
    return out;
}

} // namespace qvt
