#pragma once
// Graph elements that the user can click and select, and the layers of the
// graph among them.
//
// While it paints, an element registers the rectangles where a click selects
// it (its selection regions); the graph's hit tests use only those. Painting
// code adds them once per clearing:
//
//   void TMyLayer::PaintTo(TCanvas& ACanvas) {
//     ...
//     if (SelectionRegionsEmpty() && SelectableInModeCheck()) SelectionRegionAdd(box);
//     if (SelectedGet()) SelectionHighlightDraw(ACanvas);
//   }
//
// Whether an element is selected is kept by the graph's one selection
// (TkyxGraphSelection, the graph's published property `Selection`).
//
// A layer answers its type as a class operation. Each layer class that has
// a type overrides the three members below:
//
//   static TkyxGraphLayerType Type_Get() { return gltComments; }
//   static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Comments>(); }
//   TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
//
// User-interface thread only.

#include <cstdint>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphElement_Visible.h"
#include "lib/Graph/kyxGraphTypes.h"

namespace kyx {

class TBitmap;
class TCanvas;
// The platform's mouse cursor (platform/rtl/Controls.h).
enum TCursor : int16_t;

class TkyxGraphSelectableElement : public TkyxGraphElement_Visible {
  KYX_DECLARE_CLASS(TkyxGraphSelectableElement, TkyxGraphElement_Visible)
public:
  // No selection regions at first.
  explicit TkyxGraphSelectableElement(TPersistent* AOwner);
  // Drops the regions. A selected element leaves the selection through the
  // selection's free notification.
  ~TkyxGraphSelectableElement() override;

  // Whether the graph's selection lists the element.
  bool SelectedGet() const;
  // When the value differs from SelectedGet: ChangeCheck ("Selected"), then
  // the selection's Select (true) or Delete (false), which calls back
  // SelectedHandle. Works in every mode.
  void SelectedSet(bool AValue);

  // The mouse cursor over the element: crHandPoint.
  TCursor Cursor() const { return CursorGet(); }
  virtual TCursor CursorGet() const;
  // The graph modes in which the element can be selected: gmDesign alone.
  virtual TkyxGraphModes SelectableInModesGet() const;
  // The graph's Mode is one of SelectableInModesGet.
  bool SelectableInModeCheck() const;

  const TkyxRects& SelectionRects() const { return FSelectionRects; }
  int32_t SelectionRectsCount() const { return FSelectionRectsCount; }
  // Appends a clickable rectangle, then SelectionRegionsChanged. The element
  // must be selectable in the graph's mode (consistency check
  // "SelectionRegionAdd") and the rectangle not empty (Left < Right,
  // Top < Bottom; consistency checks).
  void SelectionRegionAdd(const TRect& ARect);
  // When there are regions: drops them, then SelectionRegionsChanged.
  virtual void SelectionRegionsClear();
  virtual bool SelectionRegionsEmpty() const;
  // Whether the element stays selected while hidden: false.
  virtual bool ForceVisibleWhenSelected() const;
  // The graph calls these when the element captures or releases the mouse.
  virtual void MouseCapturedHandle();
  virtual void MouseCaptureReleasedHandle();
  // Whether a selection region holds the point.
  virtual bool MouseInSelection(const TPoint& APoint);
  // The selection calls it after listing (true) or releasing (false) the
  // element; announces "Selected".
  virtual void SelectedHandle(bool ASelected);
  // Drops the selection regions; the graph asks for it when its geometry
  // changes, setters whose property moves the element call it.
  virtual void SelectionInvalidate();

  // The graph selection's highlight pixel.
  TBitmap* HighlightBitmapGet() const;
  // Blends the highlight over exactly the selection regions (nothing
  // without regions); the canvas's clip is the owner's client rectangle
  // afterwards, also when the blend fails.
  void SelectionHighlightDraw(TCanvas& ACanvas);

protected:
  // After a region was added or the regions were cleared; empty.
  virtual void SelectionRegionsChanged();

private:
  TkyxRects FSelectionRects;
  int32_t FSelectionRectsCount = 0;
};

class TkyxGraphLayer;

// The overridable class operations of a layer class, in slot order.
struct TkyxGraphLayerClassRec {
  // The layer type of the class.
  TkyxGraphLayerType (*Type_Get)();
};
using TkyxGraphLayerClass = const TkyxGraphLayerClassRec*;

// One layer of the graph, which knows its layer type.
class TkyxGraphLayer : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TkyxGraphLayer, TkyxGraphSelectableElement)
public:
  explicit TkyxGraphLayer(TPersistent* AOwner);
  ~TkyxGraphLayer() override;

  // Type_ := the class's Type_Get, then the element's construction steps.
  // A class without a type of its own fails here.
  void AfterConstruction() override;

  // The base has no type: EkyxNotImplemented naming "Type_Get".
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef();
  // The class record of this object's class.
  virtual TkyxGraphLayerClass ClassRefGet() const;
  // Type_Get of the class; the graph's typed layer properties find their
  // layer with it.
  static TkyxGraphLayerType Type__(TkyxGraphLayerClass AClass) { return AClass->Type_Get(); }
  template <class T>
  static TkyxGraphLayerType Type__() {
    return T::Type_Get();
  }
  // The record whose slots are T's class operations.
  template <class T>
  static TkyxGraphLayerClass ClassRefOf() {
    static const TkyxGraphLayerClassRec rec{&T::Type_Get};
    return &rec;
  }

  TkyxGraphLayerType Type_() const { return FType_; }
  // The element the graph takes as selected when this layer is hit: the
  // layer itself.
  TkyxGraphSelectableElement* SelectedLayer() { return SelectedLayerGet(); }
  virtual TkyxGraphSelectableElement* SelectedLayerGet();
  // Adds the handler to the layer's own property-change notifications.
  virtual void PropertyChangeNotificationsAddDefault(TkyxPropertyChangeNotifyEvent AOnChanged);

private:
  TkyxGraphLayerType FType_ = gltHeaderText;
};

}  // namespace kyx
