// Sound-card devices on the virtual cards of tests/data/hostconfig/
// soundcard_devices.json: "studio" (a wave and a topology filter: speaker,
// microphone, an unplugged line input behind a multiplexer, an S/PDIF output
// that no stream reaches; two volumes of different step counts on the
// capture path, mutes, automatic gain) and "dongle" (one filter, no system
// information). The devices bind the configuration's endpoints as the
// sound cards' hardware check does; the default signal path is checked on
// the card's own node values.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/ks/KsEndpointInfo.h"
#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/support/kyxFakeIcons.h"

namespace kyx {

// Devices of both directions as the inputs and outputs are, with plain channels.
class TsdInput : public TSoundcardDevice {
public:
  using TSoundcardDevice::TSoundcardDevice;
  TSoundcardDeviceChannelClass ChannelClassGet() const override { return TSoundcardDeviceChannel::ClassRef(); }
};

class TsdOutput : public TSoundcardDevice {
public:
  using TSoundcardDevice::TSoundcardDevice;
  TSoundcardDeviceChannelClass ChannelClassGet() const override { return TSoundcardDeviceChannel::ClassRef(); }
  bool IsOutput() const override { return true; }
};

class TsdInputs : public TSoundcardDevices {
public:
  using TSoundcardDevices::TSoundcardDevices;
  TSoundcardDeviceClass ItemClassGet() const override { return SoundcardDeviceClassOf<TsdInput>(); }
};

class TsdOutputs : public TSoundcardDevices {
public:
  using TSoundcardDevices::TSoundcardDevices;
  TSoundcardDeviceClass ItemClassGet() const override { return SoundcardDeviceClassOf<TsdOutput>(); }
};

namespace {

// Card, filter and pin of the fixture's endpoints.
struct sdPinRef {
  uint32_t Card;
  uint32_t Filter;
  uint32_t Pin;
};
constexpr sdPinRef sdSpeaker{0, 1, 1};
constexpr sdPinRef sdMic{0, 1, 2};
constexpr sdPinRef sdLineIn{0, 1, 3};
constexpr sdPinRef sdSpdifOut{0, 1, 5};
constexpr sdPinRef sdHeadphones{1, 0, 1};

// The studio topology's nodes.
enum sdNode : uint32_t {
  sdMicVolume,
  sdMicMute,
  sdMicAGC,
  sdLineMute,
  sdCaptureSource,
  sdCaptureVolume,
  sdMix,
  sdMasterVolume,
  sdMasterMute
};

constexpr int32_t sdDB = 65536;

// Sets the command line for the lifetime of the scope.
struct sdCommandLine {
  explicit sdCommandLine(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), "test_sources");
    CommandLineArgsSet(AArgs);
  }
  ~sdCommandLine() { CommandLineArgsReset(); }
};

// The system's clock, counting the sleeps of the thread that installed it
// for as long as it is installed.
class TsdCountingClock : public TSystemClockService {
public:
  void SleepUntil(int64_t ADeadline) override {
    if (std::this_thread::get_id() == FThread) ++FSleeps;
    TSystemClockService::SleepUntil(ADeadline);
  }
  int32_t Sleeps() const { return FSleeps; }

private:
  std::thread::id FThread = std::this_thread::get_id();
  std::atomic<int32_t> FSleeps{0};
};

class sdPauseCounter {
public:
  sdPauseCounter() : FClock(MakeRef<TsdCountingClock>()), FScope(std::make_unique<TClockServiceScope>(FClock)) {}
  // The pauses taken; the fixture's clock is back.
  int32_t Stop() {
    FScope.reset();
    return FClock->Sleeps();
  }

private:
  IRef<TsdCountingClock> FClock;
  std::unique_ptr<TClockServiceScope> FScope;
};

// A device of AOutputs bound to the dongle's headphones.
TSoundcardDevice* sdHeadphonesBind(const TkyxHostConfigTestCards& AHost, TkyxSonyx_MeasurementHostConfiguration* AConfig,
                                   TsdOutputs* AOutputs) {
  TSoundcardDevice* device = AOutputs->Add();
  const std::string path = AHost.DevicePathGet(sdHeadphones.Card, sdHeadphones.Filter);
  device->IDSet(SoundcardDeviceIdGenerate(path.substr(path.find_last_of('\\') + 1), sdHeadphones.Pin));
  device->HardwareEndpointSet(
      AConfig->EndpointsGet()->ByPinGet(AHost.PinGet(AConfig, sdHeadphones.Card, sdHeadphones.Filter, sdHeadphones.Pin)));
  return device;
}

class sdDevices : public testing::Test {
protected:
  void SetUp() override { Open(TkyxHostConfigTestCards::FixtureLoad("soundcard_devices.json")); }
  void Open(std::vector<TkyxVirtualCardJsonCard> ACards) {
    FCards = std::make_unique<TkyxHostConfigTestCards>(std::move(ACards));
    FConfig = FCards->ConfigurationConnect();
    FInputs = Create<TsdInputs>(nullptr);
    FOutputs = Create<TsdOutputs>(nullptr);
  }
  void TearDown() override {
    delete FInputs;
    delete FOutputs;
    FConfig.reset();
    FCards.reset();
  }

