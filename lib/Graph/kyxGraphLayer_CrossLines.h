#pragma once
// The graph's cross lines: one horizontal and one vertical line across the
// plotting area that follow the mouse, with a label at each of the four
// axes telling the data value under the line. By default the lines snap to
// the nearest data point of the curves; the labels of that curve's axes
// then show the point's exact values in the curve's colour on a faintly
// tinted box, the other labels the values under the lines in the layer's
// colour.
//
//   TkyxGraphLayer_CrossLines* lines = graph->CrossLines();
//   lines->CoordSet(mouse.X, mouse.Y, shift.Contains(ssShift));  // snaps unless Shift
//   if (TkyxGraphLayer_DataPoint* p = lines->NearestDataPoint()) use(p->DataGet()->X);
//   lines->CoordXSet(x);   // re-places the vertical line, keeps the horizontal one
//
// Coordinates are pixels of the graph control's client area. A coordinate
// of CkyxCrossLines_CoordKeep given to CoordSet keeps the current one. The
// values and colours of the labels are recomputed only when the rounded
// position changes. User-interface thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TFont;
class TkyxGraph;
class TkyxGraphLayer_Axis;
class TkyxGraphLayer_DataPoint;

// How the lines follow a requested position.
enum TkyxGraphLayer_CrossLines_Behavior : uint8_t {
  // Snap to the nearest data point of the curves.
  glclbAlignByData,
  // Stand exactly at the requested position.
  glclbFree
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_CrossLines_Behavior)

// When a hidden layer still shows.
enum TkyxGraphLayerVisibility : uint8_t {
  glvDefault,
  // Also while the graph control is the screen's active control.
  glvFocused
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayerVisibility)

// A coordinate given to CoordSet with this value keeps the current one (and
// makes a nearest-point search compare by the other coordinate alone).
inline constexpr double CkyxCrossLines_CoordKeep = 2147483647.0;

