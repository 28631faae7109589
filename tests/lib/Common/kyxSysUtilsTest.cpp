/*
 * Tests helpers that reach the system through replaceable services, the process's command line and
 * environment look-ups. Where a service is involved, a test installs its own object, calls the
 * helper and then compares what the object received or what the helper answered. The installed
 * services and the arguments are shared by the process, so a test that changes them has to put
 * them back before the next one runs.
 */
#include "lib/Common/kyxSysUtils.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/Common/kyxShellUtils.h"
#include "lib/Common/kyxSystemUtils.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Keyboard.h"
#include "platform/rtl/KnownFolders.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// Remembers each request and answers with the one before it.
class TRecordingExecutionState : public TInterfacedObject, public IExecutionStateService {
public:
  std::vector<uint32_t> Requests;
  // The first request has no predecessor, so this value is its answer.
  uint32_t Current = ES_CONTINUOUS;
  uint32_t SetThreadExecutionState(uint32_t AFlags) override {
    Requests.push_back(AFlags);
    return std::exchange(Current, AFlags);
  }
  bool Available() const override { return true; }
};

class kyxSysUtilsExecutionState : public ::testing::Test {
protected:
  // The same object is installed through its interface and held here by its concrete type, which
  // keeps Requests readable. The service it replaces goes back in TearDown.
  void SetUp() override { FPrevious = ExecutionStateServiceSet(IRef<IExecutionStateService>(FService.get())); }
  void TearDown() override { ExecutionStateServiceSet(FPrevious); }
  IRef<TRecordingExecutionState> FService{new TRecordingExecutionState};
  IRef<IExecutionStateService> FPrevious;
};

TEST_F(kyxSysUtilsExecutionState, KeepThenRestoreOfZeroEndsTheRequest) {
  const uint32_t previous = ThreadExecutionStateKeep(false);
  EXPECT_EQ(previous, ES_CONTINUOUS);
  EXPECT_EQ(ThreadExecutionStateKeep(true), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  // Zero is not passed on as it stands: the service receives ES_CONTINUOUS alone, the third entry
  // below. A non-zero state goes through unchanged, as the fourth entry shows.
  ThreadExecutionStateRestore(0);
  ThreadExecutionStateRestore(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  const std::vector<uint32_t> expected = {ES_CONTINUOUS | ES_SYSTEM_REQUIRED,
                                          ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED, ES_CONTINUOUS,
                                          ES_CONTINUOUS | ES_SYSTEM_REQUIRED};
  EXPECT_EQ(FService->Requests, expected);
}

TEST(kyxSysUtils, ExecutionStateWithoutServiceAnswersZero) {
  // The default service cannot keep the system awake; nothing fails.
  auto previous = ExecutionStateServiceSet(IRef<IExecutionStateService>());
  // The answer 0 is what the caller later hands to the restore, so that must accept it too.
  EXPECT_EQ(ThreadExecutionStateKeep(true), 0u);
  ThreadExecutionStateRestore(0);
  ExecutionStateServiceSet(previous);
}

TEST(kyxSysUtils, DebugModeNeedsTheExactSwitch) {
  struct TCase {
    const char* Arg;
    bool Expected;
  };
  // The switch is matched whole, with both dashes and in lower case; a longer word that starts
  // with it does not count.
  for (const TCase& c : {TCase{"-debug", false}, TCase{"--Debug", false}, TCase{"--debug", true},
                         TCase{"--debugger", false}}) {
    CommandLineArgsSet({"station", c.Arg});
    EXPECT_EQ(DebugModeCheck(), c.Expected) << c.Arg;
  }
  CommandLineArgsReset();
}

TEST(kyxSysUtils, GUIDStringNewIsBracedUpperCaseAndNew) {
  const std::string a = GUIDStringNew();
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})"))) << a;
  EXPECT_NE(GUIDStringNew(), a);
}

TEST(kyxSysUtils, AnyKeyDownCheckAsksTheKeyboardStateService) {
  class TFakeKeyboard : public TInterfacedObject, public IKeyboardStateService {
  public:
    bool AnyKeyDown() override { return Down; }
    bool Down = false;
  };
  // A service already in place would make the next check depend on the real keyboard, so the test
  // stops here.
  ASSERT_EQ(KeyboardStateServiceGet(), nullptr);
  EXPECT_FALSE(AnyKeyDownCheck());  // no user interface: nothing is seen
  auto keyboard = MakeRef<TFakeKeyboard>();
  TServiceScope<IKeyboardStateService> scope(KeyboardStateServiceSlot, keyboard);
  EXPECT_FALSE(AnyKeyDownCheck());
  keyboard->Down = true;
  EXPECT_TRUE(AnyKeyDownCheck());
}

TEST(kyxShellUtils, KnownFolderEndsWithSeparatorAndUnknownIdRaises) {
  // The look-up makes the folder: in a home of the test's own.
  test::TTestHomeScope home;
  const std::string path = ShellFolderPathGet(CSIDL_LOCAL_APPDATA);
  EXPECT_EQ(path, home.Home() + "/.local/share/");
  try {
    ShellFolderPathGet(9999);
    FAIL() << "no exception";
  } catch (const EOSError&) {
    FAIL() << "the general exception is expected";
  } catch (const Exception& e) {
    // A search limited to position 0 tests only the start of the message, leaving the error number
    // and its text open.
    EXPECT_EQ(e.Message().rfind("Failed to get shell folder with ID = 9999\r\nError: (", 0), 0u) << e.Message();
    EXPECT_EQ(e.Message().back(), ' ');
  }
}

TEST(kyxSystemUtils, ComputerNameIsReadOnceAndKept) {
  const std::string name = ComputerNameGet();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name, GetComputerName());
  EXPECT_EQ(ComputerNameGet(), name);
  EXPECT_TRUE(OSVistaOrLaterCheck());
}

}  // namespace
}  // namespace kyx
