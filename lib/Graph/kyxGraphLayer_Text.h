#pragma once
// Every layer of the graph that draws text: the header above the plotting
// area, the description, the caption of each axis and the numeric labels
// along each axis.
//
// Distances (`Space`) are screen pixels, converted to the pixels of the
// graph's canvas when painted, so a printed graph keeps its proportions
// (the description's `Space` alone is used as it stands). Scale labels are
// laid out once and cached: the ends first, zero in bold between signs,
// then the inner values in an order of roundness, each only where its
// rectangle (grown by one pixel) meets no placed one. Every label text comes
// from `ValueFormat`, which rounds a value to the data span of one pixel
// and writes it with a metric prefix and at most four significant digits.
//
//   TkyxGraphLayer_ScaleText_Base* labels = axis->ScaleTextGet();
//   labels->UnitsNameSet("Hz");
//   labels->ValueFormat(12500, labels->ValueFormatOptionsGet());   // "12.5k" at 37 Hz per pixel
//
// The header and the description are owned by the graph; each axis makes
// one axis text and one scale text with Create<T> (graph, axis) and frees
// them with itself. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TkyxGraphLayer_AxisLine_Base;
class TkyxGraphLayer_ScaleLines_Base;

enum TkyxGraphLayer_ScaleText_ValueFormatOption : uint8_t {
  vfoUseSIPrefix,
  vfoShowUnits,
  vfoAllowTrim,
  vfoDecreasePrecision
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_ScaleText_ValueFormatOption)
using TkyxGraphLayer_ScaleText_ValueFormatOptions = TSet<TkyxGraphLayer_ScaleText_ValueFormatOption>;
KYX_DECLARE_SET_TYPEINFO(TkyxGraphLayer_ScaleText_ValueFormatOptions)

// May replace the value (and the resolution) before it is written.
using TkyxGraphLayer_ScaleText_ValueFormatPrepareEvent = TMethod<void(TkyxMeasuredData& AValue)>;

// One placed label of a scale text.
struct TkyxGraphLayer_ScaleText_DrawInfo {
  std::string Text;
  TkyxMeasuredData Value = 0;
  TFontStyles FontStyles;
  // Pixel coordinate along the axis.
  double Coord = 0;
  // The label's box grown by one pixel on every side.
  TRect Rect;
};

// --- Common base -------------------------------------------------------------

// Font, space and the common painting: clear brush, the layer's font (the
// graph's font name with `UseParentFont`), and a colour that stays readable
// on the background (its complement when equal to it) or fades towards the
// plotting area when the layer is hidden but painted in design mode.
class TkyxGraphLayer_Text_Base : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Text_Base, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Text_Base(TPersistent* AOwner);
  ~TkyxGraphLayer_Text_Base() override;

  // Created on first use; its changes invalidate the graph control.
  TFont* FontGet();
  // Takes the given font's settings (nothing when it is the own font).
  void FontSet(TFont* AValue);
  int32_t SpaceGet() const { return FSpace; }
  void SpaceSet(int32_t AValue);
  bool UseParentFontGet() const { return FUseParentFont; }
  void UseParentFontSet(bool AValue);

  // Visible, or the graph is in design mode.
  bool IsShown() const;

  void PaintTo(TCanvas& ACanvas) override;
  // 254: axis and scale texts are sub-layers, not graph layers.
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Text_Base>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

protected:
  void AssignToInternal(TPersistent* ADest) override;
  void Initialize() override;

  // The graph's canvas (the pixels that distances convert to).
  TCanvas& GraphCanvasGet() const;
  int32_t SpaceToCanvasX() const;
  int32_t SpaceToCanvasY() const;

  TFont* FFont = nullptr;
  int32_t FSpace = 0;
  bool FUseParentFont = false;

private:
  void FontChanged(TObject* ASender);
};

// --- Captioned texts ---------------------------------------------------------

// Publishes the element's caption. The caption's box is registered as a
// selection region only when it is not empty.
class TkyxGraphLayer_Text_Base_WithCaption : public TkyxGraphLayer_Text_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Text_Base_WithCaption, TkyxGraphLayer_Text_Base)
public:
  using TkyxGraphLayer_Text_Base::TkyxGraphLayer_Text_Base;

  void CaptionSet(const std::string& AValue) override;

