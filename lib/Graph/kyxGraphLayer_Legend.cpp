/*
 * Lays out and draws a legend of coloured squares with names, below or to the right of the
 * plotting area, and stores its entries. The layer sets the canvas font first, because the
 * legend's rectangle and the entries are both measured with it. The collection then measures the
 * visible entries, moves their rectangles into place and draws them in a second pass. Those
 * rectangles outlive the drawing, and the layer builds its selection regions from them. Saving and
 * loading go through a separate handler that is registered for the plain text and XML storages.
 */
#include "lib/Graph/kyxGraphLayer_Legend.h"

#include <algorithm>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Lists.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphLayer_Legend_Location, "glllBottom", "glllRight")

namespace {

// How far a dimmed entry fades towards the plotting area, in percent.
constexpr double CLegendFadePercent = 66;

// The text whose height is the height of a legend line.
constexpr const char* CLegendLineText = "Ay";

// Uses the same position on the gradient as ColorFadedGet of the curve layer, so a dimmed entry
// matches a disabled curve of the same colour over the same background.
TColor LegendColorFaded(TColor AColor, TColor ABackgroundColor) {
  return TColorGradient::Create(AColor, ABackgroundColor, 0, 100).GetAt(CLegendFadePercent);
}

constexpr const char* CLegendLocationNotSupported = "Legend location is not supported";

}  // namespace

// --- TkyxGraphLayer_Legend_Item ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Legend_Item) {
  using T = TkyxGraphLayer_Legend_Item;
  b.Prop("Color", &T::ColorGet, &T::ColorSet);
  b.Prop("DisplayName", &T::DisplayName, &T::SetDisplayName);
  b.Prop("Selected", &T::SelectedGet, &T::SelectedSet).Default(false);
  b.Prop("Visible", &T::VisibleGet, &T::VisibleSet).Default(true);
}

TkyxGraphLayer_Legend_Item::TkyxGraphLayer_Legend_Item() = default;

TkyxGraphLayer_Legend_Item::~TkyxGraphLayer_Legend_Item() = default;

// Stores the value and nothing more; unlike SetDisplayName, it makes no call to the base class.
void TkyxGraphLayer_Legend_Item::ColorSet(TColor AValue) { FColor = AValue; }

std::string TkyxGraphLayer_Legend_Item::DisplayName() { return FDisplayName; }

void TkyxGraphLayer_Legend_Item::SetDisplayName(const std::string& AValue) {
  // The field is set before the inherited setter runs, so code called from there already reads the
  // new name.
  FDisplayName = AValue;
  inherited::SetDisplayName(AValue);
}

void TkyxGraphLayer_Legend_Item::SelectedSet(bool AValue) { FSelected = AValue; }

void TkyxGraphLayer_Legend_Item::VisibleSet(bool AValue) { FVisible = AValue; }

void TkyxGraphLayer_Legend_Item::PaintRectOffset(int32_t AOffsetX, int32_t AOffsetY) {
  FPaintRect = FPaintRect.Offset(AOffsetX, AOffsetY);
}

// Only the right side moves, so the entry keeps its place. The drawing pass takes its text width
// from this rectangle, and a name that no longer fits ends in an ellipsis.
void TkyxGraphLayer_Legend_Item::PaintRectWidthLimit(int32_t AWidth) {
  if (FPaintRect.Width() > AWidth) FPaintRect.Right = FPaintRect.Left + AWidth;
}

