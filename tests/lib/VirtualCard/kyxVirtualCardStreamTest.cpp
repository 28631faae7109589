// The virtual card's streaming, driven as the program drives it: pins
// created with KsCreatePin, states set and stream headers sent with
// DeviceIoControl, the card's sample clock moved by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/VirtualCard/kyxVirtualCardStreamFixture.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::vctest {

namespace {

constexpr const TStreamFormat& CPcm16 = CVcPcm16;

std::vector<int16_t> Pcm16Of(const std::vector<uint8_t>& AData, uint32_t ABytes) { return VcPcm16Of(AData.data(), ABytes); }

}  // namespace

// The wire gives back the rendered bytes, shifted by the difference of the
// pins' RUN frames, in every sample layout the pins take; render frames
// beyond the queued parts are silence, and counted.
TEST_F(VirtualCardStream, BlockLoopbackIsBitExactWithTheRunFrameShift) {
  const TStreamFormat formats[] = {
      {"pcm16", 16, 16, false}, {"pcm24", 24, 24, false}, {"pcm24in32", 32, 24, false},
      {"pcm32", 32, 32, false}, {"float32", 32, 32, true}};
  for (const TStreamFormat& format : formats) {
    SCOPED_TRACE(format.Name);
    const uint32_t align = 2 * format.Bits / 8;
    const uint32_t part = 960;  // 20 ms at 48000 Hz
    HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, format);
    HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, format);
    const std::vector<uint8_t> played = Samples(format, 3 * part * 2, 7);
    std::vector<std::unique_ptr<TPart>> renders, captures;
    for (uint32_t i = 0; i < 3; ++i) {
      renders.push_back(RenderPart(played.data() + size_t(i) * part * align, part * align));
      ASSERT_EQ(StateSet(render, 1), 0u);
      ASSERT_EQ(Send(render, true, *renders.back()), ERROR_IO_PENDING);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      captures.push_back(CapturePart(part * align));
      ASSERT_EQ(StateSet(capture, 1), 0u);
      ASSERT_EQ(Send(capture, false, *captures.back()), ERROR_IO_PENDING);
    }
    const uint64_t starved = FCard->RenderStarvedFramesGet();
    Run(capture);
    FCard->ClockAdvance(37);
    Run(render);
    FCard->ClockAdvance(4 * part - 37);
    const int64_t shift = int64_t(*FCard->PinRunFrameGet(render)) - int64_t(*FCard->PinRunFrameGet(capture));
    ASSERT_EQ(shift, 37);
    for (auto& p : renders) EXPECT_EQ(Result(render, *p), (TOutcome{0, part * align}));
    std::vector<uint8_t> recorded;
    for (auto& p : captures) {
      EXPECT_EQ(Result(capture, *p), (TOutcome{0, part * align}));
      EXPECT_EQ(p->Header.DataUsed, part * align);
      EXPECT_EQ(p->Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
      recorded.insert(recorded.end(), p->Data.begin(), p->Data.end());
    }
    std::vector<uint8_t> expected(size_t(4) * part * align, 0);
    std::copy(played.begin(), played.end(), expected.begin() + shift * align);
    EXPECT_TRUE(recorded == expected);
    EXPECT_EQ(FCard->RenderStarvedFramesGet() - starved, 4 * part - 37 - 3 * part);
    EXPECT_EQ(FCard->CaptureDroppedFramesGet(), 0u);
    ks::CloseHandle(render);
    ks::CloseHandle(capture);
    Forget(render);
    Forget(capture);
  }
}

