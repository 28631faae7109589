// Application settings: the settings file against a golden (in the
// storage's write order, reloaded and saved unchanged), a first start
// without any file, the one activation of Load (three profiles keeping their
// own values over fresh starts, files untouched by a load and a save), a
// stored profile that is gone, a failing activation, the calibration that
// follows the active profile's devices and samplings, storing into a
// profile, saving under a new name, device visibility, the update check,
// the setters and the loaded zoom's limits; the interface zoom: its steps,
// the screen's zoom against a reference table, its cache, the setter and
// the module's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/GraphSettings.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/Speakers.h"
#include "app/Sources/Tool.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/Light/kyxMillimeters.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Locale.h"
#include "platform/rtl/Screen.h"
#include "tests/app/Sources/ApplicationSettingsTestSupport.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxEnvironmentScope.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// A valid calibration: a ZUQ delay and a ZUQ spectrum line of three points.
void AppSetTest_CalibrationFill(TElectronicsCalibration* ACalibration, double AExecutedAt) {
  ACalibration->SignalDelays()->DelaySet(gsZUQ, 0, 0.003);
  TDataLine* line = ACalibration->SignalSpectrum()->ZUQ()->AddNew(clBlack, 0);
  DataPointsTestSet(line->DataPointsGet(), {{100, 1, 0}, {1000, 2, 0.5}, {10000, 3, 1}});
  ACalibration->ExecutedAtSet(TDateTime(AExecutedAt));
}

// Records the property names an object announces. While Refusal holds a
// text, the next change (of RefusedName, when one is given) raises it, once.
class TAppSetTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TAppSetTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  std::string Refusal;
  std::string RefusedName;
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TAppSetTest_Recorder::Changed));
  }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    Names.push_back(AName);
    if (Refusal.empty() || (!RefusedName.empty() && AName != RefusedName)) return;
    const std::string refusal = Refusal;
    Refusal.clear();
    throw Exception(refusal);
  }
};
KYX_IMPLEMENT_CLASS(TAppSetTest_Recorder) {}

// The settings over a temporary home, with a fixed system language and the
// failures that the settings report recorded.
class AppSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApplicationSettingsTestModulesStart();
    FCulture = TkyxLocalizer::Instance()->CultureName();
    FLocales->LocaleAdd({0x0409, "en", "US", "English (United States)", "United States"});
    FLocales->LocaleAdd({0x0C0C, "fr", "CA", "French (Canada)", "Canada"});
    FLocales->UILanguageSet(0x0409);
    FPreviousHandler = ApplicationExceptionHandlerSet(FRecorder);
  }
  void TearDown() override {
    FSettings.reset();
    ApplicationExceptionHandlerSet(FPreviousHandler);
    TkyxLocalizer::Instance()->CultureNameSet(FCulture);
  }

  // A fresh start: new settings, loaded.
  TApplicationSettings* Start() {
    FSettings.reset();
    FSettings.reset(Create<TApplicationSettings>(nullptr));
    FSettings->Load();
    return FSettings.get();
  }
  void Stop() { FSettings.reset(); }

  static std::string ProfilePath(const std::string& AName) {
    return SettingsProfilesFolderGet() + AName + CSettingsProfileFileExt;
  }
  static std::vector<std::string> ProfileFileNames() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ApplicationSettingsTestFiles(SettingsProfilesFolderGet())) names.push_back(name);
    return names;
  }
  static std::vector<std::string> ListNames(TApplicationSettings* ASettings) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < ASettings->Profiles()->Count(); ++i)
      names.push_back(ASettings->Profiles()->ItemGet(i)->Name());
    return names;
  }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  IRef<TFakeLocaleDatabase> FLocales = MakeRef<TFakeLocaleDatabase>();
  TLocaleDatabaseScope FLocaleScope{IRef<ILocaleDatabase>(FLocales.get())};
  IRef<test::TApplicationExceptionRecorder> FRecorder = MakeRef<test::TApplicationExceptionRecorder>();
  IRef<IkyxApplicationExceptionHandler> FPreviousHandler;
  std::string FCulture;
  std::unique_ptr<TApplicationSettings> FSettings;
};

// --- The settings file -----------------------------------------------------------------------------

// A tool whose entry the golden's tool settings hold.
class TAppSetTest_Tool : public TTool {
  KYX_DECLARE_CLASS(TAppSetTest_Tool, TTool)
public:
  using TTool::TTool;
};
KYX_IMPLEMENT_CLASS(TAppSetTest_Tool) { ToolFactoryDescribe(b); }
std::string SAppSetTest_ToolName = "Settings test tool";

// Every stored value away from its default.
void AppSetTest_AllSet(TApplicationSettings* ASettings) {
  ASettings->Acoustics()->Speaker()->ImpedanceSet(4);
  ASettings->BufferSizeDefaults()->BufferSizeSet(sdbkUSB, 40);
  ASettings->CultureNameSet("fr-ca");
  ASettings->Graph()->LineSizeSet(3);
  ASettings->Graph()->LegendShowSet(true);
  ASettings->InterfaceHandSet(aihRight);
  ASettings->LastToolSet("AppSetTestTool");
  ASettings->MessagesIgnoredTillSet(TDateTime(46100.75));
  ASettings->TabSet(2);
  TToolClass toolClass = nullptr;
  if (ToolRegistrationsGet()->FindClass("AppSetTestTool", toolClass)) ASettings->Tools()->ItemGet(toolClass);
  ASettings->Updates()->IntervalSet(14);
  ASettings->Updates()->LastCheckedSet(TDateTime(46090.5));
  ASettings->VersionSet("1.2.3");
  ASettings->ZoomSet(125);
}

