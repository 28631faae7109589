// Sound-card device states as the hardware moves under a bound device, on
// the virtual card of tests/data/hostconfig/soundcard_device_states.json
// ("twin": one speaker that two playback streams reach through a mixer;
// stream A offers 44.1 and 48 kHz, stream B 48 kHz only): the stream that
// serves the speaker changing, the stream held by another client (blocked),
// sampling reloads asked for while the device cannot be reached, the
// "ks-pin-io-init-fast" switch, and refreshes of unchanged hardware. The
// sound cards' own paths (a second check, endpoints that arrive after the
// check, the signal-path store of a device of another kind) run in a child
// process on linked virtual cards, as the program's host configuration is
// process-wide.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/kyxDeviceNotification.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MMReg.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {

// A render device with plain channels, and the list that makes it.
class TsdsOutput : public TSoundcardDevice {
public:
  using TSoundcardDevice::TSoundcardDevice;
  TSoundcardDeviceChannelClass ChannelClassGet() const override { return TSoundcardDeviceChannel::ClassRef(); }
  bool IsOutput() const override { return true; }
};

class TsdsOutputs : public TSoundcardDevices {
public:
  using TSoundcardDevices::TSoundcardDevices;
  TSoundcardDeviceClass ItemClassGet() const override { return SoundcardDeviceClassOf<TsdsOutput>(); }
};

namespace {

// The twin card's pins.
constexpr uint32_t sdsPlaybackA = 0;
constexpr uint32_t sdsPlaybackB = 1;
constexpr uint32_t sdsSpeaker = 2;

const std::vector<std::string> CsdsSamplingsA = {"44100.16", "48000.16"};
const std::vector<std::string> CsdsSamplingsB = {"48000.16"};
// A sampling neither stream offers: a list holding it was not probed again.
const char* const CsdsStale = "96000.16";

// Sets the command line for the lifetime of the scope.
struct sdsCommandLine {
  explicit sdsCommandLine(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), "test_sources");
    CommandLineArgsSet(AArgs);
  }
  ~sdsCommandLine() { CommandLineArgsReset(); }
};

// The names of the properties an object announces, its own (Has) and
// those its parts announce through it (Names holds both).
class TsdsChangeLog : public TkyxPersistent {
public:
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    Names.push_back(APropertyName);
    if (AInitiator == ASender) Own.push_back(APropertyName);
  }
  bool Has(const std::string& AName) const { return std::find(Own.begin(), Own.end(), AName) != Own.end(); }
  void Clear() {
    Names.clear();
    Own.clear();
  }
  std::vector<std::string> Names;
  std::vector<std::string> Own;
};

// Listens to AObject for the lifetime of the scope.
class sdsListen {
public:
  explicit sdsListen(TkyxPersistent* AObject) : FObject(AObject) {
    FObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&Log, &TsdsChangeLog::Changed));
  }
  ~sdsListen() { FObject->PropertyChangeNotificationRemove(&Log); }
  TsdsChangeLog Log;

private:
  TkyxPersistent* FObject;
};

std::vector<std::string> sdsSamplingIds(TSoundcardDevice* ADevice) {
  std::vector<std::string> ids;
  for (int32_t i = 0; i < ADevice->Samplings()->Count(); ++i) ids.push_back(ADevice->Samplings()->ItemGet(i)->ID());
  return ids;
}

bool sdsHasStale(TSoundcardDevice* ADevice) {
  const std::vector<std::string> ids = sdsSamplingIds(ADevice);
  return std::find(ids.begin(), ids.end(), CsdsStale) != ids.end();
}

void sdsStaleAdd(TSoundcardDevice* ADevice) { ADevice->Samplings()->Add(96000, 16, 16, 2); }

