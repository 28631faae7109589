/*
 * Moves values between the fields of the stock controls and the windows that show them. A setter
 * stores the new value first, then tells the window if there is one, and the change handlers run
 * after that. CreateWnd hands the kept values to a fresh window, and DestroyWnd saves what the
 * window alone knows, such as an edit's selection. User actions come back as messages to WndProc,
 * which feeds them into the same fields. Combo box items travel the other way round: the strings
 * object sends a message, and WndProc changes both the item list and the window.
 */
#include "platform/rtl/StdCtrls.h"

#include <algorithm>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/ImgList.h"
#include "platform/rtl/Unicode.h"

namespace kyx {

// The names stand in the order of the enumerators, so a new state or style must be added at the
// same place in both.
KYX_ENUM_TYPEINFO(TCheckBoxState, "cbUnchecked", "cbChecked", "cbGrayed")
KYX_ENUM_TYPEINFO(TComboBoxStyle, "csDropDown", "csSimple", "csDropDownList")

// --- TImageMargins -------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TImageMargins) {
  // The defaults equal the initial values of the fields in the class; change both together.
  b.Prop("Left", &TImageMargins::Left, &TImageMargins::SetLeft).Default(0);
  b.Prop("Top", &TImageMargins::Top, &TImageMargins::SetTop).Default(0);
  b.Prop("Right", &TImageMargins::Right, &TImageMargins::SetRight).Default(0);
  b.Prop("Bottom", &TImageMargins::Bottom, &TImageMargins::SetBottom).Default(0);
}

namespace {

// Stores AValue in AField and reports whether it changed.
bool MarginStore(int32_t& AField, int32_t AValue) {
  // An equal value reports no change, which keeps OnChange from firing when nothing moved.
  if (AField == AValue) return false;
  AField = AValue;
  return true;
}

}  // namespace

void TImageMargins::SetLeft(int32_t AValue) {
  if (MarginStore(FLeft, AValue)) Change();
}

void TImageMargins::SetTop(int32_t AValue) {
  if (MarginStore(FTop, AValue)) Change();
}

void TImageMargins::SetRight(int32_t AValue) {
  if (MarginStore(FRight, AValue)) Change();
}

void TImageMargins::SetBottom(int32_t AValue) {
  if (MarginStore(FBottom, AValue)) Change();
}

void TImageMargins::Assign(TPersistent* ASource) {
  // The cast gives null for a source of another class, and for a null source; both are left to the
  // base Assign.
  auto* source = dynamic_cast<TImageMargins*>(ASource);
  if (source == nullptr) {
    TPersistent::Assign(ASource);
    return;
  }
  // The single | makes all four stores run. With || the first changed margin would end the
  // expression: going from 0,0,0,0 to 4,2,4,2 would store Left and skip the rest. Collecting the
  // results also means one Change for the whole copy instead of up to four.
  const bool changed = MarginStore(FLeft, source->FLeft) | MarginStore(FTop, source->FTop) |
                       MarginStore(FRight, source->FRight) | MarginStore(FBottom, source->FBottom);
  if (changed) Change();
}

void TImageMargins::Change() {
  if (OnChange) OnChange(this);
}

// --- TButtonControl ------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TButtonControl) {
  // Buttons, check boxes and radio buttons keep their caption in the form.
  b.Prop("Caption", &TButtonControl::Text, &TButtonControl::SetText);
}

TButtonControl::TButtonControl(TComponent* AOwner) : TWinControl(AOwner) { SetTabStop(true); }

TButtonControl::~TButtonControl() = default;

// FPrevious is read before the flag is raised, so scopes can nest: an inner one puts back true,
// and the outermost one restores the value from before. The control must outlive the scope, which
// holds a reference to it.
TClicksDisabledScope::TClicksDisabledScope(TButtonControl& AControl)
    : FControl(AControl), FPrevious(AControl.ClicksDisabled()) {
  FControl.SetClicksDisabled(true);
}

TClicksDisabledScope::~TClicksDisabledScope() { FControl.SetClicksDisabled(FPrevious); }

// --- TButton ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TButton) {
  b.Prop("Images", &TButton::Images, &TButton::SetImages);
  b.Prop("ImageIndex", &TButton::ImageIndex, &TButton::SetImageIndex).Default(-1);
  b.Prop("ImageMargins", &TButton::ImageMargins, &TButton::SetImageMargins);
}

// The button owns its margins object from here to the destructor. Its OnChange leads to
// ImagesChange, so editing a single margin redraws the image.
TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner), FImageMargins(new TImageMargins) {
  FImageMargins->OnChange = TNotifyEvent::Of(this, &TButton::ImagesChange);
  // csClickEvents is not in the set: Click is called from the BN_CLICKED and BM_CLICK handling in
  // WndProc.
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks});
  SetBounds(Left(), Top(), 75, 25);
}

