// The samplings probe on the host test cards, with the pin I/O's
// announcements held back while it tries formats: it must find exactly what
// a probe heard by every observer finds, drive the driver through the same
// opens, leave the pin in the same format, and let the host configuration
// hear the format once at the end (the tries opened the pin, so the
// endpoint takes the last one's format as it would have without holding
// back), and the pin's state only when it really changed.
//
// A probe through a pin I/O that is not the streaming base is not batched,
// so the reference runs the same probe through a forwarder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "platform/rtl/MMReg.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {

// Opens the probe to the tests.
class TsdpbProbe : public TSoundcardDevice {
public:
  using TSoundcardDevice::SamplingsBuild;
};

class TsdpbInput : public TSoundcardDevice {
public:
  using TSoundcardDevice::TSoundcardDevice;
  TSoundcardDeviceChannelClass ChannelClassGet() const override { return TSoundcardDeviceChannel::ClassRef(); }
};

class TsdpbInputs : public TSoundcardDevices {
public:
  using TSoundcardDevices::TSoundcardDevices;
  TSoundcardDeviceClass ItemClassGet() const override { return SoundcardDeviceClassOf<TsdpbInput>(); }
};

namespace {

// The names an object announced of its own.
class TsdpbHeard : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AInitiator == Source) Names.push_back(AName);
  }
  int32_t CountOf(const std::string& AName) const {
    return static_cast<int32_t>(std::count(Names.begin(), Names.end(), AName));
  }
  TObject* Source = nullptr;
  std::vector<std::string> Names;
};

std::vector<std::string> sdpbSamplingsText(const TSamplings* AList) {
  std::vector<std::string> text;
  for (int32_t i = 0; i < AList->Count(); ++i)
    text.push_back(AList->ItemGet(i)->ID() + "/" + std::to_string(AList->ItemGet(i)->ChannelsMask()));
  return text;
}

bool sdpbFormatsSame(const WAVEFORMATEXTENSIBLE& A, const WAVEFORMATEXTENSIBLE& B) {
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

// One probe of a pin and what it left and caused.
struct TsdpbRun {
  std::vector<std::string> Samplings;
  WAVEFORMATEXTENSIBLE Format{};
  bool Open = false;
  uint32_t Opens = 0;
  // Heard from the host pin and from its endpoint.
  int32_t PinFormatChanges = 0;
  int32_t PinStateChanges = 0;
  int32_t PinReadyChanges = 0;
  int32_t EndpointRateChanges = 0;
  // What the endpoint keeps of the pin's format afterwards.
  uint32_t EndpointRate = 0;
  uint16_t EndpointSampleFormat = 0;
};

// A host configuration on the host test cards and its software endpoints
// whose pins stream through the streaming base.
class sdSamplingsProbe : public testing::Test {
protected:
  void SetUp() override {
    FCards = std::make_unique<TkyxHostConfigTestCards>(2, "sdpb");
    FConfig = FCards->ConfigurationConnect();
    TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
    for (int32_t i = 0; i < endpoints->Count(); ++i) {
      TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
      TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
      if (pin == nullptr || pin->KindGet() != kyxqzmhdpkSoftware || !pin->ConnectedGet()) continue;
      IRef<IkyxKSFilterPinIO> io = pin->KSPinGet()->IOGet();
      if (dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get()) != nullptr) FEndpoints.push_back(endpoint);
    }
  }
  void TearDown() override {
    FConfig.reset();
    FCards.reset();
  }

  static IRef<IkyxKSFilterPinIO> IOOf(TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
    return AEndpoint->AssociatedPin()->KSPinGet()->IOGet();
  }

  // Probes AEndpoint's pin through AIO (the pin's own I/O or a forwarder),
  // listening to the host pin and the endpoint meanwhile.
  static TsdpbRun Probe(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, IkyxKSFilterPinIO* AIO) {
    TkyxSonyx_MeasurementHostDevicePin* pin = AEndpoint->AssociatedPin();
    IRef<IkyxKSFilterPinIO> io = IOOf(AEndpoint);
    auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
    TsdpbHeard pinHeard, endpointHeard;
    pinHeard.Source = pin;
    endpointHeard.Source = AEndpoint;
    pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&pinHeard, &TsdpbHeard::Changed));
    AEndpoint->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&endpointHeard, &TsdpbHeard::Changed));
    const uint32_t opensBefore = base->Connect_Attempts();
    std::unique_ptr<TSamplings> list(Create<TSamplings>(nullptr));
    TsdpbProbe::SamplingsBuild(AIO, list.get());
    TkyxHostConfigTestCards::MainThreadServe();
    pin->PropertyChangeNotificationRemove(&pinHeard);
    AEndpoint->PropertyChangeNotificationRemove(&endpointHeard);
    TsdpbRun run;
    run.Samplings = sdpbSamplingsText(list.get());
    run.Format = base->Connect().fmt.wfx;
    run.Open = io->IsValidCheck();
    run.Opens = base->Connect_Attempts() - opensBefore;
    run.PinFormatChanges = pinHeard.CountOf(TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("Format_Wave"));
    run.PinStateChanges = pinHeard.CountOf(TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("State"));
    run.PinReadyChanges = pinHeard.CountOf("IOReady");
    run.EndpointRateChanges = endpointHeard.CountOf("SampleRate__Hz");
    if (auto* software = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(AEndpoint)) {
      run.EndpointRate = software->SampleRate__HzGet();
      run.EndpointSampleFormat = software->SampleFormat_WordGet();
    }
    return run;
  }

  // Puts the pin back to AFormat, closed.
  static void Restore(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, const WAVEFORMATEXTENSIBLE& AFormat) {
    IRef<IkyxKSFilterPinIO> io = IOOf(AEndpoint);
    io->WaveFormatSet(AFormat);
    io->Close();
    TkyxHostConfigTestCards::MainThreadServe();
    auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(sdpbFormatsSame(base->Connect().fmt.wfx, AFormat));
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::vector<TkyxSonyx_MeasurementHostEndpoint*> FEndpoints;
};