// Another client's instance of a streaming pin: while it is open the pin
// is blocked for everyone else.
class sdsPinHolder {
public:
  sdsPinHolder(const std::string& AFilterPath, uint32_t APin) {
    FFilter = ks::CreateFileW(AFilterPath, ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                              ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    EXPECT_NE(FFilter, INVALID_HANDLE_VALUE);
    const KSPIN_CONNECT_WAVEFORMATEXTENSIBLE c = vctest::VirtualCardTest::Connect(APin, 48000, 16, 2);
    EXPECT_EQ(ks::KsCreatePin(FFilter, &c.Connect, ks::GENERIC_READ | ks::GENERIC_WRITE, &FPin), 0u);
  }
  ~sdsPinHolder() { Release(); }
  void Release() {
    if (FPin != INVALID_HANDLE_VALUE) ks::CloseHandle(FPin);
    if (FFilter != INVALID_HANDLE_VALUE) ks::CloseHandle(FFilter);
    FPin = FFilter = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE FFilter = INVALID_HANDLE_VALUE;
  HANDLE FPin = INVALID_HANDLE_VALUE;
};

class sdsTwin : public testing::Test {
protected:
  void SetUp() override {
    FCards = std::make_unique<TkyxHostConfigTestCards>(TkyxHostConfigTestCards::FixtureLoad("soundcard_device_states.json"));
    FConfig = FCards->ConfigurationConnect();
    FOutputs = Create<TsdsOutputs>(nullptr);
  }
  void TearDown() override {
    FHolder.reset();
    delete FOutputs;
    FOutputs = nullptr;
    FConfig.reset();
    FCards.reset();
  }
  // Starts anew (a case of a table).
  void Reset() {
    TearDown();
    SetUp();
  }

  TkyxSonyx_MeasurementHostDevicePin* Pin(uint32_t APin) const { return FCards->PinGet(FConfig.get(), 0, 0, APin); }
  TkyxSonyx_MeasurementHostEndpoint* Endpoint(uint32_t APin) const {
    TkyxSonyx_MeasurementHostDevicePin* pin = Pin(APin);
    EXPECT_NE(pin, nullptr);
    return pin != nullptr ? FConfig->EndpointsGet()->ByPinGet(pin) : nullptr;
  }
  std::string SpeakerId() const {
    const std::string path = FCards->DevicePathGet(0, 0);
    return SoundcardDeviceIdGenerate(path.substr(path.find_last_of('\\') + 1), sdsSpeaker);
  }
  // A device of ADevices for the speaker; bound unless told otherwise.
  TSoundcardDevice* Speaker(TSoundcardDevices* ADevices, bool ABind = true) {
    TSoundcardDevice* device = ADevices->Add();
    device->IDSet(SpeakerId());
    if (ABind) device->HardwareEndpointSet(Endpoint(sdsSpeaker));
    return device;
  }
  TSoundcardDevice* Speaker(bool ABind = true) { return Speaker(FOutputs, ABind); }

  // Another client opens stream A, and lets it go.
  void BlockA() { FHolder = std::make_unique<sdsPinHolder>(FCards->DevicePathGet(0, 0), sdsPlaybackA); }
  void UnblockA() { FHolder.reset(); }
  // The endpoint tells that its status changed.
  void StatusAnnounce(uint32_t APin) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = Endpoint(APin);
    endpoint->PropertyChanged(endpoint, "Status");
  }
  // Stream A's pin leaves or comes back; the speaker's endpoint then looks
  // for the stream that serves it, as the hardware refresh does.
  void StreamAConnect(bool AConnected) {
    Pin(sdsPlaybackA)->ConnectedUpdate(AConnected);
    TkyxHostConfigTestCards::MainThreadServe();
    Endpoint(sdsSpeaker)->SoftwarePinCheckRefresh();
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  TsdsOutputs* FOutputs = nullptr;
  std::unique_ptr<sdsPinHolder> FHolder;
};

// The address a "%p" text names.
uintptr_t sdsAddress(const std::string& AText) { return static_cast<uintptr_t>(std::strtoull(AText.c_str(), nullptr, 16)); }

// The stream serving the speaker changes when stream A leaves and again
// when it comes back: the device follows each change; under "debug" each
// change from one stream to another is reported with both endpoints' names
// and addresses, binding from or to none never is; with
// "ks-pin-io-init-fast" the stored samplings stay, without it the new
// stream is probed.
TEST_F(sdsTwin, SoftwareEndpointFollowsTheServingStreamAndDebugReportsEachChange) {
  struct {
    std::vector<std::string> Args;
    bool Reported;
    bool Fast;
  } cases[] = {
      {{}, false, false},
      {{"--debug"}, true, false},
      {{"--ks-pin-io-init-fast"}, false, true},
      {{"--debug", "--ks-pin-io-init-fast"}, true, true},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.Args) name += a + " ";
    SCOPED_TRACE(name);
    Reset();
    sdsCommandLine args(c.Args);
    IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
    IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
    TkyxSonyx_MeasurementHostEndpoint* a = Endpoint(sdsPlaybackA);
    TkyxSonyx_MeasurementHostEndpoint* b = Endpoint(sdsPlaybackB);
    TSoundcardDevice* device = Speaker();
    ASSERT_EQ(device->SoftwareEndpoint(), a);
    EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    EXPECT_TRUE(recorder->Messages().empty());

    // A's endpoint announces the stream gone first; the software pin's
    // change then moves the device to B.
    const std::string captionAtChange = device->InterfaceCaption();
    StreamAConnect(false);
    ASSERT_EQ(device->SoftwareEndpoint(), b);
    EXPECT_EQ(device->SoftwareEndpoint()->AssociatedPin(), Endpoint(sdsSpeaker)->SoftwarePinGet());
    EXPECT_TRUE(device->Ready());
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(sdsSamplingIds(device), c.Fast ? CsdsSamplingsA : CsdsSamplingsB);

    StreamAConnect(true);
    ASSERT_EQ(device->SoftwareEndpoint(), a);
    EXPECT_TRUE(device->Ready());
    EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    const std::string captionAtReturn = device->InterfaceCaption();

    device->HardwareEndpointSet(nullptr);
    EXPECT_EQ(device->SoftwareEndpoint(), nullptr);
    ApplicationExceptionHandlerSet(previous);

    const std::vector<std::string> messages = recorder->Messages();
    if (!c.Reported) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 2u);
    struct {
      const std::string& Message;
      const std::string& Caption;
      TkyxSonyx_MeasurementHostEndpoint* From;
      TkyxSonyx_MeasurementHostEndpoint* To;
    } reports[] = {{messages[0], captionAtChange, a, b}, {messages[1], captionAtReturn, b, a}};
    const std::regex form("(.*) - (.*): SW endpoint reset (.*)\\((\\w+)\\) -> (.*)\\((\\w+)\\)");
    for (const auto& r : reports) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(r.Message, m, form)) << r.Message;
      EXPECT_EQ(m[1].str(), r.Caption);
      EXPECT_EQ(m[2].str(), "Speaker");
      EXPECT_EQ(m[3].str(), r.From->FriendlyNameGet());
      EXPECT_EQ(sdsAddress(m[4].str()), reinterpret_cast<uintptr_t>(r.From));
      EXPECT_EQ(m[5].str(), r.To->FriendlyNameGet());
      EXPECT_EQ(sdsAddress(m[6].str()), reinterpret_cast<uintptr_t>(r.To));
    }
  }
}

