#pragma once
// The axes of the graph. An axis (TkyxGraphLayer_Axis_Bottom, _Top, _Left,
// _Right) is a layer made of five sub-layers that it creates, owns and frees:
// the grid (scale lines), the reference line with ticks (scale line) and the
// axis line of kyxGraphLayer_Line_Base, and the scale labels (scale text) and
// the caption (axis text) of kyxGraphLayer_Text. The axis adds which
// coordinate of a point is its own, the zoom entry points with their
// reference areas, painting one chosen sub-layer at a time, hit testing over
// the sub-layers and the link to its constraints.
//
// Also here: the axis directory (TkyxGraphLayer_Axis_ByPositionCustom), the
// graph's component named "Axis" through which every element finds the axes,
// canvas, plotting-area colour and plotting rectangle of its graph
// (AxisByPositionGet), and the base of the constraints components, which
// limit the ranges an axis may show.
//
//   auto* axes = AxisByPositionGet(graph);
//   auto* bottom = axes->ByPositionGet(gapBottom);
//   bottom->ZoomCheckUpdate(TPoint{200, 100}, 0.5);   // zoom in about x = 200
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TCanvas;
class TkyxGraphLayer_Axis;
class TkyxGraphLayer_AxisLine_Base;
class TkyxGraphLayer_ScaleLines_Base;
class TkyxGraphLayer_ScaleLine_Base;
class TkyxGraphLayer_AxisText_Base;
class TkyxGraphLayer_ScaleText_Base;

// The sub-layers of an axis, also their painting order.
enum TkyxGraphAxis_LayerTypes : uint8_t { galtScaleLines, galtScaleLine, galtAxisLine, galtScaleText, galtAxisText };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphAxis_LayerTypes)
constexpr int32_t CkyxGraphAxis_LayerCount = 5;

// Supplies a range for an axis; false means none, and the default applies.
using TkyxGraphLayer_Axis_RangeGet = TMethod<bool(TkyxGraphLayer_Axis* AAxis, double& AFrom, double& ATo)>;

// The base of the constraints components: a fixed range, a range scaled from
// another axis, bounds with a smallest span (the graph control's units).
// RangeAllowed takes the axis line's mapped values: logarithms on a
// logarithmic line.
class TkyxGraphLayer_AxisConstraintsBase : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphLayer_AxisConstraintsBase, TComponent)
public:
  explicit TkyxGraphLayer_AxisConstraintsBase(TComponent* AOwner);

  // Turns a refused range (as the axis line was given it) into one the
  // constraints accept; answers whether the result may be used.
  virtual bool RangeAllowedForceInternal(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AFrom,
                                         TkyxMeasuredData& ATo) = 0;
  // The constraints were attached to (opInsert) or detached from (opRemove) AAxis.
  virtual void AxisNotification(TkyxGraphLayer_Axis* AAxis, TOperation AOperation);
  virtual bool RangeAllowed(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData AFrom, TkyxMeasuredData ATo) = 0;
  // Whether a scroll of AAxis may go on. The values are the data values under
  // the scroll's start and current mouse positions; the constraints may change
  // them, and the axis scrolls by the pixel distance between them as they are
  // after the call.
  virtual bool ScrollValidate(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AScrollFrom,
                              TkyxMeasuredData& AScrollTo) = 0;

  // May be called on nothing (AThis nullptr): then the axis line's own
  // RangeAllowed decides, and a refused range is replaced by the current one.
  static bool RangeAllowedForce(TkyxGraphLayer_AxisConstraintsBase* AThis, TkyxGraphLayer_Axis* AAxis,
                                TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo);
};

using TkyxGraphLayer_AxisConstraintsLink = TkyxComponent_LinkT<TkyxGraphLayer_AxisConstraintsBase>;

// The axis directory: the graph's component named "Axis".
class TkyxGraphLayer_Axis_ByPositionCustom : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_ByPositionCustom, TComponent)
public:
  explicit TkyxGraphLayer_Axis_ByPositionCustom(TComponent* AOwner);

  static constexpr int32_t Count = 4;
  // AIndex at most 3 (assertion); the position's ordinal.
  TkyxGraphAxisPosition PositionGet(int32_t AIndex) const;
  TkyxGraphLayer_Axis* ItemGet(int32_t AIndex);

  virtual TkyxGraphLayer_Axis* ByPositionGet(TkyxGraphAxisPosition APosition) = 0;
  // The canvas the graph paints on.
  virtual TCanvas* GraphCanvasGet() = 0;
  // The plotting-area colour.
  virtual TColor GraphInColorGet() = 0;
  // The plotting rectangle, in canvas pixels.
  virtual TRect GraphRectGet() = 0;
};