// Works in two modes that must agree on the layout. Measuring at a line height of 16 and a name 60
// wide gives a gap of 4 and a rectangle of 80 by 16 at the origin. Drawing reverses this: 80 - 4 -
// 16 leaves 60 for the text, wherever the rectangle has been moved.
void TkyxGraphLayer_Legend_Item::PaintTo(TCanvas& ACanvas, bool ACalcOnly, TColor ABackgroundColor,
                                         bool ASelectedExists) {
  const int32_t h = ACanvas.TextHeight(CLegendLineText);
  const int32_t gap = h / 4;
  const int32_t x0 = ACalcOnly ? 0 : FPaintRect.Left;
  const int32_t y0 = ACalcOnly ? 0 : FPaintRect.Top;
  const TRect square{x0, y0, x0 + h, y0 + h};
  const int32_t textLeft = x0 + h + gap;
  const int32_t textHeight = ACalcOnly ? h : FPaintRect.Height();
  const int32_t textWidth = ACalcOnly ? ACanvas.TextWidth(FDisplayName) : FPaintRect.Width() - gap - h;
  TRect textBox{textLeft, y0, textLeft + textWidth, y0 + textHeight};
  if (ACalcOnly) {
    // Measuring overwrites the rectangle of the previous paint, so it has to come before any
    // offset or width limit.
    FPaintRect = {0, 0, textBox.Right, textBox.Bottom};
    return;
  }

  // An entry is dimmed only while some visible entry is selected and this one is not; without a
  // selection all keep their full colour.
  const bool dimmed = ASelectedExists && !FSelected;
  TBrush& brush = *ACanvas.Brush();
  brush.SetStyle(bsSolid);
  brush.SetColor(dimmed ? LegendColorFaded(FColor, ABackgroundColor) : FColor);
  ACanvas.FillRect(square);

  TFont& font = *ACanvas.Font();
  // The canvas font is shared by all entries. Without restoring its colour, the next entry would
  // start from a faded one and fade it further.
  const TColor fontColor = font.Color();
  if (dimmed) font.SetColor(LegendColorFaded(fontColor, ABackgroundColor));
  try {
    // A clear brush keeps the text from painting a box behind itself.
    brush.SetStyle(bsClear);
    // No prefix: the name was measured as it stands, "&" included.
    ACanvas.DrawText(FDisplayName, textBox, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  } catch (...) {
    font.SetColor(fontColor);
    throw;
  }
  font.SetColor(fontColor);
}

// --- TkyxGraphLayer_Legend_Items --------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Legend_Items) {}

// The item class given here is what the static casts in Add and ItemGet rely on.
TkyxGraphLayer_Legend_Items::TkyxGraphLayer_Legend_Items(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TkyxGraphLayer_Legend_Item::StaticClass()) {}

TkyxGraphLayer_Legend_Items::~TkyxGraphLayer_Legend_Items() = default;

TkyxGraphLayer_Legend_Item* TkyxGraphLayer_Legend_Items::Add(const std::string& ADisplayName, TColor AColor,
                                                            void* AData) {
  auto* item = static_cast<TkyxGraphLayer_Legend_Item*>(TOwnedCollection::Add());
  item->SetDisplayName(ADisplayName);
  item->ColorSet(AColor);
  item->DataSet(AData);
  return item;
}

// Returns the first entry with this pointer, so duplicates after it are not found, and null
// matches an entry without data. AItem is left untouched when the result is false.
bool TkyxGraphLayer_Legend_Items::Find(void* AData, TkyxGraphLayer_Legend_Item*& AItem) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxGraphLayer_Legend_Item* item = ItemGet(i);
    if (item->Data() == AData) {
      AItem = item;
      return true;
    }
  }
  return false;
}

TkyxGraphLayer_Legend_Item* TkyxGraphLayer_Legend_Items::ItemGet(int32_t AIndex) const {
  return static_cast<TkyxGraphLayer_Legend_Item*>(Items(AIndex));
}

// The whole loop is one update of the collection, and EndUpdate has to run even if a setter
// throws, or the collection would stay locked.
void TkyxGraphLayer_Legend_Items::ClearSelection() {
  BeginUpdate();
  try {
    for (int32_t i = 0; i < Count(); ++i) ItemGet(i)->SelectedSet(false);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// A hidden entry does not count even if it is selected; otherwise all visible entries would be
// dimmed with none standing out.
bool TkyxGraphLayer_Legend_Items::SelectedExists() const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TkyxGraphLayer_Legend_Item* item = ItemGet(i);
    if (item->VisibleGet() && item->SelectedGet()) return true;
  }
  return false;
}

// The list is emptied first and then holds borrowed pointers in collection order; the entries
// still belong to the collection.
void TkyxGraphLayer_Legend_Items::VisibleListBuild(TList* AList) const {
  KYX_ASSERT(AList != nullptr);
  AList->Clear();
  for (int32_t i = 0; i < Count(); ++i)
    if (TkyxGraphLayer_Legend_Item* item = ItemGet(i); item->VisibleGet()) AList->Add(item);
}