// Pins set to RUN with no advance between them enter RUN on one frame, and
// the model between them delays by its own samples.
TEST_F(VirtualCardStream, PinsRunOnOneFrameAndTheModelDelays) {
  FCard->DUTSet(kyxVirtualCardDUT_Parse("delay=123"));
  FCard->ClockAdvance(1000);
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CPcm16);
  const std::vector<uint8_t> played = Samples(CPcm16, 2 * 480, 3);
  auto r = RenderPart(played.data(), 480 * 4);
  auto c = CapturePart(960 * 4);
  ASSERT_EQ(StateSet(render, 1), 0u);
  ASSERT_EQ(StateSet(capture, 1), 0u);
  ASSERT_EQ(Send(render, true, *r), ERROR_IO_PENDING);
  ASSERT_EQ(Send(capture, false, *c), ERROR_IO_PENDING);
  Run(render);
  Run(capture);
  EXPECT_EQ(FCard->PinRunFrameGet(render), std::optional<uint64_t>(1000));
  EXPECT_EQ(FCard->PinRunFrameGet(capture), std::optional<uint64_t>(1000));
  EXPECT_EQ(FCard->PinRunFrameGet(Wave()), std::nullopt);
  FCard->ClockAdvance(960);
  EXPECT_EQ(FCard->ClockFrameGet(), 1960u);
  ASSERT_EQ(Result(capture, *c).Error, 0u);
  std::vector<uint8_t> expected(960 * 4, 0);
  std::copy(played.begin(), played.end(), expected.begin() + 123 * 4);
  EXPECT_TRUE(c->Data == expected);
}

// A model set while the pins run takes over at the next DMA step, from
// silence: the first part went through the delay of 123, the second through
// the new gain of 0 with a DC of 0.25 only.
TEST_F(VirtualCardStream, AModelSetWhileStreamingTakesOverAtOnce) {
  FCard->DUTSet(kyxVirtualCardDUT_Parse("delay=123"));
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CPcm16);
  const std::vector<uint8_t> played = Samples(CPcm16, 2 * 960, 5);
  auto r = RenderPart(played.data(), 960 * 4);
  auto c1 = CapturePart(480 * 4);
  auto c2 = CapturePart(480 * 4);
  ASSERT_EQ(StateSet(render, 1), 0u);
  ASSERT_EQ(StateSet(capture, 1), 0u);
  ASSERT_EQ(Send(render, true, *r), ERROR_IO_PENDING);
  ASSERT_EQ(Send(capture, false, *c1), ERROR_IO_PENDING);
  ASSERT_EQ(Send(capture, false, *c2), ERROR_IO_PENDING);
  Run(render);
  Run(capture);
  FCard->ClockAdvance(480);
  ASSERT_EQ(Result(capture, *c1).Error, 0u);
  std::vector<uint8_t> expected(480 * 4, 0);
  std::copy(played.begin(), played.begin() + (480 - 123) * 4, expected.begin() + 123 * 4);
  EXPECT_TRUE(c1->Data == expected);
  FCard->DUTSet(kyxVirtualCardDUT_Parse("poly=0.25:0"));
  FCard->ClockAdvance(480);
  ASSERT_EQ(Result(capture, *c2).Error, 0u);
  const std::vector<int16_t> second = Pcm16Of(c2->Data, 480 * 4);
  for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], static_cast<int16_t>(std::nearbyint(0.25 * 32767))) << i;
  EXPECT_THROW(FCard->DUTSet(kyxVirtualCardDUT_Parse("delay=3.5")), Exception);
  ks::CloseHandle(render);
  ks::CloseHandle(capture);
  Forget(render);
  Forget(capture);
}