TButton::~TButton() {
  // Detaches from the image list, which would otherwise keep a callback to a destroyed button. It
  // has to come before the delete, because ImageApply reads FImageMargins when a window exists.
  SetImages(nullptr);
  delete FImageMargins;
}

void TButton::SetImages(TCustomImageList* AValue) {
  // Setting the same list again must not register the button a second time.
  if (FImages == AValue) return;
  if (FImages != nullptr) {
    // The event is built from the same object and method as at registration, which is how the list
    // can find the entry to drop.
    FImages->UnRegisterChanges(TNotifyEvent::Of(this, &TButton::ImagesChange));
    FImages->RemoveFreeNotification(this);
  }
  FImages = AValue;
  if (FImages != nullptr) {
    // Two separate ties: the change event reports new pictures in the list, and the free
    // notification leads to Notification when the list is destroyed.
    FImages->RegisterChanges(TNotifyEvent::Of(this, &TButton::ImagesChange));
    FImages->FreeNotification(this);
  }
  ImageApply();
}

void TButton::SetImageIndex(int32_t AValue) {
  if (FImageIndex == AValue) return;
  // The index is stored without a range check; ImageApply checks it at each use. An index set
  // before the list is filled thus takes effect once the list reports its change.
  FImageIndex = AValue;
  ImageApply();
}

// Copies the values into the button's own object, so the OnChange link made in the constructor
// stays in place.
void TButton::SetImageMargins(TImageMargins* AValue) { FImageMargins->Assign(AValue); }

void TButton::Click() { TButtonControl::Click(); }

void TButton::CreateParams(TCreateParams& AParams) {
  TButtonControl::CreateParams(AParams);
  AParams.WinClassName = "BUTTON";
  AParams.Style |= BS_PUSHBUTTON | WS_TABSTOP;
}

void TButton::CreateWnd() {
  TButtonControl::CreateWnd();
  // Images assigned before the window existed had no effect on it, since ImageApply returns early
  // without a handle; they are applied now.
  if (FImages != nullptr) ImageApply();
}

void TButton::WndProc(TMessage& AMessage) {
  // The whole WParam is compared with the notification code, with no packing of an identifier
  // beside it. The message ends here and does not reach the base class.
  if (AMessage.Msg == CN_COMMAND && AMessage.WParam == BN_CLICKED) {
    Click();
    return;
  }
  if (AMessage.Msg == BM_CLICK) {
    Click();
    return;
  }
  TButtonControl::WndProc(AMessage);
}

void TButton::Notification(TComponent* AComponent, TOperation AOperation) {
  TButtonControl::Notification(AComponent, AOperation);
  // The list is going away, so the pointer is just cleared, without unregistering from it.
  // ImageApply then takes the picture off the window.
  if (AOperation == opRemove && AComponent == FImages) {
    FImages = nullptr;
    ImageApply();
  }
}

void TButton::ImageApply() {
  if (!HandleAllocated()) return;
  if (auto* window = dynamic_cast<IButtonWindow*>(WindowGet())) {
    // An index outside the list shows no image instead of failing: with 3 images, 0 to 2 are
    // shown, while -1 and 3 give a null image of size 0 by 0.
    const bool shown = FImages != nullptr && FImageIndex >= 0 && FImageIndex < FImages->Count();
    window->ImageSet(shown ? &FImages->Pixels(FImageIndex) : nullptr, shown ? FImages->Width() : 0,
                     shown ? FImages->Height() : 0, *FImageMargins);
  }
  // Sent after the window has its image, and also when the image was removed, so a subclass can
  // react to both in its WndProc.
  Perform(BCM_SETIMAGELIST);
}

// Serves both the image list and the margins. The sender does not matter, because ImageApply hands
// over image, size and margins together.
void TButton::ImagesChange(TObject*) { ImageApply(); }

// --- TCustomCheckBox -------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomCheckBox) {
  b.Prop("AllowGrayed", &TCustomCheckBox::AllowGrayed, &TCustomCheckBox::SetAllowGrayed).Default(false);
  b.Prop("State", &TCustomCheckBox::State, &TCustomCheckBox::SetState).Default(cbUnchecked);
}

KYX_IMPLEMENT_CLASS(TCheckBox) {}

TCustomCheckBox::TCustomCheckBox(TComponent* AOwner) : TButtonControl(AOwner) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks});
  SetBounds(Left(), Top(), 97, 17);
}

TCustomCheckBox::~TCustomCheckBox() = default;

void TCustomCheckBox::SetState(TCheckBoxState AValue) {
  // Setting the current state again sends no message and causes no Click.
  if (FState == AValue) return;
  // Stored before the message and the Click, so BM_GETCHECK and an OnClick handler already see the
  // new state.
  FState = AValue;
  if (HandleAllocated()) Perform(BM_SETCHECK, FState);
  if (!ClicksDisabled()) Click();
}

