#include "app/Sources/Soundcards.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "lib/Common/kyxUnitEntryUtils.h"

namespace kyx {

std::string SSoundcardReference_Invalid = "<no soundcard>";
std::string SSoundcardInputReference_Invalid = "<no input device>";
std::string SSoundcardOutputReference_Invalid = "<no output device>";

// --- Module registration ----------------------------------------------------------------

namespace {

void SoundcardsInitialize() {
  ModuleTextsRegister({
      {"SSoundcardReference_Invalid", &SSoundcardReference_Invalid},
      {"SSoundcardInputReference_Invalid", &SSoundcardInputReference_Invalid},
      {"SSoundcardOutputReference_Invalid", &SSoundcardOutputReference_Invalid},
      {"SSoundcardDeviceLevelUnit_V", &SSoundcardDeviceLevelUnit_V},
      {"SSoundcardDeviceLevelUnit_dBV", &SSoundcardDeviceLevelUnit_dBV},
  });
}

}  // namespace

void Soundcards_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("Soundcards")) units->UnitRegister("Soundcards", &SoundcardsInitialize, nullptr, 2, false);
}

}  // namespace kyx
