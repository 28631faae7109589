/*
 * Checks a calculator that fits a straight line to the last W samples and reports its value at the
 * oldest of them, its slope per sample and the R² of the fit. A text file of reference fits is
 * parsed once and shared by the tests, which feed its signals through whole frames or single
 * samples and compare the three outputs. Hand-computed windows, reset and copy behaviour, the
 * alternative step methods and rejected arguments are covered separately. Frames have to be bound
 * before a frame is processed, and a reset drops them.
 */
#include "lib/Math/kyxMath_Regression_Linear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TCalc = TkyxLinearRegression_LinSpace_RunningWindow_Calculator;

// One regression case of tests/reference/make_running.py (windows fitted
// with numpy.polyfit): window, initial data, samples and the three outputs.
struct TRegressionCase {
  int32_t W = 0;
  // Y0, K and R2 hold one value per entry of X; entry i belongs to the window that ends with X[i].
  std::vector<double> Init, X, Y0, K, R2;
};

// Parses line by line, with the first word choosing the meaning. Signals are kept by name so that
// a case can refer to one through xref; the signal has to come earlier in the file, since a
// missing name makes at() throw.
std::map<std::string, TRegressionCase> LoadRegressionCases() {
  std::map<std::string, TRegressionCase> cases;
  std::map<std::string, std::vector<double>> signals;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/running_reference.txt");
  EXPECT_TRUE(in.good()) << "running_reference.txt missing";
  std::string line;
  // Points into the map while a case is open; inserting further cases does not move std::map
  // elements. Null means that the lines belong to no wanted case.
  TRegressionCase* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, name, word;
    words >> key;
    std::vector<double> values;
    if (key == "signal" || key == "case" || key == "xref") words >> name;
    if (key == "case") {
      // The circular cases belong to the operator tests.
      current = name.rfind("regression_", 0) == 0 && name.find("circular") == std::string::npos ? &cases[name]
                                                                                                    : nullptr;
      continue;
    }
    if (key == "end") {
      current = nullptr;
      continue;
    }
    if (key == "w") {
      if (current != nullptr) words >> current->W;
      continue;
    }
    while (words >> word) values.push_back(std::stod(word));
    // Signals are stored before the check for an open case, because they may stand outside one.
    if (key == "signal") signals[name] = values;
    if (current == nullptr) continue;
    if (key == "xref") current->X = signals.at(name);
    if (key == "x") current->X = values;
    if (key == "init") current->Init = values;
    if (key == "y0") current->Y0 = values;
    if (key == "k") current->K = values;
    if (key == "r2") current->R2 = values;
  }
  return cases;
}

// Loads on the first call only, so a missing file is reported as a failure of whichever test asks
// first.
const std::map<std::string, TRegressionCase>& RegressionCases() {
  static const std::map<std::string, TRegressionCase> cases = LoadRegressionCases();
  return cases;
}

struct TOutputs {
  std::vector<double> Y0, K, R2;
};

// Feeds AX in one frame with all three double frames bound.
TOutputs FeedFrame(TCalc& ACalc, const std::vector<double>& AX) {
  // NaN prefill exposes unwritten elements: NaN fails both the tolerance comparison and the exact
  // vector comparison.
  TOutputs o;
  o.Y0.assign(AX.size(), NAN);
  o.K.assign(AX.size(), NAN);
  o.R2.assign(AX.size(), NAN);
  ACalc.Out_Y0.BindFrame(o.Y0.data());
  ACalc.Out_K.BindFrame(o.K.data());
  ACalc.Out_RSquared.BindFrame(o.R2.data());
  ACalc.ProcessFrame(AX.data(), static_cast<int32_t>(AX.size()));
  return o;
}

void RegressionExpectClose(const std::vector<double>& AActual, const std::vector<double>& AExpected, double AAbsolute,
                 const std::string& AWhat) {
  // A fatal assertion leaves only this helper, so the caller still goes on to its next output. The
  // size check comes first because the loop indexes both vectors.
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
  for (size_t i = 0; i < AActual.size(); ++i)
    ASSERT_NEAR(AActual[i], AExpected[i], AAbsolute) << AWhat << " at " << i;
}

