// The streaming pin I/O base on virtual cards: initialisation from the pin's
// interfaces, mediums and ranges, verification of the format options by
// connecting, the connect request KsCreatePin receives, connect results,
// live format changes, the state log, and latency and position answers.
//
// The base is abstract; a minimal variant made here drives it. A
// pass-through driver in front of the card sees what reaches the driver and
// answers the pin properties the card does not know.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "lib/KS/ksFilterPinIO_RealTime.h"
#include "lib/KS/ksTopology.h"
#include "platform/ks/KsDevices.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "lib/RTL/kyxCommandLine.h"
#include "tests/lib/KS/ksPassThroughDriverFixture.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {
namespace {

constexpr char CksFilterPinIOTest_Prefix[] = "pio:";

// Passes every request to the card, except the properties a test answers;
// opens the card's filter also as the one interface of a USB device of its
// own, and tells what reached it as events.
class TksFilterPinIOTestDriver : public TksPassThroughDriver, public IKsDeviceSource {
public:
  explicit TksFilterPinIOTestDriver(IKsDriver* ACardDriver)
      : TksPassThroughDriver(ACardDriver, CksFilterPinIOTest_Prefix, "pin I/O test") {}

  // A device whose one interface, at APath with the real-time alias, opens
  // the card's filter at ACardPath.
  void DeviceSet(const std::string& APath, const std::string& ACardPath) {
    FUsbPath = APath;
    FUsbCardPath = ACardPath;
  }
  // Forgets what reached the driver so far.
  void LogClear() { RecordClear(); }
  std::vector<TKsDevice> DevicesGet() override {
    if (FUsbPath.empty()) return {};
    TKsDevice device;
    device.InstanceId = "USB\\PIO";
    device.FriendlyName = "pin I/O test";
    TKsDeviceInterface intf;
    intf.Category = KSCATEGORY_AUDIO;
    intf.Path = FUsbPath;
    intf.Aliases = {TKsDeviceAlias{KSCATEGORY_REALTIME, FUsbPath, false}};
    device.Interfaces.push_back(intf);
    return {device};
  }

  // What reached the driver, in order: "pin<n> state <s>" for each state
  // set on the n-th pin instance, "pin<n> closed", "filter closed", and
  // "pin<n> rt" for each real-time request.
  std::vector<std::string> EventsGet() {
    std::vector<std::string> events;
    for (const TksPassThroughEntry& e : RecordGet()) {
      const std::string who = e.Instance > 0 ? "pin" + std::to_string(e.Instance) : std::string("filter");
      if (e.Kind == TksPassThroughEntry::TKind::Closed)
        events.push_back(who + " closed");
      else if (e.StateSetCheck())
        events.push_back(who + " state " + std::to_string(*e.Value));
      else if (e.Kind == TksPassThroughEntry::TKind::Property && e.Set == KSPROPSETID_RtAudio)
        events.push_back(who + " rt");
    }
    return events;
  }
  // The property requests on pin instances.
  int32_t PinRequestsCount() {
    int32_t count = 0;
    for (const TksPassThroughEntry& e : RecordGet())
      if (e.Kind == TksPassThroughEntry::TKind::Property && e.Instance > 0) ++count;
    return count;
  }
  // Each KsCreatePin buffer, in order.
  std::vector<std::vector<uint8_t>> PinCreatesGet() {
    std::vector<std::vector<uint8_t>> creates;
    for (const TksPassThroughEntry& e : RecordGet())
      if (e.Kind == TksPassThroughEntry::TKind::PinCreate) creates.push_back(e.Connect);
    return creates;
  }

protected:
  std::optional<std::string> CardPathGet(std::string_view APath) override {
    if (!FUsbPath.empty() && KsDeviceNameSame(APath, FUsbPath)) return FUsbCardPath;
    return TksPassThroughDriver::CardPathGet(APath);
  }

private:
  std::string FUsbPath;
  std::string FUsbCardPath;
};

// The least streaming variant: no buffers, every hook the base's, with the
// base's steps opened to the tests.
class TksFilterPinIOTestIO final : public TkyxKSFilterPinIO_Base {
public:
  using TkyxKSFilterPinIO_Base::TkyxKSFilterPinIO_Base;

  HRESULT Process(KSSTREAM_HEADER*, OVERLAPPED*) override { return E_FAIL; }
  int32_t OverrunCountGet() override { return 0; }
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override { return 0; }

  using TkyxKSFilterPinIO_Base::_Connect;
  using TkyxKSFilterPinIO_Base::DataFormatChange;
  using TkyxKSFilterPinIO_Base::NotificationsLock;
  using TkyxKSFilterPinIO_Base::NotificationsUnlock;
  using TkyxKSFilterPinIO_Base::SupportedFormatsLoad;

  // Runs inside the pin handle's close, before the base's step.
  std::function<void()> OnHandleClosing;
  int32_t ConnectionVerifyCount = 0;
  int32_t FramingApplied = 0;
  int32_t FramingReleased = 0;

protected:
  HRESULT AllocatorFramingApply() override {
    ++FramingApplied;
    return TkyxKSFilterPinIO_Base::AllocatorFramingApply();
  }
  void AllocatorFramingRelease() override {
    ++FramingReleased;
    TkyxKSFilterPinIO_Base::AllocatorFramingRelease();
  }
  void HandleClosing() override {
    if (OnHandleClosing) OnHandleClosing();
    TkyxKSFilterPinIO_Base::HandleClosing();
  }
  HRESULT ConnectionVerify() override {
    ++ConnectionVerifyCount;
    return TkyxKSFilterPinIO_Base::ConnectionVerify();
  }
};

WAVEFORMATEXTENSIBLE ksFilterPinIOTest_Pcm(uint32_t ARate, uint16_t AChannels, uint16_t ABits) {
  WAVEFORMATEXTENSIBLE wfx{};
  TWaveFormatExtensibleHelper(wfx).FormatExtensibleSet(AChannels, static_cast<int32_t>(ARate), ABits, ABits, true,
                                                       WAVE_FORMAT_PCM);
  return wfx;
}

// Keeps the process's command line for the scope.
class TksFilterPinIOTestArgs {
public:
  explicit TksFilterPinIOTestArgs(std::vector<std::string> AArgs) { CommandLineArgsSet(std::move(AArgs)); }
  ~TksFilterPinIOTestArgs() { CommandLineArgsSet(std::vector<std::string>{"test_ks"}); }
};

class ksFilterPinIOBase : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    FPass = MakeRef<TksFilterPinIOTestDriver>(FDriver.get());
    KsDriverRegister(IRef<IKsDriver>(FPass.get()));
  }
  void TearDown() override {
    FIORef.reset();
    FPin.reset();
    FFilter.reset();
    KsDriverUnregister(FPass.get());
    FPass.reset();
    ksUserQuirkCard::TearDown();
  }

  // A card whose render pin has one PCM range (2 channels, 16 bits, 48000
  // Hz) and standard streaming only, changed by AChange; the test's pin I/O
  // on that pin.
  void Open(const std::function<void(TkyxVirtualCardDescription&)>& AChange = {},
            std::vector<TkyxVirtualCardQuirk> AQuirks = {}) {
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("pio");
    TkyxVirtualCardPin& pin = description.Filters[CkyxVirtualCard_WaveFilter].Pins[CkyxVirtualCard_WavePinRender];
    pin.Interfaces = {KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
    pin.DataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 48000, 48000)};
    pin.ConstrainedDataRanges = pin.DataRanges;
    description.Quirks = std::move(AQuirks);
    if (AChange) AChange(description);
    FCard = FDriver->CardAdd(std::move(description));
    FFilter = TkyxKSFilter::CoCreate(CksFilterPinIOTest_Prefix + FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    ASSERT_TRUE(FFilter->IsValidCheck());
    FPin = FFilter->PinGet(CkyxVirtualCard_WavePinRender);
    FIO = Create<TksFilterPinIOTestIO>(dynamic_cast<TkyxKSFilterPin*>(FPin.get()));
    FIORef = IRef<IkyxKSFilterPinIO>(static_cast<IkyxKSFilterPinIO*>(FIO));
  }

  // Open's card with a second PCM range of 2 channels, 16 bits, 44100 Hz.
  void OpenTwoRates() {
    Open([](TkyxVirtualCardDescription& d) {
      TkyxVirtualCardPin& pin = d.Filters[CkyxVirtualCard_WaveFilter].Pins[CkyxVirtualCard_WavePinRender];
      pin.DataRanges.push_back(kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 44100, 44100));
      pin.ConstrainedDataRanges = pin.DataRanges;
    });
  }
  // Lets go of Open's pin I/O and card, so that the next case opens anew.
  void CardClose() {
    FIORef.reset();
    FPin.reset();
    FFilter.reset();
    CardEnd();
  }

  TkyxKSFilterPin* PinObject() const { return dynamic_cast<TkyxKSFilterPin*>(FPin.get()); }

  // Every tag option of the pin's options, in option order.
  std::vector<TkyxKSFilterPinStreamFormatTagOptionBase*> Tags() const {
    std::vector<TkyxKSFilterPinStreamFormatTagOptionBase*> tags;
    TkyxObjectList& options = *PinObject()->StreamFormatOptions();
    for (int32_t i = 0; i < options.Count(); ++i)
      for (auto* range : *static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i))->DataRanges())
        for (auto* tag : *range->Tags()) tags.push_back(tag);
    return tags;
  }

  IRef<TksFilterPinIOTestDriver> FPass;
  IRef<IkyxKSFilter> FFilter;
  IRef<IkyxKSFilterPin> FPin;
  TksFilterPinIOTestIO* FIO = nullptr;
  IRef<IkyxKSFilterPinIO> FIORef;
};

