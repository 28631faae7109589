/*
 * Tests how the unit controller registers modules, runs their procedures and deals with one that
 * fails. The fixture registers lambdas that write to a call log and throw while a failure count is
 * set for them, and a scripted prompt service supplies the answer to the resulting question. A
 * test registers modules, sets failures and queues answers before it starts a pass, then compares
 * the log, the result and the prompts. The last two tests do without the fixture: one deletes a
 * controller of its own, the other inspects the shared instance.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Prompt.h"

namespace kyx {
namespace {

// Records the calls of the modules' procedures in order, as "I:<name>" and
// "F:<name>", and lets a procedure fail a given number of times.
class UnitControllerTest : public ::testing::Test {
protected:
  // A flag that is off leaves the procedure empty, so the controller gets an entry without it. The
  // lambdas capture this, so they may run only while the fixture's log and failure map exist.
  void Register(const std::string& AName, int32_t AGroupID = 2, bool AInit = true, bool AFinal = true,
                bool AIgnoreExceptions = false) {
    TInitializeProc init;
    TFinalizeProc final;
    if (AInit) init = [this, AName] { Call("I:" + AName); };
    if (AFinal) final = [this, AName] { Call("F:" + AName); };
    FController.UnitRegister(AName, init, final, AGroupID, AIgnoreExceptions);
  }

  // The call is logged before it may throw, so a failed attempt shows up in the log as well. With
  // a count of 1 the first call throws and a retry succeeds; a name without a count starts at zero
  // and does not fail.
  void Call(const std::string& ACall) {
    FCalls.push_back(ACall);
    int& failures = FFailures[ACall];
    if (failures > 0) {
      --failures;
      throw Exception("boom " + ACall);
    }
  }

  // Leaves the log empty, so the next comparison sees only calls made after this one.
  std::vector<std::string> TakeCalls() { return std::exchange(FCalls, {}); }

  // Has to be declared before FScope, which is initialised from it.
  IRef<TScriptedPromptService> FScript = MakeRef<TScriptedPromptService>();
  TPromptServiceScope FScope{FScript};
  std::vector<std::string> FCalls;
  // Remaining failures per call.
  std::map<std::string, int> FFailures;
  // Last: its destruction finalises what a test left, with the above.
  TkyxUnitController FController;
};

TEST_F(UnitControllerTest, NamesAreUniqueWithoutRegardToCaseAndIDsCountRegistrations) {
  Register("Abc");
  Register("Def");
  EXPECT_EQ(FController.UnitEntries().ItemGet(0)->ID(), 0);
  EXPECT_EQ(FController.UnitEntries().ItemGet(1)->ID(), 1);
  try {
    // Differs from the first name only in case. The message quotes the spelling of the rejected
    // call, not the registered one.
    Register("ABC");
    ADD_FAILURE() << "a second registration of one name was accepted";
  } catch (const EAssertionFailed& e) {
    // Searching backwards from position 0 yields 0 only if the message starts with this text. The
    // line number after it is left open, so moving the check in its source does not break the
    // test.
    EXPECT_EQ(e.Message().rfind("Unit with name ABC already registered (lib/Common/kyxUnitEntryUtils.cpp, line ", 0),
              0u)
        << e.Message();
  }
  EXPECT_EQ(FController.UnitEntries().Count(), 2);
  // The rejected name did not use up an ID.
  Register("Ghi");
  EXPECT_EQ(FController.UnitEntries().ItemGet(2)->ID(), 2);
}

TEST_F(UnitControllerTest, EntryKeepsWhatItWasRegisteredWith) {
  FController.UnitRegister("Mod", nullptr, [] {}, 7, true);
  const TkyxUnitEntry* entry = FController.UnitEntries().ItemGet(0);
  EXPECT_EQ(entry->Name(), "Mod");
  EXPECT_EQ(entry->GroupID(), 7);
  EXPECT_TRUE(entry->IgnoreExceptions());
  EXPECT_FALSE(entry->InitializeProc());
  EXPECT_TRUE(entry->FinalizeProc());
}

TEST_F(UnitControllerTest, InitialisationRunsByGroupThenRegistrationAndFinalisationExactlyBackwards) {
  // The groups are registered interleaved, and group 0 last, so neither plain registration order
  // nor an unstable sort by group would pass.
  Register("G2a", 2);
  Register("G1a", 1);
  Register("NoProcs", 1, false, false);
  Register("G2b", 2);
  Register("G1b", 1, true, false);
  Register("G0", 0, false, true);

  EXPECT_TRUE(FController.InitializeUnits());
  // G0 and NoProcs have no initialise procedure and leave no trace here, though they keep their
  // places in the list checked below.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"I:G1a", "I:G1b", "I:G2a", "I:G2b"}));
  std::vector<std::string> order;
  for (int32_t i = 0; i < FController.UnitEntries().Count(); ++i)
    order.push_back(FController.UnitEntries().ItemGet(i)->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"G0", "G1a", "NoProcs", "G1b", "G2a", "G2b"}));

  EXPECT_TRUE(FController.FinalizeUnits());
  // The sorted list read backwards, without G1b and NoProcs, which have no finalise procedure.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"F:G2b", "F:G2a", "F:G1a", "F:G0"}));
  EXPECT_EQ(FController.UnitEntries().Count(), 0);
  EXPECT_TRUE(FScript->Prompts().empty());
}

struct TAnswerCase {
  const char* Name;
  TModalResult Answer;
  bool Result;
  std::vector<std::string> Calls;
  // Found by GoogleTest when it prints a parameter, so a failure message shows the case's name.
  friend void PrintTo(const TAnswerCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }
};

class UnitControllerInitAnswerTest : public UnitControllerTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(UnitControllerInitAnswerTest, FailingInitialisationAsksAndFollowsTheAnswer) {
  const TAnswerCase& c = GetParam();
  Register("First");
  Register("Bad");
  Register("Last");
  // Only the first attempt fails, so one queued answer is enough even for the retry case.
  FFailures["I:Bad"] = 1;
  FScript->AnswerAdd(c.Answer);

  EXPECT_EQ(FController.InitializeUnits(), c.Result);
  EXPECT_EQ(TakeCalls(), c.Calls);
  const std::vector<TPromptRequest> prompts = FScript->Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].Caption, "Error");
  EXPECT_EQ(prompts[0].Text, "Exception in unit Bad on initialization.\r\nError Message: boom I:Bad");
  EXPECT_EQ(prompts[0].DlgType, mtError);
  EXPECT_EQ(prompts[0].Buttons, (TMsgDlgButtons{mbAbort, mbRetry, mbIgnore}));
  EXPECT_EQ(FScript->Failures(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnitControllerInitAnswerTest,
    ::testing::Values(TAnswerCase{"Retry", mrRetry, true, {"I:First", "I:Bad", "I:Bad", "I:Last"}},
                      TAnswerCase{"Ignore", mrIgnore, true, {"I:First", "I:Bad", "I:Last"}},
                      TAnswerCase{"Abort", mrAbort, false, {"I:First", "I:Bad"}}),
    [](const ::testing::TestParamInfo<TAnswerCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(UnitControllerTest, ModuleThatIgnoresExceptionsFailsSilently) {
  // The last argument makes the controller swallow this module's exceptions: both passes go on to
  // the other module and still return true, with no answer queued.
  Register("Quiet", 2, true, true, true);
  Register("Next");
  FFailures["I:Quiet"] = 1;
  FFailures["F:Quiet"] = 1;
  EXPECT_TRUE(FController.InitializeUnits());
  EXPECT_TRUE(FController.FinalizeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"I:Quiet", "I:Next", "F:Next", "F:Quiet"}));
  EXPECT_TRUE(FScript->Prompts().empty());
}

TEST_F(UnitControllerTest, FailureThatIsNoExceptionObjectPropagates) {
  // A std::runtime_error is not the Exception type that Call throws, so it leaves InitializeUnits
  // without a question, although the module does not ignore exceptions.
  FController.UnitRegister("Odd", [] { throw std::runtime_error("not ours"); }, nullptr, 2, false);
  EXPECT_THROW(FController.InitializeUnits(), std::runtime_error);
  EXPECT_TRUE(FScript->Prompts().empty());
}

TEST_F(UnitControllerTest, EachFinalisationRunsOnceHoweverOftenTheyAreCalled) {
  Register("A");
  Register("B", 2, true, false);
  EXPECT_TRUE(FController.InitializeUnits());
  TakeCalls();
  EXPECT_TRUE(FController.FinalizeUnits());
  EXPECT_TRUE(FController.FinalizeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"F:A"}));
}

TEST_F(UnitControllerTest, AbortDuringFinalisationKeepsTheRestForTheNextPass) {
  Register("A");
  Register("B");
  Register("C");
  FFailures["F:B"] = 1;
  FScript->AnswerAdd(mrAbort);
  EXPECT_FALSE(FController.FinalizeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"F:C", "F:B"}));
  // C has already run but its entry is still counted, so the count does not tell how many
  // finalisations are left. The second pass starts at B, whose single failure is used up.
  EXPECT_EQ(FController.UnitEntries().Count(), 3);
  EXPECT_EQ(FScript->Prompts().at(0).Text, "Exception in unit B on finalization.\r\nError Message: boom F:B");

  EXPECT_TRUE(FController.FinalizeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"F:B", "F:A"}));
  EXPECT_EQ(FController.UnitEntries().Count(), 0);
}

TEST_F(UnitControllerTest, RetryAndIgnoreDuringFinalisation) {
  Register("A");
  Register("B");
  Register("C");
  FFailures["F:C"] = 1;
  FFailures["F:B"] = 1;
  // Answers are used in the order they are queued and finalisation runs backwards, so the retry
  // goes to C and the ignore to B.
  FScript->AnswerAdd(mrRetry);
  FScript->AnswerAdd(mrIgnore);
  EXPECT_TRUE(FController.FinalizeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"F:C", "F:C", "F:B", "F:A"}));
  EXPECT_EQ(FScript->Prompts().size(), 2u);
  EXPECT_EQ(FController.UnitEntries().Count(), 0);
}

TEST_F(UnitControllerTest, ModuleRegisteredDuringInitialisationIsInitialisedToo) {
  // Late belongs to group 0, which sorts before the group of the module that is just running, and
  // must still be reached in the same pass. Loader's own lambda logs nothing.
  FController.UnitRegister("Loader", [this] { Register("Late", 0); }, nullptr, 2, false);
  EXPECT_TRUE(FController.InitializeUnits());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"I:Late"}));
}

TEST(UnitController, DestroyingTheControllerFinalisesWhatIsLeft) {
  int finalised = 0;
  auto* controller = new TkyxUnitController();
  controller->UnitRegister("A", nullptr, [&] { ++finalised; }, 2, false);
  delete controller;
  EXPECT_EQ(finalised, 1);
}

TEST(UnitController, StringUtilsRegistersItsSymbolsThroughTheTextRegistry) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  const TkyxUnitEntry* entry = nullptr;
  // The shared instance may hold other modules too, so the entry is looked up by name instead of
  // by a fixed index.
  for (int32_t i = 0; i < entries.Count(); ++i)
    if (entries.ItemGet(i)->Name() == "kyxStringUtils") entry = entries.ItemGet(i);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GroupID(), 2);
  EXPECT_FALSE(entry->IgnoreExceptions());
  EXPECT_FALSE(entry->FinalizeProc());
  ASSERT_TRUE(entry->InitializeProc());

  // Without a localizer the initialisation has nowhere to register.
  entry->InitializeProc()();

  class TRecordingRegistry : public TInterfacedObject, public IkyxTextRegistry {
  public:
    // Keeps the address it is handed, so the checks below can tell the variable itself from a copy
    // of its text.
    void TextRegister(const char* AKey, std::string* AText) override { Registered[AKey] = AText; }
    std::map<std::string, std::string*> Registered;
  };
  auto recorder = MakeRef<TRecordingRegistry>();
  {
    TServiceScope<IkyxTextRegistry> scope(TextRegistrySlot, recorder);
    entry->InitializeProc()();
  }
  std::map<std::string, std::string*>& registered = recorder->Registered;
  // Checked before the lookups, because operator[] on a map inserts a missing key and would change
  // the size.
  EXPECT_EQ(registered.size(), 12u);
  EXPECT_EQ(registered["SMetricPrefix_Mini"], &SMetricPrefix_Mini);
  EXPECT_EQ(registered["SMetricPrefix_Yocto"], &SMetricPrefix_Yocto);
  EXPECT_EQ(registered["SMetricPrefix_Giga"], &SMetricPrefix_Giga);
}

}  // namespace
}  // namespace kyx
