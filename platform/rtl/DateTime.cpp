/*
 * Converts between day-count date-times, calendar fields, Unix seconds and text. Encoding checks
 * the fields, turns the date into a day number and the time into a fraction of a day, and joins
 * them by the sign rule. Decoding, weekday, Unix and formatting calls pass through one split into
 * day number and rounded milliseconds, so they agree near midnight. Parsing runs a small cursor
 * over the text, checks the fields through the encoders and joins day and milliseconds at the end.
 * No mutable state is kept between calls.
 */
#include "platform/rtl/DateTime.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Day numbers count from 1899-12-30 = 0. The conversions between day numbers
// and civil dates are the proleptic Gregorian ones (days from 1970-01-01 in
// the classic era-based form, shifted by UnixDateDelta).
int64_t DayNumberFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the year's end, where it shifts no later month.
  y -= m <= 2;
  // Integer division truncates toward zero, so the -399 makes it round down for negative years and
  // keeps yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, with March as 0: April gives (153 + 2) / 5 = 31, May gives (306 + 2) /
  // 5 = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, so
  // 584388 + 135080 - 719468 = 0, and the shift yields 25569.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + UnixDateDelta;
}

void CivilFromDayNumber(int64_t ADayNumber, int64_t& y, unsigned& m, unsigned& d) {
  // Undoes the shift of DayNumberFromCivil, so z counts days from 1 March of year 0.
  const int64_t z = ADayNumber - UnixDateDelta + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the final day of
  // an era: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where leaving it out would give
  // 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month with March as 0, the inverse of the month formula above; the lines below turn it back
  // into 1..12 and move January and February into the next civil year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A day number and a time of day in milliseconds, combined by the sign rule.
TDateTime Combine(int64_t ADayNumber, int64_t AMSecOfDay) {
  const double time = static_cast<double>(AMSecOfDay) / static_cast<double>(MSecsPerDay);
  const double date = static_cast<double>(ADayNumber);
  // Day -2 at 12:00 becomes -2.5: below zero the time is subtracted so that truncation still
  // recovers the day.
  return TDateTime(ADayNumber < 0 ? date - time : date + time);
}

// The day number and the time of day (rounded to the millisecond) of a value;
// a time that rounds to 24:00 moves to 00:00 of the following calendar day.
void Split(TDateTime ADateTime, int64_t& ADayNumber, int64_t& AMSecOfDay) {
  // Truncation, not floor, matches Combine: -2.5 gives day -2 and a fraction of 0.5, that is
  // 12:00.
  const double whole = std::trunc(ADateTime.Value);
  const double frac = std::fabs(ADateTime.Value - whole);
  ADayNumber = static_cast<int64_t>(whole);
  AMSecOfDay = std::llround(frac * static_cast<double>(MSecsPerDay));
  // Day numbers grow with the calendar on both sides of zero, so the carry is +1 for negative days
  // too: day -2 at 24:00 is day -1 at 00:00.
  if (AMSecOfDay >= MSecsPerDay) {
    AMSecOfDay -= MSecsPerDay;
    ++ADayNumber;
  }
}

// AWidth is a minimum: 5 at width 2 gives "05", while longer numbers are written in full.
void Append(std::string& AOut, int64_t AValue, int AWidth) {
  std::string digits = std::to_string(AValue);
  if (static_cast<int>(digits.size()) < AWidth) AOut.append(static_cast<size_t>(AWidth) - digits.size(), '0');
  AOut += digits;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsLeapYear(uint16_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

uint16_t DaysInAMonth(uint16_t AYear, uint16_t AMonth) {
  static const uint16_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth < 1 || AMonth > 12) return 0;
  return static_cast<uint16_t>(days[AMonth - 1] + (AMonth == 2 && IsLeapYear(AYear) ? 1 : 0));
}

bool TryEncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay, TDateTime& ADate) {
  // The month is checked before the day limit is looked up, and ADate is left untouched on
  // failure.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInAMonth(AYear, AMonth))
    return false;
  ADate = TDateTime(static_cast<double>(DayNumberFromCivil(AYear, AMonth, ADay)));
  return true;
}

TDateTime EncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay) {
  TDateTime result;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec, TDateTime& ATime) {
  const bool endOfDay = AHour == 24 && AMin == 0 && ASec == 0 && AMSec == 0;
  if (!endOfDay && (AHour > 23 || AMin > 59 || ASec > 59 || AMSec > 999)) return false;
  // Widened to 64 bits before multiplying. 13:45 gives 49500000 ms, and 24:00 gives exactly 1.0
  // day.
  const int64_t ms = ((int64_t(AHour) * 60 + AMin) * 60 + ASec) * 1000 + AMSec;
  ATime = TDateTime(static_cast<double>(ms) / static_cast<double>(MSecsPerDay));
  return true;
}