// Affects just the next Toggle. A box that is grayed when this is turned off stays grayed until
// its state changes.
void TCustomCheckBox::SetAllowGrayed(bool AValue) { FAllowGrayed = AValue; }

// With AllowGrayed the clicks run unchecked, grayed, checked, unchecked; without it they alternate
// between checked and unchecked. The change goes through SetState, which also calls Click, so the
// caller must not call Click itself.
void TCustomCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked:
      SetState(FAllowGrayed ? cbGrayed : cbChecked);
      break;
    case cbChecked:
      SetState(cbUnchecked);
      break;
    case cbGrayed:
      SetState(cbChecked);
      break;
  }
}

void TCustomCheckBox::CreateParams(TCreateParams& AParams) {
  TButtonControl::CreateParams(AParams);
  AParams.WinClassName = "BUTTON";
  // BS_3STATE is the kind that does not advance by itself when clicked, which leaves the next
  // state to Toggle.
  AParams.Style |= BS_3STATE | WS_TABSTOP;
}

void TCustomCheckBox::CreateWnd() {
  TButtonControl::CreateWnd();
  // SetState sends nothing while there is no window, so the kept state is shown here. The message
  // sets the mark without causing a Click.
  Perform(BM_SETCHECK, FState);
}

void TCustomCheckBox::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case CN_COMMAND:
      if (AMessage.WParam == BN_CLICKED) {
        Toggle();
        return;
      }
      break;
    // Changes the mark on the window and leaves FState alone; SetState has stored the value before
    // it sends this.
    case BM_SETCHECK:
      // The window's own handling: show the mark.
      if (auto* window = dynamic_cast<IButtonWindow*>(WindowGet())) {
        // The BST_ values 0, 1 and 2 run in the order of TCheckBoxState, so the cast needs no
        // table. The clamp keeps the cast inside the enum: 7 becomes 2 (grayed) and -1 becomes 0
        // (unchecked).
        const intptr_t state = std::clamp<intptr_t>(AMessage.WParam, BST_UNCHECKED, BST_INDETERMINATE);
        window->CheckStateSet(static_cast<TCheckBoxState>(state));
      }
      AMessage.Result = 0;
      return;
    case BM_GETCHECK:
      // Answered from the field, so it works without a window too.
      AMessage.Result = FState;
      return;
    default:
      break;
  }
  TButtonControl::WndProc(AMessage);
}

// --- TRadioButton ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRadioButton) {
  b.Prop("Checked", &TRadioButton::Checked, &TRadioButton::SetChecked).Default(false);
}

TRadioButton::TRadioButton(TComponent* AOwner) : TButtonControl(AOwner) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks});
  SetBounds(Left(), Top(), 113, 17);
}

TRadioButton::~TRadioButton() = default;

void TRadioButton::SetChecked(bool AValue) {
  // Besides saving work, this stops the walk over the siblings at those already unchecked.
  if (FChecked == AValue) return;
  // With A checked among A, B and C, B.SetChecked(true) stores B, unchecks A, finds C unchanged,
  // then clicks B. A gets no Click of its own, because unchecking returns before that point.
  FChecked = AValue;
  // The tab stop moves with the check, so the Tab key enters a group at its checked button.
  SetTabStop(AValue);
  if (HandleAllocated()) Perform(BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED);
  // Unchecking ends here. This also keeps the sibling calls below one level deep, as they pass
  // false and do not start a walk of their own.
  if (!AValue) return;
  if (TWinControl* parent = Parent()) {
    for (int32_t i = 0; i < parent->ControlCount(); ++i) {
      // Other kinds of control under the same parent give null and are skipped; classes derived
      // from TRadioButton count as siblings.
      auto* sibling = dynamic_cast<TRadioButton*>(parent->Controls(i));
      if (sibling != nullptr && sibling != this) sibling->SetChecked(false);
    }
  }
  // Comes last, so an OnClick handler finds the other buttons of the group already unchecked.
  if (!ClicksDisabled()) Click();
}

void TRadioButton::CreateParams(TCreateParams& AParams) {
  TButtonControl::CreateParams(AParams);
  AParams.WinClassName = "BUTTON";
  // BS_RADIOBUTTON is the kind that does not check itself or clear its neighbours; SetChecked does
  // both.
  AParams.Style |= BS_RADIOBUTTON;
}

void TRadioButton::CreateWnd() {
  TButtonControl::CreateWnd();
  // Shows a check that was set while there was no window; no Click results.
  Perform(BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED);
}

