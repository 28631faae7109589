// A program that leaves the unit finalisations to process exit runs them
// from the unit controller's static destructor, after the static objects
// constructed later than the controller. The localizer's finalisation gives
// back the string-table replacements it installed: the table of
// replacements must still be there then. (Reading freed memory does not
// always crash; the AddressSanitizer run reports it.)
//
// The modules register from main, but anything may ask for the controller
// earlier. This file makes it during its own static initialisation, before
// the library modules' static objects exist, so the finalisations run after
// everything else at exit.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Resources.h"

namespace kyx {
namespace {

[[maybe_unused]] const bool GControllerMadeFirst = (TkyxUnitController::Instance(), true);

const TResStringRec SExitTestText{"Compiled-in text"};

TEST(kyxLocalizer_Exit, FinalisationAtExitGivesBackReplacedStrings) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    TkyxLocalizerItem* item = TkyxLocalizer::Instance()->Add_Resource("ExitTest.Text", &SExitTestText, "");
    item->Text = "Replaced text";
    item->Localize();
    std::exit(LoadResString(&SExitTestText) == "Replaced text" ? 0 : 3);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace kyx
