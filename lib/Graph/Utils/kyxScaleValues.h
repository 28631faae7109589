#pragma once
// Scale values: where a scale carries its ticks and labels. TkyxScaleValues
// computes an ordered list of tick values for a value range: linear round
// numbers (1, 2 and 5 times a power of ten, refined where the display has
// room), a logarithmic series (decades first, then the other mantissas), a
// stepped series anchored at zero, or a list the caller gives. The graph's
// axis and scale lines build one whenever a scale's values are invalid, copy
// the values and free it.
//
// Every series is driven by a distance method that the caller supplies: the
// non-negative display distance (on an axis, pixels) between the positions of
// two values. A tick is placed only where it keeps at least ADistanceMin from
// its neighbours, so one range gives fewer ticks on a small graph.
//
//   auto ticks = TkyxScaleValues::Create(0, 100, 35, 1, TkyxScaleValuesDistanceCalculateMethod::Of(
//                                            axis, &TAxis::Distance), false);
//   for (int32_t i = 0; i < ticks->Count(); ++i) Draw(ticks->Value(i));   // 0, 10, ..., 100
//
// The 1-2-5 arrays and the nearest-value lookups of this module
// (Values125Create, NearestIndexGet, ...) live in lib/Math/kyxScaleValues.h,
// below the application model's level scales, which use them too; this
// header includes it.
//
// Consistency checks (an unassigned distance method, ADistanceMin not above
// 0, an AStep of 0, a logarithmic AFrom below 1e-18, an intermediate ATo not
// above AFrom) raise EAssertionFailed; ValueGet out of range raises
// EArgumentOutOfRangeException; decades and counts beyond 32 bits raise
// ERangeError. User-interface thread; the distance method is not kept.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Math/kyxScaleValues.h"
#include "platform/rtl/Methods.h"

namespace kyx {

// The display distance between the positions of AFrom and ATo (>= 0).
using TkyxScaleValuesDistanceCalculateMethod = TMethod<double(double AFrom, double ATo)>;

class TkyxScaleValues {
public:
  TkyxScaleValues(const TkyxScaleValues&) = delete;
  TkyxScaleValues& operator=(const TkyxScaleValues&) = delete;
  ~TkyxScaleValues();

  // The given values in the given order, neither sorted nor merged.
  static std::unique_ptr<TkyxScaleValues> Create(const std::vector<double>& AValues);
  // Linear round-number ticks from the smaller to the larger end, ascending;
  // both ends are always ticks. AHalfRangeEnable also places the middle of
  // two neighbouring ticks where it keeps the distance. ADistancePrecision is
  // how far two display distances may differ and still count as equal
  // spacing. A range of zero length gives its one end.
  static std::unique_ptr<TkyxScaleValues> Create(double AFrom, double ATo, double ADistanceMin,
                                                 double ADistancePrecision,
                                                 TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod,
                                                 bool AHalfRangeEnable);
  // The linear Create measured in value units: dist(a, b) = |b - a|.
  static std::unique_ptr<TkyxScaleValues> Create_LinearDistance(double AFrom, double ATo, double ADistanceMin,
                                                                double ADistancePrecision, bool AHalfRangeEnable);
  // One uniform 1-2-5 step, ascending: the multiples of the finest step
  // whose number of intervals the display allows, within the range (either
  // way round), plus an end that no tick lies within one step of. Fails a
  // check ("Step that differs in 1000 times is not enough to find correct
  // scale! Check interval!") when three decades of steps do not fit.
  // AHalfRangeEnable is not used. A range of zero length gives its end.
  static std::unique_ptr<TkyxScaleValues> Create2(double AFrom, double ATo, double ADistanceMin,
                                                  double ADistancePrecision,
                                                  TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod,
                                                  bool AHalfRangeEnable);
  // Logarithmic ticks: decades first, then the mantissas 5, 2, 3, 7, 4, 6, 8,
  // 9 while they keep the distance; both ends; linear ticks added when fewer
  // than 5 were found. Ordered from AFrom towards ATo (descending for a
  // reversed range). Both ends must be at least 1e-18; a range of zero
  // length gives its end.
  static std::unique_ptr<TkyxScaleValues> Create_Log10(double AFrom, double ATo, double ADistanceMin,
                                                       TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod);
  // Linear ticks for a logarithmic range with too few decade ticks: the
  // stepped series of a tenth of the range's rounded decade, cut to
  // AFrom..ATo. ATo must exceed AFrom.
  static std::unique_ptr<TkyxScaleValues> Create_Log10_Intermediate(
      double AFrom, double ATo, double ADistanceMin, TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod);
  // Multiples of AStep anchored at zero, ascending: a range without zero
  // takes the ticks that a walk from zero would have chosen. The ends are
  // added when they are more than one display unit from the nearest tick.
  // The walks use the step's magnitude.
  static std::unique_ptr<TkyxScaleValues> Create_Stepped(double AFrom, double ATo, double AStep, double ADistanceMin,
                                                         TkyxScaleValuesDistanceCalculateMethod ADistanceCalculateMethod);