void TRadioButton::WndProc(TMessage& AMessage) {
  switch (AMessage.Msg) {
    case CN_COMMAND:
      if (AMessage.WParam == BN_CLICKED) {
        // Clicking a button that is already checked does nothing, since SetChecked returns at
        // once.
        SetChecked(true);
        return;
      }
      break;
    case BM_SETCHECK:
      // Any value other than BST_UNCHECKED shows as checked, as a radio button has no grayed
      // state.
      if (auto* window = dynamic_cast<IButtonWindow*>(WindowGet()))
        window->CheckStateSet(AMessage.WParam == BST_UNCHECKED ? cbUnchecked : cbChecked);
      AMessage.Result = 0;
      return;
    case BM_GETCHECK:
      AMessage.Result = FChecked ? BST_CHECKED : BST_UNCHECKED;
      return;
    default:
      break;
  }
  TButtonControl::WndProc(AMessage);
}

// --- TCustomEdit ------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomEdit) {
  b.Prop("AutoSelect", &TCustomEdit::AutoSelect, &TCustomEdit::SetAutoSelect).Default(true);
  b.Prop("AutoSize", &TCustomEdit::AutoSize, &TCustomEdit::SetAutoSize).Default(true);
  b.Prop("BorderStyle", &TCustomEdit::BorderStyle, &TCustomEdit::SetBorderStyle).Default(bsSingle);
  b.Prop("ReadOnly", &TCustomEdit::ReadOnly, &TCustomEdit::SetReadOnly).Default(false);
  b.Prop("Text", &TCustomEdit::Text, &TCustomEdit::SetText);
}

KYX_IMPLEMENT_CLASS(TEdit) {}

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetControlStyle(TControlStyle{csClickEvents, csSetCaption, csDoubleClicks});
  SetTabStop(true);
  SetParentColor(false);
  SetBounds(Left(), Top(), 121, 21);
}

TCustomEdit::~TCustomEdit() = default;

void TCustomEdit::SetAutoSize(bool AValue) {
  if (FAutoSize == AValue) return;
  FAutoSize = AValue;
  // Turning AutoSize off leaves the current height, because AdjustHeight returns at once; turning
  // it on fits the height right away if a window exists.
  AdjustHeight();
}

void TCustomEdit::SetReadOnly(bool AValue) {
  if (FReadOnly == AValue) return;
  FReadOnly = AValue;
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) window->ReadOnlySet(AValue);
}

// Typing sets the flag in the window and not in FModified, so the window is asked first. The field
// counts while there is no window; DestroyWnd and CreateWnd carry the value across.
bool TCustomEdit::Modified() const {
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) return window->Modified();
  return FModified;
}

void TCustomEdit::SetModified(bool AValue) {
  FModified = AValue;
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) window->ModifiedSet(AValue);
}

void TCustomEdit::SelectAll() {
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) window->SelectAll();
}

namespace {

// The length of AText in UTF-16 units: the units the selection counts in.
int32_t EditTextLength16(std::string_view AText) {
  // A code point above 0xFFFF takes a surrogate pair, hence two units. For example, the letter a
  // followed by U+1F600 is 5 bytes of UTF-8 and 1 + 2 = 3 units. Utf8Next moves pos forward, which
  // is what ends the loop.
  int32_t length = 0;
  size_t pos = 0;
  while (pos < AText.size()) length += Utf8Next(AText, pos, bbReplace) > 0xFFFF ? 2 : 1;
  return length;
}

}  // namespace

void TCustomEdit::SetBorderStyle(TBorderStyle AValue) {
  if (FBorderStyle == AValue) return;
  FBorderStyle = AValue;
  // The frame is a style bit that CreateParams sets, so it takes a new window to change it.
  RecreateWnd();
}

int32_t TCustomEdit::SelStart() const {
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) return window->SelStart();
  // Held to the text again on reading, because the text may have become shorter since the start
  // was stored: a kept start of 5 reads as 3 once the text is "abc".
  return std::clamp(FSelStart, 0, EditTextLength16(Text()));
}

void TCustomEdit::SetSelStart(int32_t AValue) {
  // For the text "hello", 9 is stored as 5 and -2 as 0.
  FSelStart = std::clamp(AValue, 0, EditTextLength16(Text()));
  FSelLength = 0;
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) window->SelectionSet(FSelStart, 0);
}

int32_t TCustomEdit::SelLength() const {
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) return window->SelLength();
  const int32_t start = SelStart();
  // The length is held to what follows the start: with "hello", a start of 3 and a kept length of
  // 10, the answer is 2. SelStart is at most the text length, so the upper bound cannot fall below
  // 0.
  return std::clamp(FSelLength, 0, EditTextLength16(Text()) - start);
}

void TCustomEdit::SetSelLength(int32_t AValue) {
  // Takes the start from the window when there is one, as the user may have moved the caret since
  // the field was last stored.
  FSelStart = SelStart();
  FSelLength = std::clamp(AValue, 0, EditTextLength16(Text()) - FSelStart);
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) window->SelectionSet(FSelStart, FSelLength);
}

