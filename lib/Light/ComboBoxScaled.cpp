/*
 * Implements a combo box that picks the font fitting its height and can take its width from its
 * text and items. Since the platform derives a combo box's height from its font, the reverse
 * mapping is measured: a hidden form holds a plain combo box, each font height in a range is
 * tried, and the resulting pairs are kept per font name, pitch and charset. A size message leads
 * through FontFromHeight to the shared TComboBoxScaled_FontInfos, which builds a table on first
 * request and looks the height up. Changes to items, text or font lead to AutoWidthApply, which
 * waits while the item list is in an update.
 */
#include "lib/Light/ComboBoxScaled.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Types.h"

namespace kyx {

namespace {

// The width of a vertical scroll bar at the screen's density, the density
// every control of this platform has.
int32_t ComboBoxScaled_ScrollBarWidth() { return GetSystemMetricsForDpi(SM_CXVSCROLL, ScreenPixelsPerInchX()); }

// A canvas that measures text in AFont as the screen shows it.
std::unique_ptr<TCanvas> ComboBoxScaled_MeasuringCanvasCreate(TFont* AFont) {
  // The control's font is copied into a screen canvas, so measuring needs no window of the control
  // and leaves its font unchanged.
  std::unique_ptr<TCanvas> canvas = ScreenCanvasCreate();
  canvas->Font()->Assign(AFont);
  return canvas;
}

// The hidden form the fonts are measured on: borderless, 1 x 1 pixel,
// off-screen, shown without taking the activation.
class TComboBoxScaled_MeasureForm : public TForm {
public:
  explicit TComboBoxScaled_MeasureForm(TComponent* AOwner) : TForm(AOwner) {}

protected:
  void CreateParams(TCreateParams& AParams) override {
    TForm::CreateParams(AParams);
    // Building a table can happen while the user works in another window of the program; this
    // style keeps the form from becoming the active one when it is shown.
    AParams.ExStyle |= WS_EX_NOACTIVATE;
  }
};

}  // namespace

// --- Strings ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TComboBoxScaledStrings) {}

TComboBoxScaledStrings::TComboBoxScaledStrings(TComboBoxScaled* AComboBox) : TCustomComboBoxStrings(AComboBox) {}

TComboBoxScaledStrings::~TComboBoxScaledStrings() = default;

// Brackets a batch of item changes. The selected index is noted before the update starts, because
// clearing and refilling the list loses the selection.
void TComboBoxScaledStrings::SetUpdateState(bool AUpdating) {
  auto* combo = static_cast<TComboBoxScaled*>(ComboBox());
  if (AUpdating) {
    FUpdateItemIndex = combo->ItemIndex();
    inherited::SetUpdateState(true);
    return;
  }
  inherited::SetUpdateState(false);
  // Comes after the inherited call, since AutoWidthApply does nothing while the list still counts
  // as updating.
  combo->AutoWidthApply();
  const int32_t count = Count();
  // The selection is restored by position, not by text. With index 5 noted and 3 items left, the
  // last one, index 2, is selected; an empty list gives -1, no selection.
  combo->SetItemIndex(FUpdateItemIndex < count ? FUpdateItemIndex : count - 1);
}

// --- Combo box ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TComboBoxScaled) {
  // AutoWidth is declared ahead of Width: WidthSet drops a stored width only if AutoWidth is
  // already on when the width is read.
  b.Prop("AutoWidth", &TComboBoxScaled::AutoWidth, &TComboBoxScaled::AutoWidthSet).NoDefault();
  b.Prop("Height", &TComboBoxScaled::Height, &TComboBoxScaled::HeightSet).NoDefault();
  b.Prop("Width", &TComboBoxScaled::Width, &TComboBoxScaled::WidthSet).NoDefault();
  b.Prop("Hint", &TComboBoxScaled::Hint, &TComboBoxScaled::SetHint).Stored(false);
  b.Prop("DropDownCount", &TComboBoxScaled::DropDownCount, &TComboBoxScaled::SetDropDownCount).Default(20);
}

// Has to agree with the default declared for DropDownCount above, as a stored form may omit a
// value equal to that default.
TComboBoxScaled::TComboBoxScaled(TComponent* AOwner) : TComboBox(AOwner) { SetDropDownCount(20); }

