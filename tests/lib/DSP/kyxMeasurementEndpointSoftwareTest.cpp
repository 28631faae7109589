// Software endpoints on the host test cards: the records each wave-format
// update command builds, negotiation and opening, the running state kept
// across a change, connecting a channel, the no-match failure of a driver,
// a refused rate that must not stay behind, options, what observers are
// told, the encoding a rate change keeps, a pin that cannot restart, negotiation on a pin
// without the usual rates, a blocked pin, the rate a probe of the pin's
// formats leaves, and the saved format of a loaded tree.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/StringLists.h"
#include "platform/ks/KsDriver.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_TestTree.h"

namespace kyx {

namespace {

using swTest_Endpoint = TkyxSonyx_MeasurementHostEndpoint_Software;

constexpr uint32_t swTest_WavePinRender = 0;
constexpr uint32_t swTest_WavePinCapture = 2;

TkyxSampleFormat swTest_Format(uint8_t ABits, uint8_t AValid) { return TkyxSampleFormat::Create(ABits, AValid); }

// Records the names an object announces.
class swTest_Listener : public TObject {
public:
  explicit swTest_Listener(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &swTest_Listener::Changed));
  }
  ~swTest_Listener() override { FObject->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  bool Heard(const std::string& AName) const {
    for (const std::string& n : Names)
      if (n == AName) return true;
    return false;
  }
  std::vector<std::string> Names;

private:
  TkyxPersistent* FObject;
};

// Keeps the last value it was told of for the properties observers show,
// and tells which of them differ from the endpoint's live ones.
class swTest_Mirror : public TObject {
public:
  explicit swTest_Mirror(swTest_Endpoint* AObject) : FObject(AObject) {
    IsReady = AObject->IsReady();
    Status = AObject->StatusGet();
    SampleFormat = AObject->SampleFormatGet().w;
    Rate = AObject->SampleRate__HzGet();
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &swTest_Mirror::Changed));
  }
  ~swTest_Mirror() override { FObject->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
    if (AName == "IsReady") IsReady = FObject->IsReady();
    if (AName == "Status") Status = FObject->StatusGet();
    if (AName == "SampleFormat") SampleFormat = FObject->SampleFormatGet().w;
    if (AName == "SampleRate__Hz") Rate = FObject->SampleRate__HzGet();
  }
  // The properties whose last announced value is not the live one.
  std::string Stale() const {
    std::string result;
    if (IsReady != FObject->IsReady()) result += "IsReady ";
    if (Status != FObject->StatusGet()) result += "Status(" + Status + " / " + FObject->StatusGet() + ") ";
    if (SampleFormat != FObject->SampleFormatGet().w) result += "SampleFormat ";
    if (Rate != FObject->SampleRate__HzGet()) result += "SampleRate__Hz ";
    return result;
  }

  bool IsReady;
  std::string Status;
  uint16_t SampleFormat;
  uint32_t Rate;

private:
  swTest_Endpoint* FObject;
};

class swTest_Fixture : public testing::Test {
protected:
  swTest_Fixture() : FCards(1, "hcsw") {}
  void SetUp() override { FConfig = FCards.ConfigurationConnect(); }
  void TearDown() override { FConfig.reset(); }

  swTest_Endpoint* Endpoint(uint32_t APin) const {
    auto* endpoint = dynamic_cast<swTest_Endpoint*>(FConfig->EndpointsGet()->ByIdGet(
        FCards.DevicePathGet(0, CkyxHostTestCard_WaveFilter) + "::" + std::to_string(APin)));
    EXPECT_NE(endpoint, nullptr);
    return endpoint;
  }
  IRef<IkyxKSFilterPinIO> PinIO(swTest_Endpoint* AEndpoint) const {
    return AEndpoint->AssociatedPin()->KSPinGet()->IOGet();
  }
  // The render pin open with 16-bit stereo at 44100 Hz.
  swTest_Endpoint* RenderOpen16Stereo44100() {
    swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
    render->StreamFormatUpdate2(2, swTest_Format(16, 0), 44100);
    EXPECT_GE(render->IOEnable(), 0);
    FCards.MainThreadServe();
    return render;
  }
  void PinFails(uint32_t AWin32Error, uint32_t ASampleRate) {
    FCards.Card(0)->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PinCreateFails,
                              .Filter = CkyxHostTestCard_WaveFilter,
                              .Value = AWin32Error,
                              .SampleRate = ASampleRate});
  }

  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
};

// --- Opening with a format ----------------------------------------------------------------------

