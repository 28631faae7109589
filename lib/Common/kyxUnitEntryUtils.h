#pragma once
// The unit controller: the process-wide registry of the modules that have
// work to do at program start or end.
//
// Each library has one registration procedure (kyxCommon_Register in
// lib/Common/kyxCommon_Registration.h, kyxMath_Register, ..., kyxDSP_Register)
// that first calls the registration of the libraries below it and then
// registers its own modules in a fixed order; the program's main and every
// test program's main call the registration of the top library they use
// before anything else. Nothing registers from a static initialiser: their
// order across source files is the linker's, and a static library drops the
// object files that nothing references. The program's start-up then runs
// every initialisation procedure once, by group and registration order, and
// at the end the finalisation procedures in the reverse order, each at most
// once. A procedure that fails is reported in a message box (through the
// prompt service of platform/rtl/Prompt.h) whose Abort, Retry and Ignore
// buttons stop the pass, run the module again, or go on with the next one.
//
//   // in kyxFoo.cpp: declared in the library's registration header, called
//   // by the library's registration procedure at the module's place
//   void kyxFoo_UnitRegister() {
//     TkyxUnitController* units = TkyxUnitController::Instance();
//     if (!units->IsUnitRegistered("kyxFoo"))
//       units->UnitRegister("kyxFoo", &FooInitialize, &FooFinalize, 2, false);
//   }
//
//   // in the program block
//   kyxDSP_Register();
//   if (!TkyxUnitController::Instance()->InitializeUnits()) return 1;   // Abort
//   ... message loop ...
//   TkyxUnitController::Instance()->FinalizeUnits();
//
// The registrations are idempotent: calling them again registers only what
// is missing, so after a FinalizeUnits (which empties the registry) a test
// gets the same modules back in the same order.
//
// Registration, initialisation and finalisation belong to the main thread;
// the controller takes no lock.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/Lists.h"
#include "platform/rtl/Object.h"

namespace kyx {

// A module's start-up or shut-down work; an empty function means none.
using TInitializeProc = std::function<void()>;
using TFinalizeProc = std::function<void()>;

// One registered module. Its values are given once, to the constructor; only
// the controller clears FinalizeProc once it has run.
class TkyxUnitEntry : public TObject {
  KYX_DECLARE_CLASS(TkyxUnitEntry, TObject)
public:
  TkyxUnitEntry(std::string AName, int32_t AID, int32_t AGroupID, TInitializeProc AInitializeProc,
                TFinalizeProc AFinalizeProc, bool AIgnoreExceptions);
  ~TkyxUnitEntry() override;

  // Empty once it has run without failure.
  const TFinalizeProc& FinalizeProc() const { return FFinalizeProc; }
  // The primary key of the run order, smaller first.
  int32_t GroupID() const { return FGroupID; }
  // The 0-based registration position: the secondary key of the run order.
  int32_t ID() const { return FID; }
  // A failing procedure of this module is skipped without asking the user.
  bool IgnoreExceptions() const { return FIgnoreExceptions; }
  const TInitializeProc& InitializeProc() const { return FInitializeProc; }
  // Unique in the registry, compared without regard to letter case.
  const std::string& Name() const { return FName; }

private:
  friend class TkyxUnitController;

  TFinalizeProc FFinalizeProc;
  int32_t FGroupID;
  int32_t FID;
  bool FIgnoreExceptions;
  TInitializeProc FInitializeProc;
  std::string FName;
};

// The registry's list; it owns and frees its entries.
class TkyxUnitEntries : public TObjectListT<TkyxUnitEntry> {
  KYX_DECLARE_CLASS(TkyxUnitEntries, TObjectList)
public:
  TkyxUnitEntries() : TObjectListT<TkyxUnitEntry>(true) {}
  ~TkyxUnitEntries() override;

  // The entry at AIndex; EListError outside the list, an assertion failure
  // for an item that is not a TkyxUnitEntry.
  TkyxUnitEntry* ItemGet(int32_t AIndex) const;
  // Appends a new entry whose ID is the current entry count. A name that is
  // registered already (letter case ignored) fails an assertion with the
  // message "Unit with name <AName> already registered" and adds nothing.
  TkyxUnitEntry* AddEntry(const std::string& AName, TInitializeProc AInitializeProc, TFinalizeProc AFinalizeProc,
                          int32_t AGroupID, bool AIgnoreExceptions);
};

class TkyxUnitController : public TObject {
  KYX_DECLARE_CLASS(TkyxUnitController, TObject)
public:
  // The program uses Instance; tests may run controllers of their own.
  TkyxUnitController();
  // Runs FinalizeUnits first, so that no registered module stays
  // unfinalised; failures that cannot be reported any more are dropped.
  ~TkyxUnitController() override;

  // The process-wide controller, created on the first call (the first
  // registration, unless something asked earlier) and freed at process
  // exit. The program runs FinalizeUnits itself before it returns from
  // main: the exit-time pass only catches what is left, at a time when
  // other modules' static objects may already be gone.
  static TkyxUnitController* Instance();

  // Adds an entry (see TkyxUnitEntries::AddEntry); either procedure may be
  // empty. The system's modules pass group 2 and do not ignore exceptions.
  void UnitRegister(const std::string& AName, TInitializeProc AInitializeProc, TFinalizeProc AFinalizeProc,
                    int32_t AGroupID, bool AIgnoreExceptions);
  // Whether a module of that name (letter case ignored) is registered and
  // not yet removed by a complete FinalizeUnits.
  bool IsUnitRegistered(const std::string& AName) const;

  // Sorts the registry by GroupID, then ID, and runs the initialisation
  // procedures in that order. A procedure that raises an Exception is
  // reported in a box captioned "Error" with the text
  //   "Exception in unit <Name> on initialization.\r\nError Message: <message>"
  // and the buttons Abort, Retry and Ignore (a module with IgnoreExceptions
  // is ignored without asking): Retry runs it again, Ignore goes on, Abort
  // stops and returns false. Anything that is not an Exception propagates.
  // Meant to run once.
  bool InitializeUnits();
  // Runs the finalisation procedures from the last entry to the first and
  // clears each one that ran without failure; failures are handled as in
  // InitializeUnits with "... on finalization.". Ignore leaves the failed
  // procedure in place. Abort returns false at once and keeps the entries;
  // a complete pass empties the registry. Each finalisation procedure
  // therefore runs at most once, however often this is called.
  bool FinalizeUnits();

  const TkyxUnitEntries& UnitEntries() const { return FUnitEntries; }

private:
  TkyxUnitEntries FUnitEntries;
};

}  // namespace kyx
