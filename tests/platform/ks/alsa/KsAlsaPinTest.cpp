// The ALSA driver's streaming pins over the "pulse" PCM, reached through
// the kernel-streaming layer's handles: which formats a pin takes, the
// state walk a block client makes, and what a pin answers about itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/platform/ks/alsa/KsAlsaPinRig.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

class KsAlsaPinTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The sound server's own defaults would do too; the rig's null sink
    // keeps other programs' sound out.
    setenv("PULSE_SINK", "loop", 0);
    setenv("PULSE_SOURCE", "loop.monitor", 0);
  }
};

struct TKsAlsaPinFormatCase {
  const char* Name;
  uint32_t Rate;
  uint16_t Channels;
  uint16_t Bits;
  uint16_t Valid;
  bool Float;
  uint32_t Expected;
};

TEST_F(KsAlsaPinTest, FormatsInsideTheRangesOpenAndOthersAreRefused) {
  KYX_ALSA_REQUIRE_PULSE();
  // The driver's own filter of the PCM, and a hand-made one whose render pin
  // offers less than the server: 16 bits, 44100-48000 Hz, two channels, no
  // float.
  auto narrow = KsAlsaPinRigPulseModel("\\\\?\\kyxtest#alsapin#narrow");
  KSDATARANGE_AUDIO range = narrow->Pins[0].DataRanges.front();
  range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  range.MaximumChannels = 2;
  range.MinimumBitsPerSample = range.MaximumBitsPerSample = 16;
  range.MinimumSampleFrequency = 44100;
  range.MaximumSampleFrequency = 48000;
  narrow->Pins[0].DataRanges = {range};

  const TKsAlsaPinFormatCase wide[] = {
      {"U8", 44100, 2, 8, 8, false, ERROR_SUCCESS},
      {"S16_LE", 44100, 2, 16, 16, false, ERROR_SUCCESS},
      {"S24_3LE", 48000, 2, 24, 24, false, ERROR_SUCCESS},
      {"24 in 32", 44100, 2, 32, 24, false, ERROR_SUCCESS},
      {"S32_LE", 44100, 1, 32, 32, false, ERROR_SUCCESS},
      {"FLOAT_LE", 96000, 2, 32, 32, true, ERROR_SUCCESS},
      {"rate above every range", 400000, 2, 16, 16, false, ERROR_NO_MATCH},
      {"rate below every range", 4000, 2, 16, 16, false, ERROR_NO_MATCH},
      {"20 valid bits in 24", 44100, 2, 24, 20, false, ERROR_NO_MATCH},
      {"16 valid bits in 32", 44100, 2, 32, 16, false, ERROR_NO_MATCH},
      {"64-bit float", 44100, 2, 64, 64, true, ERROR_NO_MATCH},
      {"more channels than any range", 44100, 64, 16, 16, false, ERROR_NO_MATCH},
  };
  const TKsAlsaPinFormatCase narrowCases[] = {
      {"inside", 48000, 2, 16, 16, false, ERROR_SUCCESS},
      {"rate outside", 96000, 2, 16, 16, false, ERROR_NO_MATCH},
      {"depth outside", 44100, 2, 24, 24, false, ERROR_NO_MATCH},
      {"24 in 32 outside", 44100, 2, 32, 24, false, ERROR_NO_MATCH},
      {"no float range", 44100, 2, 32, 32, true, ERROR_NO_MATCH},
      {"channels outside", 44100, 4, 16, 16, false, ERROR_NO_MATCH},
  };
  for (const bool own : {true, false}) {
    std::unique_ptr<TKsAlsaPinRig> rig =
        own ? std::make_unique<TKsAlsaPinRig>() : std::make_unique<TKsAlsaPinRig>(narrow);
    ASSERT_NE(rig->Filter, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(rig->Model->Pins[rig->RenderPin].DataRanges.empty());
    const TKsAlsaPinFormatCase* cases = own ? wide : narrowCases;
    const size_t count = own ? std::size(wide) : std::size(narrowCases);
    for (size_t i = 0; i < count; ++i) {
      const TKsAlsaPinFormatCase& c = cases[i];
      SCOPED_TRACE(c.Name);
      const auto connect = KsAlsaPinRigConnect(rig->RenderPin, c.Rate, c.Channels, c.Bits, c.Valid, false, c.Float);
      HANDLE pin = INVALID_HANDLE_VALUE;
      EXPECT_EQ(rig->PinCreate(connect, pin), c.Expected);
      if (pin == INVALID_HANDLE_VALUE) continue;
      // The pin reports the format it was made with, byte for byte.
      uint8_t format[sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE)] = {};
      uint32_t got = 0;
      EXPECT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT,
                                     KSPROPERTY_TYPE_GET, format, sizeof(format), &got),
                ERROR_SUCCESS);
      ASSERT_EQ(got, connect.DataFormat.FormatSize);
      EXPECT_EQ(std::memcmp(format, &connect.DataFormat, got), 0);
      ks::CloseHandle(pin);
    }
  }
}

