#pragma once
// Runs the start-up work of single modules in a test. A test program does
// not run the whole unit initialisation: a second pass over every module
// would register some of them twice and stop at the controller's question.
//
//   GraphTestUnitInitialize("kyxGraphColorSchemes");   // the five schemes are registered
//
// The module's initialisation must tolerate running again.

#include <string>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

// The initialisation of the registered module AName; Exception when no
// module of that name is registered.
inline void GraphTestUnitInitialize(const std::string& AName) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  for (int32_t i = 0; i < entries.Count(); ++i) {
    TkyxUnitEntry* entry = entries.ItemGet(i);
    if (entry->Name() != AName) continue;
    if (entry->InitializeProc()) entry->InitializeProc()();
    return;
  }
  throw Exception("No module " + AName + " is registered");
}

}  // namespace kyx