// The graph's component named "Axis" (a TkyxGraphLayer_Axis_ByPositionCustom;
// EInvalidCast for another class; nullptr when the graph has none). Declared
// for the elements in kyxGraphElement_Visible.h as well.
TkyxGraphLayer_Axis_ByPositionCustom* AxisByPositionGet(TPersistent* AGraph);

class TkyxGraphLayer_Axis : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Axis(TPersistent* AOwner);
  // Frees the link (a linked constraints component hears opRemove first),
  // then the sub-layers in the order of TkyxGraphAxis_LayerTypes; each
  // getter answers nullptr once its sub-layer is gone.
  ~TkyxGraphLayer_Axis() override;
  // Creates the link and the sub-layers (their classes come from the
  // published sub-layer properties of the actual class), then the layer's
  // own construction steps.
  void AfterConstruction() override;

  // --- Sub-layers
  TkyxGraphLayer* LayerGet(TkyxGraphAxis_LayerTypes AIndex) const { return FLayers[AIndex]; }
  TkyxGraphLayer_AxisLine_Base* AxisLineGet() const;
  TkyxGraphLayer_AxisText_Base* AxisTextGet() const;
  TkyxGraphLayer_ScaleLine_Base* ScaleLineGet() const;
  TkyxGraphLayer_ScaleLines_Base* ScaleLinesGet() const;
  TkyxGraphLayer_ScaleText_Base* ScaleTextGet() const;
  // Writing assigns the given layer's properties into the own sub-layer.
  void AxisLineSet(TkyxGraphLayer_AxisLine_Base* AValue);
  void AxisTextSet(TkyxGraphLayer_AxisText_Base* AValue);
  void ScaleLineSet(TkyxGraphLayer_ScaleLine_Base* AValue);
  void ScaleLinesSet(TkyxGraphLayer_ScaleLines_Base* AValue);
  void ScaleTextSet(TkyxGraphLayer_ScaleText_Base* AValue);

  // --- Constraints
  TkyxGraphLayer_AxisConstraintsBase* ConstraintsGet() const;
  void ConstraintsSet(TkyxGraphLayer_AxisConstraintsBase* AValue);
  TkyxGraphLayer_AxisConstraintsLink* ConstraintsRef() const { return FConstraintsRef; }

  const std::string& DomainIdGet() const { return FDomainId; }
  void DomainIdSet(const std::string& AValue);
  // From the layer type; 255 for any other type.
  TkyxGraphAxisPosition PositionGet() const;
  // The axis at the opposite position in the directory.
  TkyxGraphLayer_Axis* AlternativeGet() const;
  TkyxGraphAxis_LayerTypes PaintLayerGet() const { return FPaintLayer; }
  void PaintLayerSet(TkyxGraphAxis_LayerTypes AValue) { FPaintLayer = AValue; }

  // --- Orientation
  int32_t CoordOf(const TPoint& APoint) { return PointCoordGet(APoint); }
  TPoint CoordToPoint(int32_t ACoord, const TPoint& APoint);

  // --- Zoom
  bool ZoomReferencePointValidCheck(const TPoint& APoint);
  bool ZoomCheckUpdate(const TPoint& ACentralPoint, double ARatio);
  bool ZoomCheckUpdate(const TPoint& ACentralPoint, double ACoordFrom, double ACoordTo);
  bool ZoomCheckUpdate(const TPoint& ACentralPoint, const TPoint& APointFrom, const TPoint& APointTo);
  void ZoomRevertToDefault(const TkyxGraphLayer_Axis_RangeGet& AOnRangeDefaultGet);
  bool ZoomRevertToDefaultCheck(const TPoint& AReferencePoint, const TkyxGraphLayer_Axis_RangeGet& AOnRangeGet);

  // --- Element overrides
  void PaintTo(TCanvas& ACanvas) override;
  bool MouseInSelection(const TPoint& APoint) override;
  void SelectionInvalidate() override;
  TkyxGraphSelectableElement* SelectedLayerGet() override;
  void PropertyChangeNotificationsAddDefault(TkyxPropertyChangeNotifyEvent AOnChanged) override;

  // --- Class operations (the classes of the published sub-layer properties)
  virtual TClass AxisLine_ClassGet() const;
  virtual void PointCoordSet(int32_t ACoord, TPoint& APoint) = 0;
  virtual TClass AxisText_ClassGet() const;
  virtual int32_t PointCoordGet(const TPoint& APoint) = 0;
  // The axis's strip between the plotting area and the control's edge.
  virtual TRect AxisRectGet() = 0;
  virtual TClass ScaleLine_ClassGet() const;
  virtual TClass ScaleLines_ClassGet() const;
  virtual TClass ScaleText_ClassGet() const;