TComboBoxScaled::~TComboBoxScaled() = default;

TCustomComboBoxStrings* TComboBoxScaled::ItemsCreate() { return new TComboBoxScaledStrings(this); }

void TComboBoxScaled::AutoWidthSet(bool AValue) {
  if (FAutoWidth == AValue) return;
  FAutoWidth = AValue;
  AutoWidthApply();
}

void TComboBoxScaled::HeightSet(int32_t AValue) {
  inherited::SetHeight(AValue);
  // Recording the stored height marks it as already fitted, so a later size message with the same
  // height does not replace the font that was stored with the form.
  if (ComponentState().Contains(csReading)) FHeightAdjusted = AValue;
}

void TComboBoxScaled::WidthSet(int32_t AValue) {
  // With AutoWidth on, the width is worked out from the contents, so the stored one is ignored.
  // AutoWidthApply sets its result through this same method, but never while reading, so it is not
  // stopped here.
  if (ComponentState().Contains(csReading) && FAutoWidth) return;
  inherited::SetWidth(AValue);
}

void TComboBoxScaled::Loaded() {
  inherited::Loaded();
  FFontSetCalled = true;
}

void TComboBoxScaled::Resize() {
  inherited::Resize();
  // The height is part of the automatic width, so a resize can call for a new one.
  AutoWidthApply();
}

void TComboBoxScaled::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case WM_CREATE:
    case WM_DESTROY:
      // A height fitted for the previous window says nothing about a new one; zero lets the next
      // size message choose the font again.
      FHeightAdjusted = 0;
      FFontSetCalled = false;
      break;
    case WM_SETFONT:
      FFontSetCalled = true;
      break;
    case WM_SETFOCUS:
      // The list is measured when the control gets the focus, ahead of its being opened, rather
      // than at each change of the items.
      DropDownWidthUpdate();
      break;
    default:
      break;
  }
  inherited::WndProc(AMessage);
  switch (AMessage.Msg) {
    case WM_NCCALCSIZE:
      // With a non-zero WParam, LParam points to a structure that begins with a rectangle, which
      // is why it can be read as a TRect. The height is taken after the platform has handled the
      // message.
      if (AMessage.WParam != 0 && AMessage.LParam != 0)
        FontFromHeight(reinterpret_cast<const TRect*>(AMessage.LParam)->Height());
      break;
    // These messages have changed the items or the text by now, so the measuring below sees the
    // new contents.
    case CB_ADDSTRING:
    case CB_DELETESTRING:
    case CB_INSERTSTRING:
    case CB_RESETCONTENT:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
      AutoWidthApply();
      break;
    default:
      break;
  }
}

void TComboBoxScaled::FontFromHeight(int32_t AHeight) {
  // An open list, a form being read, a font change already under way or a height handled before
  // leaves the font as it is. Without these checks the size messages caused by a font change would
  // start another one.
  if (DroppingDown() || ComponentState().Contains(csReading) || FInFontResize || AHeight == FHeightAdjusted) return;
  // The platform puts the combo box to the natural height of its font
  // after every change of bounds or font, through the same message: that
  // height is the font's own, not one given to fit.
  if (IControlWindow* window = WindowGet(); window != nullptr && AHeight == window->NaturalSize().cy) return;
  FInFontResize = true;
  try {
    // Recorded before the font is set, because setting it sends size messages that come back to
    // this method.
    FHeightAdjusted = AHeight;
    TFont* font = Font();
    font->SetHeight(
        TComboBoxScaled_FontInfos::Instance()->FontHeightGet(AHeight, font->Name(), font->Pitch(), font->Charset()));
  } catch (...) {
    FInFontResize = false;
    throw;
  }
  FInFontResize = false;
}