protected:
  // Draws the caption at APoint and answers its box.
  TRect CaptionDraw(TCanvas& ACanvas, const TPoint& APoint, TkyxTextDirection ADirection,
                    TkyxTextPlacement APlacement, bool AMeasureOnly);
  // The caption's box becomes the region: once per clearing of the regions,
  // only for a caption that is not empty, in a mode that selects the layer.
  bool CaptionRegionWanted(const TRect& ABox) const;
  // The header's and the description's paint, ASpace canvas pixels above
  // the plotting area: the common painting; the box measured and added as
  // a region while none is registered; the highlight when selected; the text.
  void TitlePaint(TCanvas& ACanvas, int32_t ASpace);
};

// Above the plotting area, centred on the control.
class TkyxGraphLayer_HeaderText : public TkyxGraphLayer_Text_Base_WithCaption {
  KYX_DECLARE_CLASS(TkyxGraphLayer_HeaderText, TkyxGraphLayer_Text_Base_WithCaption)
public:
  using TkyxGraphLayer_Text_Base_WithCaption::TkyxGraphLayer_Text_Base_WithCaption;
  void PaintTo(TCanvas& ACanvas) override;
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_HeaderText>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

protected:
  void Initialize() override;
};

// Above the plotting area, centred on the control; its `Space` is taken in
// canvas pixels as it stands.
class TkyxGraphLayer_Description : public TkyxGraphLayer_Text_Base_WithCaption {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Description, TkyxGraphLayer_Text_Base_WithCaption)
public:
  using TkyxGraphLayer_Text_Base_WithCaption::TkyxGraphLayer_Text_Base_WithCaption;
  void PaintTo(TCanvas& ACanvas) override;
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Description>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

protected:
  void Initialize() override;
};

// --- Axis captions -----------------------------------------------------------

class TkyxGraphLayer_AxisText_Base : public TkyxGraphLayer_Text_Base_WithCaption {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisText_Base, TkyxGraphLayer_Text_Base_WithCaption)
public:
  TkyxGraphLayer_AxisText_Base(TPersistent* AGraph, TPersistent* AAxis);

  TPersistent* AxisGet() const { return FAxis; }
  void PaintTo(TCanvas& ACanvas) override;

protected:
  // The anchor point, placement and direction of the caption on this side.
  virtual void CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                               TkyxTextDirection& ADirection) = 0;

  TPersistent* FAxis = nullptr;
};

class TkyxGraphLayer_AxisText_Bottom : public TkyxGraphLayer_AxisText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisText_Bottom, TkyxGraphLayer_AxisText_Base)
public:
  using TkyxGraphLayer_AxisText_Base::TkyxGraphLayer_AxisText_Base;

protected:
  void Initialize() override;
  void CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                       TkyxTextDirection& ADirection) override;
};

class TkyxGraphLayer_AxisText_Top : public TkyxGraphLayer_AxisText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisText_Top, TkyxGraphLayer_AxisText_Base)
public:
  using TkyxGraphLayer_AxisText_Base::TkyxGraphLayer_AxisText_Base;

protected:
  void Initialize() override;
  void CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                       TkyxTextDirection& ADirection) override;
};

class TkyxGraphLayer_AxisText_Left : public TkyxGraphLayer_AxisText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisText_Left, TkyxGraphLayer_AxisText_Base)
public:
  using TkyxGraphLayer_AxisText_Base::TkyxGraphLayer_AxisText_Base;

protected:
  void Initialize() override;
  void CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                       TkyxTextDirection& ADirection) override;
};

class TkyxGraphLayer_AxisText_Right : public TkyxGraphLayer_AxisText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisText_Right, TkyxGraphLayer_AxisText_Base)
public:
  using TkyxGraphLayer_AxisText_Base::TkyxGraphLayer_AxisText_Base;

protected:
  void Initialize() override;
  void CaptionPlaceGet(TCanvas& ACanvas, TPoint& APoint, TkyxTextPlacement& APlacement,
                       TkyxTextDirection& ADirection) override;
};

// --- Scale labels ------------------------------------------------------------