// In a child process (the tool registered there stays there): the settings
// with every value set are saved; fresh settings load that file and save it
// again. The two files' bytes land beside the home.
TEST_F(AppSettingsTest, FileMatchesTheGoldenInWriteOrderAndSavesUnchangedAfterReload) {
  const std::string first = FHome.Root() + "/first";
  const std::string second = FHome.Root() + "/second";
  const std::string report = ApplicationSettingsTestInChild(FHome.Root() + "/report", [&] {
    ToolRegistrationsGet()->Add("AppSetTestTool", TAppSetTest_Tool::StaticClass(), TTool_Settings::StaticClass(),
                                nullptr, &SAppSetTest_ToolName);
    std::unique_ptr<TApplicationSettings> settings(Create<TApplicationSettings>(nullptr));
    settings->Load();
    AppSetTest_AllSet(settings.get());
    settings->Save();
    DataPointsTestFileWrite(first, DataPointsTestFileRead(TApplicationSettings::DataFilePathGet()));
    settings.reset();
    settings.reset(Create<TApplicationSettings>(nullptr));
    settings->Load();
    std::string loaded = Format("%d %g %d", {settings->Tools()->Count(), settings->Zoom(), settings->Tab()});
    fs::remove(TApplicationSettings::DataFilePathGet());
    settings->Save();
    DataPointsTestFileWrite(second, DataPointsTestFileRead(TApplicationSettings::DataFilePathGet()));
    return loaded;
  });
  EXPECT_EQ(report, "1 125 2");
  const std::string golden = DataPointsTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/ApplicationSettings_Golden.[zuq]settings");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(DataPointsTestFileRead(first), golden);
  EXPECT_EQ(DataPointsTestFileRead(second), golden);
}

// No file at all: defaults everywhere, the culture of the system's
// language, and a profile "Profile" made, written and active. Saving then
// writes only what is always written.
TEST_F(AppSettingsTest, FirstStartWithoutFilesKeepsDefaultsAndCreatesTheDefaultProfile) {
  FLocales->UILanguageSet(0x0C0C);
  TApplicationSettings* s = Start();
  EXPECT_EQ(s->CultureName(), "fr-ca");
  EXPECT_EQ(TkyxLocalizer::Instance()->CultureName(), "fr-ca");
  EXPECT_EQ(s->InterfaceHand(), aihLeft);
  EXPECT_EQ(s->Tab(), 0);
  EXPECT_EQ(s->LastTool(), "");
  EXPECT_EQ(s->MessagesIgnoredTill().Value, 0);
  EXPECT_EQ(s->Zoom(), 0);
  EXPECT_EQ(s->Updates()->Interval(), 7);
  EXPECT_EQ(s->Updates()->LastChecked().Value, 0);
  EXPECT_EQ(s->Version(), ApplicationVersionGet());
  ASSERT_NE(s->ActiveProfile(), nullptr);
  EXPECT_EQ(s->ActiveProfile()->Name(), "Profile");
  EXPECT_EQ(s->Profile()->Name(), "Profile");
  EXPECT_EQ(ListNames(s), std::vector<std::string>{"Profile"});
  EXPECT_TRUE(fs::exists(ProfilePath("Profile")));
  EXPECT_FALSE(fs::exists(TApplicationSettings::DataFilePathGet()));

  s->Save();
  EXPECT_EQ(DataPointsTestFileRead(TApplicationSettings::DataFilePathGet()),
            "\xEF\xBB\xBFInterfaceHand=Left\r\nProfile.Name=Profile\r\nTab=0\r\nVersion=" + ApplicationVersionGet() +
                "\r\n");
  EXPECT_TRUE(fs::exists(SettingsProfilesFolderGet() + CSettingsProfilesListFileName));
  EXPECT_TRUE(FRecorder->Messages().empty());
}

// The default culture follows the system's language as the environment
// names it (the system's locale database), and is not written.
TEST(AppSettingsCulture, DefaultFollowsTheEnvironmentsLanguage) {
  ApplicationSettingsTestModulesStart();
  test::TTestHomeScope home;
  TApplicationFoldersCacheScope folders;
  // The program's own database, which reads the environment.
  TLocaleDatabaseScope database{IRef<ILocaleDatabase>()};
  const std::string kept = TkyxLocalizer::Instance()->CultureName();
  const std::pair<test::TLocaleVariables, const char*> cases[] = {
      {{nullptr, nullptr, "pt_BR.UTF-8"}, "pt-br"},
      {{nullptr, "fr_CA.UTF-8", "de_AT.UTF-8"}, "fr-ca"},
      {{"es_MX.UTF-8", "fr_CA.UTF-8", "de_AT.UTF-8"}, "es-mx"},
      {{nullptr, nullptr, "C"}, "en-us"},
  };
  for (const auto& [variables, culture] : cases) {
    SCOPED_TRACE(variables.Text());
    test::TEnvironmentScope environment;
    environment.LocaleSet(variables);
    std::unique_ptr<TApplicationSettings> s(Create<TApplicationSettings>(nullptr));
    EXPECT_EQ(s->CultureName(), culture);
    EXPECT_EQ(TkyxLocalizer::Instance()->CultureName(), culture);
    const std::vector<std::string> lines = PlainTextTestSave(s.get(), "");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& ALine) { return ALine.rfind("CultureName=", 0) == 0; }),
              0);
  }
  TkyxLocalizer::Instance()->CultureNameSet(kept);
}

// A version read from the file stays; an empty one becomes the program's.
TEST_F(AppSettingsTest, VersionRecordsTheProgramThatWroteTheFileFirst) {
  fs::create_directories(fs::path(TApplicationSettings::DataFilePathGet()).parent_path());
  DataPointsTestFileWrite(TApplicationSettings::DataFilePathGet(), "Version=0.9.1\r\n");
  TApplicationSettings* s = Start();
  EXPECT_EQ(s->Version(), "0.9.1");
  s->Save();
  EXPECT_NE(DataPointsTestFileRead(TApplicationSettings::DataFilePathGet()).find("Version=0.9.1\r\n"), std::string::npos);
  s->VersionSet("");
  EXPECT_EQ(s->Version(), ApplicationVersionGet());
}

// A settings file that cannot be written: Save raises the storage's error
// and writes no profile list.
TEST_F(AppSettingsTest, ASaveThatCannotWriteRaises) {
  TApplicationSettings* s = Start();
  fs::create_directories(TApplicationSettings::DataFilePathGet());
  try {
    s->Save();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Unable to save file \"" + TApplicationSettings::DataFilePathGet() + "\".", 0), 0u)
        << e.Message();
  }
  EXPECT_FALSE(fs::exists(SettingsProfilesFolderGet() + CSettingsProfilesListFileName));
}

// --- Profiles over fresh starts --------------------------------------------------------------------

struct TAppSetTest_Values {
  const char* Name;
  double R1;
  double Amplifier;
  uint32_t PlaybackRate;
};
const TAppSetTest_Values CAppSetTest_Profiles[] = {
    {"Profile", 1000, 10, 44100},
    {"Bench", 2000, 20, 88200},
    {"Car", 3000, 30, 96000},
};

