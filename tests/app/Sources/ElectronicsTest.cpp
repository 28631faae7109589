// Electronics: the buffer-size fall-backs (a table), the common sample rate
// of playback and recording (the documented cases and a seeded property
// test over random sampling sets on both sides), levels and samplings
// passed on to the selected devices, the copying setters, what is written
// (only Save writes, and only a list that exists), handlers that create no
// selection, and selections following a similar card when theirs goes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// --- Buffer sizes --------------------------------------------------------------------------------

TEST(ElectronicsBufferSizes, EffectiveValuesFallBackAsDocumented) {
  struct TCase {
    const char* Name;
    int32_t Standard, RT, HDAudio, USBRT, USB;
    int32_t Expected[5];  // sdbkStandard, sdbkRT, sdbkHDAudio, sdbkUSBRT, sdbkUSB
  };
  const TCase cases[] = {
      {"new", 0, 32, 0, 0, 0, {0, 32, 32, 32, 0}},
      {"standard 20, RT 0", 20, 0, 0, 0, 0, {20, 20, 20, 20, 20}},
      {"own values win", 20, 10, 5, 6, 7, {20, 10, 5, 6, 7}},
      {"USB falls to standard, not RT", 40, 10, 0, 0, 0, {40, 10, 10, 10, 40}},
      {"nothing set", 0, 0, 0, 0, 0, {0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TBufferSizeDefaults> sizes(Create<TBufferSizeDefaults>(nullptr));
    sizes->BufferSizeSet(sdbkStandard, c.Standard);
    sizes->BufferSizeSet(sdbkRT, c.RT);
    sizes->BufferSizeSet(sdbkHDAudio, c.HDAudio);
    sizes->BufferSizeSet(sdbkUSBRT, c.USBRT);
    sizes->BufferSizeSet(sdbkUSB, c.USB);
    for (int32_t kind = 0; kind < 5; ++kind)
      EXPECT_EQ(sizes->ValueGet(static_cast<TSoundcardDeviceBufferKind>(kind)), c.Expected[kind]) << kind;
  }
}

TEST(ElectronicsBufferSizes, LoadedDurationsAreLimited) {
  struct TCase {
    const char* Line;
    TSoundcardDeviceBufferKind Kind;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"B.RT=-5", sdbkRT, 0},
      {"B.USB=2000000000", sdbkUSB, TBufferSizeDefaults::CBufferSizeMax__ms},
      {"B.Standard=10001", sdbkStandard, TBufferSizeDefaults::CBufferSizeMax__ms},
      {"B.HDAudio=10000", sdbkHDAudio, 10000},
      {"B.USBRT=-2147483648", sdbkUSBRT, 0},
      {"B.Standard=250", sdbkStandard, 250},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::unique_ptr<TBufferSizeDefaults> sizes(Create<TBufferSizeDefaults>(nullptr));
    PlainTextTestLoad({c.Line}, sizes.get(), "B");
    EXPECT_EQ(sizes->BufferSizeGet(c.Kind), c.Expected);
  }
  // A negative RT is "not set": the kinds that fall back to it reach Standard.
  std::unique_ptr<TBufferSizeDefaults> sizes(Create<TBufferSizeDefaults>(nullptr));
  PlainTextTestLoad({"B.RT=-5", "B.Standard=20"}, sizes.get(), "B");
  EXPECT_EQ(sizes->ValueGet(sdbkHDAudio), 20);
}

// Records the names an object announces.
class TElTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TElTest_Recorder, TkyxPersistent)
public:
  std::vector<std::string> Names;
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TElTest_Recorder::Changed));
  }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
};
KYX_IMPLEMENT_CLASS(TElTest_Recorder) {}

