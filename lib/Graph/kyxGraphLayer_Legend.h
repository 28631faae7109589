#pragma once
// The graph's two legends: one below the plotting area (`LegendBottom`) and
// one to its right (`LegendRight`). Each holds a list of entries, a coloured
// square followed by a name; the bottom legend lays them out in centred
// rows, the right one in columns. While any visible entry is selected, the
// others are drawn faded towards the plotting area's colour.
//
//   TkyxGraphLayer_Legend_Items* items = graph->LegendBottom()->ItemsGet();
//   items->BeginUpdate();
//   items->Clear();
//   for (TCurveOwner* c : curves) items->Add(c->Caption(), c->Color(), c);
//   items->EndUpdate();
//   TkyxGraphLayer_Legend_Item* entry = nullptr;
//   if (items->Find(selectedCurve, entry)) entry->SelectedSet(true);
//   graph->Invalidate();   // the entries' setters do not repaint
//
// The entries' data pointers identify the application's objects; they are
// neither owned nor stored. The legends draw no frame and take no mouse
// input of their own; in design mode a legend is selected as a whole.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Collections.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TCanvas;
class TFont;
class TList;

// The label font of the legends and of the cross lines, made on first use
// with the face "Segoe UI"; its changes go to AOnChange.
TFont* GraphLayerFontGet(TFont*& AFont, TNotifyEvent AOnChange);
// Their font setter: nothing for none or the layer's own font object; else
// the change hook, a copy of AValue into the font, "Font" announced and the
// selection invalidated.
void GraphLayerFontSet(TkyxGraphLayer& ALayer, TFont& AFont, TFont* AValue);

enum TkyxGraphLayer_Legend_Location : uint8_t { glllBottom, glllRight };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_Legend_Location)

// One entry of a legend.
class TkyxGraphLayer_Legend_Item : public TCollectionItem {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Legend_Item, TCollectionItem)
public:
  // Visible, not selected, black, no data.
  TkyxGraphLayer_Legend_Item();
  ~TkyxGraphLayer_Legend_Item() override;

  // Published `Color` (no declared default). The setter only stores.
  TColor ColorGet() const { return FColor; }
  void ColorSet(TColor AValue);
  // The application's object behind the entry, compared by identity.
  void* Data() const { return FData; }
  void DataSet(void* AValue) { FData = AValue; }
  // Published `DisplayName`. The setter stores the name and reports the
  // entry as changed to its collection (its OnChange fires).
  std::string DisplayName() override;
  void SetDisplayName(const std::string& AValue) override;
  // Published `Selected` (default false) and `Visible` (default true); the
  // setters only store: the caller repaints the graph.
  bool SelectedGet() const { return FSelected; }
  void SelectedSet(bool AValue);
  bool VisibleGet() const { return FVisible; }
  void VisibleSet(bool AValue);

  // The entry's place on the control, set again by every paint of its
  // legend (valid only after one).
  const TRect& PaintRect() const { return FPaintRect; }
  void PaintRectOffset(int32_t AOffsetX, int32_t AOffsetY);
  // Narrows PaintRect to AWidth when it is wider.
  void PaintRectWidthLimit(int32_t AWidth);

  // With ACalcOnly: PaintRect := (0, 0, w, h), h the text height of "Ay"
  // in the canvas font and w = h + h div 4 + the width of the name; nothing
  // is drawn. Otherwise draws at PaintRect: the square h x h in Color, the
  // name beside it on one line, shortened with an ellipsis to the rest of
  // PaintRect. With ASelectedExists an unselected entry fades its square
  // and its text 66 % towards ABackgroundColor. The canvas font's colour is
  // restored, also when drawing fails.
  void PaintTo(TCanvas& ACanvas, bool ACalcOnly, TColor ABackgroundColor, bool ASelectedExists);

private:
  TColor FColor = clBlack;
  void* FData = nullptr;
  std::string FDisplayName;
  TRect FPaintRect;
  bool FSelected = false;
  bool FVisible = true;
};