// A capture pin without a header loses frames, counted, and flags only the
// next header it fills; a render pin without data plays silence, counted.
TEST_F(VirtualCardStream, StarvedPinsCountAndFlagOneDiscontinuity) {
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CPcm16);
  Run(render);
  Run(capture);
  auto first = CapturePart(480 * 4);
  ASSERT_EQ(Send(capture, false, *first), ERROR_IO_PENDING);
  FCard->ClockAdvance(1000);
  EXPECT_EQ(Result(capture, *first), (TOutcome{0, 480 * 4}));
  EXPECT_EQ(FCard->CaptureDroppedFramesGet(), 520u);
  EXPECT_EQ(FCard->RenderStarvedFramesGet(), 1000u);
  auto second = CapturePart(480 * 4);
  auto third = CapturePart(480 * 4);
  ASSERT_EQ(Send(capture, false, *second), ERROR_IO_PENDING);
  ASSERT_EQ(Send(capture, false, *third), ERROR_IO_PENDING);
  FCard->ClockAdvance(960);
  EXPECT_EQ(first->Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(second->Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY,
            KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY);
  EXPECT_EQ(third->Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  EXPECT_EQ(FCard->CaptureDroppedFramesGet(), 520u);
  // Silence played is silence recorded.
  EXPECT_EQ(Pcm16Of(second->Data, 480 * 4), std::vector<int16_t>(960, 0));
}

// Kept requests wait in ACQUIRE and PAUSE without moving data; STOP gives
// them back cancelled and refuses new ones; a request for the other
// direction is refused.
TEST_F(VirtualCardStream, StatesKeepCancelAndRefuseRequests) {
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  const std::vector<uint8_t> played = Samples(CPcm16, 960, 5);
  auto part = RenderPart(played.data(), 480 * 4);
  EXPECT_EQ(Send(render, true, *part), ERROR_NOT_READY);
  ASSERT_EQ(StateSet(render, 1), 0u);
  EXPECT_EQ(Send(render, false, *part), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(Send(render, true, *part), ERROR_IO_PENDING);
  ASSERT_EQ(StateSet(render, 2), 0u);
  FCard->ClockAdvance(960);
  EXPECT_EQ(Result(render, *part).Error, ERROR_IO_INCOMPLETE);
  ASSERT_EQ(StateSet(render, 0), 0u);
  EXPECT_EQ(Result(render, *part).Error, ERROR_OPERATION_ABORTED);
  // A header that claims more data than its extent is refused.
  ASSERT_EQ(StateSet(render, 1), 0u);
  part->Header.DataUsed = part->Header.FrameExtent + 4;
  EXPECT_EQ(Send(render, true, *part), ERROR_INVALID_PARAMETER);
  // A request the program cancels is given back at once.
  part->Header.DataUsed = part->Header.FrameExtent;
  ASSERT_EQ(Send(render, true, *part), ERROR_IO_PENDING);
  ASSERT_TRUE(ks::CancelIoEx(render, &part->Overlapped));
  EXPECT_EQ(Result(render, *part).Error, ERROR_OPERATION_ABORTED);
}

// A format change to another rate is refused while another pin instance
// holds the card's clock, and taken once it is alone.
TEST_F(VirtualCardStream, FormatChangesKeepOneSampleRate) {
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CPcm16);
  const KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
  KSPIN_CONNECT_WAVEFORMATEXTENSIBLE other = StreamConnect(CkyxVirtualCard_WavePinRender, CPcm16, 2, 96000);
  const uint32_t size = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
  EXPECT_EQ(Property(render, request, &other.DataFormat, size).Error, ERROR_NOT_SUPPORTED);
  ks::CloseHandle(capture);
  Forget(capture);
  EXPECT_EQ(Property(render, request, &other.DataFormat, size).Error, 0u);
  EXPECT_EQ(FCard->ClockSampleRateGet(), 96000u);
  EXPECT_EQ(PinCreate(Wave(), StreamConnect(CkyxVirtualCard_WavePinCapture, CPcm16)), ERROR_NOT_SUPPORTED);
}

// Position, latency and framing answers of a block pin; the allocator
// reports the framing it was made with.
TEST_F(VirtualCardStream, PositionLatencyFramingAndAllocatorAnswers) {
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  const std::vector<uint8_t> played = Samples(CPcm16, 2 * 960, 5);
  auto a = RenderPart(played.data(), 480 * 4);
  auto b = RenderPart(played.data() + 480 * 4, 480 * 4);
  ASSERT_EQ(StateSet(render, 1), 0u);
  ASSERT_EQ(Send(render, true, *a), ERROR_IO_PENDING);
  ASSERT_EQ(Send(render, true, *b), ERROR_IO_PENDING);
  Run(render);
  FCard->ClockAdvance(600);
  const KSPROPERTY position{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITION pos{};
  EXPECT_EQ(Property(render, position, &pos, sizeof(pos)), (TOutcome{0, 16}));
  EXPECT_EQ(pos.PlayOffset, 600u * 4);
  EXPECT_EQ(pos.WriteOffset, 960u * 4);

  const KSPROPERTY latency{KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, KSPROPERTY_TYPE_GET};
  KSTIME time{};
  EXPECT_EQ(Property(render, latency, &time, sizeof(time)), (TOutcome{0, 16}));
  EXPECT_EQ(time.Time, 10000);
  EXPECT_EQ(time.Numerator, 1u);
  EXPECT_EQ(time.Denominator, 1u);

  const KSPROPERTY framing{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
  KSALLOCATOR_FRAMING f{};
  EXPECT_EQ(Property(render, framing, &f, sizeof(f)), (TOutcome{0, 24}));
  EXPECT_EQ(f.Frames, 3u);
  EXPECT_EQ(f.FrameSize, 3840u);
  EXPECT_EQ(f.FileAlignment, 0u);
  const KSPROPERTY framingEx{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET};
  const std::vector<uint8_t> ex = ReadTwoSteps(render, framingEx);
  ASSERT_EQ(ex.size(), 112u);
  KSALLOCATOR_FRAMING_EX fx{};
  std::memcpy(&fx, ex.data(), sizeof(fx));
  EXPECT_EQ(fx.CountItems, 1u);
  EXPECT_EQ(fx.FramingItem[0].MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
  EXPECT_EQ(fx.FramingItem[0].Frames, 3u);
  EXPECT_EQ(fx.FramingItem[0].FramingRange.Range.MinFrameSize, 64u);
  EXPECT_EQ(fx.FramingItem[0].FramingRange.Range.MaxFrameSize, 4u << 20);

  const KSPROPERTY priorityGet{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PRIORITY, KSPROPERTY_TYPE_GET};
  const KSPROPERTY prioritySet{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PRIORITY, KSPROPERTY_TYPE_SET};
  KSPRIORITY priority{KSPRIORITY_HIGH, 7};
  EXPECT_EQ(Property(render, prioritySet, &priority, sizeof(priority)).Error, 0u);
  KSPRIORITY back{};
  EXPECT_EQ(Property(render, priorityGet, &back, sizeof(back)), (TOutcome{0, 8}));
  EXPECT_EQ(back.PriorityClass, KSPRIORITY_HIGH);
  EXPECT_EQ(back.PrioritySubClass, 7u);

  const KSALLOCATOR_FRAMING asked{KSALLOCATOR_OPTIONF_SYSTEM_MEMORY, 0, 3, 1920, 0, 0};
  HANDLE allocator = INVALID_HANDLE_VALUE;
  ASSERT_EQ(ks::KsCreateAllocator(render, &asked, &allocator), 0u);
  const KSPROPERTY status{KSPROPSETID_StreamAllocator, KSPROPERTY_STREAMALLOCATOR_STATUS, KSPROPERTY_TYPE_GET};
  KSSTREAMALLOCATOR_STATUS st{};
  EXPECT_EQ(Property(allocator, status, &st, sizeof(st)), (TOutcome{0, 32}));
  EXPECT_EQ(std::memcmp(&st.Framing, &asked, sizeof(asked)), 0);
  EXPECT_EQ(st.AllocatedFrames, 0u);
  ks::CloseHandle(allocator);
  // The second part is still kept: closing gives it back before it goes.
  ks::CloseHandle(render);
  Forget(render);
  EXPECT_EQ(Result(render, *b).Error, ERROR_OPERATION_ABORTED);
}

// A stream's DMA, its model, its completions and its notifications
// allocate nothing.
TEST_F(VirtualCardStream, AdvanceAllocatesNothing) {
  FCard->DUTSet(kyxVirtualCardDUT_Parse(
      "delay=40.5,gain_db=-3,biquad=0.5:0.2:0.1:-0.3:0.1,poly=0:1:0.1,room_t60=0.2,room_len=0.05,noise_dbfs=-90"));
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, {"float32", 32, 32, true});
  FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderVolume, KSPROPSETID_Audio,
                      KSPROPERTY_AUDIO_VOLUMELEVEL, -1, -6 * CkyxVirtualCard_dB);
  const std::vector<uint8_t> played = Samples(CPcm16, 2 * 2048, 9);
  std::vector<std::unique_ptr<TPart>> parts;
  ASSERT_EQ(StateSet(render, 1), 0u);
  ASSERT_EQ(StateSet(capture, 1), 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    parts.push_back(RenderPart(played.data() + size_t(i) * 512 * 4, 512 * 4));
    ASSERT_EQ(Send(render, true, *parts.back()), ERROR_IO_PENDING);
    parts.push_back(CapturePart(512 * 8));
    ASSERT_EQ(Send(capture, false, *parts.back()), ERROR_IO_PENDING);
  }
  Run(render);
  Run(capture);
  {
    test::TAllocationGuard guard(test::TAllocationGuard::Forbid);
    FCard->ClockAdvance(3000);
  }
  for (auto& p : parts) EXPECT_EQ(Result(capture, *p).Error, 0u);
}

// Volume and mute nodes act on the samples of the pins on their path: a
// level is a gain through the program's converters, mute zeroes, an
// inverted volume's level acts as the negative gain, and AGC leaves them.
TEST_F(VirtualCardStream, PathNodesScaleAndMuteTheSamples) {
  struct TCase {
    const char* Name;
    uint32_t Node;
    uint32_t Id;
    int32_t Value;
    double Gain;
  };
  const TCase cases[] = {
      {"render -6 dB", CkyxVirtualCard_TopoNodeRenderVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * CkyxVirtualCard_dB,
       std::pow(10.0, -6.0 / 20.0)},
      {"capture -12.5 dB", CkyxVirtualCard_TopoNodeCaptureVolume, KSPROPERTY_AUDIO_VOLUMELEVEL,
       -25 * CkyxVirtualCard_dB / 2, std::pow(10.0, -12.5 / 20.0)},
      {"render mute", CkyxVirtualCard_TopoNodeRenderMute, KSPROPERTY_AUDIO_MUTE, 1, 0.0},
      {"capture mute", CkyxVirtualCard_TopoNodeCaptureMute, KSPROPERTY_AUDIO_MUTE, 1, 0.0},
      {"AGC", CkyxVirtualCard_TopoNodeCaptureAGC, KSPROPERTY_AUDIO_AGC, 1, 1.0},
  };
  const std::vector<uint8_t> played = Samples(CPcm16, 2 * 480, 11);
  const std::vector<int16_t> input = Pcm16Of(played, 480 * 4);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, c.Node, KSPROPSETID_Audio, c.Id, -1, c.Value));
    HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CPcm16);
    HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CPcm16);
    auto r = RenderPart(played.data(), 480 * 4);
    auto p = CapturePart(480 * 4);
    ASSERT_EQ(StateSet(render, 1), 0u);
    ASSERT_EQ(StateSet(capture, 1), 0u);
    ASSERT_EQ(Send(render, true, *r), ERROR_IO_PENDING);
    ASSERT_EQ(Send(capture, false, *p), ERROR_IO_PENDING);
    Run(render);
    Run(capture);
    FCard->ClockAdvance(480);
    ASSERT_EQ(Result(capture, *p).Error, 0u);
    const std::vector<int16_t> output = Pcm16Of(p->Data, 480 * 4);
    for (size_t i = 0; i < input.size(); ++i) {
      // The converters' arithmetic: to full scale 1.0, the gain, back with
      // ties to even.
      const double expected = std::nearbyint(input[i] / 32767.0 * c.Gain * 32767.0);
      ASSERT_EQ(output[i], static_cast<int16_t>(expected)) << "sample " << i;
    }
    FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, c.Node, KSPROPSETID_Audio, c.Id, -1, 0);
    ks::CloseHandle(render);
    ks::CloseHandle(capture);
    Forget(render);
    Forget(capture);
  }
}