void AppSetTest_ValuesSet(TApplicationSettings* ASettings, const TAppSetTest_Values& AValues) {
  ASettings->Electronics()->Adapter()->R1Set(AValues.R1);
  ASettings->Acoustics()->Microphone()->AmplifierSet(AValues.Amplifier);
  ASettings->Electronics()->Playback()->Sampling()->SampleRateSet(AValues.PlaybackRate);
}

// "<R1> <amplifier> <rate>" of the live values.
std::string AppSetTest_Live(TApplicationSettings* ASettings) {
  return Format("%g %g %d", {ASettings->Electronics()->Adapter()->R1(), ASettings->Acoustics()->Microphone()->Amplifier(),
                             static_cast<int32_t>(ASettings->Electronics()->Playback()->Sampling()->SampleRate())});
}
std::string AppSetTest_Stored(TSettingsProfile* AProfile) {
  return Format("%g %g %d", {AProfile->Adapter()->R1(), AProfile->Microphone()->Amplifier(),
                             static_cast<int32_t>(AProfile->Playback()->Sampling()->SampleRate())});
}
std::string AppSetTest_Expected(const TAppSetTest_Values& AValues) {
  return Format("%g %g %d", {AValues.R1, AValues.Amplifier, static_cast<int32_t>(AValues.PlaybackRate)});
}

class AppSettingsProfilesTest : public AppSettingsTest {
protected:
  // Three profiles, each saved with its own values; "Car" active last.
  void ThreeProfilesMake() {
    TApplicationSettings* s = Start();
    AppSetTest_ValuesSet(s, CAppSetTest_Profiles[0]);
    s->Save();
    for (int32_t i = 1; i < 3; ++i) {
      s->SaveAsProfile(CAppSetTest_Profiles[i].Name);
      AppSetTest_ValuesSet(s, CAppSetTest_Profiles[i]);
      s->Save();
    }
    Stop();
  }
  // A fresh start over the three profiles: "Car" active, its adapter's R1
  // changed live to 3500 and not stored yet.
  TApplicationSettings* StartWithCarChangedLive() {
    ThreeProfilesMake();
    TApplicationSettings* s = Start();
    EXPECT_EQ(s->ActiveProfile()->Name(), "Car");
    s->Electronics()->Adapter()->R1Set(3500);
    return s;
  }
};

// Each profile becomes active in turn, each switch in a fresh start: on
// every start the active profile is the one saved last, the live values are
// its own, no other profile holds anything but its own values, and the load
// activated only the one profile (only its spectrum data were read; nothing
// is marked changed).
TEST_F(AppSettingsProfilesTest, ProfilesKeepTheirOwnValuesOverFreshStarts) {
  ThreeProfilesMake();
  int32_t active = 2;
  for (int32_t step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    TApplicationSettings* s = Start();
    ASSERT_NE(s->ActiveProfile(), nullptr);
    EXPECT_EQ(s->ActiveProfile()->Name(), CAppSetTest_Profiles[active].Name);
    EXPECT_EQ(AppSetTest_Live(s), AppSetTest_Expected(CAppSetTest_Profiles[active]));
    ASSERT_EQ(s->Profiles()->Count(), 3);
    int32_t spectraRead = 0;
    for (int32_t i = 0; i < 3; ++i) {
      TSettingsProfile* profile = s->Profiles()->ItemGet(i);
      EXPECT_EQ(profile->Name(), CAppSetTest_Profiles[i].Name);
      EXPECT_EQ(AppSetTest_Stored(profile), AppSetTest_Expected(CAppSetTest_Profiles[i])) << profile->Name();
      EXPECT_FALSE(profile->Modified()) << profile->Name();
      if (profile->SpectrumLoaded()) ++spectraRead;
    }
    EXPECT_EQ(spectraRead, 1);
    EXPECT_TRUE(s->ActiveProfile()->SpectrumLoaded());

    active = (active + 1) % 3;
    s->Profile()->NameSet(CAppSetTest_Profiles[active].Name);
    EXPECT_EQ(s->ActiveProfile()->Name(), CAppSetTest_Profiles[active].Name);
    EXPECT_EQ(AppSetTest_Live(s), AppSetTest_Expected(CAppSetTest_Profiles[active]));
    s->Save();
    Stop();
  }
  EXPECT_TRUE(FRecorder->Messages().empty());
}

// A copy of a profile that is not active keeps the copied values and
// becomes active; the profile left takes the live values, as on every
// switch.
TEST_F(AppSettingsProfilesTest, ACopiedProfileKeepsItsValuesAndBecomesActive) {
  TApplicationSettings* s = StartWithCarChangedLive();
  TSettingsProfile* bench = s->Profiles()->ItemGet(1);
  TSettingsProfile* copy = s->Profiles()->Clone(bench);
  EXPECT_EQ(copy->Name(), "Bench (1)");
  EXPECT_EQ(s->ActiveProfile(), copy);
  EXPECT_EQ(AppSetTest_Stored(copy), AppSetTest_Expected(CAppSetTest_Profiles[1]));
  EXPECT_EQ(AppSetTest_Live(s), AppSetTest_Expected(CAppSetTest_Profiles[1]));
  EXPECT_EQ(AppSetTest_Stored(s->Profiles()->ItemGet(3)), "3500 30 96000");
}

// A copy of the active profile takes the live values: nothing in use
// changes, and the profile copied, the copy and the copy's file hold what is
// in use. A profile that arrives right after the active one with values of
// its own (no copy of it) keeps them.
TEST_F(AppSettingsProfilesTest, ACopyOfTheActiveProfileHoldsTheLiveValues) {
  TApplicationSettings* s = StartWithCarChangedLive();
  TSettingsProfile* car = s->ActiveProfile();
  TSettingsProfile* copy = s->Profiles()->Clone(car);
  EXPECT_EQ(copy->Name(), "Car (1)");
  EXPECT_EQ(s->ActiveProfile(), copy);
  EXPECT_EQ(AppSetTest_Live(s), "3500 30 96000");
  EXPECT_EQ(AppSetTest_Stored(copy), "3500 30 96000");
  EXPECT_EQ(AppSetTest_Stored(car), "3500 30 96000");
  EXPECT_FALSE(copy->Modified());
  EXPECT_NE(DataPointsTestFileRead(ProfilePath("Car (1)")).find("R1=3500"), std::string::npos);

  TSettingsProfiles* profiles = s->Profiles();
  ASSERT_EQ(profiles->IndexOf(copy), profiles->Count() - 1);
  auto* spare = Create<TSettingsProfile>(profiles, std::string("Spare"));
  spare->Adapter()->R1Set(4200);
  ASSERT_TRUE(spare->Modified());
  profiles->Add(spare);
  EXPECT_EQ(s->ActiveProfile(), spare);
  EXPECT_EQ(AppSetTest_Stored(spare), "4200 0 48000");
  EXPECT_EQ(AppSetTest_Live(s), "4200 0 48000");
  EXPECT_EQ(AppSetTest_Stored(copy), "3500 30 96000");
}

