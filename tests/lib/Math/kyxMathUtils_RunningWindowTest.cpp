/*
 * Checks the sliding-window trackers for peak, mean and RMS, and the vector operators for RMS,
 * line fit and curvature, against hand-worked numbers, plain loops and a text file of reference
 * cases. The file is parsed on first use into a shared constant map, from which the tests pick
 * cases by name or by prefix. A frame test binds an output buffer, feeds the samples and compares
 * the buffer; after a Reset the tests bind again before the next frame. The operators are checked
 * both through their expressions and by calling their buffer kernels directly.
 */
#include "lib/Math/kyxMathUtils_RunningWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMath_AVLTree.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// --- Reference cases of tests/reference/make_running.py -----------------------------------------

struct TRunningCase {
  // The curvature cases store their order here instead of a window length.
  int32_t W = 0;
  // Keyed by the first word of a line in the case, except that an xref line fills the entry "x".
  std::map<std::string, std::vector<double>> Arrays;

  const std::vector<double>& operator[](const std::string& AKey) const {
    // The function returns a reference, so the empty result for a missing key has to outlive the
    // call. The failure is recorded without stopping the test, which then goes on with no values.
    static const std::vector<double> none;
    const auto it = Arrays.find(AKey);
    if (it == Arrays.end()) {
      ADD_FAILURE() << "array " << AKey << " missing";
      return none;
    }
    return it->second;
  }
  // Lets an optional array be tested for without recording a failure, which the index operator
  // would do.
  bool Has(const std::string& AKey) const { return Arrays.count(AKey) != 0; }
  const std::vector<double>& X() const { return (*this)["x"]; }
  // Null together with a count of 0 means no initial data. The trackers refuse a pointer with
  // count 0 as well as null with a positive count, so this and InitCount must agree.
  const double* Init() const { return Has("init") ? (*this)["init"].data() : nullptr; }
  int32_t InitCount() const { return Has("init") ? static_cast<int32_t>((*this)["init"].size()) : 0; }
};

// Reads line by line, with the first word as the key. A "signal" line stores a named input, "case"
// opens an entry, "end" closes it, and the lines between them fill the open entry.
std::map<std::string, TRunningCase> LoadRunningCases() {
  std::map<std::string, TRunningCase> cases;
  std::map<std::string, std::vector<double>> signals;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/running_reference.txt");
  // A missing file does not stop the loader: the map stays empty, CasesOf then reports each prefix
  // it cannot find, and the lookups with at() throw.
  EXPECT_TRUE(in.good()) << "running_reference.txt missing";
  std::string line;
  // Points into the map. Entries of a std::map stay where they are when others are inserted, so
  // the pointer remains valid while the case is being filled.
  TRunningCase* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<double> values;
    if (key == "signal") {
      std::string name;
      words >> name;
      // Words are converted with std::stod because it accepts "nan" and "inf", which reading a
      // double straight from the stream does not. A word that is no number throws.
      std::string word;
      while (words >> word) values.push_back(std::stod(word));
      signals[name] = values;
    } else if (key == "case") {
      std::string name;
      words >> name;
      // A name that occurs twice reopens the same entry, and arrays with the same key are then
      // overwritten.
      current = &cases[name];
    } else if (key == "end") {
      current = nullptr;
    } else if (current == nullptr) {
      // Lines outside a case that are not signals are skipped.
      continue;
    } else if (key == "w") {
      words >> current->W;
    } else if (key == "xref") {
      std::string name;
      words >> name;
      // Copies the signal, so it has to be defined earlier in the file; otherwise at() throws.
      current->Arrays["x"] = signals.at(name);
    } else {
      std::string word;
      while (words >> word) values.push_back(std::stod(word));
      current->Arrays[key] = values;
    }
  }
  return cases;
}

const std::map<std::string, TRunningCase>& RunningCases() {
  // Filled once, on the first call, and constant afterwards. The pointers that CasesOf gives out
  // therefore stay valid while the tests run.
  static const std::map<std::string, TRunningCase> cases = LoadRunningCases();
  return cases;
}

// The cases whose name starts with APrefix; at least one must exist.
std::vector<std::pair<std::string, const TRunningCase*>> CasesOf(const std::string& APrefix) {
  std::vector<std::pair<std::string, const TRunningCase*>> result;
  for (const auto& [name, c] : RunningCases())
    if (name.rfind(APrefix, 0) == 0) result.emplace_back(name, &c);
  // Without this check a mistyped prefix would give an empty loop and a test that passes without
  // comparing anything.
  EXPECT_FALSE(result.empty()) << APrefix;
  return result;
}

void RunningWindowExpectClose(const std::vector<double>& AActual, const std::vector<double>& AExpected, double AAbsolute,
                 const std::string& AWhat) {
  // The lengths must agree before the loop indexes both vectors. A fatal assertion leaves this
  // helper but not the calling test, so one call reports at most one mismatch and the test
  // continues. A NaN on either side fails the comparison.
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
  for (size_t i = 0; i < AActual.size(); ++i)
    ASSERT_NEAR(AActual[i], AExpected[i], AAbsolute) << AWhat << " at " << i;
}

double MaxAbsOf(const std::vector<double>& AValues) {
  double m = 0.0;
  // A NaN leaves the maximum unchanged, because std::max keeps its first argument when the
  // comparison is false.
  for (double v : AValues) m = std::max(m, std::fabs(v));
  return m;
}

IRef<IkyxExpression_VectorOfDouble> RunningWindowV(const std::vector<double>& AValues) {
  return TkyxExpression_VectorOfDouble::Assign("v", TkyxVectorOfDouble::CoCreate(AValues));
}

std::vector<double> RunningWindowValues(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return AExpression->ValueGet()->ToArray();
}

// --- Peak tracker --------------------------------------------------------------------------------

std::vector<double> PeakFrame(TkyxMaxAbs_RunningWindow_Calculator_R8& ACalc, const std::vector<double>& AX) {
  // A peak of magnitudes cannot be negative, so a -1 left in the result marks a position that was
  // not written.
  std::vector<double> out(AX.size(), -1.0);
  // The binding must come first: ProcessFrame fails an assertion when no output frame is bound.
  ACalc.MaxAbs.BindFrame(out.data());
  ACalc.ProcessFrame(AX.data(), static_cast<int32_t>(AX.size()));
  return out;
}

// Equal bit for bit, any NaN standing for any other.
::testing::AssertionResult SameValues(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
  if (AActual.size() != AExpected.size())
    return ::testing::AssertionFailure() << AActual.size() << " values, expected " << AExpected.size();
  for (size_t i = 0; i < AActual.size(); ++i) {
    // Comparing the bytes tells 0.0 from -0.0, which == would treat as equal. NaNs are handled
    // apart because their bit patterns may differ.
    const bool same = std::isnan(AExpected[i]) ? std::isnan(AActual[i])
                                                : std::memcmp(&AActual[i], &AExpected[i], sizeof(double)) == 0;
    if (!same) return ::testing::AssertionFailure() << "at " << i << ": " << AActual[i] << ", expected " << AExpected[i];
  }
  return ::testing::AssertionSuccess();
}

