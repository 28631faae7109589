#pragma once
// Test helpers for the model's module registrations: the one unit entry of a
// module, and what a routine prints while the localizer holds a translation
// for one of the module's keys.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxUnitEntryUtils.h"

namespace kyx {

// The entry registered under AName; nullptr (and a test failure) unless
// there is exactly one.
inline const TkyxUnitEntry* ModuleTestEntryFind(const std::string& AName) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  const TkyxUnitEntry* entry = nullptr;
  int32_t found = 0;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() == AName) {
      entry = entries.ItemGet(i);
      ++found;
    }
  }
  EXPECT_EQ(found, 1) << AName;
  return found == 1 ? entry : nullptr;
}

// Registers a module twice through ARegister and checks that one entry of
// group 2 exists that does not ignore failures; then runs its start twice
// (a second start must register nothing twice). False when there is no
// such entry.
inline bool ModuleTestRegisterAndStart(const std::string& AName, void (*ARegister)()) {
  ARegister();
  ARegister();
  const TkyxUnitEntry* entry = ModuleTestEntryFind(AName);
  if (entry == nullptr) return false;
  EXPECT_EQ(entry->GroupID(), 2) << AName;
  EXPECT_FALSE(entry->IgnoreExceptions()) << AName;
  if (!entry->InitializeProc()) {
    ADD_FAILURE() << AName << " has no start";
    return false;
  }
  entry->InitializeProc()();
  entry->InitializeProc()();
  return true;
}

// AShow's result while the text registered under AKey reads ATranslation;
// the text is put back afterwards. Fails the test when the key is unknown or
// its English default is not AEnglish.
inline std::string ModuleTestTextShown(const char* AKey, const std::string& AEnglish, const std::string& ATranslation,
                                       const std::function<std::string()>& AShow) {
  TkyxLocalizerItem* item = nullptr;
  if (!TkyxLocalizer::Instance()->Find(AKey, item)) {
    ADD_FAILURE() << "not registered: " << AKey;
    return std::string();
  }
  EXPECT_EQ(item->TextDefault(), AEnglish) << AKey;
  auto* text = static_cast<std::string*>(item->Address);
  const std::string kept = *text;
  *text = ATranslation;
  std::string shown;
  try {
    shown = AShow();
  } catch (...) {
    *text = kept;
    throw;
  }
  *text = kept;
  return shown;
}

}  // namespace kyx