TEST_F(swTest_Fixture, StreamFormatUpdate2AndIOEnableGiveAReadyPinWithThatFormat) {
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  ASSERT_FALSE(render->IsIOReady());
  swTest_Listener heard(render);
  render->StreamFormatUpdate2(2, swTest_Format(16, 0), 48000);
  EXPECT_GE(render->IOEnable(), 0);
  FCards.MainThreadServe();
  ASSERT_TRUE(render->IsIOReady());
  EXPECT_EQ(render->SampleRate__HzGet(), 48000u);
  EXPECT_EQ(render->Channels_ConnectedCountGet(), 2);
  EXPECT_EQ(render->SampleFormatGet(), swTest_Format(16, 0));
  EXPECT_EQ(render->_PinIOChannelConfigGet(), 0x3u);
  const TWaveFormatExtensible wfx = PinIO(render)->WaveFormatGet();
  EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.Format.nBlockAlign, 4);
  EXPECT_TRUE(heard.Heard("SampleRate__Hz"));
  EXPECT_TRUE(heard.Heard("SampleFormat"));

  // The same format again on the open pin: nothing is closed, nothing announced.
  heard.Names.clear();
  render->StreamFormatUpdate2(2, swTest_Format(16, 0), 48000);
  FCards.MainThreadServe();
  EXPECT_TRUE(render->IsIOReady());
  EXPECT_TRUE(heard.Names.empty());
}

// The commands change the pin while the endpoint's announcements are held
// back (opening a closed pin, its new format): afterwards every observer
// has been told what changed, readiness and status included.
TEST_F(swTest_Fixture, ObserversAreToldWhatEachStepChanged) {
  struct Step {
    const char* Name;
    void (*Run)(swTest_Endpoint*);
  };
  const Step steps[] = {
      {"format on the closed pin", [](swTest_Endpoint* e) { e->StreamFormatUpdate2(2, swTest_Format(16, 0), 44100); }},
      {"enable", [](swTest_Endpoint* e) { e->IOEnable(); }},
      {"rate change on the open pin",
       [](swTest_Endpoint* e) { e->StreamFormatUpdate2(2, swTest_Format(16, 0), 48000); }},
      {"enable again", [](swTest_Endpoint* e) { e->IOEnable(); }},
      {"rate setter", [](swTest_Endpoint* e) { e->SampleRate__HzSet(44100); }},
      {"channel connect", [](swTest_Endpoint* e) { e->ChannelConnect(2); }},
      {"format setter", [](swTest_Endpoint* e) { e->SampleFormatSet(swTest_Format(32, 24)); }},
      {"disable", [](swTest_Endpoint* e) { e->IODisable(); }},
  };
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  swTest_Mirror mirror(render);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Run(render);
    FCards.MainThreadServe();
    EXPECT_EQ(mirror.Stale(), "");
  }
  EXPECT_FALSE(mirror.IsReady);
}

TEST_F(swTest_Fixture, IOEnableThatOpensThePinIsAnnounced) {
  swTest_Endpoint* capture = Endpoint(swTest_WavePinCapture);
  swTest_Mirror mirror(capture);
  ASSERT_FALSE(mirror.IsReady);
  EXPECT_EQ(capture->IOEnable(), S_OK);
  FCards.MainThreadServe();
  EXPECT_TRUE(mirror.IsReady);
  EXPECT_EQ(mirror.Stale(), "");
}

TEST_F(swTest_Fixture, IOEnableWithoutAFormatNegotiatesOne) {
  swTest_Endpoint* capture = Endpoint(swTest_WavePinCapture);
  ASSERT_EQ(capture->SampleRate__HzGet(), 0u);
  EXPECT_EQ(capture->IOEnable(), S_OK);
  FCards.MainThreadServe();
  ASSERT_TRUE(capture->IsIOReady());
  // 48000 Hz is taken when the pin takes it; the first count and format the pin offers.
  EXPECT_EQ(capture->SampleRate__HzGet(), 48000u);
  EXPECT_GT(capture->Channels_ConnectedCountGet(), 0);
  EXPECT_NE(capture->SampleFormatGet().w, 0);
}

// --- The records of the commands --------------------------------------------------------------

enum class swTest_Cmd { SampleRate, SampleFormat, ChannelConfig, Channel, StreamFormat, StreamFormatMask };

struct swTest_RecordCase {
  const char* Name;
  swTest_Cmd Cmd;
  uint32_t Param;            // rate, mask, channel index or channel count
  TkyxSampleFormat Format;   // for the sample and stream format commands
  uint16_t Tag;
  uint16_t CbSize;
  uint16_t Channels;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t ValidBits;        // compared for extensible records only
  uint32_t Mask;             // compared for extensible records only
  bool Applies;              // the card takes it (8 channels at most)
};

