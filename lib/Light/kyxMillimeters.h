#pragma once
// Millimetres and the interface zoom: every size and space that the forms
// give to the control layout is a whole number of millimetres, turned into
// pixels at the screen's density and one process-wide zoom in percent.
//
//   int32_t h = MillimetersToPixels(8);        // 8 mm at the current zoom
//   ZoomStepsSet({50, 75, 100, 150});           // from the application settings
//   ZoomSet(100);                               // re-lays out every form
//   if (!ZoomAtLastStep()) ZoomNext();          // 150
//
// The density (pixels per millimetre) is measured once, from the screen
// service (platform/rtl/Screen.h: the main window's screen, else the primary
// screen), and kept until the next effective zoom change, whose re-layout
// (LayoutsRefresh, kyxControlsLayout_Solver.h) drops it.
//
// Main thread only; the state is process-wide.

#include <cstdint>
#include <vector>

namespace kyx {

// A length in whole millimetres, 0..CMillimetersMax.
using TMillimeters = uint16_t;
inline constexpr int32_t CMillimetersMax = 10000;

// The interface zoom's limits in percent.
inline constexpr double CZoomMin = 50.0;
inline constexpr double CZoomMax = 300.0;

// AMillimeters at AZoom percent, in pixels of the screen: mm x pixels per mm
// x zoom / 100, rounded halves to even. 0 mm gives 0 without measuring the
// density. ERangeError when the result leaves the 32-bit range.
int32_t MillimetersToPixelsZoomed(TMillimeters AMillimeters, double AZoom);
// The same at the current zoom: the conversion every form uses.
int32_t MillimetersToPixels(TMillimeters AMillimeters);

// The cached density in pixels per millimetre (dpi / 25.4 rounded to four
// decimals: 3.7795 at 96 dpi); measured when the cache is empty.
double PixelsPerMillimeterGet();
// Empties the density cache so that the next conversion measures again.
void PixelsPerMillimeterClear();

// The interface zoom in percent (90 until set).
double ZoomGet();
// Clamps AZoom to 50..300; when that differs from the current zoom, the zoom
// becomes its step (ZoomStepSnap) and every layout is refreshed. Not a
// number changes nothing.
void ZoomSet(double AZoom);
// Replaces the zoom steps (ascending percentages) by a copy; the zoom and its
// step index stay as they are.
void ZoomStepsSet(const std::vector<double>& ASteps);
// AZoom snapped down to the step below it (anything below the second step
// gives the first); at or above the last step AZoom unchanged. Records the
// step index; without steps AZoom unchanged and the index kept.
double ZoomStepSnap(double AZoom);
// The index of the step last snapped to; -1 for none.
int32_t ZoomStepIndexGet();
// One step up or down; nothing without a step index or at the end.
void ZoomNext();
void ZoomPrevious();
// Whether the zoom is exactly the first (last) step, or 50 (300) without steps.
bool ZoomAtFirstStep();
bool ZoomAtLastStep();

// The state as the process starts: no density, zoom 90, no step index, no
// steps. The layout module's end frees the steps through it; tests start
// from it.
void kyxMillimeters_StateReset();

}  // namespace kyx
