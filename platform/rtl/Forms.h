#pragma once
// Forms and frames, and the process-wide stand-ins for the screen and the
// application: the list of forms, the main form, the active form and the
// application's pointer shape.
//
//   auto* form = new TForm(nullptr);          // joins Screen()->Forms
//   form->SetClientWidth(400);
//   form->SetClientHeight(300);
//   form->Show();                            // window made and shown
//   Screen()->ActiveForm();                  // the form that has the focus
//   delete form;                             // leaves the list
//
// A form is a top-level window; its bounds are in screen coordinates and
// cover the client area only: the frame and title bar belong to the window
// system, so Width and Height equal ClientWidth and ClientHeight. A form
// whose creation parameters carry WS_EX_NOACTIVATE is shown without taking
// the activation (the font measurements of the combo box use such a form,
// borderless and off-screen). A frame is a windowed control that groups
// controls inside another form.
//
// Main thread only. Showing a form needs the control service (Controls.h).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Controls.h"

namespace kyx {

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
KYX_DECLARE_ENUM_TYPEINFO(TFormBorderStyle)
// What closing a form does (OnClose may change it).
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
KYX_DECLARE_ENUM_TYPEINFO(TCloseAction)

using TCloseEvent = TMethod<void(TObject* Sender, TCloseAction& Action)>;

class TScrollingWinControl : public TWinControl {
  KYX_DECLARE_CLASS(TScrollingWinControl, TWinControl)
public:
  explicit TScrollingWinControl(TComponent* AOwner);
};

// --- Forms ---------------------------------------------------------------------

class TCustomForm : public TScrollingWinControl {
  KYX_DECLARE_CLASS(TCustomForm, TScrollingWinControl)
public:
  // Joins Screen()->Forms.
  explicit TCustomForm(TComponent* AOwner);
  // Leaves the forms list (and the main and active form when it was one).
  ~TCustomForm() override;
  void BeforeDestruction() override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  // Recreates the window when it exists.
  void SetBorderStyle(TFormBorderStyle AValue);

  // Shows the form and brings it to the front (activating it unless its
  // creation parameters say WS_EX_NOACTIVATE).
  void Show();
  // Hides the form (OnHide).
  void Hide();
  // OnClose decides: caHide (the default) hides, caFree frees the form
  // (later, when the events are processed), caNone keeps it.
  void Close();
  // Whether the form is the active one (it has the focus).
  bool Active() const { return FActive; }
  // The control that has, or will get, the focus within the form.
  TWinControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* AValue);

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;

  // --- Called by the platform side ---
  // The window system activated or deactivated the form.
  void ActiveChanged(bool AActive);
  // The user asked to close the window: Close.
  void CloseQuery();

protected:
  // Top-level window: no WS_CHILD; WS_POPUP for bsNone.
  void CreateParams(TCreateParams& AParams) override;
  void WndProc(TMessage& AMessage) override;
  void VisibleChanged() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  virtual void Activate();
  virtual void Deactivate();
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& AAction);

private:
  friend class TWinControl;

  TFormBorderStyle FBorderStyle = bsSizeable;
  bool FActive = false;
  TWinControl* FActiveControl = nullptr;
};

class TForm : public TCustomForm {
  KYX_DECLARE_CLASS(TForm, TCustomForm)
public:
  explicit TForm(TComponent* AOwner);
};

// A group of controls designed once and placed on forms (or other frames)
// as one windowed control.
class TCustomFrame : public TScrollingWinControl {
  KYX_DECLARE_CLASS(TCustomFrame, TScrollingWinControl)
public:
  explicit TCustomFrame(TComponent* AOwner);
};

class TFrame : public TCustomFrame {
  KYX_DECLARE_CLASS(TFrame, TCustomFrame)
public:
  explicit TFrame(TComponent* AOwner);
};

// --- Screen and application stand-ins ------------------------------------------

class TScreen : public TComponent {
  KYX_DECLARE_CLASS(TScreen, TComponent)
public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;

  // Every form that exists, in the order they were made.
  int32_t FormCount() const { return static_cast<int32_t>(FForms.size()); }
  // Raises EListError outside 0..FormCount-1.
  TCustomForm* Forms(int32_t AIndex) const;
  // The form that has the focus; nullptr when none of ours has it.
  TCustomForm* ActiveForm() const { return FActiveForm; }
  // The focused control of the active form.
  TWinControl* ActiveControl() const;
  // The pointer shape over the whole application; crDefault lets each
  // control show its own.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor AValue);

  // --- Kept by the forms ---
  void FormAdd(TCustomForm* AForm);
  void FormRemove(TCustomForm* AForm);
  void ActiveFormSet(TCustomForm* AForm);

private:
  std::vector<TCustomForm*> FForms;
  TCustomForm* FActiveForm = nullptr;
  TCursor FCursor = crDefault;
};

class TApplication : public TComponent {
  KYX_DECLARE_CLASS(TApplication, TComponent)
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // The program's main window as set; nullptr once it is freed.
  TCustomForm* MainForm() const { return FMainForm; }
  void SetMainForm(TCustomForm* AValue);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  // Runs the pending user-interface events once (the control service's),
  // then frees the forms that closed with caFree.
  void ProcessMessages();

  // --- Kept by the forms ---
  void FormDestroyed(TCustomForm* AForm);
  // Frees AForm at the next ProcessMessages.
  void FormReleaseLater(TCustomForm* AForm);

private:
  void ReleasedFree();

  TCustomForm* FMainForm = nullptr;
  std::string FTitle;
  std::vector<TCustomForm*> FReleased;
};

// The process-wide screen and application, made on first use and kept to
// the end of the process.
TScreen* Screen();
TApplication* Application();

}  // namespace kyx