std::unique_ptr<TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase> swTest_CmdCreate(
    swTest_Endpoint* AEndpoint, const swTest_RecordCase& ACase) {
  using TBase = TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmdBase;
  switch (ACase.Cmd) {
    case swTest_Cmd::SampleRate:
      return std::unique_ptr<TBase>(
          new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleRate(AEndpoint, ACase.Param));
    case swTest_Cmd::SampleFormat:
      return std::unique_ptr<TBase>(
          new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_SampleFormat(AEndpoint, ACase.Format));
    case swTest_Cmd::ChannelConfig:
      return std::unique_ptr<TBase>(
          new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_ChannelConfig(AEndpoint, ACase.Param));
    case swTest_Cmd::Channel:
      return std::unique_ptr<TBase>(new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_Channel(
          AEndpoint, static_cast<int32_t>(ACase.Param)));
    case swTest_Cmd::StreamFormat:
      return std::unique_ptr<TBase>(new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
          AEndpoint, TkyxStreamFormat::Create(static_cast<uint16_t>(ACase.Param), ACase.Format)));
    case swTest_Cmd::StreamFormatMask:
      return std::unique_ptr<TBase>(new TkyxSonyx_MeasurementHostEndpoint_Software_WaveFormatUpdateCmd_StreamFormat(
          AEndpoint, ACase.Format, ACase.Param));
  }
  return nullptr;
}

// From 16-bit stereo at 44100 Hz (a plain record). Plain records have tag 1
// and cbSize 0; extensible ones tag $FFFE, cbSize 22 and the PCM sub-format.
const swTest_RecordCase swTest_RecordCases[] = {
    {"rate 48000", swTest_Cmd::SampleRate, 48000, {}, 1, 0, 2, 48000, 16, 0, 0, true},
    {"format 24 in 32", swTest_Cmd::SampleFormat, 0, TkyxSampleFormat::Create(32, 24), 0xFFFE, 22, 2, 44100, 32, 24,
     0x3, true},
    {"format 24", swTest_Cmd::SampleFormat, 0, TkyxSampleFormat::Create(24, 0), 1, 0, 2, 44100, 24, 0, 0, true},
    {"mask 0x3", swTest_Cmd::ChannelConfig, 0x3, {}, 1, 0, 2, 44100, 16, 0, 0, true},
    {"mask 0xF", swTest_Cmd::ChannelConfig, 0xF, {}, 1, 0, 4, 44100, 16, 0, 0, true},
    {"mask 0x63F", swTest_Cmd::ChannelConfig, 0x63F, {}, 0xFFFE, 22, 8, 44100, 16, 16, 0x63F, true},
    {"mask of all 32 bits", swTest_Cmd::ChannelConfig, 0xFFFFFFFF, {}, 0xFFFE, 22, 32, 44100, 16, 16, 0xFFFFFFFF,
     false},
    // Channels 0 and 1 are carried: channel 2 comes in place of channel 0.
    {"connect channel 2", swTest_Cmd::Channel, 2, {}, 0xFFFE, 22, 2, 44100, 16, 16, 0x6, true},
    // The card lists no 24-in-32 format: its compatible 24-bit container,
    // which wastes no bits, is taken.
    {"stream 2 x 24 in 32", swTest_Cmd::StreamFormat, 2, TkyxSampleFormat::Create(32, 24), 1, 0, 2, 44100, 24, 0, 0,
     true},
    {"stream 6 x 16", swTest_Cmd::StreamFormat, 6, TkyxSampleFormat::Create(16, 0), 1, 0, 6, 44100, 16, 0, 0, true},
    {"stream mask 0x33 x 16", swTest_Cmd::StreamFormatMask, 0x33, TkyxSampleFormat::Create(16, 0), 0xFFFE, 22, 4,
     44100, 16, 16, 0x33, true},
    {"stream mask 0x3 x 16", swTest_Cmd::StreamFormatMask, 0x3, TkyxSampleFormat::Create(16, 0), 1, 0, 2, 44100, 16,
     0, 0, true},
};

