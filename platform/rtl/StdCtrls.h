#pragma once
// The stock controls of the forms: push button, check box, radio button,
// edit, memo, combo box with its item strings, and the platform's static
// text (a window of the "STATIC" class). Each is a TWinControl whose window
// the Qt side makes from the class name and style bits of CreateParams
// (platform/qt/QtStdCtrls): "BUTTON", "EDIT", "COMBOBOX", "STATIC". A
// subclass changes the window's look by overriding CreateParams, and sees
// every message (create, destroy, size, set-font, set-check, mouse, keys,
// the combo box's string messages) in its WndProc.
//
//   auto* check = new TCheckBox(form);
//   check->SetParent(form);
//   check->SetAllowGrayed(true);
//   check->SetState(cbGrayed);        // BM_SETCHECK through WindowProc, then Click
//   {
//     TClicksDisabledScope quiet(*check);
//     check->SetChecked(false);       // no Click: the program set it
//   }
//
// Values kept here are the truth; the window mirrors them and reports the
// user's changes back (a click toggles through Toggle, typing changes Text,
// picking an item changes ItemIndex). Every control works without a window
// (its values are kept and handed to the window when it is made); making a
// window with no control service installed raises ENotSupportedException
// (Controls.h). The I...Window interfaces at the end are what the controls
// ask of their windows beyond IControlWindow; the Qt windows implement them.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

class TCustomImageList;

// The platform's out-of-resources failure ("Unable to insert a line" of a
// combo box that refuses an item).
KYX_EXCEPTION_CLASS(EOutOfResources, Exception);

// Messages of the stock controls that Messages.h does not carry.
constexpr uint32_t BCM_SETIMAGELIST = 0x1602;   // the button's image list was (re)applied to its window
constexpr uint32_t CB_GETDROPPEDWIDTH = 0x015F; // Result: the width of the dropped-down list
// The strings that CB_ADDSTRING and CB_INSERTSTRING carry: LParam is a
// const std::string*.
// Combo box kinds ("COMBOBOX" style bits).
constexpr uint32_t CBS_SIMPLE = 0x0001u;
constexpr uint32_t CBS_DROPDOWN = 0x0002u;
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003u;
constexpr uint32_t CBS_TYPEMASK = 0x0003u;

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };
KYX_DECLARE_ENUM_TYPEINFO(TCheckBoxState)

// The frame of an edit or memo: bsNone or bsSingle (the first two values of
// the form's border styles).
using TBorderStyle = TFormBorderStyle;

// The margins of a button's image: space between the image and the
// button's edge (left, top, bottom) and between the image and the caption
// (right).
class TImageMargins : public TPersistent {
  KYX_DECLARE_CLASS(TImageMargins, TPersistent)
public:
  TImageMargins() = default;

  int32_t Left() const { return FLeft; }
  int32_t Top() const { return FTop; }
  int32_t Right() const { return FRight; }
  int32_t Bottom() const { return FBottom; }
  void SetLeft(int32_t AValue);
  void SetTop(int32_t AValue);
  void SetRight(int32_t AValue);
  void SetBottom(int32_t AValue);

  void Assign(TPersistent* ASource) override;

  TNotifyEvent OnChange;

private:
  void Change();

  int32_t FLeft = 0;
  int32_t FTop = 0;
  int32_t FRight = 0;
  int32_t FBottom = 0;
};

// Common base of buttons, check boxes and radio buttons: the flag that
// keeps program-caused state changes from clicking.
class TButtonControl : public TWinControl {
  KYX_DECLARE_CLASS(TButtonControl, TWinControl)
public:
  explicit TButtonControl(TComponent* AOwner);
  ~TButtonControl() override;

  // While raised, state changes made by the program do not call Click.
  bool ClicksDisabled() const { return FClicksDisabled; }
  void SetClicksDisabled(bool AValue) { FClicksDisabled = AValue; }

private:
  bool FClicksDisabled = false;
};

// Raises ClicksDisabled for its life and puts back the previous value.
class TClicksDisabledScope {
public:
  explicit TClicksDisabledScope(TButtonControl& AControl);
  ~TClicksDisabledScope();
  TClicksDisabledScope(const TClicksDisabledScope&) = delete;
  TClicksDisabledScope& operator=(const TClicksDisabledScope&) = delete;

private:
  TButtonControl& FControl;
  bool FPrevious;
};