// A capture volume marked inverted turns its level into the opposite gain.
TEST(VirtualCardStreamInverted, InvertedCaptureVolumeActsAsTheNegativeGain) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("inverted");
  description.ClockMode = TkyxVirtualCardClockMode::Manual;
  description.Filters[CkyxVirtualCard_TopologyFilter].Nodes[CkyxVirtualCard_TopoNodeCaptureVolume].Inverted = true;
  IRef<TkyxVirtualCard> card = driver->CardAdd(std::move(description));
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  card->NodeValueSet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeCaptureVolume, KSPROPSETID_Audio,
                     KSPROPERTY_AUDIO_VOLUMELEVEL, -1, -6 * CkyxVirtualCard_dB);
  HANDLE wave = ks::CreateFileW(card->DevicePathGet(0), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  ASSERT_NE(wave, INVALID_HANDLE_VALUE);
  HANDLE render = INVALID_HANDLE_VALUE, capture = INVALID_HANDLE_VALUE;
  auto rc = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinRender, CPcm16);
  auto cc = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinCapture, CPcm16);
  ASSERT_EQ(ks::KsCreatePin(wave, &rc.Connect, 0, &render), 0u);
  ASSERT_EQ(ks::KsCreatePin(wave, &cc.Connect, 0, &capture), 0u);
  std::vector<int16_t> input(2 * 480);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>(int(i % 200) * 37 - 3700);
  auto r = VirtualCardStream::RenderPart(reinterpret_cast<const uint8_t*>(input.data()), 480 * 4);
  auto p = VirtualCardStream::CapturePart(480 * 4);
  for (HANDLE pin : {render, capture}) ASSERT_EQ(VirtualCardStream::StateSet(pin, 1), 0u);
  ASSERT_EQ(VirtualCardStream::Send(render, true, *r), ERROR_IO_PENDING);
  ASSERT_EQ(VirtualCardStream::Send(capture, false, *p), ERROR_IO_PENDING);
  VirtualCardStream::Run(render);
  VirtualCardStream::Run(capture);
  card->ClockAdvance(480);
  const std::vector<int16_t> output = Pcm16Of(p->Data, 480 * 4);
  const double gain = std::pow(10.0, 6.0 / 20.0);
  for (size_t i = 0; i < input.size(); ++i)
    ASSERT_EQ(output[i], static_cast<int16_t>(std::nearbyint(input[i] / 32767.0 * gain * 32767.0))) << i;
  for (HANDLE h : {render, capture, wave}) ks::CloseHandle(h);
  KsDriverUnregister(driver.get());
}