// The peak tracker as it was first built, kept here as the model of its
// results: one AVL tree entry per window position, re-inserted with every
// sample, and a cached entry of the maximum that is looked up again only
// when the new value beats it or its own entry shrinks. Its results are
// defined for samples without NaNs.
class TTreePeakModel {
public:
  explicit TTreePeakModel(int32_t AWindow) : FWindow(AWindow) { FTree.Create(AWindow); }

  double Step(double AY) {
    const double a = std::fabs(AY);
    // The slot at the head holds the oldest sample once the ring has gone round, so writing the
    // new sample into it also drops the one that leaves the window.
    TkyxAVLTree_Double::PEntry e = FTree.PEntryAt(FHead);
    // Must run while the slot still holds its old value. With a window of 2 and the samples 5, 3,
    // 1, the third step finds that the cached maximum is the slot being overwritten and that 5
    // shrinks to 1, so the cache is dropped and the tree gives 3. If the slot gets an equal value,
    // the cache stays right.
    if ((FMax == e && e->Value > a) || (FMax != nullptr && a > FMax->Value)) FMax = nullptr;
    // The entry has to leave the tree before its value changes, since a changed key inside the
    // tree would break its order. During the first round the slot is not in the tree yet.
    if (FTree.Contains(e)) FTree.Remove(e);
    e->Value = a;
    FTree.Add(e);
    if (FMax == nullptr) {
      // The tree holds at least the entry just added, so there is a maximum to read.
      FMax = FTree.Max();
      FValue = FMax->Value;
    }
    if (++FHead == FWindow) FHead = 0;
    return FValue;
  }

private:
  TkyxAVLTree_Double FTree;
  int32_t FWindow;
  // The slot to be written next; it runs from 0 to FWindow - 1 and wraps.
  int32_t FHead = 0;
  // Points to the tree's entry with the largest value. Null means that it has to be looked up
  // again.
  TkyxAVLTree_Double::PEntry FMax = nullptr;
  double FValue = 0.0;
};

// The plain loop: numpy.nanmax of |x| over the window (positions before
// the data take no part), NaN for a window of NaNs only.
std::vector<double> NaiveNanMax(int32_t AWindow, const std::vector<double>& AX, size_t AFrom = 0) {
  std::vector<double> out;
  for (size_t i = AFrom; i < AX.size(); ++i) {
    // NaN stands for "no number seen yet" and is what remains if the window holds none.
    double m = std::numeric_limits<double>::quiet_NaN();
    // While fewer than W samples exist the window starts at 0; the subtraction would wrap around
    // in unsigned arithmetic there. For W = 3 and i = 5 it gives 3, so the window covers 3 to 5.
    const size_t lo = AWindow == -1 || i + 1 < size_t(AWindow) ? 0 : i + 1 - size_t(AWindow);
    for (size_t j = lo; j <= i; ++j) {
      const double a = std::fabs(AX[j]);
      // Written as !(a <= m) because a comparison with NaN is false: the first number thus
      // replaces the initial NaN, which a > m would not allow.
      if (!std::isnan(a) && !(a <= m)) m = a;
    }
    out.push_back(m);
  }
  return out;
}

TEST(kyxMathUtils_RunningWindow_MaxAbs, DesignExamples) {
  struct Case {
    int32_t W;
    std::vector<double> Init;
    std::vector<double> X;
    std::vector<double> Expected;
  };
  // In the first row -5 lies in the windows that end at positions 1, 2 and 3, so 5 appears three
  // times. At position 4 the window is 2, 0, 0 and the result drops to 2.
  const Case cases[] = {
      {3, {}, {1, -5, 2, 0, 0, 0}, {1, 5, 5, 5, 2, 0}},
      {1, {100}, {-3, 2, -0.5}, {3, 2, 0.5}},             // window of one: initial data ignored
      {-1, {3, -7}, {1, -2, 9, 0}, {7, 7, 9, 9}},          // infinite: since the reset, primed included
      {4, {9}, {0, 0, 0, 0}, {9, 9, 9, 0}},                // the prime leaves after W - 1 further samples
  };
  for (const Case& c : cases) {
    // An empty vector is passed as null, because a non-null pointer with count 0 is refused.
    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(c.W, c.Init.empty() ? nullptr : c.Init.data(),
                                                               static_cast<int32_t>(c.Init.size()));
    // Unlike the mean and RMS trackers, which show 0 until a sample arrives, the peak tracker
    // already shows the peak of its initial data.
    if (c.W == 4) {
      EXPECT_EQ(calc.MaxAbs.Value, 9.0) << "primed output right after the reset";
    }
    EXPECT_EQ(PeakFrame(calc, c.X), c.Expected) << "W = " << c.W;
  }
}

// The cases include samples with NaNs ("max_nan_"), which the finite
// windows skip as numpy.nanmax does.
TEST(kyxMathUtils_RunningWindow_MaxAbs, MatchesBruteForceSlidingMaximum) {
  for (const auto& [name, c] : CasesOf("max_")) {
    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(c->W, c->Init(), c->InitCount());
    EXPECT_TRUE(SameValues(PeakFrame(calc, c->X()), (*c)["max"])) << name;
    // ProcessSample serves finite windows of at least 2; for a window of 1 or the infinite one it
    // fails an assertion.
    if (c->W >= 2) {
      // The sample step gives the same values as the frame.
      calc.Reset(c->Init(), c->InitCount());
      std::vector<double> stepped;
      for (double x : c->X()) {
        calc.ProcessSample(x);
        stepped.push_back(calc.MaxAbs.Value);
      }
      EXPECT_TRUE(SameValues(stepped, (*c)["max"])) << name;
    }
  }
}

