// The virtual card's real-time set: the cyclic buffer, the position
// register, latency and half-buffer notifications, on a manual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsApi.h"
#include "tests/lib/VirtualCard/kyxVirtualCardStreamFixture.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::vctest {

namespace {

// Builds the longer record with the notification count for both buffer properties; the plain one
// accepts it as well. ASize is in bytes. AFlags turns the same record into a set-support probe,
// for which the tests pass a size of 0.
KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION RtBufferRequest(uint32_t AId, uint32_t ASize, uint32_t AFlags = KSPROPERTY_TYPE_GET) {
  KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION r{};
  r.Property = {KSPROPSETID_RtAudio, AId, AFlags};
  r.RequestedBufferSize = ASize;
  r.NotificationCount = 2;
  return r;
}

KSRTAUDIO_HWREGISTER_PROPERTY RegisterRequest() {
  KSRTAUDIO_HWREGISTER_PROPERTY r{};
  r.Property = {KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, KSPROPERTY_TYPE_GET};
  return r;
}

// Registering and unregistering both go out as GET requests; AId alone decides which one it is,
// and the event handle tells which registration is meant.
KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY EventRequest(uint32_t AId, HANDLE AEvent) {
  KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY r{};
  r.Property = {KSPROPSETID_RtAudio, AId, KSPROPERTY_TYPE_GET};
  r.NotificationEvent = AEvent;
  return r;
}

}  // namespace

using VirtualCardRealTime = VirtualCardStream;

// Buffer sizes: whole frames within the pin's limits, one buffer per pin
// instance; the program's set-support probe succeeds for both variants.
TEST_F(VirtualCardRealTime, BufferRequestsAreCheckedAndOneBufferIsHeld) {
  HANDLE pin = StreamPin(CkyxVirtualCard_WavePinRender, CVcPcm16);
  // The probe as the program sends it: a bare 24-byte request, on the pin
  // instance or, before one is open, on the filter.
  for (HANDLE handle : {pin, Wave()})
    for (uint32_t id : {KSPROPERTY_RTAUDIO_BUFFER, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION}) {
      // Carries neither size nor notification count, so support has to be answered from the set
      // and the id alone.
      const KSPROPERTY probe{KSPROPSETID_RtAudio, id, KSPROPERTY_TYPE_SETSUPPORT};
      EXPECT_EQ(Property(handle, probe, nullptr, 0).Error, 0u) << id;
    }
  // Without room for the answer the card names the 16 bytes it needs and creates no buffer: the
  // same size is accepted further down, although a pin holds just one.
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 3848), nullptr, 0),
            (TOutcome{ERROR_MORE_DATA, 16}));
  struct TCase {
    uint32_t Size;
    uint32_t Error;
  };
  // A frame of 16-bit stereo is 4 bytes. 32 and 8u << 20 are whole frames, 8 and 2097152 of them,
  // so it is the pin's limits that refuse these two.
  const TCase refused[] = {{0, ERROR_INVALID_PARAMETER},
                           {3841, ERROR_INVALID_PARAMETER},   // not whole frames
                           {32, ERROR_INVALID_PARAMETER},     // below the pin's smallest
                           {8u << 20, ERROR_INVALID_PARAMETER}};  // above its largest
  KSRTAUDIO_BUFFER buffer{};
  for (const TCase& c : refused)
    EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, c.Size), &buffer, sizeof(buffer)).Error, c.Error)
        << c.Size;
  // The refusals before must have left the pin without a buffer. 3848 bytes are 962 frames, and
  // the size is granted without rounding.
  ASSERT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 3848), &buffer, sizeof(buffer)),
            (TOutcome{0, 16}));
  EXPECT_NE(buffer.BufferAddress, nullptr);
  EXPECT_EQ(buffer.ActualBufferSize, 3848u);
  KSRTAUDIO_BUFFER second{};
  // 4096 would be a valid size, 1024 frames; the buffer already held is the reason for the
  // refusal, which is why the error differs from that of a bad size.
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 4096), &second, sizeof(second)).Error,
            ERROR_INVALID_FUNCTION);
  KSRTAUDIO_HWLATENCY latency{};
  const KSPROPERTY latencyRequest{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(Property(pin, latencyRequest, &latency, sizeof(latency)), (TOutcome{0, 12}));
  EXPECT_EQ(latency.FifoSize, 256u);
  EXPECT_EQ(latency.ChipsetDelay, 0u);
  EXPECT_EQ(latency.CodecDelay, 100u);
}

