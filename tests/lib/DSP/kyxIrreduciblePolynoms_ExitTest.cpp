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

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxIrreduciblePolynoms.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"

namespace kyx {
namespace {

[[maybe_unused]] const bool GControllerMadeFirst = (TkyxUnitController::Instance(), true);

// The exit status of a child process that runs AWork and then leaves
// through exit(), so that the static destructors run; -1 for a signal.
template <class TWork>
int ExitStatusOfChildRunning(TWork AWork) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    AWork();
    std::exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(kyxIrreduciblePolynoms_Exit, FinalisationAtExitFindsTheTable) {
  const int status = ExitStatusOfChildRunning([] {
    TkyxSignalGenerator_MLS* generator = Create<TkyxSignalGenerator_MLS>();
    generator->PolynomDegreeSet(16);
    std::vector<double> samples(64);
    generator->SamplesGet(samples.data(), 64, false);
    delete generator;
  });
  EXPECT_EQ(status, 0) << "the process did not end cleanly (-1: killed by a signal)";
}

TEST(kyxIrreduciblePolynoms_Exit, TableComesBackAfterTheFinalisation) {
  // A finalisation that ran (here in a child, so that this process keeps
  // its modules) leaves a table that the next request makes anew.
  const int status = ExitStatusOfChildRunning([] {
    IrreduciblePolynomsGet();
    TkyxUnitController::Instance()->FinalizeUnits();
    TkyxIrreduciblePolynoms* table = IrreduciblePolynomsGet();
    std::exit(table != nullptr && table->Count() == 27 && table->ByDegreeGet(12) != nullptr ? 0 : 3);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kyx
