/*
 * Keeps an ordered list of named modules and runs their start-up and shut-down procedures.
 * Registration appends entries to one list held by the controller; the start-up pass sorts that
 * list and walks it forwards, and the shut-down pass walks it backwards by index, relying on the
 * order the sort left behind. Both passes send a raised Exception through the same question
 * helper, whose answer decides whether the index moves, stays or the pass ends. Registration must
 * come before the start-up pass, and a completed shut-down pass leaves the list empty for a new
 * round.
 */
#include "lib/Common/kyxUnitEntryUtils.h"

#include <memory>
#include <utility>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxUnitEntry) {}
KYX_IMPLEMENT_CLASS(TkyxUnitEntries) {}
KYX_IMPLEMENT_CLASS(TkyxUnitController) {}

namespace {

enum class TFailureAnswer { Abort, Retry, Ignore };

// Asks the user what to do about a failed procedure; modules that ignore
// their exceptions are not asked.
TFailureAnswer FailureAsk(const TkyxUnitEntry& AEntry, const char* AWhenFormat, const Exception& AError) {
  // Tested before the text is built, so a module that ignores its exceptions fails without any
  // message box.
  if (AEntry.IgnoreExceptions()) return TFailureAnswer::Ignore;
  const std::string text =
      Format(AWhenFormat, {AEntry.Name()}) + "\r\n" + "Error Message: " + AError.Message();
  switch (MessageBox("Error", text, mtError, {mbAbort, mbRetry, mbIgnore})) {
    case mrAbort: return TFailureAnswer::Abort;
    case mrRetry: return TFailureAnswer::Retry;
    default:
      // A box closed without a button lets the program go on rather than
      // stop it or loop on the failing module.
      return TFailureAnswer::Ignore;
  }
}

}  // namespace

// --- TkyxUnitEntry ------------------------------------------------------------

TkyxUnitEntry::TkyxUnitEntry(std::string AName, int32_t AID, int32_t AGroupID, TInitializeProc AInitializeProc,
                             TFinalizeProc AFinalizeProc, bool AIgnoreExceptions)
    : FFinalizeProc(std::move(AFinalizeProc)),
      FGroupID(AGroupID),
      FID(AID),
      FIgnoreExceptions(AIgnoreExceptions),
      FInitializeProc(std::move(AInitializeProc)),
      FName(std::move(AName)) {}

TkyxUnitEntry::~TkyxUnitEntry() = default;

// --- TkyxUnitEntries ----------------------------------------------------------

TkyxUnitEntries::~TkyxUnitEntries() = default;

TkyxUnitEntry* TkyxUnitEntries::ItemGet(int32_t AIndex) const {
  TObject* item = TObjectList::Items(AIndex);
  // The list stores plain TObject pointers, so the class is checked before the static_cast below,
  // which checks nothing itself.
  KYX_ASSERT(item != nullptr && item->InheritsFrom(TkyxUnitEntry::StaticClass()));
  return static_cast<TkyxUnitEntry*>(item);
}

TkyxUnitEntry* TkyxUnitEntries::AddEntry(const std::string& AName, TInitializeProc AInitializeProc,
                                         TFinalizeProc AFinalizeProc, int32_t AGroupID, bool AIgnoreExceptions) {
  for (int32_t i = 0; i < Count(); ++i) {
    if (SameText(ItemGet(i)->Name(), AName)) {
      const std::string text = Format("Unit with name %s already registered", {AName});
      AssertFailed(text.c_str(), __FILE__, __LINE__);
    }
  }
  // Count is read before the entry is added, so the ID equals its position: the first entry gets
  // 0, the third gets 2.
  auto entry = std::make_unique<TkyxUnitEntry>(AName, Count(), AGroupID, std::move(AInitializeProc),
                                               std::move(AFinalizeProc), AIgnoreExceptions);
  // The unique_ptr still holds the entry during Add, so it is freed if Add throws. Once the list
  // owns it, release prevents a second delete.
  Add(entry.get());
  return entry.release();
}