TEST(kyxMath_Regression_Linear, DesignExamples) {
  auto calc = TCalc::Create(4, nullptr, 0);
  calc.ProcessSample(1.0);
  // Window 0, 0, 0, 1.
  EXPECT_NEAR(calc.Out_Y0.Value, -0.2, 1e-15);
  // With x = 0..3 the mean of y is 0.25, so the slope is 1.5/5 = 0.3, the start value 0.25 -
  // 0.3·1.5 = -0.2 and R² = 0.3²·5/0.75 = 0.6.
  EXPECT_NEAR(calc.Out_K.Value, 0.3, 1e-15);
  EXPECT_NEAR(calc.Out_RSquared.Value, 0.6, 1e-15);
  for (double y : {3.0, 5.0, 7.0}) calc.ProcessSample(y);
  EXPECT_NEAR(calc.Out_Y0.Value, 1.0, 1e-14);
  EXPECT_NEAR(calc.Out_K.Value, 2.0, 1e-14);
  EXPECT_NEAR(calc.Out_RSquared.Value, 1.0, 1e-14);
  calc.ProcessSample(9.0);
  EXPECT_NEAR(calc.Out_Y0.Value, 3.0, 1e-14);
  EXPECT_NEAR(calc.Out_K.Value, 2.0, 1e-14);

  auto flat = TCalc::Create(4, nullptr, 0);
  // Six samples exceed the window of four, so the initial zeros have left it.
  for (int i = 0; i < 6; ++i) flat.ProcessSample(2.0);
  EXPECT_EQ(flat.Out_K.Value, 0.0);
  EXPECT_EQ(flat.Out_Y0.Value, 2.0);
  EXPECT_EQ(flat.Out_RSquared.Value, 1.0) << "a flat window is a perfect fit";

  // W = 5 primed with 10, 12: stored as 10, 10, 10, 12.
  const double prime[2] = {10, 12};
  auto primed = TCalc::Create(5, prime, 2);
  // The window is now 10, 10, 10, 12, 14 with mean 11.2: slope 10/10 = 1, start value 11.2 - 2·1 =
  // 9.2.
  primed.ProcessSample(14.0);
  EXPECT_NEAR(primed.Out_K.Value, 1.0, 1e-14);
  EXPECT_NEAR(primed.Out_Y0.Value, 9.2, 1e-14);
}

TEST(kyxMath_Regression_Linear, MatchesPolyfitOverEveryWindow) {
  // Without this check an empty map would let the loop pass without testing anything.
  ASSERT_FALSE(RegressionCases().empty());
  for (const auto& [name, c] : RegressionCases()) {
    // Y0 and K grow with the signal, so their tolerances do too: a peak of 1000 allows 1e-7 for
    // Y0. R² has no unit and keeps an absolute tolerance.
    double scale = 0.0;
    for (double v : c.X) scale = std::max(scale, std::fabs(v));
    // Priming with W or more samples is Reset's business; Create refuses it.
    auto calc = TCalc::Create(c.W, nullptr, 0);
    // An empty start needs a null pointer, because Reset rejects a non-null pointer with count 0.
    calc.Reset(c.Init.empty() ? nullptr : c.Init.data(), static_cast<int32_t>(c.Init.size()));
    const TOutputs o = FeedFrame(calc, c.X);
    RegressionExpectClose(o.Y0, c.Y0, 1e-10 * scale, name + " y0");
    RegressionExpectClose(o.K, c.K, 1e-11 * scale, name + " k");
    RegressionExpectClose(o.R2, c.R2, 1e-10, name + " r2");
  }
}

TEST(kyxMath_Regression_Linear, ResetEqualsANewCalculator) {
  const std::vector<double> prime = {1.5, -2, 0.25};
  const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
  auto fresh = TCalc::Create(6, prime.data(), 3);
  const TOutputs expected = FeedFrame(fresh, x);

  auto used = TCalc::Create(6, nullptr, 0);
  FeedFrame(used, {100, -7, 3e4, 0.5, 8, 8, 8, 1});
  // The vectors bound by the previous call are already destroyed, so no output may keep its frame
  // after this.
  used.Reset(prime.data(), 3);
  EXPECT_FALSE(used.Out_Y0.IsFrameBound() || used.Out_K.IsFrameBound() || used.Out_RSquared.IsFrameBound());
  const TOutputs again = FeedFrame(used, x);
  // Compared without tolerance: the same state and the same samples have to give identical bits,
  // so any remainder of the old signal would show.
  EXPECT_EQ(again.Y0, expected.Y0);
  EXPECT_EQ(again.K, expected.K);
  EXPECT_EQ(again.R2, expected.R2);

  // A copy is an independent calculator in the same state.
  TCalc copy = used;
  copy.ProcessSample(42.0);
  used.ProcessSample(42.0);
  EXPECT_EQ(copy.Out_K.Value, used.Out_K.Value);
  copy.ProcessSample(-1.0);
  EXPECT_NE(copy.Out_K.Value, used.Out_K.Value);
}