// On the real clock the card thread counts frames at about the sample rate
// while a pin runs, and stops with it; the time it spent moving them is
// counted, some but less than the time that passed, and no more once it
// stopped.
TEST(VirtualCardClockThread, RealClockCountsFramesAtAboutTheSampleRate) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  IRef<TkyxVirtualCard> card = driver->CardAdd(kyxVirtualCard_DefaultDescription("realclock"));
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  EXPECT_EQ(card->ClockModeGet(), TkyxVirtualCardClockMode::Real);
  HANDLE wave = ks::CreateFileW(card->DevicePathGet(0), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  HANDLE render = INVALID_HANDLE_VALUE;
  auto rc = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinRender, CPcm16);
  ASSERT_EQ(ks::KsCreatePin(wave, &rc.Connect, 0, &render), 0u);
  IRef<IClockService> clock = ClockServiceGet();
  const uint64_t before = card->ClockFrameGet();
  EXPECT_EQ(card->ClockThreadBusyTimeGet(), 0);
  VirtualCardStream::Run(render);
  const int64_t start = clock->PerformanceCounter();
  Sleep(300);
  const uint64_t frames = card->ClockFrameGet() - before;
  const int64_t elapsed_ns = clock->PerformanceCounter() - start;
  const double elapsed = double(elapsed_ns) * 1e-9;
  EXPECT_GT(double(frames), 0.5 * 48000 * elapsed);
  EXPECT_LT(double(frames), 1.5 * 48000 * (elapsed + 0.01));
  ASSERT_EQ(VirtualCardStream::StateSet(render, 0), 0u);
  const uint64_t stopped = card->ClockFrameGet();
  const int64_t busy = card->ClockThreadBusyTimeGet();
  EXPECT_GT(busy, 0);
  EXPECT_LT(busy, elapsed_ns + 50000000);
  Sleep(50);
  EXPECT_EQ(card->ClockFrameGet(), stopped);
  EXPECT_EQ(card->ClockThreadBusyTimeGet(), busy);
  for (HANDLE h : {render, wave}) ks::CloseHandle(h);
  KsDriverUnregister(driver.get());
}

}  // namespace kyx::vctest

