/*
 * Checks encoding, decoding, formatting and parsing of TDateTime, a count of days whose fraction
 * is the time of day and whose day 0 is 1899-12-30. A table of reference rows drives the
 * conversions in both directions, including Unix times and weekdays. Separate tests cover what the
 * table may not show: values before day 0, rounding over midnight, refused arguments and the
 * separators taken from TFormatSettings. The last test compares Now with the system's local time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {
namespace {

struct TReferenceRow {
  uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  double Serial;
  int64_t Unix;
  int32_t WeekDay;
};

// Rows computed with Python's datetime by tests/reference/make_datetime.py.
std::vector<TReferenceRow> LoadReference() {
  // A file that cannot be opened raises nothing here and gives an empty list; the minimum row
  // count asserted by the caller turns that into a failure.
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/datetime_reference.csv");
  std::vector<TReferenceRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // With blanks in place of commas, the stream operators below can read the fields one after
    // another.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream s(line);
    TReferenceRow r{};
    s >> r.Year >> r.Month >> r.Day >> r.Hour >> r.Min >> r.Sec >> r.MSec >> r.Serial >> r.Unix >> r.WeekDay;
    rows.push_back(r);
  }
  return rows;
}

TEST(DateTime, MatchesPythonDatetimeReference) {
  const auto rows = LoadReference();
  ASSERT_GE(rows.size(), 50u);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Year << "-" << r.Month << "-" << r.Day << " " << r.Hour << ":" << r.Min
                                    << ":" << r.Sec << "." << r.MSec);
    const TDateTime t = EncodeDateTime(r.Year, r.Month, r.Day, r.Hour, r.Min, r.Sec, r.MSec);
    // The tolerance grows with the serial but never falls below 1e-9 day: a serial of 45000 admits
    // 0.000045 day.
    EXPECT_NEAR(t.Value, r.Serial, 1e-9 * std::max(1.0, std::fabs(r.Serial)));

    uint16_t y, m, d, h, n, s, ms;
    // Decoding starts from the reference serial and not from the value encoded above, so errors in
    // the two directions cannot cancel out.
    DecodeDateTime(TDateTime(r.Serial), y, m, d, h, n, s, ms);
    EXPECT_EQ(y, r.Year);
    EXPECT_EQ(m, r.Month);
    EXPECT_EQ(d, r.Day);
    EXPECT_EQ(h, r.Hour);
    EXPECT_EQ(n, r.Min);
    EXPECT_EQ(s, r.Sec);
    EXPECT_EQ(ms, r.MSec);
    EXPECT_EQ(DayOfWeek(TDateTime(r.Serial)), r.WeekDay);

    // Unix times are whole seconds: converting rounds to the nearest one.
    EXPECT_EQ(DateTimeToUnix(TDateTime(r.Serial)), r.Unix + (r.MSec >= 500 ? 1 : 0));
    // The Unix column leaves out the milliseconds, so the decoded row must match with 0 in their
    // place.
    DecodeDateTime(UnixToDateTime(r.Unix), y, m, d, h, n, s, ms);
    EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, ms), std::make_tuple(r.Year, r.Month, r.Day, r.Hour, r.Min, r.Sec, uint16_t(0)));
  }
}

TEST(DateTime, NegativeValuesKeepTheTimeOfDayWhateverTheSign) {
  // 1899-12-29 06:00 is -1.25, not -0.75.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0).Value, -1.25);
  uint16_t h, n, s, ms;
  // The day part is -1, which is 1899-12-29, and the fraction 0.25 counts forward from that day's
  // midnight, giving 6 hours. For this reason TimeOf is positive even when the value is negative.
  DecodeTime(TDateTime(-1.25), h, n, s, ms);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(DateOf(TDateTime(-1.25)).Value, -1.0);
  EXPECT_EQ(TimeOf(TDateTime(-1.25)).Value, 0.25);
}

TEST(DateTime, DecodingRoundsToTheMillisecondAcrossMidnight) {
  uint16_t y, m, d, h, n, s, ms;
  // 23:59:59.9996 rounds up to the next day, also for negative values.
  DecodeDateTime(TDateTime(1 + (MSecsPerDay - 0.4) / MSecsPerDay), y, m, d, h, n, s, ms);
  EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, ms), std::make_tuple(1900, 1, 1, 0, 0, 0, 0));
  // Day -2 is 1899-12-28, so rounding up must lead to day -1. Rounding the magnitude instead would
  // give -3, which is 1899-12-27.
  DecodeDateTime(TDateTime(-2 - (MSecsPerDay - 0.4) / MSecsPerDay), y, m, d, h, n, s, ms);
  EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, ms), std::make_tuple(1899, 12, 29, 0, 0, 0, 0));
}

TEST(DateTime, InvalidArgumentsToEncodeAreRefused) {
  struct TCase { uint16_t Y, M, D; };
  for (const TCase c : {TCase{2023, 2, 29}, TCase{2024, 13, 1}, TCase{2024, 4, 31}, TCase{0, 1, 1},
                        TCase{10000, 1, 1}, TCase{2024, 1, 0}}) {
    TDateTime t;
    EXPECT_FALSE(TryEncodeDate(c.Y, c.M, c.D, t)) << c.Y << "-" << c.M << "-" << c.D;
  }
  try {
    EncodeDate(1900, 2, 29);
    // Reached only when nothing was raised; without it the test would pass in that case, as the
    // message is checked only in the handler.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
  EXPECT_THROW(EncodeTime(23, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 1), EConvertError);
  // 24:00 is accepted only as the exact end of the day and gives one whole day; a single
  // millisecond more is refused above.
  EXPECT_EQ(EncodeTime(24, 0, 0, 0).Value, 1.0);
  EXPECT_EQ(EncodeTime(18, 0, 0, 0).Value, 0.75);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
}

TEST(DateTime, FormatsByPattern) {
  const TDateTime t = EncodeDateTime(2024, 3, 7, 9, 5, 4, 32);
  struct TCase { const char* Pattern; const char* Text; };
  const TCase cases[] = {
      {"yyyy-mm-dd-hh:nn:ss", "2024-03-07-09:05:04"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-07 09:05:04.032"},
      {"d.m.yy h:n:s.z", "7.3.24 9:5:4.32"},
      {"hh:mm", "09:05"},                  // m after h is the minute
      {"'Date' yyyy/mm/dd", "Date 2024-03-07"},  // '/' is the date separator
      {"YYYYMMDD", "20240307"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.Pattern, t), c.Text) << c.Pattern;
  // The separators in a pattern are placeholders: '/' and ':' both come out as the dot set here.
  TFormatSettings dotted;
  dotted.DateSeparator = '.';
  dotted.TimeSeparator = '.';
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", t, dotted), "07.03.2024 09.05");
  EXPECT_EQ(DateTimeToStr(t), "2024-03-07 09:05:04");
  // A value at midnight is written without its time, so the text alone does not tell a bare date
  // from 00:00:00.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 7)), "2024-03-07");
}

TEST(DateTime, ParsesDatesTimesAndTheStoredForm) {
  struct TCase { const char* Text; TDateTime Expected; };
  const TCase cases[] = {
      {"2024-03-07-09:05:04", EncodeDateTime(2024, 3, 7, 9, 5, 4, 0)},
      {" 2024-03-07 09:05:04.032 ", EncodeDateTime(2024, 3, 7, 9, 5, 4, 32)},
      {"2024-03-07 09:05:04.5", EncodeDateTime(2024, 3, 7, 9, 5, 4, 500)},
      {"2024-3-7", EncodeDate(2024, 3, 7)},
      {"9:05", EncodeTime(9, 5, 0, 0)},
      {"1899-12-29 06:00", TDateTime(-1.25)},
  };
  // The values are compared exactly, so parsing must arrive at the same double as encoding the
  // parts. The digits after the point are a fraction of a second: ".5" is 500 ms, while ".032" is
  // 32 ms.
  for (const auto& c : cases) EXPECT_EQ(StrToDateTime(c.Text).Value, c.Expected.Value) << c.Text;
  for (const char* bad : {"", "abc", "2024-02-30", "2024-03-07x", "2024-03-07 25:00", "2024-03", "12:"}) {
    TDateTime t;
    EXPECT_FALSE(TryStrToDateTime(bad, t)) << bad;
  }
  try {
    StrToDateTime("2024-13-01");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2024-13-01' is not a valid date and time");
  }
  // ShortDateFormat decides the order of the parts, so 07.03.2024 is read with the day first and
  // becomes 7 March.
  TFormatSettings german;
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  EXPECT_EQ(StrToDateTime("07.03.2024", german).Value, EncodeDate(2024, 3, 7).Value);
}

TEST(DateTime, NowIsTheLocalClock) {
  const time_t before = time(nullptr);
  const TDateTime now = Now();
  tm local{};
  localtime_r(&before, &local);
  // UnixToDateTime knows no time zone, so the local offset from UTC is added in seconds
  // beforehand.
  const TDateTime expected = UnixToDateTime(static_cast<int64_t>(before) + local.tm_gmtoff);
  // time() drops the fraction of its second, so Now may be almost a second ahead even when called
  // at once; two seconds are allowed.
  EXPECT_NEAR(now.Value, expected.Value, 2.0 / SecsPerDay);
  EXPECT_EQ(Date().Value, std::trunc(Now().Value));
}

}  // namespace
}  // namespace kyx