// Measures the entries, limits their width, lines them up in one row or column, then centres that
// or breaks it into several, and finally draws. ACanvas has to keep the same font throughout,
// since the drawing pass relies on the measured sizes.
void TkyxGraphLayer_Legend_Items::PaintTo(TCanvas& ACanvas, TkyxGraphLayer_Legend_Location ALocation,
                                          const TRect& ALegendRect, TColor ABackgroundColor) {
  TList visible;
  VisibleListBuild(&visible);
  if (visible.Count() == 0) return;
  const bool anySelected = SelectedExists();
  const auto entry = [&](void* AItem) { return static_cast<TkyxGraphLayer_Legend_Item*>(AItem); };
  const int32_t n = visible.Count();
  // Moves the entries from AFrom on.
  const auto offsetFrom = [&](int32_t AFrom, int32_t ADX, int32_t ADY) {
    // Moving all later entries along keeps their distances, so a break needs to be worked out only
    // for the entry that starts the new row or column.
    for (int32_t j = AFrom; j < n; ++j) entry(visible.Items(j))->PaintRectOffset(ADX, ADY);
  };

  for (void* item : visible) entry(item)->PaintTo(ACanvas, true, ABackgroundColor, anySelected);

  // The gap is a share of the line height: at a height of 16, the bottom legend's factor of 1
  // gives 16 and the right legend's third gives 5.
  const auto space = static_cast<int32_t>(Round(ACanvas.TextHeight(CLegendLineText) * FSpaceSymbols));
  const TRect& L = ALegendRect;
  int32_t width = 0, height = 0;
  // Has to precede the lining up, which adds up these widths. It also ensures that an entry fits
  // when it gets a row to itself.
  for (void* item : visible) entry(item)->PaintRectWidthLimit(L.Width());

  for (void* p : visible) {
    TkyxGraphLayer_Legend_Item* item = entry(p);
    // This copy is taken while the rectangle is still at the origin; only its width and height are
    // used for the running totals.
    const TRect r = item->PaintRect();
    switch (ALocation) {
      case glllBottom:
        item->PaintRectOffset(L.Left + width, L.Top);
        height = std::max(height, r.Height());
        width += r.Width() + space;
        break;
      case glllRight:
        item->PaintRectOffset(L.Left, L.Top + height);
        height += r.Height() + space;
        width = std::max(width, r.Width());
        break;
      default:
        AssertFailed(CLegendLocationNotSupported, __FILE__, __LINE__);
    }
  }

  if (ALocation == glllBottom) {
    // Takes off the gap added after the last entry. Widths of 40 and 60 with a gap of 16 sum to
    // 132, so the row is 116 wide, and in a legend of 200 it moves right by 42.
    width -= space;
    if (width <= L.Width()) {
      offsetFrom(0, (L.Width() - width) / 2, (L.Height() - height) / 2);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const TRect r = entry(visible.Items(i))->PaintRect();
        // The rectangle is read anew for each entry, because earlier breaks have already moved it.
        // In a legend from 0 to 100, entries 40 wide with gaps of 10 start at 0, 50 and 100. The
        // third would end at 140, so it goes back to 0 and, at a height of 16, down by 16 + 5 =
        // 21.
        if (r.Right > L.Right) offsetFrom(i, L.Left - r.Left, r.Height() + r.Height() / 3);
      }
    }
  } else {
    height -= space;
    if (height <= L.Height()) {
      // The lower limit of 0 keeps the entries at the left edge when the legend's width is
      // negative.
      offsetFrom(0, std::max(0, (L.Width() - width) / 2), (L.Height() - height) / 2);
    } else {
      int32_t widthMax = 0;
      for (int32_t i = 0; i < n; ++i) {
        const TRect r = entry(visible.Items(i))->PaintRect();
        if (r.Bottom > L.Bottom) {
          // Starts a new column beside the widest entry of the current one. With a legend from 0
          // to 50, a height of 16 and gaps of 5, the third entry spans 42 to 58. It moves up by 42
          // and, if the widest entry is 70, right by 70 + 8 = 78.
          offsetFrom(i, widthMax + r.Height() / 2, L.Top - r.Top);
          // The new column's width is measured from this entry on, without the columns before it.
          widthMax = 0;
        }
        widthMax = std::max(widthMax, r.Width());
      }
    }
  }

  for (void* item : visible) entry(item)->PaintTo(ACanvas, false, ABackgroundColor, anySelected);
}