void TCustomEdit::SetText(const std::string& AValue) {
  // Done before the text changes, so an OnChange handler that the new text sets off sees Modified
  // as false.
  SetModified(false);
  TWinControl::SetText(AValue);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::AdjustHeight() {
  // The natural height comes from the window, so nothing can be measured without one. CreateWnd
  // calls this again once it exists.
  if (!FAutoSize || !HandleAllocated()) return;
  const int32_t height = WindowGet()->NaturalSize().cy;
  // A height of 0 or less counts as unknown and is ignored; an equal one causes no resize.
  if (height > 0 && height != Height()) SetHeight(height);
}

void TCustomEdit::CreateParams(TCreateParams& AParams) {
  TWinControl::CreateParams(AParams);
  AParams.WinClassName = "EDIT";
  AParams.Style |= ES_AUTOHSCROLL | WS_TABSTOP;
  if (FReadOnly) AParams.Style |= ES_READONLY;
  if (FBorderStyle != bsNone) AParams.Style |= WS_BORDER;
}

void TCustomEdit::CreateWnd() {
  TWinControl::CreateWnd();
  // Repeats the fields to the new window, since setters called without a window reach nothing but
  // the field.
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) {
    window->ReadOnlySet(FReadOnly);
    window->ModifiedSet(FModified);
    // The selection kept while there was no window (the window holds both to its text).
    window->SelectionSet(FSelStart, FSelLength);
  }
  AdjustHeight();
}

void TCustomEdit::DestroyWnd() {
  // Must run before the base call, after which there is no window left to ask. CreateWnd gives
  // these values to the next window.
  if (auto* window = dynamic_cast<IEditWindow*>(WindowGet())) {
    FModified = window->Modified();
    FSelStart = window->SelStart();
    FSelLength = window->SelLength();
  }
  TWinControl::DestroyWnd();
}

void TCustomEdit::WndProc(TMessage& AMessage) {
  // The base class goes first, so that the new font is in place when AdjustHeight measures the
  // window.
  TWinControl::WndProc(AMessage);
  switch (AMessage.Msg) {
    case CM_TEXTCHANGED:
      Change();
      break;
    case WM_SETFONT:
      AdjustHeight();
      break;
    default:
      break;
  }
}

void TCustomEdit::DoEnter() {
  // With the left button down the box is being entered by a mouse click, and selecting everything
  // would undo the caret position of that click.
  if (FAutoSelect && !ControlState().Contains(csLButtonDown)) SelectAll();
  TWinControl::DoEnter();
}

// --- TCustomMemo ------------------------------------------------------------------

namespace {

// The memo's Lines: its text split at line feeds, each change written back
// as the whole text.
class TMemoStrings : public TStrings {
public:
  explicit TMemoStrings(TCustomMemo& AMemo) : FMemo(AMemo) {}

  // Nothing is cached: Count and Strings split the whole text at each call, so a loop over a long
  // memo should copy the lines first.
  int32_t Count() const override { return static_cast<int32_t>(Split().size()); }
  std::string Strings(int32_t AIndex) const override {
    const std::vector<std::string> lines = Split();
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(lines.size())) Error("List index out of bounds (%d)", AIndex);
    return lines[static_cast<size_t>(AIndex)];
  }
  void Insert(int32_t AIndex, const std::string& AValue) override {
    std::vector<std::string> lines = Split();
    // An index equal to the number of lines is allowed and appends.
    if (AIndex < 0 || AIndex > static_cast<int32_t>(lines.size())) Error("List index out of bounds (%d)", AIndex);
    // Inserting "x" at 1 into "a\nb" gives "a\nx\nb". A value that itself holds line feeds reads
    // back as several lines.
    lines.insert(lines.begin() + AIndex, AValue);
    Join(lines);
  }
  void Delete(int32_t AIndex) override {
    std::vector<std::string> lines = Split();
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(lines.size())) Error("List index out of bounds (%d)", AIndex);
    lines.erase(lines.begin() + AIndex);
    Join(lines);
  }
  void Clear() override { FMemo.SetText(""); }