TEST(ElectronicsBufferSizes, SetterAnnouncesTheKindsNameOnlyOnChange) {
  std::unique_ptr<TBufferSizeDefaults> sizes(Create<TBufferSizeDefaults>(nullptr));
  TElTest_Recorder recorder;
  recorder.Observe(sizes.get());
  sizes->BufferSizeSet(sdbkUSBRT, 12);
  sizes->BufferSizeSet(sdbkUSBRT, 12);
  sizes->BufferSizeSet(sdbkRT, 32);
  sizes->BufferSizeSet(sdbkHDAudio, 8);
  EXPECT_EQ(recorder.Names, (std::vector<std::string>{"USBRT", "HDAudio"}));
  EXPECT_EQ(sizes->BufferSizeGet(sdbkUSBRT), 12);
}

// --- Fixture: electronics over a sound-card list built in memory ---------------------------------

class ElectronicsTest : public ::testing::Test {
protected:
  void SetUp() override { FElectronics.reset(Create<TElectronics>(nullptr)); }
  void TearDown() override { FElectronics.reset(); }

  TSoundcard* Card(const std::string& AID) {
    TSoundcards* cards = FElectronics->Soundcards();
    TSoundcard* card = cards->Add(Create<TSoundcard>(cards));
    card->IDSet(AID);
    return card;
  }
  // A device with one 16-bit and one 24-bit stereo sampling per rate,
  // holding its first sampling.
  static TSoundcardDevice* Device(TSoundcardDevices* ADevices, const std::string& AID,
                                  const std::vector<uint32_t>& ARates) {
    TSoundcardDevice* device = ADevices->Add();
    device->IDSet(AID);
    for (uint32_t rate : ARates) {
      device->Samplings()->Add(rate, 16, 16, 2);
      device->Samplings()->Add(rate, 32, 24, 2);
    }
    // As after a load or the hardware check: a sampling the device has.
    device->SamplingSet(device->Samplings()->ItemGet(0));
    return device;
  }
  // Selects an output and an input of these rates on one card.
  void Select(const std::vector<uint32_t>& AOutputRates, const std::vector<uint32_t>& AInputRates) {
    TSoundcard* card = Card("PCI\\VEN_1&DEV_2\\3");
    FOutput = static_cast<TSoundcardOutput*>(Device(card->Outputs(), "out.1", AOutputRates));
    FInput = static_cast<TSoundcardInput*>(Device(card->Inputs(), "in.2", AInputRates));
    FElectronics->Recording()->DeviceSet(FInput);
    FElectronics->Playback()->DeviceSet(FOutput);
  }
  uint32_t PlaybackRate() { return FElectronics->Playback()->Sampling()->SampleRate(); }
  uint32_t RecordingRate() { return FElectronics->Recording()->Sampling()->SampleRate(); }

  test::TTestHomeScope FHome;
  TApplicationFoldersCacheScope FFolders;
  std::unique_ptr<TElectronics> FElectronics;
  TSoundcardOutput* FOutput = nullptr;
  TSoundcardInput* FInput = nullptr;
};

TEST_F(ElectronicsTest, PlaybackRateTheInputSupportsMovesTheRecording) {
  Select({44100, 48000}, {44100, 48000});
  FElectronics->Recording()->Sampling()->SampleRateSet(48000);
  FElectronics->Playback()->Sampling()->SampleRateSet(44100);
  EXPECT_EQ(PlaybackRate(), 44100u);
  EXPECT_EQ(RecordingRate(), 44100u);
  EXPECT_EQ(FInput->Sampling()->SampleRate(), 44100u);
  EXPECT_EQ(FOutput->Sampling()->SampleRate(), 44100u);
  EXPECT_EQ(FElectronics->SystemDelay()->SampleRate(), 44100u);
}

TEST_F(ElectronicsTest, RecordingRateTheOutputLacksMovesToTheClosestOutputRate) {
  Select({48000, 96000}, {44100, 48000, 96000, 192000});
  FElectronics->Recording()->Sampling()->SampleRateSet(192000);
  EXPECT_EQ(RecordingRate(), 96000u);
  EXPECT_EQ(PlaybackRate(), 96000u);
  EXPECT_EQ(FElectronics->SystemDelay()->SampleRate(), 96000u);
}