class TkyxGraphLayer_CrossLines : public TkyxGraphLayer_Line_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_CrossLines, TkyxGraphLayer_Line_Base)
public:
  // AOwner: the graph.
  explicit TkyxGraphLayer_CrossLines(TPersistent* AOwner);
  // Frees the font.
  ~TkyxGraphLayer_CrossLines() override;
  // Clears the nearest point (ending its free notification) before the
  // inherited steps.
  void BeforeDestruction() override;

  // --- Position
  // Moves the lines. Nothing when both rounded coordinates stay; else,
  // unless AAlignByDataIgnored or Behavior is glclbFree, the lines snap to
  // the curves' nearest data point (NearestDataPoint); the label values are
  // recomputed and "CoordX" / "CoordY" announced for the coordinates whose
  // rounded value changed, inside one update bracket of the graph.
  void CoordSet(double ACoordX, double ACoordY, bool AAlignByDataIgnored);
  // Published `CoordX` and `CoordY` (not stored, default 0).
  double CoordXGet() const { return FCoordX; }
  // CoordSet(AValue, keep, false).
  void CoordXSet(double AValue);
  double CoordYGet() const { return FCoordY; }
  // CoordSet(CoordX, AValue, false).
  void CoordYSet(double AValue);
  // gapBottom and gapTop: CoordX; gapLeft and gapRight: CoordY. Another
  // position fails the consistency check of this module.
  double Coord_Get(TkyxGraphAxisPosition AAxisPosition) const;
  void Coord_Set(TkyxGraphAxisPosition AAxisPosition, double AValue);

  // The data point the lines snapped to, or none; cleared when the point
  // is released. The lines hold it position-locked, so that it keeps its
  // index while other points of its curve are looked up.
  TkyxGraphLayer_DataPoint* NearestDataPoint() const { return FNearestDataPoint; }

  // The value and colour of the label at an axis position, as the last
  // move left them. Another position fails the consistency check.
  TkyxMeasuredData AxisValueGet(TkyxGraphAxisPosition AAxisPosition) const;
  TColor AxisColorGet(TkyxGraphAxisPosition AAxisPosition) const;

  // --- Pin (client pixels; active while both coordinates are above 0)
  const TPoint& Coords_Pin() const { return FCoords_Pin; }
  bool Coords_PinActiveCheck() const;
  // Stores APos and announces "Coords_Pin" when it differs.
  void Coords_PinUpdate(const TPoint& APos);
  // Coords_PinUpdate((-1, -1)).
  void Coords_PinReset();

  // --- Published properties
  TkyxGraphLayer_CrossLines_Behavior BehaviorGet() const { return FBehavior; }
  void BehaviorSet(TkyxGraphLayer_CrossLines_Behavior AValue);
  // Created on first use with the face "Segoe UI"; its changes repaint the
  // graph.
  TFont* FontGet();
  // Nothing for the layer's own font; else assigns it, announces "Font" and
  // drops the selection regions.
  void FontSet(TFont* AValue);
  bool UseParentFontGet() const { return FUseParentFont; }
  void UseParentFontSet(bool AValue);
  TkyxGraphLayerVisibility VisibilityGet() const { return FVisibility; }
  void VisibilitySet(TkyxGraphLayerVisibility AValue);

  // --- Painting
  // Shown (Visible, design mode, or glvFocused on the active control) and
  // a line or the pin within the plotting rectangle.
  bool IsVisibleToUserCheck();
  // The two lines inverting what lies below, then the four axis labels.
  void PaintTo(TCanvas& ACanvas) override;

  // gmDesign alone.
  TkyxGraphModes SelectableInModesGet() const override;
  static TkyxGraphLayerType Type_Get() { return gltCrossLines; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_CrossLines>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // The owning graph (consistency check).
  TkyxGraph* GraphGet() const;

protected:
  // The inherited copy, then CoordX, CoordY, Font, Visibility and
  // UseParentFont through their setters and Behavior as a field.
  void AssignToInternal(TPersistent* ADest) override;
  // "CoordX", "CoordY" and "Visibility" drop the selection regions while
  // the layer is selectable or has regions; then the inherited handling.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  void Initialize() override;
  // The curves' nearest data point of kind kyxglpkData to (AX, AY); false
  // without curves. The one place CoordSet searches.
  virtual bool NearestPointSearch(double AX, double AY, TkyxGraphLayer_DataPoint*& APoint);

private:
  // The four label values from the position through the axes' transforms,
  // each in the layer's colour.
  void AxisValuesUpdate();
  void NearestDataPointSet(TkyxGraphLayer_DataPoint* AValue);
  void NearestDataPointFreed(TObject* ASender);
  void FontChanged(TObject* ASender);
  // Paints the label of the axis at AAxisPosition; ACollect registers its
  // box as a selection region.
  void ValueLabelPaint(TCanvas& ACanvas, TkyxGraphAxisPosition AAxisPosition, bool ACollect);

  std::array<TColor, 4> FAxisColors{};
  std::array<TkyxMeasuredData, 4> FAxisValues{};
  TkyxGraphLayer_CrossLines_Behavior FBehavior = glclbAlignByData;
  double FCoordX = 0;
  double FCoordY = 0;
  TPoint FCoords_Pin;
  TFont* FFont = nullptr;
  TkyxGraphLayer_DataPoint* FNearestDataPoint = nullptr;
  // The lines hold a position lock on the nearest point.
  bool FNearestDataPointLocked = false;
  TkyxGraphLayerVisibility FVisibility = glvDefault;
  bool FUseParentFont = false;
  // The snapped label's tint and the colour it was filled with.
  std::unique_ptr<TBitmap> FTint;
  TColor FTintColor = clNone;
};

// Registers the module's classes with the unit controller; called by the
// library's registration.
void kyxGraphLayer_CrossLines_UnitRegister();

}  // namespace kyx