protected:
  void AssignToInternal(TPersistent* ADest) override;
  // Makes the sub-layer of AKind of class AClass with (graph, this axis);
  // the typed axes know their classes.
  virtual TkyxGraphLayer* SubLayerCreate(TkyxGraphAxis_LayerTypes AKind, TClass AClass) = 0;
  void ScaleLinesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void ConstraintsInstanceChanged(TkyxGraphLayer_AxisConstraintsLink* ALink,
                                  TkyxGraphLayer_AxisConstraintsBase* AOld);
  void ConstraintsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                          const std::string& APropertyName);
  // The control's width and height (client pixels).
  int32_t GraphWidthGet() const;
  int32_t GraphHeightGet() const;

  TkyxGraphLayer_AxisConstraintsLink* FConstraintsRef = nullptr;
  std::string FDomainId;
  TkyxGraphLayer* FLayers[CkyxGraphAxis_LayerCount] = {};
  TkyxGraphAxis_LayerTypes FPaintLayer = galtScaleLines;
  TkyxGraphLayer* FSelectedLayer = nullptr;
};

// Binds an axis side to its five sub-layer classes: the published sub-layer
// properties are redeclared with these classes, which so decide what the
// axis creates. Instantiated for the four sides only.
template <class TAxisLine, class TAxisText, class TScaleLines, class TScaleText, class TScaleLine>
class TkyxGraphLayer_AxisT : public TkyxGraphLayer_Axis {
public:
  using inherited = TkyxGraphLayer_Axis;
  explicit TkyxGraphLayer_AxisT(TPersistent* AOwner);

  static TClass StaticClass();
  TClass ClassType() const override { return StaticClass(); }

  // The base's sub-layer cast to the parameter class (assertion otherwise).
  TAxisLine* AxisLineGet() const;
  TAxisText* AxisTextGet() const;
  TScaleLines* ScaleLinesGet() const;
  TScaleText* ScaleTextGet() const;
  TScaleLine* ScaleLineGet() const;
  void AxisLineSet(TAxisLine* AValue);
  void AxisTextSet(TAxisText* AValue);
  void ScaleLinesSet(TScaleLines* AValue);
  void ScaleTextSet(TScaleText* AValue);
  void ScaleLineSet(TScaleLine* AValue);

protected:
  TkyxGraphLayer* SubLayerCreate(TkyxGraphAxis_LayerTypes AKind, TClass AClass) override;

private:
  static void Describe(TClassBuilder<TkyxGraphLayer_AxisT>& b);
};

class TkyxGraphLayer_AxisLine_Bottom;
class TkyxGraphLayer_AxisLine_Top;
class TkyxGraphLayer_AxisLine_Left;
class TkyxGraphLayer_AxisLine_Right;
class TkyxGraphLayer_AxisText_Bottom;
class TkyxGraphLayer_AxisText_Top;
class TkyxGraphLayer_AxisText_Left;
class TkyxGraphLayer_AxisText_Right;
class TkyxGraphLayer_ScaleLines_X;
class TkyxGraphLayer_ScaleLines_Top;
class TkyxGraphLayer_ScaleLines_Y;
class TkyxGraphLayer_ScaleText_X;
class TkyxGraphLayer_ScaleText_Top;
class TkyxGraphLayer_ScaleText_Y;
class TkyxGraphLayer_ScaleText_Right;
class TkyxGraphLayer_ScaleLine_X;
class TkyxGraphLayer_ScaleLine_Y;

using TkyxGraphLayer_AxisT_Bottom =
    TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Bottom, TkyxGraphLayer_AxisText_Bottom, TkyxGraphLayer_ScaleLines_X,
                         TkyxGraphLayer_ScaleText_X, TkyxGraphLayer_ScaleLine_X>;