// A push button. The window's caption alignment comes from the BS_LEFT,
// BS_RIGHT, BS_CENTER bits of CreateParams (centred by default); it shows
// image ImageIndex of Images left of its caption with ImageMargins around.
class TButton : public TButtonControl {
  KYX_DECLARE_CLASS(TButton, TButtonControl)
public:
  explicit TButton(TComponent* AOwner);
  ~TButton() override;

  TCustomImageList* Images() const { return FImages; }
  // The button hears when the list goes (and then shows no image).
  void SetImages(TCustomImageList* AValue);
  // -1: no image.
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t AValue);
  TImageMargins* ImageMargins() const { return FImageMargins; }
  void SetImageMargins(TImageMargins* AValue);

  // The user's click, BM_CLICK and program calls: fires OnClick.
  void Click() override;

protected:
  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void WndProc(TMessage& AMessage) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // Hands the image (or none) to the window and sends BCM_SETIMAGELIST
  // through WindowProc; nothing without a window.
  void ImageApply();

private:
  void ImagesChange(TObject* ASender);

  TCustomImageList* FImages = nullptr;
  int32_t FImageIndex = -1;
  TImageMargins* FImageMargins = nullptr;
};

// The check box: State, AllowGrayed and the toggle the user's click runs.
class TCustomCheckBox : public TButtonControl {
  KYX_DECLARE_CLASS(TCustomCheckBox, TButtonControl)
public:
  explicit TCustomCheckBox(TComponent* AOwner);
  ~TCustomCheckBox() override;

  TCheckBoxState State() const { return FState; }
  // When it changes: stores it, sends BM_SETCHECK (WParam the state)
  // through WindowProc when the window exists, then Click unless
  // ClicksDisabled.
  void SetState(TCheckBoxState AValue);
  bool Checked() const { return FState == cbChecked; }
  void SetChecked(bool AValue) { SetState(AValue ? cbChecked : cbUnchecked); }
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool AValue);

protected:
  // The user's click: unchecked becomes grayed (AllowGrayed) or checked,
  // checked becomes unchecked, grayed becomes checked. The window calls it
  // (Qt: from nextCheckState) instead of toggling itself.
  virtual void Toggle();

  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void WndProc(TMessage& AMessage) override;

private:
  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;

  friend class TQtCheckBoxAccess;
};

class TCheckBox : public TCustomCheckBox {
  KYX_DECLARE_CLASS(TCheckBox, TCustomCheckBox)
public:
  explicit TCheckBox(TComponent* AOwner) : TCustomCheckBox(AOwner) {}
};

// The radio button: checking one unchecks the radio buttons beside it
// (same parent).
class TRadioButton : public TButtonControl {
  KYX_DECLARE_CLASS(TRadioButton, TButtonControl)
public:
  explicit TRadioButton(TComponent* AOwner);
  ~TRadioButton() override;

  bool Checked() const { return FChecked; }
  // When it changes: stores it, sends BM_SETCHECK through WindowProc when
  // the window exists; when checked, unchecks the siblings and calls Click
  // unless ClicksDisabled.
  void SetChecked(bool AValue);

protected:
  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void WndProc(TMessage& AMessage) override;

private:
  bool FChecked = false;
};

// The single-line edit.
class TCustomEdit : public TWinControl {
  KYX_DECLARE_CLASS(TCustomEdit, TWinControl)
public:
  explicit TCustomEdit(TComponent* AOwner);
  ~TCustomEdit() override;

  // Entering the box by keyboard or program selects the whole text; True
  // at creation.
  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool AValue) { FAutoSelect = AValue; }
  // The height follows the font (the window's natural height for it); True
  // at creation.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool AValue);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // Set by the user's typing, cleared by the program.
  bool Modified() const;
  void SetModified(bool AValue);

  // The frame around the box: bsSingle at creation, bsNone for a box drawn
  // into something else (any other value counts as bsSingle). Recreates the
  // window when it exists.
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle AValue);

  // The selection, in UTF-16 units of Text: where it starts (the caret when
  // nothing is selected) and how long it is. Setting the start puts the
  // caret there and selects nothing; setting the length selects that many
  // units from the start. Both are held to the text (the end of the text for
  // a larger value, 0 for a negative one). Without a window the values are
  // kept and handed to the window when it is made.
  void SelectAll();
  int32_t SelStart() const;
  void SetSelStart(int32_t AValue);
  int32_t SelLength() const;
  void SetSelLength(int32_t AValue);

  // The program's text clears Modified (also when the text stays), then
  // runs Change when it differs.
  void SetText(const std::string& AValue) override;

  TNotifyEvent OnChange;