// The quirk rows: sizes refused though valid, a polled-only device, a
// device without position register.
TEST_F(VirtualCardRealTime, QuirksRefuseSizesNotificationsAndTheRegister) {
  // One quirk row per size: rows of the same kind add up instead of replacing each other.
  for (uint32_t size : {3848u, 4096u}) {
    TkyxVirtualCardQuirk q;
    q.Kind = TkyxVirtualCardQuirkKind::RtBufferSizeRefused;
    q.Value = size;
    FCard->QuirkAdd(q);
  }
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::RtNotificationUnsupported});
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::RtPositionRegisterMissing});
  HANDLE pin = StreamPin(CkyxVirtualCard_WavePinRender, CVcPcm16);
  const KSPROPERTY probe{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, KSPROPERTY_TYPE_SETSUPPORT};
  // The probe must fail on the filter as well as on the pin, since a program may ask before any
  // pin is open.
  EXPECT_EQ(Property(Wave(), probe, nullptr, 0).Error, ERROR_NOT_FOUND);
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 0, KSPROPERTY_TYPE_SETSUPPORT),
                     nullptr, 0)
                .Error,
            ERROR_NOT_FOUND);
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 0, KSPROPERTY_TYPE_SETSUPPORT), nullptr, 0).Error,
            0u);
  KSRTAUDIO_BUFFER buffer{};
  // 5120 is not among the refused sizes, so this failure comes from the missing notification
  // support alone.
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, 5120), &buffer, 16).Error,
            ERROR_NOT_FOUND);
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 3848), &buffer, 16).Error,
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 4096), &buffer, 16).Error,
            ERROR_INVALID_PARAMETER);
  // Shows that a size the quirks do not name still works, and that the failed requests before left
  // no buffer behind.
  EXPECT_EQ(Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 5120), &buffer, 16), (TOutcome{0, 16}));
  uint8_t reg[40]{};
  EXPECT_EQ(Property(pin, RegisterRequest(), reg, 32).Error, ERROR_NOT_FOUND);
}

// Pins whose description has no real-time support answer nothing of the set.
TEST(VirtualCardRealTimeAbsent, PinsWithoutSupportAnswerNotFound) {
  // Builds its own driver and card in place of the fixture, as the pin's description has to be
  // changed before the card is added.
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("nort");
  description.Filters[0].Pins[CkyxVirtualCard_WavePinRender].RealTime = false;
  IRef<TkyxVirtualCard> card = driver->CardAdd(std::move(description));
  // From here the ks calls reach this driver, until it is unregistered at the end.
  KsDriverRegister(IRef<IKsDriver>(driver.get()));
  HANDLE wave = ks::CreateFileW(card->DevicePathGet(0), ks::GENERIC_READ | ks::GENERIC_WRITE, 0, ks::OPEN_EXISTING,
                                ks::FILE_ATTRIBUTE_NORMAL | ks::FILE_FLAG_OVERLAPPED);
  HANDLE pin = INVALID_HANDLE_VALUE;
  // Stays in a variable because KsCreatePin gets the address of the Connect inside it.
  auto c = VirtualCardStream::StreamConnect(CkyxVirtualCard_WavePinRender, CVcPcm16);
  ASSERT_EQ(ks::KsCreatePin(wave, &c.Connect, 0, &pin), 0u);
  KSRTAUDIO_BUFFER buffer{};
  EXPECT_EQ(VirtualCardTest::Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 0, KSPROPERTY_TYPE_SETSUPPORT),
                                      nullptr, 0)
                .Error,
            ERROR_NOT_FOUND);
  // 3840 bytes are 960 whole frames, so the size is no cause for refusal; ERROR_NOT_FOUND says
  // that the pin does not know the property.
  EXPECT_EQ(VirtualCardTest::Property(pin, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, 3840), &buffer, 16).Error,
            ERROR_NOT_FOUND);
  KSRTAUDIO_HWLATENCY latency{};
  const KSPROPERTY latencyRequest{KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(VirtualCardTest::Property(pin, latencyRequest, &latency, 12).Error, ERROR_NOT_FOUND);
  // The pin goes before the filter it was created on, and both before the driver is unregistered.
  for (HANDLE h : {pin, wave}) ks::CloseHandle(h);
  KsDriverUnregister(driver.get());
}