void TkyxGraphLayer_Legend_Items::Update(TCollectionItem* AItem) {
  // The base class handles the change first, then OnChange gets the same item if a handler is set.
  TOwnedCollection::Update(AItem);
  if (OnChange) OnChange(AItem);
}

// --- TkyxGraphLayer_Legend --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Legend) {
  using T = TkyxGraphLayer_Legend;
  b.Prop("Font", &T::FontGet, &T::FontSet);
  b.Prop("Items", &T::ItemsGet);
  b.Prop("UseParentFont", &T::UseParentFontGet, &T::UseParentFontSet).Default(true);
}

TkyxGraphLayer_Legend::TkyxGraphLayer_Legend(TPersistent* AOwner)
    : TkyxGraphLayer(AOwner), FItems(new TkyxGraphLayer_Legend_Items(this)) {}

TkyxGraphLayer_Legend::~TkyxGraphLayer_Legend() {
  // Both objects belong to the layer. The font is created on first use and may still be null,
  // which delete accepts.
  delete FFont;
  delete FItems;
}

// Creates the font on first use and stores it in the caller's field through the reference. The
// name is set before the handler is attached, so this first setup is not reported as a change.
TFont* GraphLayerFontGet(TFont*& AFont, TNotifyEvent AOnChange) {
  if (AFont == nullptr) {
    AFont = new TFont();
    AFont->SetName("Segoe UI");
    AFont->OnChange = AOnChange;
  }
  return AFont;
}

void GraphLayerFontSet(TkyxGraphLayer& ALayer, TFont& AFont, TFont* AValue) {
  // Null and the font itself are ignored. For other values the contents are copied, so the caller
  // keeps its own object.
  if (AValue == nullptr || AValue == &AFont) return;
  // The check comes before the change so that it can stop it by throwing, and the notification
  // comes after so that listeners see the new font.
  ALayer.ChangeCheck("Font");
  AFont.Assign(AValue);
  ALayer.PropertyChanged("Font");
  ALayer.SelectionInvalidate();
}

TFont* TkyxGraphLayer_Legend::FontGet() {
  return GraphLayerFontGet(FFont, TNotifyEvent::Of(this, &TkyxGraphLayer_Legend::FontChanged));
}

void TkyxGraphLayer_Legend::FontSet(TFont* AValue) { GraphLayerFontSet(*this, *FontGet(), AValue); }

void TkyxGraphLayer_Legend::UseParentFontSet(bool AValue) {
  if (AValue == FUseParentFont) return;
  ChangeCheck("UseParentFont");
  FUseParentFont = AValue;
  PropertyChanged("UseParentFont");
  SelectionInvalidate();
}

void TkyxGraphLayer_Legend::FontChanged(TObject* /*ASender*/) {
  // Asks for a repaint only if the owner is a control; with another owner a font change has no
  // effect here.
  if (auto* control = dynamic_cast<TControl*>(Owner())) control->Invalidate();
}

void TkyxGraphLayer_Legend::AssignToInternal(TPersistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Legend>(ADest);
  dest->FLocation = FLocation;
  // FontGet creates the source font if need be, so the setter never receives null. The font and
  // the flag go through their setters, which run the target's own checks and notifications, while
  // the location is written directly.
  dest->FontSet(FontGet());
  dest->UseParentFontSet(FUseParentFont);
}

