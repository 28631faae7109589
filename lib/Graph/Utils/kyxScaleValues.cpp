/*
 * Computes the tick values of a scale, then the order, decimals and number masks for labelling
 * them. The linear and uniform factories lend a new object's list to a short-lived
 * TkyxScaleValuesBuilder, which fills and sorts it in place. The logarithmic and stepped factories
 * fill the list themselves, and a logarithmic range with fewer than five ticks borrows from the
 * stepped series. The caller's distance method decides how dense the ticks become and may be asked
 * about values outside the requested range. The labelling functions share no state with this and
 * work on plain arrays.
 */
#include "lib/Graph/Utils/kyxScaleValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The order in which the logarithmic series tries the mantissas.
constexpr std::array<int32_t, 9> CLog10Mantissas = {1, 5, 2, 3, 7, 4, 6, 8, 9};
// The labelling rank of a leading digit 0..9 (1 first, then 5, 2, 3, 7, ...).
constexpr std::array<int32_t, 10> CMainDigitRanks = {0, 1, 3, 4, 6, 2, 7, 5, 8, 9};

constexpr double CInt32Max = 2147483647.0;

int32_t Sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// a equals b within e; a tolerance of 0 stands for a relative 1e-12.
bool SameValue(double a, double b, double e) {
  // The tolerance has an absolute floor of 1e-12, so a comparison with 0, where the relative part
  // vanishes, still has some room.
  if (e == 0) e = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  return std::fabs(a - b) <= e;
}

// Decades and counts are 32-bit integers: a floor, ceiling or rounding of
// one that does not fit (or is no number) is a range error. Multiples of a
// step stay doubles, so a narrow range far from zero has its ticks too.
double Int32Checked(double x) {
  // Written as a negated in-range test because comparisons with NaN are false, so NaN raises too,
  // as does the minus infinity that std::log10 gives for 0.
  if (!(x >= -CInt32Max - 1 && x <= CInt32Max)) RaiseRangeError();
  return x;
}
double Floor32(double x) { return Int32Checked(std::floor(x)); }
double Ceil32(double x) { return Int32Checked(std::ceil(x)); }
double Round32(double x) { return Int32Checked(std::nearbyint(x)); }  // halves to even

double Pow10(double e) { return std::pow(10.0, e); }

// frac keeps the sign of x.
double Frac(double x) { return x - std::trunc(x); }

// Round when x is a whole number within t, else away from zero (ceiling) or
// toward zero (floor).
double TolerantCeil(double x, double t) {
  const double r = std::nearbyint(x);
  if (SameValue(r, x, t)) return r;
  return x < 0 ? std::floor(x) : std::ceil(x);
}
double TolerantFloor(double x, double t) {
  const double r = std::nearbyint(x);
  if (SameValue(r, x, t)) return r;
  return std::trunc(x);
}

// The linear distance in value units of Create_LinearDistance.
class TScaleValuesLinearDistance : public TObject {
public:
  double Distance(double AFrom, double ATo) { return std::fabs(ATo - AFrom); }
};

}  // namespace

// The list being built with its comparison: two values are the same tick
// when their display distance rounds to zero thousandths of ADistanceMin.
class TkyxScaleValuesBuilder {
public:
  TkyxScaleValuesBuilder(TkyxScaleValues& ATarget, double ADistanceMin, double ADistancePrecision,
                         TkyxScaleValuesDistanceCalculateMethod AMethod, bool AHalfRangeEnable)
      : FValues(ATarget.FValues),
        FDistanceMin(ADistanceMin),
        FDistancePrecision(ADistancePrecision),
        FMethod(AMethod),
        FHalfRangeEnable(AHalfRangeEnable),
        FDistanceGranularity(ADistanceMin / 1000) {}

  double Dist(double a, double b) const { return FMethod(a, b); }

