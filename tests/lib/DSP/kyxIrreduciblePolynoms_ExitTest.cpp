// A program that leaves the unit finalisations to process exit (the tests
// and benchmarks do) runs them from the unit controller's static destructor,
// which comes after the static objects constructed later than the
// controller: a module table that the finalisation reads must still be
// there then.
//
// The modules register from main, but anything may ask for the controller
// earlier. This file makes it during its own static initialisation, before
// the library modules' static objects exist, so the exit below runs the
// finalisations after everything else, as in the benchmark program that
// crashed there.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxIrreduciblePolynoms.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "tests/support/kyxTestInChild.h"

namespace kyx {
namespace {

[[maybe_unused]] const bool GControllerMadeFirst = (TkyxUnitController::Instance(), true);

// The work runs in a new process of this program (see kyxTestInChild.h)
// and leaves through exit(), so that the static destructors run; alarm
// ends a child that hangs.
TEST(kyxIrreduciblePolynoms_ExitChild, MakeATableAndExit) {
  if (!TestInChild()) GTEST_SKIP() << "runs as the child of kyxIrreduciblePolynoms_Exit";
  ::alarm(30);
  TkyxSignalGenerator_MLS* generator = Create<TkyxSignalGenerator_MLS>();
  generator->PolynomDegreeSet(16);
  std::vector<double> samples(64);
  generator->SamplesGet(samples.data(), 64, false);
  delete generator;
  std::exit(0);
}

TEST(kyxIrreduciblePolynoms_ExitChild, FinalizeAndAskAgain) {
  if (!TestInChild()) GTEST_SKIP() << "runs as the child of kyxIrreduciblePolynoms_Exit";
  ::alarm(30);
  IrreduciblePolynomsGet();
  TkyxUnitController::Instance()->FinalizeUnits();
  TkyxIrreduciblePolynoms* table = IrreduciblePolynomsGet();
  std::exit(table != nullptr && table->Count() == 27 && table->ByDegreeGet(12) != nullptr ? 0 : 3);
}

TEST(kyxIrreduciblePolynoms_Exit, FinalisationAtExitFindsTheTable) {
  EXPECT_EQ(TestInChildRun("kyxIrreduciblePolynoms_ExitChild.MakeATableAndExit"), 0)
      << "the process did not end cleanly (-1: killed by a signal)";
}

TEST(kyxIrreduciblePolynoms_Exit, TableComesBackAfterTheFinalisation) {
  // A finalisation that ran (in the child, so that this process keeps its
  // modules) leaves a table that the next request makes anew.
  EXPECT_EQ(TestInChildRun("kyxIrreduciblePolynoms_ExitChild.FinalizeAndAskAgain"), 0);
}

}  // namespace
}  // namespace kyx