// Measures with the font now on the canvas, so the legend's font has to be selected before the
// call. Both places start half a text line away from the plotting area and end at the client edge.
TRect TkyxGraphLayer_Legend::LegendRectGet(TCanvas& ACanvas) {
  const int32_t h2 = ACanvas.TextHeight(CLegendLineText) / 2;
  const TRect G = GraphRect();
  const TRect C = ClientRect();
  switch (FLocation) {
    case glllBottom: {
      TRect L{G.Left, G.Bottom + h2, G.Right, C.Bottom};
      TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(Owner());
      // The directory, the axis and its scale text may each be absent; the rectangle then starts
      // right below the plotting area, as it does when the axis or its labels are hidden.
      TkyxGraphLayer_Axis* axis = directory ? directory->ByPositionGet(gapBottom) : nullptr;
      TkyxGraphLayer_ScaleText_Base* scaleText = axis ? axis->ScaleTextGet() : nullptr;
      if (axis && axis->Visible() && scaleText && scaleText->Visible()) {
        // The labels' height as the labels are drawn: their font's height
        // on a canvas of the screen's resolution, their font's size at the
        // canvas's resolution on another (an export).
        TFont& font = *ACanvas.Font();
        // The labels are measured by changing the legend's font on the canvas for a moment. Its
        // height is put back on both ways out, because PaintTo draws the entries with it
        // afterwards.
        const int32_t legendHeight = font.Height();
        const TFont& labelsFont = *scaleText->FontGet();
        if (labelsFont.PixelsPerInch() == font.PixelsPerInch())
          font.SetHeight(labelsFont.Height());
        else
          font.SetSize(labelsFont.Size());
        int32_t labels = 0;
        try {
          labels = ACanvas.TextHeight("123");
        } catch (...) {
          font.SetHeight(legendHeight);
          throw;
        }
        font.SetHeight(legendHeight);
        // The label spacing is converted to canvas units, while the label height was already
        // measured in them. With the plotting area ending at 300, a line height of 16, a spacing
        // of 4 and labels 15 high, the legend starts at 300 + 8 + 4 + 15 = 327.
        L.Top += TkyxScreen::ToCanvasY(scaleText->SpaceGet(), ACanvas) + labels;
      }
      return L;
    }
    case glllRight:
      return {G.Right + h2, G.Top, C.Right, G.Bottom};
    default:
      AssertFailed(CLegendLocationNotSupported, __FILE__, __LINE__);
  }
}

void TkyxGraphLayer_Legend::PaintTo(TCanvas& ACanvas) {
  inherited::PaintTo(ACanvas);
  if (!Visible()) return;
  // Decided before anything is added: regions are gathered only while there are none, so repeated
  // paints do not pile up duplicates.
  const bool collect = SelectionRegionsEmpty() && SelectableInModeCheck();
  CanvasFontAssign(ACanvas, *FontGet());
  // Only the font's name is taken from the owner; the other attributes stay those of the legend's
  // own font.
  if (FUseParentFont) ACanvas.Font()->SetName(GetStrProp(Owner(), "FontName"));

  const TRect legendRect = LegendRectGet(ACanvas);
  TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(Owner());
  // LegendRectGet can do without the directory, but here it supplies the colour towards which
  // dimmed entries fade.
  KYX_ASSERT(directory != nullptr);
  FItems->PaintTo(ACanvas, FLocation, legendRect, directory->GraphInColorGet());

  if (collect) {
    TkyxGraphSelection* selection = GraphSelectionGet(Owner());
    // Makes each region a little larger than its entry: by 2 for a selection size of 5, and by at
    // least 1 even without a selection object.
    const int32_t grow = std::max<int32_t>(1, selection ? selection->Size() / 2 : 0);
    for (int32_t i = 0; i < FItems->Count(); ++i) {
      const TkyxGraphLayer_Legend_Item* item = FItems->ItemGet(i);
      // Hidden entries took no part in this paint, so their rectangles may date from an earlier
      // one.
      if (!item->VisibleGet()) continue;
      const TRect region = item->PaintRect().Inflate(grow, grow);
      // A legend squeezed to nothing by the margins leaves entries of no
      // width; a region of no area would fail the selection's check and end
      // the graph's whole paint.
      if (!region.IsEmpty()) SelectionRegionAdd(region);
    }
  }
  // Comes last so that the highlight lies over the entries and can use regions just gathered as
  // well as those of an earlier paint.
  if (SelectedGet() && !SelectionRegionsEmpty()) SelectionHighlightDraw(ACanvas);
}

// --- TkyxGraphLayer_LegendBottom, TkyxGraphLayer_LegendRight ---------------------

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_LegendBottom) {}

// The location set here steers both LegendRectGet and the layout of the entries. Entries in a row
// are set apart by a full line height.
TkyxGraphLayer_LegendBottom::TkyxGraphLayer_LegendBottom(TPersistent* AOwner) : TkyxGraphLayer_Legend(AOwner) {
  FLocation = glllBottom;
  FItems->SpaceSymbolsSet(1.0);
}

TkyxGraphLayerType TkyxGraphLayer_LegendBottom::Type_Get() { return gltLegendBottom; }

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_LegendRight) {}

