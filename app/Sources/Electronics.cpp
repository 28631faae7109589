#include "app/Sources/Electronics.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TSoundcardDeviceBufferKind, "sdbkStandard", "sdbkRT", "sdbkHDAudio", "sdbkUSBRT", "sdbkUSB")

namespace {

constexpr const char* CBufferSizeNames[] = {"Standard", "RT", "HDAudio", "USBRT", "USB"};
constexpr int32_t CBufferSizeKindCount = 5;

}  // namespace

// --- Buffer sizes --------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TBufferSizeDefaults) {
  using T = TBufferSizeDefaults;
  b.Prop("Standard", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkStandard).Default(0);
  b.Prop("RT", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkRT).Default(T::CRTDefault__ms);
  b.Prop("HDAudio", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkHDAudio).Default(0);
  b.Prop("USBRT", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkUSBRT).Default(0);
  b.Prop("USB", &T::BufferSizeIndexGet, &T::BufferSizeIndexSet).Index(sdbkUSB).Default(0);
}

int32_t TBufferSizeDefaults::BufferSizeIndexGet(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < CBufferSizeKindCount);
  return FValues[AIndex];
}

void TBufferSizeDefaults::BufferSizeIndexSet(int32_t AIndex, int32_t AValue) {
  KYX_ASSERT(AIndex >= 0 && AIndex < CBufferSizeKindCount);
  PropertyUpdate(CBufferSizeNames[AIndex], FValues[AIndex], AValue);
}

int32_t TBufferSizeDefaults::BufferSizeGet(TSoundcardDeviceBufferKind AKind) const { return BufferSizeIndexGet(AKind); }

void TBufferSizeDefaults::BufferSizeSet(TSoundcardDeviceBufferKind AKind, int32_t AValue) {
  BufferSizeIndexSet(AKind, AValue);
}

int32_t TBufferSizeDefaults::ValueGet(TSoundcardDeviceBufferKind AKind) const {
  int32_t result = BufferSizeGet(AKind);
  if (result == 0 && (AKind == sdbkHDAudio || AKind == sdbkUSBRT)) result = BufferSizeGet(sdbkRT);
  if (result == 0 && AKind != sdbkStandard) result = BufferSizeGet(sdbkStandard);
  return result;
}

// --- Module registration -------------------------------------------------------------------------

namespace {

// The module has no texts or handlers of its own to register.
void ElectronicsInitialize() {}

}  // namespace

void Electronics_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Electronics"))
    units->UnitRegister("Electronics", &ElectronicsInitialize, nullptr, 2, false);
}

}  // namespace kyx
