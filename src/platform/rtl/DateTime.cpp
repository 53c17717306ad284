/*
 * Converts between calendar fields and TDateTime, a double counting days since 1899-12-30, by
 * going through day counts relative to 1970-01-01. Encoding checks each field's range, then
 * combines the day number with the time of day as a fraction. Decoding rounds to whole
 * milliseconds and splits the value back into fields. FormatDateTime turns each run of pattern
 * letters into a field. Now reads a replaceable clock under a mutex and falls back to the C
 * library's local time.
 */
#include "platform/rtl/DateTime.h"

#include "platform/rtl/RtlException.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace qvt {

namespace {

constexpr long long kMsPerDay = 86400000LL;

// Shifts the year so it starts in March, putting the leap day at its end, and counts in 400-year
// eras of 146097 days. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
// 4*146097+135080-719468 gives 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468; // days since 1970-01-01
}

// Inverse of DaysFromCivil with the same March-based eras: z=0 gives 1970-01-01.
void CivilFromDays(long long z, int& year, int& month, int& day)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 is 25569 days before 1970-01-01.
constexpr long long kDelphiToUnixDays = 25569;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12. TryEncodeDate tests m before calling this, so the array index stays in
    // range.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

bool TryEncodeDate(int y, int m, int d, TDateTime& result)
{
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return false;
    // For 2000-01-01, DaysFromCivil gives 10957, and adding 25569 gives 36526.
    result = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kDelphiToUnixDays);
    return true;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& result)
{
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        return false;
    // A fraction of a day: 12:00:00.000 is 43200000 ms, which gives 0.5.
    result = static_cast<double>(((h * 60LL + n) * 60LL + s) * 1000LL + ms) / kMsPerDay;
    return true;
}

std::mutex& ClockLock()
{
    // Function-local statics are initialised on first use, so the lock exists before any caller of
    // Now or SetClock needs it.
    static std::mutex lock;
    return lock;
}

std::function<TDateTime()>& ClockFunction()
{
    static std::function<TDateTime()> clock;
    return clock;
}

TDateTime SystemNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The milliseconds come from the same reading as the seconds, so they are consistent with
    // them.
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<int>(ms % 1000));
}

std::string Padded(int value, size_t width)
{
    std::string text = std::to_string(value);
    // Pads on the left and never truncates: 7 with width 2 gives "07".
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

size_t RunLength(const std::string& pattern, size_t i, char lowerLetter)
{
    size_t n = 0;
    // Counts consecutive copies of the letter in either case, so "Yy" is a run of 2.
    while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == lowerLetter)
        ++n;
    return n;
}

} // namespace

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime result;
    if (!TryEncodeTime(hour, minute, second, millisecond, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& result)
{
    TDateTime date, time;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, millisecond, time))
        return false;
    // Before 1899-12-30 the day number is negative and the time is subtracted, so the absolute
    // fraction still holds the time of day, as DecodeDateTime reads it.
    result = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    TDateTime result;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    // Whole milliseconds, rounded, as the class library does; the date part
    // is the integral part and the time the absolute fraction.
    long long days = static_cast<long long>(std::trunc(value));
    long long ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
    // Rounding can reach a full day. For example, 0.99999999999 rounds to 86400000 ms and becomes
    // 00:00:00.000 of the next day.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value >= 0 ? 1 : -1;
    }
    DateTimeParts parts;
    CivilFromDays(days - kDelphiToUnixDays, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    char lastToken = 0;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const size_t close = pattern.find(c, i + 1);
            const size_t end = close == std::string::npos ? pattern.size() : close;
            out.append(pattern, i + 1, end - i - 1);
            // An unclosed quote copies the rest of the pattern as literal text.
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t n = RunLength(pattern, i, lower);
        switch (lower) {
        case 'y':
            // A run of 1 or 2 gives the year modulo 100 in two digits (2024 gives "24"). A run of
            // 3 or more gives four digits.
            out += n <= 2 ? Padded(p.year % 100, 2) : Padded(p.year, 4);
            break;
        case 'm':
            // Because ":" is not a letter, it leaves lastToken alone. So in "hh:mm" the "mm" still
            // follows 'h' and prints minutes.
            if (lastToken == 'h')
                out += n >= 2 ? Padded(p.minute, 2) : std::to_string(p.minute);
            else
                out += n >= 2 ? Padded(p.month, 2) : std::to_string(p.month);
            break;
        case 'd':
            out += n >= 2 ? Padded(p.day, 2) : std::to_string(p.day);
            break;
        case 'h':
            out += n >= 2 ? Padded(p.hour, 2) : std::to_string(p.hour);
            break;
        case 'n':
            out += n >= 2 ? Padded(p.minute, 2) : std::to_string(p.minute);
            break;
        case 's':
            out += n >= 2 ? Padded(p.second, 2) : std::to_string(p.second);
            break;
        case 'z':
            out += n >= 3 ? Padded(p.millisecond, 3) : std::to_string(p.millisecond);
            break;
        default:
            // Characters that are not field letters are copied once per character of their run.
            out.append(n, c);
            break;
        }
        // Every letter updates lastToken, including letters that are not fields.
        if (lower >= 'a' && lower <= 'z')
            lastToken = lower;
        i += n;
    }
    return out;
}

TDateTime Now()
{
    {
        // The lock is held while the replacement clock runs, so SetClock cannot swap it mid-call.
        // The system clock is read after the lock is released.
        std::lock_guard<std::mutex> guard(ClockLock());
        if (ClockFunction())
            return ClockFunction()();
    }
    return SystemNow();
}

void SetClock(std::function<TDateTime()> clock)
{
    std::lock_guard<std::mutex> guard(ClockLock());
    ClockFunction() = std::move(clock);
}

unsigned long long TickCount()
{
    // steady_clock never goes back when the wall clock is changed, which keeps the differences
    // between readings valid durations.
    return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
}

} // namespace qvt