TEST_F(KsAlsaPinTest, OnlyStreamingPinsWithTheStandardInterfaceOpen) {
  KYX_ALSA_REQUIRE_PULSE();
  TKsAlsaPinRig rig;
  ASSERT_TRUE(rig.Model);
  HANDLE pin = INVALID_HANDLE_VALUE;
  // The bridge pin stands for the jack side: nothing streams through it.
  EXPECT_EQ(rig.PinCreate(KsAlsaPinRigConnect(rig.RenderPin + 1, 44100, 2, 16, 16, false, false), pin),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(rig.PinCreate(KsAlsaPinRigConnect(99, 44100, 2, 16, 16, false, false), pin), ERROR_NOT_FOUND);
  auto looped = KsAlsaPinRigConnect(rig.RenderPin, 44100, 2, 16, 16, false, false);
  looped.Connect.Interface.Id = KSINTERFACE_STANDARD_LOOPED_STREAMING;
  EXPECT_EQ(rig.PinCreate(looped, pin), ERROR_NO_MATCH);
  EXPECT_EQ(pin, INVALID_HANDLE_VALUE);
}

// STOP -> ACQUIRE -> PAUSE -> RUN -> PAUSE -> STOP on a render and a capture
// pin, with what each state means for the headers in flight.
TEST_F(KsAlsaPinTest, StateWalkOfRenderAndCapturePins) {
  KYX_ALSA_REQUIRE_PULSE();
  TKsAlsaPinRig rig;
  ASSERT_TRUE(rig.Model);
  for (const bool render : {true, false}) {
    SCOPED_TRACE(render ? "render" : "capture");
    HANDLE pin = INVALID_HANDLE_VALUE;
    ASSERT_EQ(rig.PinCreate(KsAlsaPinRigConnect(render ? rig.RenderPin : rig.CapturePin, 44100, 2, 16, 16, false,
                                                false),
                            pin),
              ERROR_SUCCESS);
    // A second of samples: more than the PCM's ring holds.
    const uint32_t bytes = 44100 * 4;
    TKsAlsaPinRigStream stream(pin, render, 2, bytes);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Stop);
    EXPECT_EQ(stream.Submit(0, bytes), ERROR_NOT_READY);

    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Acquire), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Acquire);
    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Pause), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Pause);
    // In PAUSE a render pin fills the PCM's ring but the PCM does not run,
    // so a header longer than the ring stays in flight; a capture pin reads
    // nothing.
    std::memset(stream.Data(0), 0, bytes);
    ASSERT_EQ(stream.Submit(0, bytes), ERROR_IO_PENDING);
    uint32_t got = 0;
    EXPECT_EQ(ks::WaitForSingleObject(stream.Event(0), 300), WAIT_TIMEOUT);

    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Run), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Run);
    EXPECT_EQ(stream.Wait(3000, got), ERROR_SUCCESS);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(stream.Header(0).DataUsed, bytes);
    KSAUDIO_POSITION position{};
    EXPECT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET,
                                   &position, sizeof(position)),
              ERROR_SUCCESS);
    if (render) {
      // Played: what was written less what the PCM still holds; the write
      // side is all that was handed over.
      EXPECT_GT(position.PlayOffset, 0u);
      EXPECT_LE(position.PlayOffset, uint64_t(bytes));
      EXPECT_EQ(position.WriteOffset, uint64_t(bytes));
    } else {
      // Recorded: what the header took and what waits in the PCM; the
      // write side reaches as far as the headers handed over.
      EXPECT_GE(position.PlayOffset, uint64_t(bytes));
      EXPECT_EQ(position.WriteOffset, uint64_t(bytes));
    }

    // Back to PAUSE with a header in flight: it stays there.
    ASSERT_EQ(stream.Submit(1, bytes), ERROR_IO_PENDING);
    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Pause), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Pause);
    EXPECT_EQ(ks::WaitForSingleObject(stream.Event(1), 1500), WAIT_TIMEOUT);
    // STOP gives it up.
    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Stop), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateGet(pin), CKsAlsaPinRig_Stop);
    EXPECT_EQ(stream.Wait(1000, got), ERROR_OPERATION_ABORTED);
    // And the walk can be made again on the same pin.
    EXPECT_EQ(KsAlsaPinRigStateWalk(pin, CKsAlsaPinRig_Run), ERROR_SUCCESS);
    EXPECT_EQ(KsAlsaPinRigStateSet(pin, CKsAlsaPinRig_Stop), ERROR_SUCCESS);
    EXPECT_TRUE(ks::CloseHandle(pin));
  }
}

