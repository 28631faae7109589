/*
 * Pins the text side of numbers: formatting by specifiers, by float layouts and by picture masks,
 * then parsing texts back to floats and integers, and rounding to integers. Most tests walk a
 * table of inputs with their exact expected texts. Two outside sources decide the hard cases: a
 * reference table for formatting, and the C library's strtod for parsing, compared bit by bit.
 * Pseudo-random inputs come from fixed non-zero seeds, so each run tests the same texts.
 * Separators come from a settings object that callers may pass along.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {
namespace {

constexpr double CInf = std::numeric_limits<double>::infinity();
const double CNaN = std::numeric_limits<double>::quiet_NaN();

struct TFloatCase {
  const char* Format;
  double Value;
  const char* Expected;
};

// ---- Format: arguments, indexes, widths ------------------------------------

TEST(Format, ArgumentsIndexesAndWidths) {
  EXPECT_EQ(Format("%s.%s %s", {"TVector", "ValueGet", "Not implemented"}), "TVector.ValueGet Not implemented");
  // The index 0 goes back to the one argument, which is thus written twice.
  EXPECT_EQ(Format("%d (0x%0:x)", {255}), "255 (0xFF)");
  // After an indexed specifier the unindexed ones continue from index + 1.
  EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b", "c"}), "b a b");
  // After the index 2 the plain %d takes argument 3, which is 255 again.
  EXPECT_EQ(Format("%4:s|%3:x|%2:d|%d", {0, 1, -7, 255, "four"}), "four|FF|-7|255");
  EXPECT_EQ(Format("%-10s|", {"abc"}), "abc       |");
  EXPECT_EQ(Format("%10s|", {"abc"}), "       abc|");
  EXPECT_EQ(Format("%2s|", {"abcdef"}), "abcdef|");
  // Each star takes the next argument: 8 becomes the width, 2 the precision, and 3.14159 is left
  // for the value.
  EXPECT_EQ(Format("%*.*f|", {8, 2, 3.14159}), "    3.14|");
  EXPECT_EQ(Format("%-*d|", {5, 42}), "42   |");
  // A negative width from a star means left alignment, the same as the '-' flag.
  EXPECT_EQ(Format("%*d|", {-5, 42}), "42   |");
  EXPECT_EQ(Format("100%% %s", {std::string("done")}), "100% done");
  EXPECT_EQ(Format("no arguments", {}), "no arguments");
  EXPECT_EQ(Format("%S=%D", {"n", 3}), "n=3");
}

TEST(Format, Integers) {
  EXPECT_EQ(Format("%d", {INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(Format("%d", {UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(Format("%d", {int8_t(-5)}), "-5");
  EXPECT_EQ(Format("%u", {3u}), "3");
  // The width of the argument decides what a negative number turns into: a 32-bit -1 gives 2^32 -
  // 1, a 64-bit one 2^64 - 1.
  EXPECT_EQ(Format("%u", {-1}), "4294967295");
  EXPECT_EQ(Format("%u", {int64_t(-1)}), "18446744073709551615");
  EXPECT_EQ(Format("%x", {255}), "FF");
  EXPECT_EQ(Format("%8x|", {255}), "      FF|");
  EXPECT_EQ(Format("%.8x", {0xABCu}), "00000ABC");
  EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
  // A 16-bit value is widened to 32 bits with its sign first, which gives eight digits and not
  // four.
  EXPECT_EQ(Format("%x", {int16_t(-2)}), "FFFFFFFE");
  EXPECT_EQ(Format("%x", {int64_t(-1)}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Format("%.4d", {42}), "0042");
  // The precision is a minimum of digits and does not count the sign; a longer number, as 12345
  // with precision 2, is not cut.
  EXPECT_EQ(Format("%.4d", {-42}), "-0042");
  EXPECT_EQ(Format("%6.4d|", {42}), "  0042|");
  EXPECT_EQ(Format("%.2d", {12345}), "12345");
  enum class TColour { Red, Green };
  EXPECT_EQ(Format("%d", {TColour::Green}), "1");
}

TEST(Format, StringsCharsAndPointers) {
  EXPECT_EQ(Format("%s%s", {'a', "b"}), "ab");
  EXPECT_EQ(Format("%.2s|", {"abcdef"}), "ab|");
  // Widths and precisions count characters, not bytes of UTF-8.
  EXPECT_EQ(Format("%-4s|", {"\xC3\xA4" "b"}), "\xC3\xA4" "b  |");
  // Cutting after one byte would split the two-byte letter and leave invalid UTF-8.
  EXPECT_EQ(Format("%.1s|", {"\xC3\xA4" "b"}), "\xC3\xA4|");
  // A null text pointer formats as an empty string.
  EXPECT_EQ(Format("%s", {static_cast<const char*>(nullptr)}), "");
  EXPECT_EQ(Format("%p", {reinterpret_cast<const void*>(uintptr_t(0x1234abcd))}), "000000001234ABCD");
  EXPECT_EQ(Format("Buffer{%p}", {static_cast<const void*>(nullptr)}), "Buffer{0000000000000000}");
}

// ---- Format: floats ------------------------------------------------------

// Code points of UTF-8 texts.
TEST(Format, Utf8CodePoints) {
  const struct {
    const char* Text;
    size_t Count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC2\xB5s", 2},          // µs: two bytes, then one
      {"\xE2\x82\xAC 5", 3},     // € and two ASCII
      {"\xF0\x9D\x84\x9E", 1},  // a code point beyond the basic plane
      {"a\x80" "b", 2},          // a stray continuation byte counts for nothing
      {"\xE2\x82", 1},           // a cut-short sequence counts once
  };
  // The counts fit one rule: bytes from 0x80 to 0xBF continue a sequence and are skipped, the
  // others count one each. For the euro sign with " 5" these are E2, the space and the digit, so
  // 3.
  for (const auto& c : cases) EXPECT_EQ(Utf8CodePointCount(c.Text), c.Count) << c.Text;
}

TEST(Format, GeneralFloat) {
  // Without a precision %g keeps 15 significant digits, so 0.1 + 0.2, stored as
  // 0.30000000000000004, shows as 0.3. The exponent form begins where the integer part needs more
  // digits than the precision, and below 0.0001. The choice is made after rounding:
  // 999999999999999.9 becomes 1000000000000000, which has 16 digits, and is written 1E15. In the
  // same way 12345 at three digits gives 1.23E4. Negative zero loses its sign.
  const TFloatCase cases[] = {
      {"%g", 100.0, "100"},
      {"%g", 0.1, "0.1"},
      {"%g", 0.1 + 0.2, "0.3"},
      {"%g", 1e20, "1E20"},
      {"%g", 1e-5, "1E-5"},
      {"%g", 1.5e-7, "1.5E-7"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00012345, "0.00012345"},
      {"%g", 1e14, "100000000000000"},
      {"%g", 123456789012345.0, "123456789012345"},
      {"%g", 1e15, "1E15"},
      {"%g", 1234567890123456.0, "1.23456789012346E15"},
      {"%g", 999999999999999.9, "1E15"},
      {"%g", 1e100, "1E100"},
      {"%g", -2.5e-300, "-2.5E-300"},
      {"%g", DBL_MAX, "1.79769313486232E308"},
      {"%g", 5e-324, "4.94065645841247E-324"},
      {"%g", 1.0 / 3.0, "0.333333333333333"},
      {"%g", 2.0 / 3.0, "0.666666666666667"},
      {"%g", -1.5, "-1.5"},
      {"%g", 0.0, "0"},
      {"%g", -0.0, "0"},
      {"%g", 48000.0, "48000"},
      {"%g", CNaN, "NAN"},
      {"%g", CInf, "INF"},
      {"%g", -CInf, "-INF"},
      {"%.3g", 12345.0, "1.23E4"},
      {"%.3g", 123.0, "123"},
      {"%.3g", 0.0012345, "0.00123"},
      {"%.17g", 0.1, "0.10000000000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.Format, {c.Value}), c.Expected) << c.Format << " of " << c.Value;
  }
  EXPECT_EQ(Format("%3:g", {0, 1, 2, 0.5}), "0.5");
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(-CInf), "-INF");
}

// Texts computed by tests/reference/make_format.py with Python's decimal
// module from the exact binary values of random and half-way doubles.
TEST(Format, FloatsAgreeWithDecimalReference) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/format_reference.tsv");
  ASSERT_TRUE(in) << "missing reference data";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // A row has three fields split by tabs: the bits of the double in hexadecimal, the format, and
    // the expected text.
    std::istringstream fields(line);
    std::string bitsText, fmt, expected;
    std::getline(fields, bitsText, '\t');
    std::getline(fields, fmt, '\t');
    std::getline(fields, expected, '\t');
    const uint64_t bits = std::stoull(bitsText, nullptr, 16);
    double v;
    // Copying the bits gives the exact double; a decimal text here would make the test depend on a
    // parser as well.
    std::memcpy(&v, &bits, sizeof v);
    EXPECT_EQ(Format(fmt, {v}), expected) << fmt << " of " << bitsText;
    ++checked;
  }
  // Without a lower bound an empty or cut-off reference table would pass unnoticed.
  EXPECT_GT(checked, 1000);
}

TEST(Format, ExponentFloat) {
  // The precision of %e counts all significant digits, not those after the point: "%.3e" of 1234.5
  // is 1.23E+003. The exponent has at least three digits and a sign. Rounding can carry into a new
  // digit: 9.96 at two digits becomes 10, written 1.0E+001, and at one digit the decimal point
  // goes too.
  const TFloatCase cases[] = {
      {"%e", 160.0, "1.60000000000000E+002"},
      {"%e", -0.00123, "-1.23000000000000E-003"},
      {"%e", 0.0, "0.00000000000000E+000"},
      {"%e", 1e300, "1.00000000000000E+300"},
      {"%e", 1.5e-300, "1.50000000000000E-300"},
      {"%.3e", 1234.5, "1.23E+003"},
      // Halves round away from zero on the decimal digits.
      {"%.3e", 1235.0, "1.24E+003"},
      {"%.1e", 9.96, "1E+001"},
      {"%.2e", 9.96, "1.0E+001"},
      {"%e", CNaN, "NAN"},
      {"%e", -CInf, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.Format, {c.Value}), c.Expected) << c.Format << " of " << c.Value;
}

TEST(Format, FixedAndNumberFloat) {
  // Here the precision counts the digits after the point, two by default. Halves go away from
  // zero, so 2.5 gives 3 and -2.5 gives -3. The sign is decided after rounding: -0.04 at one
  // decimal has only zeros left and shows as 0.0 without a minus. %n is the same layout with
  // thousands separated, and the grouping follows the rounding: 999.5 becomes 1,000.
  const TFloatCase cases[] = {
      {"%f", 1.0, "1.00"},
      {"%f", -1.0, "-1.00"},
      {"%.3f", 3.14159, "3.142"},
      {"%.0f", 2.5, "3"},
      {"%.0f", -2.5, "-3"},
      {"%.0f", 0.4, "0"},
      // 1.005 is stored as 1.00499999999999989...; the shown digits decide.
      {"%.2f", 1.005, "1.01"},
      {"%.1f", -0.04, "0.0"},
      {"%.1f", 9.96, "10.0"},
      {"%.6f", 1e-7, "0.000000"},
      {"%.6f", 5e-7, "0.000001"},
      {"%.2f", 1234567.891, "1234567.89"},
      {"%.3f", 1e20, "100000000000000000000.000"},
      {"%8.2f|", 3.14159, "    3.14|"},
      {"%-8.2f|", 3.14159, "3.14    |"},
      {"%n", 1234567.891, "1,234,567.89"},
      {"%.0n", 999.5, "1,000"},
      {"%n", -1234.5, "-1,234.50"},
      {"%.1n", 12.25, "12.3"},
      {"%.3f", CNaN, "NAN"},
      {"%f", CInf, "INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.Format, {c.Value}), c.Expected) << c.Format << " of " << c.Value;
}

TEST(Format, SettingsChangeSeparators) {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  // The thousands separator shows only in %n, while the decimal separator is used by all four.
  EXPECT_EQ(Format("%.1f %n %g %e", {1.5, 1234.5, 0.25, 2.0}, s), "1,5 1.234,50 0,25 2,00000000000000E+000");
  EXPECT_EQ(FloatToStr(0.5, s), "0,5");
  // The shared invariant settings must not have been changed by the local copy.
  EXPECT_EQ(TFormatSettings::Invariant().DecimalSeparator, '.');
}

TEST(Format, MismatchOrMissingArgumentRaises) {
  // No kind is converted into another: an integer is refused for %f and %s, a float or a boolean
  // for %d. The rest are missing arguments, an index past the end, an unknown letter, a specifier
  // that ends too early, a dot without digits, and a star whose argument is a text.
  const std::vector<std::pair<const char*, std::vector<TVarRec>>> cases = {
      {"%d", {1.5}},           {"%x", {"text"}},      {"%d", {true}},      {"%f", {1}},
      {"%g", {"1.5"}},         {"%s", {1}},           {"%s", {2.0}},       {"%p", {1}},
      {"%d", {}},              {"%d %d", {1}},        {"%5:d", {1, 2}},    {"%z", {1}},
      {"abc%", {1}},           {"%5", {1}},           {"%.d", {1}},        {"%*d", {"w", 1}},
      {"%m", {1.0}},
  };
  for (const auto& [fmt, args] : cases) {
    try {
      Format(fmt, std::span<const TVarRec>(args));
      ADD_FAILURE() << "no exception for " << fmt;
    } catch (const EConvertError& e) {
      // The message quotes the whole format string, not only the specifier that failed.
      EXPECT_EQ(e.Message(), std::string("Format '") + fmt + "' invalid or incompatible with argument");
    }
  }
}

TEST(Format, FloatToStrFLayouts) {
  // Precision is the number of significant digits; Digits changes its meaning with the layout. For
  // ffFixed and ffNumber it is the number of decimals, for ffExponent and ffGeneral the least
  // number of exponent digits: 160 with 4 and 2 gives 1.600E+02, and 1e20 in the general form with
  // 3 gives 1E020. At precision 18 the value 0.1 is taken to 17 digits, 0.10000000000000001, and
  // filled up with a zero to 18 decimals.
  struct TCase {
    double Value;
    TFloatFormat Format;
    int32_t Precision, Digits;
    const char* Expected;
  };
  const TCase cases[] = {
      {1234.56789, ffFixed, 15, 12, "1234.567890000000"},
      {0.1, ffFixed, 15, 12, "0.100000000000"},
      {-2.5, ffFixed, 15, 0, "-3"},
      {123456789012345.0, ffFixed, 15, 2, "123456789012345.00"},
      // An integer part longer than the precision switches to the general form.
      {1e20, ffFixed, 15, 12, "1E20"},
      {1234567.5, ffNumber, 18, 18, "1,234,567.500000000000000000"},
      // Beyond 15 digits the binary value shows (17 digits at most).
      {0.1, ffNumber, 18, 18, "0.100000000000000010"},
      {160.0, ffExponent, 4, 2, "1.600E+02"},
      {0.00123, ffExponent, 3, 0, "1.23E-3"},
      {1e20, ffGeneral, 15, 0, "1E20"},
      {1e20, ffGeneral, 15, 3, "1E020"},
      {123.456, ffGeneral, 4, 0, "123.5"},
      {CNaN, ffFixed, 15, 2, "NAN"},
      {-CInf, ffNumber, 15, 2, "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.Value, c.Format, c.Precision, c.Digits), c.Expected)
        << c.Value << " format " << int(c.Format) << " " << c.Precision << "," << c.Digits;
}

// ---- FormatFloat ------------------------------------------------------------

TEST(FormatFloat, PictureMasks) {
  // A '0' forces a digit and a '#' shows one only if needed, so 0.5 under "##.000" is ".500".
  // Extra integer digits are written even when the mask has too few places. In exponent masks the
  // integer places set the exponent: 1234.5 under "00.0E+0" has three digits, 123, of which two
  // stand before the point, which gives 12.3E+2. "E+" writes the sign in both directions, "E-"
  // only a minus. Quoted text is copied, and a ';' inside it does not split the mask.
  const TFloatCase cases[] = {
      {"#0.0#########", 0.5, "0.5"},
      {"#0.0#########", 1.0, "1.0"},
      {"#0.0#########", 1.23456789012, "1.2345678901"},
      {"#0.0#########", -48000.0, "-48000.0"},
      {"#0.###", 0.5, "0.5"},
      {"#0.###", 2.0, "2"},
      {"#0.###", 1.2346, "1.235"},
      // 1.2345 is stored just below the half; the shown digits decide.
      {"#0.###", 1.2345, "1.235"},
      {"0.0#", 1.0, "1.0"},
      {"0.0#", 1.25, "1.25"},
      {"0.0#", 1.255, "1.26"},
      {"##.000", 0.5, ".500"},
      {"##.000", 12.5, "12.500"},
      {"##.000", 1234.5, "1234.500"},
      {"0.0", 0.25, "0.3"},
      {"0.0", 0.15, "0.2"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0", 0.5, "1"},
      {"0", 0.49, "0"},
      {"0.0", -0.04, "0.0"},
      {"000", 7.0, "007"},
      {"0", 1e20, "100000000000000000000"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.0, "999"},
      {"#,##0", 0.0, "0"},
      {"#,##0", -1234.0, "-1,234"},
      {"#,##0", 123456.0, "123,456"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E+00", 1235.0, "1.24E+03"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"0.00E+00", 0.0, "0.00E+00"},
      {"0.00E+00", -1234.5, "-1.23E+03"},
      {"0.00E+00", 9.999, "1.00E+01"},
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.00E-00", 0.0012, "1.20E-03"},
      {"0.##E+0", 1500.0, "1.5E+3"},
      {"00.0E+0", 1234.5, "12.3E+2"},
      {"0.0e-000", 0.5, "5.0e-001"},
      {"0.0 \"dB\"", 3.14, "3.1 dB"},
      {"'x='0.0", 1.0, "x=1.0"},
      {"0.0 \"#;0\"", 2.0, "2.0 #;0"},
      {"0.00;(0.00);\"zero\"", 1.5, "1.50"},
      {"0.00;(0.00);\"zero\"", -1.5, "(1.50)"},
      {"0.00;(0.00);\"zero\"", 0.0, "zero"},
      {"0.00;(0.00);\"zero\"", 0.001, "zero"},
      {"0.00;(0.00);\"zero\"", -0.001, "zero"},
      {"0.0;;\"z\"", -1.5, "-1.5"},
      {"0.0;;\"z\"", 0.0, "z"},
      {"0.0;neg 0.0", -1.5, "neg 1.5"},
      {"0.0;neg 0.0", 0.0, "0.0"},
      {"0.0", CNaN, "NAN"},
      {"0.0", CInf, "INF"},
      {"0.0", -CInf, "-INF"},
  };
  // Up to three sections serve positive, negative and zero values. The negative section writes its
  // own mark, so -1.5 under "(0.00)" gets brackets and no minus; if it is empty, the first section
  // is used with a minus. A value whose digits round to nothing takes the zero section: 0.001 and
  // -0.001 at two decimals both give "zero". With two sections zero uses the first.
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.Format, c.Value), c.Expected) << "\"" << c.Format << "\" of " << c.Value;
}

TEST(FormatFloat, SettingsChangeSeparatorsAndEmptyMaskIsGeneral) {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, s), "1.234,50");
  // An empty mask falls back to the general form that FloatToStr writes.
  EXPECT_EQ(FormatFloat("", 0.1), "0.1");
  EXPECT_EQ(FormatFloat("", 1e20), "1E20");
}

// ---- Parsing --------------------------------------------------------------

TEST(StrToFloat, AcceptedTexts) {
  // Blanks around the number are dropped, tab and newline included. A number too small for a
  // double, 1e-400, reads as zero, whereas one too large is refused further down.
  const std::pair<const char*, double> cases[] = {
      {"1.5", 1.5},       {" 1.5 ", 1.5},   {"1e3", 1000.0},  {"-2.5E-3", -0.0025},
      {".5", 0.5},        {"5.", 5.0},      {"+3", 3.0},      {"0", 0.0},
      {"1E+2", 100.0},    {"1e-400", 0.0},  {"inf", CInf},    {"-INF", -CInf},
      {"\t42\n", 42.0},   {"0.1", 0.1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToFloat(text), value) << text;
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(StrToFloat("NaN")));
  TFormatSettings s;
  s.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", s), 1.5);
  // This text lies beyond the largest double, 1.7976931348623157E308, and plain rounding to
  // nearest would give infinity. It is read as the limit because it is what the limit prints as;
  // the next one in the last digit, ...233E308, is refused.
  EXPECT_EQ(StrToFloat("-1.79769313486232E308"), -DBL_MAX);
  // Every text that %g writes reads back to the same text, the largest
  // doubles too although their 15-digit texts lie just beyond them.
  for (double v : {0.1, 1.0 / 3.0, 1e20, 1e-5, -48000.0, 5e-324, DBL_MAX, -DBL_MAX}) {
    std::string text = FloatToStr(v);
    EXPECT_EQ(FloatToStr(StrToFloat(text)), text);
  }
}

// Each text reads as the C library's strtod reads it, to the bit.
void StrToFloatTest_ReadAsStrtod(const std::vector<std::string>& ATexts) {
  for (const std::string& text : ATexts) {
    const double expected = std::strtod(text.c_str(), nullptr);
    double v = 0;
    ASSERT_TRUE(TryStrToFloat(text, v)) << text;
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&v, &expected, sizeof(v)), 0) << text << ": " << v << " against " << expected;
  }
}

// The next state of a xorshift sequence.
void StrToFloatTest_Next(uint64_t& AState) {
  // Zero would stay zero under these shifts, so the state has to start with another value.
  AState ^= AState << 13;
  AState ^= AState >> 7;
  AState ^= AState << 17;
}

// The reader rounds as the C library's strtod does, on the cases where
// rounding is hard (halfway between two doubles, at the ends of the normal
// and subnormal ranges, texts longer than any number needs) and on the
// 17- and 15-digit texts of random doubles.
TEST(StrToFloat, ReadsEveryNumberAsTheCLibraryDoes) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even
  // 9007199254740992. The same number with a 1 far behind the point lies above halfway and must go
  // up to ...994, so late digits may not be dropped. The two texts at 2.47e-324 lie on either side
  // of half the smallest subnormal: one reads as that subnormal, the other as zero.
  std::vector<std::string> texts = {
      "9007199254740993", "9007199254740993.0000000000000000001", "2.2250738585072011e-308",
      "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "1.7976931348623157e308", "0.1000000000000000055511151231257827021181583404541015625",
      "-123456789012345678901234567890123456789012345678901234567890123456789.5e-40"};
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int k = 0; k < 2000; ++k) {
    StrToFloatTest_Next(state);
    double v;
    std::memcpy(&v, &state, sizeof(v));
    // Random bits can form an infinity or a NaN, which have no decimal digits to read.
    if (!std::isfinite(v)) continue;
    char text[64];
    // 17 digits identify a double exactly; 15 digits usually name a point between doubles, so the
    // reader has to round.
    std::snprintf(text, sizeof(text), k % 2 == 0 ? "%.17g" : "%.15g", v);
    texts.push_back(text);
  }
  StrToFloatTest_ReadAsStrtod(texts);
}

// Plain decimals (digits and one '.', no exponent) are read in a quick way
// of their own when the digits make an exact quotient: the edges of that
// way (2^53, 19 characters, the digits read eight at a time, characters
// next to the digits in the code table) read as strtod reads them or are
// refused as before.
TEST(StrToFloat, PlainDecimalsReadAsTheCLibraryDoes) {
  // 9007199254740992 is 2^53, the last point up to which every integer is a double, and its
  // neighbours stand on both sides, also with the '.' inside. 18446744073709551616 is 2^64 and
  // would wrap to zero in an unsigned 64-bit sum. Texts with eight and nine decimals end on and
  // just after a block of eight digits.
  std::vector<std::string> texts = {
      "0", "5.", ".5", "-0.0", "007", "0.000000000000000001", "000000000000000001.5", "9007199254740992",
      "9007199254740993", "9007199254740991.0", "900719925474099.3", "0.9007199254740993", "1.00000000",
      "1.000000001", "0.12345678", "0.123456789", "12.3456789012345678", "123456789.123456789",
      "1234567890123456789", "12345678901234567890", "0.1234567890123456789", "18446744073709551616",
      "99999999999999999999", "20.2713659612", "-19.49", "4.35", "0.1", "0.2", "0.3", "1.7976931348623157",
      "2.2250738585072014"};
  uint64_t state = 0x2545F4914F6CDD1Du;
  for (int k = 0; k < 4000; ++k) {
    StrToFloatTest_Next(state);
    // Values over many magnitudes, with 0 to 18 digits after the '.'.
    const double v = std::ldexp(static_cast<double>(state >> 11), static_cast<int>(state % 90) - 70);
    char text[400];
    // At most 22 digits stand before the point, since the value is below 2^72, and at most 18
    // behind it, so the buffer is ample.
    std::snprintf(text, sizeof(text), "%.*f", static_cast<int>((state >> 7) % 19), v);
    texts.push_back(text);
  }
  StrToFloatTest_ReadAsStrtod(texts);
  // '/' and ':' are the characters just before '0' and just after '9', which a careless digit test
  // would let through. They stand inside and behind a block of eight characters, as do the second
  // point and the stray letters.
  for (const char* text : {"0.1234567/", "0.12345:78", "0.1234567:", "1./2345678", "0.12345678.", "1.2345678e",
                           "12345678.1234567x", "1.2.345678901"}) {
    double v = 7.0;
    EXPECT_FALSE(TryStrToFloat(text, v)) << text;
    EXPECT_EQ(v, 7.0) << text;
  }
}

// Plain decimals whose digits make an integer beyond 2^53 (up to 19
// characters) are rounded in integers: the texts exactly halfway between two
// doubles (ties go to the even one), a last digit either side of halfway,
// 17 significant digits with the '.' anywhere, the most digits the way
// takes, and either sign, all read as strtod reads them.
TEST(StrToFloat, PlainDecimalsBeyondFiftyThreeBitsReadAsTheCLibraryDoes) {
  // In the first two texts the tie goes to different sides: 2^53 + 1 down to ...992 and 2^53 + 3
  // up to ...996, because the even significand is below in one case and above in the other.
  // Reading that cuts off, or that rounds halves up, fails on one of them.
  std::vector<std::string> texts = {"9007199254740993", "9007199254740995", "9007199254740993.0",
                                    "18014398509481985", "18014398509481987", "4503599627370497.5",
                                    "4503599627370496.5", "2251799813685248.25", "2251799813685248.75",
                                    "9999999999999999999", "999999999999999999.", ".999999999999999999",
                                    "0.99999999999999999", "20.271662666681316", "-19.989999999999998",
                                    "-9007199254740993", "1844674407370955161", "9007199254740992.1"};
  uint64_t state = 0x6A09E667F3BCC909u;
  for (int k = 0; k < 3000; ++k) {
    StrToFloatTest_Next(state);
    // Halfway texts: an odd integer in [2^53, 2^54), x.5 in [2^52, 2^53),
    // x.25 or x.75 in [2^51, 2^52); and the same with a digit appended.
    const uint64_t n = state >> 12;  // below 2^52
    std::string half;
    // The gap between doubles is 2, 1 and 0.5 in the three ranges, so an odd integer, a .5 and a
    // .25 or .75 fall exactly in the middle. In the last case the lowest bit of n picks the
    // fraction, and the shift keeps the sum below 2^52.
    switch (k % 3) {
      case 0:
        half = std::to_string((uint64_t(1) << 53) + (n | 1));
        break;
      case 1:
        half = std::to_string((uint64_t(1) << 52) + n) + ".5";
        break;
      default:
        half = std::to_string((uint64_t(1) << 51) + (n >> 1)) + ((n & 1) != 0 ? ".25" : ".75");
        break;
    }
    texts.push_back(half);
    // An integer gets a '.' first, so that the digit is a decimal and does not make the number ten
    // times larger. A digit other than zero lifts the text just above the tie.
    texts.push_back((half.find('.') == std::string::npos ? half + "." : half) + std::to_string(state % 10));
    // 16 to 19 significant digits with the '.' after 0 to 18 of them.
    const size_t digits = 16 + state % 4;
    // The first digit is 1 to 9, so no leading zero reduces the count of significant digits.
    std::string number = std::to_string(state % 9 + 1);
    for (uint64_t r = state; number.size() < digits; r /= 10) number += static_cast<char>('0' + r % 10);
    // With 19 digits there is no room for a '.' within 19 characters, so those stay integers. The
    // position may be 0 or the full length, which gives texts such as ".123" and "123." as well.
    if (digits < 19) number.insert((state >> 20) % (digits + 1), ".");
    texts.push_back((k % 2 == 0 ? "-" : "") + number);
  }
  StrToFloatTest_ReadAsStrtod(texts);
}

TEST(StrToFloat, RejectedTexts) {
  for (const char* text : {"", " ", "abc", "1,5", "1.5x", "1e", "e5", ".", "-", "1e400", "1.79769313486233E308", "1.2.3", "1 2", "0x10",
                           "infinity", "$10"}) {
    // A mark that none of the texts could produce, so an output written before the refusal would
    // show.
    double v = 7.0;
    EXPECT_FALSE(TryStrToFloat(text, v)) << text;
    EXPECT_EQ(v, 7.0) << text;
    try {
      StrToFloat(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid floating point value");
    }
  }
}

// Texts that begin as numbers do but go on otherwise, and the separator of
// the settings against '.'.
TEST(StrToFloat, RejectsTextsThatOnlyBeginAsNumbers) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // Only the separator of the settings is taken: "1.5" is refused where the comma is set, and
  // "1,5" where the point is. A sign must touch its number, an exponent needs digits of its own
  // and may have no point, and nothing may follow it.
  const struct {
    const char* Text;
    bool Comma;
  } cases[] = {
      {"1.5", true},   {"--1", false}, {"+-1", false}, {"-+1", false}, {"1e+", false}, {"1e-", false},
      {"-.", false},   {".e5", false}, {"1.5e5.1", false}, {"1..5", false}, {"1.5.", false}, {"5e5e5", false},
      {"0x1p3", false}, {"1_000", false}, {"1 .5", false}, {"- 1", false}, {"1e 5", false}, {"1,5", false},
  };
  for (const auto& c : cases) {
    double v = 7.0;
    EXPECT_FALSE(c.Comma ? TryStrToFloat(c.Text, v, comma) : TryStrToFloat(c.Text, v)) << c.Text;
    EXPECT_EQ(v, 7.0) << c.Text;
  }
  double v = 0;
  ASSERT_TRUE(TryStrToFloat("-0", v));
  // -0.0 equals 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(v));
  ASSERT_TRUE(TryStrToFloat("-.5e1", v));
  EXPECT_EQ(v, -5.0);
  ASSERT_TRUE(TryStrToFloat("-1,25", v, comma));
  EXPECT_EQ(v, -1.25);
}

TEST(StrToInt, AcceptedTexts) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt(" -42 "), -42);
  EXPECT_EQ(StrToInt("+7"), 7);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x1f"), 31);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  // Hexadecimal texts are bit patterns.
  EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
  // The same eight digits are -1 in 32 bits but fit into 64 bits as a positive number; sixteen
  // digits are needed to reach -1 there.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295LL);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  int32_t v32;
  EXPECT_TRUE(TryStrToInt("12", v32));
  EXPECT_EQ(v32, 12);
}

TEST(StrToInt, RejectedTexts) {
  // Decimal texts one step beyond either end of the 32-bit range are refused, not wrapped, and so
  // is a hexadecimal text of 33 bits. A prefix without digits is no number.
  for (const char* text : {"", "12a", "1.0", "$", "0x", "--1", "2147483648", "-2147483649", "$100000000", "1e3"}) {
    int32_t v = 5;
    EXPECT_FALSE(TryStrToInt(text, v)) << text;
    try {
      StrToInt(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
    }
  }
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "$10000000000000000", "x"}) {
    int64_t v;
    EXPECT_FALSE(TryStrToInt64(text, v)) << text;
    EXPECT_THROW(StrToInt64(text), EConvertError) << text;
  }
}

TEST(Round, HalvesGoToTheEvenNeighbour) {
  // Ties go to the even integer, unlike in the formatting above, where 2.5 is written as 3. The
  // large values stand around 2^52 = 4503599627370496, from where doubles have no fraction. Adding
  // 0.5 and cutting would fail there: 4503599627370497 + 0.5 cannot be stored and becomes ...498.
  // Just below, ...495.5 is still a real tie and goes to ...496.
  const std::pair<double, int64_t> cases[] = {
      {2.5, 2},  {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},     {1.5, 2},
      {2.4999, 2}, {2.6, 3}, {-0.4, 0},  {-2.6, -3}, {1e15 + 0.5, 1000000000000000},
      {4503599627370497.0, 4503599627370497}, {4503599627370495.5, 4503599627370496},
      {-4503599627370494.5, -4503599627370494}, {-4503599627370496.0, -4503599627370496},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(Round(value), expected) << value;
  EXPECT_THROW(Round(CNaN), EInvalidOp);
  // 1e19 is finite but larger than the 64-bit limit of about 9.22e18, so it raises like NaN and
  // infinity.
  EXPECT_THROW(Round(1e19), EInvalidOp);
  EXPECT_THROW(Round(-CInf), EInvalidOp);
}

TEST(Format, IntToStrAndIntToHex) {
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The second argument is a least number of digits: five digits are written in full although two
  // were asked for.
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
  EXPECT_EQ(IntToHex(1, 8), "00000001");
}

}  // namespace
}  // namespace kyx