  int32_t Compare(double a, double b) const {
    // Distances are counted in thousandths of FDistanceMin: at a minimum of 35 the unit is 0.035,
    // so values 0.017 apart round to 0 and are one tick. The distance carries no sign, so the
    // order of a and b supplies it.
    int32_t result = Sign(std::nearbyint(Dist(a, b) / FDistanceGranularity));
    return a < b ? -result : result;
  }
  bool Present(double v) const {
    return std::any_of(FValues.begin(), FValues.end(), [&](double x) { return Compare(x, v) == 0; });
  }
  // A multiple of a step from just below zero is -0, which a label shows
  // as "-0"; adding 0 makes it 0.
  void Add(double v) { FValues.push_back(v + 0.0); }
  void AddUnlessPresent(double v) {
    if (!Present(v)) Add(v);
  }
  size_t Count() const { return FValues.size(); }
  // The values added under this comparison are pairwise different ticks, and
  // for those the comparison orders exactly as the values do.
  void Sort() { std::sort(FValues.begin(), FValues.end()); }

  void Linear(double AFrom, double ATo);
  void Uniform(double AFrom, double ATo);

private:
  void Fill(double A, double B, double s);
  bool Subdivide(double A, double B, double s);

  // The list belongs to the target object, which must outlive the builder.
  std::vector<double>& FValues;
  double FDistanceMin;
  double FDistancePrecision;
  TkyxScaleValuesDistanceCalculateMethod FMethod;
  bool FHalfRangeEnable;
  double FDistanceGranularity;
};

// Lays coarse multiples between the ends first, then fills the two leftover edges with finer
// steps. For 3 to 97 the step is 10, first is 10 and last is 90; the middle is filled at 10, and
// the edges, 10 down to 3 and 90 up to 97, at 1. An edge narrower than FDistanceMin on the display
// is not filled.
void TkyxScaleValuesBuilder::Linear(double AFrom, double ATo) {
  const double lo = std::min(AFrom, ATo);
  const double hi = std::max(AFrom, ATo);
  // A range of zero length has no decade to start from: its one end is the tick.
  if (hi > lo) {
    const double step = Pow10(Floor32(std::log10(hi - lo)));
    const double first = std::ceil(lo / step) * step;
    const double last = std::floor(hi / step) * step;
    // This tick must exist before the Fill calls, which extend a run from a tick that is already
    // present.
    Add(first);
    if ((last - first) / step >= 1)
      Fill(first, last, step);
    else if ((last - first) / step * 10 >= 1)
      Fill(first, last, step / 10);
    // The step is negative because this run goes downwards, and its size is the decade of the edge
    // itself: an edge 7 wide gives 1.
    if (first > lo && Dist(first, lo) >= FDistanceMin) Fill(first, lo, -Pow10(Floor32(std::log10(first - lo))));
    if (hi > last && Dist(last, hi) >= FDistanceMin) Fill(last, hi, Pow10(Floor32(std::log10(hi - last))));
  }
  // An end that counts as the same tick as a placed multiple is not added again; the multiple then
  // stands for it.
  AddUnlessPresent(hi);
  AddUnlessPresent(lo);
  Sort();
}

// Works from A towards B, leaving a shorter remainder to a step ten times finer on each pass. With
// A 90, B 97.4 and s 1, M is 97, and the next pass takes 97 to 97.4 at 0.1. It ends with the first
// pass that adds no tick.
void TkyxScaleValuesBuilder::Fill(double A, double B, double s) {
  double L = A;
  for (;;) {
    const size_t c = Count();
    const double q = B / s;
    const double j = std::floor(q);
    // A quotient between 0 and 1 floors to 0, so no multiple lies between zero and B at this step.
    // For a negative s the floor still falls on A's side of B: 3.5 / -1 gives -4, hence M = 4.
    if (Sign(j) != Sign(q)) return;
    double M = j * s;
    // Division can land just under a whole number: 97.4 / 0.1 may floor to 973. When one more step
    // reaches B within a millionth of a step and does not pass it, M becomes B itself.
    if (SameValue(M + s, B, std::fabs(s) * 1e-6) && Sign(B - (M + s)) * Sign(B - A) >= 0) M = B;
    if (Dist(L, M) >= FDistanceMin) {
      // If M is already a tick, the run starts there and goes back to L with the step negated;
      // otherwise it starts from L.
      if (Present(M)) {
        Subdivide(M, L, -s);
      } else if (Present(L)) {
        if (Dist(B, M) >= FDistanceMin && Sign(B - M) * Sign(B - A) >= 0) Add(M);
        Subdivide(L, M, s);
      }
      if (Count() == c) {
        // Nothing fitted at this step: try the last multiple of five steps
        // before B, which a short range can still carry.
        const double K = (std::ceil(B / (5 * s)) - 1) * 5 * s;
        const bool inside = A < B ? (A < K && K <= B) : (B <= K && K < A);
        if (inside && (!Present(L) || Dist(K, L) >= FDistanceMin) && (!Present(M) || Dist(K, M) >= FDistanceMin)) {
          AddUnlessPresent(K);
          Subdivide(K, L, -s);
          Subdivide(K, M, s);
        }
      }
    }
    L = M;
    s = s / 10;
    if (Count() == c) return;
  }
}