// --- Initialisation -------------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, APinWithoutInterfacesOrMediumsCannotBeInitialised) {
  for (const bool noInterfaces : {true, false}) {
    SCOPED_TRACE(noInterfaces ? "no interfaces" : "no mediums");
    Open([&](TkyxVirtualCardDescription& d) {
      TkyxVirtualCardPin& pin = d.Filters[0].Pins[0];
      if (noInterfaces)
        pin.Interfaces.clear();
      else
        pin.Mediums.clear();
    });
    EXPECT_EQ(FIO->Initialize(), E_NOTIMPL);
    EXPECT_FALSE(FIO->Initialized());
    EXPECT_TRUE(FIO->SampleRateOptionsEnum().empty());
    CardClose();
  }
}

TEST_F(ksFilterPinIOBase, ConstrainedRangesServeWhenTheRangeReadFails) {
  Open([](TkyxVirtualCardDescription& d) {
    TkyxVirtualCardPin& pin = d.Filters[0].Pins[0];
    pin.DataRanges.push_back(kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 4, 24, 24, 96000, 96000));
    pin.ConstrainedDataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 44100, 44100)};
  });
  FPass->AnswerSet(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, {{}, ERROR_NOT_FOUND});
  EXPECT_TRUE(SUCCEEDED(FIO->Initialize()));
  // Only the constrained range was there to build from.
  EXPECT_EQ(FIO->SampleRateOptionsEnum(), std::vector<uint32_t>({44100}));
  EXPECT_EQ(FIO->ChannelCountMaxGet(), 2);
  EXPECT_TRUE(FIO->ChannelCountAccept(44100, 2));
  EXPECT_FALSE(FIO->SampleRateAccept(96000));
}

TEST_F(ksFilterPinIOBase, OptionsAnswerFromTheRangesAndThePriorityIsTheDefault) {
  Open([](TkyxVirtualCardDescription& d) {
    d.Filters[0].Pins[0].DataRanges.push_back(
        kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32, 32, 48000, 96000));
    d.Filters[0].Pins[0].ConstrainedDataRanges = d.Filters[0].Pins[0].DataRanges;
  });
  EXPECT_EQ(FIO->Initialize(), S_OK);
  // In the order the ranges built the options.
  EXPECT_EQ(FIO->SampleRateOptionsEnum(), std::vector<uint32_t>({48000, 96000}));
  EXPECT_EQ(FIO->ChannelCountOptionsEnum(96000), std::vector<int32_t>({2}));
  const TkyxSampleFormat pcm16 = TkyxSampleFormat::Create(16, 16);
  EXPECT_TRUE(FIO->SampleFormatAccept(0, 0, pcm16));
  EXPECT_TRUE(FIO->SampleFormatAccept(48000, 2, pcm16));
  EXPECT_FALSE(FIO->SampleFormatAccept(96000, 2, pcm16));
  // Only float is offered at 96 kHz; each offered format is accepted there.
  const std::vector<TkyxSampleFormat> formats = FIO->SampleFormatOptionsEnum(96000, 2);
  ASSERT_FALSE(formats.empty());
  for (const TkyxSampleFormat& format : formats) {
    EXPECT_TRUE(FIO->SampleFormatAccept(96000, 2, format));
    EXPECT_FALSE(format == pcm16);
  }
  EXPECT_TRUE(FIO->SampleFormatOptionsEnum(96000, 1).empty());
  EXPECT_EQ(FIO->PriorityClassGet(), KSPRIORITY_NORMAL);
  EXPECT_EQ(FIO->PrioritySubClassGet(), 1u);
  EXPECT_EQ(FIO->ModeGet(), kyxksfpiomRender);
  // Initialisation without the formats-load switch opens nothing.
  EXPECT_FALSE(FIO->IsValidCheck());
  EXPECT_TRUE(FPass->PinCreatesGet().empty());
}

// --- Verification --------------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, VerificationSkipsATagLeftStartedAndKeepsTheFirstVerifiedFormat) {
  Open();
  ASSERT_EQ(FIO->Initialize(), S_OK);
  std::vector<TkyxKSFilterPinStreamFormatTagOptionBase*> tags = Tags();
  ASSERT_GE(tags.size(), 2u);
  // A verification that never ended: its connect raised.
  tags[0]->VerificationBegin();
  const size_t createsBefore = FPass->PinCreatesGet().size();
  EXPECT_EQ(FIO->SupportedFormatsLoad(), S_OK);
  EXPECT_EQ(tags[0]->Status(), kyxsftosVerificationStarted);
  EXPECT_EQ(tags[1]->Status(), kyxsftosVerificationSucceeded);
  // One connect verified the second tag, one more reopened with it.
  EXPECT_EQ(FPass->PinCreatesGet().size() - createsBefore, 2u);
  EXPECT_EQ(FIO->ConnectionVerifyCount, 1);
  EXPECT_FALSE(FIO->IsValidCheck());
  EXPECT_EQ(FIO->SupportedFormatsEnum().size(), 1u);
  EXPECT_EQ(FIO->ChannelCountMaxValidGet(), 2);
  WAVEFORMATEXTENSIBLE wfx = FIO->WaveFormatGet();
  EXPECT_EQ(wfx.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.Format.nChannels, 2);
}

