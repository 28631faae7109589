#pragma once
// Common controls of the forms: the track bar and the page control with its
// tab sheets. Their windows are made by the Qt side from the class names
// "msctls_trackbar32" and "SysTabControl32" (platform/qt/QtComCtrls).
//
//   auto* bar = new TTrackBar(form);
//   bar->SetParent(form);
//   bar->SetMax(100);            // a Max below Min is ignored
//   bar->SetPosition(250);       // limited to 100; Changed runs
//
//   auto* pages = new TPageControl(form);
//   auto* sheet = new TTabSheet(form);
//   sheet->SetPageControl(pages);   // the sheet fills the page control's client area
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Controls.h"

namespace kyx {

// Track bar styles ("msctls_trackbar32").
constexpr uint32_t TBS_VERT = 0x0002u;
constexpr uint32_t TBS_TOP = 0x0004u;           // ticks above (left of) the track
constexpr uint32_t TBS_BOTH = 0x0008u;          // ticks on both sides
constexpr uint32_t TBS_NOTICKS = 0x0010u;
constexpr uint32_t TBS_ENABLESELRANGE = 0x0020u;

// What the windows report back to their controls: the user moved the
// thumb (LParam: the new position), or chose a tab (LParam: the index among
// the tabs shown).
constexpr uint32_t CN_HSCROLL = CN_BASE + 0x0114;
constexpr uint32_t CN_VSCROLL = CN_BASE + 0x0115;
constexpr uint32_t CN_NOTIFY = CN_BASE + 0x004E;
constexpr intptr_t TCN_SELCHANGE = -551;

enum TTrackBarOrientation : uint8_t { trHorizontal, trVertical };
KYX_DECLARE_ENUM_TYPEINFO(TTrackBarOrientation)
enum TTickMark : uint8_t { tmBottomRight, tmTopLeft, tmBoth };
KYX_DECLARE_ENUM_TYPEINFO(TTickMark)
enum TTickStyle : uint8_t { tsNone, tsAuto, tsManual };
KYX_DECLARE_ENUM_TYPEINFO(TTickStyle)

// The track bar: an integer Position in Min..Max, a thumb the user drags,
// ticks every Frequency positions.
class TTrackBar : public TWinControl {
  KYX_DECLARE_CLASS(TTrackBar, TWinControl)
public:
  explicit TTrackBar(TComponent* AOwner);
  ~TTrackBar() override;

  int32_t Min() const { return FMin; }
  int32_t Max() const { return FMax; }
  // A Min above Max (or a Max below Min) is ignored. Otherwise the range
  // is stored and a Position outside it is moved into it (with Changed).
  void SetMin(int32_t AValue);
  void SetMax(int32_t AValue);
  int32_t Position() const { return FPosition; }
  // Limited to Min..Max; when the position changes, Changed runs.
  void SetPosition(int32_t AValue);
  // Positions between two ticks; 1 at creation.
  int32_t Frequency() const { return FFrequency; }
  void SetFrequency(int32_t AValue);
  // Length of the thumb across the track in pixels; 20 at creation. Read
  // from the window when it exists.
  int32_t ThumbLength() const;
  void SetThumbLength(int32_t AValue);
  TTickMark TickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark AValue);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle AValue);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  // Exchanges width and height (outside loading) and makes the window again.
  void SetOrientation(TTrackBarOrientation AValue);
  // The highlighted selection range and whether it is shown (True at creation).
  int32_t SelStart() const { return FSelStart; }
  int32_t SelEnd() const { return FSelEnd; }
  void SetSelStart(int32_t AValue);
  void SetSelEnd(int32_t AValue);
  bool ShowSelRange() const { return FShowSelRange; }
  void SetShowSelRange(bool AValue);

  // Fired by Changed.
  TNotifyEvent OnChange;

protected:
  // After every change of Position, by the program or the user: fires
  // OnChange.
  virtual void Changed();

  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void WndProc(TMessage& AMessage) override;

  // Moves the position and range into the window.
  void WindowUpdate();