// The handlers listening to AObject's changes.
int32_t sdsListeners(TkyxPersistent* AObject) {
  TkyxPropertyChangeNotifications* notifications = AObject->PropertyChangeNotificationsExisting();
  return notifications != nullptr ? notifications->Count() : 0;
}

// The device listens to the endpoint of the stream that serves it and to
// no other: the endpoint it left (or that left it) no longer holds its
// handler.
TEST_F(sdsTwin, TheStreamLeftBehindNoLongerHoldsTheDevicesHandler) {
  TkyxSonyx_MeasurementHostEndpoint* a = Endpoint(sdsPlaybackA);
  TkyxSonyx_MeasurementHostEndpoint* b = Endpoint(sdsPlaybackB);
  const int32_t aBefore = sdsListeners(a);
  const int32_t bBefore = sdsListeners(b);
  TSoundcardDevice* device = Speaker();
  EXPECT_EQ(sdsListeners(a), aBefore + 1);
  EXPECT_EQ(sdsListeners(b), bBefore);
  StreamAConnect(false);
  ASSERT_EQ(device->SoftwareEndpoint(), b);
  EXPECT_EQ(sdsListeners(a), aBefore);
  EXPECT_EQ(sdsListeners(b), bBefore + 1);
  StreamAConnect(true);
  ASSERT_EQ(device->SoftwareEndpoint(), a);
  EXPECT_EQ(sdsListeners(a), aBefore + 1);
  EXPECT_EQ(sdsListeners(b), bBefore);
  device->HardwareEndpointSet(nullptr);
  EXPECT_EQ(sdsListeners(a), aBefore);
  EXPECT_EQ(sdsListeners(b), bBefore);
}