// The profile left refuses the values (a handler of its changes raises):
// it stays the active profile and keeps being followed, so removing it
// later leaves no active profile behind, and nothing was loaded.
TEST_F(AppSettingsProfilesTest, AProfileThatCannotTakeTheValuesStaysActive) {
  TApplicationSettings* s = StartWithCarChangedLive();
  TSettingsProfile* car = s->ActiveProfile();
  std::unique_ptr<TAppSetTest_Recorder> refuser(Create<TAppSetTest_Recorder>());
  refuser->Observe(car);
  refuser->Refusal = "refused";
  try {
    s->Profile()->NameSet("Bench");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "refused");
  }
  EXPECT_EQ(s->ActiveProfile(), car);
  EXPECT_EQ(s->Electronics()->Adapter()->R1(), 3500);
  s->Profiles()->Remove(car);
  // (A profile kept past its removal would be used freed from here on.)
  ASSERT_EQ(s->ActiveProfile(), nullptr);
  s->Save();
  EXPECT_EQ(ListNames(s), (std::vector<std::string>{"Profile", "Bench"}));
}

// A load and a save without any change rewrite no profile, the list file or
// the settings file differently: every byte stays.
TEST_F(AppSettingsProfilesTest, LoadAndSaveWithoutChangesKeepEveryFileByte) {
  ThreeProfilesMake();
  const std::string data = ApplicationFolderGet(3, "");
  const std::map<std::string, std::string> before = ApplicationSettingsTestFiles(data);
  ASSERT_EQ(before.count("Profiles/Bench.[zuq]profile"), 1u);
  Start()->Save();
  Stop();
  EXPECT_EQ(ApplicationSettingsTestFiles(data), before);
}

// The file names a profile that is gone: the first of the list becomes
// active, and the reference takes its name.
TEST_F(AppSettingsProfilesTest, AMissingStoredProfileActivatesTheFirstOfTheList) {
  ThreeProfilesMake();
  std::string text = DataPointsTestFileRead(TApplicationSettings::DataFilePathGet());
  const std::string line = "Profile.Name=Car\r\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  text.replace(text.find(line), line.size(), "Profile.Name=Gone\r\n");
  DataPointsTestFileWrite(TApplicationSettings::DataFilePathGet(), text);

  TApplicationSettings* s = Start();
  ASSERT_NE(s->ActiveProfile(), nullptr);
  EXPECT_EQ(s->ActiveProfile()->Name(), "Profile");
  EXPECT_EQ(s->Profile()->Name(), "Profile");
  EXPECT_EQ(AppSetTest_Live(s), AppSetTest_Expected(CAppSetTest_Profiles[0]));
  EXPECT_EQ(ListNames(s), (std::vector<std::string>{"Profile", "Bench", "Car"}));
}

// A stored profile whose spectrum data cannot be read: the failure is shown
// with the profile's name, a new profile is made and active, and the broken
// profile takes no values (its file stays as it was).
TEST_F(AppSettingsTest, AFailingActivationIsReportedAndANewProfileTakesOver) {
  {
    TApplicationSettings* s = Start();
    AppSetTest_CalibrationFill(s->Electronics()->Calibration(), 46000.5);
    ASSERT_TRUE(s->Electronics()->Calibration()->IsValid());
    s->Save();
    Stop();
  }
  std::string text = DataPointsTestFileRead(ProfilePath("Profile"));
  const size_t begin = text.find("---ZUQ BEGIN---\r\n");
  ASSERT_NE(begin, std::string::npos) << text;
  // The first data row: its frequency becomes no number.
  const size_t row = text.find("\r\n100.0\t", begin);
  ASSERT_NE(row, std::string::npos) << text.substr(begin);
  text.replace(row + 2, 5, "abc");
  DataPointsTestFileWrite(ProfilePath("Profile"), text);

  TApplicationSettings* s = Start();
  const std::vector<std::string> messages = FRecorder->Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string prefix = "Could not activate profile \"Profile\".\r\nNew Profile will be created.\r\n  Error: ";
  EXPECT_EQ(messages[0].substr(0, prefix.size()), prefix);
  EXPECT_GT(messages[0].size(), prefix.size());
  ASSERT_NE(s->ActiveProfile(), nullptr);
  EXPECT_EQ(s->ActiveProfile()->Name(), "Profile (1)");
  EXPECT_EQ(s->Profile()->Name(), "Profile (1)");
  EXPECT_TRUE(fs::exists(ProfilePath("Profile (1)")));
  EXPECT_FALSE(s->Electronics()->Calibration()->IsValid());
  s->Save();
  Stop();
  EXPECT_EQ(DataPointsTestFileRead(ProfilePath("Profile")), text);
}

// --- Calibration and profiles ----------------------------------------------------------------------

class AppSettingsDevicesTest : public AppSettingsTest {
protected:
  TSoundcard* Card(TApplicationSettings* ASettings, const std::string& AID) {
    TSoundcards* cards = ASettings->Electronics()->Soundcards();
    TSoundcard* card = cards->Add(Create<TSoundcard>(cards));
    card->IDSet(AID);
    return card;
  }
  static TSoundcardDevice* Device(TSoundcardDevices* ADevices, const std::string& AID) {
    TSoundcardDevice* device = ADevices->Add();
    device->IDSet(AID);
    for (uint32_t rate : {44100u, 48000u}) device->Samplings()->Add(rate, 32, 24, 2);
    device->SamplingSet(device->Samplings()->ItemGet(0));
    return device;
  }
};