// --- TkyxUnitController -------------------------------------------------------

TkyxUnitController::TkyxUnitController() = default;

TkyxUnitController::~TkyxUnitController() {
  try {
    // The result is ignored: even after an Abort, destruction goes on and the list frees its
    // remaining entries.
    FinalizeUnits();
  } catch (...) {
    // Nobody is left to report to, and a destructor must not raise.
  }
}

TkyxUnitController* TkyxUnitController::Instance() {
  // Freed after the static objects constructed later than it, before those
  // constructed earlier.
  static const std::unique_ptr<TkyxUnitController> instance(new TkyxUnitController());
  // The static unique_ptr keeps ownership, so callers must not delete the result.
  return instance.get();
}

void TkyxUnitController::UnitRegister(const std::string& AName, TInitializeProc AInitializeProc,
                                      TFinalizeProc AFinalizeProc, int32_t AGroupID, bool AIgnoreExceptions) {
  FUnitEntries.AddEntry(AName, std::move(AInitializeProc), std::move(AFinalizeProc), AGroupID, AIgnoreExceptions);
}

bool TkyxUnitController::IsUnitRegistered(const std::string& AName) const {
  for (int32_t i = 0; i < FUnitEntries.Count(); ++i)
    if (SameText(FUnitEntries.ItemGet(i)->Name(), AName)) return true;
  return false;
}

bool TkyxUnitController::InitializeUnits() {
  // Groups 2, 1, 2 registered with IDs 0, 1, 2 run in the ID order 1, 0, 2. The keys are compared
  // rather than subtracted, which could overflow for distant group numbers. The sort happens once,
  // so a module registered during the pass runs last whatever its group.
  FUnitEntries.Sort([](void* A, void* B) {
    const auto* a = static_cast<const TkyxUnitEntry*>(static_cast<TObject*>(A));
    const auto* b = static_cast<const TkyxUnitEntry*>(static_cast<TObject*>(B));
    if (a->GroupID() != b->GroupID()) return a->GroupID() < b->GroupID() ? -1 : 1;
    if (a->ID() != b->ID()) return a->ID() < b->ID() ? -1 : 1;
    return 0;
  });

  // The count is read anew each round: a module may register another one
  // from its initialisation.
  int32_t i = 0;
  while (i < FUnitEntries.Count()) {
    TkyxUnitEntry* entry = FUnitEntries.ItemGet(i);
    try {
      // A copy: the procedure may register modules and so move the list.
      const TInitializeProc proc = entry->InitializeProc();
      if (proc) proc();
      // Reached only when the procedure returns normally. After an exception the index still
      // points at the failed entry, so Retry needs only to leave the switch for the loop to run it
      // again.
      ++i;
    } catch (const Exception& e) {
      switch (FailureAsk(*entry, "Exception in unit %s on initialization.", e)) {
        case TFailureAnswer::Abort: return false;
        case TFailureAnswer::Retry: break;
        case TFailureAnswer::Ignore: ++i; break;
      }
    }
  }
  return true;
}

bool TkyxUnitController::FinalizeUnits() {
  int32_t i = FUnitEntries.Count() - 1;
  while (i >= 0) {
    TkyxUnitEntry* entry = FUnitEntries.ItemGet(i);
    try {
      const TFinalizeProc proc = entry->FinalizeProc();
      if (proc) proc();
      // Clearing after success lets a later call pass over finished work. With three entries and
      // an Abort at index 1, the next call finds index 2 empty and resumes at index 1.
      entry->FFinalizeProc = nullptr;
      --i;
    } catch (const Exception& e) {
      switch (FailureAsk(*entry, "Exception in unit %s on finalization.", e)) {
        case TFailureAnswer::Abort: return false;
        case TFailureAnswer::Retry: break;
        case TFailureAnswer::Ignore: --i; break;
      }
    }
  }
  // Frees the entries, so pointers obtained from ItemGet or AddEntry are no longer valid. Names
  // become available again and IDs restart at 0.
  FUnitEntries.Clear();
  return true;
}

}  // namespace kyx
