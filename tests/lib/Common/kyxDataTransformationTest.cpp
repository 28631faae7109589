/*
 * Feeds text to MeasuredDataTextLoad and checks how its lines are sorted into measured points and
 * errors. A line with two or three numbers becomes a point of frequency, magnitude and phase in a
 * single data set. Other non-empty lines come back as error entries made of their number and text,
 * and reading goes on after them. PointsOf turns the loaded records into small comparable values.
 * The last test checks the record's memory layout.
 */
#include "lib/Common/kyxDataTransformation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kyx;

namespace {

// A comparable copy of one spectrum record. Comparison is exact, without a tolerance, and the
// stream operator makes failed expectations readable.
struct TPoint3 {
  double F, M, P;
  friend bool operator==(const TPoint3&, const TPoint3&) = default;
  friend std::ostream& operator<<(std::ostream& AOut, const TPoint3& A) {
    return AOut << "(" << A.F << ", " << A.M << ", " << A.P << ")";
  }
};

// Looks only at the first data set and returns no points when there is none, so tests can compare
// without checking first.
std::vector<TPoint3> PointsOf(const TArrayOfArrayOfkyxMeasuredData& AData) {
  std::vector<TPoint3> out;
  if (AData.empty()) return out;
  for (const auto& d : AData[0].Data)
    out.push_back({d.Spectrum.Frequency__Hz, d.Spectrum.Magnitude__dB, d.Spectrum.Phase__Deg});
  return out;
}

// One line at a time: a point, or the error entry "0: <line>".
TEST(kyxDataTransformationTest, LinesTable) {
  // A comma inside a number is read as the decimal sign, so "-3,5" gives -3.5. A missing third
  // number leaves the phase at 0.
  struct {
    std::string Line;
    bool Valid;
    TPoint3 Point;
  } cases[] = {
      {"20 -3.5", true, {20, -3.5, 0}},
      {"20\t-3,5\t12", true, {20, -3.5, 12}},
      {"1,5 2", true, {1.5, 2, 0}},
      {"  \t 100   0.25  -90  ", true, {100, 0.25, -90}},
      {"+1e3 -2E-1", true, {1000, -0.2, 0}},
      {".5 6", true, {0.5, 6, 0}},
      {"-20 3", true, {-20, 3, 0}},
      {"Freq(Hz) SPL(dB) Phase", false, {}},  // column titles
      {"1 2 3 4", false, {}},                 // four numbers
      {"1 2,3,4", false, {}},                 // "," is never a separator
      {"20", false, {}},
      {"2 x", false, {}},
      {"1;2", false, {}},
      {"12", false, {}},                      // shorter than three characters
      {"1  ", false, {}},                     // one number and blanks
      {"* 20 3", false, {}},                  // comment mark
      {"\"Sens Factor =-1.2dB\"", false, {}},
      {"+INF 3", false, {}},                  // not a finite number
      {"20 NAN", false, {}},
      {"20\xC2\xA0" "3", false, {}},          // no-break space is no separator
      {"   ", false, {}},                     // blanks are not an empty line
  };
  for (const auto& c : cases) {
    std::vector<std::string> names, errors;
    TArrayOfArrayOfkyxMeasuredData data;
    MeasuredDataTextLoad(c.Line, names, data, errors);
    if (c.Valid) {
      EXPECT_EQ(PointsOf(data), std::vector<TPoint3>{c.Point}) << c.Line;
      EXPECT_TRUE(errors.empty()) << c.Line;
    } else {
      // A rejected line must not leave an empty data set or a name behind. Its error keeps the
      // text unchanged, including blanks, and has number 0 because it is the only line.
      EXPECT_TRUE(data.empty()) << c.Line;
      EXPECT_TRUE(names.empty()) << c.Line;
      EXPECT_EQ(errors, std::vector<std::string>{"0: " + c.Line});
    }
  }
}

// The text mixes all three line endings, and each of them ends a line. Empty lines are skipped
// without taking a number: the titles are 1, the two points after them 2 and 3, and "oops" is 4.
TEST(kyxDataTransformationTest, FileWithHeaderKeepsReadingAndNumbersNonEmptyLines) {
  const std::string text =
      "\"Calibration file\"\r\n"
      "\r\n"
      "Freq\tdB\r\n"
      "20\t-1.5\r\n"
      "\n"
      "1000\t0\t5\r"
      "oops\n"
      "20000\t2,25";
  std::vector<std::string> names, errors;
  TArrayOfArrayOfkyxMeasuredData data;
  MeasuredDataTextLoad(text, names, data, errors);
  EXPECT_EQ(names, std::vector<std::string>{""});
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].ChannelIndex, 0);
  EXPECT_EQ(data[0].SampleRate__Hz, 0u);
  EXPECT_EQ(data[0].Kind, kyxmdkSpectrum);
  EXPECT_EQ(PointsOf(data), (std::vector<TPoint3>{{20, -1.5, 0}, {1000, 0, 5}, {20000, 2.25, 0}}));
  EXPECT_EQ(errors, (std::vector<std::string>{"0: \"Calibration file\"", "1: Freq\tdB", "4: oops"}));
}

TEST(kyxDataTransformationTest, NothingValidGivesNoData) {
  // The outputs start with old content to show that a call replaces them and does not append.
  std::vector<std::string> names{"stale"}, errors{"stale"};
  TArrayOfArrayOfkyxMeasuredData data(2);
  MeasuredDataTextLoad("a b\nc d\n", names, data, errors);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(errors, (std::vector<std::string>{"0: a b", "1: c d"}));
  // An empty text has no lines, so it gives no error entry either.
  MeasuredDataTextLoad("", names, data, errors);
  EXPECT_TRUE(names.empty() && data.empty() && errors.empty());
}

TEST(kyxDataTransformationTest, DamagedBytesAreErrorsNotCrashes) {
  // NUL bytes, invalid UTF-8 and a very long line.
  std::string text("1 2\0\xFF\xFE 3\n", 9);
  text += std::string(100000, '9') + " 1\n";
  text += "\xFF\xFF\xFF\n5 6";
  std::vector<std::string> names, errors;
  TArrayOfArrayOfkyxMeasuredData data;
  MeasuredDataTextLoad(text, names, data, errors);
  ASSERT_EQ(errors.size(), 3u);
  // Each invalid byte is replaced by one U+FFFD in the error text, so three bytes give three
  // marks.
  EXPECT_EQ(errors[2], "2: \uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(PointsOf(data), (std::vector<TPoint3>{{5, 6, 0}}));
}

TEST(kyxDataTransformationTest, RecordLayout) {
  kyxDataTransformation::TkyxMeasuredData d;
  // Fields(0) to Fields(2) must reach the same storage as the named members, in the order
  // frequency, magnitude, phase. The size of 24 is three doubles of 8 bytes without padding.
  d.Spectrum.Fields(0) = 1;
  d.Spectrum.Fields(1) = 2;
  d.Spectrum.Fields(2) = 3;
  EXPECT_EQ(d.Spectrum.Frequency__Hz, 1);
  EXPECT_EQ(d.Spectrum.Magnitude__dB, 2);
  EXPECT_EQ(d.Spectrum.Phase__Deg, 3);
  EXPECT_EQ(sizeof(TkyxMeasuredData_Spectrum), 24u);
}

}  // namespace