// From the same start, the batched probe finds the same list through the
// same opens and ends in the same format as the probe every observer hears;
// the host configuration then hears the format once (and the endpoint its
// rate once) instead of at every try, and nothing of the opens and closes.
// A second batched probe from where the first ended is heard the same way,
// as the format of its last open try, with no change of state.
TEST_F(sdSamplingsProbe, BatchedProbeFindsWhatTheHeardProbeFindsAndAnnouncesOnlyTheNetChange) {
  ASSERT_GE(FEndpoints.size(), 4u);
  int32_t changedFormats = 0;
  for (TkyxSonyx_MeasurementHostEndpoint* endpoint : FEndpoints) {
    SCOPED_TRACE(endpoint->FriendlyNameGet());
    IRef<IkyxKSFilterPinIO> io = IOOf(endpoint);
    io->SampleRateOptionsEnum();
    const WAVEFORMATEXTENSIBLE start = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get())->Connect().fmt.wfx;

    auto forwarder = MakeRef<TSoundcardsTestForwardingPinIO>(io);
    const TsdpbRun heard = Probe(endpoint, forwarder.get());
    Restore(endpoint, start);
    const TsdpbRun batched = Probe(endpoint, io.get());

    ASSERT_FALSE(heard.Samplings.empty());
    EXPECT_EQ(batched.Samplings, heard.Samplings);
    EXPECT_TRUE(sdpbFormatsSame(batched.Format, heard.Format));
    EXPECT_FALSE(batched.Open);
    EXPECT_FALSE(heard.Open);
    EXPECT_EQ(batched.Opens, heard.Opens);
    // Every try reached the host configuration without the batch.
    EXPECT_GE(heard.PinReadyChanges, 2 * static_cast<int32_t>(heard.Samplings.size()));
    EXPECT_GE(heard.PinFormatChanges, static_cast<int32_t>(heard.Samplings.size()));

    const int32_t netChange = sdpbFormatsSame(batched.Format, start) ? 0 : 1;
    changedFormats += netChange;
    EXPECT_EQ(batched.PinFormatChanges, 1);
    EXPECT_EQ(batched.PinStateChanges, netChange);
    EXPECT_EQ(batched.EndpointRateChanges, 1);
    EXPECT_EQ(batched.PinReadyChanges, 0);
    EXPECT_FALSE(endpoint->AssociatedPin()->IOReadyGet());
    // The endpoint tells the rate the pin ended with.
    EXPECT_EQ(batched.EndpointRate, batched.Format.Format.nSamplesPerSec);
    EXPECT_EQ(batched.EndpointRate, heard.EndpointRate);
    EXPECT_EQ(batched.EndpointSampleFormat, heard.EndpointSampleFormat);

    const TsdpbRun again = Probe(endpoint, io.get());
    EXPECT_EQ(again.Samplings, heard.Samplings);
    EXPECT_TRUE(sdpbFormatsSame(again.Format, batched.Format));
    EXPECT_EQ(again.PinFormatChanges, 1);
    EXPECT_EQ(again.PinStateChanges, 0);
    EXPECT_EQ(again.PinReadyChanges, 0);
    EXPECT_EQ(again.EndpointRateChanges, 1);
    EXPECT_EQ(again.EndpointRate, heard.EndpointRate);
  }
  // The cards make the probe end elsewhere than it began on some pins.
  EXPECT_GT(changedFormats, 0);
}