// Random streams with many ties (a few distinct magnitudes of both signs,
// zeros of both signs, infinities), fed in frames of random length with
// resets that carry initial data: every output equals the tree tracker's
// and the plain loop's, bit for bit.
TEST(kyxMathUtils_RunningWindow_MaxAbs, MatchesTheTreeTrackerAndThePlainLoop) {
  // Few distinct magnitudes produce many ties, and both zeros must come out as +0.0, since the
  // results are compared bit for bit.
  const double levels[] = {0.0, -0.0, 0.25, -0.25, 1.0, -1.0, 3.5, -3.5, 1e300, -1e-300,
                           std::numeric_limits<double>::infinity()};
  struct Case {
    int32_t W;
    size_t Length;
    double LevelShare;  // the rest are uniform random values
  };
  const Case cases[] = {
      {2, 2000, 1.0}, {3, 2000, 0.7}, {17, 3000, 0.9}, {64, 5000, 0.5},
      {64, 5000, 0.0}, {300, 200, 0.8},  // the window longer than the data
      {4800, 12000, 0.6},
  };
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(8086);
  for (const Case& c : cases) {
    std::uniform_int_distribution<size_t> level(0, std::size(levels) - 1);
    std::uniform_real_distribution<double> unit(-2.0, 2.0), share(0.0, 1.0);
    std::vector<double> x(c.Length);
    // Rising and falling ramps make the candidate queue short and long.
    for (size_t i = 0; i < x.size(); ++i) {
      // One block of 500 samples in three is a ramp. Positions 500 to 999 run from -500 to -1, so
      // the magnitudes fall and earlier peaks stay relevant; positions 2000 to 2499 run from 0 to
      // 499, so each new sample beats the ones before it in the ramp.
      if ((i / 500) % 3 == 1)
        x[i] = (i / 1500) % 2 ? double(i % 500) : -double(500 - i % 500);
      else
        x[i] = share(rng) < c.LevelShare ? levels[level(rng)] : unit(rng);
    }

    TTreePeakModel model(c.W);
    std::vector<double> fromModel;
    for (double v : x) fromModel.push_back(model.Step(v));
    // The model is checked against the plain loop first, so that a later mismatch points to the
    // tracker and not to the model.
    EXPECT_TRUE(SameValues(fromModel, NaiveNanMax(c.W, x))) << "the model itself, W = " << c.W;

    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(c.W, nullptr, 0);
    std::vector<double> out(x.size(), -1.0);
    std::uniform_int_distribution<size_t> frame(1, 700);
    for (size_t done = 0; done < x.size();) {
      // Frames of random length make window borders and frame borders fall apart, so the state has
      // to carry over from one call to the next. The minimum cuts the last frame to what is left.
      const size_t n = std::min(frame(rng), x.size() - done);
      calc.MaxAbs.BindFrame(out.data() + done);
      calc.ProcessFrame(x.data() + done, int32_t(n));
      done += n;
    }
    EXPECT_TRUE(SameValues(out, fromModel)) << "W = " << c.W;

    // Restarted in the middle of the stream with the W samples before it
    // as initial data, the tracker goes on as if it had seen them all.
    const size_t restart = std::min(x.size() / 2, x.size() - 1);
    // Initial data may not exceed the window, and no more samples exist than those before the
    // restart. For W = 300 and 200 samples the restart is at 100, so 100 samples are handed over
    // and not 300.
    const size_t primeCount = std::min<size_t>(size_t(c.W), restart);
    calc.Reset(x.data() + restart - primeCount, int32_t(primeCount));
    std::vector<double> rest(x.size() - restart, -1.0);
    calc.MaxAbs.BindFrame(rest.data());
    calc.ProcessFrame(x.data() + restart, int32_t(rest.size()));
    const std::vector<double> tail(fromModel.begin() + std::ptrdiff_t(restart), fromModel.end());
    EXPECT_TRUE(SameValues(rest, tail)) << "after the reset, W = " << c.W;
  }
}

// A NaN sample takes no part; a window of NaNs only gives NaN until a
// number enters it. The tree tracker had no defined answer here (the
// result depended on the shape of the tree), so the plain loop's nanmax is
// the reference.
TEST(kyxMathUtils_RunningWindow_MaxAbs, NaNSamplesTakeNoPart) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t W;
    std::vector<double> X;
    std::vector<double> Expected;
  };
  // In the second row the window of 2 holds 1 and NaN at position 3, which gives 1. At positions 4
  // and 5 it holds two NaNs and gives NaN, and the 0 at the end makes it a number again.
  const Case cases[] = {
      {3, {nan, 2, nan, nan, nan, -1}, {nan, 2, 2, 2, nan, 1}},
      {2, {5, nan, 1, nan, nan, nan, 0}, {5, 5, 1, 1, nan, nan, 0}},
      {4, {-7, nan, nan, 3, 2}, {7, 7, 7, 7, 3}},
      {1, {nan, -2}, {nan, 2}},
  };
  for (const Case& c : cases) {
    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(c.W, nullptr, 0);
    EXPECT_TRUE(SameValues(PeakFrame(calc, c.X), c.Expected)) << "W = " << c.W;
  }

  std::mt19937_64 rng(31337);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), share(0.0, 1.0);
  std::vector<double> x(4000);
  // Besides the scattered NaNs, whole blocks of 100 are NaN, such as 300 to 399 and 1000 to 1099.
  // They empty the windows of 2, 5 and 64 completely, while the window of 150 still reaches
  // samples before the block. The minus sign gives NaNs of the other sign.
  for (size_t i = 0; i < x.size(); ++i) x[i] = share(rng) < 0.3 || (i / 100) % 7 == 3 ? -nan : unit(rng);
  for (int32_t w : {2, 5, 64, 150}) {
    auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(w, nullptr, 0);
    EXPECT_TRUE(SameValues(PeakFrame(calc, x), NaiveNanMax(w, x))) << "W = " << w;
  }
}

