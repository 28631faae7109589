/*
 * Holds the state of a track bar and of a page control with its sheets, and mirrors it into their
 * windows. Setters store a value and pass it on through a window interface found by dynamic_cast;
 * without a window only the fields change, and CreateWnd hands the stored state over later. User
 * actions come back as messages to WndProc, which updates the fields and fires OnChange. In the
 * page control, changes to the pages, their captions or the active page lead to TabsUpdate, which
 * rebuilds the tab row and then places the sheets.
 */
#include "platform/rtl/ComCtrls.h"

#include <algorithm>
#include <string>

namespace kyx {

KYX_ENUM_TYPEINFO(TTrackBarOrientation, "trHorizontal", "trVertical")
KYX_ENUM_TYPEINFO(TTickMark, "tmBottomRight", "tmTopLeft", "tmBoth")
KYX_ENUM_TYPEINFO(TTickStyle, "tsNone", "tsAuto", "tsManual")

// --- TTrackBar -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTrackBar) {
  b.Prop("Frequency", &TTrackBar::Frequency, &TTrackBar::SetFrequency).Default(1);
  b.Prop("Max", &TTrackBar::Max, &TTrackBar::SetMax).Default(10);
  b.Prop("Min", &TTrackBar::Min, &TTrackBar::SetMin).Default(0);
  b.Prop("Orientation", &TTrackBar::Orientation, &TTrackBar::SetOrientation).Default(trHorizontal);
  b.Prop("Position", &TTrackBar::Position, &TTrackBar::SetPosition).Default(0);
  b.Prop("SelEnd", &TTrackBar::SelEnd, &TTrackBar::SetSelEnd).Default(0);
  b.Prop("SelStart", &TTrackBar::SelStart, &TTrackBar::SetSelStart).Default(0);
  b.Prop("ShowSelRange", &TTrackBar::ShowSelRange, &TTrackBar::SetShowSelRange).Default(true);
  b.Prop("ThumbLength", &TTrackBar::ThumbLength, &TTrackBar::SetThumbLength).Default(20);
  b.Prop("TickMarks", &TTrackBar::TickMarks, &TTrackBar::SetTickMarks).Default(tmBottomRight);
  b.Prop("TickStyle", &TTrackBar::TickStyle, &TTrackBar::SetTickStyle).Default(tsAuto);
}

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetTabStop(true);
  SetBounds(Left(), Top(), 150, 45);
}

TTrackBar::~TTrackBar() = default;

void TTrackBar::SetMin(int32_t AValue) {
  // The test keeps Min no greater than Max, which std::clamp in ParamsSet requires.
  if (AValue <= FMax) ParamsSet(FPosition, AValue, FMax);
}

void TTrackBar::SetMax(int32_t AValue) {
  if (AValue >= FMin) ParamsSet(FPosition, FMin, AValue);
}

void TTrackBar::SetPosition(int32_t AValue) { ParamsSet(AValue, FMin, FMax); }

// Common path of the Min, Max and Position setters. With range 0..10 and position 0, SetMin(5)
// clamps the position to 5, sends the range 5..10, then the position 5, and runs Changed once. The
// range is stored first, so an OnChange handler sees the new limits.
void TTrackBar::ParamsSet(int32_t APosition, int32_t AMin, int32_t AMax) {
  APosition = std::clamp(APosition, AMin, AMax);
  auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet());
  if (AMin != FMin || AMax != FMax) {
    FMin = AMin;
    FMax = AMax;
    if (window != nullptr) window->RangeSet(FMin, FMax);
  }
  if (APosition == FPosition) return;
  FPosition = APosition;
  if (window != nullptr) window->PositionSet(FPosition);
  Changed();
}

void TTrackBar::SetFrequency(int32_t AValue) {
  if (FFrequency == AValue) return;
  FFrequency = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) window->FrequencySet(AValue);
}

int32_t TTrackBar::ThumbLength() const {
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) return window->ThumbLength();
  return FThumbLength;
}