private:
  // Empty text: no line; a line feed at the end starts one more (empty) line.
  std::vector<std::string> Split() const {
    std::vector<std::string> lines;
    const std::string text = FMemo.Text();
    if (text.empty()) return lines;
    size_t start = 0;
    // Each pass takes one line, up to the next line feed or the end of the text. "a\r\nb\n" gives
    // "a", "b" and an empty third line.
    for (;;) {
      const size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Drops the carriage return of a CR LF pair. Join writes plain line feeds, so changing a
      // line through Lines turns the whole text to LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
  void Join(const std::vector<std::string>& ALines) {
    std::string text;
    for (size_t i = 0; i < ALines.size(); ++i) {
      // Line feeds go between lines and not after the last, as Split would read a final one as an
      // extra empty line.
      if (i > 0) text += '\n';
      text += ALines[i];
    }
    // Takes the path of a program-set text, so it clears Modified and can fire OnChange.
    FMemo.SetText(text);
  }

  TCustomMemo& FMemo;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TCustomMemo) {
  b.Prop("Lines", &TCustomMemo::Lines, &TCustomMemo::SetLines);
  b.Prop("AutoSize", &TCustomMemo::AutoSize, &TCustomMemo::SetAutoSize).Default(false);
}

KYX_IMPLEMENT_CLASS(TMemo) {}

TCustomMemo::TCustomMemo(TComponent* AOwner) : TCustomEdit(AOwner), FLines(new TMemoStrings(*this)) {
  // Undoes the edit's default, which would fit the height to the window's natural one instead of
  // keeping the 89 set below.
  SetAutoSize(false);
  SetBounds(Left(), Top(), 185, 89);
}

TCustomMemo::~TCustomMemo() { delete FLines; }

void TCustomMemo::SetLines(TStrings* AValue) { FLines->Assign(AValue); }

void TCustomMemo::CreateParams(TCreateParams& AParams) {
  TCustomEdit::CreateParams(AParams);
  // Takes out the ES_AUTOHSCROLL that the base class has just added; without it a multi-line edit
  // wraps long lines at its width.
  AParams.Style = (AParams.Style & ~ES_AUTOHSCROLL) | ES_MULTILINE;
}

// --- TCustomComboBoxStrings --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomComboBoxStrings) {}

TCustomComboBoxStrings::TCustomComboBoxStrings(TCustomComboBox* AComboBox) : FComboBox(AComboBox) {}

TCustomComboBoxStrings::~TCustomComboBoxStrings() = default;

// Reading goes straight to the combo box's item list, so it needs neither a message nor a window.
int32_t TCustomComboBoxStrings::Count() const { return static_cast<int32_t>(FComboBox->FItemList.size()); }

std::string TCustomComboBoxStrings::Strings(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  return FComboBox->FItemList[static_cast<size_t>(AIndex)].Text;
}

TObject* TCustomComboBoxStrings::Objects(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  return FComboBox->FItemList[static_cast<size_t>(AIndex)].Object;
}

void TCustomComboBoxStrings::SetObjects(int32_t AIndex, TObject* AObject) {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  // Objects belong to the list alone; the window is given just the texts, so no message is sent.
  FComboBox->FItemList[static_cast<size_t>(AIndex)].Object = AObject;
}

int32_t TCustomComboBoxStrings::Add(const std::string& AValue) {
  const intptr_t result = StringSend(-1, AValue);
  // Any negative Result counts as a refusal, whether it is CB_ERR or CB_ERRSPACE.
  if (result < 0) throw EOutOfResources("Unable to insert a line");
  return static_cast<int32_t>(result);
}

void TCustomComboBoxStrings::Insert(int32_t AIndex, const std::string& AValue) {
  // An index past the end is answered with CB_ERR, so it raises the same exception as a full
  // window.
  if (StringSend(AIndex, AValue) < 0) throw EOutOfResources("Unable to insert a line");
}

void TCustomComboBoxStrings::Delete(int32_t AIndex) { FComboBox->Perform(CB_DELETESTRING, AIndex); }

void TCustomComboBoxStrings::Clear() { FComboBox->Perform(CB_RESETCONTENT); }

intptr_t TCustomComboBoxStrings::StringSend(int32_t AIndex, const std::string& AValue) {
  // Passes the address of the caller's string, which is good just for the duration of Perform. A
  // handler that wants to keep the text must copy it, as the combo box does when it builds its
  // TItem.
  const auto text = reinterpret_cast<intptr_t>(&AValue);
  return AIndex < 0 ? FComboBox->Perform(CB_ADDSTRING, 0, text) : FComboBox->Perform(CB_INSERTSTRING, AIndex, text);
}

void TCustomComboBoxStrings::SetUpdateState(bool AUpdating) {
  if (auto* window = dynamic_cast<IComboBoxWindow*>(FComboBox->WindowGet())) window->UpdatesEnabledSet(!AUpdating);
}

// --- TCustomComboBox ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomComboBox) {
  b.Prop("Style", &TCustomComboBox::Style, &TCustomComboBox::SetStyle).Default(csDropDown);
  b.Prop("DropDownCount", &TCustomComboBox::DropDownCount, &TCustomComboBox::SetDropDownCount).Default(8);
  b.Prop("ItemIndex", &TCustomComboBox::ItemIndex, &TCustomComboBox::SetItemIndex).Default(-1);
  b.Prop("Items", &TCustomComboBox::ItemsStrings, &TCustomComboBox::SetItems);
  b.Prop("Text", &TCustomComboBox::Text, &TCustomComboBox::SetText);
}

KYX_IMPLEMENT_CLASS(TComboBox) {}

TCustomComboBox::TCustomComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetControlStyle(TControlStyle{csSetCaption, csDoubleClicks, csFixedHeight});
  SetTabStop(true);
  SetParentColor(false);
  SetBounds(Left(), Top(), 145, 21);
}