TEST(kyxMathUtils_RunningWindow_MaxAbs, ResetRestartsFromScratchAndSinglePrecisionFrames) {
  const std::vector<double> x = {0.5, -8, 3, 2, -1, 0.25, 7, 0, 0, 0, 0};
  auto fresh = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(3, nullptr, 0);
  const std::vector<double> expected = PeakFrame(fresh, x);

  auto used = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(3, nullptr, 0);
  // The magnitude 300 exceeds everything in x, so anything left over after the Reset would show in
  // the results.
  const std::vector<double> noise = {100, -300, 7};
  PeakFrame(used, noise);
  used.Reset(nullptr, 0);
  EXPECT_FALSE(used.MaxAbs.IsFrameBound()) << "Reset unbinds the frame";
  EXPECT_EQ(used.MaxAbs.Value, 0.0);
  EXPECT_EQ(PeakFrame(used, x), expected);

  // A moved or copied tracker goes on from the same window.
  used.Reset(nullptr, 0);
  PeakFrame(used, {x.begin(), x.begin() + 4});
  // The copy has to be taken before the move, which may leave the source without its window.
  // Running both afterwards also shows that they share no state: otherwise the second run would
  // start from the end of the first.
  TkyxMaxAbs_RunningWindow_Calculator_R8 copy = used;
  TkyxMaxAbs_RunningWindow_Calculator_R8 moved = std::move(used);
  const std::vector<double> rest(x.begin() + 4, x.end());
  const std::vector<double> expectedRest(expected.begin() + 4, expected.end());
  EXPECT_EQ(PeakFrame(moved, rest), expectedRest);
  EXPECT_EQ(PeakFrame(copy, rest), expectedRest);

  std::vector<float> single(x.size());
  // The values of x are exactly representable in single precision, so feeding them as float must
  // give the same results as feeding them as double.
  std::vector<float> input(x.begin(), x.end());
  auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(3, nullptr, 0);
  calc.MaxAbs.BindFrame2(single.data());
  // ProcessFrame1 reads doubles and writes to the single precision frame, while ProcessFrame2 also
  // reads floats.
  calc.ProcessFrame1(x.data(), static_cast<int32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(single[i], static_cast<float>(expected[i]));
  calc.Reset(nullptr, 0);
  // Overwrites the first results, so that the second pass cannot succeed on old values.
  std::fill(single.begin(), single.end(), -1.0f);
  calc.MaxAbs.BindFrame2(single.data());
  calc.ProcessFrame2(input.data(), static_cast<int32_t>(input.size()));
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(single[i], static_cast<float>(expected[i]));
}

TEST(kyxMathUtils_RunningWindow_MaxAbs, MemSizeCountsOneSlotPerPosition) {
  const auto base = static_cast<int64_t>(sizeof(TkyxMaxAbs_RunningWindow_Calculator_R8));
  // A window of 1 and the infinite window take no memory beyond the object itself, as neither
  // needs to remember candidates.
  EXPECT_EQ(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(1, nullptr, 0).MemSize(), base);
  EXPECT_EQ(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(-1, nullptr, 0).MemSize(), base);
  EXPECT_EQ(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(100, nullptr, 0).MemSize(),
            base + 100 * static_cast<int64_t>(sizeof(TkyxMaxAbs_RunningWindow_Calculator_R8::TCandidate)));
}

TEST(kyxMathUtils_RunningWindow_MaxAbs, MisuseFailsAssertions) {
  const double data[5] = {1, 2, 3, 4, 5};
  double frame[5];
  // A window must be -1 or at least 1. Initial data needs a pointer and a positive count together,
  // and the count may be as large as the window but not larger.
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(0, nullptr, 0), EAssertionFailed);
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(-2, nullptr, 0), EAssertionFailed);
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(4, data, 5), EAssertionFailed);
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(4, data, 0), EAssertionFailed);
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(4, nullptr, 2), EAssertionFailed);
  EXPECT_NO_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(4, data, 4));
  EXPECT_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(1, data, 2), EAssertionFailed)
      << "ignored or not, initial data may not exceed the window";
  EXPECT_NO_THROW(TkyxMaxAbs_RunningWindow_Calculator_R8::Create(-1, data, 5));

  auto infinite = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(-1, nullptr, 0);
  // The step functions are split by kind of window: ProcessSample refuses the infinite window and
  // the window of 1, and ProcessSample_Infinite refuses a finite one.
  EXPECT_THROW(infinite.ProcessSample(1.0), EAssertionFailed);
  auto one = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(1, nullptr, 0);
  EXPECT_THROW(one.ProcessSample(1.0), EAssertionFailed);
  auto finite = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(3, nullptr, 0);
  EXPECT_THROW(finite.ProcessSample_Infinite(1.0), EAssertionFailed);
  // A frame is bound here so that the next failure comes from the count of 0. Resetting the output
  // then removes the frame for the last check.
  finite.MaxAbs.BindFrame(frame);
  EXPECT_THROW(finite.ProcessFrame(data, 0), EAssertionFailed);
  finite.MaxAbs.Reset();
  EXPECT_THROW(finite.ProcessFrame(data, 2), EAssertionFailed) << "no frame bound";
}

// --- Mean tracker --------------------------------------------------------------------------------

std::vector<double> MeanFrame(TkyxMean_RunningWindow_Calculator& ACalc, const std::vector<double>& AX) {
  std::vector<double> out(AX.size(), -1.0);
  ACalc.Mean.BindFrame(out.data());
  ACalc.ProcessFrame(AX.data(), static_cast<int32_t>(AX.size()));
  return out;
}