TEST(kyxMath_Regression_Linear, FrameWritesOnlyTheBoundDoubleFrames) {
  const std::vector<double> x = {1, 2, 4, 8};
  auto calc = TCalc::Create(3, nullptr, 0);
  std::vector<double> slope(x.size(), NAN);
  std::vector<float> single(x.size(), -1.0f);
  calc.Out_K.BindFrame(slope.data());
  calc.Out_RSquared.BindFrame2(single.data());
  calc.ProcessFrame(x.data(), static_cast<int32_t>(x.size()));
  EXPECT_NEAR(slope[3], 3.0, 1e-14);  // 2, 4, 8
  EXPECT_EQ(single, std::vector<float>(x.size(), -1.0f)) << "single-precision frames are not written";
  EXPECT_TRUE(std::isfinite(calc.Out_RSquared.Value)) << "the value is still computed";
}

TEST(kyxMath_Regression_Linear, VariantsAgreeWithTheMainStep) {
  const auto& c = RegressionCases().at("regression_w16");
  // The case's Init is not applied, so comparing with its reference values needs a case that
  // starts from a window of zeros.
  auto main = TCalc::Create(c.W, nullptr, 0);
  auto v1 = TCalc::Create(c.W, nullptr, 0);
  auto v2 = TCalc::Create(c.W, nullptr, 0);
  auto v0 = TCalc::Create(c.W, nullptr, 0);
  for (size_t i = 0; i < c.X.size(); ++i) {
    main.ProcessSample(c.X[i]);
    v1.ProcessSample_v1(c.X[i]);
    v2.ProcessSample_v2(c.X[i]);
    v0.ProcessSample_v0(c.X[i]);
    ASSERT_EQ(v2.Out_K.Value, main.Out_K.Value) << i;
    ASSERT_EQ(v2.Out_RSquared.Value, main.Out_RSquared.Value) << i;
    ASSERT_EQ(v1.Out_K.Value, main.Out_K.Value) << i;
    ASSERT_EQ(v1.Out_Y0.Value, main.Out_Y0.Value) << i;
    ASSERT_NEAR(v1.Out_RSquared.Value, main.Out_RSquared.Value, 1e-14) << i;
    // Sliding sums drift by rounding only.
    ASSERT_NEAR(v0.Out_K.Value, c.K[i], 1e-9) << i;
    ASSERT_NEAR(v0.Out_Y0.Value, c.Y0[i], 1e-8) << i;
    ASSERT_NEAR(v0.Out_RSquared.Value, c.R2[i], 1e-8) << i;
  }

  // On a flat window the first variant reports slope 0 and a perfect fit.
  auto flat = TCalc::Create(3, nullptr, 0);
  for (int i = 0; i < 4; ++i) flat.ProcessSample_v1(2.0);
  EXPECT_EQ(flat.Out_K.Value, 0.0);
  EXPECT_EQ(flat.Out_RSquared.Value, 1.0);
}

TEST(kyxMath_Regression_Linear, MisuseFailsAssertions) {
  const double data[4] = {1, 2, 3, 4};
  EXPECT_THROW(TCalc::Create(4, data, 4), EAssertionFailed) << "as many initial samples as the window";
  EXPECT_THROW(TCalc::Create(1, nullptr, 0), EAssertionFailed) << "no line through one sample";
  EXPECT_THROW(TCalc::Create(0, nullptr, 0), EAssertionFailed);
  EXPECT_NO_THROW(TCalc::Create(4, data, 3));

  auto calc = TCalc::Create(4, nullptr, 0);
  // Pointer and count have to agree: data needs a positive count, and a null pointer needs count
  // 0.
  EXPECT_THROW(calc.Reset(data, 0), EAssertionFailed);
  EXPECT_THROW(calc.Reset(nullptr, 2), EAssertionFailed);
  EXPECT_THROW(calc.Reset(data, -1), EAssertionFailed);
  EXPECT_THROW(calc.ProcessFrame(data, 4), EAssertionFailed) << "no double frame bound";
  float single[4];
  calc.Out_K.BindFrame2(single);
  EXPECT_THROW(calc.ProcessFrame(data, 4), EAssertionFailed) << "a single frame does not count";
  double frame[4];
  calc.Out_K.BindFrame(frame);
  // Tested after a double frame is bound, so that only the zero count can cause the failure.
  EXPECT_THROW(calc.ProcessFrame(data, 0), EAssertionFailed);
  EXPECT_NO_THROW(calc.ProcessFrame(data, 4));
}

}  // namespace
}  // namespace kyx