private:
  void ParamsSet(int32_t APosition, int32_t AMin, int32_t AMax);

  friend class TQtTrackBarAccess;

  int32_t FMin = 0;
  int32_t FMax = 10;
  int32_t FPosition = 0;
  int32_t FFrequency = 1;
  int32_t FThumbLength = 20;
  int32_t FSelStart = 0;
  int32_t FSelEnd = 0;
  TTickMark FTickMarks = tmBottomRight;
  TTickStyle FTickStyle = tsAuto;
  TTrackBarOrientation FOrientation = trHorizontal;
  bool FShowSelRange = true;
};

class TPageControl;

// One page of a page control: a windowed control that fills the page
// control's client area while it is the active page.
class TTabSheet : public TWinControl {
  KYX_DECLARE_CLASS(TTabSheet, TWinControl)
public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return FPageControl; }
  // Moves the sheet to another page control (or none): it becomes that
  // control's child and its last page.
  void SetPageControl(TPageControl* AValue);
  // Position among the pages; -1 without page control.
  int32_t PageIndex() const;
  void SetPageIndex(int32_t AValue);
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool AValue);

protected:
  void WndProc(TMessage& AMessage) override;

private:
  friend class TPageControl;
  TPageControl* FPageControl = nullptr;
  bool FTabVisible = true;
};

// The page control: a row of tabs, one per visible sheet, over the active
// sheet.
class TPageControl : public TWinControl {
  KYX_DECLARE_CLASS(TPageControl, TWinControl)
public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;

  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..PageCount-1.
  TTabSheet* Pages(int32_t AIndex) const;
  TTabSheet* ActivePage() const { return FActivePage; }
  // A sheet of another page control is ignored.
  void SetActivePage(TTabSheet* AValue);
  int32_t ActivePageIndex() const;
  // -1 or an index outside the pages: no active page.
  void SetActivePageIndex(int32_t AValue);

  // The client area less the tab row and the frame.
  void AdjustClientRect(TRect& ARect) override;

  // Fired after the user chose another tab.
  TNotifyEvent OnChange;

protected:
  virtual void Change();

  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void WndProc(TMessage& AMessage) override;

  // Hands the tabs (captions of the visible sheets) and the active tab to
  // the window, then places the sheets.
  void TabsUpdate();
  // Gives every sheet the page area (AdjustClientRect), shows the active
  // one and hides the others.
  void SheetsPlace();

private:
  friend class TTabSheet;
  friend class TQtPageControlAccess;
  void PageInsert(TTabSheet* APage);
  void PageRemove(TTabSheet* APage);
  void PageMove(TTabSheet* APage, int32_t AIndex);

  std::vector<TTabSheet*> FPages;
  TTabSheet* FActivePage = nullptr;
};

// --- What the controls ask of their windows --------------------------------

// Track bars. Positions set here are not reported back as the user's.
class ITrackBarWindow {
public:
  virtual ~ITrackBarWindow() = default;
  virtual void RangeSet(int32_t AMin, int32_t AMax) = 0;
  virtual void PositionSet(int32_t AValue) = 0;
  virtual void FrequencySet(int32_t AValue) = 0;
  virtual int32_t ThumbLength() const = 0;
  virtual void ThumbLengthSet(int32_t AValue) = 0;
  virtual void TicksSet(TTickMark AMarks, TTickStyle AStyle) = 0;
  virtual void SelRangeSet(bool AShow, int32_t AStart, int32_t AEnd) = 0;
};

// Page controls: the row of tabs.
class IPageControlWindow {
public:
  virtual ~IPageControlWindow() = default;
  // The captions of the tabs and the selected one (-1: none); not reported
  // back as the user's choice.
  virtual void TabsSet(const std::vector<std::string>& ACaptions, int32_t AIndex) = 0;
  // The area the pages take within AClient, the control's client area.
  virtual TRect DisplayRect(const TRect& AClient) const = 0;
};

}  // namespace kyx