void TComboBoxScaled::AutoWidthApply() {
  // Without a parent there is nothing to size yet; the width is worked out at a later change or
  // resize.
  if (!FAutoWidth || ComponentState().Contains(csReading) || Parent() == nullptr) return;
  TCustomComboBoxStrings* items = Items();
  // Adding many items in one update would otherwise measure the whole list for each of them;
  // SetUpdateState calls this method once at the end.
  if (items->Updating()) return;
  const std::string text = Text();
  const int32_t count = items->Count();
  // An empty control keeps its width instead of shrinking to the bare button.
  if (text.empty() && count == 0) return;
  std::unique_ptr<TCanvas> canvas = ComboBoxScaled_MeasuringCanvasCreate(Font());
  int32_t w = canvas->TextWidth(text);
  for (int32_t i = 0; i < count; ++i) w = std::max(w, canvas->TextWidth(items->Strings(i)));
  // The widest text gets a third of the height as margin and the width of a scroll bar for the
  // drop-down button. Text of 90 pixels in a box 24 high with a 17-pixel scroll bar gives 90 + 8 +
  // 17 = 115.
  WidthSet(w + Height() / 3 + ComboBoxScaled_ScrollBarWidth());
}

void TComboBoxScaled::DropDownWidthUpdate() {
  TCustomComboBoxStrings* items = Items();
  const int32_t count = items->Count();
  // Starting from the control's own width means the list is never asked to be narrower than the
  // box.
  int32_t w = Width();
  if (count > 0) {
    std::unique_ptr<TCanvas> canvas = ComboBoxScaled_MeasuringCanvasCreate(Font());
    for (int32_t i = 0; i < count; ++i) w = std::max(w, canvas->TextWidth(items->Strings(i)) + 8);
  }
  // A list longer than DropDownCount shows a scroll bar that would cover the ends of the texts.
  // For a box 100 wide, a longest text of 120, 25 items and a limit of 20, the list gets 120 + 8 +
  // 17 = 145.
  if (count > DropDownCount()) w += ComboBoxScaled_ScrollBarWidth();
  if (w != Width()) Perform(CB_SETDROPPEDWIDTH, w);
}

// --- Font heights -------------------------------------------------------------

bool TComboBoxScaled_FontHeights::Find(int32_t AComboHeight) const {
  for (const TComboBoxScaled_FontHeight& h : FItems)
    if (h.ComboHeight == AComboHeight) return true;
  return false;
}

// --- Font info ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TComboBoxScaled_FontInfo) {}

TComboBoxScaled_FontInfo::TComboBoxScaled_FontInfo(std::string AName, TFontPitch APitch, TFontCharset ACharset)
    : FName(std::move(AName)), FPitch(APitch), FCharset(ACharset) {
  // The measuring happens in the constructor, so an info object is complete as soon as it exists,
  // and creating one costs a window and a full pass over the font heights.
  FontHeightsBuild();
}

TComboBoxScaled_FontInfo::~TComboBoxScaled_FontInfo() = default;

