#pragma once
// An action: a named command with an enabled state and one handler, run by
// whoever holds it (a menu item, a button, code that posts it). As on the
// original platform an action that has no handler disables itself when it
// is executed, unless told not to:
//
//   auto* action = new TAction(owner);
//   action->OnExecute = TNotifyEvent::Of(this, &TFoo::Run);
//   action->Execute();            // true: Run(action) was called
//
// A derived action may override Execute, call the inherited one and then
// do its own work (the message boxes' caption action does).
//
// User-interface thread only.

#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TAction : public TComponent {
  KYX_DECLARE_CLASS(TAction, TComponent)
public:
  explicit TAction(TComponent* AOwner);
  ~TAction() override;

  // New actions are enabled.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // New actions disable themselves when executed without a handler.
  bool DisableIfNoHandler() const { return FDisableIfNoHandler; }
  void SetDisableIfNoHandler(bool AValue) { FDisableIfNoHandler = AValue; }

  // Runs OnExecute (Sender = the action) when the action is enabled and has
  // a handler; true when the handler ran. Without a handler an enabled
  // action with DisableIfNoHandler becomes disabled. A disabled action does
  // nothing. The handler's exceptions pass on.
  virtual bool Execute();

  // Whether the command's state is on (a toggle); new actions are unchecked.
  bool Checked() const { return FChecked; }
  void SetChecked(bool AValue);
  // Runs OnUpdate (Sender = the action) so that its holder can refresh
  // Enabled and Checked; true when a handler ran. The handler's exceptions
  // pass on.
  virtual bool Update();

  TNotifyEvent OnExecute;
  TNotifyEvent OnUpdate;

private:
  bool FEnabled = true;
  bool FChecked = false;
  bool FDisableIfNoHandler = true;
};

}  // namespace kyx