void TTrackBar::SetThumbLength(int32_t AValue) {
  // Stored and sent even when equal to the field, because the window's own length, which
  // ThumbLength reports, may differ from it.
  FThumbLength = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) window->ThumbLengthSet(AValue);
}

void TTrackBar::SetTickMarks(TTickMark AValue) {
  if (FTickMarks == AValue) return;
  FTickMarks = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) window->TicksSet(FTickMarks, FTickStyle);
}

void TTrackBar::SetTickStyle(TTickStyle AValue) {
  if (FTickStyle == AValue) return;
  FTickStyle = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) window->TicksSet(FTickMarks, FTickStyle);
}

void TTrackBar::SetOrientation(TTrackBarOrientation AValue) {
  if (FOrientation == AValue) return;
  FOrientation = AValue;
  // Swaps the size, so 150 by 45 becomes 45 by 150. While loading, the size is left alone.
  if (!ComponentState().Contains(csLoading)) SetBounds(Left(), Top(), Height(), Width());
  // The direction is a window style that CreateParams sets, so it needs a new window to take
  // effect.
  RecreateWnd();
}

void TTrackBar::SetSelStart(int32_t AValue) {
  if (FSelStart == AValue) return;
  FSelStart = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet()))
    window->SelRangeSet(FShowSelRange, FSelStart, FSelEnd);
}

void TTrackBar::SetSelEnd(int32_t AValue) {
  if (FSelEnd == AValue) return;
  FSelEnd = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet()))
    window->SelRangeSet(FShowSelRange, FSelStart, FSelEnd);
}

void TTrackBar::SetShowSelRange(bool AValue) {
  if (FShowSelRange == AValue) return;
  FShowSelRange = AValue;
  if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet()))
    window->SelRangeSet(FShowSelRange, FSelStart, FSelEnd);
}

void TTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

void TTrackBar::CreateParams(TCreateParams& AParams) {
  TWinControl::CreateParams(AParams);
  AParams.WinClassName = "msctls_trackbar32";
  AParams.Style |= WS_TABSTOP;
  if (FOrientation == trVertical) AParams.Style |= TBS_VERT;
  // tmBottomRight adds no bit. A vertical bar with tmBoth and a shown selection range gets 0x02,
  // 0x08 and 0x20, together 0x2A, besides the other styles.
  if (FTickMarks == tmBoth)
    AParams.Style |= TBS_BOTH;
  else if (FTickMarks == tmTopLeft)
    AParams.Style |= TBS_TOP;
  // tsAuto and tsManual get the same style bits; TicksSet tells the window which one applies.
  if (FTickStyle == tsNone) AParams.Style |= TBS_NOTICKS;
  if (FShowSelRange) AParams.Style |= TBS_ENABLESELRANGE;
}

void TTrackBar::CreateWnd() {
  TWinControl::CreateWnd();
  WindowUpdate();
}

// Repeats to a fresh window the values that the setters could only store before it existed. The
// range goes ahead of the position, so that the position arrives when its limits are known.
void TTrackBar::WindowUpdate() {
  auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet());
  if (window == nullptr) return;
  window->RangeSet(FMin, FMax);
  window->PositionSet(FPosition);
  window->FrequencySet(FFrequency);
  window->ThumbLengthSet(FThumbLength);
  window->TicksSet(FTickMarks, FTickStyle);
  window->SelRangeSet(FShowSelRange, FSelStart, FSelEnd);
}