TCustomComboBox::~TCustomComboBox() { delete FItems; }

TCustomComboBoxStrings* TCustomComboBox::Items() const {
  // Made on first use and not in the constructor, where a virtual call would not reach a
  // subclass's ItemsCreate. The const_cast is needed because this getter is const and ItemsCreate
  // is not.
  if (FItems == nullptr) FItems = const_cast<TCustomComboBox*>(this)->ItemsCreate();
  return FItems;
}

void TCustomComboBox::SetItems(TStrings* AValue) { Items()->Assign(AValue); }

TCustomComboBoxStrings* TCustomComboBox::ItemsCreate() { return new TCustomComboBoxStrings(this); }

void TCustomComboBox::SetItemIndex(int32_t AValue) {
  // With 3 items, 3 and -5 both become -1.
  if (AValue < -1 || AValue >= static_cast<int32_t>(FItemList.size())) AValue = -1;
  if (AValue == FItemIndex) return;
  FItemIndex = AValue;
  if (auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet())) window->ItemIndexSet(AValue);
  // The text follows the selection, and selecting none empties it. Click and Change are not called
  // from here; WndProc calls them for the user's pick.
  SetText(AValue < 0 ? std::string() : FItemList[static_cast<size_t>(AValue)].Text);
}

void TCustomComboBox::SetDropDownCount(int32_t AValue) {
  if (FDropDownCount == AValue) return;
  FDropDownCount = AValue;
  if (auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet())) window->DropDownCountSet(AValue);
}

void TCustomComboBox::SetStyle(TComboBoxStyle AValue) {
  if (FStyle == AValue) return;
  FStyle = AValue;
  // The style is fixed when the window is created, so a new window is needed; CreateWnd fills it
  // again from FItemList.
  RecreateWnd();
}

bool TCustomComboBox::DroppedDown() const {
  auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet());
  return window != nullptr && window->DroppedDown();
}

void TCustomComboBox::SetDroppedDown(bool AValue) {
  if (auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet())) window->DroppedDownSet(AValue);
}

int32_t TCustomComboBox::DroppedWidth() const {
  // Perform is not const. Going through the message lets a subclass answer with a width of its
  // own.
  auto* self = const_cast<TCustomComboBox*>(this);
  return static_cast<int32_t>(self->Perform(CB_GETDROPPEDWIDTH));
}

void TCustomComboBox::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  HeightAdjust();
}

void TCustomComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TCustomComboBox::CreateParams(TCreateParams& AParams) {
  TWinControl::CreateParams(AParams);
  AParams.WinClassName = "COMBOBOX";
  // Indexed by TComboBoxStyle, whose order differs from the numbers of the CBS_ bits: csDropDown
  // is 0 and gives 2, csSimple is 1 and gives 1, csDropDownList is 2 and gives 3.
  static constexpr uint32_t kinds[] = {CBS_DROPDOWN, CBS_SIMPLE, CBS_DROPDOWNLIST};
  AParams.Style |= kinds[FStyle] | WS_TABSTOP;
}

void TCustomComboBox::CreateWnd() {
  TWinControl::CreateWnd();
  if (auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet())) {
    // Repainting is off while the items go in, so a long list is not redrawn for each one.
    window->UpdatesEnabledSet(false);
    for (const TItem& item : FItemList) window->ItemInsert(-1, item.Text);
    // Must follow the insertions, since the index refers to rows the window has to hold already.
    window->ItemIndexSet(FItemIndex);
    window->DropDownCountSet(FDropDownCount);
    if (FDroppedWidth >= 0) window->DroppedWidthSet(FDroppedWidth);
    // Repainting stays off if a BeginUpdate is still open. If the strings object was never made,
    // no update can be open.
    window->UpdatesEnabledSet(FItems == nullptr || !FItems->Updating());
  }
  HeightAdjust();
}

void TCustomComboBox::DestroyWnd() {
  // A destroyed window sends no CBN_CLOSEUP, so the flag would otherwise stay raised.
  FDroppingDown = false;
  TWinControl::DestroyWnd();
}

void TCustomComboBox::HeightAdjust() {
  if (!HandleAllocated()) return;
  const int32_t height = WindowGet()->NaturalSize().cy;
  // Calls the base SetBounds by name, because the combo box's own would come back into
  // HeightAdjust.
  if (height > 0 && height != Height()) TWinControl::SetBounds(Left(), Top(), Width(), height);
}

