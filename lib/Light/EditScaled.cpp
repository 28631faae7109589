/*
 * Turns size messages into a font height and entry or Enter into a full selection. Entering
 * restarts a 1-ms timer, whose Fire selects the text; Enter selects at once, after DoExit. The
 * timer holds a reference to its edit, which owns it as a member.
 */
#include "lib/Light/EditScaled.h"

#include "platform/rtl/Canvas.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/Timers.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// --- Shared rules -------------------------------------------------------------

TEditSelectAllTimer::TEditSelectAllTimer(TCustomEdit& AEdit) : FEdit(AEdit) {}

TEditSelectAllTimer::~TEditSelectAllTimer() = default;

void TEditSelectAllTimer::Restart() {
  if (!FTimer) {
    FTimer = ClockServiceGet()->TimerCreate();
    FTimer->EnabledSet(false);
    FTimer->IntervalSet(1);
    FTimer->OnTimerSet([this] { Fire(); });
  }
  // Going through off makes switching on a real change even while the timer is already running.
  FTimer->EnabledSet(false);
  FTimer->EnabledSet(true);
}

bool TEditSelectAllTimer::Enabled() const { return FTimer && FTimer->Enabled(); }

void TEditSelectAllTimer::Fire() {
  // Stopped first, since a timer left running would select the text again and again while the user
  // types.
  FTimer->EnabledSet(false);
  FEdit.SelectAll();
}

// --- Scaled edit --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TEditScaled) {
  b.Prop("ReadOnly", &TEditScaled::ReadOnly, &TEditScaled::SetReadOnly).Default(false);
}

TEditScaled::TEditScaled(TComponent* AOwner) : TEdit(AOwner), FSelectAll(*this) { SetAutoSize(false); }

TEditScaled::~TEditScaled() = default;

void TEditScaled::WndProc(TMessage& AMessage) {
  // Cleared before the inherited call, so a size message sent during creation already finds 0.
  if (AMessage.Msg == WM_CREATE) FHeightAdjusted = 0;
  inherited::WndProc(AMessage);
  if (AMessage.Msg == WM_SIZE && !AutoSize())
    ScaledFontFromHeight(*this, CEditScaledFontRatio, FHeightAdjusted, FInFontResize);
}

void TEditScaled::DoEnter() {
  inherited::DoEnter();
  if (AutoSelect()) FSelectAll.Restart();
}

void TEditScaled::KeyPress(char16_t& AKey) {
  // A key that the inherited call changes, say to 0, no longer counts as Enter below.
  inherited::KeyPress(AKey);
  if (AKey == 13) {
    DoExit();
    SelectAll();
  }
}

void EditScaled_UnitRegister() {
  if (GetClass(TEditScaled::StaticClass()->Name()) != TEditScaled::StaticClass())
    RegisterClass(TEditScaled::StaticClass());
}

}  // namespace kyx