void TTrackBar::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == CN_HSCROLL || AMessage.Msg == CN_VSCROLL) {
    // The user moved the thumb; the window shows it already.
    const auto position = static_cast<int32_t>(std::clamp<intptr_t>(AMessage.LParam, FMin, FMax));
    // LParam was limited at full width before the cast, so a value too large for int32_t ends at
    // FMax instead of wrapping. The field is set directly, since ParamsSet would send the position
    // back to the window.
    if (position != FPosition) {
      FPosition = position;
      Changed();
    }
    AMessage.Result = 0;
    return;
  }
  // Read while the window still exists; WindowUpdate gives the length to the next window, for
  // instance after RecreateWnd.
  if (AMessage.Msg == WM_DESTROY) {
    // Keep what the window may have changed on its own.
    if (auto* window = dynamic_cast<ITrackBarWindow*>(WindowGet())) FThumbLength = window->ThumbLength();
  }
  TWinControl::WndProc(AMessage);
}

// --- TTabSheet -----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TTabSheet) {
  b.Prop("Caption", &TTabSheet::Text, &TTabSheet::SetText);
  b.Prop("PageIndex", &TTabSheet::PageIndex, &TTabSheet::SetPageIndex).Stored(false);
  b.Prop("TabVisible", &TTabSheet::TabVisible, &TTabSheet::SetTabVisible).Default(true);
}

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  // Hidden until SheetsPlace finds it to be the active page.
  SetVisible(false);
}

TTabSheet::~TTabSheet() {
  if (FPageControl != nullptr) FPageControl->PageRemove(this);
}

void TTabSheet::SetPageControl(TPageControl* AValue) {
  if (FPageControl == AValue) return;
  if (FPageControl != nullptr) FPageControl->PageRemove(this);
  // The parent is set before PageInsert, whose TabsUpdate places the sheet within the page
  // control. Joining does not make the sheet active.
  SetParent(AValue);
  if (AValue != nullptr) AValue->PageInsert(this);
}

int32_t TTabSheet::PageIndex() const {
  if (FPageControl == nullptr) return -1;
  // PageInsert and PageRemove keep FPageControl and the list in step, so the search finds the
  // sheet.
  const auto& pages = FPageControl->FPages;
  return static_cast<int32_t>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetPageIndex(int32_t AValue) {
  if (FPageControl != nullptr) FPageControl->PageMove(this, AValue);
}

void TTabSheet::SetTabVisible(bool AValue) {
  if (FTabVisible == AValue) return;
  FTabVisible = AValue;
  // Only the tab goes: an active sheet stays active and shown, while the tab row has no selected
  // tab.
  if (FPageControl != nullptr) FPageControl->TabsUpdate();
}

void TTabSheet::WndProc(TMessage& AMessage) {
  TWinControl::WndProc(AMessage);
  if (AMessage.Msg == CM_TEXTCHANGED && FPageControl != nullptr) FPageControl->TabsUpdate();
}

// --- TPageControl --------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TPageControl) {
  b.Prop("ActivePage", &TPageControl::ActivePage, &TPageControl::SetActivePage);
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
  SetTabStop(true);
  SetBounds(Left(), Top(), 289, 193);
}

TPageControl::~TPageControl() {
  // The sheets are freed as children later; they must not find this
  // control then.
  for (TTabSheet* page : FPages) page->FPageControl = nullptr;
  FPages.clear();
  FActivePage = nullptr;
}

TTabSheet* TPageControl::Pages(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= PageCount())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FPages[static_cast<size_t>(AIndex)];
}

void TPageControl::SetActivePage(TTabSheet* AValue) {
  // nullptr passes and leaves no page active. OnChange is not fired here; WndProc does that for
  // the user's choice.
  if (AValue != nullptr && AValue->FPageControl != this) return;
  if (FActivePage == AValue) return;
  FActivePage = AValue;
  TabsUpdate();
}

int32_t TPageControl::ActivePageIndex() const { return FActivePage != nullptr ? FActivePage->PageIndex() : -1; }

void TPageControl::SetActivePageIndex(int32_t AValue) {
  SetActivePage(AValue >= 0 && AValue < PageCount() ? FPages[static_cast<size_t>(AValue)] : nullptr);
}