TDateTime EncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec) {
  TDateTime result;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

TDateTime EncodeDateTime(uint16_t AYear, uint16_t AMonth, uint16_t ADay, uint16_t AHour, uint16_t AMin,
                         uint16_t ASec, uint16_t AMSec) {
  const TDateTime date = EncodeDate(AYear, AMonth, ADay);
  const TDateTime time = EncodeTime(AHour, AMin, ASec, AMSec);
  // Same sign rule as Combine, applied to two values that were already checked.
  return TDateTime(date.Value < 0 ? date.Value - time.Value : date.Value + time.Value);
}

void DecodeDate(TDateTime ADateTime, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay) {
  int64_t day = 0, ms = 0;
  // Split may carry into the next day, so the date is taken after rounding and matches what
  // DecodeTime reports for the same value.
  Split(ADateTime, day, ms);
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDayNumber(day, y, m, d);
  AYear = static_cast<uint16_t>(y);
  AMonth = static_cast<uint16_t>(m);
  ADay = static_cast<uint16_t>(d);
}

void DecodeTime(TDateTime ADateTime, uint16_t& AHour, uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec) {
  int64_t day = 0, ms = 0;
  Split(ADateTime, day, ms);
  // Peels units from the smallest up: 49500250 ms leaves 250 ms, then 0 s, then 45 min, then 13 h.
  AMSec = static_cast<uint16_t>(ms % 1000);
  ms /= 1000;
  ASec = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  AMin = static_cast<uint16_t>(ms % 60);
  AHour = static_cast<uint16_t>(ms / 60);
}

void DecodeDateTime(TDateTime ADateTime, uint16_t& AYear, uint16_t& AMonth, uint16_t& ADay, uint16_t& AHour,
                    uint16_t& AMin, uint16_t& ASec, uint16_t& AMSec) {
  DecodeDate(ADateTime, AYear, AMonth, ADay);
  DecodeTime(ADateTime, AHour, AMin, ASec, AMSec);
}

int32_t DayOfWeek(TDateTime ADateTime) {
  int64_t day = 0, ms = 0;
  // In the formula below, the added 7 and second remainder keep negative days in range: day -7
  // gives -1, then 6, then 7, a Saturday like day 0.
  Split(ADateTime, day, ms);
  // Day 0 (1899-12-30) was a Saturday, 7 in the platform's numbering.
  return static_cast<int32_t>(((day + 6) % 7 + 7) % 7) + 1;
}

// Works on the raw value without rounding, so a time less than half a millisecond before midnight
// keeps its day here while DecodeDate reports the next one.
TDateTime DateOf(TDateTime ADateTime) { return TDateTime(std::trunc(ADateTime.Value)); }

TDateTime TimeOf(TDateTime ADateTime) { return TDateTime(std::fabs(ADateTime.Value - std::trunc(ADateTime.Value))); }

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // tm counts years from 1900 and months from 0. Seconds can be 60 in a leap second, which the
  // encoder would refuse with an exception, hence the cap at 59. Milliseconds come from the same
  // clock reading as the other fields.
  return EncodeDateTime(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                        static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
                        static_cast<uint16_t>(local.tm_min), static_cast<uint16_t>(std::min(local.tm_sec, 59)),
                        static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return DateOf(Now()); }

TDateTime UnixToDateTime(int64_t AUnixTime) {
  int64_t days = AUnixTime / SecsPerDay;
  int64_t secs = AUnixTime % SecsPerDay;
  // The remainder takes the sign of the dividend, so times before 1970 borrow a day: -1 becomes
  // day -1 and second 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += SecsPerDay;
    --days;
  }
  return Combine(days + UnixDateDelta, secs * 1000);
}

int64_t DateTimeToUnix(TDateTime ADateTime) {
  int64_t day = 0, ms = 0;
  Split(ADateTime, day, ms);
  // ms is never negative after Split, so adding 500 rounds half up; 86399500 ms gives 86400 s and
  // so runs into the next day without a separate carry.
  return (day - UnixDateDelta) * SecsPerDay + (ms + 500) / 1000;
}

// --- Text forms ---------------------------------------------------------------------------

std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime) {
  return FormatDateTime(AFormat, ADateTime, TFormatSettings::Invariant());
}

