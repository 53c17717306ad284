#pragma once
// TDateTime as the component model keeps it: days since 1899-12-30 as a
// double, the fraction being the time of day. Local time comes from the C
// library (honouring TZ) through a clock that tests can replace.

#include <functional>
#include <string>

namespace qvt {

using TDateTime = double;

/// Raises EConvertError for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
/// False (and no exception) when the values do not make a valid date-time.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& result);

struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
DateTimeParts DecodeDateTime(TDateTime value);

/// Delphi FormatDateTime with the patterns the library uses: yyyy, yy, mm, m,
/// dd, d, hh, h, nn, n, ss, s, zzz, z, "/" and ":" (printed as themselves),
/// text between double or single quotes, and any other character as itself.
/// "mm" right after an hour element means minutes, as in Delphi.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

/// The current local time, from the replaceable clock.
TDateTime Now();
/// Replaces the clock for the whole process (tests); an empty function restores the system clock.
void SetClock(std::function<TDateTime()> clock);

/// Milliseconds since an arbitrary start (monotonic), for durations.
unsigned long long TickCount();

} // namespace qvt