// The profile's calibration comes back exactly while its devices and
// samplings are selected; any other selection runs uncalibrated, and the
// acoustical distance follows the recording rate. Without an active profile
// nothing happens.
TEST_F(AppSettingsDevicesTest, CalibrationFollowsTheActiveProfilesDevicesAndSamplings) {
  const double stamp = 46000.5;
  {
    TApplicationSettings* s = Start();
    TElectronics* el = s->Electronics();
    TSoundcard* card = Card(s, "PCI\\VEN_1&DEV_2\\3");
    auto* output = static_cast<TSoundcardOutput*>(Device(card->Outputs(), "out.1"));
    auto* other = static_cast<TSoundcardOutput*>(Device(card->Outputs(), "out.2"));
    auto* input = static_cast<TSoundcardInput*>(Device(card->Inputs(), "in.1"));
    el->Recording()->DeviceSet(input);
    el->Playback()->DeviceSet(output);
    el->Recording()->Sampling()->SampleRateSet(48000);
    ASSERT_EQ(el->Playback()->Sampling()->SampleRate(), 48000u);
    AppSetTest_CalibrationFill(el->Calibration(), stamp);
    s->SaveToProfile(s->ActiveProfile());
    ASSERT_TRUE(s->ActiveProfile()->Calibration()->IsValid());
    EXPECT_EQ(s->Acoustics()->Distance()->SampleRate(), 48000u);

    struct TStep {
      const char* Name;
      std::function<void()> Change;
      bool Calibrated;
      uint32_t DistanceRate;
    };
    const TStep steps[] = {
        {"recording rate changed", [&] { el->Recording()->Sampling()->SampleRateSet(44100); }, false, 44100},
        {"back to the profile's rate", [&] { el->Recording()->Sampling()->SampleRateSet(48000); }, true, 48000},
        {"another output", [&] { el->Playback()->DeviceSet(other); }, false, 48000},
        {"the profile's output again", [&] { el->Playback()->DeviceSet(output); }, true, 48000},
    };
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Change();
      EXPECT_EQ(el->Calibration()->IsValid(), step.Calibrated);
      EXPECT_EQ(el->Calibration()->ExecutedAt().Value, step.Calibrated ? stamp : 0);
      EXPECT_EQ(el->Calibration()->SignalSpectrum()->ZUQ()->Count(), step.Calibrated ? 1 : 0);
      EXPECT_EQ(s->Acoustics()->Distance()->SampleRate(), step.DistanceRate);
    }

    // No active profile: the calibration is left alone.
    s->ProfileActivate(nullptr);
    el->Recording()->Sampling()->SampleRateSet(44100);
    EXPECT_TRUE(el->Calibration()->IsValid());
    Stop();
  }
}

// Storing into a profile: the microphone always goes; the rest goes unless
// the profile's calibration is valid while the current one is not.
TEST_F(AppSettingsTest, SaveToProfileKeepsAValidProfileCalibrationAgainstAnInvalidOne) {
  struct TCase {
    const char* Name;
    bool ProfileValid;
    bool CurrentValid;
    bool RestCopied;
  };
  const TCase cases[] = {
      {"valid profile, invalid current", true, false, false},
      {"invalid profile, invalid current", false, false, true},
      {"valid profile, valid current", true, true, true},
      {"invalid profile, valid current", false, true, true},
  };
  TApplicationSettings* s = Start();
  s->ProfileActivate(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TSettingsProfile> profile(Create<TSettingsProfile>(nullptr, std::string("Spare")));
    profile->Adapter()->R1Set(1500);
    profile->SystemDelay()->ValueSet(2);
    if (c.ProfileValid) AppSetTest_CalibrationFill(profile->Calibration(), 45000);
    s->Electronics()->Calibration()->Reset();
    if (c.CurrentValid) AppSetTest_CalibrationFill(s->Electronics()->Calibration(), 46000);
    s->Electronics()->Adapter()->R1Set(2500);
    s->Electronics()->SystemDelay()->ValueSet(4);
    s->Electronics()->Playback()->Sampling()->SampleRateSet(96000);
    s->Acoustics()->Microphone()->AmplifierSet(12);

    s->SaveToProfile(profile.get());
    EXPECT_EQ(profile->Microphone()->Amplifier(), 12);
    EXPECT_EQ(profile->Adapter()->R1(), c.RestCopied ? 2500 : 1500);
    EXPECT_DOUBLE_EQ(profile->SystemDelay()->Value(), c.RestCopied ? 4 : 2);
    EXPECT_EQ(profile->Playback()->Sampling()->SampleRate() == 96000u, c.RestCopied);
    const double stamp = c.RestCopied ? (c.CurrentValid ? 46000 : 0) : 45000;
    EXPECT_EQ(profile->Calibration()->ExecutedAt().Value, stamp);
  }
}

// Saving under a name: the active profile's own name changes nothing;
// another name adds exactly one profile file (a taken name gets a number),
// which becomes active with the current values, while the profile left
// keeps what it stored.
TEST_F(AppSettingsTest, SaveAsProfileAddsExactlyOneActiveProfile) {
  TApplicationSettings* s = Start();
  s->Electronics()->Adapter()->R1Set(1234);
  s->Save();
  TSettingsProfile* first = s->ActiveProfile();
  const std::string firstBytes = DataPointsTestFileRead(ProfilePath("Profile"));
  s->Electronics()->Adapter()->R1Set(555);

  s->SaveAsProfile("Profile");
  EXPECT_EQ(s->ActiveProfile(), first);
  EXPECT_EQ(ProfileFileNames(), (std::vector<std::string>{".[zuq]profiles", "Profile.[zuq]profile"}));

  struct TCase {
    const char* Name;
    const char* Expected;
  };
  // The new profile holds "Profile (1)" itself while it is renamed, so a
  // taken "Profile" numbers on past it.
  const TCase cases[] = {{"Bench", "Bench"}, {"bench", "bench (1)"}, {"Profile", "Profile (2)"}};
  std::vector<std::string> files = ProfileFileNames();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    s->SaveAsProfile(c.Name);
    ASSERT_NE(s->ActiveProfile(), nullptr);
    EXPECT_EQ(s->ActiveProfile()->Name(), c.Expected);
    EXPECT_EQ(s->Profile()->Name(), c.Expected);
    EXPECT_EQ(s->ActiveProfile()->Adapter()->R1(), 555);
    files.push_back(std::string(c.Expected) + CSettingsProfileFileExt);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ProfileFileNames(), files);
  }
  EXPECT_EQ(first->Adapter()->R1(), 1234);
  s->Save();
  EXPECT_EQ(DataPointsTestFileRead(ProfilePath("Profile")), firstBytes);
}