  TkyxSonyx_MeasurementHostEndpoint* Endpoint(sdPinRef APin) const {
    TkyxSonyx_MeasurementHostDevicePin* pin = FCards->PinGet(FConfig.get(), APin.Card, APin.Filter, APin.Pin);
    EXPECT_NE(pin, nullptr);
    return pin != nullptr ? FConfig->EndpointsGet()->ByPinGet(pin) : nullptr;
  }
  // The identifier the sound cards give the device of APin.
  std::string IdOf(sdPinRef APin) const {
    const std::string path = FCards->DevicePathGet(APin.Card, APin.Filter);
    return SoundcardDeviceIdGenerate(path.substr(path.find_last_of('\\') + 1), APin.Pin);
  }
  // A new device of the list, bound to APin's endpoint.
  TSoundcardDevice* Bind(sdPinRef APin, bool AOutput) {
    TSoundcardDevice* device = (AOutput ? static_cast<TSoundcardDevices*>(FOutputs) : FInputs)->Add();
    device->IDSet(IdOf(APin));
    device->HardwareEndpointSet(Endpoint(APin));
    return device;
  }
  int32_t NodeValue(uint32_t ANode, uint32_t AId, uint32_t AChannel) const {
    int32_t value = -12345;
    EXPECT_TRUE(FCards->Card(0)->NodeValueGet(1, ANode, KSPROPSETID_Audio, AId, AChannel, value));
    return value;
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  TsdInputs* FInputs = nullptr;
  TsdOutputs* FOutputs = nullptr;
};

// Binding copies what the endpoint tells and finds the stream behind it.
TEST_F(sdDevices, BindingTakesCaptionCategoryStatesAndSystemInformation) {
  struct {
    const char* Name;
    sdPinRef Pin;
    bool Output;
    bool Software;
    TSoundcardDeviceJackState Jack;
    const char* IconPath;
    int64_t Rank;
  } cases[] = {
      {"Speaker", sdSpeaker, true, true, sdjsPlugged, "audio-speakers,0", 1},
      {"Mic", sdMic, false, true, sdjsPlugged, "audio-input-microphone,0", 1},
      {"Line In", sdLineIn, false, true, sdjsUnplugged, "audio-card,0", 0},
      // The system knows the speaker as a render endpoint only.
      {"Speaker", sdSpeaker, false, true, sdjsPlugged, "", 0},
      {"SPDIF Out", sdSpdifOut, true, false, sdjsPlugged, "/usr/lib/libicons.so,0", 0},
      {"Headphones", sdHeadphones, true, true, sdjsPlugged, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Output ? " (output)" : " (input)"));
    TSoundcardDevice* device = Bind(c.Pin, c.Output);
    TkyxSonyx_MeasurementHostEndpoint* endpoint = Endpoint(c.Pin);
    EXPECT_EQ(device->Caption(), c.Name);
    EXPECT_EQ(device->Category(), endpoint->AssociatedPin()->CategoryGet());
    EXPECT_EQ(device->SoftwareEndpoint() != nullptr, c.Software);
    if (c.Software) {
      EXPECT_EQ(device->SoftwareEndpoint()->AssociatedPin(), endpoint->SoftwarePinGet());
    }
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->Ready(), c.Software);
    EXPECT_FALSE(device->Blocked());
    EXPECT_EQ(device->JackState(), c.Jack);
    EXPECT_EQ(device->JackReady(), c.Software && c.Jack != sdjsUnplugged);
    EXPECT_EQ(device->IconPath(), c.IconPath);
    EXPECT_EQ(device->DefaultRank(), c.Rank);
    // A device that became connected asks for the volume reset.
    EXPECT_TRUE(device->VolumeResetRequired());
    // A stream gives channels and samplings; without one there are none.
    EXPECT_EQ(device->Channels()->Count() > 0, c.Software);
    EXPECT_EQ(device->Samplings()->Count() > 0, c.Software);
  }
}

TEST_F(sdDevices, InterfaceCaptionsNameTheStreamInterfaceAndTheCard) {
  EXPECT_EQ(Bind(sdSpeaker, true)->InterfaceCaption(), "Studio Wave - Virtual Card (studio)");
  // A caption of 16 characters or more stands alone.
  EXPECT_EQ(Bind(sdHeadphones, true)->InterfaceCaption(), "USB Audio Dongle");
  // Without a stream the caption is not built.
  EXPECT_EQ(Bind(sdSpdifOut, true)->InterfaceCaption(), "");
}

TEST_F(sdDevices, EndpointsAreBoundOnceAndOnlyToTheirOwnDevice) {
  TSoundcardDevice* device = Bind(sdSpeaker, true);
  // Another endpoint in place of the bound one.
  EXPECT_THROW(device->HardwareEndpointSet(Endpoint(sdHeadphones)), EAssertionFailed);
  device->HardwareEndpointSet(nullptr);
  EXPECT_EQ(device->SoftwareEndpoint(), nullptr);
  EXPECT_FALSE(device->Connected());
  EXPECT_FALSE(device->Ready());
  // The stored description stays.
  EXPECT_EQ(device->Caption(), "Speaker");
  // An endpoint whose identifier is another device's.
  EXPECT_THROW(device->HardwareEndpointSet(Endpoint(sdHeadphones)), EAssertionFailed);
  EXPECT_EQ(device->HardwareEndpoint(), nullptr);
  // A software endpoint without its hardware endpoint.
  TSoundcardDevice* other = Bind(sdMic, false);
  EXPECT_THROW(device->SoftwareEndpointSet(other->SoftwareEndpoint()), EAssertionFailed);
  device->HardwareEndpointSet(Endpoint(sdSpeaker));
  EXPECT_TRUE(device->Ready());
  // A software endpoint that serves another pin than the hardware
  // endpoint's stream; the bound one stays.
  TkyxSonyx_MeasurementHostEndpoint_Software* own = device->SoftwareEndpoint();
  EXPECT_THROW(device->SoftwareEndpointSet(other->SoftwareEndpoint()), EAssertionFailed);
  EXPECT_EQ(device->SoftwareEndpoint(), own);
}