void TComboBoxScaled_FontInfo::FontHeightsBuild() {
  FFontHeights.Clear();
  std::unique_ptr<TComboBoxScaled_MeasureForm> form = std::make_unique<TComboBoxScaled_MeasureForm>(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(-100, -100, 1, 1);
  form->Show();
  // A child of the form: freed with it, also on failure.
  auto* combo = new TComboBox(form.get());
  combo->SetParent(form.get());
  TFont* font = combo->Font();
  // Name, pitch and charset are set before the loop, since each of them can affect the height the
  // combo box takes.
  font->SetName(FName);
  font->SetPitch(FPitch);
  font->SetCharset(FCharset);
  // The window must exist before the first reading; the height is wanted as the platform adjusts
  // it to the font, not as a value merely stored in the object.
  combo->HandleNeeded();
  for (int32_t i = CFontHeightMin; i <= CFontHeightMax; ++i) {
    font->SetHeight(i);
    const int32_t comboHeight = combo->Height();
    // The toolkit's combo box has a minimum height that a run of small fonts
    // all take: the first entry keeps the largest of them, so that a box of
    // that height shows a readable font rather than one of 4 pixels. Every
    // later entry is the first font that reaches its height.
    if (FFontHeights.Count() == 1 && FFontHeights.Items(0).ComboHeight == comboHeight) {
      FFontHeights.LastFontHeightSet(i);
    } else if (!FFontHeights.Find(comboHeight)) {
      FFontHeights.Add({i, comboHeight});
    }
  }
}

namespace {

// The ATo value of the last entry whose AFrom value is not above AValue; the
// first entry's for smaller values.
int32_t ComboBoxScaled_Lookup(const TComboBoxScaled_FontHeights& AHeights, int32_t AValue,
                              int32_t TComboBoxScaled_FontHeight::*AFrom, int32_t TComboBoxScaled_FontHeight::*ATo) {
  // Works in both directions, with the member pointers naming the searched and the returned
  // column. It relies on the searched column rising from entry to entry, which the font column
  // does because the table is built in that order.
  const int32_t count = AHeights.Count();
  KYX_ASSERT(count > 0);
  // With the pairs 6 for 21, 7 for 22 and 9 for 24, a box of 23 stops at the 24 and takes the
  // entry before it, font 7. A box of 18 gets font 6, and one of 30 passes the loop and gets font
  // 9.
  for (int32_t i = 1; i < count; ++i)
    if (AHeights.Items(i).*AFrom > AValue) return AHeights.Items(i - 1).*ATo;
  return AHeights.Items(count - 1).*ATo;
}

}  // namespace

int32_t TComboBoxScaled_FontInfo::ComboHeightGet(int32_t AFontHeight) const {
  return ComboBoxScaled_Lookup(FFontHeights, AFontHeight, &TComboBoxScaled_FontHeight::FontHeight,
                               &TComboBoxScaled_FontHeight::ComboHeight);
}

int32_t TComboBoxScaled_FontInfo::FontHeightGet(int32_t AComboHeight) const {
  return ComboBoxScaled_Lookup(FFontHeights, AComboHeight, &TComboBoxScaled_FontHeight::ComboHeight,
                               &TComboBoxScaled_FontHeight::FontHeight);
}

// --- Font infos ---------------------------------------------------------------

namespace {

// Owns the one shared instance, from its first use until ComboBoxScaled_Finalize deletes it.
std::atomic<TComboBoxScaled_FontInfos*> GComboBoxScaled_FontInfos{nullptr};

// The pointer is emptied before the object goes, so a later Instance call makes a new one instead
// of returning a deleted one. Without an instance this deletes null, which does nothing.
void ComboBoxScaled_Finalize() { delete GComboBoxScaled_FontInfos.exchange(nullptr); }

}  // namespace

KYX_IMPLEMENT_CLASS(TComboBoxScaled_FontInfos) {}

TComboBoxScaled_FontInfos::TComboBoxScaled_FontInfos() = default;
TComboBoxScaled_FontInfos::~TComboBoxScaled_FontInfos() = default;

TComboBoxScaled_FontInfos* TComboBoxScaled_FontInfos::Instance() {
  TComboBoxScaled_FontInfos* infos = GComboBoxScaled_FontInfos.load();
  if (infos == nullptr) {
    infos = new TComboBoxScaled_FontInfos();
    GComboBoxScaled_FontInfos.store(infos);
  }
  return infos;
}

TComboBoxScaled_FontInfo* TComboBoxScaled_FontInfos::FontInfoGet(const std::string& AName, TFontPitch APitch,
                                                                 TFontCharset ACharset) {
  // Name, pitch and charset must all match; the name is compared exactly, so a different spelling
  // gets a table of its own.
  for (const auto& info : FItems)
    if (info->Name() == AName && info->Pitch() == APitch && info->Charset() == ACharset) return info.get();
  // The list holds pointers to the objects, so the addresses returned earlier stay valid when it
  // grows. If building the table fails, nothing is added and the next request tries again.
  FItems.push_back(std::make_unique<TComboBoxScaled_FontInfo>(AName, APitch, ACharset));
  return FItems.back().get();
}

int32_t TComboBoxScaled_FontInfos::FontHeightGet(int32_t AComboHeight, const std::string& AName, TFontPitch APitch,
                                                 TFontCharset ACharset) {
  return FontInfoGet(AName, APitch, ACharset)->FontHeightGet(AComboHeight);
}

void ComboBoxScaled_UnitRegister() {
  // Both registrations are checked first, so a repeated call changes nothing. The unit entry hands
  // over the function that frees the shared font tables.
  if (GetClass(TComboBoxScaled::StaticClass()->Name()) != TComboBoxScaled::StaticClass())
    RegisterClass(TComboBoxScaled::StaticClass());
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ComboBoxScaled"))
    units->UnitRegister("ComboBoxScaled", nullptr, &ComboBoxScaled_Finalize, 2, false);
}

}  // namespace kyx