TEST_F(ElectronicsTest, ClosestRateTheOtherSideLacksGivesWayToTheClosestCommonRate) {
  // The output's rate closest to 44100 is 48000, which the input lacks;
  // both devices share 96000. Selecting the devices (each holding its
  // first sampling) already brings both to it.
  Select({48000, 96000}, {44100, 96000});
  EXPECT_EQ(RecordingRate(), 96000u);
  EXPECT_EQ(PlaybackRate(), 96000u);
  FElectronics->Recording()->Sampling()->SampleRateSet(44100);
  EXPECT_EQ(RecordingRate(), 96000u);
  EXPECT_EQ(PlaybackRate(), 96000u);
  FElectronics->Playback()->Sampling()->SampleRateSet(48000);
  EXPECT_EQ(PlaybackRate(), 96000u);
  EXPECT_EQ(RecordingRate(), 96000u);
}

// A handler never creates a selection (or the sound-card list behind it):
// without the selections it needs, it does nothing.
TEST_F(ElectronicsTest, HandlersCreateNoSelection) {
  using THandler = void (TElectronics::*)(TObject*);
  const std::pair<const char*, THandler> handlers[] = {
      {"PlaybackDeviceConnected", &TElectronics::PlaybackDeviceConnected},
      {"PlaybackLevelChanged", &TElectronics::PlaybackLevelChanged},
      {"PlaybackSampleRateChanged", &TElectronics::PlaybackSampleRateChanged},
      {"PlaybackSamplingChanged", &TElectronics::PlaybackSamplingChanged},
      {"RecordingDeviceConnected", &TElectronics::RecordingDeviceConnected},
      {"RecordingLevelsChanged", &TElectronics::RecordingLevelsChanged},
      {"RecordingSampleRateChanged", &TElectronics::RecordingSampleRateChanged},
      {"RecordingSamplingChanged", &TElectronics::RecordingSamplingChanged},
  };
  for (const auto& [name, handler] : handlers) {
    SCOPED_TRACE(name);
    std::unique_ptr<TElectronics> electronics(Create<TElectronics>(nullptr));
    (electronics.get()->*handler)(nullptr);
    EXPECT_EQ(electronics->SoundcardsExisting(), nullptr);
    EXPECT_EQ(electronics->SystemDelay()->SampleRate(), FElectronics->SystemDelay()->SampleRate());
  }
}

TEST_F(ElectronicsTest, WithoutACommonRateTheDelayFollowsTheRecording) {
  Select({48000}, {22050, 44100});
  // The recording's 48000 went to the input's closest rate.
  ASSERT_EQ(RecordingRate(), 44100u);
  FElectronics->Recording()->Sampling()->SampleRateSet(22050);
  EXPECT_EQ(RecordingRate(), 22050u);
  EXPECT_EQ(PlaybackRate(), 48000u);
  EXPECT_EQ(FElectronics->SystemDelay()->SampleRate(), 22050u);
}

// Random sampling sets on both sides and random rate choices on either
// side: every chain of handlers ends, the selections show samplings their
// devices accept, and when the devices share a rate both sides hold the
// same one.
TEST_F(ElectronicsTest, RandomSamplingSetsEndWithOneCommonRateWhereTheDevicesShareOne) {
  const std::vector<uint32_t> pool = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  std::mt19937 random(20261215);
  auto subset = [&] {
    std::vector<uint32_t> rates;
    for (uint32_t rate : pool)
      if (random() % 3 == 0) rates.push_back(rate);
    if (rates.empty()) rates.push_back(pool[random() % pool.size()]);
    return rates;
  };
  int32_t shared = 0;
  for (int32_t round = 0; round < 60; ++round) {
    const std::vector<uint32_t> outputRates = subset();
    const std::vector<uint32_t> inputRates = subset();
    SCOPED_TRACE(testing::Message() << "round " << round);
    FElectronics.reset(Create<TElectronics>(nullptr));
    Select(outputRates, inputRates);
    std::set<uint32_t> common;
    for (uint32_t rate : outputRates)
      if (std::count(inputRates.begin(), inputRates.end(), rate) > 0) common.insert(rate);
    if (!common.empty()) ++shared;
    for (int32_t step = 0; step < 6; ++step) {
      const uint32_t rate = pool[random() % pool.size()];
      if (random() % 2 == 0)
        FElectronics->Playback()->Sampling()->SampleRateSet(rate);
      else
        FElectronics->Recording()->Sampling()->SampleRateSet(rate);
      EXPECT_TRUE(FOutput->Samplings()->SampleRateSupported(PlaybackRate())) << PlaybackRate();
      EXPECT_TRUE(FInput->Samplings()->SampleRateSupported(RecordingRate())) << RecordingRate();
      if (!common.empty()) {
        EXPECT_EQ(PlaybackRate(), RecordingRate()) << "step " << step << " rate " << rate;
        EXPECT_EQ(common.count(PlaybackRate()), 1u);
      }
    }
  }
  // The seed gives both kinds of pairs.
  EXPECT_GT(shared, 5);
  EXPECT_LT(shared, 60);
}