// The names of the properties a device announces.
class TsdChangeLog : public TkyxPersistent {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  bool Has(const std::string& AName) const { return std::find(Names.begin(), Names.end(), AName) != Names.end(); }
  std::vector<std::string> Names;
};

// A jack pulled out reaches the device's jack state through the jack's own
// notification; endpoints freed before the device leave it unbound.
TEST_F(sdDevices, LiveStatesFollowJacksAndFreedEndpoints) {
  TSoundcardDevice* device = Bind(sdSpeaker, true);
  ASSERT_EQ(device->JackState(), sdjsPlugged);
  TsdChangeLog log;
  device->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TsdChangeLog::Changed));
  TkyxSonyx_MeasurementHostDevicePinJacks* jacks = Endpoint(sdSpeaker)->AssociatedPin()->JacksExisting();
  ASSERT_NE(jacks, nullptr);
  ASSERT_EQ(jacks->Count(), 1);
  jacks->ItemGet(0)->UpdateDisconnected();
  EXPECT_TRUE(log.Has("JackState"));
  EXPECT_EQ(device->JackState(), sdjsUnplugged);
  EXPECT_FALSE(device->JackReady());

  // The configuration goes first: the device lets go of both endpoints and
  // tells it.
  log.Names.clear();
  ASSERT_TRUE(device->Connected());
  ASSERT_TRUE(device->Ready());
  FConfig.reset();
  EXPECT_EQ(device->HardwareEndpoint(), nullptr);
  EXPECT_EQ(device->SoftwareEndpoint(), nullptr);
  EXPECT_FALSE(device->Connected());
  EXPECT_FALSE(device->Ready());
  EXPECT_TRUE(log.Has("Connected"));
  EXPECT_TRUE(log.Has("Ready"));
  device->PropertyChangeNotificationRemove(&log);
}

// The stream offers 44.1 and 48 kHz, 16 and 24 bits, one and two channels:
// two channels leave mono out; each format is tried on the pin.
TEST_F(sdDevices, SamplingsAreTheFormatsThePinAccepts) {
  TSoundcardDevice* device = Bind(sdSpeaker, true);
  std::vector<std::string> ids;
  for (int32_t i = 0; i < device->Samplings()->Count(); ++i) {
    TSampling* s = device->Samplings()->ItemGet(i);
    EXPECT_EQ(s->ChannelsMask(), 3u) << s->ID();
    ids.push_back(s->ID());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"44100.16", "44100.24", "48000.16", "48000.24"}));
  EXPECT_EQ(device->Channels()->Count(), 2);
  // The selection is one of them, and the channels follow its positions.
  EXPECT_NE(device->Samplings()->ClosestGet(device->Sampling()), nullptr);
  EXPECT_TRUE(device->Sampling()->IsEqualTo(device->Samplings()->ClosestGet(device->Sampling())));
  EXPECT_TRUE(device->SamplingSupportedCheck(device->Sampling()));
  EXPECT_FALSE(device->SamplingSupportedCheck(nullptr));
}

TEST_F(sdDevices, SamplingSelectionTakesTheClosestSupportedFormat) {
  TSoundcardDevice* device = Bind(sdSpeaker, true);
  std::unique_ptr<TSampling> wanted(Create<TSampling>(nullptr));
  wanted->SampleRateSet(96000);
  wanted->SampleBitsSet(32);
  wanted->SampleValidBitsSet(24);
  device->SamplingSet(wanted.get());
  EXPECT_EQ(device->Sampling()->SampleRate(), 48000u);
  EXPECT_EQ(device->Sampling()->SampleValidBits(), 24);
  wanted->SampleRateSet(44100);
  wanted->SampleBitsSet(16);
  wanted->SampleValidBitsSet(16);
  device->SamplingSet(wanted.get());
  EXPECT_EQ(device->Sampling()->ID(), "44100.16");
}

