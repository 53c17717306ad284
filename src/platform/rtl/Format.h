#pragma once
// Delphi-compatible Format: "%s", "%d", "%u", "%x", "%f", "%g", "%n", "%m",
// "%e", "%p"-free subset with index ("%0:s"), flags "-", width and precision
// ("%5.2f", "%*d" taken from the arguments), and "%%". An argument that does
// not fit its placeholder, too few arguments, an argument index that names
// no argument, or a width, precision or index beyond 1,000,000 raises
// EConvertError.
// Templates and messages never go through printf.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

namespace qvt {

/// One argument of Format: text, a whole number or a floating-point number.
class FormatArg {
public:
    FormatArg(const std::string& s) : value_(s) {}
    FormatArg(std::string&& s) : value_(std::move(s)) {}
    FormatArg(const char* s) : value_(std::string(s ? s : "")) {}
    FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}

    const std::variant<std::string, int64_t, double>& Value() const { return value_; }

private:
    std::variant<std::string, int64_t, double> value_;
};

/// Formats `format` with `args` the way Delphi's SysUtils.Format does.
std::string Format(const std::string& format, std::initializer_list<FormatArg> args);

} // namespace qvt