void TCustomComboBox::WndProc(TMessage& AMessage) {
  auto* window = dynamic_cast<IComboBoxWindow*>(WindowGet());
  // The number of items before the message is handled; the cases below rely on it after they have
  // changed the list.
  const auto count = static_cast<int32_t>(FItemList.size());
  switch (AMessage.Msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      const std::string& text = *reinterpret_cast<const std::string*>(AMessage.LParam);
      int32_t index = AMessage.Msg == CB_ADDSTRING ? -1 : static_cast<int32_t>(AMessage.WParam);
      // Valid positions run from 0 to count, where count means the end; -1 also appends.
      if (index > count || index < -1) {
        AMessage.Result = CB_ERR;
        return;
      }
      // The window is asked before the list changes, so a refusal leaves both with the same items.
      if (window != nullptr && !window->ItemInsert(index, text)) {
        AMessage.Result = CB_ERRSPACE;
        return;
      }
      if (index < 0) index = count;
      FItemList.insert(FItemList.begin() + index, TItem{text, nullptr});
      // Keeps the same item selected when one is inserted at or above it: with 2 selected, an
      // insertion at 1 makes it 3. An append or an index of -1 is left as it is, as index is 0 or
      // more by now.
      if (FItemIndex >= index) ++FItemIndex;
      AMessage.Result = index;
      return;
    }
    case CB_DELETESTRING: {
      const auto index = static_cast<int32_t>(AMessage.WParam);
      if (index < 0 || index >= count) {
        AMessage.Result = CB_ERR;
        return;
      }
      FItemList.erase(FItemList.begin() + index);
      if (window != nullptr) window->ItemDelete(index);
      // Deleting the selected item leaves none selected, and deleting one above it moves the index
      // up: with 3 selected, deleting 1 gives 2. The text of the control is not touched.
      if (FItemIndex == index)
        FItemIndex = -1;
      else if (FItemIndex > index)
        --FItemIndex;
      if (window != nullptr) window->ItemIndexSet(FItemIndex);
      // The answer is the number of items left.
      AMessage.Result = count - 1;
      return;
    }
    case CB_RESETCONTENT:
      FItemList.clear();
      FItemIndex = -1;
      if (window != nullptr) window->ItemsClear();
      // In this style the text is that of a picked item, so it goes with the items. The other
      // styles have an edit field whose text may be the user's own, and it stays.
      if (FStyle == csDropDownList) SetText("");
      AMessage.Result = 0;
      return;
    case CB_SETDROPPEDWIDTH:
      FDroppedWidth = static_cast<int32_t>(AMessage.WParam);
      if (window != nullptr) window->DroppedWidthSet(FDroppedWidth);
      AMessage.Result = FDroppedWidth;
      return;
    case CB_GETDROPPEDWIDTH:
      // A negative FDroppedWidth means none was set, and the answer then follows the control's own
      // width.
      AMessage.Result = FDroppedWidth >= 0 ? FDroppedWidth : Width();
      return;
    case CB_GETDROPPEDSTATE:
      AMessage.Result = DroppedDown() ? 1 : 0;
      return;
    case CN_COMMAND:
      switch (AMessage.WParam) {
        case CBN_DROPDOWN:
          FDroppingDown = true;
          return;
        case CBN_CLOSEUP:
          FDroppingDown = false;
          return;
        case CBN_SELCHANGE: {
          const auto index = static_cast<int32_t>(AMessage.LParam);
          // The field is written directly, without SetItemIndex, which would return early for an
          // unchanged index. Picking the current item again therefore still runs Click and Change.
          // An index outside the items becomes -1 and leaves the text alone.
          FItemIndex = index >= 0 && index < count ? index : -1;
          if (FItemIndex >= 0) SetText(FItemList[static_cast<size_t>(FItemIndex)].Text);
          // Runs after the index and text are stored, so the OnClick and OnChange handlers read
          // the new pick.
          Click();
          Change();
          return;
        }
        case CBN_EDITCHANGE:
          Change();
          return;
        default:
          break;
      }
      break;
    case WM_SETFONT:
      // The base class must apply the font first, because HeightAdjust asks the window for the
      // height that suits it.
      TWinControl::WndProc(AMessage);
      HeightAdjust();
      return;
    default:
      break;
  }
  TWinControl::WndProc(AMessage);
}

// --- TCustomStaticText ---------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TCustomStaticText) { b.Prop("Caption", &TCustomStaticText::Text, &TCustomStaticText::SetText); }

KYX_IMPLEMENT_CLASS(TStaticText) {}

TCustomStaticText::TCustomStaticText(TComponent* AOwner) : TWinControl(AOwner) {
  SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csSetCaption, csReplicatable, csDoubleClicks});
  SetBounds(Left(), Top(), 65, 17);
}

TCustomStaticText::~TCustomStaticText() = default;

void TCustomStaticText::CreateParams(TCreateParams& AParams) {
  TWinControl::CreateParams(AParams);
  AParams.WinClassName = "STATIC";
  // SS_NOTIFY makes a static window report mouse clicks, which a plain one does not.
  AParams.Style |= SS_LEFT | SS_NOTIFY;
}

}  // namespace kyx