// The rates a pin offers decide which are used: low rates only when there
// are no others.
TEST(sdSamplingRates, LowRatesOnlyWithoutStandardOnes) {
  struct {
    uint32_t Low, High;
    std::vector<uint32_t> Expected;
  } cases[] = {
      {8000, 22050, {8000, 22050}},
      {22050, 48000, {44100, 48000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + "-" + std::to_string(c.High));
    std::vector<TkyxVirtualCardJsonCard> cards = TkyxHostConfigTestCards::FixtureLoad("soundcard_devices.json");
    for (auto& range : cards[1].Description.Filters[0].Pins[0].DataRanges) {
      range.MinimumSampleFrequency = c.Low;
      range.MaximumSampleFrequency = c.High;
    }
    cards[1].Description.Filters[0].Pins[0].ConstrainedDataRanges = cards[1].Description.Filters[0].Pins[0].DataRanges;
    TkyxHostConfigTestCards host(std::move(cards));
    TkyxHostConfigTestCards_Configuration config = host.ConfigurationConnect();
    std::unique_ptr<TsdOutputs> outputs(Create<TsdOutputs>(nullptr));
    TSoundcardDevice* device = sdHeadphonesBind(host, config.get(), outputs.get());
    std::vector<uint32_t> rates;
    for (int32_t i = 0; i < device->Samplings()->Count(); ++i) {
      const uint32_t rate = device->Samplings()->ItemGet(i)->SampleRate();
      if (rates.empty() || rates.back() != rate) rates.push_back(rate);
    }
    EXPECT_EQ(rates, c.Expected);
    outputs.reset();
  }
}

// A pin's streaming I/O that offers what a test gives and accepts the wave
// formats a rule lets through, answering with the format set (or another).
class TsdFakePinIO : public TInterfacedObject, public IkyxKSFilterPinIO {
public:
  std::vector<uint32_t> Rates;
  std::vector<int32_t> Counts;
  std::vector<TkyxSampleFormat> Formats;
  std::function<bool(const WAVEFORMATEXTENSIBLE&)> Accept;
  // The format WaveFormatGet answers differs from the one set in the mask.
  bool AnswerOtherMask = false;
  // WaveFormatSet raises instead of refusing.
  bool Raise = false;
  int32_t SetCount = 0;
  int32_t CloseCount = 0;

  std::vector<uint32_t> SampleRateOptionsEnum() override { return Rates; }
  std::vector<int32_t> ChannelCountOptionsEnum(uint32_t) override { return Counts; }
  std::vector<TkyxSampleFormat> SampleFormatOptionsEnum(uint32_t, int32_t) override { return Formats; }
  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) override {
    ++SetCount;
    if (!Accept(AFormat)) {
      if (Raise) throw Exception("refused");
      return E_FAIL;
    }
    FCurrent = AFormat;
    if (AnswerOtherMask) FCurrent.dwChannelMask ^= 1u << 20;
    return S_OK;
  }
  WAVEFORMATEXTENSIBLE WaveFormatGet() override { return FCurrent; }
  void Close() override { ++CloseCount; }

  HANDLE HandleGet() override { return INVALID_HANDLE_VALUE; }
  bool IsValidCheck() override { return true; }
  uint32_t LastOSErrorCodeGet() override { return 0; }
  int32_t ChannelCountMaxGet() override { return 0; }
  int32_t ChannelCountMaxValidGet() override { return 0; }
  uint32_t ChannelMaskMaxValidGet() override { return 0; }
  KSDATAFORMAT DataFormatGet() override { return {}; }
  IRef<IkyxKSFilterPinIOHandler> HandlerGet() override { return {}; }
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>&) override {}
  bool IsStopPendingCheck() override { return false; }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return 0; }
  TkyxKSFilterPinIOMode ModeGet() override { return kyxksfpiomStub; }
  IRef<IkyxKSFilterPin> PinGet() override { return {}; }
  uint32_t PriorityClassGet() override { return 0; }
  uint32_t PrioritySubClassGet() override { return 0; }
  HRESULT PrioritySet(uint32_t, uint32_t) override { return E_NOTIMPL; }
  bool IsResetPendingCheck() override { return false; }
  TKSSTATE StateGet() override { return KSSTATE_STOP; }
  HRESULT StateSet(TKSSTATE) override { return E_NOTIMPL; }
  HRESULT Initialize() override { return S_OK; }
  HRESULT Process(KSSTREAM_HEADER*, OVERLAPPED*) override { return E_NOTIMPL; }
  int32_t OverrunCountGet() override { return 0; }
  HRESULT StreamingLatency__msGet(double&, TkyxKSFilterPinIOStreamingLatencyComponent) override { return E_NOTIMPL; }
  HRESULT StreamingPositionGet(int64_t&, int32_t&) override { return E_NOTIMPL; }
  HRESULT StreamingPositionQuery(TStreamingPositionInfo&) override { return E_NOTIMPL; }
  bool ChannelCountAccept(uint32_t, int32_t) override { return false; }
  bool SampleFormatAccept(uint32_t, int32_t, TkyxSampleFormat) override { return false; }
  bool SampleRateAccept(uint32_t) override { return false; }
  std::vector<TObject*> SupportedFormatsEnum() override { return {}; }
  std::vector<WAVEFORMATEXTENSIBLE> WaveFormatsCompatibleEnum(uint32_t, int32_t, TkyxSampleFormat, uint32_t) override {
    return {};
  }

private:
  WAVEFORMATEXTENSIBLE FCurrent{};
};

class TsdProbe : public TsdInput {
public:
  using TsdInput::TsdInput;
  using TSoundcardDevice::SamplingsBuild;
};