std::string FormatDateTime(std::string_view AFormat, TDateTime ADateTime, const TFormatSettings& ASettings) {
  uint16_t year, month, day, hour, minute, sec, msec;
  DecodeDateTime(ADateTime, year, month, day, hour, minute, sec, msec);
  std::string out;
  // Tells whether the next run of m means minutes. Letter specifiers set or clear it; separators,
  // quoted text and other characters leave it alone, so "hh:mm" prints minutes and "yyyy-mm" the
  // month.
  bool afterHour = false;
  size_t i = 0;
  while (i < AFormat.size()) {
    const char c = AFormat[i];
    if (c == '\'' || c == '"') {
      const size_t end = AFormat.find(c, i + 1);
      // An unclosed quote copies everything up to the end of the pattern.
      const size_t stop = end == std::string_view::npos ? AFormat.size() : end;
      out.append(AFormat.substr(i + 1, stop - i - 1));
      i = stop == AFormat.size() ? stop : stop + 1;
      continue;
    }
    const char l = Lower(c);
    // Measures the run of the same letter, ignoring case; its length selects the padding and the
    // whole run is consumed at once.
    size_t n = 1;
    while (i + n < AFormat.size() && Lower(AFormat[i + n]) == l) ++n;
    switch (l) {
      case 'y':
        if (n <= 2) Append(out, year % 100, 2);
        else Append(out, year, 4);
        afterHour = false;
        break;
      case 'm':
        if (afterHour) Append(out, minute, n >= 2 ? 2 : 1);
        else Append(out, month, n >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'd': Append(out, day, n >= 2 ? 2 : 1); afterHour = false; break;
      case 'h': Append(out, hour, n >= 2 ? 2 : 1); afterHour = true; break;
      case 'n': Append(out, minute, n >= 2 ? 2 : 1); afterHour = false; break;
      case 's': Append(out, sec, n >= 2 ? 2 : 1); afterHour = false; break;
      case 'z': Append(out, msec, n >= 3 ? 3 : 1); afterHour = false; break;
      case '/': out.append(n, ASettings.DateSeparator); break;
      case ':': out.append(n, ASettings.TimeSeparator); break;
      default: out.append(AFormat.substr(i, n)); break;
    }
    i += n;
  }
  return out;
}

std::string DateTimeToStr(TDateTime ADateTime) { return DateTimeToStr(ADateTime, TFormatSettings::Invariant()); }

std::string DateTimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings) {
  std::string result = FormatDateTime(ASettings.ShortDateFormat, ADateTime, ASettings);
  uint16_t h, n, s, ms;
  DecodeTime(ADateTime, h, n, s, ms);
  // Tests the rounded fields, not the raw fraction, so a value that rounds to midnight prints only
  // the date, already moved to the next day.
  if (h != 0 || n != 0 || s != 0 || ms != 0) result += ' ' + FormatDateTime(ASettings.LongTimeFormat, ADateTime, ASettings);
  return result;
}

namespace {

// A forward cursor over text it does not own, so the text must outlive it. A failed Char or Number
// consumes nothing, but the scan functions built on them may stop midway, and the caller must then
// use Seek to go back.
class TScanner {
public:
  explicit TScanner(std::string_view AText) : FText(AText) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  void SkipBlanks() { while (!AtEnd() && (FText[FPos] == ' ' || FText[FPos] == '\t')) ++FPos; }
  bool Char(char c) {
    if (Peek() != c) return false;
    ++FPos;
    return true;
  }
  // Up to 9 digits; the number of digits read in ADigits.
  bool Number(int64_t& AValue, int* ADigits = nullptr) {
    int digits = 0;
    AValue = 0;
    // Nine digits keep the value below 1000000000; further digits stay unread and make the
    // caller's next expected separator fail.
    while (!AtEnd() && FText[FPos] >= '0' && FText[FPos] <= '9' && digits < 9) {
      AValue = AValue * 10 + (FText[FPos] - '0');
      ++FPos;
      ++digits;
    }
    if (ADigits) *ADigits = digits;
    return digits > 0;
  }
  size_t Pos() const { return FPos; }
  void Seek(size_t APos) { FPos = APos; }

private:
  std::string_view FText;
  size_t FPos = 0;
};

// The order of year, month and day in a date pattern: "ymd", "dmy", "mdy"...
std::string DateOrder(std::string_view AFormat) {
  std::string order;
  for (char c : AFormat) {
    const char l = Lower(c);
    if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos) order += l;
  }
  // Each letter counts at its first appearance, so "dd.mm.yyyy" gives "dmy". The result has
  // exactly three letters in either case, which ScanDate relies on when indexing it.
  return order.size() == 3 ? order : "ymd";
}