TEST_F(ElectronicsTest, LevelsAndSamplingsGoToTheSelectedDevices) {
  Select({44100, 48000}, {48000});
  FElectronics->Playback()->Level()->NominalSet(2.0);
  EXPECT_DOUBLE_EQ(FOutput->LineLevel()->Nominal(), 2.0);

  FElectronics->Recording()->Levels()->AGCSet(true);
  EXPECT_TRUE(FInput->Calibrations()->AGC());

  // A format the device lacks: the selection shows what the device took.
  TSampling* sampling = FElectronics->Playback()->Sampling();
  sampling->SampleBitsSet(32);
  sampling->SampleValidBitsSet(20);
  EXPECT_TRUE(FOutput->Sampling()->IsEqualTo(sampling));
  EXPECT_GE(FOutput->Samplings()->FindIndex(sampling->SampleRate(), sampling->SampleBits(),
                                            sampling->SampleValidBits(), sampling->SpeakerPositions()),
            0);
  EXPECT_NE(sampling->SampleValidBits(), 20);

  // A newly selected output takes the playback's level.
  TSoundcardDevice* second = Device(FOutput->Soundcard()->Outputs(), "out.9", {48000});
  FElectronics->Playback()->DeviceSet(static_cast<TSoundcardOutput*>(second));
  EXPECT_DOUBLE_EQ(static_cast<TSoundcardOutput*>(second)->LineLevel()->Nominal(), 2.0);
}