using TkyxGraphLayer_AxisT_Top =
    TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Top, TkyxGraphLayer_AxisText_Top, TkyxGraphLayer_ScaleLines_Top,
                         TkyxGraphLayer_ScaleText_Top, TkyxGraphLayer_ScaleLine_X>;
using TkyxGraphLayer_AxisT_Left =
    TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Left, TkyxGraphLayer_AxisText_Left, TkyxGraphLayer_ScaleLines_Y,
                         TkyxGraphLayer_ScaleText_Y, TkyxGraphLayer_ScaleLine_Y>;
using TkyxGraphLayer_AxisT_Right =
    TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Right, TkyxGraphLayer_AxisText_Right, TkyxGraphLayer_ScaleLines_Y,
                         TkyxGraphLayer_ScaleText_Right, TkyxGraphLayer_ScaleLine_Y>;

extern template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Bottom, TkyxGraphLayer_AxisText_Bottom,
                                           TkyxGraphLayer_ScaleLines_X, TkyxGraphLayer_ScaleText_X,
                                           TkyxGraphLayer_ScaleLine_X>;
extern template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Top, TkyxGraphLayer_AxisText_Top,
                                           TkyxGraphLayer_ScaleLines_Top, TkyxGraphLayer_ScaleText_Top,
                                           TkyxGraphLayer_ScaleLine_X>;
extern template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Left, TkyxGraphLayer_AxisText_Left,
                                           TkyxGraphLayer_ScaleLines_Y, TkyxGraphLayer_ScaleText_Y,
                                           TkyxGraphLayer_ScaleLine_Y>;
extern template class TkyxGraphLayer_AxisT<TkyxGraphLayer_AxisLine_Right, TkyxGraphLayer_AxisText_Right,
                                           TkyxGraphLayer_ScaleLines_Y, TkyxGraphLayer_ScaleText_Right,
                                           TkyxGraphLayer_ScaleLine_Y>;

class TkyxGraphLayer_Axis_Bottom : public TkyxGraphLayer_AxisT_Bottom {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_Bottom, TkyxGraphLayer_AxisT_Bottom)
public:
  using TkyxGraphLayer_AxisT_Bottom::TkyxGraphLayer_AxisT_Bottom;
  static TkyxGraphLayerType Type_Get() { return gltAxis_Bottom; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Axis_Bottom>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
  void PointCoordSet(int32_t ACoord, TPoint& APoint) override { APoint.X = ACoord; }
  int32_t PointCoordGet(const TPoint& APoint) override { return APoint.X; }
  TRect AxisRectGet() override;
};

class TkyxGraphLayer_Axis_Top : public TkyxGraphLayer_AxisT_Top {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_Top, TkyxGraphLayer_AxisT_Top)
public:
  using TkyxGraphLayer_AxisT_Top::TkyxGraphLayer_AxisT_Top;
  static TkyxGraphLayerType Type_Get() { return gltAxis_Top; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Axis_Top>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
  void PointCoordSet(int32_t ACoord, TPoint& APoint) override { APoint.X = ACoord; }
  int32_t PointCoordGet(const TPoint& APoint) override { return APoint.X; }
  TRect AxisRectGet() override;
};

class TkyxGraphLayer_Axis_Left : public TkyxGraphLayer_AxisT_Left {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_Left, TkyxGraphLayer_AxisT_Left)
public:
  using TkyxGraphLayer_AxisT_Left::TkyxGraphLayer_AxisT_Left;
  static TkyxGraphLayerType Type_Get() { return gltAxis_Left; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Axis_Left>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
  void PointCoordSet(int32_t ACoord, TPoint& APoint) override { APoint.Y = ACoord; }
  int32_t PointCoordGet(const TPoint& APoint) override { return APoint.Y; }
  TRect AxisRectGet() override;
};

class TkyxGraphLayer_Axis_Right : public TkyxGraphLayer_AxisT_Right {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Axis_Right, TkyxGraphLayer_AxisT_Right)
public:
  using TkyxGraphLayer_AxisT_Right::TkyxGraphLayer_AxisT_Right;
  static TkyxGraphLayerType Type_Get() { return gltAxis_Right; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Axis_Right>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
  void PointCoordSet(int32_t ACoord, TPoint& APoint) override { APoint.Y = ACoord; }
  int32_t PointCoordGet(const TPoint& APoint) override { return APoint.Y; }
  TRect AxisRectGet() override;

protected:
  void Initialize() override;
};

}  // namespace kyx
