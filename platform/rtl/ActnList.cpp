/*
 * Keeps an action's state and runs its handlers on request. The setters only store, and Update
 * leaves any change of state to OnUpdate.
 */
#include "platform/rtl/ActnList.h"

namespace kyx {

// These defaults match the field initialisers in the header; change both together.
KYX_IMPLEMENT_CLASS(TAction) {
  b.Prop("Enabled", &TAction::Enabled, &TAction::SetEnabled).Default(true);
  b.Prop("Checked", &TAction::Checked, &TAction::SetChecked).Default(false);
  b.Prop("DisableIfNoHandler", &TAction::DisableIfNoHandler, &TAction::SetDisableIfNoHandler).Default(true);
}

TAction::TAction(TComponent* AOwner) : TComponent(AOwner) {}

TAction::~TAction() = default;

void TAction::SetEnabled(bool AValue) { FEnabled = AValue; }

void TAction::SetChecked(bool AValue) { FChecked = AValue; }

bool TAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

bool TAction::Execute() {
  if (!FEnabled) return false;
  if (!OnExecute) {
    // The action stays disabled even if a handler is assigned later, until SetEnabled(true).
    if (FDisableIfNoHandler) FEnabled = false;
    return false;
  }
  OnExecute(this);
  return true;
}

}  // namespace kyx
