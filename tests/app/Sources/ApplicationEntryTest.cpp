// Application entry: one process-wide entry made on first use and unusable
// after the module's finalization; settings released before the editor
// without writing anything; Save copying the editor's last tool into the
// settings; the shortcuts into the electronics.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/ToolEditor.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/RTL/kyxCommandLine.h"
#include "tests/app/Sources/ApplicationSettingsTestSupport.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;


// Records which watched object is freed, in order.
class TAppEntryTest_FreeRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TAppEntryTest_FreeRecorder, TkyxPersistent)
public:
  std::vector<std::string> Freed;
  void Watch(TObject* AObject, const std::string& AName) {
    FNames[AObject] = AName;
    FreeNotificationAddTo(AObject, TNotifyEvent::Of(this, &TAppEntryTest_FreeRecorder::ObjectFreed));
  }
  void ObjectFreed(TObject* ASender) { Freed.push_back(FNames[ASender]); }

private:
  std::map<TObject*, std::string> FNames;
};
KYX_IMPLEMENT_CLASS(TAppEntryTest_FreeRecorder) {}

class AppEntryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApplicationSettingsTestModulesStart();
    FCulture = TkyxLocalizer::Instance()->CultureName();
  }
  void TearDown() override {
    FEntry.reset();
    TkyxLocalizer::Instance()->CultureNameSet(FCulture);
  }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  std::string FCulture;
  std::unique_ptr<TApplicationEntry> FEntry{Create<TApplicationEntry>(nullptr)};
};

// The entry's module comes last, after the settings' module, which comes
// after the graph settings.
TEST(AppEntryModule, RegistersAStartAndAFinalizationAfterTheSettings) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("ApplicationEntry", &ApplicationEntry_UnitRegister));
  kyxSources_Register();
  const TkyxUnitEntry* graph = ModuleTestEntryFind("GraphSettings");
  const TkyxUnitEntry* settings = ModuleTestEntryFind("ApplicationSettings");
  const TkyxUnitEntry* entry = ModuleTestEntryFind("ApplicationEntry");
  ASSERT_NE(graph, nullptr);
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(static_cast<bool>(entry->FinalizeProc()));
  EXPECT_LT(graph->ID(), settings->ID());
  EXPECT_LT(settings->ID(), entry->ID());
}

// In a child process (the process-wide entry lives there): the modules
// start, the entry is made once on first use, its settings load; the
// finalization frees it and writes no settings file; a later call fails the
// assertion and makes nothing.
TEST(AppEntryProcess, OneEntryUntilFinalizationThenAnAssertion) {
  test::TTestHomeScope home;
  TApplicationFoldersCacheScope folders;
  const std::string report = ApplicationSettingsTestInChild(home.Root() + "/report", [] {
    std::string out;
    CommandLineArgsSet({"test_sources"});
    TkyxUnitController* units = TkyxUnitController::Instance();
    if (!units->InitializeUnits()) throw Exception("units failed");
    out += ApplicationEntryExists() ? "1" : "0";
    TApplicationEntry* entry = ApplicationEntryGet();
    out += ApplicationEntryGet() == entry ? "1" : "0";
    out += ApplicationEntryExists() ? "1" : "0";
    out += entry->Settings()->ActiveProfile() != nullptr ? "1" : "0";
    out += " ";
    units->FinalizeUnits();
    out += ApplicationEntryExists() ? "1" : "0";
    try {
      ApplicationEntryGet();
      out += "made again";
    } catch (const EAssertionFailed&) {
      out += "A";
    }
    out += ApplicationEntryExists() ? "1" : "0";
    out += fs::exists(TApplicationSettings::DataFilePathGet()) ? "1" : "0";
    return out;
  });
  EXPECT_EQ(report, "0111 0A00");
}

// Freeing the entry frees the settings first, then the editor, and writes
// no file.
TEST_F(AppEntryTest, ReleaseFreesSettingsBeforeTheEditorAndWritesNothing) {
  std::unique_ptr<TAppEntryTest_FreeRecorder> recorder(Create<TAppEntryTest_FreeRecorder>());
  recorder->Watch(FEntry->Settings(), "settings");
  recorder->Watch(FEntry->Editor(), "editor");
  FEntry->Settings()->LastToolSet("Gone");
  const std::map<std::string, std::string> before = ApplicationSettingsTestFiles(FHome.Root());
  FEntry.reset();
  EXPECT_EQ(recorder->Freed, (std::vector<std::string>{"settings", "editor"}));
  EXPECT_EQ(ApplicationSettingsTestFiles(FHome.Root()), before);
}

// Save writes the settings (with the editor's last tool once the editor
// exists); without settings it writes none.
TEST_F(AppEntryTest, SaveWritesTheSettingsWithTheEditorsLastTool) {
  const std::string path = TApplicationSettings::DataFilePathGet();
  FEntry->Save();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(FEntry->SettingsExists());

  FEntry->Settings()->LastToolSet("Gone");
  FEntry->Save();
  EXPECT_NE(DataPointsTestFileRead(path).find("\r\nLastTool=Gone\r\n"), std::string::npos);

  // No registered tool has that identifier: the editor selects nothing, and
  // its empty last tool replaces the stored one.
  ASSERT_EQ(FEntry->Editor()->LastTool(), "");
  FEntry->Save();
  EXPECT_EQ(FEntry->Settings()->LastTool(), "");
  EXPECT_EQ(DataPointsTestFileRead(path).find("LastTool="), std::string::npos);
}

// The shortcuts reach the settings' electronics; the sampling setters copy.
TEST_F(AppEntryTest, ShortcutsReachTheElectronics) {
  TElectronics* el = FEntry->Settings()->Electronics();
  EXPECT_EQ(FEntry->Calibration(), el->Calibration());
  EXPECT_EQ(FEntry->Playback(), el->Playback());
  EXPECT_EQ(FEntry->Recording(), el->Recording());
  EXPECT_EQ(FEntry->InputSampling(), el->Recording()->Sampling());
  EXPECT_EQ(FEntry->OutputSampling(), el->Playback()->Sampling());
  EXPECT_EQ(FEntry->SoundcardInput(), nullptr);
  EXPECT_EQ(FEntry->SoundcardOutput(), nullptr);

  std::unique_ptr<TSampling> sampling(Create<TSampling>(nullptr));
  sampling->SampleRateSet(88200);
  FEntry->InputSamplingSet(sampling.get());
  sampling->SampleRateSet(96000);
  FEntry->OutputSamplingSet(sampling.get());
  EXPECT_EQ(FEntry->InputSampling(), el->Recording()->Sampling());
  EXPECT_EQ(FEntry->InputSampling()->SampleRate(), 88200u);
  EXPECT_EQ(FEntry->OutputSampling()->SampleRate(), 96000u);

  const TSoundcardsTestSelection selected = SoundcardsTestCardSelect(el);
  EXPECT_EQ(FEntry->SoundcardInput(), selected.Input);
  EXPECT_EQ(FEntry->SoundcardOutput(), selected.Output);
}

}  // namespace
}  // namespace kyx