// A pin open before the probe ends closed: that is heard once as a state
// change (and the pin's readiness follows), and the format once.
TEST_F(sdSamplingsProbe, APinOpenBeforeTheProbeIsHeardClosedOnce) {
  ASSERT_FALSE(FEndpoints.empty());
  TkyxSonyx_MeasurementHostEndpoint* endpoint = FEndpoints.front();
  IRef<IkyxKSFilterPinIO> io = IOOf(endpoint);
  io->SampleRateOptionsEnum();
  ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_STOP)));
  TkyxHostConfigTestCards::MainThreadServe();
  ASSERT_TRUE(io->IsValidCheck());
  ASSERT_TRUE(endpoint->AssociatedPin()->IOReadyGet());

  const TsdpbRun batched = Probe(endpoint, io.get());
  EXPECT_FALSE(batched.Open);
  EXPECT_EQ(batched.PinStateChanges, 1);
  EXPECT_EQ(batched.PinReadyChanges, 1);
  EXPECT_FALSE(endpoint->AssociatedPin()->IOReadyGet());
  // The tries opened the pin: the format of the last one is heard once.
  EXPECT_EQ(batched.PinFormatChanges, 1);
}

// The devices bound as the hardware check binds them list what the heard
// probe finds.
TEST_F(sdSamplingsProbe, BoundDevicesListWhatTheHeardProbeFinds) {
  std::unique_ptr<TsdpbInputs> devices(Create<TsdpbInputs>(nullptr));
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  int32_t bound = 0;
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* hardware = endpoints->ItemGet(i);
    TkyxSonyx_MeasurementHostDevicePin* softwarePin = hardware->SoftwarePinGet();
    if (softwarePin == nullptr || hardware->AssociatedPin() == softwarePin) continue;
    auto* software = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(endpoints->ByPinGet(softwarePin));
    if (software == nullptr ||
        std::find(FEndpoints.begin(), FEndpoints.end(), software) == FEndpoints.end())
      continue;
    SCOPED_TRACE(hardware->FriendlyNameGet());
    TSoundcardDevice* device = devices->Add();
    device->IDSet(SoundcardDeviceIdOfPin(hardware->AssociatedPin()));
    device->HardwareEndpointSet(hardware);
    device->SoftwareEndpointSet(software);
    TkyxHostConfigTestCards::MainThreadServe();
    auto forwarder = MakeRef<TSoundcardsTestForwardingPinIO>(IOOf(software));
    std::unique_ptr<TSamplings> reference(Create<TSamplings>(nullptr));
    TsdpbProbe::SamplingsBuild(forwarder.get(), reference.get());
    EXPECT_FALSE(reference->Count() == 0);
    EXPECT_EQ(sdpbSamplingsText(device->Samplings()), sdpbSamplingsText(reference.get()));
    ++bound;
  }
  EXPECT_GE(bound, 4);
}

}  // namespace
}  // namespace kyx