// The probe's rules on a pin that tells exactly what it offers and takes.
TEST(sdSamplingProbe, FormatsAreSetReadBackAndClosed) {
  const TkyxSampleFormat f16 = TkyxSampleFormat::Create(16, 16);
  const TkyxSampleFormat f24in32 = TkyxSampleFormat::Create(32, 24);
  const TkyxSampleFormat f32raw = TkyxSampleFormat::Create(32, 0);
  auto all = [](const WAVEFORMATEXTENSIBLE&) { return true; };
  struct {
    const char* Name;
    std::vector<int32_t> Counts;
    std::vector<TkyxSampleFormat> Formats;
    std::function<bool(const WAVEFORMATEXTENSIBLE&)> Accept;
    bool OtherMask, Raise;
    std::vector<std::string> Expected;  // "ID/mask"
  } cases[] = {
      {"five channels: the first five positions", {5}, {f16}, all, false, false, {"48000.16/31"}},
      {"only raw formats", {2}, {f32raw}, all, false, false, {"48000.32/3"}},
      {"raw formats only when no other passes", {2}, {f16, f32raw}, all, false, false, {"48000.16/3"}},
      {"raw formats after refused ones", {2}, {f16, f32raw},
       [](const WAVEFORMATEXTENSIBLE& F) { return F.Samples.wValidBitsPerSample == 0; }, false, false, {"48000.32/3"}},
      {"containers and valid bits", {2}, {f24in32}, all, false, false, {"48000.24[32]/3"}},
      {"5.1 where the pin takes one of its layouts", {6}, {f16},
       [](const WAVEFORMATEXTENSIBLE& F) { return F.dwChannelMask == 1551; }, false, false, {"48000.16/1551"}},
      {"a pin answering another format", {2}, {f16}, all, true, false, {}},
      {"a pin raising", {2}, {f16}, [](const WAVEFORMATEXTENSIBLE&) { return false; }, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto io = MakeRef<TsdFakePinIO>();
    io->Rates = {48000};
    io->Counts = c.Counts;
    io->Formats = c.Formats;
    io->Accept = c.Accept;
    io->AnswerOtherMask = c.OtherMask;
    io->Raise = c.Raise;
    std::unique_ptr<TSamplings> list(Create<TSamplings>(nullptr));
    TsdProbe::SamplingsBuild(io.get(), list.get());
    std::vector<std::string> found;
    for (int32_t i = 0; i < list->Count(); ++i)
      found.push_back(list->ItemGet(i)->ID() + "/" + std::to_string(list->ItemGet(i)->ChannelsMask()));
    EXPECT_EQ(found, c.Expected);
    // Every format set was closed again.
    EXPECT_GT(io->SetCount, 0);
    EXPECT_EQ(io->CloseCount, io->SetCount);
  }
  // No rates: the list stays as it was.
  auto silent = MakeRef<TsdFakePinIO>();
  std::unique_ptr<TSamplings> kept(Create<TSamplings>(nullptr));
  kept->Add(44100, 16, 16, 2);
  TsdProbe::SamplingsBuild(silent.get(), kept.get());
  EXPECT_EQ(kept->Count(), 1);
  EXPECT_EQ(silent->SetCount, 0);
}

// The channel counts a pin offers give the speaker layouts of that count:
// mono only when nothing else is offered, every layout of a count (both 5.1
// layouts among them).
TEST(sdSamplingLayouts, EachChannelCountGivesItsLayouts) {
  struct {
    uint32_t Channels;
    std::vector<uint32_t> Present;
    std::vector<uint32_t> Absent;
  } cases[] = {
      {1, {1, 4}, {3}},                     // Mono (Left), Mono (Center)
      {2, {3}, {1, 4}},                     // stereo, no mono beside it
      {6, {3, 51, 263, 63, 1551}, {1, 4}},  // every layout of 4 and of 6 channels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Channels);
    std::vector<TkyxVirtualCardJsonCard> cards = TkyxHostConfigTestCards::FixtureLoad("soundcard_devices.json");
    TkyxVirtualCardPin& playback = cards[1].Description.Filters[0].Pins[0];
    for (auto& range : playback.DataRanges) range.MaximumChannels = c.Channels;
    playback.ConstrainedDataRanges = playback.DataRanges;
    TkyxHostConfigTestCards host(std::move(cards));
    TkyxHostConfigTestCards_Configuration config = host.ConfigurationConnect();
    std::unique_ptr<TsdOutputs> outputs(Create<TsdOutputs>(nullptr));
    TSoundcardDevice* device = sdHeadphonesBind(host, config.get(), outputs.get());
    std::set<uint32_t> masks;
    for (int32_t i = 0; i < device->Samplings()->Count(); ++i) masks.insert(device->Samplings()->ItemGet(i)->ChannelsMask());
    for (uint32_t mask : c.Present) EXPECT_EQ(masks.count(mask), 1u) << mask;
    for (uint32_t mask : c.Absent) EXPECT_EQ(masks.count(mask), 0u) << mask;
    EXPECT_EQ(device->Channels()->Count(), static_cast<int32_t>(c.Channels));
    outputs.reset();
  }
}

// The capture path holds two volumes: the one of more steps is the
// device's volume, the other comes second (the input's preamp).
TEST_F(sdDevices, VolumeIsThePathVolumeOfMoreStepsAndReachesEveryChannel) {
  sdCommandLine args({"--volume-reset=skip"});
  TSoundcardDevice* device = Bind(sdMic, false);
  // The multiplexer first routes the line: the microphone's volumes are
  // not on the stream's path.
  EXPECT_TRUE(device->VolumeHostControlsGet().empty());
  EXPECT_FALSE(device->VolumeRangeGet().IsValid);
  EXPECT_EQ(device->Volume()->Uniform(), 0);
  device->SignalPathSetupDefault();
  const std::vector<TkyxSonyx_MeasurementHostControl*> volumes = device->VolumeHostControlsGet();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->Name(), "Mic Volume");
  EXPECT_EQ(volumes[1]->Name(), "Capture Volume");
  const TSteppedRange<double> range = device->VolumeRangeGet();
  EXPECT_TRUE(range.IsValid);
  EXPECT_DOUBLE_EQ(range.Min, -96);
  EXPECT_DOUBLE_EQ(range.Max, 0);
  EXPECT_DOUBLE_EQ(range.Step, 0.5);
  // 96 dB of span: 24 dB below the maximum.
  EXPECT_DOUBLE_EQ(device->Volume()->ValueDefault(), -24);
  // The volume has no master: channel -1 sets every channel, reads channel 0.
  device->Volume()->UniformSet(-6);
  EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), -6 * sdDB);
  EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), -6 * sdDB);
  device->Volume()->ValueSet(1, -12);
  EXPECT_DOUBLE_EQ(device->Volume()->ValueGet(1), -12);
  EXPECT_DOUBLE_EQ(device->Volume()->Uniform(), -6);
  EXPECT_TRUE(device->Volume()->IsValueEqualTo(1, -12.04));
  EXPECT_FALSE(device->Volume()->IsValueEqualTo(1, -12.1));
  // A channel the control does not have reads 0 and takes nothing.
  EXPECT_DOUBLE_EQ(device->Volume()->ValueGet(5), 0);
  device->Volume()->ValueSet(5, -30);
  EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), -6 * sdDB);
  EXPECT_TRUE(device->VolumeMaxCheckForce(0));
  EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), 0);
  EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), -12 * sdDB);
  EXPECT_EQ(device->VolumeControlsGet(), std::vector<TSoundcardDevice::_tLevelControl*>{device->Volume()});
}