TEST_F(ElectronicsTest, SettersCopyTheGivenParts) {
  std::unique_ptr<TAdapter> adapter(Create<TAdapter>(nullptr));
  adapter->R2Set(100);
  FElectronics->AdapterSet(adapter.get());
  EXPECT_NE(FElectronics->Adapter(), adapter.get());
  EXPECT_DOUBLE_EQ(FElectronics->Adapter()->R2(), 100);

  std::unique_ptr<TBufferSizeDefaults> sizes(Create<TBufferSizeDefaults>(nullptr));
  sizes->BufferSizeSet(sdbkUSB, 50);
  FElectronics->BufferSizeDefaultSet(sizes.get());
  EXPECT_EQ(FElectronics->BufferSizeDefault()->ValueGet(sdbkUSB), 50);

  std::unique_ptr<TElectronicsCalibration> calibration(Create<TElectronicsCalibration>(nullptr));
  calibration->SignalDelays()->DelaySet(gsSine, 1000, 0.002);
  calibration->ExecutedAtSet(TDateTime(46000));
  // A measured spectrum line carries its control state and statistics.
  auto* measured = static_cast<TDataLine_ElectronicsSignalSpectrum*>(
      calibration->SignalSpectrum()->SineSweep()->AddNew(clBlack, 0));
  measured->DataPointsGet()->DimensionSet(3);
  measured->Controls()->RefPreAmp__dBSet(3);
  measured->Controls()->OutputLevel__VpeakSet(1.25);
  measured->Q_CountSet(5);
  measured->Q_Delay_Dev__msSet(0.125);
  measured->Q_Ratio_Avg__pSet(99.5);
  measured->Q_Ratio_Dev__pSet(0.75);
  FElectronics->CalibrationSet(calibration.get());
  EXPECT_DOUBLE_EQ(FElectronics->Calibration()->SignalDelays()->DelayGet(gsSine, 1000), 0.002);
  TDataLine* taken = nullptr;
  ASSERT_TRUE(FElectronics->Calibration()->SignalSpectrum()->DataLineGet(gsSineSweep, taken));
  auto* line = dynamic_cast<TDataLine_ElectronicsSignalSpectrum*>(taken);
  ASSERT_NE(line, nullptr);
  EXPECT_NE(line, measured);
  EXPECT_EQ(line->DataPointsGet()->DimensionGet(), 3);
  EXPECT_NE(line->Controls(), measured->Controls());
  EXPECT_DOUBLE_EQ(line->Controls()->RefPreAmp__dB(), 3);
  EXPECT_DOUBLE_EQ(line->Controls()->OutputLevel__Vpeak(), 1.25);
  EXPECT_EQ(line->Q_Count(), 5);
  EXPECT_DOUBLE_EQ(line->Q_Delay_Dev__ms(), 0.125);
  EXPECT_DOUBLE_EQ(line->Q_Ratio_Avg__p(), 99.5);
  EXPECT_DOUBLE_EQ(line->Q_Ratio_Dev__p(), 0.75);

  std::unique_ptr<TElectronicsDelay> delay(Create<TElectronicsDelay>(nullptr));
  delay->ValueSet(12);
  FElectronics->SystemDelaySet(delay.get());
  EXPECT_DOUBLE_EQ(FElectronics->SystemDelay()->Value(), 12);

  // A profile's playback (no list) carries identifiers and values.
  std::unique_ptr<TPlayback> stored(Create<TPlayback>(nullptr, nullptr));
  stored->Sampling()->SampleRateSet(96000);
  stored->Level()->NominalSet(3);
  FElectronics->PlaybackSet(stored.get());
  EXPECT_EQ(FElectronics->Playback()->Sampling()->SampleRate(), 96000u);
  EXPECT_DOUBLE_EQ(FElectronics->Playback()->Level()->Nominal(), 3);
  EXPECT_TRUE(FElectronics->KeepAudioSessionRunning());
}

// --- What is written -----------------------------------------------------------------------------