// The labels of the axis's scale values. Hears the axis line and the scale
// lines (handlers removed again when the layer goes) and drops its cached
// layout when the range, the scale or the values change.
class TkyxGraphLayer_ScaleText_Base : public TkyxGraphLayer_Text_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleText_Base, TkyxGraphLayer_Text_Base)
public:
  TkyxGraphLayer_ScaleText_Base(TPersistent* AGraph, TPersistent* AAxis);
  ~TkyxGraphLayer_ScaleText_Base() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TPersistent* AxisGet() const { return FAxis; }
  // The owning axis's sub-layers, fetched each time.
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;
  TkyxGraphLayer_ScaleLines_Base* ScaleLinesGet() const;

  TkyxGraphLayer_ScaleText_ValueFormatOptions ValueFormatOptionsGet() const { return FValueFormatOptions; }
  void ValueFormatOptionsSet(TkyxGraphLayer_ScaleText_ValueFormatOptions AValue);
  const std::string& UnitsNameGet() const { return FUnitsName; }
  void UnitsNameSet(const std::string& AValue);
  TkyxGraphLayer_ScaleText_ValueFormatPrepareEvent OnValueFormatPrepare;

  // The label text of a value: rounded to the data span of one pixel there
  // (with vfoAllowTrim), with a metric prefix (vfoUseSIPrefix), the unit
  // appended (vfoShowUnits). Never fails: NaN, infinities, zero and tiny
  // values are written untrimmed.
  std::string ValueFormat(TkyxMeasuredData AValue, TkyxGraphLayer_ScaleText_ValueFormatOptions AOptions);
  // Drops the cached layout; the next paint lays the labels out again.
  void ValuesInvalidate();
  // The cached layout, in placing order (empty until painted).
  const std::vector<TkyxGraphLayer_ScaleText_DrawInfo>& DrawInfosGet() const { return FDrawInfos; }

  // Places one label at the axis coordinate ACoord, draws it unless
  // AMeasureOnly and answers its box.
  virtual TRect LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText, bool AMeasureOnly) = 0;

  void PaintTo(TCanvas& ACanvas) override;
  TkyxGraphModes SelectableInModesGet() const override;
  void SelectionRegionsClear() override;

protected:
  // A horizontal label at APoint in the side's placement, for LabelDraw.
  TRect LabelPlace(TCanvas& ACanvas, const TPoint& APoint, const std::string& AText, TkyxTextPlacement APlacement,
                   bool AMeasureOnly);

private:
  void AxisLineChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void ScaleLinesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                         const std::string& APropertyName);
  void WatchedFreed(TObject* ASender);
  void HandlersRemove();
  double Resolution(TkyxMeasuredData AValue);
  bool LabelTry(TCanvas& ACanvas, TkyxMeasuredData AValue, TkyxGraphLayer_ScaleText_ValueFormatOptions AOptions,
                TFontStyles AStyle);
  void LayoutLinear(TCanvas& ACanvas, int32_t AFirst, int32_t ALast);
  void LayoutLogarithmic(TCanvas& ACanvas, int32_t AFirst, int32_t ALast);

  TPersistent* FAxis = nullptr;
  // The objects whose notifications this layer holds (cleared when they go).
  TkyxGraphLayer_AxisLine_Base* FAxisLineWatched = nullptr;
  TkyxGraphLayer_ScaleLines_Base* FScaleLinesWatched = nullptr;
  TkyxGraphLayer_ScaleText_ValueFormatOptions FValueFormatOptions;
  std::string FUnitsName;
  std::vector<TkyxGraphLayer_ScaleText_DrawInfo> FDrawInfos;
};

class TkyxGraphLayer_ScaleText_X : public TkyxGraphLayer_ScaleText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleText_X, TkyxGraphLayer_ScaleText_Base)
public:
  using TkyxGraphLayer_ScaleText_Base::TkyxGraphLayer_ScaleText_Base;
  TRect LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText, bool AMeasureOnly) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleText_Top : public TkyxGraphLayer_ScaleText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleText_Top, TkyxGraphLayer_ScaleText_Base)
public:
  using TkyxGraphLayer_ScaleText_Base::TkyxGraphLayer_ScaleText_Base;
  TRect LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText, bool AMeasureOnly) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleText_Y : public TkyxGraphLayer_ScaleText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleText_Y, TkyxGraphLayer_ScaleText_Base)
public:
  using TkyxGraphLayer_ScaleText_Base::TkyxGraphLayer_ScaleText_Base;
  TRect LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText, bool AMeasureOnly) override;

protected:
  void Initialize() override;
};

class TkyxGraphLayer_ScaleText_Right : public TkyxGraphLayer_ScaleText_Base {
  KYX_DECLARE_CLASS(TkyxGraphLayer_ScaleText_Right, TkyxGraphLayer_ScaleText_Base)
public:
  using TkyxGraphLayer_ScaleText_Base::TkyxGraphLayer_ScaleText_Base;
  TRect LabelDraw(TCanvas& ACanvas, double ACoord, const std::string& AText, bool AMeasureOnly) override;

protected:
  void Initialize() override;
};

}  // namespace kyx