TEST(kyxMathUtils_RunningWindow_Mean, DesignExamples) {
  auto calc = TkyxMean_RunningWindow_Calculator::Create(4, nullptr, 0);
  // The sum is divided by the full window from the start, as if zeros came before the data: 4 / 4,
  // 8 / 4, 12 / 4, then 16 / 4 once the window is full.
  EXPECT_EQ(MeanFrame(calc, {4, 4, 4, 4, 4}), (std::vector<double>{1, 2, 3, 4, 4}));

  const double prime[2] = {2, 2};
  auto primed = TkyxMean_RunningWindow_Calculator::Create(4, prime, 2);
  EXPECT_EQ(primed.Mean.Value, 0.0) << "the output waits for the next sample";
  primed.ProcessSample(2.0);
  // The two initial samples count: (2 + 2 + 2) / 4 = 1.5.
  EXPECT_EQ(primed.Mean.Value, 1.5);

  // After a reset every slot is cleared: a constant is exact once W samples passed.
  auto used = TkyxMean_RunningWindow_Calculator::Create(4, nullptr, 0);
  // Values of such different sizes leave rounding errors in a running sum, which would spoil the
  // exact 0.1 below if the sum survived the Reset.
  MeanFrame(used, {1e6, -3.7, 0.1, 12345.678, 9});
  used.Reset(nullptr, 0);
  const std::vector<double> out = MeanFrame(used, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
  EXPECT_EQ(out[3], 0.1);
  EXPECT_EQ(out[5], 0.1);
}

TEST(kyxMathUtils_RunningWindow_Mean, MatchesBruteForceSlidingMean) {
  for (const auto& [name, c] : CasesOf("mean_")) {
    auto calc = TkyxMean_RunningWindow_Calculator::Create(c->W, c->Init(), c->InitCount());
    // Samples near 1000: a few ulps of that.
    RunningWindowExpectClose(MeanFrame(calc, c->X()), (*c)["mean"], 1e-12 * 1000, name);
  }
}

// The analysis streams treat a DC window of -1 as valid (the window without
// end) and build their mean trackers with it; the tracker must serve it as the
// mean since the reset instead of failing its window check.
TEST(kyxMathUtils_RunningWindow_Mean, InfiniteWindowIsTheMeanSinceTheReset) {
  const TkyxWeightingWindow dcWindow(-1);
  ASSERT_TRUE(dcWindow.IsValid());
  auto calc = TkyxMean_RunningWindow_Calculator::Create(dcWindow, nullptr, 0);
  // Here the divisor is the number of samples since the reset, not a fixed window: 2 / 1, 6 / 2,
  // 12 / 3, 20 / 4. A finite window divides by its full length from the start.
  EXPECT_EQ(MeanFrame(calc, {2, 4, 6, 8}), (std::vector<double>{2, 3, 4, 5}));
  // No samples are stored, because none ever leaves the window.
  EXPECT_EQ(calc.MemSize(), static_cast<int64_t>(sizeof(TkyxMean_RunningWindow_Calculator)));

  // A reset forgets everything before it; initial data counts as samples.
  const double prime[3] = {10, 10, 10};
  calc.Reset(prime, 3);
  EXPECT_EQ(calc.Mean.Value, 0.0);
  calc.ProcessSample(-10.0);
  // Three initial samples of 10 and the new -10 make 20 / 4 = 5.
  EXPECT_EQ(calc.Mean.Value, 5.0);

  // No limit on the amount of initial data for the window without end.
  std::vector<double> many(1000, 1.0);
  EXPECT_NO_THROW(calc.Reset(many.data(), 1000));

  std::vector<float> single(2);
  const std::vector<float> input = {1.0f, 2.0f};
  calc.Reset(nullptr, 0);
  calc.Mean.BindFrame2(single.data());
  calc.ProcessFrame2(input.data(), 2);
  EXPECT_EQ(single, (std::vector<float>{1.0f, 1.5f}));
}

TEST(kyxMathUtils_RunningWindow_Mean, SinglePrecisionFramesAndMemSize) {
  const std::vector<double> x = {0.1, 0.7, -0.3, 2.5, 1.0};
  auto calc = TkyxMean_RunningWindow_Calculator::Create(3, nullptr, 0);
  const std::vector<double> expected = MeanFrame(calc, x);
  std::vector<float> single(x.size());
  calc.Reset(nullptr, 0);
  calc.Mean.BindFrame2(single.data());
  calc.ProcessFrame1(x.data(), static_cast<int32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(single[i], static_cast<float>(expected[i]));
  // One double is kept for each window position.
  EXPECT_EQ(calc.MemSize(), static_cast<int64_t>(sizeof(calc) + 3 * sizeof(double)));
}

TEST(kyxMathUtils_RunningWindow_Mean, MisuseFailsAssertions) {
  const double data[4] = {1, 2, 3, 4};
  // A window of 1 is refused here, although the peak tracker accepts it.
  for (int32_t w : {1, 0, -2})
    EXPECT_THROW(TkyxMean_RunningWindow_Calculator::Create(w, nullptr, 0), EAssertionFailed) << w;
  // The mean takes at most W - 1 initial samples, one fewer than the peak tracker, because its
  // first output comes with the next sample, which fills the window.
  EXPECT_THROW(TkyxMean_RunningWindow_Calculator::Create(4, data, 4), EAssertionFailed);
  EXPECT_NO_THROW(TkyxMean_RunningWindow_Calculator::Create(4, data, 3));
  EXPECT_THROW(TkyxMean_RunningWindow_Calculator::Create(4, nullptr, 1), EAssertionFailed);
  auto calc = TkyxMean_RunningWindow_Calculator::Create(4, nullptr, 0);
  double frame[4];
  // This binds the double precision frame. ProcessFrame1 writes single precision and needs the
  // frame set with BindFrame2.
  calc.Mean.BindFrame(frame);
  EXPECT_THROW(calc.ProcessFrame(data, 0), EAssertionFailed);
  EXPECT_THROW(calc.ProcessFrame1(data, 2), EAssertionFailed) << "no single frame bound";
}

// --- RMS tracker ---------------------------------------------------------------------------------

std::vector<double> RMSFrame(TkyxRMS_RunningWindow_Calculator& ACalc, const std::vector<double>& AX) {
  std::vector<double> out(AX.size(), -1.0);
  ACalc.RMS.BindFrame(out.data());
  ACalc.ProcessFrame(AX.data(), static_cast<int32_t>(AX.size()));
  return out;
}

TEST(kyxMathUtils_RunningWindow_RMSCalculator, RampsUpAndMatchesBruteForce) {
  auto calc = TkyxRMS_RunningWindow_Calculator::Create(2, nullptr, 0);
  // As with the mean, the divisor is the full window: 9 / 2 = 4.5, (9 + 16) / 2 = 12.5 and (16 +
  // 0) / 2 = 8 under the roots.
  RunningWindowExpectClose(RMSFrame(calc, {3, 4, 0}), {std::sqrt(4.5), std::sqrt(12.5), std::sqrt(8.0)}, 1e-15, "w=2");

  for (const auto& [name, c] : CasesOf("rms_w")) {
    auto rc = TkyxRMS_RunningWindow_Calculator::Create(c->W, nullptr, 0);
    RunningWindowExpectClose(RMSFrame(rc, c->X()), (*c)["rms"], 1e-14, name);
  }
  // The primed case is looked up by its own name, since the prefix "rms_w" does not match it.
  const TRunningCase& primed = RunningCases().at("rms_primed_w30");
  auto pc = TkyxRMS_RunningWindow_Calculator::Create(primed.W, primed.Init(), primed.InitCount());
  EXPECT_EQ(pc.RMS.Value, 0.0) << "the output waits for the first sample";
  RunningWindowExpectClose(RMSFrame(pc, primed.X()), primed["rms"], 1e-14, "primed");
}

TEST(kyxMathUtils_RunningWindow_RMSCalculator, ResetEqualsANewCalculator) {
  const std::vector<double> prime = {0.5, -1.5, 2};
  const std::vector<double> x = {1, -2, 3, -4, 5, -6, 7};
  auto fresh = TkyxRMS_RunningWindow_Calculator::Create(4, prime.data(), 3);
  const std::vector<double> expected = RMSFrame(fresh, x);

  auto used = TkyxRMS_RunningWindow_Calculator::Create(4, nullptr, 0);
  // The large values must leave no trace: the results after the Reset are compared exactly, so
  // even a rounding error kept in the running sum would fail.
  RMSFrame(used, {1e3, 7, -2e5, 0.25, 3});
  used.Reset(prime.data(), 3);
  EXPECT_EQ(RMSFrame(used, x), expected);

  std::vector<float> single(x.size());
  const std::vector<float> input(x.begin(), x.end());
  used.Reset(prime.data(), 3);
  used.RMS.BindFrame2(single.data());
  used.ProcessFrame2(input.data(), static_cast<int32_t>(input.size()));
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(single[i], static_cast<float>(expected[i]));

  EXPECT_EQ(used.MemSize(), static_cast<int64_t>(sizeof(used) + 4 * sizeof(double)));
}

TEST(kyxMathUtils_RunningWindow_RMSCalculator, MisuseFailsAssertions) {
  const double data[3] = {1, 2, 3};
  EXPECT_THROW(TkyxRMS_RunningWindow_Calculator::Create(1, nullptr, 0), EAssertionFailed);
  // As for the mean, the initial data has to be shorter than the window.
  EXPECT_THROW(TkyxRMS_RunningWindow_Calculator::Create(3, data, 3), EAssertionFailed);
  EXPECT_THROW(TkyxRMS_RunningWindow_Calculator::Create(3, data, 0), EAssertionFailed);
  auto calc = TkyxRMS_RunningWindow_Calculator::Create(3, nullptr, 0);
  EXPECT_THROW(calc.ProcessFrame(data, 3), EAssertionFailed) << "no frame bound";
  double frame[3];
  calc.RMS.BindFrame(frame);
  EXPECT_THROW(calc.ProcessFrame(data, 0), EAssertionFailed);
}

// --- Running RMS operator ------------------------------------------------------------------------

TEST(kyxMathUtils_RunningWindow_RMSOperator, OperatorTextsCarryEveryFlag) {
  const auto v = RunningWindowV({1, 2, 3});
  // Creation does not compare the window with the vector, so 480 over three values is accepted
  // here, even in circular form. Only evaluation checks this.
  EXPECT_EQ(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 480, false, false)->OperatorGet(), "RMS(w:480}");
  EXPECT_EQ(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 480, true, false)->OperatorGet(),
            "RMS(w:480(circular)}");
  EXPECT_EQ(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 480, false, true)->OperatorGet(), "RMS(w:480(-DC)}");
  EXPECT_EQ(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 480, true, true)->OperatorGet(),
            "RMS(w:480(circular)(-DC)}");
  EXPECT_EQ(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, false, false)->ValueDimentionGet(), 3);

  // Equal texts over the same argument share one value; another flag does not.
  const auto a = TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, true, false);
  const auto b = TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, true, false);
  const auto c = TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, false, false);
  EXPECT_EQ(a->ValueGet().get(), b->ValueGet().get());
  EXPECT_NE(a->CacheIdGet(), c->CacheIdGet());
}