namespace kyx::vctest {

// A card of its own on its real clock with a 16-bit stereo render and
// capture pin; closed and unregistered at the end.
struct TRealClockPins {
  explicit TRealClockPins(const char* AName)
      : Driver(MakeRef<TkyxVirtualCardDriver>()), Card(Driver->CardAdd(kyxVirtualCard_DefaultDescription(AName))) {
    KsDriverRegister(IRef<IKsDriver>(Driver.get()));
    Wave = ks::CreateFileW(Card->DevicePathGet(0), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                           ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
    auto rc = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinRender, CVcPcm16);
    auto cc = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinCapture, CVcPcm16);
    if (ks::KsCreatePin(Wave, &rc.Connect, 0, &Render) != 0) Render = INVALID_HANDLE_VALUE;
    if (ks::KsCreatePin(Wave, &cc.Connect, 0, &Capture) != 0) Capture = INVALID_HANDLE_VALUE;
  }
  ~TRealClockPins() {
    for (HANDLE h : {Render, Capture, Wave})
      if (h != INVALID_HANDLE_VALUE) ks::CloseHandle(h);
    KsDriverUnregister(Driver.get());
  }
  bool Opened() const { return Render != INVALID_HANDLE_VALUE && Capture != INVALID_HANDLE_VALUE; }