protected:
  // After every change of the text, by the user or the program: fires
  // OnChange.
  virtual void Change();
  // Sets the height from the font when AutoSize is on.
  void AdjustHeight();

  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& AMessage) override;
  void DoEnter() override;

private:
  bool FAutoSelect = true;
  bool FAutoSize = true;
  bool FReadOnly = false;
  bool FModified = false;
  TBorderStyle FBorderStyle = bsSingle;
  // The selection while there is no window.
  int32_t FSelStart = 0;
  int32_t FSelLength = 0;
};

class TEdit : public TCustomEdit {
  KYX_DECLARE_CLASS(TEdit, TCustomEdit)
public:
  explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
};

// The multi-line edit; Lines is its text split at line breaks.
class TCustomMemo : public TCustomEdit {
  KYX_DECLARE_CLASS(TCustomMemo, TCustomEdit)
public:
  explicit TCustomMemo(TComponent* AOwner);
  ~TCustomMemo() override;

  // A live view of Text: reading splits it, changing it writes Text.
  TStrings* Lines() const { return FLines; }
  void SetLines(TStrings* AValue);

protected:
  void CreateParams(TCreateParams& AParams) override;

private:
  TStrings* FLines = nullptr;
};

class TMemo : public TCustomMemo {
  KYX_DECLARE_CLASS(TMemo, TCustomMemo)
public:
  explicit TMemo(TComponent* AOwner) : TCustomMemo(AOwner) {}
};

class TCustomComboBox;

// The items of a combo box. Adding, inserting, deleting and clearing go
// through the combo box's window procedure as CB_ADDSTRING,
// CB_INSERTSTRING, CB_DELETESTRING and CB_RESETCONTENT, so that the combo
// box (and whoever replaced its window procedure) sees them; a window that
// refuses a string answers a negative Result.
class TCustomComboBoxStrings : public TStrings {
  KYX_DECLARE_CLASS(TCustomComboBoxStrings, TStrings)
public:
  explicit TCustomComboBoxStrings(TCustomComboBox* AComboBox);
  ~TCustomComboBoxStrings() override;

  TCustomComboBox* ComboBox() const { return FComboBox; }

  int32_t Count() const override;
  std::string Strings(int32_t AIndex) const override;
  TObject* Objects(int32_t AIndex) const override;
  void SetObjects(int32_t AIndex, TObject* AObject) override;
  // Raise EOutOfResources "Unable to insert a line" when the window
  // refuses the string.
  int32_t Add(const std::string& AValue) override;
  void Insert(int32_t AIndex, const std::string& AValue) override;
  void Delete(int32_t AIndex) override;
  void Clear() override;

  // Whether a BeginUpdate is open.
  bool Updating() const { return UpdateCount() > 0; }

protected:
  // Sends CB_ADDSTRING (AIndex -1) or CB_INSERTSTRING through the combo
  // box's WindowProc and answers its Result: the new index, or negative
  // when the window refused the string.
  intptr_t StringSend(int32_t AIndex, const std::string& AValue);
  // Stops and restarts the window's repainting.
  void SetUpdateState(bool AUpdating) override;

private:
  TCustomComboBox* FComboBox;
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList };
KYX_DECLARE_ENUM_TYPEINFO(TComboBoxStyle)

// The combo box. Its height is not its own: while the window exists it is
// the natural height of a combo box with the control's font, whatever
// height SetBounds asked for (WM_NCCALCSIZE still carries the asked one).
class TCustomComboBox : public TWinControl {
  KYX_DECLARE_CLASS(TCustomComboBox, TWinControl)
public:
  explicit TCustomComboBox(TComponent* AOwner);
  ~TCustomComboBox() override;

  // The items; made on first use by ItemsCreate, so a subclass gives its own
  // strings class by overriding that.
  TCustomComboBoxStrings* Items() const;
  void SetItems(TStrings* AValue);

  // -1: none selected. An index outside the items selects none.
  int32_t ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int32_t AValue);
  // Rows the dropped-down list shows before it scrolls; 8 at creation.
  int32_t DropDownCount() const { return FDropDownCount; }
  void SetDropDownCount(int32_t AValue);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle AValue);

  // Whether the list is shown; setting it opens or closes the list.
  bool DroppedDown() const;
  void SetDroppedDown(bool AValue);
  // True while the list is dropping down (from its opening until it is
  // closed); size messages of that time are the list's, not the layout's.
  bool DroppingDown() const { return FDroppingDown; }
  // The width of the dropped-down list (CB_GETDROPPEDWIDTH); the control's
  // width until CB_SETDROPPEDWIDTH set another.
  int32_t DroppedWidth() const;

  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  // Fired when the user picks an item or edits the text.
  TNotifyEvent OnChange;