void TPageControl::AdjustClientRect(TRect& ARect) {
  TWinControl::AdjustClientRect(ARect);
  // Without a window the inherited rectangle stands, since the window is what knows the space its
  // tabs take.
  if (auto* window = dynamic_cast<IPageControlWindow*>(WindowGet())) ARect = window->DisplayRect(ARect);
}

void TPageControl::Change() {
  if (OnChange) OnChange(this);
}

void TPageControl::CreateParams(TCreateParams& AParams) {
  TWinControl::CreateParams(AParams);
  AParams.WinClassName = "SysTabControl32";
  AParams.Style |= WS_TABSTOP | WS_CLIPCHILDREN;
}

void TPageControl::CreateWnd() {
  TWinControl::CreateWnd();
  TabsUpdate();
}

void TPageControl::WndProc(TMessage& AMessage) {
  if (AMessage.Msg == CN_NOTIFY && AMessage.WParam == TCN_SELCHANGE) {
    // LParam counts visible tabs only. With pages A, B, C and B's tab hidden, LParam 1 skips B and
    // selects C.
    int32_t shown = -1;
    for (TTabSheet* page : FPages) {
      if (!page->FTabVisible) continue;
      if (++shown == AMessage.LParam) {
        SetActivePage(page);
        Change();
        break;
      }
    }
    AMessage.Result = 0;
    return;
  }
  TWinControl::WndProc(AMessage);
  // A new size or font can change the area that DisplayRect leaves for the sheets.
  if (AMessage.Msg == WM_SIZE || AMessage.Msg == WM_SETFONT) SheetsPlace();
}

void TPageControl::TabsUpdate() {
  if (auto* window = dynamic_cast<IPageControlWindow*>(WindowGet())) {
    std::vector<std::string> captions;
    int32_t active = -1;
    for (TTabSheet* page : FPages) {
      if (!page->FTabVisible) continue;
      // An index among the captions, not the pages: with A, B, C, B's tab hidden and C active, it
      // is 1.
      if (page == FActivePage) active = static_cast<int32_t>(captions.size());
      captions.push_back(page->Caption());
    }
    window->TabsSet(captions, active);
  }
  // Runs without a window too, so bounds and visibility still follow the active page.
  SheetsPlace();
}

void TPageControl::SheetsPlace() {
  TRect area = ClientRect();
  AdjustClientRect(area);
  for (TTabSheet* page : FPages) {
    page->SetBounds(area.Left, area.Top, area.Width(), area.Height());
    page->SetVisible(page == FActivePage);
  }
}

void TPageControl::PageInsert(TTabSheet* APage) {
  FPages.push_back(APage);
  APage->FPageControl = this;
  TabsUpdate();
}

void TPageControl::PageRemove(TTabSheet* APage) {
  const auto it = std::find(FPages.begin(), FPages.end(), APage);
  if (it == FPages.end()) return;
  // Taken before the erase, which invalidates the iterator. Removing active B from A, B, C gives
  // index 1, now C; removing active C gives 2, limited to 1, which is B.
  const auto index = static_cast<size_t>(it - FPages.begin());
  FPages.erase(it);
  APage->FPageControl = nullptr;
  if (FActivePage == APage) {
    // The page after the removed one takes its place, else the one before.
    FActivePage = FPages.empty() ? nullptr : FPages[std::min(index, FPages.size() - 1)];
  }
  if (!ComponentState().Contains(csDestroying)) TabsUpdate();
}

void TPageControl::PageMove(TTabSheet* APage, int32_t AIndex) {
  const auto it = std::find(FPages.begin(), FPages.end(), APage);
  if (it == FPages.end()) return;
  FPages.erase(it);
  // The limit is the count after the erase: with three pages, an index above 2 becomes 2, the last
  // place, and a negative one becomes 0.
  const auto index = std::clamp<int32_t>(AIndex, 0, static_cast<int32_t>(FPages.size()));
  FPages.insert(FPages.begin() + index, APage);
  TabsUpdate();
}

}  // namespace kyx
