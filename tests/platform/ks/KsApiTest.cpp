/*
 * Exercises the ks layer's Win32-style calls from a single thread: device requests, handles, pins,
 * events and memory. Tests that need a driver register a fake one for a path prefix, open a handle
 * through it, and script the object behind that handle by setting what it answers or what it does
 * during a call. The request then travels from the handle through the layer to the object, and the
 * test compares what came back with what the object recorded. Failures show in the return value
 * and in the last error, which has to be read before another call replaces it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

#include "platform/rtl/ClockService.h"
#include "tests/platform/ks/KsFakeDriver.h"

namespace kyx {
namespace {

using namespace kyx::ks;
using kstest::TFakeCall;
using kstest::TFakeDriverScope;
using kstest::TFakeObject;

// Serves wherever a well-formed input is enough. The routing and pin tests send it with stream
// codes too, so the control code picks the object call and not the contents of this struct.
KSPROPERTY KsApiTestRequest() { return KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET}; }

TEST(KsDeviceIoControl, RoutesEachCodeToItsObjectCall) {
  TFakeDriverScope fake("\\\\?\\route#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\route#0", &object);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const struct {
    uint32_t Code;
    TFakeCall Call;
  } cases[] = {{IOCTL_KS_PROPERTY, TFakeCall::Property},     {IOCTL_KS_ENABLE_EVENT, TFakeCall::EnableEvent},
               {IOCTL_KS_DISABLE_EVENT, TFakeCall::DisableEvent}, {IOCTL_KS_READ_STREAM, TFakeCall::Stream},
               {IOCTL_KS_WRITE_STREAM, TFakeCall::Stream}};
  KSPROPERTY req = KsApiTestRequest();
  uint32_t value = 0, got = 0;
  for (const auto& c : cases) {
    // Cleared in each round because the read and write rows both expect Stream: without this, the
    // write row would pass on what the read row left behind. LastCode then tells the two apart.
    object->LastCall = TFakeCall::None;
    EXPECT_TRUE(DeviceIoControl(h, c.Code, &req, sizeof(req), &value, sizeof(value), &got, nullptr)) << c.Code;
    EXPECT_EQ(object->LastCall, c.Call) << c.Code;
    EXPECT_EQ(object->LastCode, c.Code);
    EXPECT_EQ(got, 4u);
  }
  // Codes with no object call behind them. The last error is zeroed before each try, so the value
  // checked must come from this call and not from the round before.
  for (uint32_t code : {IOCTL_KS_METHOD, IOCTL_KS_RESET_STATE, 0u}) {
    const int32_t calls = object->Calls;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, code, &req, sizeof(req), &value, sizeof(value), &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(object->Calls, calls) << "the driver is not asked";
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST(KsDeviceIoControl, AnswersFollowTheSizeRuleAndFillTheRecord) {
  TFakeDriverScope fake("\\\\?\\answer#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\answer#0", &object);
  // Six bytes, so the needed size differs from the 4-byte buffer used below and a reported 6 can
  // only be the size of the value.
  object->Value = {10, 20, 30, 40, 50, 60};
  KSPROPERTY req = KsApiTestRequest();
  OVERLAPPED ov{};
  // Auto-reset and initially clear: the successful wait further down takes the signal again, and
  // the failure checks before it can rely on an unset event.
  ov.hEvent = CreateEventW(false, false);

  // Size query: no buffer, size 0.
  uint32_t got = 0;
  // Asking with no buffer and offering one that is too small give different errors,
  // ERROR_MORE_DATA here and ERROR_INSUFFICIENT_BUFFER below, but both report the 6 bytes needed.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), nullptr, 0, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(ov.Internal, ERROR_MORE_DATA) << "the record tells the outcome too";
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "a failure leaves the event alone";

  // Short buffer.
  uint8_t small[4] = {};
  got = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), small, sizeof(small), &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(small[0], 0) << "nothing written";

  // Exact size, with and without a record.
  for (bool overlapped : {true, false}) {
    uint8_t exact[6] = {};
    got = 0;
    // A marker that no answer here produces, so finding 6 afterwards proves that the layer wrote
    // the transferred size into the record.
    ov.InternalHigh = 99;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), exact, sizeof(exact), &got,
                                overlapped ? &ov : nullptr));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::vector<uint8_t>(exact, exact + 6), object->Value);
    if (overlapped) {
      EXPECT_EQ(ov.Internal, 0u);
      EXPECT_EQ(ov.InternalHigh, 6u);
      EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0) << "success sets the event";
      uint32_t transferred = 0;
      // The wait just above has already taken the event's signal, so this answer has to come from
      // the record itself.
      EXPECT_TRUE(GetOverlappedResult(h, &ov, &transferred, false));
      EXPECT_EQ(transferred, 6u);
    }
  }

  // A driver's own error code is passed on.
  object->Answer = ERROR_NOT_FOUND;
  // The outcome is kept in the record as well, so asking for the result afterwards fails with the
  // driver's code again instead of a general one.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), small, sizeof(small), &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  uint32_t transferred = 1;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &transferred, false));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  // A bad handle in the record or as the device.
  OVERLAPPED badEvent{};
  badEvent.hEvent = h;  // a file, not an event
  // The object would succeed again from here on, so the two failures below can only come from the
  // layer's handle checks. The unchanged call count shows that both are made before the driver is
  // reached.
  object->Answer = ERROR_SUCCESS;
  const int32_t calls = object->Calls;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), small, 6, &got, &badEvent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The opposite mix-up: a live event handle used as the device. A handle must be of the right
  // kind, not merely open.
  EXPECT_FALSE(DeviceIoControl(ov.hEvent, IOCTL_KS_PROPERTY, &req, sizeof(req), small, 6, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(object->Calls, calls);

  EXPECT_TRUE(CloseHandle(ov.hEvent));
  EXPECT_TRUE(CloseHandle(h));
}

TEST(KsDeviceIoControl, NoMoreItemsIsNotMistakenForPending) {
  // ERROR_NO_MORE_ITEMS has the value of STATUS_PENDING.
  TFakeDriverScope fake("\\\\?\\items#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\items#0", &object);
  // Both names stand for 259. A record whose Internal holds 259 could be read as still running,
  // and GetOverlappedResult would then answer ERROR_IO_INCOMPLETE for a request that has in fact
  // ended. The final error has to come back from both calls.
  object->Answer = ERROR_NO_MORE_ITEMS;
  KSPROPERTY req = KsApiTestRequest();
  OVERLAPPED ov{};
  uint32_t got = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), nullptr, 0, &got, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, false));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  CloseHandle(h);
}

TEST(KsHandles, DriversAreAskedInRegistrationOrder) {
  SetLastError(0);
  // No driver has claimed this path yet, which has to read as a missing file.
  EXPECT_EQ(CreateFileW("\\\\?\\nobody#0", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Registration order decides here: the path order#a1 matches both prefixes, while order#b1
  // matches only the second. Swapping these two lines would send the a paths to the other driver.
  TFakeDriverScope first("\\\\?\\order#a");
  TFakeDriverScope second("\\\\?\\order#");  // also claims what the first claims
  KsDriverRegister(first.Driver);             // twice changes nothing
  IRef<TFakeObject> object;
  const HANDLE a = first.Open("\\\\?\\order#a1", &object);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(object);
  EXPECT_FALSE(second.Driver->LastOpened) << "the first driver that claims the path opens it";
  const HANDLE b = second.Open("\\\\?\\order#b1", &object);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(object->Name, "\\\\?\\order#b1");

  // A driver that claims the path but refuses it: its answer stands.
  first.Driver->Refusal = ERROR_BUSY;
  // The second driver's prefix matches order#a2 as well, so a search that went on after a refusal
  // would open the path there and hide ERROR_BUSY.
  EXPECT_EQ(first.Open("\\\\?\\order#a2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);

  // Unregistered: its paths go to the next driver; handles stay open.
  EXPECT_TRUE(KsDriverUnregister(first.Driver.get()));
  EXPECT_FALSE(KsDriverUnregister(first.Driver.get()));
  // Forgets the object opened for order#b1, so that the one found after the next open must belong
  // to order#a3.
  second.Driver->LastOpened.reset();
  EXPECT_NE(second.Open("\\\\?\\order#a3", &object), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(object);
  KSPROPERTY req = KsApiTestRequest();
  uint32_t value = 0, got = 0;
  // Handle a was opened by the driver that is no longer registered. Requests on it still work,
  // because registration matters only when a path is opened.
  EXPECT_TRUE(DeviceIoControl(a, IOCTL_KS_PROPERTY, &req, sizeof(req), &value, 4, &got, nullptr));
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

TEST(KsHandles, HandlesAreNeverReusedAndClosedOnesFail) {
  TFakeDriverScope fake("\\\\?\\reuse#");
  std::set<HANDLE> seen;
  // File and event handles go into one set, so the 1000 values must differ across both kinds and
  // not just within each. Closing both in every round gives the layer the chance to hand a value
  // out again.
  for (int i = 0; i < 500; ++i) {
    const HANDLE f = fake.Open("\\\\?\\reuse#0");
    const HANDLE e = CreateEventW(true, false);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    ASSERT_NE(e, HANDLE(0));
    EXPECT_TRUE(seen.insert(f).second);
    EXPECT_TRUE(seen.insert(e).second);
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_TRUE(CloseHandle(e));
  }
  // This handle was closed long ago. Since values do not come back, a stale copy cannot reach an
  // object opened later; each call on it fails with ERROR_INVALID_HANDLE.
  const HANDLE closed = *seen.begin();
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  uint32_t got = 0;
  EXPECT_FALSE(DeviceIoControl(closed, IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Neither the value a failed open returns nor zero names an object, so closing them fails as
  // well.
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(0));
}

TEST(KsHandles, ACallInFlightKeepsItsObjectAfterTheHandleCloses) {
  TFakeDriverScope fake("\\\\?\\flight#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\flight#0", &object);
  // The driver's request closes the handle it came on, then answers; the
  // test's own reference is dropped first, so only the layer's keep the
  // object alive (AddressSanitizer sees a use after free otherwise).
  object->DuringCall = [](TFakeObject& AObject, IKsIo* AIo) {
    // Closing from inside the driver's own call tells the object at once, without waiting for the
    // call to end: ClosedCalls is already 1 on the next line. The value set after that must still
    // reach the caller.
    EXPECT_TRUE(CloseHandle(AIo->RequestGet().Handle));
    EXPECT_EQ(AObject.ClosedCalls, 1);
    AObject.Value = {7, 7, 7, 7};
  };
  TFakeObject* raw = object.get();
  object.reset();
  // The fake driver remembers the object it opened last, which is one more reference that would
  // keep it alive and hide a lifetime mistake.
  fake.Driver->LastOpened.reset();
  KSPROPERTY req = KsApiTestRequest();
  uint8_t value[4] = {};
  uint32_t got = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, &got, nullptr));
  EXPECT_EQ(value[0], 7);
  (void)raw;
}

TEST(KsHandles, ARequestKeptAfterItsHandleClosedEndsCancelled) {
  TFakeDriverScope fake("\\\\?\\late#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\late#0", &object);
  // The handle closes while the driver handles the request, which it then
  // keeps: nobody would ever finish it but the layer.
  object->DuringCall = [](TFakeObject&, IKsIo* AIo) { EXPECT_TRUE(CloseHandle(AIo->RequestGet().Handle)); };
  // The object reports the request as pending only after its handle is gone. Cancelling at close
  // time is therefore not enough; the layer must also look at the handle's state once the driver
  // has returned.
  object->Answer = ERROR_IO_PENDING;
  KSPROPERTY req = KsApiTestRequest();
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(false, false);
  uint8_t value[4] = {};
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // A wait of zero succeeds although the call has just reported pending: the request was already
  // cancelled and its event set before DeviceIoControl returned.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  uint32_t got = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, false));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  // The fake still holds the request and can complete it, so this returns true, but the outcome
  // was settled by the cancellation and the caller's buffer is left as it was.
  EXPECT_TRUE(object->CompleteOldest());
  EXPECT_EQ(value[0], 0) << "the driver's late completion writes nothing";

  // The same without a record: the caller is not left waiting.
  const HANDLE h2 = fake.Open("\\\\?\\late#1", &object);
  object->DuringCall = [](TFakeObject&, IKsIo* AIo) { EXPECT_TRUE(CloseHandle(AIo->RequestGet().Handle)); };
  object->Answer = ERROR_IO_PENDING;
  // With no record to look at later, the caller gets the final ERROR_OPERATION_ABORTED from the
  // call itself and never sees ERROR_IO_PENDING.
  EXPECT_FALSE(DeviceIoControl(h2, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(object->CompleteOldest());  // the driver lets go of it
  CloseHandle(ov.hEvent);
}

TEST(KsPins, ConnectSizeComesFromTheDataFormatAndChildrenGetTheirOwnRequests) {
  TFakeDriverScope fake("\\\\?\\pins#");
  IRef<TFakeObject> filter;
  const HANDLE hf = fake.Open("\\\\?\\pins#0", &filter);
  KSPIN_CONNECT_WAVEFORMATEXTENSIBLE connect{};
  // The format follows the connect header in memory, and the size passed to the filter is derived
  // from this field. With FormatSize 64, as used below, the filter sees 136 bytes: 72 of header
  // plus 64 of format.
  connect.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
  HANDLE pin = 0;
  ASSERT_EQ(KsCreatePin(hf, &connect.Connect, GENERIC_WRITE, &pin), ERROR_SUCCESS);
  EXPECT_EQ(filter->LastConnectSize, sizeof(connect));
  // Held separately because the filter remembers just its latest child, and the second pin created
  // below takes that place.
  IRef<TFakeObject> pinObject = filter->LastChild;
  ASSERT_TRUE(pinObject);

  // One byte less than a bare KSDATAFORMAT, which is 64 bytes and the smallest size accepted.
  // LastConnectSize is zeroed next so that a call to the filter would show.
  connect.DataFormat.FormatSize = 63;
  filter->LastConnectSize = 0;
  HANDLE other = 0;
  EXPECT_EQ(KsCreatePin(hf, &connect.Connect, GENERIC_WRITE, &other), ERROR_INVALID_PARAMETER);
  // A failed creation overwrites the output with INVALID_HANDLE_VALUE, so the caller is not left
  // with the 0 it started from.
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(filter->LastConnectSize, 0u) << "the filter is not asked";
  connect.DataFormat.FormatSize = 64;
  EXPECT_EQ(KsCreatePin(hf, &connect.Connect, GENERIC_WRITE, &other), ERROR_SUCCESS);
  EXPECT_EQ(filter->LastConnectSize, 136u);
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_EQ(KsCreatePin(pin + 1000, &connect.Connect, GENERIC_WRITE, &other), ERROR_INVALID_HANDLE);

  KSALLOCATOR_FRAMING framing{};
  framing.Frames = 8;
  HANDLE allocator = 0;
  // Allocators are created on a pin and not on the filter, so the framing and the new child are
  // recorded by the pin's object.
  ASSERT_EQ(KsCreateAllocator(pin, &framing, &allocator), ERROR_SUCCESS);
  EXPECT_EQ(pinObject->LastFramingFrames, 8u);
  IRef<TFakeObject> allocatorObject = pinObject->LastChild;
  EXPECT_EQ(KsCreateAllocator(allocator + 1000, &framing, &other), ERROR_INVALID_HANDLE);

  // Requests reach the object behind each handle and no other.
  KSPROPERTY req = KsApiTestRequest();
  uint32_t value = 0, got = 0;
  const int32_t filterCalls = filter->Calls;
  EXPECT_TRUE(DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, &req, sizeof(req), &value, 4, &got, nullptr));
  EXPECT_EQ(pinObject->LastCall, TFakeCall::Stream);
  EXPECT_TRUE(DeviceIoControl(allocator, IOCTL_KS_PROPERTY, &req, sizeof(req), &value, 4, &got, nullptr));
  EXPECT_EQ(allocatorObject->LastCall, TFakeCall::Property);
  EXPECT_EQ(filter->Calls, filterCalls);

  // Closing a child tells only the child.
  EXPECT_TRUE(CloseHandle(pin));
  // The allocator was created through this pin, yet closing the pin does not close it. Each handle
  // has its own life and must be closed by itself.
  EXPECT_EQ(pinObject->ClosedCalls, 1);
  EXPECT_EQ(filter->ClosedCalls, 0);
  EXPECT_EQ(allocatorObject->ClosedCalls, 0);
  EXPECT_TRUE(CloseHandle(allocator));
  EXPECT_TRUE(CloseHandle(hf));
  EXPECT_EQ(filter->ClosedCalls, 1);
}

TEST(KsSynchronousDeviceControl, AnswersHResultsAndTheNeededSize) {
  TFakeDriverScope fake("\\\\?\\sync#");
  IRef<TFakeObject> object;
  const HANDLE h = fake.Open("\\\\?\\sync#0", &object);
  KSPROPERTY req = KsApiTestRequest();
  uint32_t got = 0;
  // 0x800700EA is ERROR_MORE_DATA, 234 or 0xEA, wrapped as a Win32 HRESULT. The size query still
  // reports the 4 bytes needed although the result is a failure code.
  EXPECT_EQ(KsSynchronousDeviceControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), nullptr, 0, &got),
            static_cast<HRESULT>(0x800700EAu));
  EXPECT_EQ(got, 4u);
  uint8_t value[4] = {};
  EXPECT_EQ(KsSynchronousDeviceControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, &got), S_OK);
  EXPECT_EQ(value[3], 4);
  EXPECT_EQ(KsSynchronousDeviceControl(h, IOCTL_KS_METHOD, &req, sizeof(req), value, 4, &got),
            HResultFromWin32(ERROR_INVALID_FUNCTION));
  // ERROR_INVALID_HANDLE is 6, which becomes 0x80070006 as an HRESULT, the same value as E_HANDLE.
  EXPECT_EQ(KsSynchronousDeviceControl(h + 1000, IOCTL_KS_PROPERTY, &req, sizeof(req), value, 4, &got), E_HANDLE);
  CloseHandle(h);
}

TEST(KsEventWait, CountsHandlesAndTheLowestSignalledIndexWins) {
  std::vector<HANDLE> events;
  // One more than the 64 handles a wait accepts, so the rejected count of 65 further down still
  // has real handles behind every entry.
  for (int i = 0; i < 65; ++i) events.push_back(CreateEventW(false, false));

  EXPECT_EQ(WaitForMultipleObjects(1, events.data(), false, 0), WAIT_TIMEOUT);
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(1, events.data(), false, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT) << "auto-reset";

  // Set in the order 63, 17, 40 but reported as 17, 40, 63: the index decides and not the time of
  // signalling. Each wait clears only the event it returns, so the others stay set for the next
  // wait.
  SetEvent(events[63]);
  SetEvent(events[17]);
  SetEvent(events[40]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, INFINITE), WAIT_OBJECT_0 + 17);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, INFINITE), WAIT_OBJECT_0 + 40);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), false, 0), WAIT_TIMEOUT);

  for (uint32_t count : {0u, 65u}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(count, events.data(), false, 0), WAIT_FAILED) << count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, events.data(), true, 0), WAIT_FAILED) << "waiting for all is not supported";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  TFakeDriverScope fake("\\\\?\\wait#");
  const HANDLE file = fake.Open("\\\\?\\wait#0");
  const HANDLE mixed[] = {events[1], file};
  // The usable event comes first in the array and is already set. The wait must check the second
  // handle before it takes any signal, or this one would be lost in a call that fails.
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, false, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0) << "a failed wait takes no signal";
  CloseHandle(file);

  const HANDLE manual = CreateEventW(true, true);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays set";
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  for (HANDLE e : events) EXPECT_TRUE(CloseHandle(e));
  // The handles are checked even when the timeout is zero, so a closed event gives WAIT_FAILED and
  // not WAIT_TIMEOUT.
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The wait until the caller's own alarm: WAIT_TIMEOUT once it rang (on the
// clock service the alarm came from), a signalled handle first, and the
// same checks of the handles as the timed wait.
TEST(KsEventWait, TheCallersAlarmEndsTheWait) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope{IRef<IClockService>(clock.get())};
  // Due at counter 0, so it has already rung when the first wait begins and that wait ends at
  // once.
  std::unique_ptr<IClockAlarm> alarm = clock->AlarmCreate(0);
  const HANDLE events[] = {CreateEventW(false, false), CreateEventW(false, false)};
  EXPECT_EQ(WaitForMultipleObjects(2, events, *alarm), WAIT_TIMEOUT) << "a rung alarm";
  // Set 1'000'000 counts ahead, which the 1 ms advance below covers. Until then the alarm is quiet
  // and the signalled event ends the wait; that wait also clears the event, so afterwards only the
  // alarm is left to end the next one.
  alarm->Set(clock->PerformanceCounter() + 1'000'000);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, *alarm), WAIT_OBJECT_0 + 1);
  clock->Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(WaitForMultipleObjects(2, events, *alarm), WAIT_TIMEOUT);
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(0, events, *alarm), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (HANDLE e : events) EXPECT_TRUE(CloseHandle(e));
  // The alarm has rung by now, so WAIT_FAILED instead of WAIT_TIMEOUT shows that bad handles are
  // reported ahead of the alarm.
  EXPECT_EQ(WaitForMultipleObjects(2, events, *alarm), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KsEventSignal, DriversSetEventsTheCallerMayHaveClosed) {
  const HANDLE e = CreateEventW(false, false);
  // The signal refers to the event object and not to the handle value. A driver can therefore hold
  // it past CloseHandle, whereas a new one can no longer be obtained from the closed handle.
  IRef<IKsEventSignal> signal = KsEventSignalGet(e);
  ASSERT_TRUE(signal);
  signal->Set();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(e));
  signal->Set();  // still a live object
  EXPECT_FALSE(KsEventSignalGet(e));
  TFakeDriverScope fake("\\\\?\\signal#");
  const HANDLE file = fake.Open("\\\\?\\signal#0");
  // An open handle of another kind gives an empty reference, so callers have to test the result
  // before using it.
  EXPECT_FALSE(KsEventSignalGet(file));
  CloseHandle(file);
}

TEST(KsMemory, VirtualBlocksArePageAlignedAndZeroed) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Less than a page, exactly one page, and a size that ends inside a page: with 4096-byte pages
  // the last is 12305 bytes.
  for (size_t size : {size_t(1), page, 3 * page + 17}) {
    auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_NOCACHE));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    bool zero = true;
    for (size_t i = 0; i < size; ++i) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    // Writing to the whole block shows that all of it is usable, up to the last byte asked for.
    std::memset(p, 0xAB, size);
    EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE)) << "size must be 0";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Only the address that VirtualAlloc returned, with size 0, releases a block. The refused
    // attempts must leave it allocated, or the correct call after them would fail.
    EXPECT_FALSE(VirtualFree(p + 1, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE)) << "freed already";
  }
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // GMEM_FIXED does not ask for zeroed memory as GPTR does, but the layer clears the block for
  // both and the test holds it to that.
  for (uint32_t flags : {GPTR, GMEM_FIXED}) {
    auto* g = static_cast<uint8_t*>(GlobalAlloc(flags, 100));
    ASSERT_NE(g, nullptr);
    bool zero = true;
    for (int i = 0; i < 100; ++i) zero = zero && g[i] == 0;
    EXPECT_TRUE(zero);
    // GlobalFree reports success with null; a non-null result would be the block it failed to
    // free.
    EXPECT_EQ(GlobalFree(g), nullptr);
  }
}

}  // namespace
}  // namespace kyx
