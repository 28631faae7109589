// The text layers of the graph: label texts (ValueFormat), the scale-label
// layout and its thinning, the caption boxes, their selection regions and
// colours, on the recording canvas with fixed text metrics.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RecordingCanvas.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using TOptions = TkyxGraphLayer_ScaleText_ValueFormatOptions;
const TOptions CDefault{vfoUseSIPrefix, vfoAllowTrim};

// Supplies fixed grid values in place of the computed ones.
class TValuesSupplier : public TObject {
public:
  void Supply(TkyxMeasuredData /*AFrom*/, TkyxMeasuredData /*ATo*/, std::vector<double>& AValues) { AValues = Values; }
  std::vector<double> Values;
};

// Scales every value (and so the resolution) before it is written.
class TScaler : public TObject {
public:
  explicit TScaler(double AFactor) : Factor(AFactor) {}
  void Prepare(TkyxMeasuredData& AValue) { AValue *= Factor; }
  double Factor;
};

// Raises every value (and the resolution) to a power.
class TPower : public TObject {
public:
  void Prepare(TkyxMeasuredData& AValue) { AValue = std::pow(AValue, 14); }
};

constexpr TRecordingMetrics CMetrics{.CharWidth = 6, .CellHeight = 10, .Ascent = 8, .PixelsPerInch = 96};

