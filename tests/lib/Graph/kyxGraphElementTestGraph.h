#pragma once
// What the tests of the element tree and the selection share: a small
// stand-in of the graph control that publishes what the elements read by
// name (Mode, Selection, Background with InColor) and holds one element in
// a published property, a recorder of property-change announcements, and
// selectable elements and layers that report their hooks.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "lib/Graph/kyxGraphSelectableElement.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Controls.h"

namespace kyx::graphelementtest {

class TTestGraphBackground : public TPersistent {
  KYX_DECLARE_CLASS(TTestGraphBackground, TPersistent)
public:
  TColor InColor() const { return FInColor; }
  void InColorSet(TColor AValue) { FInColor = AValue; }

private:
  TColor FInColor = clWhite;
};

// 40 x 30 pixels, gmView. Owns its selection and the elements made with
// ElementAdd, freed with the graph.
class TTestGraph : public TControl {
  KYX_DECLARE_CLASS(TTestGraph, TControl)
public:
  TTestGraph();
  ~TTestGraph() override;

  TkyxGraphMode ModeGet() const { return FMode; }
  void ModeSet(TkyxGraphMode AValue) { FMode = AValue; }
  TkyxGraphSelection* SelectionGet() const { return FSelection; }
  TTestGraphBackground* BackgroundGet() const { return FBackground; }
  // Published as "Axis_Bottom": names the element it holds.
  TkyxGraphElement* Axis_BottomGet() const { return FAxis_Bottom; }
  void Axis_BottomSet(TkyxGraphElement* AValue) { FAxis_Bottom = AValue; }

  template <class T>
  T* ElementAdd() {
    T* element = Create<T>(this);
    FElements.push_back(element);
    return element;
  }
  // Frees an element made with ElementAdd while the graph lives.
  void ElementFree(TkyxGraphElement* AElement);

private:
  TkyxGraphMode FMode = gmView;
  TkyxGraphSelection* FSelection = nullptr;
  TTestGraphBackground* FBackground = nullptr;
  TkyxGraphElement* FAxis_Bottom = nullptr;
  std::vector<TkyxGraphElement*> FElements;
};

// An owner whose published "Selection" holds something else.
class TTestGraphWrongSelection : public TPersistent {
  KYX_DECLARE_CLASS(TTestGraphWrongSelection, TPersistent)
public:
  TTestGraphBackground* SelectionGet() const { return const_cast<TTestGraphBackground*>(&FBackground); }

private:
  TTestGraphBackground FBackground;
};

// An owner whose published "Selection" is empty, in design mode.
class TTestGraphWithoutSelection : public TPersistent {
  KYX_DECLARE_CLASS(TTestGraphWithoutSelection, TPersistent)
public:
  TkyxGraphMode ModeGet() const { return gmDesign; }
  TkyxGraphSelection* SelectionGet() const { return nullptr; }
};

inline std::vector<std::string> Strings(std::initializer_list<const char*> ATexts) {
  return {ATexts.begin(), ATexts.end()};
}

// Records the announcements of the objects it watches as
// "<sender name>:<property>" (sender names given with Watch), and the
// initiator of the last one.
class TChangeRecorder : public TObject {
public:
  ~TChangeRecorder() override;
  void Watch(TkyxPersistent* AObject, const std::string& AName);
  void Unwatch(TkyxPersistent* AObject);
  std::vector<std::string> Log;
  TObject* LastInitiator = nullptr;

private:
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void Freed(TObject* ASender);
  std::vector<std::pair<TkyxPersistent*, std::string>> FWatched;
};

// A selectable element that counts its hooks and whose selectability and
// visibility rule the test sets.
class TTestSelectable : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TTestSelectable, TkyxGraphSelectableElement)
public:
  explicit TTestSelectable(TPersistent* AOwner) : TkyxGraphSelectableElement(AOwner) {}

  TkyxGraphModes SelectableInModesGet() const override { return Modes; }
  bool ForceVisibleWhenSelected() const override { return ForceVisible; }
  void SelectedHandle(bool ASelected) override;

  TkyxGraphModes Modes{gmDesign};
  bool ForceVisible = false;
  // "+" for SelectedHandle (true), "-" for false, "r" for SelectionRegionsChanged.
  std::string Hooks;
  // When set, receives the same marks, also after the element is gone.
  std::string* HooksOutside = nullptr;

protected:
  void SelectionRegionsChanged() override;
};

// A layer of one of the axis sub-layer kinds, named after no property.
class TkyxGraphLayer_TestLine_Bottom : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_TestLine_Bottom, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_TestLine_Bottom(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}
  static TkyxGraphLayerType Type_Get() { return CkyxGraphLayerType_AxisLineLayer; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_TestLine_Bottom>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
};

// Inherits its type from its parent, as a class operation that is not
// overridden does.
class TkyxGraphLayer_TestLine_BottomDerived : public TkyxGraphLayer_TestLine_Bottom {
  KYX_DECLARE_CLASS(TkyxGraphLayer_TestLine_BottomDerived, TkyxGraphLayer_TestLine_Bottom)
public:
  using TkyxGraphLayer_TestLine_Bottom::TkyxGraphLayer_TestLine_Bottom;
};

// A layer with its own type.
class TkyxGraphTestComments : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphTestComments, TkyxGraphLayer)
public:
  explicit TkyxGraphTestComments(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}
  static TkyxGraphLayerType Type_Get() { return gltComments; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphTestComments>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
};

// A layer class that never says its type.
class TTestLayerWithoutType : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TTestLayerWithoutType, TkyxGraphLayer)
public:
  explicit TTestLayerWithoutType(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}
};

}  // namespace kyx::graphelementtest