// The default value of a level control by its range.
TEST(sdLevelControl, DefaultValueFollowsStepAndSpan) {
  struct {
    double Min, Max, Step;
    bool Valid;
    double Expected;
  } cases[] = {
      {0, 100, 1, true, 76},     // span above 90: 24 below the maximum
      {-60, 0, 1, true, -12},    // above 40: 12 below
      {-30, 0, 1, true, -6},     // above 20: 6 below
      {-10, 0, 0.5, true, -1},   // a twelfth of the span, to the step
      {-30, 0, 10, true, 0},     // a step above 6: one step, limited to the range
      {-20, 20, 10, true, 10},   // one step inside the range
      {-96, 0, 0.5, false, 0},   // no range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Min) + " .. " + std::to_string(c.Max) + " / " + std::to_string(c.Step));
    TSoundcardDevice::_tLevelControl control(
        [&](double& AMin, double& AMax, double& AStep) {
          AMin = c.Min;
          AMax = c.Max;
          AStep = c.Step;
          return c.Valid;
        },
        [](int32_t, double) {}, [](int32_t) { return 0.0; });
    EXPECT_DOUBLE_EQ(control.ValueDefault(), c.Expected);
  }
  TSoundcardDevice::_tLevelControl bound([](double&, double&, double&) { return false; }, [](int32_t, double) {},
                                         [](int32_t) { return 0.0; }, [] { return 3.5; });
  EXPECT_DOUBLE_EQ(bound.ValueDefault(), 3.5);
  TSoundcardDevice::_tLevelControl unbound(nullptr, nullptr, nullptr);
  EXPECT_FALSE(unbound.RangeGet().IsValid);
  EXPECT_THROW(unbound.ValueGet(0), EAssertionFailed);
  EXPECT_THROW(unbound.ValueSet(0, 1), EAssertionFailed);
}

// The default path over the switches: mute off, automatic gain by "agc",
// the multiplexer on the microphone, the volumes reset to their maximum
// (through the minimum, with two pauses when the device asks for it).
TEST_F(sdDevices, DefaultSignalPathFollowsTheSwitchesAndTheResetFlag) {
  struct {
    std::vector<std::string> Args;
    bool SecondCall;
    bool AGC0, AGC1;
    int32_t Pauses;
    bool FlagAfter;
    // How often the capture volume's channel goes through its minimum: the
    // pass after the multiplexer's switch leaves it alone.
    int32_t CaptureDips;
  } cases[] = {
      {{}, false, false, false, 2, false, 2},
      {{"--agc=off"}, false, false, false, 2, false, 2},
      {{"--agc=user"}, false, false, true, 2, false, 2},
      {{"--agc=ON"}, false, true, true, 2, false, 2},
      {{"--agc=loud"}, false, false, false, 2, false, 2},
      {{"--volume-reset=skip"}, false, false, false, 0, true, 1},
      {{"--agc=on", "--volume-reset=skip"}, false, true, true, 0, true, 1},
      // The flag is spent by the first call: the second resets without pauses.
      {{}, true, false, false, 0, false, 1},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.Args) name += a + " ";
    SCOPED_TRACE(name + (c.SecondCall ? "(second call)" : ""));
    TearDown();
    SetUp();
    sdCommandLine args(c.Args);
    TSoundcardDevice* device = Bind(sdMic, false);
    ASSERT_TRUE(device->VolumeResetRequired());
    if (c.SecondCall) {
      sdPauseCounter first;
      device->SignalPathSetupDefault();
      EXPECT_EQ(first.Stop(), 2);
      // Moved away again, to be set up anew.
      FCards->Card(0)->NodeValueSet(1, sdMicMute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, -1, 1);
      FCards->Card(0)->NodeValueSet(1, sdMicVolume, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, -1, -40 * sdDB);
      TkyxHostConfigTestCards::MainThreadServe();
    }
    const size_t journalStart = kyxVirtualCard_JournalLines(FCards->Card(0)).size();
    sdPauseCounter pauses;
    device->SignalPathSetupDefault();
    EXPECT_EQ(pauses.Stop(), c.Pauses);
    EXPECT_EQ(device->VolumeResetRequired(), c.FlagAfter);
    EXPECT_EQ(NodeValue(sdCaptureSource, KSPROPERTY_AUDIO_MUX_SOURCE, 0), 1);
    // The path the multiplexer switched to is set up in the same call.
    for (uint32_t channel : {0u, 1u}) {
      EXPECT_EQ(NodeValue(sdMicMute, KSPROPERTY_AUDIO_MUTE, channel), 0);
      EXPECT_EQ(NodeValue(sdMicVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, channel), 0);
      EXPECT_EQ(NodeValue(sdCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, channel), 12 * sdDB);
    }
    EXPECT_EQ(NodeValue(sdMicAGC, KSPROPERTY_AUDIO_AGC, 0), c.AGC0 ? 1 : 0);
    EXPECT_EQ(NodeValue(sdMicAGC, KSPROPERTY_AUDIO_AGC, 1), c.AGC1 ? 1 : 0);
    // The reset goes through the minimum.
    const std::vector<std::string> journal = kyxVirtualCard_JournalLines(FCards->Card(0));
    EXPECT_EQ(std::count(journal.begin() + static_cast<std::ptrdiff_t>(journalStart), journal.end(),
                         "write Capture Volume|0|" + std::to_string(-12 * sdDB)),
              c.CaptureDips);
  }
}