// A stream held by another client: the device stays connected and ready,
// is blocked and not accessible, says "Blocked" (which the sound-card list
// does not count as a change of the list), and when the stream is let go
// it is accessible again, with its samplings probed when it had none.
TEST_F(sdsTwin, BlockedStreamLeavesReadyAndConnectedAndIsNotCountedByTheList) {
  struct {
    const char* Name;
    bool BlockedAtBinding;
  } cases[] = {{"blocked after binding", false}, {"blocked when bound", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    test::TTestHomeScope home;
    TApplicationFoldersCacheScope folders;
    TSoundcardsTestList list(Create<TSoundcards>(nullptr));
    TSoundcard* card = list->Add(Create<TSoundcard>(list.get()));
    card->IDSet(FCards->InstanceIdGet(0));
    TSoundcardDevice* device = Speaker(card->Outputs(), false);
    sdsListen heard(device);
    if (c.BlockedAtBinding) BlockA();
    device->HardwareEndpointSet(Endpoint(sdsSpeaker));
    uint32_t changes = list->Modified().ChangeCount;
    if (!c.BlockedAtBinding) {
      EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
      heard.Log.Clear();
      BlockA();
      device->BlockedRefresh();
      EXPECT_EQ(list->Modified().ChangeCount, changes);
    }
    EXPECT_TRUE(device->Blocked());
    EXPECT_TRUE(heard.Log.Has("Blocked"));
    EXPECT_FALSE(device->IsAccessible());
    EXPECT_TRUE(device->Ready());
    EXPECT_TRUE(device->Connected());
    EXPECT_TRUE(device->JackReady());
    EXPECT_EQ(device->JackState(), sdjsPlugged);
    // Nothing could be probed while the stream is held.
    EXPECT_EQ(sdsSamplingIds(device).empty(), c.BlockedAtBinding);
    if (!c.BlockedAtBinding) {
      EXPECT_FALSE(heard.Log.Has("Ready"));
      EXPECT_FALSE(heard.Log.Has("Connected"));
    }

    heard.Log.Clear();
    changes = list->Modified().ChangeCount;
    UnblockA();
    StatusAnnounce(sdsPlaybackA);
    EXPECT_FALSE(device->Blocked());
    EXPECT_TRUE(heard.Log.Has("Blocked"));
    EXPECT_TRUE(device->IsAccessible());
    EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    EXPECT_EQ(device->Channels()->Count(), 2);
    // Only the samplings probed anew are a change of the list.
    if (!c.BlockedAtBinding) {
      EXPECT_EQ(list->Modified().ChangeCount, changes);
    }
    EXPECT_FALSE(heard.Log.Has("Ready"));
    EXPECT_FALSE(heard.Log.Has("Connected"));
    device->HardwareEndpointSet(nullptr);
  }
}

// A blocked device that loses its hardware is not blocked any more: a
// device without hardware is neither connected, ready nor blocked.
TEST_F(sdsTwin, ADeviceWithoutHardwareIsNotBlocked) {
  for (const bool configurationFreed : {false, true}) {
    SCOPED_TRACE(configurationFreed ? "configuration freed" : "endpoint unbound");
    Reset();
    TSoundcardDevice* device = Speaker();
    BlockA();
    device->BlockedRefresh();
    ASSERT_TRUE(device->Blocked());
    sdsListen heard(device);
    if (configurationFreed)
      FConfig.reset();
    else
      device->HardwareEndpointSet(nullptr);
    EXPECT_EQ(device->HardwareEndpoint(), nullptr);
    EXPECT_FALSE(device->Connected());
    EXPECT_FALSE(device->Ready());
    EXPECT_FALSE(device->Blocked());
    EXPECT_FALSE(device->IsAccessible());
    EXPECT_TRUE(heard.Log.Has("Blocked"));
  }
}

// A blocked device whose stream goes (its hardware stays) is not ready and
// keeps telling it is blocked, as it last told; when the stream comes back
// let go, both are read anew.
TEST_F(sdsTwin, ABlockedDeviceWhoseStreamGoesKeepsWhatItLastTold) {
  TSoundcardDevice* device = Speaker();
  BlockA();
  device->BlockedRefresh();
  ASSERT_TRUE(device->Blocked());
  Pin(sdsPlaybackA)->ConnectedUpdate(false);
  TkyxHostConfigTestCards::MainThreadServe();
  EXPECT_TRUE(device->Connected());
  EXPECT_FALSE(device->Ready());
  EXPECT_TRUE(device->Blocked());
  EXPECT_FALSE(device->IsAccessible());
  UnblockA();
  Pin(sdsPlaybackA)->ConnectedUpdate(true);
  TkyxHostConfigTestCards::MainThreadServe();
  EXPECT_TRUE(device->Ready());
  EXPECT_FALSE(device->Blocked());
  EXPECT_TRUE(device->IsAccessible());
}

// Reloads asked for while the device cannot be reached (its stream held
// elsewhere, or gone) are carried out once when it can be reached again;
// the count then starts from nothing, so a later refresh probes nothing.
TEST_F(sdsTwin, ReloadsAskedWhileUnreachableRunOnceWhenTheDeviceIsReachable) {
  struct {
    const char* Name;
    bool Blocked;
    int32_t Asks;
  } cases[] = {
      {"blocked, one reload asked", true, 1},
      {"blocked, three reloads asked", true, 3},
      {"stream gone, one reload asked", false, 1},
      {"stream gone, three reloads asked", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    TSoundcardDevice* device = Speaker();
    ASSERT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    sdsStaleAdd(device);
    if (c.Blocked) {
      BlockA();
      device->BlockedRefresh();
    } else {
      Pin(sdsPlaybackA)->ConnectedUpdate(false);
      TkyxHostConfigTestCards::MainThreadServe();
    }
    ASSERT_FALSE(device->IsAccessible());
    for (int32_t i = 0; i < c.Asks; ++i) device->SamplingsReload();
    // A refresh while still unreachable probes nothing either.
    StatusAnnounce(sdsPlaybackA);
    EXPECT_TRUE(sdsHasStale(device));

    if (c.Blocked) {
      UnblockA();
      StatusAnnounce(sdsPlaybackA);
    } else {
      Pin(sdsPlaybackA)->ConnectedUpdate(true);
      TkyxHostConfigTestCards::MainThreadServe();
    }
    ASSERT_TRUE(device->IsAccessible());
    EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);

    sdsStaleAdd(device);
    StatusAnnounce(sdsPlaybackA);
    StatusAnnounce(sdsSpeaker);
    EXPECT_TRUE(sdsHasStale(device));
  }
}

// A pin's streaming I/O that counts the probes run over it (each starts by
// asking for the rates offered) and passes everything on; BeforeRate, when
// set, runs as a probe turns to the channel counts of a rate.
class TsdsCountingPinIO final : public TSoundcardsTestForwardingPinIO {
public:
  using TSoundcardsTestForwardingPinIO::TSoundcardsTestForwardingPinIO;
  int32_t Probes = 0;
  std::function<void(uint32_t)> BeforeRate;

  std::vector<uint32_t> SampleRateOptionsEnum() override {
    ++Probes;
    return TSoundcardsTestForwardingPinIO::SampleRateOptionsEnum();
  }
  std::vector<int32_t> ChannelCountOptionsEnum(uint32_t ARate) override {
    if (BeforeRate) BeforeRate(ARate);
    return TSoundcardsTestForwardingPinIO::ChannelCountOptionsEnum(ARate);
  }
};

using TsdsCountingPin = TSoundcardsTestForwardingPin<TsdsCountingPinIO>;

// Counts the probes over APin's streaming I/O for the lifetime of the scope.
class sdsProbeCount {
public:
  explicit sdsProbeCount(TkyxSonyx_MeasurementHostDevicePin* APin) : FPin(APin), FReal(APin->KSPin) {
    FCounting = MakeRef<TsdsCountingPin>(FReal);
    FPin->KSPin = IRef<IkyxKSFilterPin>(FCounting.get());
  }
  ~sdsProbeCount() { FPin->KSPin = FReal; }
  int32_t Probes() const { return FCounting->IO->Probes; }
  void BeforeRateSet(std::function<void(uint32_t)> AHook) { FCounting->IO->BeforeRate = std::move(AHook); }

private:
  TkyxSonyx_MeasurementHostDevicePin* FPin;
  IRef<IkyxKSFilterPin> FReal;
  IRef<TsdsCountingPin> FCounting;
};

// A stream let go while nobody looked: the first reload that finds it so
// (asked for directly, or by the binding of another stream) probes the
// formats once, as a reload of an accessible device does.
TEST_F(sdsTwin, AStreamLetGoIsProbedOnce) {
  struct {
    const char* Name;
    bool StreamChanges;
    uint32_t Probed;
  } cases[] = {{"reload asked", false, sdsPlaybackA}, {"another stream bound", true, sdsPlaybackB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    BlockA();
    TSoundcardDevice* device = Speaker();
    ASSERT_TRUE(device->Blocked());
    ASSERT_TRUE(device->Samplings()->Count() == 0);
    UnblockA();
    {
      sdsProbeCount probes(Pin(c.Probed));
      if (c.StreamChanges)
        StreamAConnect(false);
      else
        device->SamplingsReload();
      EXPECT_EQ(probes.Probes(), 1);
    }
    ASSERT_EQ(device->SoftwareEndpoint(), Endpoint(c.Probed));
    EXPECT_EQ(sdsSamplingIds(device), c.StreamChanges ? CsdsSamplingsB : CsdsSamplingsA);
    // A reload of the accessible device probes once as well; the
    // endpoint's news while the pin is probed start no probe of their own.
    device->Samplings()->Clear();
    sdsProbeCount probes(Pin(c.Probed));
    device->SamplingsReload();
    EXPECT_EQ(probes.Probes(), 1);
  }
}

// A reload asked for while the pin is probed is not lost when the probe no
// longer stands: the stream serving the device changes under the probe (the
// new stream is probed right after), or another client takes the probed
// stream part-way (the partial list is probed again once the stream is let
// go).
TEST_F(sdsTwin, AReloadAskedForDuringAProbeThatNoLongerStandsRuns) {
  // The hardware moves as the probe turns to the Turn-th rate offered.
  struct {
    const char* Name;
    int32_t Turn;
    bool StreamChanges;
  } cases[] = {{"the serving stream changes", 1, true}, {"the probed stream is taken", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    TSoundcardDevice* device = Speaker();
    ASSERT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    device->Samplings()->Clear();
    sdsProbeCount probesA(Pin(sdsPlaybackA));
    sdsProbeCount probesB(Pin(sdsPlaybackB));
    int32_t turns = 0;
    probesA.BeforeRateSet([&](uint32_t) {
      if (++turns != c.Turn) return;
      if (c.StreamChanges) {
        StreamAConnect(false);
      } else {
        BlockA();
        StatusAnnounce(sdsPlaybackA);
      }
    });
    device->SamplingsReload();
    EXPECT_GE(turns, c.Turn);
    EXPECT_EQ(probesA.Probes(), 1);
    if (c.StreamChanges) {
      EXPECT_EQ(device->SoftwareEndpoint(), Endpoint(sdsPlaybackB));
      EXPECT_EQ(probesB.Probes(), 1);
      EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsB);
    } else {
      // Only the rate probed before the stream was taken.
      ASSERT_EQ(sdsSamplingIds(device).size(), 1u);
      EXPECT_TRUE(device->Blocked());
      // Let go: the tries that failed for want of the stream keep it blocked
      // a little while, and the refresh after that probes it again.
      UnblockA();
      StatusAnnounce(sdsPlaybackA);
      EXPECT_EQ(probesA.Probes(), 1);
      FCards->ClockGet()->Advance(std::chrono::milliseconds(static_cast<int64_t>(TkyxKSFilterPin::CBlockedRetryAfter_s * 1000) + 1));
      StatusAnnounce(sdsPlaybackA);
      EXPECT_EQ(probesA.Probes(), 2);
      EXPECT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
    }
  }
}

// Binding probes the stream's formats unless "ks-pin-io-init-fast" is
// given and the device has samplings already (from its card's file).
TEST_F(sdsTwin, FastPinInitProbesOnlyAnEmptySamplingList) {
  struct {
    bool Fast;
    bool Stored;
    std::vector<std::string> Expected;
  } cases[] = {
      {false, false, CsdsSamplingsA},
      {false, true, CsdsSamplingsA},
      {true, false, CsdsSamplingsA},
      {true, true, {CsdsStale}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Fast ? "fast" : "not fast") + (c.Stored ? ", stored samplings" : ", none stored"));
    Reset();
    sdsCommandLine args(c.Fast ? std::vector<std::string>{"--ks-pin-io-init-fast"} : std::vector<std::string>{});
    TSoundcardDevice* device = Speaker(false);
    if (c.Stored) sdsStaleAdd(device);
    device->HardwareEndpointSet(Endpoint(sdsSpeaker));
    EXPECT_TRUE(device->IsAccessible());
    EXPECT_EQ(sdsSamplingIds(device), c.Expected);
    EXPECT_EQ(device->Channels()->Count(), 2);
  }
}

// Hardware that did not change: reloading, the endpoints' and the jack's
// news and a binding to the same endpoint announce nothing and leave the
// device unmodified.
TEST_F(sdsTwin, UnchangedHardwareAnnouncesNothing) {
  TSoundcardDevice* device = Speaker();
  ASSERT_EQ(sdsSamplingIds(device), CsdsSamplingsA);
  device->ModifiedSet(false);
  TSampling* first = device->Samplings()->ItemGet(0);
  sdsListen heard(device);
  device->SamplingsReload();
  StatusAnnounce(sdsPlaybackA);
  StatusAnnounce(sdsSpeaker);
  Endpoint(sdsSpeaker)->PropertyChanged(Endpoint(sdsSpeaker), "IsPinConnected");
  TkyxSonyx_MeasurementHostDevicePinJacks* jacks = Pin(sdsSpeaker)->JacksExisting();
  ASSERT_NE(jacks, nullptr);
  ASSERT_EQ(jacks->Count(), 1);
  jacks->ItemGet(0)->PropertyChanged(jacks->ItemGet(0), "IsConnected");
  Endpoint(sdsSpeaker)->SoftwarePinCheckRefresh();
  device->HardwareEndpointSet(Endpoint(sdsSpeaker));
  device->BlockedRefresh();
  EXPECT_EQ(heard.Log.Names, std::vector<std::string>{});
  EXPECT_FALSE(device->Modified());
  EXPECT_EQ(device->Samplings()->ItemGet(0), first);
}

// --- The sound cards' own paths, in a child process --------------------------------------------

namespace fs = std::filesystem;

// Bytes and modification time (nanoseconds) of each file below AFolder.
std::string sdsFilesState(const std::string& AFolder) {
  std::string out;
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(AFolder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) paths.push_back(it->path().string());
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    out += path + " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(std::hash<std::string>()(SoundcardsTestRead(path))) + "\n";
  }
  return out;
}