// A graph of 1100 x 500 whose plotting rectangle is 1000 pixels wide and
// 400 high, measuring and recording with fixed text metrics.
class GraphTextTest : public ::testing::Test {
protected:
  TkyxGraphLayer_AxisLine_Base* BottomLine() { return FGraph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_ScaleLines_Base* BottomLines() { return FGraph->Axis_Bottom()->ScaleLinesGet(); }
  TkyxGraphLayer_ScaleText_Base* BottomText() { return FGraph->Axis_Bottom()->ScaleTextGet(); }

  void BottomLinear(double AFrom, double ATo) {
    BottomLine()->AxisTypeSet(gatNormal);
    BottomLine()->RangeSet(AFrom, ATo, 0);
  }

  // The scale lines of the bottom axis answer these values.
  void BottomValuesSupply(std::vector<double> AValues) {
    FSupplier.Values = std::move(AValues);
    BottomLines()->OnValuesGetSet(TkyxGraphLayer_ScaleLines_ValuesGetEvent::Of(&FSupplier, &TValuesSupplier::Supply));
    BottomLines()->ValuesInvalidate();
    BottomText()->ValuesInvalidate();
  }

  void Paint() { FFixture.Paint(); }

  static constexpr TRect CGraphRect{50, 40, 1050, 440};
  // Before the graph: it goes after it.
  TValuesSupplier FSupplier;
  TkyxGraphTestGraph FFixture{CMetrics, {0, 0, 1100, 500}, CGraphRect};
  TRecordingCanvas& FCanvas = FFixture.Canvas;
  TkyxGraph* FGraph = FFixture.Graph;
};

// Whether any two of the rectangles share a pixel.
bool AnyTwoIntersect(const std::vector<TkyxGraphLayer_ScaleText_DrawInfo>& AInfos) {
  for (size_t i = 0; i < AInfos.size(); ++i)
    for (size_t j = i + 1; j < AInfos.size(); ++j)
      if (RectsIntersect(AInfos[i].Rect, AInfos[j].Rect)) return true;
  return false;
}

// A label text as written with the decimal separator of the system's
// number format (the tests' environment uses the invariant '.').
std::string Localized(std::string AText) {
  for (char& c : AText)
    if (c == '.') c = TFormatSettings::SystemDefault().DecimalSeparator;
  return AText;
}

std::vector<std::string> TextsOf(const std::vector<TkyxGraphLayer_ScaleText_DrawInfo>& AInfos) {
  std::vector<std::string> texts;
  for (const auto& info : AInfos) texts.push_back(info.Text);
  return texts;
}

// --- ValueFormat -------------------------------------------------------------------

TEST_F(GraphTextTest, ValueFormatRoundsToOnePixelAndWritesMetricPrefixes) {
  struct TCase {
    double Span;  // the data span of the 1000 plotting pixels: a resolution of Span / 1000
    double Value;
    TOptions Options;
    const char* Expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TOptions withUnits = CDefault;
  withUnits.Include(vfoShowUnits);
  TOptions lessPrecise = CDefault;
  lessPrecise.Include(vfoDecreasePrecision);
  const TCase cases[] = {
      {37000, 12500, CDefault, "12.5k"},
      {37000, 12500, withUnits, "12.5kHz"},
      {10, 0.5, CDefault, "500m"},
      {1, 0.05, CDefault, "50m"},
      // Rounded to 1000.0, then written in the group of the new decade.
      {100, 999.96, CDefault, "1k"},
      // Rounding to the pixel's decade is half to even: 1234.5 tens -> 1234.
      {37000, 12345, CDefault, "12.34k"},
      {37000, 12345, lessPrecise, "12.3k"},
      {1e-5, 2.5e-6, CDefault, "2.5\u00B5"},
      {20, -2.5, CDefault, "-2.5"},
      // More than four significant digits: the whole number, no prefix.
      {1000, 123456, CDefault, "123456"},
      // Without prefixes the mask keeps the pixel's decimals.
      {2, 0.123456, TOptions{vfoAllowTrim}, "0.123"},
      // Untrimmed: the shortest text, with a prefix or in exponent form.
      {1, 1e-30, TOptions{vfoUseSIPrefix}, "0"},
      // Between 1e-27 and 1e-24 the smallest prefix, yocto.
      {1, 5e-26, TOptions{vfoUseSIPrefix}, "0.05y"},
      {1, 3e13, TOptions{vfoUseSIPrefix}, "3E+13"},
      {1, 1e300, TOptions{vfoUseSIPrefix}, "1E+300"},
      {1, 1500, TOptions{vfoUseSIPrefix}, "1.5k"},
      // The shortest text rounds into the next decade and is written again there.
      {1, 999.9999999999999, TOptions{vfoUseSIPrefix}, "1k"},
      {1, 0.1, TOptions{}, "0.1"},
      // Values that are not valid take the plain branches.
      {1, 0, CDefault, "0"},
      {1, 1e-310, CDefault, "0"},
      {1, nan, CDefault, "+NAN"},
      {1, -nan, CDefault, "-NAN"},
      {1, inf, CDefault, "+INF"},
      {1, -inf, CDefault, "-INF"},
  };
  BottomText()->UnitsNameSet("Hz");
  for (const TCase& c : cases) {
    BottomLinear(0, c.Span);
    EXPECT_EQ(BottomText()->ValueFormat(c.Value, c.Options), Localized(c.Expected)) << c.Value << " over " << c.Span;
  }
}

// The number a label text stands for: its metric prefix (and unit) read
// back into a multiplier.
double LabelValueOf(std::string AText, const std::string& AUnit) {
  if (!AUnit.empty() && AText.size() >= AUnit.size() && AText.compare(AText.size() - AUnit.size(), AUnit.size(), AUnit) == 0)
    AText.resize(AText.size() - AUnit.size());
  double multiplier = 1;
  for (int32_t index = CMetricPrefixIndexLow; index <= CMetricPrefixIndexHigh; ++index) {
    const std::string& symbol = MetricPrefixSymbolGet(index);
    if (!symbol.empty() && AText.size() > symbol.size() &&
        AText.compare(AText.size() - symbol.size(), symbol.size(), symbol) == 0) {
      AText.resize(AText.size() - symbol.size());
      multiplier = MetricPrefixMultiplierGet(index);
      break;
    }
  }
  for (char& c : AText)
    if (c == TFormatSettings::SystemDefault().DecimalSeparator) c = '.';
  size_t used = 0;
  const double number = std::stod(AText, &used);
  EXPECT_EQ(used, AText.size()) << AText;
  return number * multiplier;
}

// Significant digits of a written number (its digits without the leading zeros).
int32_t SignificantDigitsOf(const std::string& AText) {
  int32_t digits = 0;
  for (char c : AText)
    if (c >= '0' && c <= '9' && (digits > 0 || c != '0')) ++digits;
  return digits;
}

TEST_F(GraphTextTest, TrimmedLabelsStayWithinHalfThePixelDecadeAndFourDigits) {
  // Over random linear ranges of 1000 pixels, a trimmed label read back
  // differs from its value by at most half the decade of one pixel's span,
  // and one written with a prefix has at most four significant digits.
  std::mt19937 random(4113);
  std::uniform_real_distribution<double> decades(-5, 7);
  std::uniform_real_distribution<double> unit(0, 1);
  BottomText()->UnitsNameSet("V");
  TOptions withUnits = CDefault;
  withUnits.Include(vfoShowUnits);
  for (int32_t round = 0; round < 400; ++round) {
    const double span = std::pow(10.0, decades(random));
    const double from = (unit(random) - 0.5) * span * 4;
    BottomLinear(from, from + span);
    const double value = from + unit(random) * span;
    const std::string text = BottomText()->ValueFormat(value, round % 2 ? withUnits : CDefault);
    const double pixel = span / 1000;
    const double bound = 0.5 * std::pow(10.0, std::floor(std::log10(pixel))) * (1 + 1e-6);
    EXPECT_LE(std::fabs(LabelValueOf(text, round % 2 ? "V" : "") - value), bound)
        << text << " for " << value << " at " << pixel << " per pixel";
    const bool prefixed = text.find_first_of("yzafpnmkMG\xC2") != std::string::npos;
    if (prefixed) EXPECT_LE(SignificantDigitsOf(text), 4) << text;
  }
}

TEST_F(GraphTextTest, ValueFormatPrepareEventChangesValueAndResolution) {
  TScaler doubler(2);
  BottomLinear(0, 6);  // 0.006 per pixel, seen as 0.012: rounded to hundredths, not thousandths
  BottomText()->OnValueFormatPrepare =
      TkyxGraphLayer_ScaleText_ValueFormatPrepareEvent::Of(&doubler, &TScaler::Prepare);
  EXPECT_EQ(BottomText()->ValueFormat(0.25, CDefault), "500m");
  EXPECT_EQ(BottomText()->ValueFormat(0.1234, CDefault), "250m");
  // Beyond what an axis range can hold: 3E+13 at a resolution of 1E+11,
  // four digits above the pixel's decade, in exponent form.
  TScaler up(1e5);
  BottomLinear(0, 1e9);
  BottomText()->OnValueFormatPrepare = TkyxGraphLayer_ScaleText_ValueFormatPrepareEvent::Of(&up, &TScaler::Prepare);
  EXPECT_EQ(BottomText()->ValueFormat(3e8, CDefault), "3E+13");
  // A resolution the event moves beyond the single-precision powers of ten
  // (1E-3 to 1E-42) leaves the value untrimmed instead of unreadable.
  TPower power;
  BottomLinear(0, 1);
  BottomText()->OnValueFormatPrepare = TkyxGraphLayer_ScaleText_ValueFormatPrepareEvent::Of(&power, &TPower::Prepare);
  EXPECT_EQ(BottomText()->ValueFormat(0.5, CDefault), Localized("61.03515625\u00B5"));
}

// --- Scale-label layout ---------------------------------------------------------------

TEST_F(GraphTextTest, EndsComeFirstZeroBoldBetweenSignsAndUnitsOnTheLast) {
  // Only the bottom axis writes labels.
  FGraph->Axis_Left()->VisibleSet(false);
  BottomLinear(-10, 10);
  BottomText()->UnitsNameSet("dB");
  struct TCase {
    std::vector<double> Values;
    std::vector<std::string> Texts;  // in placing order
    std::vector<bool> Bold;
  };
  const TCase cases[] = {
      // Zero is a tick: placed first, and not again as an inner value.
      {{-10, -5, 0, 5, 10}, {"0", "-10", "10dB", "-5", "5"}, {true, false, true, false, false}},
      // Zero is no tick of its own and is shown all the same.
      {{-7.5, -2.5, 2.5, 7.5}, {"0", "-7.5", "7.5dB", "-2.5", "2.5"}, {true, false, true, false, false}},
      // A single value is an inner one: neither bold nor with the unit.
      {{5}, {"5"}, {false}},
  };
  int32_t zerosWritten = 0;
  for (const TCase& c : cases) {
    BottomValuesSupply(c.Values);
    Paint();
    const auto& infos = BottomText()->DrawInfosGet();
    EXPECT_EQ(TextsOf(infos), c.Texts);
    std::vector<bool> bold;
    for (const auto& info : infos) bold.push_back(info.FontStyles.Contains(fsBold));
    EXPECT_EQ(bold, c.Bold);
    // The canvas writes each label in its own style.
    for (const TRecordedCall* call : FCanvas.CallsOf(rckTextOut))
      if (call->Text == "0") {
        EXPECT_TRUE(call->Font.Style.Contains(fsBold));
        ++zerosWritten;
      }
  }
  EXPECT_EQ(zerosWritten, 2);
}

TEST_F(GraphTextTest, LabelBoxSitsOnItsSideOfTheTickAndIsGrownByOnePixel) {
  FGraph->Axis_Right()->VisibleSet(true);
  const TRect r = CGraphRect;
  for (TkyxGraphLayer_Axis* axis : {static_cast<TkyxGraphLayer_Axis*>(FGraph->Axis_Bottom()),
                                    static_cast<TkyxGraphLayer_Axis*>(FGraph->Axis_Top()),
                                    static_cast<TkyxGraphLayer_Axis*>(FGraph->Axis_Left()),
                                    static_cast<TkyxGraphLayer_Axis*>(FGraph->Axis_Right())}) {
    axis->AxisLineGet()->VisibleSet(true);
    axis->ScaleLinesGet()->VisibleSet(true);
    axis->ScaleTextGet()->VisibleSet(true);
    axis->AxisLineGet()->AxisTypeSet(gatNormal);
    axis->AxisLineGet()->RangeSet(0, 100, 0);
  }
  // The label's distance from the plotting area is in screen pixels: a
  // graph canvas of twice the resolution (as while printing) keeps twice as
  // many of its own.
  for (int32_t ppi : {96, 192}) {
    TRecordingCanvas canvas({.CharWidth = 6, .CellHeight = 10, .Ascent = 8, .PixelsPerInch = ppi});
    FGraph->Canvas()->Font()->SetPixelsPerInch(ppi);
    FGraph->SelectionInvalidate();
    Paint();
    const int32_t sx = TkyxScreen::ToCanvasX(4, canvas);
    const int32_t sy = TkyxScreen::ToCanvasY(4, canvas);
    if (ppi == 192) EXPECT_GT(sy, 4);
    for (int32_t index = 0; index < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++index) {
      TkyxGraphLayer_Axis* axis = FGraph->Axis()->ItemGet(index);
      const TkyxGraphLayer_ScaleText_Base* text = axis->ScaleTextGet();
      const auto& infos = text->DrawInfosGet();
      ASSERT_FALSE(infos.empty()) << axis->ClassName();
      // The regions are the placed rectangles.
      ASSERT_EQ(text->SelectionRectsCount(), static_cast<int32_t>(infos.size()));
      for (size_t i = 0; i < infos.size(); ++i) {
        const TkyxGraphLayer_ScaleText_DrawInfo& info = infos[i];
        EXPECT_EQ(text->SelectionRects()[i], info.Rect);
        const int32_t c = static_cast<int32_t>(std::nearbyint(axis->AxisLineGet()->DataToCoord(info.Value)));
        const int32_t w = canvas.TextWidth(info.Text) + 2;
        const int32_t h = canvas.TextHeight(info.Text) + 2;
        const TRect& box = info.Rect;
        EXPECT_EQ(box.Width(), w) << info.Text;
        EXPECT_EQ(box.Height(), h) << info.Text;
        switch (axis->PositionGet()) {
          case gapBottom:
            EXPECT_EQ(box.Top, r.Bottom + sy - 1) << ppi;
            EXPECT_LE(std::abs(box.Left + box.Right - 2 * c), 1);
            break;
          case gapTop:
            EXPECT_EQ(box.Bottom, r.Top - sy + 1) << ppi;
            EXPECT_LE(std::abs(box.Left + box.Right - 2 * c), 1);
            break;
          case gapLeft:
            EXPECT_EQ(box.Right, r.Left - sx + 1) << ppi;
            EXPECT_LE(std::abs(box.Top + box.Bottom - 2 * c), 1);
            break;
          case gapRight:
            EXPECT_EQ(box.Left, r.Right + sx - 1) << ppi;
            EXPECT_LE(std::abs(box.Top + box.Bottom - 2 * c), 1);
            break;
        }
      }
    }
  }
  FGraph->Canvas()->Font()->SetPixelsPerInch(96);
}

// The thinning class of an inner value: the position of the first
// multiplier whose multiple of the step it is.
int32_t ThinningClass(double AValue, double AStep, const std::vector<double>& AMultipliers) {
  for (size_t i = 0; i < AMultipliers.size(); ++i) {
    const double q = AValue / (AStep * AMultipliers[i]);
    if (std::fabs(q - std::nearbyint(q)) <= std::fabs(q) * 1e-6) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(AMultipliers.size());
}

TEST_F(GraphTextTest, DenseLinearTicksPlaceTenStepsFirstThenTwoOrFiveSteps) {
  struct TCase {
    double Step;
    std::vector<double> Multipliers;
  };
  const TCase cases[] = {{1, {10, 5}}, {0.5, {10, 2}}, {2, {10, 5, 2}}};
  // 400 pixels for 101 ticks: less than one text height per label; ten
  // steps are 40 pixels apart and the next multiples 20 or 8.
  FFixture.GraphRectSet({50, 40, 450, 440});
  for (const TCase& c : cases) {
    std::vector<double> values;
    for (int32_t i = 0; i <= 100; ++i) values.push_back(i * c.Step);
    BottomLinear(0, 100 * c.Step);
    BottomLines()->StepSet(c.Step);
    BottomValuesSupply(values);
    Paint();
    const auto& infos = BottomText()->DrawInfosGet();
    ASSERT_GE(infos.size(), 2u);
    EXPECT_EQ(infos[0].Value, 0);
    EXPECT_EQ(infos[1].Value, 100 * c.Step);
    EXPECT_FALSE(AnyTwoIntersect(infos)) << "step " << c.Step;
    int32_t previous = 0;
    std::vector<double> tens;
    int32_t seconds = 0;
    for (size_t i = 2; i < infos.size(); ++i) {
      const int32_t cls = ThinningClass(infos[i].Value, c.Step, c.Multipliers);
      EXPECT_GE(cls, previous) << infos[i].Text << " placed after a rounder value's class, step " << c.Step;
      EXPECT_LT(cls, static_cast<int32_t>(c.Multipliers.size())) << infos[i].Text;
      previous = cls;
      if (cls == 0) tens.push_back(infos[i].Value);
      if (cls == 1) ++seconds;
    }
    // Every ten steps' label fits, and the second pass fills some gaps.
    ASSERT_LE(FCanvas.TextWidth(BottomText()->ValueFormat(90 * c.Step, CDefault)) + 2, 40);
    EXPECT_EQ(tens.size(), 9u) << "step " << c.Step;
    EXPECT_GT(seconds, 0) << "step " << c.Step;
  }
}

TEST_F(GraphTextTest, DenseTicksOffTheRoundMultiplesAreTriedInIndexOrder) {
  // Half steps: no inner value is a multiple of ten or five steps, so the
  // round passes place nothing and every value is tried in index order.
  FGraph->Axis_Left()->VisibleSet(false);
  FFixture.GraphRectSet({50, 40, 450, 440});
  std::vector<double> values;
  for (int32_t i = 0; i < 100; ++i) values.push_back(i + 0.5);
  BottomLinear(0, 100);
  BottomLines()->StepSet(1);
  BottomValuesSupply(values);
  Paint();
  const auto& infos = BottomText()->DrawInfosGet();
  ASSERT_GT(infos.size(), 4u);
  EXPECT_EQ(infos[0].Value, 0.5);
  EXPECT_EQ(infos[1].Value, 99.5);
  for (size_t i = 3; i < infos.size(); ++i) EXPECT_GT(infos[i].Value, infos[i - 1].Value) << infos[i].Text;
  EXPECT_FALSE(AnyTwoIntersect(infos));
}

TEST_F(GraphTextTest, LogarithmicLabelsAreTriedByMantissa) {
  std::vector<double> values;
  for (double decade = 10; decade <= 10000; decade *= 10)
    for (int32_t k = 1; k <= 9; ++k)
      if (k * decade >= 20) values.push_back(k * decade);
  values.push_back(20000);
  BottomLine()->AxisTypeSet(gatLogarithmic);
  BottomLine()->RangeSet(20, 20000, 0);
  BottomText()->UnitsNameSet("Hz");
  const std::vector<double> order = {1, 5, 2, 3, 7, 4, 6, 8, 9};
  auto rank = [&](double AValue) {
    for (size_t i = 0; i < order.size(); ++i) {
      const double l = std::log10(AValue / order[i]);
      if (std::fabs(l - std::nearbyint(l)) <= std::fabs(l) * 1e-6) return static_cast<int32_t>(i);
    }
    return -1;
  };
  for (int32_t width : {1000, 300, 120}) {
    FFixture.GraphRectSet({50, 40, 50 + width, 440});
    BottomValuesSupply(values);
    Paint();
    const auto& infos = BottomText()->DrawInfosGet();
    const std::vector<std::string> texts = TextsOf(infos);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "20");
    EXPECT_EQ(texts[1], "20kHz");
    EXPECT_TRUE(infos[1].FontStyles.Contains(fsBold));
    EXPECT_FALSE(AnyTwoIntersect(infos)) << width;
    for (size_t i = 3; i < infos.size(); ++i)
      EXPECT_GE(rank(infos[i].Value), rank(infos[i - 1].Value)) << width << ": " << infos[i].Text;
    if (width == 1000) {
      const std::vector<std::string> first(texts.begin(), texts.begin() + 8);
      EXPECT_EQ(first, (std::vector<std::string>{"20", "20kHz", "100", "1k", "10k", "50", "500", "5k"}));
    } else {
      EXPECT_LT(texts.size(), values.size()) << width;
    }
  }
}

TEST_F(GraphTextTest, PlacedLabelsNeverOverlapOverRandomRanges) {
  std::mt19937 random(41);
  std::uniform_real_distribution<double> centre(-1000, 1000);
  std::uniform_real_distribution<double> decades(-3, 6);
  std::uniform_int_distribution<int32_t> pixels(40, 1000);
  struct TSide {
    TkyxGraphLayer_Axis* Axis;
    bool Horizontal;
  };
  const TSide sides[] = {{FGraph->Axis_Bottom(), true}, {FGraph->Axis_Left(), false}};
  for (int32_t round = 0; round < 40; ++round) {
    const TSide& side = sides[round % 2];
    const int32_t length = pixels(random);
    FFixture.GraphRectSet(side.Horizontal ? TRect{60, 40, 60 + length, 440} : TRect{60, 40, 1060, 40 + length});
    TkyxGraphLayer_AxisLine_Base* line = side.Axis->AxisLineGet();
    const bool logarithmic = round % 4 == 0;
    const double span = std::pow(10.0, decades(random));
    line->AxisTypeSet(logarithmic ? gatLogarithmic : gatNormal);
    if (logarithmic)
      line->RangeSet(span, span * std::pow(10.0, 1 + round % 5), 0);
    else {
      const double c = centre(random) * span / 1000;
      line->RangeSet(c - span, c + span, 0);
    }
    Paint();
    const TkyxGraphLayer_ScaleText_Base* text = side.Axis->ScaleTextGet();
    const auto& infos = text->DrawInfosGet();
    const int32_t n = side.Axis->ScaleLinesGet()->ValuesLengthGet();
    if (n == 0) continue;
    const std::vector<double>& values = side.Axis->ScaleLinesGet()->ValuesGet();
    ASSERT_FALSE(infos.empty()) << round;
    EXPECT_FALSE(AnyTwoIntersect(infos)) << "round " << round;
    // The ends (and zero between them) are tried before every inner value.
    const bool straddles = line->AxisTypeGet() == gatNormal && values[0] < 0 && values[n - 1] > 0;
    auto isEnd = [&](double AValue) {
      return AValue == values[0] || AValue == values[n - 1] || (straddles && AValue == 0);
    };
    size_t ends = 0;
    while (ends < infos.size() && isEnd(infos[ends].Value)) ++ends;
    for (size_t i = ends; i < infos.size(); ++i) EXPECT_FALSE(isEnd(infos[i].Value)) << round << ": " << infos[i].Text;
    EXPECT_GE(ends, 1u) << round;
    EXPECT_EQ(text->SelectionRectsCount(), static_cast<int32_t>(infos.size()));
  }
}

TEST_F(GraphTextTest, LayoutIsCachedUntilRangeStepOptionsOrValuesChange) {
  BottomLinear(0, 100);
  Paint();
  const std::vector<TkyxGraphLayer_ScaleText_DrawInfo> first = BottomText()->DrawInfosGet();
  ASSERT_FALSE(first.empty());
  const int32_t regions = BottomText()->SelectionRectsCount();
  // Wider text: the cached boxes stay, and no region is added twice.
  FCanvas.Recorder().SetMetrics({.CharWidth = 9, .CellHeight = 10, .Ascent = 8});
  Paint();
  ASSERT_EQ(BottomText()->DrawInfosGet().size(), first.size());
  EXPECT_EQ(BottomText()->DrawInfosGet()[0].Rect, first[0].Rect);
  EXPECT_EQ(BottomText()->SelectionRectsCount(), regions);

  struct TChange {
    const char* What;
    std::function<void()> Do;
  };
  const TChange changes[] = {
      {"ValuesInvalidate", [&] { BottomText()->ValuesInvalidate(); }},
      {"Range_To", [&] { BottomLine()->Range_ToSet(200); }},
      {"Range_From", [&] { BottomLine()->Range_FromSet(-50); }},
      {"CoordToDataTransform", [&] { BottomLine()->CoordToDataTransformInvalidate(); }},
      {"Step", [&] { BottomLines()->StepSet(20); }},
      {"MinSpacePixels", [&] { BottomLines()->MinSpacePixelsSet(60); }},
      {"ValueFormatOptions", [&] { BottomText()->ValueFormatOptionsSet(TOptions{vfoUseSIPrefix}); }},
      {"SelectionInvalidate", [&] { BottomText()->SelectionInvalidate(); }},
      {"AxisType", [&] { BottomLine()->AxisTypeSet(gatLogarithmic); }},
  };
  for (const TChange& change : changes) {
    Paint();
    ASSERT_FALSE(BottomText()->DrawInfosGet().empty()) << change.What;
    change.Do();
    EXPECT_TRUE(BottomText()->DrawInfosGet().empty()) << change.What;
    // The new layout's rectangles replace the regions of the old one.
    Paint();
    const auto& infos = BottomText()->DrawInfosGet();
    ASSERT_EQ(BottomText()->SelectionRectsCount(), static_cast<int32_t>(infos.size())) << change.What;
    for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(BottomText()->SelectionRects()[i], infos[i].Rect) << change.What;
  }
  EXPECT_NE(BottomText()->DrawInfosGet()[0].Rect.Width(), first[0].Rect.Width());

  // Changes that move no label keep the layout: the font changed in place
  // (it only repaints the control) and the axis line's pen.
  const TChange keeps[] = {
      {"Font.Size", [&] { BottomText()->FontGet()->SetSize(20); }},
      {"axis line Color", [&] { BottomLine()->ColorSet(clRed); }},
      {"scale lines Color", [&] { BottomLines()->ColorSet(clRed); }},
  };
  for (const TChange& keep : keeps) {
    Paint();
    const size_t placed = BottomText()->DrawInfosGet().size();
    keep.Do();
    EXPECT_EQ(BottomText()->DrawInfosGet().size(), placed) << keep.What;
  }
}

TEST_F(GraphTextTest, ScaleTextRemovesItsHandlersWhenFreed) {
  TkyxGraphLayer_Axis* axis = FGraph->Axis_Bottom();
  auto* text = Create<TkyxGraphLayer_ScaleText_X>(FGraph, axis);
  EXPECT_TRUE(BottomLine()->PropertyChangeNotifications()->Exists(text));
  EXPECT_TRUE(BottomLines()->PropertyChangeNotifications()->Exists(text));
  delete text;
  EXPECT_FALSE(BottomLine()->PropertyChangeNotifications()->Exists(text));
  EXPECT_FALSE(BottomLines()->PropertyChangeNotifications()->Exists(text));
  int32_t index = 0;
  EXPECT_FALSE(BottomLine()->FreeNotifications()->Find(text, index));
  // The lines announce again without reaching the freed layer.
  BottomLinear(0, 50);
  BottomLines()->StepSet(7);
}

// --- Captions ----------------------------------------------------------------------

TEST_F(GraphTextTest, CaptionBoxesSitWhereTheirSideSaysAtAnyResolution) {
  // Regions of captions are registered in design mode.
  FGraph->ModeSet(gmDesign);
  FGraph->Axis_Right()->VisibleSet(true);
  FGraph->Axis_Top()->AxisTextGet()->CaptionSet("Top");
  FGraph->Axis_Bottom()->AxisTextGet()->CaptionSet("Frequency");
  FGraph->Axis_Left()->AxisTextGet()->CaptionSet("Level");
  FGraph->Axis_Right()->AxisTextGet()->CaptionSet("Phase");
  FGraph->HeaderText()->CaptionSet("Header");
  FGraph->Description()->CaptionSet("Notes");
  for (int32_t ppi : {96, 192}) {
    TRecordingCanvas canvas({.CharWidth = 6, .CellHeight = 10, .Ascent = 8, .PixelsPerInch = ppi});
    FGraph->Canvas()->Font()->SetPixelsPerInch(ppi);
    FGraph->SelectionInvalidate();
    Paint();
    // Distances in screen pixels become the canvas's.
    auto sx = [&](int32_t AValue) { return TkyxScreen::ToCanvasX(AValue, canvas); };
    auto sy = [&](int32_t AValue) { return TkyxScreen::ToCanvasY(AValue, canvas); };
    const TRect r = CGraphRect;
    const int32_t th = canvas.TextHeight("X");
    auto box = [](TkyxGraphSelectableElement* AElement) {
      EXPECT_EQ(AElement->SelectionRectsCount(), 1);
      return AElement->SelectionRectsCount() > 0 ? AElement->SelectionRects()[0] : TRect{};
    };
    const TRect bottom = box(FGraph->Axis_Bottom()->AxisTextGet());
    EXPECT_EQ(bottom.Top, r.Bottom + sy(18)) << ppi;
    EXPECT_EQ(bottom.Bottom, r.Bottom + sy(18) + th);
    EXPECT_EQ(bottom.Width(), canvas.TextWidth("Frequency"));
    EXPECT_LE(std::abs(bottom.Left + bottom.Right - (r.Left + r.Right)), 1);
    const TRect top = box(FGraph->Axis_Top()->AxisTextGet());
    EXPECT_EQ(top.Bottom, r.Top - sy(18)) << ppi;
    EXPECT_EQ(top.Top, r.Top - sy(18) - th);
    EXPECT_LE(std::abs(top.Left + top.Right - (r.Left + r.Right)), 1);
    const TRect left = box(FGraph->Axis_Left()->AxisTextGet());
    EXPECT_EQ(left.Left, r.Left - th - sx(21)) << ppi;
    EXPECT_EQ(left.Right, r.Left - sx(21));
    EXPECT_EQ(left.Height(), canvas.TextWidth("Level"));
    EXPECT_LE(std::abs(left.Top + left.Bottom - (r.Top + r.Bottom)), 1);
    const TRect right = box(FGraph->Axis_Right()->AxisTextGet());
    EXPECT_EQ(right.Left, r.Right + sx(21)) << ppi;
    EXPECT_EQ(right.Right, r.Right + sx(21) + th);
    EXPECT_EQ(right.Height(), canvas.TextWidth("Phase"));
    EXPECT_LE(std::abs(right.Top + right.Bottom - (r.Top + r.Bottom)), 1);
    // The header's space scales with the canvas, the description's does not.
    const TRect header = box(FGraph->HeaderText());
    EXPECT_EQ(header.Bottom, r.Top - sy(10)) << ppi;
    EXPECT_LE(std::abs(header.Left + header.Right - FGraph->Width()), 1);
    const TRect description = box(FGraph->Description());
    EXPECT_EQ(description.Bottom, r.Top - 6) << ppi;
    EXPECT_EQ(description.Top, r.Top - 6 - th);
    EXPECT_LE(std::abs(description.Left + description.Right - FGraph->Width()), 1);
    if (ppi == 192) EXPECT_GT(sy(10), 10);
  }
  FGraph->Canvas()->Font()->SetPixelsPerInch(96);
}

TEST_F(GraphTextTest, TitleAddsItsBoxOnceAndAnEmptyCaptionNone) {
  FGraph->ModeSet(gmDesign);
  TkyxGraphLayer_HeaderText* header = FGraph->HeaderText();
  header->CaptionSet("Header");
  for (int32_t i = 0; i < 3; ++i) header->PaintTo(FCanvas);
  EXPECT_EQ(header->SelectionRectsCount(), 1);
  header->SelectionInvalidate();
  header->PaintTo(FCanvas);
  EXPECT_EQ(header->SelectionRectsCount(), 1);

  header->NameSet("");
  header->CaptionSet("");
  TkyxGraphLayer_AxisText_Base* axisText = FGraph->Axis_Bottom()->AxisTextGet();
  axisText->NameSet("");
  axisText->CaptionSet("");
  ASSERT_EQ(header->CaptionGet(), "");
  EXPECT_NO_THROW(header->PaintTo(FCanvas));
  EXPECT_NO_THROW(axisText->PaintTo(FCanvas));
  EXPECT_TRUE(header->SelectionRegionsEmpty());
  EXPECT_TRUE(axisText->SelectionRegionsEmpty());
  // An italic font gives the empty box a width, still no region.
  header->FontGet()->SetStyle(TFontStyles{fsItalic});
  axisText->FontGet()->SetStyle(TFontStyles{fsItalic});
  header->PaintTo(FCanvas);
  axisText->PaintTo(FCanvas);
  EXPECT_TRUE(header->SelectionRegionsEmpty());
  EXPECT_TRUE(axisText->SelectionRegionsEmpty());
}

TEST_F(GraphTextTest, SelectedTitleTintsOnlyItsBox) {
  FGraph->ModeSet(gmDesign);
  TkyxGraphLayer_HeaderText* header = FGraph->HeaderText();
  header->CaptionSet("Header");
  header->PaintTo(FCanvas);
  ASSERT_EQ(header->SelectionRectsCount(), 1);
  const TRect box = header->SelectionRects()[0];
  header->SelectedSet(true);
  FCanvas.CallsClear();
  header->PaintTo(FCanvas);
  const auto blends = FCanvas.CallsOf(rckAlphaBlend);
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_TRUE(RecordedCallClipAllows(*blends[0], box.Left, box.Top));
  EXPECT_TRUE(RecordedCallClipAllows(*blends[0], box.Right - 1, box.Bottom - 1));
  EXPECT_FALSE(RecordedCallClipAllows(*blends[0], box.Right, box.Top));
  EXPECT_FALSE(RecordedCallClipAllows(*blends[0], box.Left - 1, box.Top));
  // The text comes after the tint and the clip is the client area again.
  const auto texts = FCanvas.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_GT(texts[0], blends[0]);
  EXPECT_TRUE(RecordedCallClipAllows(*texts[0], 0, 0));
}

TEST_F(GraphTextTest, TextColourStaysReadableAndHiddenTextsFade) {
  TkyxGraphLayer_HeaderText* header = FGraph->HeaderText();
  header->CaptionSet("Header");
  header->FontGet()->SetColor(static_cast<TColor>(0x00123456));
  auto colourWritten = [&]() -> TColor {
    FCanvas.CallsClear();
    header->PaintTo(FCanvas);
    const auto texts = FCanvas.CallsOf(rckTextOut);
    return texts.empty() ? clNone : texts.back()->Font.Color;
  };
  FGraph->Background()->OutColorSet(static_cast<TColor>(0x00AABBCC));
  EXPECT_EQ(colourWritten(), static_cast<TColor>(0x00123456));
  // On its own colour the text turns to the complement.
  FGraph->Background()->OutColorSet(static_cast<TColor>(0x00123456));
  EXPECT_EQ(colourWritten(), static_cast<TColor>(0x00EDCBA9));
  // Hidden: faded towards the plotting area in design mode, absent in view mode.
  FGraph->Background()->OutColorSet(static_cast<TColor>(0x00AABBCC));
  header->VisibleSet(false);
  FGraph->ModeSet(gmDesign);
  EXPECT_EQ(colourWritten(), ColorFadedGet(FGraph, static_cast<TColor>(0x00123456)));
  EXPECT_EQ(header->SelectionRectsCount(), 1);  // and it can be selected
  FGraph->ModeSet(gmView);
  EXPECT_EQ(colourWritten(), clNone);
}

TEST_F(GraphTextTest, TextUsesItsFontOrTheGraphsFontName) {
  TkyxGraphLayer_HeaderText* header = FGraph->HeaderText();
  header->CaptionSet("Header");
  EXPECT_EQ(header->FontGet()->Name(), "Segoe UI");
  EXPECT_EQ(header->FontGet()->Size(), 8);
  FGraph->FontNameSet("Graph Font");
  header->UseParentFontSet(true);
  header->PaintTo(FCanvas);
  const auto texts = FCanvas.CallsOf(rckTextOut);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back()->Font.Name, "Graph Font");
  // A canvas of twice the resolution writes the same point size.
  TRecordingCanvas fine({.CharWidth = 6, .CellHeight = 10, .Ascent = 8, .PixelsPerInch = 192});
  header->PaintTo(fine);
  ASSERT_FALSE(fine.CallsOf(rckTextOut).empty());
  TFont expected;
  expected.SetPixelsPerInch(192);
  expected.SetSize(8);
  EXPECT_EQ(fine.CallsOf(rckTextOut).back()->Font.Height, expected.Height());
}

TEST_F(GraphTextTest, DefaultsOfTheSides) {
  struct TCase {
    TkyxGraphLayer_Text_Base* Layer;
    int32_t Space;
    bool Visible;
  };
  const TCase cases[] = {
      {FGraph->HeaderText(), 10, true},
      {FGraph->Description(), 6, true},
      {FGraph->Axis_Bottom()->AxisTextGet(), 18, true},
      {FGraph->Axis_Top()->AxisTextGet(), 18, true},
      {FGraph->Axis_Left()->AxisTextGet(), 21, true},
      {FGraph->Axis_Right()->AxisTextGet(), 21, true},
      {FGraph->Axis_Bottom()->ScaleTextGet(), 4, true},
      {FGraph->Axis_Top()->ScaleTextGet(), 4, false},
      {FGraph->Axis_Left()->ScaleTextGet(), 4, true},
      {FGraph->Axis_Right()->ScaleTextGet(), 4, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Layer->SpaceGet(), c.Space) << c.Layer->ClassName();
    EXPECT_EQ(c.Layer->Visible(), c.Visible) << c.Layer->ClassName();
  }
  // Declared defaults that differ from the initial values are written.
  EXPECT_TRUE(IsStoredProp(FGraph->Description(), GetPropInfo(FGraph->Description(), "Space")) &&
              GetOrdProp(FGraph->Description(), "Space") == 6);
  EXPECT_EQ(FGraph->Axis_Bottom()->ScaleTextGet()->ValueFormatOptionsGet(), CDefault);
  EXPECT_EQ(TkyxGraphLayer::Type__<TkyxGraphLayer_HeaderText>(), gltHeaderText);
  EXPECT_EQ(TkyxGraphLayer::Type__<TkyxGraphLayer_Description>(), gltDescription);
  EXPECT_EQ(FGraph->Axis_Left()->ScaleTextGet()->Type_(), CkyxGraphLayerType_AxisTextLayer);
}

}  // namespace
}  // namespace kyx