  // One value per AStep interval between AFrom and ATo (a tenth of a step of
  // slack at both ends), the upper multiple itself not included: 0..10 by 2
  // gives 0, 2, 4, 6, 8. Empty when the range holds no interval.
  static void SteppedCenteredGet(double AFrom, double ATo, double AStep, std::vector<double>& AValues);
  static void SteppedCenteredGet(double AFrom, double ATo, double AStep, std::vector<float>& AValues);

  // The indices of AValues in labelling priority: larger decades first; in a
  // decade the values with one significant digit first, by the mantissa order
  // 1, 5, 2, 3, 7, 4, 6, 8, 9 and then by value; then the others by how
  // little is left after their leading digit. Zero (a magnitude within
  // 1e-18) comes before every other value: it is the scale's anchor. Equal
  // entries keep no guaranteed order.
  static std::vector<int32_t> SortOrder_125_IndicesGet(const std::vector<double>& AValues);
  static std::vector<int32_t> SortOrder_125_IndicesGet(const std::vector<float>& AValues);

  int32_t CountGet() const;
  int32_t Count() const { return CountGet(); }
  // The value at AIndex, 0 to Count - 1.
  double ValueGet(int32_t AIndex) const;
  double Value(int32_t AIndex) const { return ValueGet(AIndex); }

private:
  TkyxScaleValues() = default;
  friend class TkyxScaleValuesBuilder;

  std::vector<double> FValues;
};

// One value of a labelling priority while it is ranked (SortOrder_125_IndicesGet).
template <class T>
struct _tSortOrder_125_ValueEntryT {
  T _log10 = 0;
  int32_t _log10_base = 0;  // the decade
  T _log10_frac = 0;        // the fractional part of the logarithm
  int32_t MainDigitIndex = 0;  // the rank of the leading digit
  T Value = 0;                 // as the caller gave it
  T Residual = 0;              // the magnitude less its leading digit
  int32_t Index = 0;           // the position in the caller's array

  static _tSortOrder_125_ValueEntryT Create(T AValue, int32_t AIndex);
};
using _tSortOrder_125_ValueEntryR4 = _tSortOrder_125_ValueEntryT<float>;
using _tSortOrder_125_ValueEntryR8 = _tSortOrder_125_ValueEntryT<double>;

// The labelling priority: negative when Left comes first.
class TComparer_tSortOrder_125_ValueEntryR4 {
public:
  static int32_t Compare(const _tSortOrder_125_ValueEntryR4& Left, const _tSortOrder_125_ValueEntryR4& Right);
};
class TComparer_tSortOrder_125_ValueEntryR8 {
public:
  static int32_t Compare(const _tSortOrder_125_ValueEntryR8& Left, const _tSortOrder_125_ValueEntryR8& Right);
};

// The 1-2-5 value at or below x (x > 0): 37 gives 20, 0.7 gives 0.5.
double Value125Floor(double x);
// The decimals needed to show the leading digit of x: 1 for 0.5, 2 for
// 0.05, 0 for 0 (within 1e-9) and for 1..9, negative from 10 on (250: -2).
int32_t FractionDigitsByValue(double x);
// The most decimals any of AValues needs, limited to -9..9; -9 when empty.
void FractionDigitsMaxGet(const std::vector<double>& AValues, int32_t& ADigits);
// A number mask with ADigits fixed decimals: "#0.00" for 2, "#0." for 0 or less.
std::string FormatMaskByDigits(int32_t ADigits);
// FormatMaskByDigits of the FractionDigitsMaxGet count of AValues.
std::string FormatMaskByValues(const std::vector<double>& AValues);
// AValue with ADigits decimals in the environment's number format: fixed
// decimals with AZeros, trailing zeros dropped without; for ADigits <= 0 the
// rounded integer (halves to even).
std::string FloatToStrByDigits(double AValue, int32_t ADigits, bool AZeros);

}  // namespace kyx