// Places multiples of s from A to B where they keep the distance, then calls itself on accepted
// intervals with a finer step. The result is true only if a tick was added beyond the starting
// point, which lets a caller try halves after tenths have failed.
bool TkyxScaleValuesBuilder::Subdivide(double A, double B, double s) {
  // Picks k so that s / k is a power of ten: 10 gives k 10 and sub 1, 50 gives k 50 and sub 1,
  // 0.05 gives k 5 and sub 0.01. A logarithm a hair off a whole number can give 1; sub would then
  // equal s and the recursion would get no finer, so 10 is used.
  double k = Round32(Pow10(Frac(std::log10(std::fabs(s))) + 1));
  if (k == 1) k = 10;
  const double sub = s / k;
  const double tol = std::fabs(sub / 10000);

  const double r = A / s;
  double j1 = std::ceil(r);
  // A start less than one step on the negative side of zero, such as r = -0.4, would be rounded to
  // zero; no run is laid then.
  if (Sign(j1) != Sign(r)) return false;
  // Takes back a ceiling caused by rounding: 3.0000001 steps would start at 4, although A is the
  // third multiple within the tolerance.
  if (SameValue((j1 - 1) * s, A, tol)) j1 = j1 - 1;
  double j2 = std::floor(B / s);
  if (SameValue((j2 + 1) * s, B, tol)) j2 = j2 + 1;
  const double V1 = j1 * s;
  const double V2 = j2 * s;
  // The range check comes before the loops, so a run with more points than 32 bits can count
  // raises instead of being walked.
  const double cnt = Int32Checked(std::fabs(j2 - j1) + 1);

  // Taken before this run adds anything, so a tick the run itself places at V2 does not switch on
  // the stricter rule in acceptable.
  const bool endPresent = Present(V2);
  if (!Present(V1) && (!endPresent || Dist(V1, V2) >= FDistanceMin)) Add(V1);
  // Counted after V1 went in, so V1 alone does not make the result true.
  const size_t counted = Count();

  // Near a tick that already ends the run, only a tick that is there already
  // may come closer than the minimum.
  auto acceptable = [&](double P, double Q) {
    if (!(Dist(P, Q) >= FDistanceMin)) return false;
    return !(endPresent && Dist(Q, V2) < FDistanceMin && !Present(Q));
  };

  // These number the intervals between neighbouring multiples; cnt points make cnt - 2 the highest
  // index. The scan finds the first acceptable interval and then the first unacceptable one after
  // it, where the run below stops.
  double first = -1;
  double last = cnt - 2;
  {
    double P = V1;
    for (double i = 0; i <= cnt - 2; ++i) {
      const double Q = (j1 + i + 1) * s;
      const bool ok = acceptable(P, Q);
      if (first < 0) {
        if (ok) first = i;
      } else if (!ok) {
        last = i;
        break;
      }
      P = Q;
    }
  }
  if (first < 0) return false;

  double P = V1;
  double Q = (j1 + first + 1) * s;
  // The step before V1 seeds the even-spacing test for the first interval, so the distance method
  // must cope with a value outside the run.
  double dPrev = Dist(P - s, P);
  // When leading intervals were skipped, the first accepted one gets its end tick but is not
  // subdivided.
  bool previousOk = first == 0;
  for (double i = first; i <= last; ++i) {
    const double dSaved = dPrev;
    dPrev = Dist(P, Q);
    const bool ok = acceptable(P, Q);
    const bool wasOk = previousOk;
    previousOk = ok;
    if (ok) {
      AddUnlessPresent(Q);
      // With s = 10 and sub = 1 the tenths are tried first, and the half, 5, only if no tenth
      // fitted and the previous interval was equally long on the display. With s = 50 sub is also
      // 1, so the test for tenths fails and the interval stays whole.
      if (wasOk) {
        if (FHalfRangeEnable) {
          const double H = (P + Q) / 2;
          if (Dist(P, H) > FDistanceMin && Dist(Q, H) > FDistanceMin) {
            AddUnlessPresent(H);
            Subdivide(P, H, sub);
            Subdivide(Q, H, -sub);
          }
        } else if (std::fabs(10 * sub - s) < tol) {
          // Halves only where the spacing is even, as on a linear scale.
          if (!Subdivide(P, Q, sub) && SameValue(dSaved, dPrev, 2 * FDistancePrecision)) Subdivide(P, Q, 5 * sub);
        }
      }
      P = Q;
    }
    // Each point is an index times the step, not a running sum, so rounding errors do not build up
    // along the run.
    Q = (j1 + i + 2) * s;
  }
  return Count() > counted;
}