TEST_F(sdDevices, DefaultSignalPathNeedsAStream) {
  TSoundcardDevice* device = Bind(sdSpdifOut, true);
  device->SignalPathSetupDefault();
  EXPECT_EQ(kyxVirtualCard_JournalLines(FCards->Card(0)), std::vector<std::string>{});
  TSoundcardDevice* speaker = Bind(sdSpeaker, true);
  sdPauseCounter pauses;
  speaker->SignalPathSetupDefault();
  pauses.Stop();
  EXPECT_EQ(NodeValue(sdMasterMute, KSPROPERTY_AUDIO_MUTE, 0), 0);
  EXPECT_EQ(NodeValue(sdMasterVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), 0);
}

// Icons come from the icon service by theme name only, once per size.
TEST_F(sdDevices, IconsAreThemeNamesLoadedOncePerSize) {
  test::TFakeIconsScope icons({"audio-speakers", "audio-card"});
  TSoundcardDevice* speaker = Bind(sdSpeaker, true);
  struct {
    int32_t Asked, Loaded;
  } sizes[] = {{20, 16}, {28, 24}, {40, 32}, {100, 64}, {1, 16}, {16, 16}};
  for (const auto& s : sizes) {
    IRef<IIcon> icon = speaker->IconGet(s.Asked);
    ASSERT_TRUE(icon) << s.Asked;
    EXPECT_EQ(icon->NameGet(), "audio-speakers");
    EXPECT_EQ(icon->SizeGet(), s.Loaded) << s.Asked;
  }
  // 16 pixels were loaded anew after 64 came between; asked twice in a row,
  // once.
  EXPECT_EQ(icons->Requests().size(), 5u);
  EXPECT_EQ(icons->Requests()[4], (std::pair<std::string, int32_t>("audio-speakers", 16)));
  EXPECT_TRUE(speaker->IconGet(16));
  EXPECT_EQ(icons->Requests().size(), 5u);
  // A new path forgets the icon.
  speaker->IconPathSet("audio-card,0");
  EXPECT_EQ(speaker->IconGet(16)->NameGet(), "audio-card");

  struct {
    const char* Path;
    bool Asked;
  } refused[] = {
      {"audio-speakers", false},                          // no resource part
      {"audio-speakers,icon", false},                     // a resource that is no number
      {"audio-speakers,", false},
      {"/usr/lib/libicons.so,0", false},                  // a file, never loaded
      {"../../lib/libevil.so,-3", false},
      {"\"%HOME%\\icons\\icons.dll\",-3004", false},
      {"audio-headphones,-3", true},                      // unknown to the theme
      {"", false},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Path);
    const size_t before = icons->Requests().size();
    speaker->IconPathSet(r.Path);
    EXPECT_FALSE(speaker->IconGet(32));
    EXPECT_EQ(icons->Requests().size(), before + (r.Asked ? 1 : 0));
  }
  speaker->IconPathSet(" \"audio-card\" , +7");
  EXPECT_TRUE(speaker->IconGet(32));
  // Without a service there is no icon.
  TServiceScope<IIconService> none(IconServiceSlot, IRef<IIconService>());
  speaker->IconPathSet("audio-speakers,0");
  EXPECT_FALSE(speaker->IconGet(32));
}