// Entries in a column need less separation than those in a row, so a third of a line height is
// used.
TkyxGraphLayer_LegendRight::TkyxGraphLayer_LegendRight(TPersistent* AOwner) : TkyxGraphLayer_Legend(AOwner) {
  FLocation = glllRight;
  FItems->SpaceSymbolsSet(1.0 / 3.0);
}

TkyxGraphLayerType TkyxGraphLayer_LegendRight::Type_Get() { return gltLegendRight; }

// --- Storage of the entries -------------------------------------------------------

// The entries of a legend as "Count" and one object per entry, "Item0",
// "Item1", ...: name, colour, selection and visibility. The data pointers
// belong to the running program and are not stored.
class TkyxGraphLayer_Legend_Items_ClassHandler : public TkyxRTTI_ObjectStorage_ClassHandler {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Legend_Items_ClassHandler, TkyxRTTI_ObjectStorage_ClassHandler)
public:
  void ObjectStore(TkyxRTTI_ObjectStorage* AStorage, TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                   const std::string& AObjectName) override;
};

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Legend_Items_ClassHandler) {}

void TkyxGraphLayer_Legend_Items_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                           TkyxRTTI_ObjectStoreDirection ADirection,
                                                           TObject* AObject, const std::string& AObjectName) {
  auto* items = dynamic_cast<TkyxGraphLayer_Legend_Items*>(AObject);
  // A null object ends up here too, since the cast of null gives null.
  if (items == nullptr) throw EInvalidCast("Invalid class typecast");
  const auto itemName = [&](int32_t AIndex) {
    // The name of the collection is part of each entry's name, so entries of different legends in
    // one storage stay apart.
    return TPlainText::NameEncode(AObjectName, "Item" + std::to_string(AIndex));
  };
  if (ADirection == kyxosdSave) {
    const int32_t count = items->Count();
    // An empty collection writes nothing at all, not even a count of 0.
    if (count > 0) CountWrite(AStorage, items, AObjectName, count);
    for (int32_t i = 0; i < count; ++i) AStorage->ObjectStore(kyxosdSave, items->ItemGet(i), itemName(i), "");
    return;
  }
  // The count is checked before the entries change.
  const int32_t count = CountRead(AStorage, items, AObjectName);
  // Loading replaces the present entries as a single update of the collection, which is closed
  // even if an entry fails to load. Entries read before such a failure remain.
  items->BeginUpdate();
  try {
    items->Clear();
    for (int32_t i = 0; i < count; ++i) {
      // The base class's Add is named in full because the collection's own Add takes a name, a
      // colour and data and hides it. The new entry gets its values from the storage in the next
      // step.
      auto* item = static_cast<TkyxGraphLayer_Legend_Item*>(items->TOwnedCollection::Add());
      AStorage->ObjectStore(kyxosdLoad, item, itemName(i), "");
    }
  } catch (...) {
    items->EndUpdate();
    throw;
  }
  items->EndUpdate();
}

namespace {

// May run more than once, as it is handed to two registries below: a storage that already has its
// own entry for the collection is passed over. A handler merely inherited from a base class does
// not count, since it would not be the one defined here.
void LegendStorageRegistrations() {
  TkyxRTTI_ObjectStorage_ClassHandlers* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  for (TClass storage : {TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TkyxRTTI_ObjectStorage_XML::StaticClass()}) {
    int32_t index = -1;
    bool inherited = false;
    if (!registry->IsClassRegistered(storage, TkyxGraphLayer_Legend_Items::StaticClass(), index, inherited) ||
        inherited)
      registry->ClassRegister(storage, TkyxGraphLayer_Legend_Items::StaticClass(),
                              TkyxGraphLayer_Legend_Items_ClassHandler::StaticClass());
  }
}

}  // namespace

void kyxGraphLayer_Legend_UnitRegister() {
  kyxRTTI_ObjectStorage_RegistrationAdd(&LegendStorageRegistrations);
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check keeps a repeated call from registering the unit twice.
  if (!units->IsUnitRegistered("kyxGraphLayer_Legend"))
    units->UnitRegister("kyxGraphLayer_Legend", &LegendStorageRegistrations, nullptr, 2, false);
}

}  // namespace kyx