// Every entry under ARoot: a file's contents, "<folder>" for a folder.
std::map<std::string, std::string> ElTest_Tree(const std::string& ARoot) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(ARoot)) {
    if (entry.is_directory()) {
      tree[entry.path().string()] = "<folder>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

TEST_F(ElectronicsTest, OnlySaveWritesAndOnlyAListThatExists) {
  const std::string folder = SoundcardsFolderGet();
  FElectronics->Save();
  EXPECT_EQ(FElectronics->SoundcardsExisting(), nullptr);
  EXPECT_FALSE(fs::exists(folder));

  Select({48000}, {48000});
  FElectronics->Soundcards()->ItemGet(0)->CaptionSet("Card");
  // Freeing the electronics writes nothing anywhere in the home.
  const std::map<std::string, std::string> before = ElTest_Tree(FHome.Root());
  FElectronics.reset();
  EXPECT_EQ(ElTest_Tree(FHome.Root()), before);
  EXPECT_FALSE(fs::exists(TSoundcards::DataFilePathGet()));

  FElectronics.reset(Create<TElectronics>(nullptr));
  Select({48000}, {48000});
  FElectronics->Soundcards()->ItemGet(0)->CaptionSet("Card");
  FElectronics->Save();
  EXPECT_TRUE(fs::exists(TSoundcards::DataFilePathGet()));
  FElectronics.reset();

  // The saved list comes back on first use.
  FElectronics.reset(Create<TElectronics>(nullptr));
  ASSERT_EQ(FElectronics->Soundcards()->Count(), 1);
  EXPECT_EQ(FElectronics->Soundcards()->ItemGet(0)->Caption(), "Card");
}

// --- Following a disconnected device ------------------------------------------------------------

// AWork in a child process (the process-wide host configuration stays
// there) on ACount virtual cards "elx0", "elx1", ... (pairs linked, the first
// of a pair holding no output); its text, or a failure text.
std::string ElTest_OnVirtualCards(uint32_t ACount, const std::function<std::string(TkyxVirtualCardDriver*)>& AWork) {
  const std::string reportPath = std::string(::getenv("HOME")) + "/../el-report.txt";
  std::remove(reportPath.c_str());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    std::string report;
    // The host hears device changes only with a clock service that has
    // timers; the manual clock never fires, so the work drives the events.
    IRef<TManualClockService> clock = MakeRef<TManualClockService>();
    TClockServiceScope clockScope{IRef<IClockService>(clock.get())};
    try {
      CommandLineArgsSet({"test_sources"});
      TkyxUnitController::Instance()->InitializeUnits();
      IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
      for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(ACount, "elx"))
        driver->CardAdd(std::move(card));
      KsDriverRegister(IRef<IKsDriver>(driver.get()));
      report = AWork(driver.get());
      TkyxSonyx_MeasurementHostConfiguration::Local()->DisconnectFromHw();
      KsDriverUnregister(driver.get());
    } catch (const std::exception& e) {
      report = std::string("failed: ") + e.what();
    }
    std::ofstream(reportPath, std::ios::binary) << report;
    std::_Exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "child failed";
  std::ifstream in(reportPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A selected input whose card is gone follows the input of the same ID on
// a connected card of the same model (the virtual cards share their
// model; both hold the microphone input); a card of another driver finds
// no stand-in and the selection stays.
TEST_F(ElectronicsTest, ADisconnectedSelectionMovesToTheSameDeviceOnASimilarConnectedCard) {
  const std::string report = ElTest_OnVirtualCards(2, [](TkyxVirtualCardDriver*) {
    std::string out;
    std::unique_ptr<TElectronics> electronics(Create<TElectronics>(nullptr));
    TSoundcards* cards = electronics->Soundcards();
    cards->HardwareCheck();
    TSoundcard* live = nullptr;
    if (!cards->Find("VIRTUAL\\elx1", live)) return std::string("no live card");
    const std::string inputID = "topology.3";
    TSoundcardDevice* twin = nullptr;
    if (!live->Inputs()->Find(inputID, twin)) return std::string("no live input");
    for (bool sameDriver : {false, true}) {
      TSoundcard* gone = cards->Add(Create<TSoundcard>(cards));
      gone->IDSet(sameDriver ? "VIRTUAL\\elxsame" : "VIRTUAL\\elxother");
      gone->DriverDescriptionSet(sameDriver ? live->DriverDescription() : "another driver");
      TSoundcardDevice* old = gone->Inputs()->Add();
      old->IDSet(inputID);
      // From an empty selection, so that the input's ID changes.
      electronics->Recording()->DeviceSet(nullptr);
      electronics->Recording()->DeviceSet(static_cast<TSoundcardInput*>(old));
      TSoundcardInput* selected = electronics->Recording()->Device();
      out += electronics->Recording()->Soundcard()->ID() + " " +
             (selected != nullptr ? selected->ID() + " " + selected->Soundcard()->ID() + " " +
                                        std::to_string(selected->Connected())
                                  : "none") +
             "\n";
    }
    return out;
  });
  std::istringstream lines(report);
  std::string otherLine, sameLine;
  std::getline(lines, otherLine);
  std::getline(lines, sameLine);
  EXPECT_EQ(otherLine, "VIRTUAL\\elxother topology.3 VIRTUAL\\elxother 0") << report;
  // The first connected card of the model: the virtual cards are alike in
  // version and location.
  EXPECT_EQ(sameLine, "VIRTUAL\\elx0 topology.3 VIRTUAL\\elx0 1") << report;
}

// Unplugging the card that holds the selected output and input: the host's
// device notification disconnects them, and both follow the devices of the
// same IDs on the similar card that stays; the selections announce the new
// devices, so the levels and samplings reach them. Of three cards alike,
// "elx0" holds no output (its speakers feed "elx1"), so it goes too: the
// first similar card left is then "elx2", which holds both devices.
TEST_F(ElectronicsTest, UnpluggedSelectionsFollowTheSimilarCardThatStays) {
  const std::string report = ElTest_OnVirtualCards(3, [](TkyxVirtualCardDriver* ADriver) {
    std::unique_ptr<TElectronics> electronics(Create<TElectronics>(nullptr));
    TSoundcards* cards = electronics->Soundcards();
    cards->HardwareCheck();
    TSoundcard* unplugged = nullptr;
    if (!cards->Find("VIRTUAL\\elx1", unplugged)) return std::string("no card");
    TSoundcardDevice* output = nullptr;
    TSoundcardDevice* input = nullptr;
    if (!unplugged->Outputs()->Find("topology.1", output) || !unplugged->Inputs()->Find("topology.3", input))
      return std::string("no devices");
    electronics->Playback()->DeviceSet(static_cast<TSoundcardOutput*>(output));
    electronics->Recording()->DeviceSet(static_cast<TSoundcardInput*>(input));
    TElTest_Recorder outputNames, inputNames;
    outputNames.Observe(electronics->Playback()->Output());
    inputNames.Observe(electronics->Recording()->Input());
    std::string out = std::to_string(output->Connected()) + std::to_string(input->Connected()) + "\n";
    for (const char* name : {"elx0", "elx1"}) {
      if (!ADriver->CardRemove(ADriver->CardGet(name).get())) return std::string("no removal");
    }
    TkyxSonyx_MeasurementHostConfiguration* host = TkyxSonyx_MeasurementHostConfiguration::Local();
    for (TkyxDeviceNotificationProcessingAction action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd})
      host->DeviceNotificationHandle(kyxdncDevNodes_Changed, action);
    out += std::to_string(output->Connected()) + std::to_string(input->Connected()) + "\n";
    for (TSoundcardDevice* device : {static_cast<TSoundcardDevice*>(electronics->Playback()->Device()),
                                     static_cast<TSoundcardDevice*>(electronics->Recording()->Device())}) {
      out += device != nullptr
                 ? device->Soundcard()->ID() + " " + device->ID() + " " + std::to_string(device->Connected())
                 : std::string("none");
      out += "\n";
    }
    for (TElTest_Recorder* names : {&outputNames, &inputNames})
      out += std::to_string(std::count(names->Names.begin(), names->Names.end(), "ID")) + " ";
    return out;
  });
  std::istringstream lines(report);
  std::string before, after, playing, recording, announced;
  std::getline(lines, before);
  std::getline(lines, after);
  std::getline(lines, playing);
  std::getline(lines, recording);
  std::getline(lines, announced);
  ASSERT_EQ(before, "11") << report;
  EXPECT_EQ(after, "00") << report;
  EXPECT_EQ(playing, "VIRTUAL\\elx2 topology.1 1") << report;
  EXPECT_EQ(recording, "VIRTUAL\\elx2 topology.3 1") << report;
  // Each selection announced its new device once.
  EXPECT_EQ(announced, "1 1 ") << report;
}

// The program registers the calibration module after the sound-card
// references and the electronics last.
TEST(ElectronicsModule, RegistersAfterTheSelectionAndTheCalibration) {
  EXPECT_TRUE(ModuleTestRegisterAndStart("Electronics", &Electronics_UnitRegister));
  kyxSources_Register();
  std::vector<int32_t> ids;
  for (const char* name : {"Soundcards", "SoundcardDeviceReferenceT", "ElectronicsCalibrations", "Electronics"}) {
    const TkyxUnitEntry* entry = ModuleTestEntryFind(name);
    ASSERT_NE(entry, nullptr);
    ids.push_back(entry->ID());
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace kyx