  IRef<TkyxVirtualCardDriver> Driver;
  IRef<TkyxVirtualCard> Card;
  HANDLE Wave = INVALID_HANDLE_VALUE;
  HANDLE Render = INVALID_HANDLE_VALUE;
  HANDLE Capture = INVALID_HANDLE_VALUE;
};

// On the real clock the card thread completes parts while the client's
// thread waits for them and sends them again, as a stream runs.
TEST(VirtualCardClockThread, PartsCompleteOnTheCardThreadWhileTheClientResubmits) {
  TRealClockPins pins("realparts");
  ASSERT_TRUE(pins.Opened());
  const HANDLE render = pins.Render, capture = pins.Capture;
  const uint32_t bytes = 480 * 4;  // 10 ms
  const std::vector<uint8_t> played = VirtualCardStream::Samples(CVcPcm16, 2 * 480, 13);
  std::vector<std::unique_ptr<TPart>> renders, captures;
  for (HANDLE pin : {render, capture}) ASSERT_EQ(VirtualCardStream::StateSet(pin, 1), 0u);
  for (int i = 0; i < 3; ++i) {
    renders.push_back(VirtualCardStream::RenderPart(played.data(), bytes));
    captures.push_back(VirtualCardStream::CapturePart(bytes));
    ASSERT_EQ(VirtualCardStream::Send(render, true, *renders.back()), ERROR_IO_PENDING);
    ASSERT_EQ(VirtualCardStream::Send(capture, false, *captures.back()), ERROR_IO_PENDING);
  }
  VirtualCardStream::Run(render);
  VirtualCardStream::Run(capture);
  for (int round = 0; round < 12; ++round) {
    TPart& c = *captures[round % 3];
    TPart& r = *renders[round % 3];
    ASSERT_EQ(ks::WaitForSingleObject(c.Overlapped.hEvent, 5000), WAIT_OBJECT_0) << round;
    ASSERT_EQ(ks::WaitForSingleObject(r.Overlapped.hEvent, 5000), WAIT_OBJECT_0) << round;
    EXPECT_EQ(VirtualCardStream::Result(capture, c), (TOutcome{0, bytes}));
    EXPECT_EQ(c.Header.DataUsed, bytes);
    EXPECT_EQ(VirtualCardStream::Result(render, r), (TOutcome{0, bytes}));
    ASSERT_EQ(VirtualCardStream::Send(capture, false, c), ERROR_IO_PENDING);
    ASSERT_EQ(VirtualCardStream::Send(render, true, r), ERROR_IO_PENDING);
  }
  // Stopping gives the kept parts back (the oldest may have completed
  // just before): none is left pending.
  for (HANDLE pin : {render, capture}) ASSERT_EQ(VirtualCardStream::StateSet(pin, 0), 0u);
  for (auto& p : captures) {
    const uint32_t error = VirtualCardStream::Result(capture, *p).Error;
    EXPECT_TRUE(error == 0 || error == ERROR_OPERATION_ABORTED) << error;
  }
}

