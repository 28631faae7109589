/*
 * Checks how an action runs its execute and update handlers and when it turns itself off. A
 * receiver object serves as the handler: it counts its runs, keeps the sender and can be told to
 * throw. Execution depends on the enabled state and on a handler being set, while an update
 * depends on the handler alone. A derived action that wraps the inherited execution shows when a
 * subclass sees the state change.
 */
#include "platform/rtl/ActnList.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

class TActionReceiver : public TObject {
public:
  void Run(TObject* ASender) {
    // Counted before the throw, so a failing run still shows in Runs.
    ++Runs;
    Sender = ASender;
    if (Fail) throw EInvalidOperation("handler failed");
  }
  int Runs = 0;
  TObject* Sender = nullptr;
  bool Fail = false;
};

TEST(ActnList, ExecuteRunsTheHandlerOfAnEnabledAction) {
  TComponent owner(nullptr);
  auto* action = new TAction(&owner);
  TActionReceiver receiver;
  action->OnExecute = TNotifyEvent::Of(&receiver, &TActionReceiver::Run);
  EXPECT_TRUE(action->Execute());
  EXPECT_EQ(receiver.Runs, 1);
  EXPECT_EQ(receiver.Sender, action);
  EXPECT_TRUE(action->Enabled());

  action->SetEnabled(false);
  EXPECT_FALSE(action->Execute());
  EXPECT_EQ(receiver.Runs, 1);

  action->SetEnabled(true);
  // The handler's exception passes out of Execute and leaves the action enabled, unlike a missing
  // handler.
  receiver.Fail = true;
  EXPECT_THROW(action->Execute(), EInvalidOperation);
  EXPECT_TRUE(action->Enabled());
}

TEST(ActnList, UpdateRunsItsHandlerWhateverTheStateAndCheckedIsStored) {
  TComponent owner(nullptr);
  auto* action = new TAction(&owner);
  EXPECT_FALSE(action->Checked());
  EXPECT_FALSE(action->Update()) << "no handler";
  TActionReceiver receiver;
  action->OnUpdate = TNotifyEvent::Of(&receiver, &TActionReceiver::Run);
  // Disabled on purpose: the update handler must still run, or it could never enable the action
  // again.
  action->SetEnabled(false);
  EXPECT_TRUE(action->Update());
  EXPECT_EQ(receiver.Runs, 1);
  EXPECT_EQ(receiver.Sender, action);
  action->SetChecked(true);
  EXPECT_TRUE(action->Checked());
  receiver.Fail = true;
  EXPECT_THROW(action->Update(), EInvalidOperation);
}

TEST(ActnList, AnActionWithoutHandlerDisablesItselfUnlessToldNotTo) {
  struct TCase {
    bool DisableIfNoHandler;
    bool EnabledAfter;
  };
  for (const TCase c : {TCase{true, false}, TCase{false, true}}) {
    TAction action(nullptr);
    action.SetDisableIfNoHandler(c.DisableIfNoHandler);
    // Execute reports false in both cases; the flag decides just whether the action is left
    // disabled.
    EXPECT_FALSE(action.Execute());
    EXPECT_EQ(action.Enabled(), c.EnabledAfter) << c.DisableIfNoHandler;
  }
}

// The message box's caption action: runs the platform's execution, which
// leaves it disabled, does its own work and enables itself again.
class TReEnablingAction : public TAction {
public:
  using TAction::TAction;
  bool Execute() override {
    InheritedResult = TAction::Execute();
    EnabledAfterInherited = Enabled();
    SetEnabled(true);
    return true;
  }
  // Both results start as true, so the false values expected later prove that Execute stored them.
  bool InheritedResult = true;
  bool EnabledAfterInherited = true;
};

TEST(ActnList, ADerivedActionSeesTheInheritedExecutionDisableIt) {
  TReEnablingAction action(nullptr);
  EXPECT_TRUE(action.Enabled());
  EXPECT_TRUE(action.DisableIfNoHandler());
  EXPECT_TRUE(action.Execute());
  EXPECT_FALSE(action.InheritedResult);
  EXPECT_FALSE(action.EnabledAfterInherited);
  EXPECT_TRUE(action.Enabled());
}

}  // namespace
}  // namespace kyx