// Saving under a name fails part-way (a handler of the profile list raises
// when the new profile is added, or when it takes its name, by then saved
// under it): the failure propagates, no new profile or file stays, the
// profile left is active again with what it stored, and the live values
// stay. Saving under the name afterwards works.
TEST_F(AppSettingsTest, AFailedSaveAsProfileLeavesThePreviousProfileActive) {
  for (const char* refused : {"ItemAdded", "Name"}) {
    SCOPED_TRACE(refused);
    fs::remove_all(SettingsProfilesFolderGet());
    TApplicationSettings* s = Start();
    s->Electronics()->Adapter()->R1Set(1234);
    s->Save();
    TSettingsProfile* first = s->ActiveProfile();
    ASSERT_NE(first, nullptr);
    s->Electronics()->Adapter()->R1Set(555);
    const std::vector<std::string> files = ProfileFileNames();
    std::unique_ptr<TAppSetTest_Recorder> refuser(Create<TAppSetTest_Recorder>());
    refuser->Observe(s->Profiles());
    refuser->RefusedName = refused;
    refuser->Refusal = "refused";

    EXPECT_THROW(s->SaveAsProfile("Bench"), Exception);
    EXPECT_TRUE(refuser->Refusal.empty());
    EXPECT_EQ(s->ActiveProfile(), first);
    EXPECT_EQ(s->Profile()->Name(), "Profile");
    EXPECT_EQ(ListNames(s), std::vector<std::string>{"Profile"});
    EXPECT_EQ(ProfileFileNames(), files);
    EXPECT_EQ(s->Electronics()->Adapter()->R1(), 555);
    EXPECT_EQ(first->Adapter()->R1(), 1234);

    s->SaveAsProfile("Bench");
    ASSERT_NE(s->ActiveProfile(), nullptr);
    EXPECT_EQ(s->ActiveProfile()->Name(), "Bench");
    EXPECT_EQ(ListNames(s), (std::vector<std::string>{"Profile", "Bench"}));
    EXPECT_EQ(s->ActiveProfile()->Adapter()->R1(), 555);
    EXPECT_EQ(first->Adapter()->R1(), 1234);
    EXPECT_TRUE(fs::exists(ProfilePath("Bench")));
    Stop();
  }
}

// --- Device visibility -----------------------------------------------------------------------------

// Disconnected devices only (no card is connected, so no similar connected
// card exists): visible are the selected ones, those of the selected card,
// and those of the card the active profile names; everything while the list
// accepts disconnected devices.
TEST_F(AppSettingsDevicesTest, DisconnectedDevicesShowForTheSelectionAndTheActiveProfile) {
  TApplicationSettings* s = Start();
  TSoundcard* a = Card(s, "CARD\\A");
  TSoundcard* b = Card(s, "CARD\\B");
  TSoundcard* c = Card(s, "CARD\\C");
  TSoundcardDevice* selectedInput = Device(a->Inputs(), "in.1");
  TSoundcardDevice* neighbourInput = Device(a->Inputs(), "in.2");
  TSoundcardDevice* profileInput = Device(b->Inputs(), "in.3");
  TSoundcardDevice* profileCardOutput = Device(b->Outputs(), "out.3");
  TSoundcardDevice* strayInput = Device(c->Inputs(), "in.4");
  TSoundcardDevice* selectedOutput = Device(c->Outputs(), "out.4");
  s->Electronics()->Recording()->DeviceSet(static_cast<TSoundcardInput*>(selectedInput));

  struct TCase {
    const char* Name;
    TSoundcardDevice* Device;
    bool AcceptDisconnected;
    bool ProfileActive;
    bool Visible;
    // The card ID the profile holds (letter case aside, card B's own).
    const char* ProfileCard = "CARD\\B";
  };
  const TCase cases[] = {
      {"no device", nullptr, true, true, false},
      {"selected input", selectedInput, false, false, true},
      {"input of the selected recording card", neighbourInput, false, false, true},
      {"input of the profile's recording card", profileInput, false, true, true},
      {"the same, the profile naming the card in other letters", profileInput, false, true, true, "Card\\b"},
      {"the same without an active profile", profileInput, false, false, false},
      {"output of the profile's recording card", profileCardOutput, false, true, false},
      {"input of the playback card", strayInput, false, true, false},
      {"the same while the list accepts disconnected devices", strayInput, true, true, true},
      {"selected output", selectedOutput, false, false, true},
  };
  TSettingsProfile* profile = s->ActiveProfile();
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.Name);
    s->Electronics()->Soundcards()->AcceptDisconnectedSet(tc.AcceptDisconnected);
    s->ProfileActivate(tc.ProfileActive ? profile : nullptr);
    // Activating and leaving the profile move the selection: set both again.
    s->Electronics()->Recording()->DeviceSet(static_cast<TSoundcardInput*>(selectedInput));
    s->Electronics()->Playback()->DeviceSet(static_cast<TSoundcardOutput*>(selectedOutput));
    profile->Recording()->Soundcard()->IDSet(tc.ProfileCard);
    EXPECT_EQ(s->IsDeviceVisible(tc.Device), tc.Visible);
  }
}