TEST_F(KsAlsaPinTest, ClosingWithHeadersInFlightCancelsThem) {
  KYX_ALSA_REQUIRE_PULSE();
  TKsAlsaPinRig rig;
  ASSERT_TRUE(rig.Model);
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(rig.PinCreate(KsAlsaPinRigConnect(rig.CapturePin, 44100, 2, 16, 16, false, false), pin), ERROR_SUCCESS);
  TKsAlsaPinRigStream stream(pin, false, 4, 44100 * 4);
  ASSERT_EQ(KsAlsaPinRigStateWalk(pin, CKsAlsaPinRig_Run), ERROR_SUCCESS);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(stream.Submit(i), ERROR_IO_PENDING);
  // One given up by itself, the rest by the close.
  ASSERT_TRUE(ks::CancelIoEx(pin, nullptr) || ks::GetLastError() == ERROR_NOT_FOUND);
  EXPECT_TRUE(ks::CloseHandle(pin));
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t got = 0;
    EXPECT_EQ(stream.Wait(1000, got), ERROR_OPERATION_ABORTED);
  }
}

TEST_F(KsAlsaPinTest, FramingAndWhatThePinDoesNotOffer) {
  KYX_ALSA_REQUIRE_PULSE();
  TKsAlsaPinRig rig;
  ASSERT_TRUE(rig.Model);
  HANDLE pin = INVALID_HANDLE_VALUE;
  ASSERT_EQ(rig.PinCreate(KsAlsaPinRigConnect(rig.RenderPin, 44100, 2, 16, 16, false, false), pin), ERROR_SUCCESS);
  KSALLOCATOR_FRAMING framing{};
  ASSERT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                                 KSPROPERTY_TYPE_GET, &framing, sizeof(framing)),
            ERROR_SUCCESS);
  // Whole frames of about a period (10 ms), several of them.
  EXPECT_EQ(framing.FrameSize % 4, 0u);
  EXPECT_GE(framing.FrameSize, 4u * 44100 / 200);
  EXPECT_LE(framing.FrameSize, 4u * 44100 / 50);
  EXPECT_GE(framing.Frames, 2u);
  // The allocator echoes the framing it was made with.
  HANDLE allocator = INVALID_HANDLE_VALUE;
  ASSERT_EQ(ks::KsCreateAllocator(pin, &framing, &allocator), ERROR_SUCCESS);
  KSSTREAMALLOCATOR_STATUS status{};
  EXPECT_EQ(KsAlsaPinRigProperty(allocator, KSPROPSETID_StreamAllocator, KSPROPERTY_STREAMALLOCATOR_STATUS,
                                 KSPROPERTY_TYPE_GET, &status, sizeof(status)),
            ERROR_SUCCESS);
  EXPECT_EQ(status.Framing.FrameSize, framing.FrameSize);
  EXPECT_EQ(status.Framing.Frames, framing.Frames);
  ks::CloseHandle(allocator);
  // No real-time interface on a plugin PCM: the client's fallback to block
  // streaming starts from these answers.
  for (uint32_t id : {uint32_t(KSPROPERTY_RTAUDIO_BUFFER), uint32_t(KSPROPERTY_RTAUDIO_POSITIONREGISTER),
                      uint32_t(KSPROPERTY_RTAUDIO_HWLATENCY), uint32_t(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION)}) {
    uint8_t out[64] = {};
    EXPECT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_RtAudio, id, KSPROPERTY_TYPE_GET, out, sizeof(out)),
              ERROR_NOT_FOUND)
        << id;
  }
  EXPECT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_RtAudio, 0, KSPROPERTY_TYPE_SETSUPPORT, nullptr, 0),
            ERROR_NOT_FOUND);
  EXPECT_EQ(KsAlsaPinRigProperty(pin, KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_SETSUPPORT, nullptr, 0),
            ERROR_SUCCESS);
  ks::CloseHandle(pin);
}

}  // namespace
}  // namespace kyx
