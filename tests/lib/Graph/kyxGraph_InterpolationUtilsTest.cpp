#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph_InterpolationUtils.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TAkimaRefCase = std::map<std::string, std::vector<double>>;

// tests/reference/make_akima.py writes blocks "case <name>" followed by lines
// "<key> <count> <numbers>".
std::map<std::string, TAkimaRefCase> AkimaReferenceLoad() {
  std::map<std::string, TAkimaRefCase> cases;
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/akima_reference.txt");
  std::string text;
  TAkimaRefCase* current = nullptr;
  while (std::getline(file, text)) {
    std::istringstream in(text);
    std::string key;
    in >> key;
    if (key == "case") {
      std::string name;
      in >> name;
      current = &cases[name];
      continue;
    }
    if (current == nullptr || key.empty()) continue;
    size_t count = 0;
    in >> count;
    std::vector<double>& values = (*current)[key];
    values.resize(count);
    for (double& v : values) in >> v;
  }
  return cases;
}

// The failure message of a call that must fail its consistency check.
template <typename F>
std::string AkimaFailureMessageGet(F&& ACall) {
  try {
    ACall();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "(no failure)";
}

size_t AkimaKnotsOf(const TkyxArrayOfDouble& ATable) { return static_cast<size_t>(std::lround(ATable[2])); }

// Slope D(i) at the start of piece i, for i = 0 .. n - 2.
double AkimaTableSlopeGet(const TkyxArrayOfDouble& ATable, size_t AIndex) {
  return ATable[AkimaKnotsOf(ATable) + 3 + 4 * AIndex + 1];
}

void AkimaExpectTableLayout(const TkyxArrayOfDouble& ATable, const std::vector<double>& AX) {
  const size_t n = AX.size();
  ASSERT_EQ(ATable.size(), 5 * n - 1);
  EXPECT_EQ(ATable[0], 5.0 * n - 1);
  EXPECT_EQ(ATable[1], 3.0);
  EXPECT_EQ(ATable[2], static_cast<double>(n));
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(ATable[3 + i], AX[i]) << "knot " << i;
}

TEST(kyxGraph_InterpolationUtils, AgreesWithScipyHermiteAndAkimaSlopes) {
  const auto cases = AkimaReferenceLoad();
  ASSERT_EQ(cases.size(), 3u) << "akima_reference.txt missing or incomplete";
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    const std::vector<double>& x = c.at("x");
    const std::vector<double>& y = c.at("y");
    const size_t n = x.size();
    const TkyxArrayOfDouble table = AkimaSplineBuild(x, y);
    AkimaExpectTableLayout(table, x);

    // Every slope the table carries against the independent model, and the
    // inner ones against scipy's Akima interpolator as well.
    const std::vector<double>& model = c.at("slopes");
    const std::vector<double>& akima = c.at("akima");
    for (size_t i = 0; i + 1 < n; ++i) {
      const double slope = AkimaTableSlopeGet(table, i);
      EXPECT_LE(std::fabs(slope - model[i]), 1e-12 * std::max(1.0, std::fabs(model[i]))) << "slope " << i;
      if (i >= 2 && i + 3 <= n) {
        EXPECT_LE(std::fabs(slope - akima[i]), 1e-12 * std::max(1.0, std::fabs(akima[i]))) << "akima slope " << i;
      }
    }

    // Values inside and beyond the knots. The error is taken relative to the
    // larger of the value and the curve's scale (the largest |y|), so that a
    // value passing through zero is not judged by its own tiny size.
    const std::vector<double>& range = c.at("range");
    const std::vector<double>& values = c.at("values");
    const double lo = range[0], hi = range[1];
    const size_t count = static_cast<size_t>(range[2]);
    ASSERT_EQ(values.size(), count);
    double scale = 0;
    for (double v : y) scale = std::max(scale, std::fabs(v));
    double worst = 0;
    for (size_t k = 0; k < count; ++k) {
      const double arg = lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(count - 1);
      const double got = SplineInterpolation(table, arg);
      worst = std::max(worst, std::fabs(got - values[k]) / std::max(std::fabs(values[k]), scale));
    }
    EXPECT_LE(worst, 1e-12);
    EXPECT_LT(lo, x.front());
    EXPECT_GT(hi, x.back());
  }
}

