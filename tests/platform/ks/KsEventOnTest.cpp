#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/ks/KsApi.h"
#include "platform/rtl/SyncObjs.h"
#include "tests/platform/ks/KsFakeDriver.h"

namespace kyx {
namespace {

using kstest::TFakeDriverScope;
using kstest::TFakeObject;

TEST(KsEventSignal, AHandleOverTheCallersEventSetsExactlyThatEvent) {
  TEvent own(false, false);
  const HANDLE e = ks::CreateEventOnW(own);
  ASSERT_NE(e, HANDLE(0));
  // A request kept by the driver and completed later sets the caller's event.
  TFakeDriverScope fake("\\\\?\\on#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\on#0", &object);
  object->Answer = ERROR_IO_PENDING;
  KSPROPERTY req = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  OVERLAPPED ov{};
  ov.hEvent = e;
  own.SetEvent();  // the request resets it first
  uint8_t value[4] = {};
  EXPECT_FALSE(ks::DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, nullptr, &ov));
  EXPECT_EQ(ks::GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(own.WaitFor(0), wrTimeout);
  EXPECT_TRUE(object->CompleteOldest());
  EXPECT_EQ(own.WaitFor(0), wrSignaled);
  // The handle's own calls reach the same event.
  EXPECT_TRUE(ks::SetEvent(e));
  EXPECT_EQ(ks::WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(own.WaitFor(0), wrTimeout) << "auto-reset: the wait took the signal";
  // Closing the handle leaves the caller's event usable.
  EXPECT_TRUE(ks::CloseHandle(e));
  EXPECT_FALSE(ks::SetEvent(e));
  own.SetEvent();
  EXPECT_EQ(own.WaitFor(0), wrSignaled);
  ks::CloseHandle(h);
}

// The media server frees a part's event once the part is removed, which may
// be before the driver gave the transfer back: a completion after the
// handle's close must leave the caller's event alone and still report its
// outcome through the OVERLAPPED. Under AddressSanitizer a set of the freed
// event fails.
TEST(KsEventSignal, ACompletionAfterTheHandleClosedLeavesTheCallersEventAlone) {
  TFakeDriverScope fake("\\\\?\\onlate#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\onlate#0", &object);
  object->Answer = ERROR_IO_PENDING;
  KSPROPERTY req = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  uint8_t value[4] = {};
  // freed: the event goes right after the close, as the server's does.
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed);
    auto own = std::make_unique<TEvent>(false, false);
    OVERLAPPED ov{};
    ov.hEvent = ks::CreateEventOnW(*own);
    ASSERT_NE(ov.hEvent, HANDLE(0));
    EXPECT_FALSE(ks::DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, nullptr, &ov));
    ASSERT_EQ(ks::GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(ks::CloseHandle(ov.hEvent));
    if (freed) own.reset();
    EXPECT_TRUE(object->CompleteOldest());
    if (own) EXPECT_EQ(own->WaitFor(0), wrTimeout);
    uint32_t transferred = 0;
    EXPECT_TRUE(ks::GetOverlappedResult(0, &ov, &transferred, false));
  }
  ks::CloseHandle(h);
}

// A completion on the driver's thread publishes the outcome before it sets
// the event: a caller that sees the outcome, closes the handle and frees its
// event at once must not race the set still under way.
TEST(KsEventSignal, ClosingRightAfterACompletionSeenOnAnotherThreadEndsItsSet) {
  TFakeDriverScope fake("\\\\?\\onrace#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\onrace#0", &object);
  object->Answer = ERROR_IO_PENDING;
  KSPROPERTY req = KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  uint8_t value[4] = {};
  for (int32_t round = 0; round < 300; ++round) {
    auto own = std::make_unique<TEvent>(false, false);
    OVERLAPPED ov{};
    ov.hEvent = ks::CreateEventOnW(*own);
    ASSERT_FALSE(ks::DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, nullptr, &ov));
    std::thread driver([&] { object->CompleteOldest(); });
    uint32_t transferred = 0;
    while (!ks::GetOverlappedResult(0, &ov, &transferred, false)) ASSERT_EQ(ks::GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_TRUE(ks::CloseHandle(ov.hEvent));
    own.reset();
    driver.join();
  }
  ks::CloseHandle(h);
}

}  // namespace
}  // namespace kyx