TEST_F(ksFilterPinIOBase, VerificationStopsAtOnceOnInvalidFunction) {
  TkyxVirtualCardQuirk quirk;
  quirk.Kind = TkyxVirtualCardQuirkKind::PinCreateFails;
  quirk.Value = ERROR_INVALID_FUNCTION;
  Open({}, {quirk});
  TksFilterPinIOTestArgs args({"test_ks", "--ks-pin-io-init-formats-load"});
  EXPECT_EQ(FIO->Initialize(), HRESULT(0x80070001));
  EXPECT_EQ(FIO->Connect_Attempts(), 1u);
  EXPECT_EQ(FPass->PinCreatesGet().size(), 1u);
  EXPECT_EQ(FIO->Connect_LastResult_OccuredCount(ERROR_INVALID_FUNCTION), 1);
  EXPECT_TRUE(FIO->Initialized());
  EXPECT_EQ(FIO->InitializeResult(), HRESULT(0x80070001));
}

TEST_F(ksFilterPinIOBase, FormatsLoadWithoutAnyWorkingFormatIsNotSupported) {
  TkyxVirtualCardQuirk quirk;
  quirk.Kind = TkyxVirtualCardQuirkKind::PinCreateFails;
  quirk.Value = ERROR_GEN_FAILURE;
  Open({}, {quirk});
  TksFilterPinIOTestArgs args({"test_ks", "--ks-pin-io-init-formats-load"});
  // The last verification's failure stands.
  EXPECT_EQ(FIO->Initialize(), HRESULT(0x8007001F));
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : Tags())
    EXPECT_EQ(tag->Status(), kyxsftosVerificationFailed) << tag->AsString();
  EXPECT_FALSE(FIO->IsResetPendingCheck());
}

// --- Connecting --------------------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, TheConnectRequestIs176BytesWithTheFormatsAt72And136) {
  Open();
  const WAVEFORMATEXTENSIBLE wfx = ksFilterPinIOTest_Pcm(48000, 2, 16);
  ASSERT_EQ(FIO->WaveFormatSet(wfx), S_OK);
  ASSERT_TRUE(FIO->IsValidCheck());
  const std::vector<std::vector<uint8_t>> creates = FPass->PinCreatesGet();
  ASSERT_EQ(creates.size(), 1u);
  const std::vector<uint8_t>& bytes = creates[0];
  ASSERT_EQ(bytes.size(), 176u);
  KSPIN_CONNECT connect;
  std::memcpy(&connect, bytes.data(), sizeof(connect));
  EXPECT_EQ(connect.Interface.Set, KSINTERFACESETID_Standard);
  EXPECT_EQ(connect.Interface.Id, KSINTERFACE_STANDARD_STREAMING);
  EXPECT_EQ(connect.PinId, CkyxVirtualCard_WavePinRender);
  EXPECT_EQ(connect.Priority.PriorityClass, KSPRIORITY_NORMAL);
  EXPECT_EQ(connect.Priority.PrioritySubClass, 1u);
  KSDATAFORMAT df;
  std::memcpy(&df, bytes.data() + 72, sizeof(df));
  EXPECT_EQ(df.FormatSize, 104u);
  EXPECT_EQ(df.SampleSize, 0u);
  EXPECT_EQ(df.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
  EXPECT_EQ(df.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(df.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
  EXPECT_EQ(std::memcmp(bytes.data() + 136, &wfx, sizeof(wfx)), 0);
  EXPECT_EQ(FIO->Connect_Attempts_Succeeded(), 1u);
  EXPECT_EQ(FIO->WaveFormatVersion(), 1);
  EXPECT_EQ(PinObject()->InstantiationGet(), kyxksfpiOK);
  // The card's framing was read from the open pin and handed to the variant.
  ASSERT_NE(FIO->AllocatorFraming(), nullptr);
  EXPECT_EQ(FIO->FramingApplied, 1);
  EXPECT_EQ(FIO->FramingReleased, 0);
}

TEST_F(ksFilterPinIOBase, AnUnmatchedFormatTravelsUnderThePreviousFormatIdsAndVerifiesNothing) {
  Open([](TkyxVirtualCardDescription& d) {
    d.Filters[0].Pins[0].DataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 44100, 48000)};
    d.Filters[0].Pins[0].ConstrainedDataRanges = d.Filters[0].Pins[0].DataRanges;
  });
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  const KSDATAFORMAT before = FIO->Connect().fmt.df;
  std::vector<TkyxKSFilterPinStreamFormatTagOptionStatus> statuses;
  for (auto* tag : Tags()) statuses.push_back(tag->Status());
  // 47000 Hz is in the card's range but no option of the pin offers it.
  const WAVEFORMATEXTENSIBLE odd = ksFilterPinIOTest_Pcm(47000, 2, 16);
  EXPECT_EQ(FIO->_Connect(odd), S_OK);
  const KSDATAFORMAT after = FIO->Connect().fmt.df;
  EXPECT_EQ(after.MajorFormat, before.MajorFormat);
  EXPECT_EQ(after.SubFormat, before.SubFormat);
  EXPECT_EQ(after.Specifier, before.Specifier);
  EXPECT_EQ(FIO->Connect().fmt.wfx.Format.nSamplesPerSec, 47000u);
  std::vector<TkyxKSFilterPinStreamFormatTagOptionStatus> statusesAfter;
  for (auto* tag : Tags()) statusesAfter.push_back(tag->Status());
  EXPECT_EQ(statusesAfter, statuses);
}

TEST_F(ksFilterPinIOBase, ResourceFailuresAreCountedUntilASuccessCountsOnce) {
  TkyxVirtualCardQuirk quirk;
  quirk.Kind = TkyxVirtualCardQuirkKind::PinCreateFails;
  quirk.Value = ERROR_NO_SYSTEM_RESOURCES;
  quirk.SampleRate = 48000;
  Open([](TkyxVirtualCardDescription& d) {
    d.Filters[0].Pins[0].DataRanges = {kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 16, 44100, 48000)};
    d.Filters[0].Pins[0].ConstrainedDataRanges = d.Filters[0].Pins[0].DataRanges;
  }, {quirk});
  ASSERT_EQ(FIO->Initialize(), S_OK);
  const WAVEFORMATEXTENSIBLE blocked = ksFilterPinIOTest_Pcm(48000, 2, 16);
  EXPECT_EQ(FIO->_Connect(blocked), HRESULT(0x800705AA));
  EXPECT_EQ(FIO->_Connect(blocked), HRESULT(0x800705AA));
  EXPECT_EQ(FIO->Connect_LastResult_OccuredCount(ERROR_NO_SYSTEM_RESOURCES), 2);
  EXPECT_EQ(TkyxKSFilterPinIO::Connect_LastResult_IndexOf(FIO, {ERROR_NOT_READY, ERROR_NO_SYSTEM_RESOURCES}), 1);
  // A failed connect leaves the previous format in place.
  EXPECT_EQ(FIO->Connect().fmt.wfx.Format.nSamplesPerSec, 0u);
  EXPECT_EQ(FIO->_Connect(ksFilterPinIOTest_Pcm(44100, 2, 16)), S_OK);
  EXPECT_EQ(FIO->Connect_LastResult_OccuredCount(ERROR_NO_SYSTEM_RESOURCES), 0);
  EXPECT_EQ(FIO->Connect_LastResult_OccuredCount(0), 1);
  EXPECT_EQ(FIO->Connect_Results().size(), 1u);
  EXPECT_EQ(FIO->Connect_Attempts(), 3u);
}

// Raises once, on the announcement it waits for made while AWhen holds.
class TksFilterPinIOTestRaisingListener : public TObject {
public:
  TksFilterPinIOTestRaisingListener(std::string AName, std::function<bool()> AWhen)
      : FName(std::move(AName)), FWhen(std::move(AWhen)) {}
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    Names.push_back(APropertyName);
    if (FRaised || APropertyName != FName || !FWhen()) return;
    FRaised = true;
    throw Exception("listener failed on " + APropertyName);
  }
  std::vector<std::string> Names;

private:
  std::string FName;
  std::function<bool()> FWhen;
  bool FRaised = false;
};

