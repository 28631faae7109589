#include "lib/Light/kyxMillimeters.h"

#include <cmath>
#include <cstdint>

#include "lib/Light/kyxControlsLayout_Solver.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Screen.h"

namespace kyx {

namespace {

constexpr double CZoomInitial = 90.0;
// Steps closer than this count as the same zoom when snapping.
constexpr double CZoomStepTolerance = 0.001;

struct TMillimetersState {
  double PixelsPerMillimeter = 0.0;
  double Zoom = CZoomInitial;
  int32_t StepIndex = -1;
  std::vector<double> Steps;
};

TMillimetersState& MillimetersState() {
  static TMillimetersState state;
  return state;
}

// The platform's MulDiv: the 64-bit product divided with the quotient rounded
// to the nearest integer, halves away from zero.
int64_t MulDivRounded(int64_t ANumber, int64_t ANumerator, int64_t ADenominator) {
  const int64_t product = ANumber * ANumerator;
  const int64_t half = ADenominator / 2;
  return product >= 0 ? (product + half) / ADenominator : -((-product + half) / ADenominator);
}

}  // namespace

double PixelsPerMillimeterGet() {
  TMillimetersState& state = MillimetersState();
  if (state.PixelsPerMillimeter == 0.0) {
    // The vertical density, as the screen device reports it.
    const int64_t dpi = ScreenPixelsPerInchY();
    // dpi / 25.4 kept to four decimals, so that every form computes with the
    // same figure (3.7795 at 96 dpi).
    state.PixelsPerMillimeter = double(MulDivRounded(dpi, 100000000, 254000)) / 10000.0;
  }
  return state.PixelsPerMillimeter;
}

void PixelsPerMillimeterClear() { MillimetersState().PixelsPerMillimeter = 0.0; }

int32_t MillimetersToPixelsZoomed(TMillimeters AMillimeters, double AZoom) {
  if (AMillimeters == 0) return 0;
  const double pixels = double(AMillimeters) * PixelsPerMillimeterGet() * AZoom / 100.0;
  if (!(pixels >= double(INT32_MIN) - 0.5 && pixels <= double(INT32_MAX) + 0.5)) RaiseRangeError();
  return CheckedCast<int32_t>(Round(pixels));
}

int32_t MillimetersToPixels(TMillimeters AMillimeters) {
  return MillimetersToPixelsZoomed(AMillimeters, MillimetersState().Zoom);
}

double ZoomGet() { return MillimetersState().Zoom; }

void ZoomSet(double AZoom) {
  TMillimetersState& state = MillimetersState();
  // Not a number is no zoom at all: kept out, since every conversion after
  // it would fail.
  if (std::isnan(AZoom)) return;
  double x = AZoom;
  if (x < CZoomMin) x = CZoomMin;
  if (x >= CZoomMax) x = CZoomMax;
  if (x == state.Zoom) return;
  state.Zoom = ZoomStepSnap(x);
  LayoutsRefresh();
}

void ZoomStepsSet(const std::vector<double>& ASteps) { MillimetersState().Steps = ASteps; }

double ZoomStepSnap(double AZoom) {
  TMillimetersState& state = MillimetersState();
  const std::vector<double>& s = state.Steps;
  const int32_t n = int32_t(s.size());
  for (int32_t i = 1; i < n; ++i) {
    if (s[size_t(i)] - AZoom > CZoomStepTolerance) {
      state.StepIndex = i - 1;
      return s[size_t(i - 1)];
    }
  }
  if (n >= 1) state.StepIndex = n - 1;
  return AZoom;
}

int32_t ZoomStepIndexGet() { return MillimetersState().StepIndex; }

void ZoomNext() {
  TMillimetersState& state = MillimetersState();
  const int32_t n = int32_t(state.Steps.size());
  if (state.StepIndex == -1 || state.StepIndex >= n - 1) return;
  ZoomSet(state.Steps[size_t(state.StepIndex + 1)]);
}

void ZoomPrevious() {
  TMillimetersState& state = MillimetersState();
  // An index beyond the steps (they were replaced by fewer) has no step below
  // it to read.
  if (state.StepIndex <= 0 || state.StepIndex > int32_t(state.Steps.size())) return;
  ZoomSet(state.Steps[size_t(state.StepIndex - 1)]);
}

bool ZoomAtFirstStep() {
  const TMillimetersState& state = MillimetersState();
  return state.Steps.empty() ? state.Zoom == CZoomMin : state.Zoom == state.Steps.front();
}

bool ZoomAtLastStep() {
  const TMillimetersState& state = MillimetersState();
  return state.Steps.empty() ? state.Zoom == CZoomMax : state.Zoom == state.Steps.back();
}

void kyxMillimeters_StateReset() { MillimetersState() = TMillimetersState{}; }

}  // namespace kyx