namespace {

// A block pin's play offset and the counter readings around the request.
struct TTimedPosition {
  uint64_t Offset = 0;
  uint64_t WriteOffset = 0;
  int64_t Before = 0;
  int64_t After = 0;
};

TTimedPosition VirtualCardClockThread_Position(HANDLE APin, IClockService* AClock) {
  const KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITION position{};
  TTimedPosition r;
  r.Before = AClock->PerformanceCounter();
  EXPECT_EQ(VirtualCardStream::Property(APin, request, &position, sizeof(position)).Error, 0u);
  r.After = AClock->PerformanceCounter();
  r.Offset = position.PlayOffset;
  r.WriteOffset = position.WriteOffset;
  return r;
}

}  // namespace

// On the real clock the card thread moves frames on its wake-ups about a
// millisecond apart, but a block pin's position goes on with the sample
// clock in between, as a card's position register does: two readings a
// fraction of a wake-up period apart differ by the frames the clock counted
// between them, within a frame either side. A position that moved in the
// DMA's steps would mostly read the same twice. Neither pin's position
// runs past the data it has: once the parts are through, render and capture
// stay at their ends while the clock counts on.
TEST(VirtualCardClockThread, BlockPositionsFollowTheSampleClockBetweenWakeUps) {
  TRealClockPins pins("realposition");
  ASSERT_TRUE(pins.Opened());
  const HANDLE render = pins.Render, capture = pins.Capture;
  constexpr uint32_t CPartFrames = 960;  // 20 ms
  constexpr uint32_t CParts = 4;
  const std::vector<uint8_t> played = VirtualCardStream::Samples(CVcPcm16, 2 * CPartFrames * CParts, 17);
  std::vector<std::unique_ptr<TPart>> parts;
  for (HANDLE pin : {render, capture}) ASSERT_EQ(VirtualCardStream::StateSet(pin, 1), 0u);
  for (uint32_t i = 0; i < CParts; ++i) {
    parts.push_back(VirtualCardStream::RenderPart(played.data() + size_t(i) * CPartFrames * 4, CPartFrames * 4));
    ASSERT_EQ(VirtualCardStream::Send(render, true, *parts.back()), ERROR_IO_PENDING);
    parts.push_back(VirtualCardStream::CapturePart(CPartFrames * 4));
    ASSERT_EQ(VirtualCardStream::Send(capture, false, *parts.back()), ERROR_IO_PENDING);
  }
  VirtualCardStream::Run(render);
  VirtualCardStream::Run(capture);
  IRef<IClockService> clock = ClockServiceGet();
  // Let the card thread start counting.
  Sleep(5);
  for (HANDLE pin : {render, capture}) {
    SCOPED_TRACE(pin == render ? "render" : "capture");
    for (int i = 0; i < 20; ++i) {
      const TTimedPosition a = VirtualCardClockThread_Position(pin, clock.get());
      // A quarter of a wake-up period.
      while (clock->PerformanceCounter() - a.After < 250000) {
      }
      const TTimedPosition b = VirtualCardClockThread_Position(pin, clock.get());
      if (b.WriteOffset <= b.Offset) break;  // through its parts: the end is checked below
      const double moved = double(b.Offset - a.Offset) / 4;
      EXPECT_GE(moved, std::floor(double(b.Before - a.After) * 48000e-9) - 1) << i;
      EXPECT_LE(moved, std::ceil(double(b.After - a.Before) * 48000e-9) + 1) << i;
    }
  }
  Sleep(CParts * 20 + 30);
  for (HANDLE pin : {render, capture}) {
    const TTimedPosition end = VirtualCardClockThread_Position(pin, clock.get());
    EXPECT_EQ(end.Offset, uint64_t(CPartFrames) * CParts * 4) << (pin == render ? "render" : "capture");
  }
  for (HANDLE pin : {render, capture}) ASSERT_EQ(VirtualCardStream::StateSet(pin, 0), 0u);
}

}  // namespace kyx::vctest