TEST_F(sdDevices, DeviceListFindsByIdIgnoringCase) {
  TSoundcardDevice* a = FInputs->Add();
  a->IDSet("wave.2");
  TSoundcardDevice* b = FInputs->Add();
  b->IDSet("Topology.3");
  EXPECT_EQ(FInputs->Count(), 2);
  EXPECT_NE(dynamic_cast<TsdInput*>(b), nullptr);
  EXPECT_EQ(FInputs->IndexOfID("TOPOLOGY.3"), 1);
  EXPECT_EQ(FInputs->IndexOfID("topology"), -1);
  TSoundcardDevice* found = nullptr;
  EXPECT_TRUE(FInputs->Find("WAVE.2", found));
  EXPECT_EQ(found, a);
  EXPECT_FALSE(FInputs->Find("wave.3", found));
  EXPECT_EQ(FInputs->IndexOf(b), 1);
  EXPECT_EQ(b->Owner(), FInputs);
  // A list of no card has no card; nor has a device without a list.
  EXPECT_EQ(b->Soundcard(), nullptr);
  EXPECT_EQ(TSoundcardDevice::SoundcardOf(nullptr), nullptr);
  try {
    FInputs->ItemGet(2);
    ADD_FAILURE() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List Index out of bounds: 2");
  }
  FInputs->Clear();
  EXPECT_EQ(FInputs->Count(), 0);
}

TEST_F(sdDevices, ChangesMarkTheDeviceModified) {
  TSoundcardDevice* device = FInputs->Add();
  device->ModifiedSet(false);
  device->CaptionSet("Mic");
  EXPECT_TRUE(device->Modified());
  EXPECT_TRUE(FInputs->Modified());
  device->ModifiedSet(false);
  device->CaptionSet("Mic");
  EXPECT_FALSE(device->Modified());
}

// Puts the sink's volume and mute back, and undoes the driver, the filter
// registry, the configuration and the devices, however the case ends.
struct sdPulseRestore {
  std::string Sink;
  TKsAlsaPulseVolume Volume;
  bool Mute = false;
  bool RegistryStarted = false;
  bool DriverRegistered = false;
  std::unique_ptr<TsdOutputs> Outputs;
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> Config;
  ~sdPulseRestore() {
    Outputs.reset();
    Config.reset();
    if (DriverRegistered) KsAlsaDriverUnregister();
    if (RegistryStarted) KSFiltersRelease();
    KsAlsaPulsePactl("set-sink-volume " + Sink + " " + std::to_string(Volume.Raw));
    KsAlsaPulsePactl("set-sink-mute " + Sink + (Mute ? " 1" : " 0"));
  }
};

// The sound server's playback through ALSA's "pulse" PCM: the default path
// leaves the sink unmuted at full volume, whatever it was. Skips without a
// server (fails under CI=true).
TEST(sdPulse, DefaultSignalPathUnmutesTheSinkAtFullVolume) {
  KYX_ALSA_REQUIRE_PULSE();
  sdPulseRestore restore;
  restore.Sink = "loop";
  const std::string& sink = restore.Sink;
  restore.Volume = KsAlsaPulseSinkVolumeGet(sink);
  ASSERT_GT(restore.Volume.Raw, 0) << "no sink " << sink;
  restore.Mute = KsAlsaPulseRun("pactl get-sink-mute " + sink).find("yes") != std::string::npos;
  KsAlsaDriverRegister();
  restore.DriverRegistered = true;
  restore.RegistryStarted = KSFilters() == nullptr;
  if (restore.RegistryStarted) KSFiltersCreate();
  restore.Config.reset(Create<TkyxSonyx_MeasurementHostConfiguration>());
  restore.Outputs.reset(Create<TsdOutputs>(nullptr));
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  TkyxSonyx_MeasurementHostEndpoints* endpoints = restore.Config->EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count() && endpoint == nullptr; ++i) {
    auto* e = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(endpoints->ItemGet(i));
    TkyxSonyx_MeasurementHostDevicePin* pin = e != nullptr ? e->AssociatedPin() : nullptr;
    if (pin != nullptr && pin->InterfaceGet()->DevicePath() == "\\\\?\\alsa#pcm#pulse" && pin->KSPinIdGet() == 1)
      endpoint = e;
  }
  ASSERT_NE(endpoint, nullptr);
  TSoundcardDevice* device = restore.Outputs->Add();
  device->IDSet(SoundcardDeviceIdGenerate("alsa#pcm#pulse", 1));
  // The server takes nearly every format: the probe sets each on the pin.
  device->HardwareEndpointSet(endpoint);
  EXPECT_TRUE(device->Ready());
  TSampling* cd = nullptr;
  EXPECT_TRUE(device->Samplings()->Find(44100, 16, 16, TSpeakerPositions{spFL, spFR}, cd));
  const std::vector<TkyxSonyx_MeasurementHostControl*> mutes =
      device->PathControlsGet(CSoundcardDeviceAudioProperty_Mute, 1);
  ASSERT_EQ(mutes.size(), 1u);

  ASSERT_TRUE(KsAlsaPulsePactl("set-sink-mute " + sink + " 1"));
  ASSERT_TRUE(KsAlsaPulsePactl("set-sink-volume " + sink + " 50%"));
  // The mixer's change reaches the host's controls on the main thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!device->ChannelSwitchGet(mutes.front(), 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TkyxHostConfigTestCards::MainThreadServe();
  }
  ASSERT_TRUE(device->ChannelSwitchGet(mutes.front(), 0)) << "the host never saw the sink muted";
  ASSERT_EQ(KsAlsaPulseSinkVolumeGet(sink).Percent, 50);
  device->SignalPathSetupDefault();
  EXPECT_EQ(KsAlsaPulseSinkVolumeGet(sink).Percent, 100);
  EXPECT_NE(KsAlsaPulseRun("pactl get-sink-mute " + sink).find("no"), std::string::npos);
}

}  // namespace
}  // namespace kyx
