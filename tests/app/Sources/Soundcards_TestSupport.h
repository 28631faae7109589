#pragma once
// What the sound-card tests share: a file's bytes, a list that is freed
// (not saved) at the end of its scope, a report of a list's cards and
// devices, a temporary home with the module started, and runs in a child
// process on linked virtual cards (the process-wide host configuration
// lives until the end of its process).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

// The file's bytes; empty when it cannot be read.
inline std::string SoundcardsTestRead(const std::string& APath) { return SourcesTestFileRead(APath); }

struct TSoundcardsTestListDelete {
  void operator()(TSoundcards* AList) const { delete AList; }
};
using TSoundcardsTestList = std::unique_ptr<TSoundcards, TSoundcardsTestListDelete>;

// One line per card: "card <id>|<caption>|<connected>", then one line per
// device: "in <id>|<caption>|<connected>" or "out ...".
inline std::string SoundcardsTestListReport(TSoundcards* AList) {
  std::string out;
  for (int32_t i = 0; i < AList->Count(); ++i) {
    TSoundcard* card = AList->ItemGet(i);
    out += "card " + card->ID() + "|" + card->Caption() + "|" + (card->Connected() ? "1" : "0") + "\n";
    for (TSoundcardDevices* devices : {static_cast<TSoundcardDevices*>(card->Inputs()),
                                       static_cast<TSoundcardDevices*>(card->Outputs())}) {
      for (int32_t d = 0; d < devices->Count(); ++d) {
        TSoundcardDevice* device = devices->ItemGet(d);
        out += std::string(devices == card->Inputs() ? "in " : "out ") + device->ID() + "|" + device->Caption() + "|" +
               (device->Connected() ? "1" : "0") + "\n";
      }
    }
  }
  return out;
}

// A temporary home (and the folders looked up in it) with the module
// started: the list's storage handler is registered.
class TSoundcardsTestHomeFixture : public testing::Test {
protected:
  void SetUp() override {
    Soundcards_UnitRegister();
    if (const TkyxUnitEntry* entry = ModuleTestEntryFind("Soundcards")) entry->InitializeProc()();
  }
  std::string Folder() const { return SoundcardsFolderGet(); }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
};

// Runs AWork in a child process with the module started and a recorder as
// the exception handler; the child's report (AWork's text, then the
// recorded messages after "messages:") comes back, or a failure text.
inline std::string SoundcardsTestChildRun(const std::vector<std::string>& AArgs,
                                          const std::function<std::string()>& AWork) {
  const std::string reportPath = std::string(::getenv("HOME")) + "/../report.txt";
  std::filesystem::remove(reportPath);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    int code = 0;
    try {
      std::vector<std::string> args = {"test_sources"};
      args.insert(args.end(), AArgs.begin(), AArgs.end());
      CommandLineArgsSet(args);
      Soundcards_UnitRegister();
      TkyxUnitController::Instance()->InitializeUnits();
      IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
      ApplicationExceptionHandlerSet(recorder);
      std::string report = AWork();
      report += "messages:\n";
      for (const std::string& m : recorder->Messages()) report += m + "\n";
      std::ofstream(reportPath, std::ios::binary) << report;
    } catch (const std::exception& e) {
      std::ofstream(reportPath, std::ios::binary) << "failed: " << e.what() << "\n";
      code = 3;
    }
    std::_Exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "no child";
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  return SoundcardsTestRead(reportPath);
}

// AWork with the first ARegistered of ACount linked virtual cards named
// APrefix + index registered; AWork gets the driver and the descriptions of
// the cards not registered yet, to add them later. The cards go again
// before the configuration lets go of the hardware.
inline std::string SoundcardsTestOnVirtualCards(
    uint32_t ACount, const std::string& APrefix, uint32_t ARegistered,
    const std::function<std::string(TkyxVirtualCardDriver*, std::vector<TkyxVirtualCardDescription>&)>& AWork) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  std::vector<TkyxVirtualCardDescription> cards = kyxVirtualCard_HostTestDescriptions(ACount, APrefix);
  std::vector<TkyxVirtualCardDescription> later;
  for (uint32_t i = 0; i < cards.size(); ++i) {
    if (i < ARegistered)
      driver->CardAdd(std::move(cards[i]));
    else
      later.push_back(std::move(cards[i]));
  }
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  std::string report = AWork(driver.get(), later);
  TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
  KsDriverUnregister(driver.get());
  return report;
}

// AWork with ACount linked virtual cards named APrefix + index registered.
inline std::string SoundcardsTestOnVirtualCards(uint32_t ACount, const std::string& APrefix,
                                                const std::function<std::string()>& AWork) {
  return SoundcardsTestOnVirtualCards(
      ACount, APrefix, ACount,
      [&](TkyxVirtualCardDriver*, std::vector<TkyxVirtualCardDescription>&) { return AWork(); });
}

}  // namespace kyx