TEST(kyxGraph_InterpolationUtils, PointCountAndTableChecks) {
  const std::vector<double> x5 = {0, 1, 2, 3, 4}, y5 = {1, 3, 2, 5, 4};
  const TkyxArrayOfDouble table = AkimaSplineBuild(x5, y5);
  EXPECT_EQ(table.size(), 24u);
  AkimaExpectTableLayout(table, x5);

  const std::vector<double> x4(x5.begin(), x5.begin() + 4), y4(y5.begin(), y5.begin() + 4);
  const std::string few = AkimaFailureMessageGet([&] { AkimaSplineBuild(x4, y4); });
  EXPECT_EQ(few.rfind("ASPLINE: Number of Points must be bigger then 5 (Graph/Sources/kyxGraph_InterpolationUtils", 0),
            0u)
      << few;

  struct TBadTable {
    const char* Name;
    TkyxArrayOfDouble Table;
  };
  TkyxArrayOfDouble degree2 = table;
  degree2[1] = 2.0;
  TkyxArrayOfDouble degree35 = table;
  degree35[1] = 3.5;  // rounds to 4
  TkyxArrayOfDouble truncated(table.begin(), table.end() - 1);
  TkyxArrayOfDouble oneKnot = {4, 3, 1, 0};
  const std::vector<TBadTable> bad = {
      {"degree 2", degree2}, {"degree 3.5", degree35}, {"shorter than its knots", truncated},
      {"a single knot", oneKnot}, {"empty", {}},
  };
  for (const TBadTable& b : bad) {
    SCOPED_TRACE(b.Name);
    const std::string message = AkimaFailureMessageGet([&] { SplineInterpolation(b.Table, 1.5); });
    EXPECT_EQ(message.rfind("SplineInterpolation: incorrect C!", 0), 0u) << message;
  }
  TkyxArrayOfDouble degreeNearly3 = table;
  degreeNearly3[1] = 3.2;  // rounds to 3
  EXPECT_EQ(SplineInterpolation(degreeNearly3, 1.5), SplineInterpolation(table, 1.5));
}

TEST(kyxGraph_InterpolationUtils, StraightLineStaysStraightAndKnotsAreHit) {
  // Irregular knots on y = 2.5 x - 7: every slope is the line's, every piece
  // the line, also the extended end pieces.
  const std::vector<double> x = {-3, -1.5, 0, 0.25, 4, 9, 9.5, 20};
  std::vector<double> y;
  for (double v : x) y.push_back(2.5 * v - 7);
  const TkyxArrayOfDouble line = AkimaSplineBuild(x, y);
  for (double arg = -30; arg <= 50; arg += 0.37) EXPECT_NEAR(SplineInterpolation(line, arg), 2.5 * arg - 7, 1e-11) << arg;

  // A wiggly curve passes through each of its knots, the inner ones taken at
  // the end of the piece before them.
  const std::vector<double> wx = {0, 0.7, 1.1, 2.9, 3.0, 4.4, 6.0, 6.5};
  const std::vector<double> wy = {3, -2, 4, 4.5, -1, 0, 8, 7};
  const TkyxArrayOfDouble wiggly = AkimaSplineBuild(wx, wy);
  for (size_t i = 0; i < wx.size(); ++i) EXPECT_NEAR(SplineInterpolation(wiggly, wx[i]), wy[i], 1e-12) << "knot " << i;
}