void TkyxScaleValuesBuilder::Uniform(double AFrom, double ATo) {
  const double lo = std::min(AFrom, ATo);
  const double hi = std::max(AFrom, ATo);
  KYX_ASSERT(hi >= lo);
  if (hi == lo) {
    Add(lo);
    return;
  }
  // N is the number of intervals the display can hold: a distance of 350 at a minimum of 35 gives
  // 10. The precision applies to this quotient, so 10.02 with a precision of 0.1 stays 10 instead
  // of becoming 11. If N comes to 0, the decade step is kept.
  const double N = Int32Checked(TolerantCeil(Dist(lo, hi) / FDistanceMin, FDistancePrecision));
  double step = Pow10(Floor32(std::log10(hi - lo)));
  if (N > 0) {
    const double n = Int32Checked(TolerantCeil((hi - lo) / step, step * 1e-5));
    const std::vector<double> candidates = Values125Create(step, 9, n > N ? sva125_Min : sva125_Max);
    // For a range of 100 and N = 10, a step of 5 needs 20 intervals and is passed over, while 10
    // needs exactly 10 and fits. The first fit wins, so the order of the candidates matters.
    const auto fits = std::find_if(candidates.begin(), candidates.end(),
                                   [&](double c) { return TolerantCeil((hi - lo) / c, c * 1e-5) <= N; });
    KYX_ASSERT_MSG(fits != candidates.end(),
                   "Step that differs in 1000 times is not enough to find correct scale! Check interval!");
    step = *fits;
  }
  const double tol = step * 1e-5;
  // Within the range's lower and upper ends, so that a reversed range has
  // the same ticks.
  auto addWithin = [&](double v, double e) {
    if (v < lo - e || v > hi + e) return;
    if (std::any_of(FValues.begin(), FValues.end(), [&](double x) { return SameValue(x, v, e); })) return;
    Add(v);
  };
  // Positive ends round outwards and negative ones inwards. For 3 and 97 at step 10 this gives 0
  // and 10, and addWithin drops the multiples 0 and 100 again.
  const double a = TolerantFloor(lo / step, tol);
  const double b = TolerantCeil(hi / step, tol);
  if (!SameValue((a + 1) * step, b * step, tol)) {
    for (double p = a; !(p * step > b * step + tol); ++p) addWithin(p * step, tol);
  }
  // With a whole step as tolerance, an end joins only when no tick is that near: 3 stays out once
  // 10 is there. This has to follow the walk, which places the ticks that keep an end out.
  addWithin(lo, step);
  addWithin(hi, step);
  Sort();
}