TEST_F(ksFilterPinIOBase, AListenerRaisingOnTheConnectsAnnouncementsFailsTheConnectAndClosesTheInstance) {
  struct TCase {
    const char* Name;
    std::string RaiseOn;
    bool ThroughWaveFormatSet;
  };
  const TCase cases[] = {
      {"State, connect", "State", false},
      {"Format_Wave, connect", "Format_Wave", false},
      {"State, format set", "State", true},
      {"Format_Wave, format set", "Format_Wave", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Open();
    ASSERT_EQ(FIO->Initialize(), S_OK);
    const WAVEFORMATEXTENSIBLE before = FIO->Connect().fmt.wfx;
    const int32_t versionBefore = FIO->WaveFormatVersion();
    FPass->LogClear();
    // The announcements of the opened instance; a format set announces a
    // reset pending before it connects, and a failure there is the caller's.
    TksFilterPinIOTestRaisingListener listener(c.RaiseOn, [this] { return FIO->IsValidCheck(); });
    TkyxPropertyChangeNotifications* changes = FIO->Notifyable()->ChangeNotificationsGet();
    ASSERT_NE(changes, nullptr);
    changes->Add(&listener, TkyxPropertyChangeNotifyEvent::Of(&listener, &TksFilterPinIOTestRaisingListener::Changed));
    const WAVEFORMATEXTENSIBLE wfx = ksFilterPinIOTest_Pcm(48000, 2, 16);
    const HRESULT result = c.ThroughWaveFormatSet ? FIO->WaveFormatSet(wfx) : FIO->_Connect(wfx);
    changes->Delete(&listener, false);
    EXPECT_TRUE(FAILED(result)) << std::hex << result;
    // The driver opened the instance and saw it closed again; nothing is
    // left open under the format the connect put back.
    EXPECT_EQ(FPass->PinCreatesGet().size(), 1u);
    const std::vector<std::string> events = FPass->EventsGet();
    EXPECT_NE(std::find(events.begin(), events.end(), "pin1 closed"), events.end());
    EXPECT_FALSE(FIO->IsValidCheck());
    EXPECT_EQ(std::memcmp(&FIO->Connect().fmt.wfx, &before, sizeof(before)), 0);
    EXPECT_EQ(FIO->WaveFormatVersion(), versionBefore);
    EXPECT_NE(std::find(listener.Names.begin(), listener.Names.end(), c.RaiseOn), listener.Names.end());
    // Without the failing listener the same format connects.
    EXPECT_EQ(FIO->_Connect(wfx), S_OK);
    EXPECT_TRUE(FIO->IsValidCheck());
    EXPECT_EQ(FIO->Connect().fmt.wfx.Format.nSamplesPerSec, 48000u);
    CardClose();
  }
}

TEST_F(ksFilterPinIOBase, APinInstancesTopologyShowsItsFiltersNodesAlsoWhenThePinHandleAnswersNone) {
  for (const bool pinAnswersNodes : {true, false}) {
    SCOPED_TRACE(pinAnswersNodes ? "the pin handle answers the node list" : "the pin handle refuses the node list");
    Open();
    ASSERT_EQ(FIO->Initialize(), S_OK);
    FPass->LogClear();
    if (!pinAnswersNodes)
      FPass->AnswerSet(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, TksPassThroughAnswer{{}, ERROR_NOT_FOUND},
                       TksPassThroughScope{1, -1});
    ASSERT_EQ(FIO->_Connect(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    std::vector<TGUID> filterNodes;
    ASSERT_TRUE(SUCCEEDED(FFilter->TopologyGet()->Get_Nodes(filterNodes)));
    ASSERT_FALSE(filterNodes.empty());
    IRef<IkyxKSFilterTopology> ioTopology = FIO->TopologyGet();
    std::vector<TGUID> ioNodes;
    EXPECT_TRUE(SUCCEEDED(ioTopology->Get_Nodes(ioNodes)));
    EXPECT_EQ(ioNodes, filterNodes);
    ASSERT_EQ(ioTopology->NodeCountGet(), static_cast<uint32_t>(filterNodes.size()));
    // Every node id of the filter is one of the pin instance's as well.
    const auto last = static_cast<int32_t>(filterNodes.size() - 1);
    EXPECT_EQ(ioTopology->NodeGet(last)->IdGet(), static_cast<uint32_t>(last));
    ioTopology.reset();
    CardClose();
  }
}

// --- Format changes ----------------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, TheCurrentFormatOfAnOpenPinIsNotSentAgain) {
  Open();
  const WAVEFORMATEXTENSIBLE wfx = ksFilterPinIOTest_Pcm(48000, 2, 16);
  ASSERT_EQ(FIO->WaveFormatSet(wfx), S_OK);
  const int32_t requests = FPass->PinRequestsCount();
  const size_t creates = FPass->PinCreatesGet().size();
  EXPECT_EQ(FIO->WaveFormatSet(wfx), S_FALSE);
  EXPECT_EQ(FPass->PinRequestsCount(), requests);
  EXPECT_EQ(FPass->PinCreatesGet().size(), creates);
  EXPECT_EQ(FIO->WaveFormatVersion(), 1);
}

struct TksFilterPinIOTestChange {
  const char* Name;
  uint16_t Tag;
  TGUID SubFormat;
  uint32_t Mask;
  HRESULT Expected;
  TGUID SubFormatAfter;
  uint32_t MaskAfter;
};

TEST_F(ksFilterPinIOBase, ALiveFormatChangeKeepsTheCallersSampleTypeAndSpeakerLayout) {
  Open([](TkyxVirtualCardDescription& d) {
    d.Filters[0].Pins[0].DataRanges.push_back(
        kyxVirtualCard_AudioRange(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 32, 32, 48000, 48000));
    d.Filters[0].Pins[0].ConstrainedDataRanges = d.Filters[0].Pins[0].DataRanges;
  });
  const TGUID other{0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  const TksFilterPinIOTestChange cases[] = {
      {"float keeps float, side mask kept", WAVE_FORMAT_EXTENSIBLE, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x600, S_OK,
       KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x600},
      {"three speakers for two channels: lowest two", WAVE_FORMAT_EXTENSIBLE, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x7, S_OK,
       KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 0x3},
      {"another sub-format", WAVE_FORMAT_EXTENSIBLE, other, 0x3, E_INVALIDARG, {}, 0},
      {"tag 2", 2, {}, 0, E_INVALIDARG, {}, 0},
  };
  ASSERT_EQ(FIO->Initialize(), S_OK);
  for (const TksFilterPinIOTestChange& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(FIO->_Connect(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    WAVEFORMATEXTENSIBLE wfx = ksFilterPinIOTest_Pcm(48000, 2, 32);
    wfx.Format.wFormatTag = c.Tag;
    wfx.SubFormat = c.SubFormat;
    wfx.dwChannelMask = c.Mask;
    // Left stale on purpose: the change recomputes them.
    wfx.Format.nBlockAlign = 1;
    wfx.Format.nAvgBytesPerSec = 1;
    const int32_t version = FIO->WaveFormatVersion();
    EXPECT_EQ(FIO->DataFormatChange(wfx), c.Expected);
    if (c.Expected != S_OK) {
      EXPECT_EQ(FIO->WaveFormatVersion(), version);
      EXPECT_EQ(FIO->Connect().fmt.wfx.Format.wBitsPerSample, 16);
      continue;
    }
    // What the card holds now, read back.
    const WAVEFORMATEXTENSIBLE now = FIO->Connect().fmt.wfx;
    EXPECT_EQ(now.SubFormat, c.SubFormatAfter);
    EXPECT_EQ(now.dwChannelMask, c.MaskAfter);
    EXPECT_EQ(now.Format.wBitsPerSample, 32);
    EXPECT_EQ(now.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(now.Format.nBlockAlign, 8);
    EXPECT_EQ(now.Format.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(FIO->Connect().fmt.df.FormatSize, 104u);
    EXPECT_GT(FIO->WaveFormatVersion(), version);
  }
}

// A probe batch holds the pin I/O's announcements back while formats are
// tried (set, then closed) and announces at its end only what differs from
// its start; the driver sees the same pin instances with and without it.
TEST_F(ksFilterPinIOBase, AProbeBatchAnnouncesOnlyWhatDiffersFromItsStart) {
  const WAVEFORMATEXTENSIBLE f44 = ksFilterPinIOTest_Pcm(44100, 2, 16);
  const WAVEFORMATEXTENSIBLE f48 = ksFilterPinIOTest_Pcm(48000, 2, 16);
  const WAVEFORMATEXTENSIBLE f96 = ksFilterPinIOTest_Pcm(96000, 2, 16);  // not offered
  struct TCase {
    const char* Name;
    bool OpenBefore;
    bool Nested;
    std::vector<WAVEFORMATEXTENSIBLE> Tries;
    std::vector<std::string> Expected;
  };
  // The pin, open, announced a format during each try that opened it:
  // "Format_Wave" is heard even when the format is back to where it began.
  // A refused try leaves another connect result behind: "State".
  const TCase cases[] = {
      {"nothing tried", false, false, {}, {}},
      {"back to the format it began with", false, false, {f44, f48}, {"Format_Wave"}},
      {"ending on another format", false, false, {f44, f48, f44}, {"State", "Format_Wave"}},
      {"open before, closed after, same format", true, false, {f44, f48}, {"State", "Format_Wave"}},
      {"open before, closed after, another format", true, false, {f48, f44}, {"State", "Format_Wave"}},
      {"nested, ending on another format", false, true, {f44}, {"State", "Format_Wave"}},
      {"only refused formats", false, false, {f96}, {"State"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenTwoRates();
    ASSERT_EQ(FIO->Initialize(), S_OK);
    struct TRun {
      std::vector<std::string> Heard;
      std::vector<std::string> HeardBeforeOuterEnd;
      size_t Creates = 0;
      WAVEFORMATEXTENSIBLE Format{};
      bool Open = false;
    };
    auto run = [&](bool ABatched) {
      EXPECT_EQ(FIO->WaveFormatSet(f48), S_OK);
      if (!c.OpenBefore) FIO->Close();
      FPass->LogClear();
      TRun result;
      TksFilterPinIOTestRaisingListener listener("", [] { return false; });
      TkyxPropertyChangeNotifications* changes = FIO->Notifyable()->ChangeNotificationsGet();
      changes->Add(&listener, TkyxPropertyChangeNotifyEvent::Of(&listener, &TksFilterPinIOTestRaisingListener::Changed));
      {
        std::optional<TkyxKSFilterPinIO_ProbeBatch> outer, inner;
        if (ABatched) outer.emplace(FIORef.get());
        if (ABatched && c.Nested) inner.emplace(FIORef.get());
        for (const WAVEFORMATEXTENSIBLE& format : c.Tries) {
          FIO->WaveFormatSet(format);
          FIO->Close();
        }
        inner.reset();
        result.HeardBeforeOuterEnd = listener.Names;
      }
      changes->Delete(&listener, false);
      result.Heard = listener.Names;
      result.Creates = FPass->PinCreatesGet().size();
      result.Format = FIO->Connect().fmt.wfx;
      result.Open = FIO->IsValidCheck();
      return result;
    };
    const TRun heard = run(false);
    const TRun batched = run(true);
    EXPECT_EQ(batched.Heard, c.Expected);
    EXPECT_TRUE(batched.HeardBeforeOuterEnd.empty());
    // Without the batch every try is heard.
    if (!c.Tries.empty()) {
      EXPECT_GT(heard.Heard.size(), batched.Heard.size());
    }
    EXPECT_EQ(batched.Creates, heard.Creates);
    EXPECT_EQ(std::memcmp(&batched.Format, &heard.Format, sizeof(heard.Format)), 0);
    EXPECT_FALSE(batched.Open);
    CardClose();
  }
}

// Records every announcement of the pin I/O while it lives and calls a hook
// for each.
class TksFilterPinIOTestProbeListener : public TObject {
public:
  TksFilterPinIOTestProbeListener(TkyxKSFilterPinIO_Base* AIO,
                                  std::function<void(const std::string&)> AHook = {})
      : FChanges(AIO->Notifyable()->ChangeNotificationsGet()), FHook(std::move(AHook)) {
    FChanges->Add(this, TkyxPropertyChangeNotifyEvent::Of(this, &TksFilterPinIOTestProbeListener::Changed));
  }
  ~TksFilterPinIOTestProbeListener() override { FChanges->Delete(this, true); }
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    Names.push_back(APropertyName);
    if (FHook) FHook(APropertyName);
  }
  std::vector<std::string> Names;

private:
  TkyxPropertyChangeNotifications* FChanges;
  std::function<void(const std::string&)> FHook;
};

// What the comparison at the end of a batch does not cover is heard once
// for each name held back; the streaming state counts as "State".
TEST_F(ksFilterPinIOBase, AProbeBatchAnnouncesTheStreamingStateAndEveryOtherNameItHeldBack) {
  struct TCase {
    const char* Name;
    std::function<void(TksFilterPinIOTestIO*)> Run;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"streaming state and priority",
       [](TksFilterPinIOTestIO* io) {
         EXPECT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
         EXPECT_EQ(io->PrioritySet(io->PriorityClassGet() + 1, 7), S_OK);
       },
       {"State", "PriorityClass", "PrioritySubClass"}},
      {"priority changed and put back, twice",
       [](TksFilterPinIOTestIO* io) {
         const uint32_t cls = io->PriorityClassGet(), sub = io->PrioritySubClassGet();
         for (int i = 0; i < 2; ++i) {
           EXPECT_EQ(io->PrioritySet(cls + 1, sub + 1), S_OK);
           EXPECT_EQ(io->PrioritySet(cls, sub), S_OK);
         }
       },
       {"PriorityClass", "PrioritySubClass"}},
      {"streaming state there and back",
       [](TksFilterPinIOTestIO* io) {
         EXPECT_EQ(io->StateSet(KSSTATE_PAUSE), S_OK);
         EXPECT_EQ(io->StateSet(KSSTATE_STOP), S_OK);
       },
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Open();
    ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    ASSERT_GE(FIO->StateSet(KSSTATE_STOP), 0);
    {
      TksFilterPinIOTestProbeListener listener(FIO);
      {
        TkyxKSFilterPinIO_ProbeBatch batch(FIORef.get());
        c.Run(FIO);
        EXPECT_TRUE(listener.Names.empty());
      }
      EXPECT_EQ(listener.Names, c.Expected);
      FIO->StateSet(KSSTATE_STOP);
    }
    CardClose();
  }
}

// A listener failing on one announcement at the end of a batch does not
// keep the others from being heard, and the batch leaves nothing behind.
TEST_F(ksFilterPinIOBase, AProbeBatchEndAnnouncesEachNameOnItsOwn) {
  for (const char* raiseOn : {"State", "Format_Wave"}) {
    SCOPED_TRACE(raiseOn);
    OpenTwoRates();
    ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    FIO->Close();
    TksFilterPinIOTestRaisingListener listener(raiseOn, [] { return true; });
    TkyxPropertyChangeNotifications* changes = FIO->Notifyable()->ChangeNotificationsGet();
    changes->Add(&listener, TkyxPropertyChangeNotifyEvent::Of(&listener, &TksFilterPinIOTestRaisingListener::Changed));
    EXPECT_THROW(
        {
          TkyxKSFilterPinIO_ProbeBatch batch(FIORef.get());
          ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(44100, 2, 16)), S_OK);
          throw std::runtime_error("the probe failed");
        },
        std::runtime_error);
    changes->Delete(&listener, false);
    EXPECT_TRUE(FIO->IsValidCheck());
    EXPECT_EQ(listener.Names, (std::vector<std::string>{"State", "Format_Wave"}));
    WAVEFORMATEXTENSIBLE probed{};
    EXPECT_FALSE(FIO->ProbeEndFormatGet(probed));
    // Nothing is held back any more.
    {
      TksFilterPinIOTestProbeListener after(FIO);
      FIO->Close();
      EXPECT_EQ(after.Names, (std::vector<std::string>{"State"}));
    }
    CardClose();
  }
}

// Holds that overlap without nesting: whichever ends last compares against
// the state from when the first began, so the first one's changes are heard.
TEST_F(ksFilterPinIOBase, OverlappingHoldsAnnounceTheChangesOfTheFirstBatch) {
  for (const bool secondIsBatch : {true, false}) {
    SCOPED_TRACE(secondIsBatch ? "second hold a batch" : "second hold a plain one");
    OpenTwoRates();
    ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    FIO->Close();
    {
      TksFilterPinIOTestProbeListener listener(FIO);
      std::optional<TkyxKSFilterPinIO_ProbeBatch> first, second;
      first.emplace(FIORef.get());
      ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(44100, 2, 16)), S_OK);
      FIO->Close();
      if (secondIsBatch)
        second.emplace(FIORef.get());
      else
        FIO->NotificationsLock();
      first.reset();
      EXPECT_TRUE(listener.Names.empty());
      if (secondIsBatch)
        second.reset();
      else
        FIO->NotificationsUnlock();
      EXPECT_EQ(listener.Names, (std::vector<std::string>{"State", "Format_Wave"}));
      EXPECT_EQ(FIO->Connect().fmt.wfx.Format.nSamplesPerSec, 44100u);
    }
    CardClose();
  }
}

// The format a batch's end hands to observers is the last one the pin
// announced while open, only to the thread that announces the end; a format
// changed on a closed pin is not handed on.
TEST_F(ksFilterPinIOBase, TheProbedFormatIsHandedOnlyToTheAnnouncingThread) {
  struct TCase {
    const char* Name;
    uint32_t RateBefore;
    std::function<void(TksFilterPinIOTestIO*)> Run;
    uint32_t RateHanded;  // 0: none
  };
  const TCase cases[] = {
      {"an open try, then a refused one", 48000,
       [](TksFilterPinIOTestIO* io) {
         EXPECT_EQ(io->WaveFormatSet(ksFilterPinIOTest_Pcm(44100, 2, 16)), S_OK);
         io->Close();
         EXPECT_TRUE(FAILED(io->WaveFormatSet(ksFilterPinIOTest_Pcm(96000, 2, 16))));
       },
       44100},
      {"the supported formats read again on a closed pin", 44100,
       [](TksFilterPinIOTestIO* io) {
         EXPECT_GE(io->SupportedFormatsLoad(), 0);
         EXPECT_FALSE(io->IsValidCheck());
         EXPECT_EQ(io->Connect().fmt.wfx.Format.nSamplesPerSec, 48000u);
       },
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenTwoRates();
    ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(c.RateBefore, 2, 16)), S_OK);
    FIO->Close();
    int32_t formatHeard = 0;
    uint32_t handed = 0;
    bool handedElsewhere = true;
    {
      TksFilterPinIOTestProbeListener listener(FIO, [&](const std::string& AName) {
        if (AName != "Format_Wave") return;
        ++formatHeard;
        WAVEFORMATEXTENSIBLE probed{};
        if (FIO->ProbeEndFormatGet(probed)) handed = probed.Format.nSamplesPerSec;
        std::thread other([&] {
          WAVEFORMATEXTENSIBLE seen{};
          handedElsewhere = FIO->ProbeEndFormatGet(seen);
        });
        other.join();
      });
      {
        TkyxKSFilterPinIO_ProbeBatch batch(FIORef.get());
        c.Run(FIO);
      }
      EXPECT_EQ(formatHeard, 1);
      EXPECT_EQ(handed, c.RateHanded);
      EXPECT_FALSE(handedElsewhere);
      WAVEFORMATEXTENSIBLE probed{};
      EXPECT_FALSE(FIO->ProbeEndFormatGet(probed));
    }
    CardClose();
  }
}

// --- States ---------------------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, TheStateLogKeepsWhenEachStateWasAskedForAndReached) {
  Open();
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  const double t0 = FIO->CurrentTime__msGet();
  EXPECT_EQ(FIO->StateSet(KSSTATE_PAUSE), S_OK);
  FClock->Advance(std::chrono::milliseconds(7));
  EXPECT_EQ(FIO->StateSet(KSSTATE_RUN), S_OK);
  EXPECT_EQ(FIO->StateGet(), KSSTATE_RUN);
  double pause = 0, run = 0, runProcessed = 0;
  EXPECT_EQ(FIO->LastEnterAttempted__msGet(KSSTATE_PAUSE, pause), S_OK);
  EXPECT_EQ(FIO->LastEnterAttempted__msGet(KSSTATE_RUN, run), S_OK);
  EXPECT_EQ(FIO->LastEnterProcessed__msGet(KSSTATE_RUN, runProcessed), S_OK);
  EXPECT_DOUBLE_EQ(pause, t0);
  EXPECT_DOUBLE_EQ(run - pause, 7.0);
  EXPECT_DOUBLE_EQ(runProcessed, run);
  double unused = 0;
  EXPECT_EQ(FIO->LastEnterAttempted__msGet(KSSTATE_ACQUIRE, unused), E_ACCESSDENIED);
  EXPECT_EQ(FIO->LastEnterAttempted__msGet(KSSTATE_RUN + 1, unused), E_INVALIDARG);
  EXPECT_EQ(FIO->StateLog()->ItemGet(KSSTATE_ACQUIRE)->Status(), kyxksfpioslesUnassigned);
  EXPECT_EQ(FIO->StateSet(KSSTATE_RUN), S_FALSE);
}

TEST_F(ksFilterPinIOBase, AFailedStateSetIsAttemptedButNotProcessed) {
  TkyxVirtualCardQuirk quirk;
  quirk.Kind = TkyxVirtualCardQuirkKind::StateNotReady;
  Open({}, {quirk});
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  EXPECT_EQ(FIO->StateSet(KSSTATE_PAUSE), HRESULT(0x80070015));
  const TkyxKSFilterPinIO_StateLogEntry* entry = FIO->StateLog()->ItemGet(KSSTATE_PAUSE);
  EXPECT_EQ(entry->Status(), kyxksfpioslesAttempted);
  EXPECT_EQ(entry->LastEnterResult(), HRESULT(0x80070015));
  double t = 0;
  EXPECT_EQ(FIO->LastEnterProcessed__msGet(KSSTATE_PAUSE, t), E_ACCESSDENIED);
}

TEST_F(ksFilterPinIOBase, AClosingPinMayStopButNotRun) {
  Open();
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  ASSERT_EQ(FIO->StateSet(KSSTATE_PAUSE), S_OK);
  HRESULT run = S_OK;
  HRESULT stop = E_FAIL;
  FIO->OnHandleClosing = [&] {
    run = FIO->StateSet(KSSTATE_RUN);
    stop = FIO->StateSet(KSSTATE_STOP);
  };
  const HANDLE handle = FIO->HandleGet();
  FIO->Close();
  EXPECT_EQ(run, E_ACCESSDENIED);
  EXPECT_EQ(stop, S_OK);
  EXPECT_FALSE(FIO->IsValidCheck());
  // The refused RUN never reached the driver.
  EXPECT_EQ(RequestsCount(handle, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET), 2u);
  EXPECT_EQ(FIO->StateLog()->ItemGet(KSSTATE_RUN)->Status(), kyxksfpioslesUnassigned);
  EXPECT_EQ(FIO->AllocatorFraming(), nullptr);
  EXPECT_EQ(FIO->FramingReleased, 1);
}

TEST_F(ksFilterPinIOBase, ClosingAPausedPinStopsItFirst) {
  Open();
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  ASSERT_EQ(FIO->StateSet(KSSTATE_RUN), S_OK);
  const HANDLE handle = FIO->HandleGet();
  FIO->Close();
  // RUN, then STOP on the way out.
  EXPECT_EQ(RequestsCount(handle, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET), 2u);
  EXPECT_EQ(FIO->StateLog()->ItemGet(KSSTATE_STOP)->Status(), kyxksfpioslesProcessed);
  EXPECT_FALSE(FIO->IsResetPendingCheck());
}

// --- Latency and position ---------------------------------------------------------------------

TEST_F(ksFilterPinIOBase, PositionIsZeroInPauseTheDriversInRunAndRefusedInStop) {
  Open();
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  TStreamingPositionInfo info;
  int64_t before = -1, after = -1;
  info.PTimeStamp_Before = &before;
  info.PTimeStamp_After = &after;
  info.Offset = 99;
  EXPECT_EQ(FIO->StreamingPositionQuery(info), E_ACCESSDENIED);
  EXPECT_EQ(info.Offset, 99);
  ASSERT_EQ(FIO->StateSet(KSSTATE_PAUSE), S_OK);
  EXPECT_EQ(FIO->StreamingPositionQuery(info), S_FALSE);
  EXPECT_EQ(info.Offset, 0);
  EXPECT_EQ(info.LoopSize, -1);
  EXPECT_GE(before, 0);
  EXPECT_GE(after, before);
  KSAUDIO_POSITION position{1234, 5678};
  FPass->AnswerSetValue(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, position);
  ASSERT_EQ(FIO->StateSet(KSSTATE_RUN), S_OK);
  int64_t offset = 0;
  int32_t loop = 0;
  EXPECT_EQ(FIO->StreamingPositionGet(offset, loop), S_OK);
  EXPECT_EQ(offset, 1234);
  EXPECT_EQ(loop, -1);
}

struct TksFilterPinIOTestLatency {
  int64_t Time;
  uint32_t Numerator;
  uint32_t Denominator;
  HRESULT Expected;
  double Milliseconds;
};

TEST_F(ksFilterPinIOBase, LatencyIsTheKSTimeIn100NanosecondUnits) {
  const TksFilterPinIOTestLatency cases[] = {
      {100000, 1, 1, S_OK, 10.0},              // 10 ms in 100 ns units
      {480, 10000000, 48000, S_OK, 10.0},      // 480 frames at 48 kHz
      {3, 2, 3, S_OK, 2e-4},                   // 2 units of 100 ns
      {480, 10000000, 0, E_UNEXPECTED, -1.0},  // no time base
  };
  for (const TksFilterPinIOTestLatency& c : cases) {
    SCOPED_TRACE(c.Denominator);
    // The card answers the latency its description gives.
    Open([&](TkyxVirtualCardDescription& d) { d.Filters[0].Pins[0].Latency = KSTIME{c.Time, c.Numerator, c.Denominator}; });
    ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
    double latency = -1.0;
    EXPECT_EQ(FIO->StreamingLatency__msGet(latency, kyxksfpioslcGeneric), c.Expected);
    EXPECT_NEAR(latency, c.Milliseconds, 1e-12);
    EXPECT_EQ(FIO->StreamingLatency__msGet(latency, kyxksfpioslcFIFO), E_NOTIMPL);
    CardClose();
  }
  Open();
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  FPass->AnswerSet(KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, {{}, ERROR_NOT_FOUND});
  double latency = -1.0;
  EXPECT_EQ(FIO->StreamingLatency__msGet(latency, kyxksfpioslcGeneric), HRESULT(0x80070490));
  EXPECT_EQ(latency, -1.0);
}

TEST_F(ksFilterPinIOBase, PrioritySetStoresTheAcceptedPriority) {
  Open();
  ASSERT_EQ(FIO->Initialize(), S_OK);
  ASSERT_EQ(FIO->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  FPass->AnswerSet(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PRIORITY, {{}, ERROR_NOT_FOUND});
  EXPECT_EQ(FIO->PrioritySet(KSPRIORITY_HIGH, 3), HRESULT(0x80070490));
  EXPECT_EQ(FIO->PriorityClassGet(), KSPRIORITY_NORMAL);
  FPass->AnswerSet(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PRIORITY, {});
  EXPECT_EQ(FIO->PrioritySet(KSPRIORITY_HIGH, 3), S_OK);
  EXPECT_EQ(FIO->PriorityClassGet(), KSPRIORITY_HIGH);
  EXPECT_EQ(FIO->PrioritySubClassGet(), 3u);
}


// --- The pin's steps: which pin I/O, rebuilding it, and the filter's close -------------------

constexpr char CksFilterPinIOTest_UsbPath[] = "\\\\?\\usb#vid_0000&pid_0000#pio#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
constexpr char CksFilterPinIOTest_DevicePath[] = "\\\\?\\pio#0#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";

class ksFilterPinIOSteps : public ksFilterPinIOBase {
public:
  void TearDown() override {
    FIORef.reset();
    ksFilterPinIOBase::TearDown();
  }

  // The default card, changed by AChange; its render pin, opened through
  // the pass-through driver (as a USB device when AUsb).
  void OpenCard(const std::function<void(TkyxVirtualCardPin&)>& AChange = {},
                std::vector<TkyxVirtualCardQuirk> AQuirks = {}, bool AUsb = false) {
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("pio");
    if (AChange) AChange(description.Filters[CkyxVirtualCard_WaveFilter].Pins[CkyxVirtualCard_WavePinRender]);
    description.Quirks = std::move(AQuirks);
    FCard = FDriver->CardAdd(std::move(description));
    FPass->LogClear();
    // A device of the driver's own, so that the filter's interface aliases
    // (real-time) are found by its path.
    const std::string path = AUsb ? CksFilterPinIOTest_UsbPath : CksFilterPinIOTest_DevicePath;
    FPass->DeviceSet(path, FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
    FFilter = TkyxKSFilter::CoCreate(path);
    ASSERT_TRUE(FFilter->IsValidCheck());
    FPin = FFilter->PinGet(CkyxVirtualCard_WavePinRender);
  }

  static void StandardStreamingOnly(TkyxVirtualCardPin& APin) {
    APin.Interfaces = {KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
  }

  size_t EventIndex(const std::string& AEvent) {
    const std::vector<std::string> events = FPass->EventsGet();
    return static_cast<size_t>(std::find(events.begin(), events.end(), AEvent) - events.begin());
  }
  bool RealTimeAsked() {
    const std::vector<std::string> events = FPass->EventsGet();
    return std::any_of(events.begin(), events.end(),
                       [](const std::string& e) { return e.size() > 3 && e.compare(e.size() - 3, 3, " rt") == 0; });
  }
  // The states set on the n-th pin instance, in order.
  std::vector<int32_t> StatesOf(int32_t APinNumber) {
    std::vector<int32_t> states;
    const std::string prefix = "pin" + std::to_string(APinNumber) + " state ";
    for (const std::string& e : FPass->EventsGet())
      if (e.rfind(prefix, 0) == 0) states.push_back(std::stoi(e.substr(prefix.size())));
    return states;
  }
};

TEST_F(ksFilterPinIOSteps, APinThatCannotStreamGetsTheStub) {
  struct TCase {
    const char* Name;
    uint32_t Communication;
    uint32_t DataFlow;
  };
  const TCase cases[] = {{"communication none", KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN},
                         {"communication source", KSPIN_COMMUNICATION_SOURCE, KSPIN_DATAFLOW_IN},
                         {"invalid data flow", KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_Invalid}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenCard([&](TkyxVirtualCardPin& pin) {
      pin.Communication = c.Communication;
      pin.DataFlow = c.DataFlow;
    });
    IRef<IkyxKSFilterPinIO> io = FPin->IOGet();
    EXPECT_NE(dynamic_cast<TkyxKSFilterPinIO_Stub*>(io.get()), nullptr);
    EXPECT_EQ(io->ModeGet(), kyxksfpiomStub);
    EXPECT_TRUE(FPass->PinCreatesGet().empty());
    io.reset();
    FPin.reset();
    FFilter.reset();
    CardEnd();
  }
}

TEST_F(ksFilterPinIOSteps, ALoopingPinOfARealTimeFilterIsProbedAndFallsBackToBlocks) {
  TkyxVirtualCardQuirk noNotification;
  noNotification.Kind = TkyxVirtualCardQuirkKind::RtNotificationUnsupported;
  struct TCase {
    const char* Name;
    std::function<void(TkyxVirtualCardPin&)> Change;
    std::vector<TkyxVirtualCardQuirk> Quirks;
    bool RealTime;
    TkyxKSHWBufferControlMode Mode;
    bool Probed;
  };
  const TCase cases[] = {
      {"real-time with notification", {}, {}, true, kyxkshwbcmNotification, true},
      {"real-time, polled only", {}, {noNotification}, true, kyxkshwbcmUnknown, true},
      {"probe fails, blocks offered", [](TkyxVirtualCardPin& p) { p.RealTime = false; }, {}, false,
       kyxkshwbcmUnknown, true},
      {"probe fails, only looping offered",
       [](TkyxVirtualCardPin& p) {
         p.RealTime = false;
         p.Interfaces = {KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0}};
       },
       {}, true, kyxkshwbcmUnknown, true},
      {"no looping", &ksFilterPinIOSteps::StandardStreamingOnly, {}, false, kyxkshwbcmUnknown, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenCard(c.Change, c.Quirks);
    IRef<IkyxKSFilterPinIO> io = FPin->IOGet();
    auto* realTime = dynamic_cast<TkyxKSFilterPinIO_RealTime*>(io.get());
    EXPECT_EQ(realTime != nullptr, c.RealTime);
    EXPECT_EQ(dynamic_cast<TkyxKSFilterPinIO_Block*>(io.get()) != nullptr, !c.RealTime);
    if (realTime != nullptr) {
      EXPECT_EQ(realTime->BufferControlModeGet(), c.Mode);
    }
    EXPECT_EQ(RealTimeAsked(), c.Probed);
    // The probe leaves the pin closed.
    EXPECT_FALSE(io->IsValidCheck());
    EXPECT_EQ(io.get(), FPin->IOGet().get());
    io.reset();
    FPin.reset();
    FFilter.reset();
    CardEnd();
  }
}

TEST_F(ksFilterPinIOSteps, AUsbDeviceToldToUseBlocksIsNotProbed) {
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    std::vector<std::string> args{"test_ks"};
    if (forced) args.push_back("--ks-usb-blockio-force");
    TksFilterPinIOTestArgs argsScope(args);
    OpenCard({}, {}, true);
    ASSERT_EQ(FFilter->DeviceBusGet(), kyxksfdbUSB);
    IRef<IkyxKSFilterPinIO> io = FPin->IOGet();
    EXPECT_EQ(dynamic_cast<TkyxKSFilterPinIO_Block*>(io.get()) != nullptr, forced);
    EXPECT_EQ(RealTimeAsked(), !forced);
    if (forced) {
      EXPECT_TRUE(FPass->PinCreatesGet().empty());
    }
    io.reset();
    FPin.reset();
    FFilter.reset();
    CardEnd();
  }
}

TEST_F(ksFilterPinIOSteps, ClosingTheFilterStopsAndClosesAStreamingPinFirst) {
  OpenCard(&ksFilterPinIOSteps::StandardStreamingOnly);
  IRef<IkyxKSFilterPinIO> io = FPin->IOGet();
  ASSERT_EQ(io->WaveFormatSet(ksFilterPinIOTest_Pcm(48000, 2, 16)), S_OK);
  ASSERT_EQ(io->StateSet(KSSTATE_RUN), S_OK);
  ASSERT_EQ(io->StateGet(), KSSTATE_RUN);
  FFilter->Close();
  EXPECT_FALSE(io->IsValidCheck());
  const std::vector<int32_t> states = StatesOf(1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), KSSTATE_STOP);
  const size_t stopped = EventIndex("pin1 state 0");
  const size_t pinClosed = EventIndex("pin1 closed");
  const size_t filterClosed = EventIndex("filter closed");
  EXPECT_LT(stopped, pinClosed);
  EXPECT_LT(pinClosed, filterClosed);
  EXPECT_LT(filterClosed, FPass->EventsGet().size());
}

TEST_F(ksFilterPinIOSteps, ARebuiltRunningPinComesBackThroughStopAndPauseToRunWithItsFormat) {
  OpenCard(&ksFilterPinIOSteps::StandardStreamingOnly);
  TkyxKSFilterPin* pin = dynamic_cast<TkyxKSFilterPin*>(FPin.get());
  // Nothing open: a new pin I/O, nothing to bring back.
  TkyxKSFilterPinIO* first = pin->IOObjectGet();
  EXPECT_EQ(pin->IOReset(), S_FALSE);
  EXPECT_NE(pin->IO(), nullptr);

  IRef<IkyxKSFilterPinIO> old = FPin->IOGet();
  (void)first;
  WAVEFORMATEXTENSIBLE wfx = ksFilterPinIOTest_Pcm(48000, 2, 16);
  wfx.dwChannelMask = 0x3;
  ASSERT_EQ(old->WaveFormatSet(wfx), S_OK);
  ASSERT_EQ(old->StateSet(KSSTATE_RUN), S_OK);
  EXPECT_EQ(pin->IOReset(), S_OK);
  EXPECT_FALSE(pin->IsIOResetPendingCheck());

  IRef<IkyxKSFilterPinIO> now = FPin->IOGet();
  ASSERT_NE(now.get(), old.get());
  EXPECT_FALSE(old->IsValidCheck());
  EXPECT_EQ(now->StateGet(), KSSTATE_RUN);
  WAVEFORMATEXTENSIBLE got = now->WaveFormatGet();
  EXPECT_TRUE(TWaveFormatExtensibleHelper(got).IsEqualTo(wfx));
  EXPECT_FALSE(now->IsResetPendingCheck());
  // The old instance stopped and closed before the new one was made; the
  // new one started in STOP and went through PAUSE to RUN.
  EXPECT_EQ(StatesOf(1).back(), KSSTATE_STOP);
  EXPECT_LT(EventIndex("pin1 closed"), EventIndex("pin2 state 2"));
  const std::vector<int32_t> states = StatesOf(2);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], KSSTATE_PAUSE);
  EXPECT_EQ(states.back(), KSSTATE_RUN);
  EXPECT_EQ(std::count(states.begin(), states.end(), KSSTATE_RUN), 1);
  EXPECT_EQ(FPass->PinCreatesGet().size(), 2u);
  // The old pin I/O frees itself with its last holder.
  old.reset();
}

}  // namespace
}  // namespace kyx
