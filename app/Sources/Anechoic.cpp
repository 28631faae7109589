/*
 * Pairs a pretriggering delay with a time window and keeps their sample rates equal. Each part is
 * created by its own Force method, which copies the rate of the other part if there is one and
 * then subscribes to later changes. SampleRateChanged carries a change across in either direction.
 * After a load, the time window's rate decides.
 */
#include "app/Sources/Anechoic.h"

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TAnechoic) {
  using T = TAnechoic;
  b.Prop("Pretriggering", &T::Pretriggering, &T::PretriggeringSet);
  b.Prop("TimeWindow", &T::TimeWindow, &T::TimeWindowSet);
}

TAnechoic::TAnechoic(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

void TAnechoic::BeforeDestruction() {
  if (FPretriggering != nullptr) FPretriggering->ChangeNotificationsRemove(this);
  if (FTimeWindow != nullptr) FTimeWindow->ChangeNotificationsRemove(this);
  inherited::BeforeDestruction();
}

TAnechoic::~TAnechoic() {
  // Both fields are cleared before either delete, so SampleRateChanged would find null rather than
  // a part being destroyed.
  TElectronicsDelay* pretriggering = FPretriggering;
  TAcousticalDistance* window = FTimeWindow;
  FPretriggering = nullptr;
  FTimeWindow = nullptr;
  delete pretriggering;
  delete window;
}

void TAnechoic::DefaultsDefine() {
  inherited::DefaultsDefine();
  TElectronicsDelay* pretriggering = PretriggeringForce();
  TAcousticalDistance* window = TimeWindowForce();
  // The values are set silently so that defining defaults announces nothing. The lock also
  // switches off the limits, so the constants must lie within them. DefaultSet then records the
  // same numbers as the defaults.
  NotificationsSilentRun(pretriggering, [&] { pretriggering->ValueSet(CAnechoicPretriggeringDefault__ms); });
  NotificationsSilentRun(window, [&] { window->ValueSet(CAnechoicTimeWindowDefault__ms); });
  DefaultSet(pretriggering, "Value", CAnechoicPretriggeringDefault__ms);
  DefaultSet(window, "Value", CAnechoicTimeWindowDefault__ms);
}

TElectronicsDelay* TAnechoic::PretriggeringForce() {
  if (FPretriggering != nullptr) return FPretriggering;
  FPretriggering = Create<TElectronicsDelay>(this);
  // The rate is copied before subscribing, so this first alignment does not run SampleRateChanged.
  if (FTimeWindow != nullptr) FPretriggering->SampleRateSet(FTimeWindow->SampleRate());
  FPretriggering->ChangeNotificationsGet()->Add({"SampleRate"}, TNotifyEvent::Of(this, &TAnechoic::SampleRateChanged));
  return FPretriggering;
}

TAcousticalDistance* TAnechoic::TimeWindowForce() {
  if (FTimeWindow != nullptr) return FTimeWindow;
  FTimeWindow = Create<TAcousticalDistance>(this);
  if (FPretriggering != nullptr) FTimeWindow->SampleRateSet(FPretriggering->SampleRate());
  FTimeWindow->ChangeNotificationsGet()->Add({"SampleRate"}, TNotifyEvent::Of(this, &TAnechoic::SampleRateChanged));
  return FTimeWindow;
}

TElectronicsDelay* TAnechoic::Pretriggering() const { return const_cast<TAnechoic*>(this)->PretriggeringForce(); }

TAcousticalDistance* TAnechoic::TimeWindow() const { return const_cast<TAnechoic*>(this)->TimeWindowForce(); }

void TAnechoic::PretriggeringSet(TElectronicsDelay* AValue) {
  KYX_ASSERT(AValue != nullptr);
  TElectronicsDelay* pretriggering = PretriggeringForce();
  if (pretriggering == AValue || pretriggering->IsEqualTo(AValue)) return;
  pretriggering->Assign(AValue);
}

void TAnechoic::TimeWindowSet(TAcousticalDistance* AValue) {
  KYX_ASSERT(AValue != nullptr);
  TAcousticalDistance* window = TimeWindowForce();
  // Handing back the object's own part is a no-op, and so is an equal one; otherwise the part
  // stays in place and keeps its subscription.
  if (window == AValue || window->IsEqualTo(AValue)) return;
  window->Assign(AValue);
}

bool TAnechoic::IsEqualTo(const TAnechoic* AValue) const {
  return AValue != nullptr && TimeWindow()->IsEqualTo(AValue->TimeWindow()) &&
         Pretriggering()->IsEqualTo(AValue->Pretriggering());
}

// The sender decides the direction. If the window goes to 44100, the pretriggering is set to
// 44100; its own notification then sets the window to the rate it already holds, so the exchange
// ends there.
void TAnechoic::SampleRateChanged(TObject* ASender) {
  if (ASender == FTimeWindow && FTimeWindow != nullptr) {
    if (FPretriggering != nullptr) FPretriggering->SampleRateSet(FTimeWindow->SampleRate());
  } else if (ASender == FPretriggering && FPretriggering != nullptr && FTimeWindow != nullptr) {
    FTimeWindow->SampleRateSet(FPretriggering->SampleRate());
  }
}

void TAnechoic::LoadLimitsApply() {
  inherited::LoadLimitsApply();
  TElectronicsDelay* pretriggering = PretriggeringForce();
  const uint32_t rate = TimeWindowForce()->SampleRate();
  if (pretriggering->SampleRate() == rate) return;
  // A loaded window at 44100 with a pretriggering at 48000 leaves both at 44100. The lock keeps
  // this correction from being announced.
  NotificationsSilentRun(pretriggering, [&] { pretriggering->SampleRateSet(rate); });
}

void Anechoic_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Anechoic")) units->UnitRegister("Anechoic", nullptr, nullptr, 2, false);
}

}  // namespace kyx