TEST(kyxMathUtils_RunningWindow_RMSOperator, DesignExamples) {
  const auto v = RunningWindowV({1, 2, 3});
  RunningWindowExpectClose(RunningWindowValues(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, false, false)),
              {std::sqrt(0.5), std::sqrt(2.5), std::sqrt(6.5)}, 1e-15, "plain");
  // The circular form takes the samples before position 0 from the end of the vector: (3 * 3 + 1 *
  // 1) / 2 = 5. The other positions need no wrap and equal the plain form.
  RunningWindowExpectClose(RunningWindowValues(TkyxExpression_RMS_VectorOfDouble::CoCreate(v, 2, true, false)),
              {std::sqrt(5.0), std::sqrt(2.5), std::sqrt(6.5)}, 1e-15, "circular");
  // The result is the root of RMS² minus mean². At position 1 that is (1 + 9) / 2 - 2² = 1; at
  // position 0 the missing sample counts as zero, so 0.5 - 0.5² = 0.25 and the root is 0.5.
  RunningWindowExpectClose(RunningWindowValues(TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({1, 3}), 2, false, true)), {0.5, 1.0}, 1e-15,
              "-DC");

  // The RMS is rounded before it is squared: a flat full window leaves a
  // tiny positive remainder, not 0.
  const std::vector<double> flat = RunningWindowValues(TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({5, 5}), 2, false, true));
  EXPECT_NEAR(flat[0], 2.5, 1e-15);
  EXPECT_GT(flat[1], 0.0);
  EXPECT_LT(flat[1], 1e-6);
}

TEST(kyxMathUtils_RunningWindow_RMSOperator, MatchesBruteForceInEveryForm) {
  struct Form {
    const char* Prefix;
    bool Circular;
    bool RemoveDC;
  };
  // Each prefix belongs to one pair of flags. No prefix is the start of another one's names, so a
  // form does not pick up foreign cases.
  for (const Form& f : {Form{"rms_w", false, false}, Form{"rms_circular_w", true, false},
                        Form{"rms_dc_w", false, true}, Form{"rms_dc_circular_w", true, true}}) {
    for (const auto& [name, c] : CasesOf(f.Prefix)) {
      const auto e = TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV(c->X()), c->W, f.Circular, f.RemoveDC);
      // Mean removal subtracts squares of about 1: differences of ~1e-16
      // turn into ~1e-8 in a square root of a near-zero variance.
      RunningWindowExpectClose(RunningWindowValues(e), (*c)["rms"], f.RemoveDC ? 1e-7 : 1e-14, name);
    }
  }
}

TEST(kyxMathUtils_RunningWindow_RMSOperator, SuccessorRingKernelsGiveTheSameValues) {
  const std::vector<double>& x = RunningCases().at("rms_w48").X();
  const auto n = static_cast<int32_t>(x.size());
  // The windows run from the smallest accepted one to one longer than the vector. Both kernels
  // must agree exactly, not just within a tolerance.
  for (int32_t w : {2, 7, 48, n - 1, n + 10}) {
    std::vector<double> v1(x.size()), v2(x.size());
    TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_v1(x.data(), w, v1.data(), n);
    TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer(x.data(), w, v2.data(), n);
    EXPECT_EQ(v1, v2) << "w = " << w;
    // A circular window has to be shorter than the vector, so n + 10 is tried in the plain form
    // only.
    if (w < n) {
      TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_Circular_v1(x.data(), w, v1.data(), n);
      TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_Circular(x.data(), w, v2.data(), n);
      EXPECT_EQ(v1, v2) << "circular w = " << w;
    }
  }
}

TEST(kyxMathUtils_RunningWindow_RMSOperator, RemoveDCKernelAndMisuse) {
  const double rms[4] = {5, 1, 2, 0};
  const double dc[4] = {3, 1, 3, 0};
  double out[4];
  TkyxExpression_RMS_VectorOfDouble::Calculate_RemoveDC(rms, dc, out, 4);
  // 25 - 9 gives 4 as the root. In the third place 4 - 9 is negative, and the result is 0 instead
  // of a NaN.
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{4, 0, 0, 0}));

  EXPECT_THROW(TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({1, 2, 3}), 1, false, false), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_RMS_VectorOfDouble::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), 2, false, false),
               EAssertionFailed);
  // A circular window must be shorter than the vector; a plain one need not.
  const auto circular = TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({1, 2, 3}), 3, true, false);
  EXPECT_THROW(circular->ValueGet(), EAssertionFailed);
  EXPECT_THROW(circular->ValueGet(), EAssertionFailed) << "nothing stored, computed again";
  EXPECT_THROW(TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({1, 2, 3}), 3, true, true)->ValueGet(),
               EAssertionFailed);
  // The divisor stays 10 although just three samples exist: 1 / 10, 5 / 10 and 14 / 10 under the
  // roots.
  RunningWindowExpectClose(RunningWindowValues(TkyxExpression_RMS_VectorOfDouble::CoCreate(RunningWindowV({1, 2, 3}), 10, false, false)),
              {std::sqrt(0.1), std::sqrt(0.5), std::sqrt(1.4)}, 1e-15, "window longer than the vector");
  // The empty vector is outside the contract: refused when evaluated.
  EXPECT_THROW(
      TkyxExpression_RMS_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 2, false, false)->ValueGet(),
      Exception);
}

// --- Slope and coefficient of determination -----------------------------------------------------------

using TSlope = TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble;

TEST(kyxMathUtils_RunningWindow_Slope, OperatorTextsAndChecks) {
  const auto v = RunningWindowV({1, 2, 3, 4});
  EXPECT_EQ(TSlope::CoCreate(v, 64, false)->OperatorGet(), "SlopeRsquared(w:64}");
  EXPECT_EQ(TSlope::CoCreate(v, 64, true)->OperatorGet(), "SlopeRsquared(w:64(circular)}");
  EXPECT_EQ(TSlope::CoCreate(v, 3, true)->ValueDimentionGet(), 4);
  EXPECT_THROW(TSlope::CoCreate(v, 1, false), EAssertionFailed);
  EXPECT_THROW(TSlope::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), 4, false), EAssertionFailed);
  double out[1];
  EXPECT_THROW(TSlope::Calculate_Buffer(out, 2, out, 0), EAssertionFailed);
  EXPECT_THROW(TSlope::CalculatorCreate_Circular(out, 2, 0), EAssertionFailed);
  EXPECT_THROW(TSlope::CalculatorCreate_Circular(out, 1, 1), EAssertionFailed) << "no line through one sample";
}