bool ScanTime(TScanner& S, const TFormatSettings& ASettings, int64_t& AMSec) {
  int64_t h = 0, n = 0, s = 0, ms = 0;
  if (!S.Number(h) || !S.Char(ASettings.TimeSeparator) || !S.Number(n)) return false;
  if (S.Char(ASettings.TimeSeparator)) {
    if (!S.Number(s)) return false;
    if (S.Char(ASettings.DecimalSeparator)) {
      int digits = 0;
      int64_t frac = 0;
      if (!S.Number(frac, &digits)) return false;
      // Scales by the number of digits read: ".5" is 5 * 1000 / 10 = 500 ms and ".050" is 50 ms.
      ms = std::llround(static_cast<double>(frac) * 1000.0 / std::pow(10.0, digits));
    }
  }
  TDateTime t;
  // Values are capped before narrowing to 16 bits, where 65537 would wrap to 1; 99 is out of range
  // for hours, minutes and seconds alike, so the encoder refuses it.
  if (ms > 999 || !TryEncodeTime(static_cast<uint16_t>(std::min<int64_t>(h, 99)), static_cast<uint16_t>(std::min<int64_t>(n, 99)),
                                 static_cast<uint16_t>(std::min<int64_t>(s, 99)), static_cast<uint16_t>(ms), t))
    return false;
  // The encoded value serves only as a check; the result is built from integers, so no fraction
  // has to be converted back.
  AMSec = ((h * 60 + n) * 60 + s) * 1000 + ms;
  return true;
}

bool ScanDate(TScanner& S, const TFormatSettings& ASettings, int64_t& ADayNumber) {
  int64_t v[3] = {0, 0, 0};
  if (!S.Number(v[0]) || !S.Char(ASettings.DateSeparator) || !S.Number(v[1]) ||
      !S.Char(ASettings.DateSeparator) || !S.Number(v[2]))
    return false;
  const std::string order = DateOrder(ASettings.ShortDateFormat);
  int64_t y = 0, m = 0, d = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (order[i] == 'y') y = v[i];
    else if (order[i] == 'm') m = v[i];
    else d = v[i];
  }
  TDateTime date;
  // The upper bounds are checked before narrowing to 16 bits so that a large number cannot wrap
  // into a valid field; zeros and short months are left to TryEncodeDate. Years are taken as
  // written, with no century added.
  if (y > 9999 || m > 12 || d > 31 ||
      !TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), date))
    return false;
  ADayNumber = static_cast<int64_t>(date.Value);
  return true;
}

}  // namespace

bool TryStrToDateTime(std::string_view AText, TDateTime& AValue) {
  return TryStrToDateTime(AText, AValue, TFormatSettings::Invariant());
}

bool TryStrToDateTime(std::string_view AText, TDateTime& AValue, const TFormatSettings& ASettings) {
  TScanner s(AText);
  s.SkipBlanks();
  const size_t start = s.Pos();
  int64_t day = 0, ms = 0;
  // A date is tried first. If that fails, the text is read as a time alone with day 0, so "06:00"
  // gives 0.25.
  if (ScanDate(s, ASettings, day)) {
    const size_t afterDate = s.Pos();
    s.SkipBlanks();
    if (!s.AtEnd()) {
      // With no blank after the date, one date separator must lead to the time, as in
      // "2024-02-29-13:45" when the separator is "-".
      if (s.Pos() == afterDate && !s.Char(ASettings.DateSeparator)) return false;
      s.SkipBlanks();
      if (!ScanTime(s, ASettings, ms)) return false;
    }
  } else {
    // ScanDate may already have consumed the first number, such as the 13 of "13:45", so the time
    // is read again from the start.
    s.Seek(start);
    if (!ScanTime(s, ASettings, ms)) return false;
  }
  s.SkipBlanks();
  // Leftover text refuses the whole input; AValue is written only once everything has been read.
  if (!s.AtEnd()) return false;
  AValue = Combine(day, ms);
  return true;
}

TDateTime StrToDateTime(std::string_view AText) { return StrToDateTime(AText, TFormatSettings::Invariant()); }

TDateTime StrToDateTime(std::string_view AText, const TFormatSettings& ASettings) {
  TDateTime result;
  if (!TryStrToDateTime(AText, result, ASettings))
    throw EConvertError("'" + std::string(AText) + "' is not a valid date and time");
  return result;
}

}  // namespace kyx