// The packed 32-byte register record, and the aligned 40-byte one only of a
// driver that answers no other.
TEST_F(VirtualCardRealTime, PositionRegisterAnswersPackedOrAligned) {
  HANDLE pin = StreamPin(CkyxVirtualCard_WavePinRender, CVcPcm16);
  KSRTAUDIO_HWREGISTER packed{};
  ASSERT_EQ(Property(pin, RegisterRequest(), &packed, sizeof(packed)), (TOutcome{0, 32}));
  // The record is packed: its fields are read by value.
  void* const address = packed.Register;
  // The EXPECT macros take their arguments by reference, and a reference cannot safely refer to a
  // field that packing may have left unaligned; hence the copies.
  const uint32_t width = packed.Width, accuracy = packed.Accuracy;
  const uint64_t numerator = packed.Numerator, denominator = packed.Denominator;
  EXPECT_NE(address, nullptr);
  // The position is read as one 32-bit value, which needs an address divisible by 4.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 4, 0u);
  EXPECT_EQ(width, 32u);
  EXPECT_EQ(numerator, 0u);
  EXPECT_EQ(denominator, 0u);
  EXPECT_EQ(accuracy, 4u);

  // Added while the pin is open: the quirk takes effect with the next request and needs no new
  // pin.
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::PositionRegister40});
  EXPECT_EQ(Property(pin, RegisterRequest(), &packed, sizeof(packed)), (TOutcome{ERROR_INSUFFICIENT_BUFFER, 40}));
  KSRTAUDIO_HWREGISTER_ALIGNED aligned{};
  ASSERT_EQ(Property(pin, RegisterRequest(), &aligned, sizeof(aligned)), (TOutcome{0, 40}));
  // Just the record's layout differs; the register it points to is the same one as before.
  EXPECT_EQ(aligned.Register, address);
  EXPECT_EQ(aligned.Width, 32u);
  EXPECT_EQ(aligned.Accuracy, 4u);
}

// The wire through cyclic buffers in each sample layout: the capture pin,
// set to RUN 37 frames after the render pin, records the rendered bytes
// from the render buffer's frame 37 on, and nothing beyond the frames that
// passed.
TEST_F(VirtualCardRealTime, BuffersLoopBackBitExactWithTheRunFrameShiftInEveryLayout) {
  const TStreamFormat formats[] = {
      {"pcm16", 16, 16, false}, {"pcm24", 24, 24, false}, {"pcm32", 32, 32, false}, {"float32", 32, 32, true}};
  constexpr uint32_t frames = 960;
  constexpr uint32_t shift = 37;
  for (const TStreamFormat& format : formats) {
    SCOPED_TRACE(format.Name);
    // Bytes per stereo frame: 2 * 24 / 8 = 6 for pcm24, and 4 or 8 for the others.
    const uint32_t align = 2 * format.Bits / 8;
    HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, format);
    HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, format);
    KSRTAUDIO_BUFFER played{}, recorded{};
    ASSERT_EQ(Property(render, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, frames * align), &played, 16).Error, 0u);
    ASSERT_EQ(Property(capture, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, frames * align), &recorded, 16).Error, 0u);
    ASSERT_EQ(played.ActualBufferSize, frames * align);
    ASSERT_EQ(recorded.ActualBufferSize, frames * align);
    // Two samples per frame, so the data fills the buffer exactly: for pcm16 1920 samples of 2
    // bytes are 960 * 4 = 3840 bytes.
    const std::vector<uint8_t> data = Samples(format, 2 * frames, 31);
    std::memcpy(played.BufferAddress, data.data(), data.size());
    // A marker for bytes that the capture never touched, checked at the end.
    std::memset(recorded.BufferAddress, 0xA5, data.size());
    Run(render);
    // The render pin is 37 frames ahead when the capture pin starts, so the first frame captured
    // is the render buffer's frame 37.
    FCard->ClockAdvance(shift);
    Run(capture);
    ASSERT_EQ(*FCard->PinRunFrameGet(capture) - *FCard->PinRunFrameGet(render), shift);
    // Brings the render pin to 960 frames, the end of its buffer, and the capture pin to 923. For
    // pcm16 that is 3692 bytes recorded and 148 bytes that still have to hold the marker.
    FCard->ClockAdvance(frames - shift);
    const auto* got = static_cast<const uint8_t*>(recorded.BufferAddress);
    EXPECT_EQ(std::memcmp(got, data.data() + shift * align, (frames - shift) * align), 0);
    EXPECT_EQ(std::vector<uint8_t>(got + (frames - shift) * align, got + frames * align),
              std::vector<uint8_t>(shift * align, 0xA5));
    // Both pins are closed in each pass, so that the next format can open them again.
    ks::CloseHandle(render);
    ks::CloseHandle(capture);
    Forget(render);
    Forget(capture);
  }
}

