#include "platform/rtl/ActnList.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TAction) {
  b.Prop("Enabled", &TAction::Enabled, &TAction::SetEnabled).Default(true);
  b.Prop("DisableIfNoHandler", &TAction::DisableIfNoHandler, &TAction::SetDisableIfNoHandler).Default(true);
}

TAction::TAction(TComponent* AOwner) : TComponent(AOwner) {}

TAction::~TAction() = default;

void TAction::SetEnabled(bool AValue) { FEnabled = AValue; }

bool TAction::Execute() {
  if (!FEnabled) return false;
  if (!OnExecute) {
    if (FDisableIfNoHandler) FEnabled = false;
    return false;
  }
  OnExecute(this);
  return true;
}

}  // namespace kyx