TEST(kyxMathUtils_RunningWindow_Slope, StraightLineFitsPerfectly) {
  std::vector<double> line(40);
  for (size_t i = 0; i < line.size(); ++i) line[i] = 2.0 * static_cast<double>(i) + 1.0;
  const auto n = static_cast<int32_t>(line.size());
  std::vector<double> r2(line.size()), slope(line.size()), y0(line.size());
  TSlope::Calculate_Buffer_All(line.data(), 8, r2.data(), slope.data(), y0.data(), n);
  // Before position 7 fewer than eight samples have arrived, so those outputs are not compared
  // with the line.
  for (int32_t i = 7; i < n; ++i) {
    EXPECT_NEAR(r2[static_cast<size_t>(i)], 1.0, 1e-12) << i;
    EXPECT_NEAR(slope[static_cast<size_t>(i)], 2.0, 1e-12) << i;
    // The intercept is the fitted value at the oldest sample of the window. For a window of 8
    // ending at position i that sample is i - 7, so y0 at position 7 is line[0] = 1.
    EXPECT_NEAR(y0[static_cast<size_t>(i)], line[static_cast<size_t>(i - 7)], 1e-10) << i;
  }
}

TEST(kyxMathUtils_RunningWindow_Slope, MatchesPolyfitOverEveryWindow) {
  for (const char* prefix : {"regression_w", "regression_circular_w"}) {
    const bool circular = std::string(prefix) == "regression_circular_w";
    for (const auto& [name, c] : CasesOf(prefix)) {
      const std::vector<double>& x = c->X();
      const auto n = static_cast<int32_t>(x.size());
      // Slope and intercept grow with the data, so their tolerances are scaled by the largest
      // magnitude. R² has no unit and keeps a fixed one.
      const double scale = MaxAbsOf(x);
      std::vector<double> r2(x.size()), slope(x.size()), y0(x.size());
      if (circular)
        TSlope::Calculate_Buffer_Circular_All(x.data(), c->W, r2.data(), slope.data(), y0.data(), n);
      else
        TSlope::Calculate_Buffer_All(x.data(), c->W, r2.data(), slope.data(), y0.data(), n);
      RunningWindowExpectClose(r2, (*c)["r2"], 1e-10, name + " r2");
      RunningWindowExpectClose(slope, (*c)["k"], 1e-11 * scale, name + " k");
      RunningWindowExpectClose(y0, (*c)["y0"], 1e-10 * scale, name + " y0");

      // The narrower kernels and the operator give the same values.
      std::vector<double> r2b(x.size()), slopeb(x.size());
      if (circular)
        TSlope::Calculate_Buffer_Circular_WithSlope(x.data(), c->W, r2b.data(), slopeb.data(), n);
      else
        TSlope::Calculate_Buffer_WithSlope(x.data(), c->W, r2b.data(), slopeb.data(), n);
      EXPECT_EQ(r2b, r2) << name;
      EXPECT_EQ(slopeb, slope) << name;
      // The operator's value is R² alone; slope and intercept come from the kernels.
      EXPECT_EQ(RunningWindowValues(TSlope::CoCreate(RunningWindowV(x), c->W, circular)), r2) << name;
    }
  }
}

TEST(kyxMathUtils_RunningWindow_Slope, CircularPrimingRepeatsTheVector) {
  // N = 3, w = 5: the window at position 0 is v2, v0, v1, v2, v0.
  const double v[3] = {1.0, 4.0, -2.0};
  // A circular window may be longer than the vector here, unlike in the RMS operator. The
  // calculator is created with the four samples before position 0 already in it, v2, v0, v1, v2,
  // so one call with v[0] completes the window.
  auto calc = TSlope::CalculatorCreate_Circular(v, 5, 3);
  EXPECT_FALSE(calc.Out_K.IsFrameBound());
  calc.ProcessSample(v[0]);
  auto reference = TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(5, nullptr, 0);
  // The same window written out by hand and fed to a calculator without initial data.
  for (double y : {-2.0, 1.0, 4.0, -2.0, 1.0}) reference.ProcessSample(y);
  EXPECT_DOUBLE_EQ(calc.Out_K.Value, reference.Out_K.Value);
  EXPECT_DOUBLE_EQ(calc.Out_Y0.Value, reference.Out_Y0.Value);
  EXPECT_DOUBLE_EQ(calc.Out_RSquared.Value, reference.Out_RSquared.Value);

  // w <= N: from position w - 1 on the circular output is the plain one.
  const std::vector<double>& x = RunningCases().at("regression_w16").X();
  const auto n = static_cast<int32_t>(x.size());
  std::vector<double> plain(x.size()), circ(x.size());
  TSlope::Calculate_Buffer(x.data(), 16, plain.data(), n);
  TSlope::Calculate_Buffer_Circular(x.data(), 16, circ.data(), n);
  for (int32_t i = 15; i < n; ++i) EXPECT_EQ(circ[static_cast<size_t>(i)], plain[static_cast<size_t>(i)]) << i;
}

// --- Curvature ratio ----------------------------------------------------------------------------------

using TCurvature = TkyxExpression_CurvatureRatio_VectorOfDouble;

TEST(kyxMathUtils_RunningWindow_Curvature, BendFactorTable) {
  struct Case {
    double K1, K2, Expected;
  };
  const double r = std::sqrt(2.0) - 1.0;
  // Equal slopes give 0, a rising slope gives a positive factor, and swapping the two slopes
  // changes only the sign.
  const Case cases[] = {
      {0, 0, 0},           {1, 1, 0},           {-1, 1, r},       {1, -1, -r},
      {0, 1, 0.0755296},   {1, 0, -0.0755296},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TCurvature::FactorCalculate(c.K1, c.K2), c.Expected, 1e-7) << c.K1 << " " << c.K2;
  // An almost full reversal: 2 - sqrt(2e-9).
  EXPECT_NEAR(TCurvature::FactorCalculate(-1e9, 1e9), 2.0, 1e-4);
  EXPECT_NEAR(TCurvature::FactorCalculate(1e9, -1e9), -2.0, 1e-4);
  // Equal slopes give exactly 0, never a NaN.
  for (double k : {-1e100, -3.5, 0.0, 1e-300, 7.25, 1e150}) EXPECT_EQ(TCurvature::FactorCalculate(k, k), 0.0) << k;

  // The last two arguments weight the bend: 0.25 with 1 halves it. If one of them is zero or
  // negative the result is 0, so no root of a negative number comes through.
  EXPECT_NEAR(TCurvature::FactorCalculate2(-1, 1, 0.25, 1.0), r * 0.5, 1e-15);
  EXPECT_EQ(TCurvature::FactorCalculate2(-1, 1, 0.0, 1.0), 0.0);
  EXPECT_EQ(TCurvature::FactorCalculate2(-1, 1, -0.5, 0.5), 0.0);

  // In place over the first slope buffer.
  double k1[3] = {-1, 0, 1};
  const double k2[3] = {1, 1, -1};
  // Output and first input are the same buffer, so both slopes of a position must be read before
  // its result is written.
  TCurvature::FactorCalculate_Buffer(k1, k2, k1, 3);
  EXPECT_NEAR(k1[0], r, 1e-15);
  EXPECT_NEAR(k1[1], 0.0755296, 1e-7);
  EXPECT_NEAR(k1[2], -r, 1e-15);
  const double rs1[3] = {1, 1, 0}, rs2[3] = {1, 0.25, 1};
  const double a[3] = {-1, -1, -1}, b[3] = {1, 1, 1};
  double out[3];
  TCurvature::FactorCalculate2_Buffer(a, b, rs1, rs2, out, 3);
  EXPECT_NEAR(out[0], r, 1e-15);
  EXPECT_NEAR(out[1], r * 0.5, 1e-15);
  EXPECT_EQ(out[2], 0.0);
}

