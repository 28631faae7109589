#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kyx