// Render and capture through cyclic buffers: the register and the position
// follow the clock, the capture buffer receives the rendered frames, and
// the registered event is set at each half.
TEST_F(VirtualCardRealTime, BuffersLoopBackAndNotifyAtHalves) {
  HANDLE render = StreamPin(CkyxVirtualCard_WavePinRender, CVcPcm16);
  HANDLE capture = StreamPin(CkyxVirtualCard_WavePinCapture, CVcPcm16);
  const uint32_t size = 960 * 4;
  KSRTAUDIO_BUFFER played{}, recorded{};
  ASSERT_EQ(Property(render, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER, size), &played, 16).Error, 0u);
  ASSERT_EQ(Property(capture, RtBufferRequest(KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, size), &recorded, 16).Error,
            0u);
  KSRTAUDIO_HWREGISTER reg{};
  ASSERT_EQ(Property(capture, RegisterRequest(), &reg, sizeof(reg)).Error, 0u);
  void* const registerAddress = reg.Register;
  // Volatile, because the card changes the register between the reads and the compiler must fetch
  // it each time.
  const auto* position = static_cast<const volatile uint32_t*>(registerAddress);
  // An auto-reset event: a wait that succeeds clears it, so each later wait asks about a new
  // notification.
  const HANDLE event = ks::CreateEventW(false, false);
  ASSERT_EQ(Property(capture, EventRequest(KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT, event), nullptr, 0).Error,
            0u);
  const std::vector<uint8_t> data = Samples(CVcPcm16, 2 * 960, 21);
  std::memcpy(played.BufferAddress, data.data(), size);
  Run(render);
  // The clock stands still between the two starts, so here the recording begins with the first
  // rendered frame.
  Run(capture);

  FCard->ClockAdvance(100);
  // The register counts bytes: 100 frames of 4 bytes.
  EXPECT_EQ(*position, 400u);
  const KSPROPERTY positionRequest{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
  KSAUDIO_POSITION pos{};
  EXPECT_EQ(Property(capture, positionRequest, &pos, sizeof(pos)), (TOutcome{0, 16}));
  EXPECT_EQ(pos.PlayOffset, 400u);
  EXPECT_EQ(ks::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  {
    // The real-time DMA and its notification allocate nothing.
    test::TAllocationGuard guard(test::TAllocationGuard::Forbid);
    // Reaches frame 480, half of the 960, so the guarded step includes the copying and a
    // notification.
    FCard->ClockAdvance(380);
  }
  EXPECT_EQ(*position, size / 2);
  EXPECT_EQ(ks::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // Stops at frame 959, one short of the end, to show that the second notification does not come
  // early.
  FCard->ClockAdvance(479);
  EXPECT_EQ(ks::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  FCard->ClockAdvance(1);
  // At the end of the buffer the position wraps to 0 and does not stay at the buffer size.
  EXPECT_EQ(*position, 0u);
  EXPECT_EQ(ks::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(std::memcmp(recorded.BufferAddress, data.data(), size), 0);

  ASSERT_EQ(Property(capture, EventRequest(KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT, event), nullptr, 0).Error,
            0u);
  // A full turn passes two notification points, so silence here proves that the event was
  // unregistered. The position is back at 0 afterwards, which makes the next 10 frames read as 40
  // bytes.
  FCard->ClockAdvance(960);
  EXPECT_EQ(ks::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // STOP starts the position anew.
  FCard->ClockAdvance(10);
  EXPECT_EQ(*position, 40u);
  ASSERT_EQ(StateSet(capture, 0), 0u);
  EXPECT_EQ(*position, 0u);
  // The event was unregistered before, so the card does not signal a closed handle.
  ks::CloseHandle(event);
}

}  // namespace kyx::vctest
