#pragma once
// Date and time as the platform counts them: a TDateTime is a number of days
// since 1899-12-30 00:00 whose fraction is the time of day.
//
// Dates before 1899-12-30 are negative; their fraction is still the time of
// day, whatever the sign: -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.
// So arithmetic across zero (adding hours to a negative date) is not plain
// addition; encode and decode through the functions below.
//
//   TDateTime t = EncodeDateTime(2024, 2, 29, 13, 45, 0, 0);
//   uint16_t y, m, d;
//   DecodeDate(t, y, m, d);
//   std::string s = FormatDateTime("yyyy-mm-dd-hh:nn:ss", t);

#include <cstdint>
#include <string>
#include <string_view>

namespace kyx {

struct TFormatSettings;

// A distinct type (not a plain double) so that run-time type information can
// tell date-time properties from other floats; it converts to and from double
// implicitly, so it calculates like one.
struct TDateTime {
  double Value = 0.0;

  constexpr TDateTime() = default;
  constexpr TDateTime(double AValue) : Value(AValue) {}
  constexpr operator double() const { return Value; }

  TDateTime& operator+=(double ADays) { Value += ADays; return *this; }
  TDateTime& operator-=(double ADays) { Value -= ADays; return *this; }
};

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = 24 * 60 * 60;
inline constexpr int64_t MSecsPerDay = int64_t(SecsPerDay) * 1000;
// Days from 1899-12-30 to 1970-01-01.
inline constexpr int32_t UnixDateDelta = 25569;

bool IsLeapYear(uint16_t AYear);
// 28..31; 0 for a month outside 1..12.
uint16_t DaysInAMonth(uint16_t AYear, uint16_t AMonth);

// Years 1..9999. The raising forms raise EConvertError
// "Invalid argument to date encode" / "Invalid argument to time encode".
bool TryEncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay, TDateTime& ADate);
TDateTime EncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay);
// Hours 0..23 (24:00:00.000 is accepted as the end of the day), minutes and
// seconds 0..59, milliseconds 0..999.
bool TryEncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec, TDateTime& ATime);
TDateTime EncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec);
// The date plus the time, following the sign rule above.
TDateTime EncodeDateTime(uint16_t AYear, uint16_t AMonth, uint16_t ADay, uint16_t AHour, uint16_t AMin,
                         uint16_t ASec, uint16_t AMSec);

// Decoding rounds to the nearest millisecond first, so 23:59:59.9996 decodes
// as 00:00:00.000 of the next day.
void DecodeDate(TDateTime ADateTime, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay);
void DecodeTime(TDateTime ADateTime, uint16_t& AHour, uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec);
void DecodeDateTime(TDateTime ADateTime, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& AHour,
                    uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec);
// 1 = Sunday .. 7 = Saturday.
int32_t DayOfWeek(TDateTime ADateTime);

// The date part (time 00:00) and the time part (date 1899-12-30) of a value.
TDateTime DateOf(TDateTime ADateTime);
TDateTime TimeOf(TDateTime ADateTime);

// Local date and time, to the millisecond; the date of today.
TDateTime Now();
TDateTime Date();

// Seconds since 1970-01-01 00:00 (no time zone applied either way). Times
// before 1899-12-30 are converted with the sign rule, and DateTimeToUnix
// rounds to the nearest second.
TDateTime UnixToDateTime(int64_t AUnixTime);
int64_t DateTimeToUnix(TDateTime ADateTime);

// Pattern formatting. Specifiers (letter case ignored): yyyy, yy, m, mm
// (month; minutes when it follows h or hh), d, dd, h, hh, n, nn, s, ss, z,
// zzz; "/" and ":" stand for the settings' date and time separators; text in
// '...' or "..." is copied; any other character is copied.
std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime);
std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime, const TFormatSettings& ASettings);
// The settings' ShortDateFormat, then (when the time is not 00:00:00.000)
// a blank and the LongTimeFormat.
std::string DateTimeToStr(TDateTime ADateTime);
std::string DateTimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings);

// Reads a date in the order of the settings' ShortDateFormat (year, month and
// day as numbers separated by the DateSeparator), optionally followed by a
// time "h:n[:s[.zzz]]" separated from the date by blanks or by one
// DateSeparator; or a time alone. Leading and trailing blanks are allowed.
// StrToDateTime raises EConvertError "'%s' is not a valid date and time".
bool TryStrToDateTime(std::string_view AText, TDateTime& AValue);
bool TryStrToDateTime(std::string_view AText, TDateTime& AValue, const TFormatSettings& ASettings);
TDateTime StrToDateTime(std::string_view AText);
TDateTime StrToDateTime(std::string_view AText, const TFormatSettings& ASettings);

}  // namespace kyx