class sdsCards : public TSoundcardsTestHomeFixture {};

// A second check on the same hardware changes nothing: the list hears no
// change, and neither the list file nor any card file is written again.
TEST_F(sdsCards, ASecondCheckOnUnchangedHardwareWritesNothing) {
  const std::string report = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(2, "sds", [] {
      std::string out;
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->Load();
      list->HardwareCheck();
      const std::string before = sdsFilesState(SoundcardsFolderGet());
      const int64_t modified = list->Modified().Count();
      sdsListen heard(list.get());
      list->HardwareCheck();
      out += "changes " + std::to_string(list->Modified().Count() - modified) + "\n";
      out += "heard " + std::to_string(heard.Log.Names.size()) + "\n";
      out += std::string("files ") + (sdsFilesState(SoundcardsFolderGet()) == before ? "same" : "written") + "\n";
      out += std::to_string(before.empty()) + "\n";
      return out;
    });
  });
  EXPECT_EQ(report, "changes 0\nheard 0\nfiles same\n0\nmessages:\n");
}

// Endpoints announced after the check are registered as the check
// registers them: a new card with its devices, or the devices of a card
// known from its file; the card connects and both files are written.
TEST_F(sdsCards, EndpointsArrivingAfterTheCheckBindTheirDevices) {
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "card known from its file" : "new card");
    fs::remove_all(Folder());
    if (known) {
      // A run on both cards leaves the second card's file behind.
      ASSERT_EQ(SoundcardsTestChildRun({}, [] {
                  return SoundcardsTestOnVirtualCards(2, "sds", [] {
                    TSoundcardsTestList list(Create<TSoundcards>(nullptr));
                    list->Load();
                    list->HardwareCheck();
                    return std::to_string(list->Count()) + "\n";
                  });
                }),
                "2\nmessages:\n");
    }
    const std::string report = SoundcardsTestChildRun({}, [] {
      return SoundcardsTestOnVirtualCards(
          2, "sds", 1, [](TkyxVirtualCardDriver* ADriver, std::vector<TkyxVirtualCardDescription>& ALater) {
            std::string out;
            // The host configuration hears of devices that come only where
            // the clock has timers.
            IRef<TManualClockService> clock = MakeRef<TManualClockService>();
            TClockServiceScope clockScope(clock);
            TSoundcardsTestList list(Create<TSoundcards>(nullptr));
            list->Load();
            list->HardwareCheck();
            out += "checked\n" + SoundcardsTestListReport(list.get());
            fs::remove(TSoundcards::DataFilePathGet());
            fs::remove(SoundcardsFolderGet() + "VIRTUAL/sds1.[zuq]soundcard");
            ADriver->CardAdd(std::move(ALater.at(0)));
            // The system tells of the new device.
            for (TkyxDeviceNotificationProcessingAction action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd})
              TkyxSonyx_MeasurementHostConfiguration::Local()->DeviceNotificationHandle(kyxdncDevNodes_Changed, action);
            TkyxHostConfigTestCards::MainThreadServe();
            out += "arrived\n" + SoundcardsTestListReport(list.get());
            out += "list file " + std::to_string(fs::is_regular_file(TSoundcards::DataFilePathGet())) + "\n";
            out += "card file " +
                   std::to_string(fs::is_regular_file(SoundcardsFolderGet() + "VIRTUAL/sds1.[zuq]soundcard")) + "\n";
            return out;
          });
    });
    // Without its partner the first card's speakers are an endpoint of their own.
    const std::string first =
        "card VIRTUAL\\sds0|Virtual Card (sds0)|1\n"
        "in topology.2|Line In|1\n"
        "in topology.3|Microphone|1\n"
        "out topology.1|Speakers|1\n";
    const std::string second =
        "card VIRTUAL\\sds1|Virtual Card (sds1)|1\n"
        "in topology.3|Microphone|1\n"
        "out topology.1|Speakers|1\n";
    std::string stored = second;
    for (size_t at = stored.find("|1\n"); at != std::string::npos; at = stored.find("|1\n", at)) stored.replace(at, 3, "|0\n");
    EXPECT_EQ(report, "checked\n" + first + (known ? stored : "") + "arrived\n" + first + second +
                          "list file 1\ncard file 1\nmessages:\n");
  }
}