// The entries of one legend, in drawing order.
class TkyxGraphLayer_Legend_Items : public TOwnedCollection {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Legend_Items, TOwnedCollection)
public:
  // AOwner: the legend (for the name path); not owned.
  explicit TkyxGraphLayer_Legend_Items(TPersistent* AOwner);
  ~TkyxGraphLayer_Legend_Items() override;

  // A new entry at the end with the name (reported as a change), the colour
  // and the data pointer.
  TkyxGraphLayer_Legend_Item* Add(const std::string& ADisplayName, TColor AColor, void* AData);
  // The first entry whose data pointer is AData; false, AItem untouched,
  // when there is none.
  bool Find(void* AData, TkyxGraphLayer_Legend_Item*& AItem) const;
  // EListError "List index out of bounds (%d)" outside the collection.
  TkyxGraphLayer_Legend_Item* ItemGet(int32_t AIndex) const;
  // Every entry unselected, inside one update bracket.
  void ClearSelection();
  // Some entry is both visible and selected.
  bool SelectedExists() const;
  // AList := the visible entries in order. A nil list fails the consistency
  // check of this module.
  void VisibleListBuild(TList* AList) const;

  // The gap between entries, in text heights: 1.0 unless a legend sets it.
  double SpaceSymbols() const { return FSpaceSymbols; }
  void SpaceSymbolsSet(double AValue) { FSpaceSymbols = AValue; }

  // Lays the visible entries out in ALegendRect (a centred row, or rows
  // when they do not fit, for glllBottom; a column, or columns, for
  // glllRight) and draws them. Another location: "Legend location is not
  // supported" (consistency check), nothing drawn.
  void PaintTo(TCanvas& ACanvas, TkyxGraphLayer_Legend_Location ALocation, const TRect& ALegendRect,
               TColor ABackgroundColor);

  // After the collection's own update: OnChange with the changed entry as
  // sender, nil when the whole collection changed.
  void Update(TCollectionItem* AItem) override;

  TNotifyEvent OnChange;

private:
  double FSpaceSymbols = 1.0;
};

// The layer common to both legends. Published: `Font` (face "Segoe UI"),
// `Items` (read-only, stored), `UseParentFont` (default true), with the
// inherited `Name` and `Visible`. Selectable in design mode only.
class TkyxGraphLayer_Legend : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Legend, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Legend(TPersistent* AOwner);
  ~TkyxGraphLayer_Legend() override;

  // Created on first use with the face "Segoe UI"; its changes invalidate
  // the graph.
  TFont* FontGet();
  // Nothing for the own font; else assigns it, announces "Font" and drops
  // the selection regions.
  void FontSet(TFont* AValue);
  TkyxGraphLayer_Legend_Items* ItemsGet() const { return FItems; }
  TkyxGraphLayer_Legend_Location Location() const { return FLocation; }
  // With it the canvas takes the graph's `FontName` as its face.
  bool UseParentFontGet() const { return FUseParentFont; }
  void UseParentFontSet(bool AValue);

  // The legend rectangle from the graph's plotting and client rectangles
  // (below the bottom axis's scale text for the bottom legend), the entries
  // laid out and drawn in it, their places collected as selection regions
  // (grown by max(1, selection Size div 2)) and highlighted when selected.
  void PaintTo(TCanvas& ACanvas) override;

protected:
  // The inherited copy, then the location, the font and UseParentFont; the
  // entries are not copied.
  void AssignToInternal(TPersistent* ADest) override;

  TkyxGraphLayer_Legend_Items* FItems = nullptr;
  TFont* FFont = nullptr;
  TkyxGraphLayer_Legend_Location FLocation = glllBottom;
  bool FUseParentFont = true;

private:
  void FontChanged(TObject* ASender);
  // The legend's rectangle on ACanvas, whose font is the legend's; an
  // unknown location fails the consistency check.
  TRect LegendRectGet(TCanvas& ACanvas);
};

// Below the plotting area; entries one text height apart.
class TkyxGraphLayer_LegendBottom : public TkyxGraphLayer_Legend {
  KYX_DECLARE_CLASS(TkyxGraphLayer_LegendBottom, TkyxGraphLayer_Legend)
public:
  explicit TkyxGraphLayer_LegendBottom(TPersistent* AOwner);
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_LegendBottom>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
};

// Right of the plotting area; entries a third of a text height apart.
class TkyxGraphLayer_LegendRight : public TkyxGraphLayer_Legend {
  KYX_DECLARE_CLASS(TkyxGraphLayer_LegendRight, TkyxGraphLayer_Legend)
public:
  explicit TkyxGraphLayer_LegendRight(TPersistent* AOwner);
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_LegendRight>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }
};

// Registers the module (the storage of the legends' entries) with the unit
// controller; called by the library's registration.
void kyxGraphLayer_Legend_UnitRegister();

}  // namespace kyx