TEST(kyxGraph_InterpolationUtils, ThreePointDerivativeIncludingCoincidentX) {
  struct TCase {
    const char* Name;
    double T, X0, F0, X1, F1, X2, F2;
    double Expected;
  };
  // Distinct X: the parabola f = x^2 - 3x + 1 has f' = 2x - 3.
  auto f = [](double v) { return v * v - 3 * v + 1; };
  const std::vector<TCase> cases = {
      {"parabola at X0", -1, -1, f(-1), 0.5, f(0.5), 4, f(4), -5},
      {"parabola between", 2, -1, f(-1), 0.5, f(0.5), 4, f(4), 1},
      {"parabola, unordered X", 3, 4, f(4), -1, f(-1), 0.5, f(0.5), 3},
      {"X0 = X1: chord of points 1 and 2", 1, 1, 5, 1, 7, 3, 11, 2},
      {"X1 = X2: chord of points 0 and 1", 1, 1, 5, 3, 9, 3, 0, 2},
      {"X0 = X2: chord of points 0 and 1", 1, 1, 5, 2, 2, 1, 9, -3},
      {"all X equal", 1, 2, 5, 2, 7, 2, -3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NEAR(ThreePointDerivative(c.T, c.X0, c.F0, c.X1, c.F1, c.X2, c.F2), c.Expected, 1e-12);
  }
}

TEST(kyxGraph_InterpolationUtils, CoincidentXKeepsTheTableFinite) {
  struct TCase {
    const char* Name;
    std::vector<double> X, Y;
  };
  const std::vector<TCase> cases = {
      {"first two X equal", {0, 0, 1, 2, 3, 4}, {1, 2, 0, 3, 1, 2}},
      {"first three X equal", {0, 0, 0, 1, 2, 3}, {1, 2, 4, 3, 1, 2}},
      {"last two X equal", {0, 1, 2, 3, 4, 4}, {1, 2, 0, 3, 1, 2}},
      {"last three X equal", {0, 1, 2, 3, 3, 3}, {1, 2, 0, 3, 1, 2}},
      // Around point 3 both outer X are equal and both weights vanish.
      {"inner run with zero weights", {0, 1, 2, 2, 2, 3, 4}, {0, 1, 2, 3, 5, 7, 9}},
      {"every X equal", {5, 5, 5, 5, 5}, {1, -1, 2, 0, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TkyxArrayOfDouble table = AkimaSplineBuild(c.X, c.Y);
    AkimaExpectTableLayout(table, c.X);
    for (double v : table) ASSERT_TRUE(std::isfinite(v));
    for (double arg = c.X.front() - 2; arg <= c.X.back() + 2; arg += 0.125)
      ASSERT_TRUE(std::isfinite(SplineInterpolation(table, arg))) << arg;
    // A knot with an X of its own is still passed through.
    for (size_t i = 0; i < c.X.size(); ++i) {
      const bool alone = (i == 0 || c.X[i - 1] != c.X[i]) && (i + 1 == c.X.size() || c.X[i + 1] != c.X[i]);
      if (alone) {
        EXPECT_NEAR(SplineInterpolation(table, c.X[i]), c.Y[i], 1e-12) << "knot " << i;
      }
    }
  }

  // The inner run: D(3) is the mean of the differences on either side
  // (1 from 2 to 3, 2 from 3 to 5, each over a unit step).
  const TkyxArrayOfDouble run = AkimaSplineBuild(cases[4].X, cases[4].Y);
  EXPECT_DOUBLE_EQ(AkimaTableSlopeGet(run, 3), 1.5);
  // First three X equal: the parabola's slopes are those of the chord
  // through the last two of them, and 0 where all coincide.
  const TkyxArrayOfDouble flat = AkimaSplineBuild(cases[1].X, cases[1].Y);
  EXPECT_EQ(AkimaTableSlopeGet(flat, 0), 0.0);
  EXPECT_EQ(AkimaTableSlopeGet(flat, 1), 0.0);
}

}  // namespace
}  // namespace kyx