// A disconnected device on a card of which a similar card is connected:
// hidden while that card holds a connected device of its ID, shown when the
// similar card lacks it. Without a similar card, only the active profile's
// card shows. Runs in a child process over two virtual cards of one model
// (the host configuration stays there).
TEST_F(AppSettingsTest, DisconnectedDevicesGiveWayToTheSameDeviceOnASimilarConnectedCard) {
  const std::string report = ApplicationSettingsTestInChild(FHome.Root() + "/visibility", [] {
    std::string out;
    IRef<TManualClockService> clock = MakeRef<TManualClockService>();
    TClockServiceScope clockScope{IRef<IClockService>(clock.get())};
    CommandLineArgsSet({"test_sources"});
    if (!TkyxUnitController::Instance()->InitializeUnits()) throw Exception("units failed");
    IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(2, "apv"))
      driver->CardAdd(std::move(card));
    KsDriverRegister(IRef<IKsDriver>(driver.get()));
    {
      std::unique_ptr<TApplicationSettings> s(Create<TApplicationSettings>(nullptr));
      TSoundcards* cards = s->Electronics()->Soundcards();
      cards->HardwareCheck();
      TSoundcard* live = nullptr;
      TSoundcardDevice* liveInput = nullptr;
      if (!cards->Find("VIRTUAL\\apv1", live) || !live->Inputs()->Find("topology.3", liveInput))
        throw Exception("no live card");
      out += s->IsDeviceVisible(liveInput) ? "1" : "0";
      TSoundcard* same = cards->Add(Create<TSoundcard>(cards));
      same->IDSet("VIRTUAL\\apvsame");
      same->DriverDescriptionSet(live->DriverDescription());
      TSoundcardDevice* twin = same->Inputs()->Add();
      twin->IDSet("topology.3");
      TSoundcardDevice* unmatched = same->Inputs()->Add();
      unmatched->IDSet("topology.99");
      TSoundcard* other = cards->Add(Create<TSoundcard>(cards));
      other->IDSet("VIRTUAL\\apvother");
      other->DriverDescriptionSet("another driver");
      TSoundcardDevice* alone = other->Inputs()->Add();
      alone->IDSet("topology.3");
      out += s->IsDeviceVisible(twin) ? "1" : "0";
      out += s->IsDeviceVisible(unmatched) ? "1" : "0";
      out += s->IsDeviceVisible(alone) ? "1" : "0";
      TSettingsProfile* profile = s->Profiles()->AddNew();
      if (s->ActiveProfile() != profile) throw Exception("the new profile is not active");
      profile->Recording()->Soundcard()->IDSet("VIRTUAL\\apvother");
      out += s->IsDeviceVisible(alone) ? "1" : "0";
      profile->Recording()->Soundcard()->IDSet("VIRTUAL\\apvsame");
      out += s->IsDeviceVisible(twin) ? "1" : "0";
    }
    TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
    KsDriverUnregister(driver.get());
    return out;
  });
  // live, twin, unmatched, alone; alone and twin with the profile naming
  // their cards (the similar card's connected twin still wins).
  EXPECT_EQ(report, "101010");
}

// --- Values and setters ----------------------------------------------------------------------------

TEST(AppSettingsUpdates, OutdatedWhenNeverCheckedOrTheIntervalHasPassed) {
  struct TCase {
    const char* Name;
    int32_t Interval;
    double DaysAgo;  // NAN: never checked
    bool Outdated;
  };
  const TCase cases[] = {
      {"never checked", 7, NAN, true},
      {"checked yesterday", 7, 1, false},
      {"checked six days ago", 7, 6.9, false},
      {"checked eight days ago", 7, 8, true},
      {"stamped eight days ahead", 7, -8, true},
      {"daily, checked an hour ago", 1, 1.0 / 24, false},
      {"every time, checked an hour ago", 0, 1.0 / 24, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TApplicationUpdateSettings> updates(Create<TApplicationUpdateSettings>(nullptr));
    updates->IntervalSet(c.Interval);
    if (!std::isnan(c.DaysAgo)) updates->LastCheckedSet(TDateTime(Now().Value - c.DaysAgo));
    EXPECT_EQ(updates->IsOutdatedCheck(), c.Outdated);
  }
}

// Each setter announces its property once, and an equal value not at all;
// the culture goes to the localizer.
TEST_F(AppSettingsTest, SettersAnnounceChangesOnceAndTheCultureReachesTheLocalizer) {
  TApplicationSettings* s = Start();
  struct TCase {
    const char* Property;
    std::function<void()> Set;
  };
  const TCase cases[] = {
      {"CultureName", [&] { s->CultureNameSet("fr-ca"); }},
      {"InterfaceHand", [&] { s->InterfaceHandSet(aihRight); }},
      {"LastTool", [&] { s->LastToolSet("Magnitude"); }},
      {"MessagesIgnoredTill", [&] { s->MessagesIgnoredTillSet(TDateTime(46000)); }},
      {"Tab", [&] { s->TabSet(3); }},
      {"Version", [&] { s->VersionSet("2.0.0"); }},
      {"Zoom", [&] { s->ZoomSet(150); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Property);
    std::unique_ptr<TAppSetTest_Recorder> recorder(Create<TAppSetTest_Recorder>());
    recorder->Observe(s);
    c.Set();
    c.Set();
    EXPECT_EQ(recorder->Names, std::vector<std::string>{c.Property});
  }
  EXPECT_EQ(TkyxLocalizer::Instance()->CultureName(), "fr-ca");
}

// A loaded zoom outside the toolkit's range is limited; one that is no
// positive number means the screen's zoom.
TEST_F(AppSettingsTest, LoadedZoomIsLimited) {
  const std::pair<const char*, double> cases[] = {
      {"125", 125}, {"1000", 300}, {"10", 50}, {"0", 0}, {"-5", 0}, {"300", 300}, {"50", 50},
  };
  std::unique_ptr<TApplicationSettings> s(Create<TApplicationSettings>(nullptr));
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    PlainTextTestLoad({std::string("Zoom=") + text}, s.get(), "");
    EXPECT_EQ(s->Zoom(), expected);
  }
}

TEST_F(AppSettingsTest, ModuleRegistersTheActivationFailureText) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("ApplicationSettings", &ApplicationSettings_UnitRegister));
  const std::string shown = ModuleTestTextShown(
      "SErrSettingsCouldNotActivateProfileFmt",
      "Could not activate profile \"%s\".\r\nNew Profile will be created.\r\n  Error: %s", "Profil \"%s\": %s",
      [] { return Format(SErrSettingsCouldNotActivateProfileFmt, {std::string("Car"), std::string("gone")}); });
  EXPECT_EQ(shown, "Profil \"Car\": gone");
}

// --- The interface zoom -------------------------------------------------------------------------

// Combo-box heights of an interface font, one per font size: over the 30
// pixels of 8 mm at 96 dpi they give 46.7 (left out), 50, 73.3, 100, 106.7,
// 113.3, 120, 150, 200, 300 and 303.3 (the end).
const std::vector<int32_t> CAppSetTest_ComboHeights = {14, 15, 22, 30, 32, 34, 36, 45, 60, 90, 91, 120};

// The toolkit's zoom state fresh for each test and a screen the test sets;
// afterwards the default screen's zoom is kept again.
class AppSettingsZoomTest : public AppSettingsTest {
protected:
  void SetUp() override {
    AppSettingsTest::SetUp();
    kyxMillimeters_StateReset();
  }
  void TearDown() override {
    AppSettingsTest::TearDown();
    FScreen.reset();
    kyxMillimeters_StateReset();
    ZoomByScreenGet(true);
  }
  // The screen from now on: a work area of AWidth x AHeight at ADpi; the
  // toolkit measures its density again.
  void ScreenSet(int32_t AWidth, int32_t AHeight, int32_t ADpi = 96) {
    FScreen.reset();
    FScreen = std::make_unique<TServiceScope<IScreenService>>(
        ScreenServiceSlot, MakeRef<TFixedScreenService>(ADpi, ADpi, Bounds(0, 0, AWidth, AHeight)));
    PixelsPerMillimeterClear();
  }
  // The steps of CAppSetTest_ComboHeights at the screen's density.
  static void StepsSet() {
    ZoomStepsSet(ZoomStepsFromComboHeights(CAppSetTest_ComboHeights, MillimetersToPixelsZoomed(8, 100)));
  }