TkyxScaleValues::~TkyxScaleValues() = default;

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create(const std::vector<double>& AValues) {
  std::unique_ptr<TkyxScaleValues> result(new TkyxScaleValues());
  result->FValues = AValues;
  return result;
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create(double AFrom, double ATo, double ADistanceMin,
                                                         double ADistancePrecision,
                                                         TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod,
                                                         bool AHalfRangeEnable) {
  KYX_ASSERT(ADistanceCalculateMethod.Assigned());
  KYX_ASSERT(ADistanceMin > 0);
  std::unique_ptr<TkyxScaleValues> result(new TkyxScaleValues());
  TkyxScaleValuesBuilder(*result, ADistanceMin, ADistancePrecision, ADistanceCalculateMethod, AHalfRangeEnable)
      .Linear(AFrom, ATo);
  return result;
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create_LinearDistance(double AFrom, double ATo, double ADistanceMin,
                                                                        double ADistancePrecision,
                                                                        bool AHalfRangeEnable) {
  // A local is enough here, since Create finishes all its distance calls before it returns.
  TScaleValuesLinearDistance distance;
  return Create(AFrom, ATo, ADistanceMin, ADistancePrecision,
                TkyxScaleValuesDistanceCalculateMethod::Of(&distance, &TScaleValuesLinearDistance::Distance),
                AHalfRangeEnable);
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create2(double AFrom, double ATo, double ADistanceMin,
                                                          double ADistancePrecision,
                                                          TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod,
                                                          bool AHalfRangeEnable) {
  KYX_ASSERT(ADistanceMin > 0);
  KYX_ASSERT(ADistancePrecision >= 0);
  KYX_ASSERT(ADistanceCalculateMethod.Assigned());
  std::unique_ptr<TkyxScaleValues> result(new TkyxScaleValues());
  TkyxScaleValuesBuilder(*result, ADistanceMin, ADistancePrecision, ADistanceCalculateMethod, AHalfRangeEnable)
      .Uniform(AFrom, ATo);
  return result;
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create_Log10(
    double AFrom, double ATo, double ADistanceMin, TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod) {
  KYX_ASSERT(ADistanceCalculateMethod.Assigned());
  KYX_ASSERT(ADistanceMin > 0);
  // A reversed range is walked over its lower..upper span and ordered
  // from AFrom towards ATo at the end; both ends must have a logarithm.
  KYX_ASSERT(AFrom >= 1e-18 && ATo >= 1e-18);
  const bool ascending = AFrom <= ATo;
  const double lo = std::min(AFrom, ATo);
  const double hi = std::max(AFrom, ATo);
  std::unique_ptr<TkyxScaleValues> result(new TkyxScaleValues());
  std::vector<double>& values = result->FValues;
  auto dist = [&](double a, double b) { return ADistanceCalculateMethod(a, b); };
  auto sortDirected = [&] {
    if (ascending)
      std::sort(values.begin(), values.end());
    else
      std::sort(values.begin(), values.end(), std::greater<double>());
  };

  // Rounding the decades outwards covers partial ones: 7 to 30 tries exponents 0 to 2, and the
  // range test in the loop discards what falls outside.
  const double eLo = Floor32(std::log10(lo));
  const double eHi = Ceil32(std::log10(hi));
  values.reserve(static_cast<size_t>(eHi - eLo + 1) * 9);
  // With 100 pixels per decade and a minimum of 30, mantissa 5 fits (30.1 from the next decade)
  // and so does 2 (30.1 from 1). Mantissa 3 lies 17.6 from 2 and is given up, as are the rest,
  // leaving 1, 2, 5, 10 and so on.
  for (const int32_t m : CLog10Mantissas) {
    for (double e = eLo; e <= eHi; ++e) {
      const double v = m * Pow10(e);
      if (v < lo || v > hi) continue;
      // The first candidate of a mantissa that crowds a tick gives the mantissa up.
      if (!std::all_of(values.begin(), values.end(), [&](double x) { return dist(x, v) >= ADistanceMin; })) break;
      values.push_back(v);
    }
  }
  sortDirected();

  // The hi > lo test keeps a zero-length range away from the intermediate series, which asserts on
  // it.
  if (values.size() < 5 && hi > lo) {
    const std::unique_ptr<TkyxScaleValues> intermediate =
        Create_Log10_Intermediate(lo, hi, ADistanceMin, ADistanceCalculateMethod);
    bool added = false;
    for (const double v : intermediate->FValues) {
      if (std::find(values.begin(), values.end(), v) != values.end()) continue;
      values.push_back(v);
      added = true;
    }
    if (added) sortDirected();
  }

  // A tick within a thousandth of an end stands for that end. The empty test must come first, as
  // front() needs an element; after this line the list has one, so back() may follow.
  if (values.empty() || !SameValue(values.front(), AFrom, AFrom * 0.001)) values.insert(values.begin(), AFrom);
  if (!SameValue(values.back(), ATo, ATo * 0.001)) values.push_back(ATo);
  return result;
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create_Log10_Intermediate(
    double AFrom, double ATo, double ADistanceMin, TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod) {
  KYX_ASSERT(ATo > AFrom);
  // Rounding the logarithm puts roughly 3 to 32 steps in the range: a length of 40 gives step 10,
  // a length of 30 gives step 1.
  const double step = Pow10(Round32(std::log10(ATo - AFrom)) - 1);
  const double first = std::floor(AFrom / step) * step;
  const double last = std::ceil(ATo / step) * step;
  std::unique_ptr<TkyxScaleValues> result = Create_Stepped(first, last, step, ADistanceMin, ADistanceCalculateMethod);
  std::vector<double>& values = result->FValues;
  // Erasing from the back leaves the indices still to be visited unchanged.
  for (size_t i = values.size(); i-- > 0;)
    if (values[i] < AFrom || values[i] > ATo) values.erase(values.begin() + static_cast<ptrdiff_t>(i));
  return result;
}

std::unique_ptr<TkyxScaleValues> TkyxScaleValues::Create_Stepped(
    double AFrom, double ATo, double AStep, double ADistanceMin,
    TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod) {
  KYX_ASSERT(AStep != 0);
  KYX_ASSERT(ADistanceCalculateMethod.Assigned());
  KYX_ASSERT(ADistanceMin > 0);
  // A negative step would walk away from the upper end for ever; both walks
  // below take their direction themselves.
  const double stepSize = std::fabs(AStep);
  const double lo = std::min(AFrom, ATo);
  const double hi = std::max(AFrom, ATo);
  std::unique_ptr<TkyxScaleValues> result(new TkyxScaleValues());
  std::vector<double>& values = result->FValues;
  auto dist = [&](double a, double b) { return ADistanceCalculateMethod(a, b); };

  if (lo <= 0 && 0 <= hi) {
    values.push_back(0);
    double last = 0;
    // The bound is strict, so hi is not placed by the walk but by the end test after sorting.
    for (TkyxSum_Compensated p = stepSize; p.Value < hi; p = p + stepSize) {
      if (dist(last, p.Value) >= ADistanceMin) {
        values.push_back(p.Value);
        last = p.Value;
      }
    }
    last = 0;
    for (TkyxSum_Compensated p = -stepSize; p.Value > lo; p = p - stepSize) {
      if (dist(p.Value, last) >= ADistanceMin) {
        values.push_back(p.Value);
        last = p.Value;
      }
    }
  } else {
    // The ticks of a range without zero are those that a walk from zero
    // would have chosen: walk to the near end choosing silently, then on.
    const double step = lo > 0 ? stepSize : -stepSize;
    const double nearEnd = lo > 0 ? lo : hi;
    const double farEnd = lo > 0 ? hi : lo;
    TkyxSum_Compensated p = step;
    double last = 0;
    // With step 10, a minimum of 25 and one unit per value, 95 to 130 passes 30, 60 and 90
    // silently and then places 120, just as 0 to 130 would. A multiple exactly on nearEnd ends
    // this loop and is left for the next one, which may place it.
    for (; Sign(nearEnd - p.Value) == Sign(step); p = p + step)
      if (dist(last, p.Value) >= ADistanceMin) last = p.Value;
    for (; Sign(farEnd - p.Value) == Sign(step); p = p + step) {
      if (dist(last, p.Value) >= ADistanceMin) {
        values.push_back(p.Value);
        last = p.Value;
      }
    }
  }
  std::sort(values.begin(), values.end());
  // If the walks placed nothing, the list is returned empty, without the ends.
  if (!values.empty()) {
    if (dist(values.back(), hi) > 1.0) values.push_back(hi);
    if (dist(lo, values.front()) > 1.0) values.insert(values.begin(), lo);
  }
  return result;
}

namespace {

template <class T>
void SteppedCenteredFill(double AFrom, double ATo, double AStep, std::vector<T>& AValues) {
  const double first = std::ceil((AFrom - 0.1 * AStep) / AStep) * AStep;
  const double last = std::floor((ATo + 0.1 * AStep) / AStep) * AStep;
  // This can raise a range error, for instance for an AStep of 0, which makes the quotient NaN. It
  // runs before the clear, so the caller's array is then unchanged.
  const double n = Round32((last - first) / AStep);
  AValues.clear();
  for (double i = 0; i < n; ++i) AValues.push_back(static_cast<T>(first + i * AStep));
}

template <class T>
std::vector<int32_t> SortOrderIndices(const std::vector<T>& AValues,
                                      int32_t (*ACompare)(const _tSortOrder_125_ValueEntryT<T>&,
                                                          const _tSortOrder_125_ValueEntryT<T>&)) {
  std::vector<_tSortOrder_125_ValueEntryT<T>> entries;
  entries.reserve(AValues.size());
  for (size_t i = 0; i < AValues.size(); ++i)
    entries.push_back(_tSortOrder_125_ValueEntryT<T>::Create(AValues[i], CheckedCast<int32_t>(i)));
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& l, const auto& r) { return ACompare(l, r) < 0; });
  std::vector<int32_t> result;
  result.reserve(entries.size());
  for (const auto& entry : entries) result.push_back(entry.Index);
  return result;
}

// Ranks 0, 100, 10, 50, 20, 25 in that order: zero has the highest base, 100 the next decade, and
// within the tens the single-digit values go by digit rank before 25, which has a residual of 5.
// Residuals are compared only within one decade.
template <class T>
int32_t SortOrderCompare(const _tSortOrder_125_ValueEntryT<T>& Left, const _tSortOrder_125_ValueEntryT<T>& Right) {
  constexpr T tiny = static_cast<T>(1e-18);
  if (Left._log10_base != Right._log10_base) return Right._log10_base < Left._log10_base ? -1 : 1;
  const bool leftWhole = Left.Residual < tiny;
  const bool rightWhole = Right.Residual < tiny;
  if (leftWhole && rightWhole) {
    if (Left.MainDigitIndex != Right.MainDigitIndex) return Left.MainDigitIndex - Right.MainDigitIndex;
    return Left.Value < Right.Value ? -1 : (Right.Value < Left.Value ? 1 : 0);
  }
  if (leftWhole) return -1;
  if (rightWhole) return 1;
  return Left.Residual < Right.Residual ? -1 : (Right.Residual < Left.Residual ? 1 : 0);
}

}  // namespace

template <class T>
_tSortOrder_125_ValueEntryT<T> _tSortOrder_125_ValueEntryT<T>::Create(T AValue, int32_t AIndex) {
  _tSortOrder_125_ValueEntryT result;
  result.Value = AValue;
  result.Index = AIndex;
  const T magnitude = std::fabs(AValue);
  // The -20 marks zero. Magnitudes above 1e-18 have logarithms near -18 or higher, so they cannot
  // be mistaken for it.
  result._log10 = magnitude > static_cast<T>(1e-18) ? std::log10(magnitude) : static_cast<T>(-20);
  int32_t digit = 0;
  if (result._log10 > static_cast<T>(-20)) {
    result._log10_base = static_cast<int32_t>(Floor32(result._log10));
    result._log10_frac = result._log10 - static_cast<T>(result._log10_base);
    // The small addition keeps a whole digit from being lost to rounding: a 3 that comes back as
    // 2.9999999 would otherwise floor to 2 and leave a residual of 1.
    digit = static_cast<int32_t>(std::floor(std::pow(static_cast<T>(10), result._log10_frac + static_cast<T>(1e-6))));
    result.Residual = magnitude - static_cast<T>(digit) * std::pow(static_cast<T>(10), static_cast<T>(result._log10_base));
    // Also clears the slightly negative residual that the nudged digit can leave.
    if (result.Residual < magnitude * static_cast<T>(1e-6)) result.Residual = 0;
  } else {
    // Zero has no decade of its own: it takes one above every other value's
    // and counts as a whole leading digit 0, which ranks first.
    result._log10_base = std::numeric_limits<int32_t>::max();
    result._log10_frac = 0;
    result.Residual = 0;
  }
  // Just below a power of ten the nudge can give digit 10: 9.999999 does. The rank table ends at
  // 9, so such a value ranks after the others.
  result.MainDigitIndex = digit >= 0 && digit <= 9 ? CMainDigitRanks[static_cast<size_t>(digit)] : 10;
  return result;
}

// The body of Create is in this source only, so these lines give other units a definition to link
// with; a further value type needs its own.
template struct _tSortOrder_125_ValueEntryT<float>;
template struct _tSortOrder_125_ValueEntryT<double>;

int32_t TComparer_tSortOrder_125_ValueEntryR4::Compare(const _tSortOrder_125_ValueEntryR4& Left,
                                                        const _tSortOrder_125_ValueEntryR4& Right) {
  return SortOrderCompare(Left, Right);
}

int32_t TComparer_tSortOrder_125_ValueEntryR8::Compare(const _tSortOrder_125_ValueEntryR8& Left,
                                                        const _tSortOrder_125_ValueEntryR8& Right) {
  return SortOrderCompare(Left, Right);
}

void TkyxScaleValues::SteppedCenteredGet(double AFrom, double ATo, double AStep, std::vector<double>& AValues) {
  SteppedCenteredFill(AFrom, ATo, AStep, AValues);
}

void TkyxScaleValues::SteppedCenteredGet(double AFrom, double ATo, double AStep, std::vector<float>& AValues) {
  SteppedCenteredFill(AFrom, ATo, AStep, AValues);
}

std::vector<int32_t> TkyxScaleValues::SortOrder_125_IndicesGet(const std::vector<double>& AValues) {
  return SortOrderIndices(AValues, &TComparer_tSortOrder_125_ValueEntryR8::Compare);
}

std::vector<int32_t> TkyxScaleValues::SortOrder_125_IndicesGet(const std::vector<float>& AValues) {
  return SortOrderIndices(AValues, &TComparer_tSortOrder_125_ValueEntryR4::Compare);
}

int32_t TkyxScaleValues::CountGet() const { return static_cast<int32_t>(FValues.size()); }

double TkyxScaleValues::ValueGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= CountGet()) throw EArgumentOutOfRangeException("Argument out of range");
  return FValues[static_cast<size_t>(AIndex)];
}

// x must be above 0: for 0 or a negative number the logarithm is infinite or NaN, and Floor32
// raises. A leading digit of 5 to 9 falls through to 5, so 70 gives 50.
double Value125Floor(double x) {
  const double e = Floor32(std::log10(x));
  const double p = Pow10(e);
  const double a = std::floor(x / p);
  if (a == 1) return p;
  if (a >= 2 && a <= 4) return 2 * p;
  return 5 * p;
}

// The digits are the negated decade: 0.05 has a logarithm of about -1.3, which floors to -2 and
// gives 2. An infinite or NaN x raises in Floor32.
int32_t FractionDigitsByValue(double x) {
  if (SameValue(x, 0, 1e-9)) return 0;
  return static_cast<int32_t>(-Floor32(std::log10(std::max(std::fabs(x), 1e-9))));
}

void FractionDigitsMaxGet(const std::vector<double>& AValues, int32_t& ADigits) {
  // Starts one above the smallest 32-bit integer, whose absolute value std::abs could not
  // represent when the array is empty.
  int32_t n = -2147483647;
  for (const double v : AValues) n = std::max(n, FractionDigitsByValue(v));
  if (std::abs(n) > 9) n = n < 0 ? -9 : 9;
  ADigits = n;
}

std::string FloatToStrByDigits(double AValue, int32_t ADigits, bool AZeros) {
  if (ADigits <= 0) return IntToStr(Round(AValue));
  return FormatFloat("#0." + std::string(static_cast<size_t>(ADigits), AZeros ? '0' : '#'), AValue,
                     TFormatSettings::SystemDefault());
}

std::string FormatMaskByDigits(int32_t ADigits) {
  std::string text = FloatToStrByDigits(0.0, ADigits, true);
  // The text was formatted with the environment's separator, while a mask needs a point: for 2
  // digits, 0,00 becomes 0.00 and then #0.00.
  std::replace(text.begin(), text.end(), ',', '.');
  text.insert(text.begin(), '#');
  if (text.find('.') == std::string::npos) text += '.';
  return text;
}

std::string FormatMaskByValues(const std::vector<double>& AValues) {
  int32_t digits = 0;
  FractionDigitsMaxGet(AValues, digits);
  return FormatMaskByDigits(digits);
}

}  // namespace kyx