protected:
  virtual TCustomComboBoxStrings* ItemsCreate();
  virtual void Change();

  void CreateParams(TCreateParams& AParams) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void WndProc(TMessage& AMessage) override;

  // Puts the height to the natural one while the window exists.
  void HeightAdjust();

private:
  friend class TCustomComboBoxStrings;
  friend class TQtComboBoxAccess;

  // Items as the published property's type.
  TStrings* ItemsStrings() const { return Items(); }

  struct TItem {
    std::string Text;
    TObject* Object = nullptr;
  };

  mutable TCustomComboBoxStrings* FItems = nullptr;
  std::vector<TItem> FItemList;
  int32_t FItemIndex = -1;
  int32_t FDropDownCount = 8;
  int32_t FDroppedWidth = -1;
  TComboBoxStyle FStyle = csDropDown;
  bool FDroppingDown = false;
};

class TComboBox : public TCustomComboBox {
  KYX_DECLARE_CLASS(TComboBox, TCustomComboBox)
public:
  explicit TComboBox(TComponent* AOwner) : TCustomComboBox(AOwner) {}
};

// The platform's static text: a window of the "STATIC" class showing its
// caption. The text styles come from CreateParams (SS_LEFT, SS_CENTER,
// SS_RIGHT, SS_LEFTNOWORDWRAP, SS_NOPREFIX, SS_SUNKEN, WS_BORDER and the
// ellipsis bits); a subclass that derives from TWinControl directly gets
// the same window by setting AParams.WinClassName to "STATIC".
class TCustomStaticText : public TWinControl {
  KYX_DECLARE_CLASS(TCustomStaticText, TWinControl)
public:
  explicit TCustomStaticText(TComponent* AOwner);
  ~TCustomStaticText() override;

protected:
  void CreateParams(TCreateParams& AParams) override;
};

class TStaticText : public TCustomStaticText {
  KYX_DECLARE_CLASS(TStaticText, TCustomStaticText)
public:
  explicit TStaticText(TComponent* AOwner) : TCustomStaticText(AOwner) {}
};

// --- What the controls ask of their windows --------------------------------

// Buttons, check boxes and radio buttons.
class IButtonWindow {
public:
  virtual ~IButtonWindow() = default;
  // Shows the state without the window reporting a click or a toggle.
  virtual void CheckStateSet(TCheckBoxState AValue) = 0;
  // Shows AImage (Width * Height premultiplied 0xAARRGGBB values) with
  // AMargins around it; nullptr: no image.
  virtual void ImageSet(const std::vector<uint32_t>* AImage, int32_t AWidth, int32_t AHeight,
                        const TImageMargins& AMargins) = 0;
};

// Edits and memos; the text goes through IControlWindow::TextSet.
class IEditWindow {
public:
  virtual ~IEditWindow() = default;
  virtual void ReadOnlySet(bool AValue) = 0;
  virtual bool Modified() const = 0;
  virtual void ModifiedSet(bool AValue) = 0;
  virtual void SelectAll() = 0;
  virtual int32_t SelStart() const = 0;
  virtual int32_t SelLength() const = 0;
  // Selects ALength UTF-16 units from AStart (the caret at AStart for 0);
  // both already held to the text.
  virtual void SelectionSet(int32_t AStart, int32_t ALength) = 0;
};

// Combo boxes. Item changes made here are not reported back.
class IComboBoxWindow {
public:
  virtual ~IComboBoxWindow() = default;
  // Inserts at AIndex (-1: at the end); answers false when the window
  // refuses the item (it holds as many as it can).
  virtual bool ItemInsert(int32_t AIndex, const std::string& AText) = 0;
  virtual void ItemDelete(int32_t AIndex) = 0;
  virtual void ItemsClear() = 0;
  virtual void ItemIndexSet(int32_t AValue) = 0;
  virtual void DropDownCountSet(int32_t AValue) = 0;
  virtual bool DroppedDown() const = 0;
  virtual void DroppedDownSet(bool AValue) = 0;
  virtual int32_t DroppedWidth() const = 0;
  virtual void DroppedWidthSet(int32_t AValue) = 0;
  // Stops (false) and restarts repainting while the items change.
  virtual void UpdatesEnabledSet(bool AValue) = 0;
};

}  // namespace kyx