// A device that is neither an input nor an output has no signal path the
// list can store or restore: either action raises "not implemented" naming
// the device's class and the method; a missing path fails the consistency
// check.
TEST_F(sdsCards, SignalPathOfADeviceOfAnotherKindIsNotImplemented) {
  const std::string report = SoundcardsTestChildRun({}, [] {
    return SoundcardsTestOnVirtualCards(1, "sds", [] {
      std::string out;
      TSoundcardsTestList list(Create<TSoundcards>(nullptr));
      list->HardwareCheck();
      TSoundcard* card = list->ItemGet(0);
      std::unique_ptr<TsdsOutputs> others(Create<TsdsOutputs>(card));
      TSoundcardDevice* other = others->Add();
      other->IDSet("topology.1");
      std::unique_ptr<TkyxSonyxworkPath> path(Create<TkyxSonyxworkPath>());
      struct {
        const char* Name;
        TSoundcardDeviceEndpointsStateUpdateAction Action;
        bool ThroughDevice;
        bool NoPath;
      } cases[] = {
          {"store", sdesuaStore, false, false},
          {"restore", sdesuaRestore, false, false},
          {"store through the device", sdesuaStore, true, false},
          {"restore through the device", sdesuaRestore, true, false},
          {"no path", sdesuaStore, false, true},
      };
      for (const auto& c : cases) {
        out += std::string(c.Name) + ": ";
        TkyxSonyxworkPath* p = c.NoPath ? nullptr : path.get();
        try {
          if (c.ThroughDevice)
            other->DoStateUpdate(p, c.Action);
          else
            list->DeviceStateUpdate(other, p, c.Action);
          out += "taken\n";
        } catch (const EkyxNotImplemented& e) {
          out += e.Message() == other->ClassName() + "...DeviceStateUpdate not implemented" ? "not implemented\n"
                                                                                              : e.Message() + "\n";
        } catch (const EAssertionFailed&) {
          out += "assertion\n";
        }
      }
      others.reset();
      return out;
    });
  });
  EXPECT_EQ(report,
            "store: not implemented\nrestore: not implemented\nstore through the device: not implemented\n"
            "restore through the device: not implemented\nno path: assertion\nmessages:\n");
}

}  // namespace
}  // namespace kyx