  std::unique_ptr<TServiceScope<IScreenService>> FScreen;
};

// Each combo height over the base in percent; below 50 left out, the first
// above 300 ends the list; a base below one pixel divides by one.
TEST_F(AppSettingsZoomTest, StepsAreComboHeightsOverTheBaseWithinTheToolkitsRange) {
  ScreenSet(1920, 1040);
  ASSERT_EQ(MillimetersToPixelsZoomed(8, 100), 30);
  struct TCase {
    std::vector<int32_t> Heights;
    int32_t Base;
    std::vector<double> Steps;
  };
  const TCase cases[] = {
      {CAppSetTest_ComboHeights, 30, {50, 2200 / 30., 100, 3200 / 30., 3400 / 30., 120, 150, 200, 300}},
      {{10, 12, 14}, 30, {}},
      {{31, 40, 100, 200}, 10, {}},
      {{1, 2, 3, 4, 2}, 0, {100, 200, 300}},
      {{}, 30, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Heights) + " over " + std::to_string(c.Base));
    const std::vector<double> steps = ZoomStepsFromComboHeights(c.Heights, c.Base);
    ASSERT_EQ(steps.size(), c.Steps.size());
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_DOUBLE_EQ(steps[i], c.Steps[i]) << i;
  }
}

// Against tests/reference/make_screen_zoom.py (exact fractions): without
// steps the screen's zoom is the raw figure, limited to 50 .. 300.
TEST_F(AppSettingsZoomTest, ScreenZoomMatchesTheReferenceOverWorkAreasAndDensities) {
  std::ifstream file(std::string(KYX_TEST_DATA_DIR) + "/screen_zoom_reference.txt");
  ASSERT_TRUE(file.is_open());
  int32_t width = 0, height = 0, dpi = 0, count = 0;
  double expected = 0;
  while (file >> width >> height >> dpi >> expected) {
    SCOPED_TRACE(Format("%d x %d at %d dpi", {width, height, dpi}));
    kyxMillimeters_StateReset();
    ScreenSet(width, height, dpi);
    EXPECT_NEAR(ZoomByScreenGet(true), expected, 1e-9);
    ++count;
  }
  EXPECT_GT(count, 0);
}

// 1920 x 1040 at 96 dpi gives 113.66 %, which snaps down to the step of
// 113.3; the value is kept until a recompute, which measures the screen and
// the steps again (without a user interface to measure, the steps stay).
TEST_F(AppSettingsZoomTest, ScreenZoomSnapsToAStepAndIsKeptUntilRecomputed) {
  ScreenSet(1920, 1040);
  StepsSet();
  EXPECT_DOUBLE_EQ(ZoomByScreenGet(true), 3400 / 30.);
  EXPECT_EQ(ZoomStepIndexGet(), 4);

  ScreenSet(1920, 1080);  // 118.03 %: the step of 113.3 still
  ZoomStepsSet({50, 100, 115, 300});
  EXPECT_DOUBLE_EQ(ZoomByScreenGet(false), 3400 / 30.);
  EXPECT_DOUBLE_EQ(ZoomByScreenGet(true), 115);
  ScreenSet(1200, 1000);  // 88.1 %
  EXPECT_DOUBLE_EQ(ZoomByScreenGet(false), 115);
  EXPECT_DOUBLE_EQ(ZoomByScreenGet(true), 50);
}

// Zoom 0 (and anything that is no positive number) gives the toolkit the
// kept screen zoom, without measuring again, and stays 0; another value
// reaches the toolkit clamped and snapped, and is stored as given.
TEST_F(AppSettingsZoomTest, SetterGivesTheToolkitTheScreenZoomForZeroElseTheValueSnapped) {
  ScreenSet(1920, 1040);
  StepsSet();
  const double screen = ZoomByScreenGet(true);
  ASSERT_DOUBLE_EQ(screen, 3400 / 30.);
  ScreenSet(1200, 1000);  // not measured again by the setter
  std::unique_ptr<TApplicationSettings> s(Create<TApplicationSettings>(nullptr));
  struct TCase {
    double Zoom;
    double Toolkit;
  };
  const TCase cases[] = {
      {150, 150},
      {0, screen},
      {125, 120},
      {1000, 300},
      {10, 50},
      {std::numeric_limits<double>::quiet_NaN(), screen},
      {200, 200},
      {-5, screen},
      {std::numeric_limits<double>::infinity(), screen},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Zoom);
    s->ZoomSet(c.Zoom);
    EXPECT_DOUBLE_EQ(ZoomGet(), c.Toolkit);
    if (!std::isnan(c.Zoom)) EXPECT_EQ(s->Zoom(), c.Zoom);
  }
  // From the file: 0 is the screen's zoom, a value the toolkit's.
  for (const auto& [line, toolkit] : {std::pair<const char*, double>{"Zoom=150", 150}, {"Zoom=0", screen}}) {
    SCOPED_TRACE(line);
    std::unique_ptr<TApplicationSettings> loaded(Create<TApplicationSettings>(nullptr));
    kyx::ZoomSet(200);
    PlainTextTestLoad({line}, loaded.get(), "");
    EXPECT_DOUBLE_EQ(ZoomGet(), toolkit);
  }
}

// The module's start sets the toolkit to the kept screen zoom, not to one
// measured anew.
TEST_F(AppSettingsZoomTest, ModuleStartSetsTheToolkitToTheKeptScreenZoom) {
  ScreenSet(1920, 1040);
  StepsSet();
  ZoomByScreenGet(true);
  ScreenSet(1200, 1000);
  kyx::ZoomSet(200);
  ASSERT_TRUE(ModuleTestRegisterAndStart("ApplicationSettings", &ApplicationSettings_UnitRegister));
  EXPECT_DOUBLE_EQ(ZoomGet(), 3400 / 30.);
}

}  // namespace
}  // namespace kyx