TEST(kyxMathUtils_RunningWindow_Curvature, OrderZeroOnARamp) {
  const std::vector<double> result = RunningWindowValues(TCurvature::CoCreate(RunningWindowV({0, 0, 0, 1, 2, 3, 4}), false, 0));
  ASSERT_EQ(result.size(), 7u);
  for (size_t i = 0; i < result.size(); ++i) {
    // At position 2 the slope goes from 0 to 1, the pair (0, 1) of the table above. At the last
    // position nothing follows and the slope after it counts as 0, which gives the pair (1, 0) and
    // the opposite sign.
    const double expected = i == 2 ? 0.0755296 : (i == 6 ? -0.0755296 : 0.0);
    EXPECT_NEAR(result[i], expected, 1e-7) << i;
  }
}

TEST(kyxMathUtils_RunningWindow_Curvature, MatchesFactorsOfPolyfitSlopes) {
  for (const char* prefix : {"curvature_o", "curvature_circular_o"}) {
    const bool circular = std::string(prefix) == "curvature_circular_o";
    for (const auto& [name, c] : CasesOf(prefix)) {
      // The W of a curvature case is the order passed to the operator.
      const auto order = static_cast<uint32_t>(c->W);
      RunningWindowExpectClose(RunningWindowValues(TCurvature::CoCreate(RunningWindowV(c->X()), circular, order)), (*c)["curvature"], 1e-9, name);
      // The kernel also runs in place.
      std::vector<double> inPlace = c->X();
      if (circular)
        TCurvature::Calculate_Buffer_Circular(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()),
                                              order);
      else
        TCurvature::Calculate_Buffer(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()), order);
      RunningWindowExpectClose(inPlace, (*c)["curvature"], 1e-9, name + " in place");
    }
  }
}

TEST(kyxMathUtils_RunningWindow_Curvature, StraightLineBendsOnlyAtTheWrapAround) {
  std::vector<double> line(30);
  for (size_t i = 0; i < line.size(); ++i) line[i] = 0.5 * static_cast<double>(i);
  const std::vector<double> result = RunningWindowValues(TCurvature::CoCreate(RunningWindowV(line), true, 2));
  // W = 4: the windows that reach across the end are the first three
  // arriving ones and the last three leaving ones.
  // Slopes of different windows may differ in the last bit, and the factor
  // grows like the square root of such a difference.
  for (size_t i = 3; i + 3 < line.size(); ++i) EXPECT_NEAR(result[i], 0.0, 1e-6) << i;
  // The circular form joins the last value, 14.5, to the first, 0. This jump bends the line at
  // both ends.
  EXPECT_GT(std::fabs(result[0]), 0.01);
  EXPECT_GT(std::fabs(result[line.size() - 1]), 0.01);
}

TEST(kyxMathUtils_RunningWindow_Curvature, TextsAndChecks) {
  EXPECT_EQ(TCurvature::CoCreate(RunningWindowV({1, 2, 3, 4, 5}), false, 1)->OperatorGet(), "CurvatureRatio{1;}");
  EXPECT_EQ(TCurvature::CoCreate(RunningWindowV({1, 2, 3, 4, 5}), true, 1)->OperatorGet(), "CurvatureRatio{1;(circular)}");
  // Four samples are enough for order 0 but not for order 1, and two are too few even for order 0.
  EXPECT_EQ(TCurvature::CoCreate(RunningWindowV({1, 2, 3, 4}), false, 0)->ValueDimentionGet(), 4);
  EXPECT_THROW(TCurvature::CoCreate(RunningWindowV({1, 2, 3, 4}), false, 1), EAssertionFailed) << "order 1 needs 5 samples";
  EXPECT_THROW(TCurvature::CoCreate(RunningWindowV({1, 2}), false, 0), EAssertionFailed);
  EXPECT_THROW(TCurvature::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), false, 0), EAssertionFailed);

  double v[4] = {1, 2, 3, 4}, out[4];
  // Calling the kernel directly bypasses the checks of CoCreate, so it has to guard its own
  // arithmetic. An order beyond the signed range fails an assertion, and the largest signed value
  // overflows when the window length is derived from it.
  EXPECT_THROW(TCurvature::Calculate_Buffer(v, out, 4, 0x80000000u), EAssertionFailed);
  EXPECT_THROW(TCurvature::Calculate_Buffer(v, out, 4, 0x7FFFFFFFu), EIntOverflow);
  EXPECT_THROW(TCurvature::Calculate_Buffer(v, out, 2, 5), ERangeError) << "too few samples for the wrap-around";
}

TEST(kyxMathUtils_RunningWindow_Curvature, ThreePointCurvature) {
  // A parabola y = x² sampled 1 apart: (p + q - 2c) = 2 everywhere inside.
  const double v[5] = {4, 1, 0, 1, 4};
  double out[5];
  TCurvature::Calculate_Buffer_Circular_bkp(v, out, 5, 1.0);
  EXPECT_NEAR(out[2], 2.0 / std::sqrt(2.0 * 2.0), 1e-15);
  // The second difference is divided by the lengths of the two adjoining segments. At position 1
  // the neighbours are 4 and 0: the steps of 3 and 1 with spacing 1 give (1 + 9) and (1 + 1) under
  // the root.
  EXPECT_NEAR(out[1], (4.0 + 0.0 - 2.0) / std::sqrt((1.0 + 9.0) * (1.0 + 1.0)), 1e-15);
  EXPECT_NEAR(out[0], (4.0 + 1.0 - 8.0) / std::sqrt((1.0 + 0.0) * (1.0 + 9.0)), 1e-15) << "cyclic neighbour";
  const double flat[3] = {1, 1, 1};
  // With spacing 0 and equal values both the numerator and the denominator are 0, and the invalid
  // division is raised as an exception instead of giving a NaN.
  EXPECT_THROW(TCurvature::Calculate_Buffer_Circular_bkp(flat, out, 3, 0.0), EInvalidOp);
}

}  // namespace
}  // namespace kyx