TEST_F(swTest_Fixture, EachCommandBuildsItsRecordAndThePinTakesIt) {
  for (const swTest_RecordCase& c : swTest_RecordCases) {
    SCOPED_TRACE(c.Name);
    swTest_Endpoint* render = RenderOpen16Stereo44100();
    ASSERT_TRUE(render->IsIOReady());
    ASSERT_EQ(PinIO(render)->WaveFormatGet().Format.wFormatTag, WAVE_FORMAT_PCM);
    ASSERT_EQ(render->Channels_ConnectedCountGet(), 2);

    auto cmd = swTest_CmdCreate(render, c);
    TWaveFormatExtensible wfx = PinIO(render)->WaveFormatGet();
    ASSERT_TRUE(cmd->WaveFormatCompose(wfx));
    const WAVEFORMATEX& f = wfx.Format;
    EXPECT_EQ(f.wFormatTag, c.Tag);
    EXPECT_EQ(f.cbSize, c.CbSize);
    EXPECT_EQ(f.nChannels, c.Channels);
    EXPECT_EQ(f.nSamplesPerSec, c.Rate);
    EXPECT_EQ(f.wBitsPerSample, c.Bits);
    EXPECT_EQ(f.nBlockAlign, c.Channels * c.Bits / 8);
    EXPECT_EQ(f.nAvgBytesPerSec, c.Rate * f.nBlockAlign);
    if (c.Tag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(wfx.Samples.wValidBitsPerSample, c.ValidBits);
      EXPECT_EQ(wfx.dwChannelMask, c.Mask);
      EXPECT_TRUE(wfx.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    }
    cmd.reset();

    if (c.Applies) {
      // Run for real: the pin carries the record, the endpoint reports it.
      swTest_CmdCreate(render, c)->Execute();
      FCards.MainThreadServe();
      const TWaveFormatExtensible now = PinIO(render)->WaveFormatGet();
      EXPECT_TRUE(TWaveFormatExtensibleHelper(const_cast<TWaveFormatExtensible&>(now)).IsEqualTo(wfx));
      EXPECT_EQ(render->SampleRate__HzGet(), c.Rate);
      EXPECT_EQ(render->Channels_ConnectedCountGet(), c.Channels);
      EXPECT_EQ(render->_PinIOChannelConfigGet(), c.Tag == WAVE_FORMAT_EXTENSIBLE ? c.Mask : (1u << c.Channels) - 1);
    }
    render->IODisable();
    FCards.MainThreadServe();
  }
}

// A rate change keeps the speaker positions the pin carries.
TEST_F(swTest_Fixture, RateChangeKeepsTheChannelMask) {
  swTest_Endpoint* render = RenderOpen16Stereo44100();
  render->StreamFormatUpdate3(0x63F, swTest_Format(32, 24), 48000);
  FCards.MainThreadServe();
  ASSERT_EQ(PinIO(render)->WaveFormatGet().dwChannelMask, 0x63Fu);
  render->SampleRate__HzSet(44100);
  FCards.MainThreadServe();
  const TWaveFormatExtensible wfx = PinIO(render)->WaveFormatGet();
  EXPECT_EQ(wfx.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(wfx.dwChannelMask, 0x63Fu);
  EXPECT_EQ(render->_PinIOChannelConfigGet(), 0x63Fu);
}

// Only the format commands choose the sample encoding: a rate or channel
// change of a floating-point pin keeps it floating point.
TEST_F(swTest_Fixture, CommandsThatKeepTheEncodingKeepAFloatPinFloat) {
  struct Case {
    const char* Name;
    void (*Run)(swTest_Endpoint*);
    bool Float;
  };
  const Case cases[] = {
      {"rate", [](swTest_Endpoint* e) { e->SampleRate__HzSet(48000); }, true},
      {"channel connect", [](swTest_Endpoint* e) { e->ChannelConnect(2); }, true},
      {"channel config", [](swTest_Endpoint* e) { e->_PinIOChannelConfigSet(0x33); }, true},
      {"sample format", [](swTest_Endpoint* e) { e->SampleFormatSet(swTest_Format(32, 24)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    swTest_Endpoint* render = RenderOpen16Stereo44100();
    IRef<IkyxKSFilterPinIO> io = PinIO(render);
    TWaveFormatExtensible wfx = io->WaveFormatGet();
    TWaveFormatExtensibleHelper(wfx).FormatExtensibleSet(2, 44100, 32, 32, true, WAVE_FORMAT_IEEE_FLOAT);
    ASSERT_GE(io->WaveFormatSet(wfx), 0);
    FCards.MainThreadServe();
    ASSERT_TRUE(io->WaveFormatGet().SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    c.Run(render);
    FCards.MainThreadServe();
    const TWaveFormatExtensible now = PinIO(render)->WaveFormatGet();
    EXPECT_EQ(now.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(now.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, c.Float);
    EXPECT_EQ(now.SubFormat == KSDATAFORMAT_SUBTYPE_PCM, !c.Float);
    render->IODisable();
    FCards.MainThreadServe();
  }
}

// --- Running state ---------------------------------------------------------------------------------

TEST_F(swTest_Fixture, RateChangePutsThePinBackIntoItsState) {
  for (const TKSSTATE state : {KSSTATE_STOP, KSSTATE_RUN}) {
    SCOPED_TRACE(state);
    swTest_Endpoint* render = RenderOpen16Stereo44100();
    ASSERT_GE(PinIO(render)->StateSet(state), 0);
    render->SampleRate__HzSet(48000);
    FCards.MainThreadServe();
    EXPECT_EQ(render->SampleRate__HzGet(), 48000u);
    EXPECT_EQ(PinIO(render)->StateGet(), state);
    PinIO(render)->StateSet(KSSTATE_STOP);
    render->IODisable();
    FCards.MainThreadServe();
  }
}

// A pin that cannot be put back into RUN after the change: the update
// fails, it is not reported as done.
TEST_F(swTest_Fixture, RateChangeThatCannotRestartThePinFails) {
  swTest_Endpoint* render = RenderOpen16Stereo44100();
  ASSERT_GE(PinIO(render)->StateSet(KSSTATE_RUN), 0);
  FCards.Card(0)->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::StateNotReady, .Filter = CkyxHostTestCard_WaveFilter});
  EXPECT_ANY_THROW(render->SampleRate__HzSet(48000));
  FCards.MainThreadServe();
  EXPECT_NE(PinIO(render)->StateGet(), KSSTATE_RUN);
}

// --- Connected channels -----------------------------------------------------------------------------

TEST_F(swTest_Fixture, ConnectingAChannelReplacesTheFirstConnected) {
  swTest_Endpoint* render = RenderOpen16Stereo44100();
  swTest_Listener heard(render);
  ASSERT_TRUE(render->ChannelConnectedGet(0));
  ASSERT_TRUE(render->ChannelConnectedGet(1));
  render->ChannelConnect(2);
  FCards.MainThreadServe();
  EXPECT_EQ(render->Channels_ConnectedCountGet(), 2);
  EXPECT_FALSE(render->ChannelConnectedGet(0));
  EXPECT_TRUE(render->ChannelConnectedGet(1));
  EXPECT_TRUE(render->ChannelConnectedGet(2));
  EXPECT_EQ(render->_PinIOChannelConfigGet(), 0x6u);
  // Positions among the pin's channels.
  EXPECT_EQ(render->Channels_IOChannelIndexGet(0), ChannelIndexNone);
  EXPECT_EQ(render->Channels_IOChannelIndexGet(1), 0);
  EXPECT_EQ(render->Channels_IOChannelIndexGet(2), 1);
  EXPECT_TRUE(heard.Heard("Channels"));
  // Connecting a connected channel does nothing.
  heard.Names.clear();
  render->ChannelConnect(2);
  EXPECT_TRUE(heard.Names.empty());
}

// --- Failures -------------------------------------------------------------------------------------

// After a channel is connected the record is extensible with its valid
// bits stated; the engine's update to the same format is still no change
// and keeps the connected channel.
TEST_F(swTest_Fixture, SameFormatAfterAChannelConnectIsNoChange) {
  swTest_Endpoint* render = RenderOpen16Stereo44100();
  render->ChannelConnect(2);
  FCards.MainThreadServe();
  const uint32_t mask = render->_PinIOChannelConfigGet();
  ASSERT_NE(mask, 0x3u);
  swTest_Listener heard(render);
  render->StreamFormatUpdate2(2, swTest_Format(16, 0), 44100);
  render->StreamFormatUpdate(2, swTest_Format(16, 0));
  render->StreamFormatUpdate3(mask, swTest_Format(16, 0), 44100);
  FCards.MainThreadServe();
  EXPECT_TRUE(render->IsIOReady());
  EXPECT_EQ(render->_PinIOChannelConfigGet(), mask);
  EXPECT_TRUE(heard.Names.empty());
}

TEST_F(swTest_Fixture, NoMatchOfTheDriverRaisesItsOwnFailure) {
  PinFails(1169, 96000);  // ERROR_NO_MATCH
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  try {
    render->StreamFormatUpdate2(2, swTest_Format(16, 0), 96000);
    ADD_FAILURE() << "the driver's refusal went unnoticed";
  } catch (const EkyxNoMatchForSpecifiedMediaFormat& e) {
    EXPECT_EQ(e.ErrorCode(), HRESULT(0x80070491));
    EXPECT_EQ(e.Message(), "The specified combination of Channels' Configuration and WAV format is not supported.");
  }
  // Any other refusal is the common result-code failure.
  PinFails(31, 88200);  // ERROR_GEN_FAILURE
  try {
    render->StreamFormatUpdate2(2, swTest_Format(16, 0), 88200);
    ADD_FAILURE() << "the driver's refusal went unnoticed";
  } catch (const EkyxNoMatchForSpecifiedMediaFormat&) {
    ADD_FAILURE() << "not a no-match failure";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), HRESULT(0x8007001F));
  }
}

// A refused rate must not stay behind and spoil the commands after it.
TEST_F(swTest_Fixture, RefusedRateIsForgotten) {
  swTest_Endpoint* render = RenderOpen16Stereo44100();
  ASSERT_EQ(render->SampleRateAttempted__HzGet(), 44100u);
  PinFails(1169, 96000);
  render->IODisable();
  FCards.MainThreadServe();
  EXPECT_THROW(render->StreamFormatUpdate2(2, swTest_Format(16, 0), 96000), EkyxNoMatchForSpecifiedMediaFormat);
  EXPECT_EQ(render->SampleRateAttempted__HzGet(), 44100u);
  // The next command asks for its own change at the rate that works.
  render->SampleFormatSet(swTest_Format(32, 24));
  FCards.MainThreadServe();
  EXPECT_EQ(PinIO(render)->WaveFormatGet().Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(render->SampleFormatGet(), swTest_Format(32, 24));

  // The same through the rate setter and the mask update.
  EXPECT_THROW(render->SampleRate__HzSet(96000), EOleSysError);
  EXPECT_EQ(render->SampleRateAttempted__HzGet(), 44100u);
  EXPECT_THROW(render->StreamFormatUpdate3(0x3, swTest_Format(16, 0), 96000), EOleSysError);
  EXPECT_EQ(render->SampleRateAttempted__HzGet(), 44100u);
  render->StreamFormatUpdate(2, swTest_Format(16, 0));
  FCards.MainThreadServe();
  EXPECT_EQ(render->SampleRate__HzGet(), 44100u);
}

TEST_F(swTest_Fixture, DisconnectedEndpoint) {
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  render->AssociatedPin()->ConnectedUpdate(false);
  FCards.MainThreadServe();
  ASSERT_FALSE(render->IsPinConnected());
  // The current value: nothing to do.
  EXPECT_NO_THROW(render->SampleRate__HzSet(0));
  EXPECT_THROW(render->SampleRate__HzSet(48000), EkyxSonyx_MeasurementHostDevicePinNotConnected);
  EXPECT_EQ(render->SampleRate__HzGet(), 0u);
  EXPECT_EQ(render->SampleRateAttempted__HzGet(), 0u);
  EXPECT_THROW(render->StreamFormatUpdate2(2, swTest_Format(16, 0), 48000),
               EkyxSonyx_MeasurementHostDevicePinNotConnected);
  EXPECT_THROW(render->ChannelConnect(3), EkyxSonyx_MeasurementHostDevicePinNotConnected);
  EXPECT_FALSE(render->SampleRate__Hz_SupportedCheck(48000));
  EXPECT_FALSE(render->StreamFormat_SupportedCheck(48000, swTest_Format(16, 0)));
  std::unique_ptr<TStringList> list(Create<TStringList>());
  render->SampleRate__Hz_OptionsGet(list.get());
  render->StreamFormat_OptionsGet(list.get());
  EXPECT_EQ(list->Count(), 0);
}

// --- Options -----------------------------------------------------------------------------------------

TEST_F(swTest_Fixture, OptionsOfAConnectedPin) {
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  EXPECT_TRUE(render->SampleRate__Hz_SupportedCheck(48000));
  EXPECT_FALSE(render->SampleRate__Hz_SupportedCheck(8000));
  EXPECT_TRUE(render->StreamFormat_SupportedCheck(48000, swTest_Format(16, 0)));
  std::unique_ptr<TStringList> rates(Create<TStringList>());
  render->SampleRate__Hz_OptionsGet(rates.get());
  ASSERT_GE(rates->Count(), 2);
  const int32_t at48000 = rates->IndexOf("48000");
  ASSERT_GE(at48000, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rates->Objects(at48000)), 48000u);
  // The rate is not known yet: the list ends with "(n/a)".
  EXPECT_EQ(rates->Strings(rates->Count() - 1), "(n/a)");
  EXPECT_EQ(rates->Objects(rates->Count() - 1), nullptr);
  // Asked again, every rate and "(n/a)" are there already.
  const int32_t before = rates->Count();
  render->SampleRate__Hz_OptionsGet(rates.get());
  EXPECT_EQ(rates->Count(), before);

  std::unique_ptr<TStringList> formats(Create<TStringList>());
  render->StreamFormat_OptionsGet(formats.get());
  const int32_t at = formats->IndexOf("2 x 16");
  ASSERT_GE(at, 0);
  EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(formats->Objects(at))),
            TkyxStreamFormat::Create(2, swTest_Format(16, 0)).dw);
}

// --- A card with habits of its own --------------------------------------------------------------

// Beside the host test card, one whose render pin runs only at 88200 and
// 96000 Hz and whose capture pin is held elsewhere (blocked).
class swTest_OddCard : public testing::Test {
protected:
  swTest_OddCard() : FCards(1, "hcswo") {}
  void SetUp() override {
    TkyxVirtualCardDescription odd = kyxVirtualCard_HostTestDescriptions(1, "hcswodd").front();
    TkyxVirtualCardPin& render = odd.Filters[CkyxHostTestCard_WaveFilter].Pins[swTest_WavePinRender];
    for (std::vector<TkyxVirtualCardDataRange>* ranges : {&render.DataRanges, &render.ConstrainedDataRanges})
      for (TkyxVirtualCardDataRange& range : *ranges) {
        range.MinimumSampleFrequency = 88200;
        range.MaximumSampleFrequency = 96000;
      }
    odd.Filters[CkyxHostTestCard_WaveFilter].Pins[swTest_WavePinCapture].GlobalCurrentElsewhere = 1;
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    FCard = FDriver->CardAdd(std::move(odd));
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    FConfig = FCards.ConfigurationConnect();
  }
  void TearDown() override {
    FConfig.reset();
    KsDriverUnregister(FDriver.get());
  }
  swTest_Endpoint* Endpoint(uint32_t APin) const {
    auto* endpoint = dynamic_cast<swTest_Endpoint*>(FConfig->EndpointsGet()->ByIdGet(
        FCard->DevicePathGet(CkyxHostTestCard_WaveFilter) + "::" + std::to_string(APin)));
    EXPECT_NE(endpoint, nullptr);
    return endpoint;
  }

  TkyxHostConfigTestCards FCards;
  IRef<TkyxVirtualCardDriver> FDriver;
  IRef<TkyxVirtualCard> FCard;
  TkyxHostConfigTestCards_Configuration FConfig;
};

TEST_F(swTest_OddCard, NegotiationTakesThePinsFirstRateWhenItHasNeither48000Nor44100) {
  swTest_Endpoint* render = Endpoint(swTest_WavePinRender);
  ASSERT_FALSE(render->SampleRate__Hz_SupportedCheck(48000));
  ASSERT_FALSE(render->SampleRate__Hz_SupportedCheck(44100));
  const std::vector<uint32_t> rates = render->AssociatedPin()->KSPinGet()->IOGet()->SampleRateOptionsEnum();
  ASSERT_FALSE(rates.empty());
  EXPECT_TRUE(rates.front() == 88200 || rates.front() == 96000);
  EXPECT_EQ(render->IOEnable(), S_OK);
  FCards.MainThreadServe();
  ASSERT_TRUE(render->IsIOReady());
  EXPECT_EQ(render->SampleRate__HzGet(), rates.front());
}

TEST_F(swTest_OddCard, BlockedPinKeepsTheRequestedRateAndSaysItIsBlocked) {
  swTest_Endpoint* capture = Endpoint(swTest_WavePinCapture);
  ASSERT_TRUE(capture->IsBlocked());
  try {
    capture->SampleRate__HzSet(48000);
    ADD_FAILURE() << "a blocked pin took the rate";
  } catch (const EkyxSonyx_MeasurementHostDeviceEndpointBlocked& e) {
    EXPECT_NE(e.Message().find("is blocked (status: Blocked"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(capture->SampleRate__HzGet(), 48000u);
  EXPECT_EQ(capture->SampleRateAttempted__HzGet(), 0u);
}

TEST_F(swTest_OddCard, BlockedPinAnnouncesTheValuesItKeeps) {
  swTest_Endpoint* capture = Endpoint(swTest_WavePinCapture);
  ASSERT_TRUE(capture->IsBlocked());
  swTest_Mirror mirror(capture);
  EXPECT_THROW(capture->SampleRate__HzSet(48000), EkyxSonyx_MeasurementHostDeviceEndpointBlocked);
  EXPECT_THROW(capture->SampleFormatSet(swTest_Format(24, 0)), EkyxSonyx_MeasurementHostDeviceEndpointBlocked);
  FCards.MainThreadServe();
  EXPECT_EQ(mirror.Rate, 48000u);
  EXPECT_EQ(mirror.SampleFormat, swTest_Format(24, 0).w);
  EXPECT_EQ(mirror.Stale(), "");
}

// --- A probe of the pin's formats ----------------------------------------------------------------

// Opens the pin I/O's reading of its supported formats to the test.
class swTest_PinIOAccess : public TkyxKSFilterPinIO_Base {
public:
  using TkyxKSFilterPinIO_Base::SupportedFormatsLoad;
};

// A probe with the pin I/O's announcements held back leaves the endpoint's
// rate where a probe heard step by step leaves it: at the format the pin
// last announced while open, even when that is the format the pin began
// with and the endpoint had another rate; and not at a format the pin took
// while closed.
TEST_F(swTest_Fixture, AProbeOfThePinsFormatsLeavesTheRateAsWithoutHoldingBack) {
  struct TCase {
    const char* Name;
    void (*Probe)(TkyxKSFilterPinIO_Base*);
    uint32_t Rate;
  };
  const TCase cases[] = {
      {"an open try of the format the pin began with",
       [](TkyxKSFilterPinIO_Base* io) {
         TWaveFormatExtensible wfx = io->WaveFormatGet();
         EXPECT_GE(io->WaveFormatSet(wfx), 0);
         io->Close();
       },
       48000},
      {"the supported formats read again on the closed pin",
       [](TkyxKSFilterPinIO_Base* io) {
         HRESULT (TkyxKSFilterPinIO_Base::*load)() = &swTest_PinIOAccess::SupportedFormatsLoad;
         EXPECT_GE((io->*load)(), 0);
         EXPECT_FALSE(io->IsValidCheck());
       },
       44100},
  };
  for (const TCase& c : cases) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (held ? ", held back" : ", heard step by step"));
      swTest_Endpoint* render = RenderOpen16Stereo44100();
      render->IODisable();
      FCards.MainThreadServe();
      IRef<IkyxKSFilterPinIO> io = PinIO(render);
      auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
      ASSERT_NE(base, nullptr);
      // The pin takes 48000 Hz while nobody hears it: the endpoint keeps
      // the rate it had.
      TkyxPropertyChangeNotifications* changes = base->Notifyable()->ChangeNotificationsGet();
      changes->Lock();
      TWaveFormatExtensible wfx = io->WaveFormatGet();
      TWaveFormatExtensibleHelper(wfx).FormatExtensibleSet(2, 48000, 16, 16, true, WAVE_FORMAT_PCM);
      EXPECT_GE(io->WaveFormatSet(wfx), 0);
      io->Close();
      changes->Unlock();
      FCards.MainThreadServe();
      ASSERT_EQ(render->SampleRate__HzGet(), 44100u);
      ASSERT_EQ(io->WaveFormatGet().Format.nSamplesPerSec, 48000u);
      swTest_Mirror mirror(render);
      {
        std::optional<TkyxKSFilterPinIO_ProbeBatch> batch;
        if (held) batch.emplace(io.get());
        c.Probe(base);
      }
      FCards.MainThreadServe();
      EXPECT_EQ(render->SampleRate__HzGet(), c.Rate);
      EXPECT_EQ(mirror.Stale(), "");
    }
  }
}

// --- Loading -----------------------------------------------------------------------------------------

TEST(swTest_Loaded, SavedFormatIsReadBackWithoutHardware) {
  std::string xml;
  {
    TkyxHostConfigTestCards cards(1, "hcswl");
    TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
    auto* render = dynamic_cast<swTest_Endpoint*>(config->EndpointsGet()->ByIdGet(
        cards.DevicePathGet(0, CkyxHostTestCard_WaveFilter) + "::" + std::to_string(swTest_WavePinRender)));
    ASSERT_NE(render, nullptr);
    // Speakers other than the lowest ones: the pin carries an extensible
    // record, whose valid bits are the container's.
    render->StreamFormatUpdate3(0x33, swTest_Format(16, 0), 48000);
    TkyxHostConfigTestCards::MainThreadServe();
    xml = hcTree_ConfigToXml(config.get());
  }
  EXPECT_NE(xml.find("_PinIOChannelConfig=\"51\" SampleFormat=\"4112\" SampleRate__Hz=\"48000\""), std::string::npos);
  std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> loaded = hcTree_ConfigFromXml(xml);
  swTest_Endpoint* render = nullptr;
  for (int32_t i = 0; i < loaded->EndpointsGet()->Count(); ++i)
    if (loaded->EndpointsGet()->ItemGet(i)->Id().ends_with("\\wave::0"))
      render = dynamic_cast<swTest_Endpoint*>(loaded->EndpointsGet()->ItemGet(i));
  ASSERT_NE(render, nullptr);
  EXPECT_FALSE(render->IsPinConnected());
  EXPECT_EQ(render->SampleRate__HzGet(), 48000u);
  EXPECT_EQ(render->SampleFormatGet(), swTest_Format(16, 16));
  EXPECT_EQ(render->_PinIOChannelConfigGet(), 0x33u);
  EXPECT_EQ(render->Channels_ConnectedCountGet(), 4);
  EXPECT_TRUE(render->ChannelConnectedGet(4));
  EXPECT_FALSE(render->ChannelConnectedGet(2));
}

}  // namespace
}  // namespace kyx
