/*
 * Checks the ks layer when requests, completions, cancellations and waits meet on different
 * threads. The fixture's fake object answers ERROR_IO_PENDING and keeps each request until a test
 * thread completes it or the layer cancels it. The outcome then reaches the caller through the
 * record, its event and the buffer. Helper threads are joined before the objects they use go away,
 * and where order matters the tests wait for a known state before going on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/rtl/ClockService.h"
#include "tests/platform/ks/KsFakeDriver.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using kstest::TFakeDriverScope;
using kstest::TFakeObject;

// Waits (in real time, briefly) until the fake keeps ACount requests.
bool KsConcurrencyKeptAwait(TFakeObject& AObject, int32_t ACount) {
  // Gives up after 10000 sleeps of 1 ms, at least ten seconds, so a request that never arrives
  // fails the test instead of hanging it. Callers need this because completing before the request
  // is kept would find nothing to complete.
  for (int i = 0; i < 10000; ++i) {
    if (AObject.KeptCount() == ACount) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Gives each test one open handle whose object leaves requests pending and completes them with the
// bytes 9, 8, 7, 6. The handle is closed in TearDown, while the fake driver and the object still
// exist.
class KsIoConcurrency : public testing::Test {
protected:
  void SetUp() override {
    FHandle = FFake.Open("\\\\?\\concurrency#0", &FObject);
    ASSERT_NE(FHandle, INVALID_HANDLE_VALUE);
    FObject->Answer = ERROR_IO_PENDING;
    FObject->Value = {9, 8, 7, 6};
  }
  void TearDown() override { ks::CloseHandle(FHandle); }

  // Starts a pending read into ABuffer on ARecord (with a fresh event).
  void ReadStart(OVERLAPPED& ARecord, uint8_t (&ABuffer)[4]) {
    // Clears what an earlier request left, including hEvent, so the event has to be created after
    // this. The record and the buffer belong to the caller and must stay in place until the
    // request ends, because the completion writes to both.
    ARecord = OVERLAPPED{};
    ARecord.hEvent = ks::CreateEventW(false, false);
    uint32_t got = 0;
    EXPECT_FALSE(ks::DeviceIoControl(FHandle, IOCTL_KS_READ_STREAM, &FRequest, sizeof(FRequest), ABuffer, 4, &got,
                                     &ARecord));
    EXPECT_EQ(ks::GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(ARecord.Internal, STATUS_PENDING);
  }

  TFakeDriverScope FFake{"\\\\?\\concurrency#"};
  IRef<TFakeObject> FObject;
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  KSSTREAM_HEADER FRequest{};
};

TEST_F(KsIoConcurrency, PendingRequestCompletesFromAnotherThread) {
  OVERLAPPED ov;
  uint8_t buffer[4] = {};
  ReadStart(ov, buffer);
  uint32_t got = 77;
  // Without waiting, a running request is reported as ERROR_IO_INCOMPLETE and not as a failure of
  // the request itself.
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &ov, &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(ks::WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);

  std::thread driver([&] {
    // The pause gives the main thread time to start waiting first. The result does not depend on
    // it, since a completion that comes early leaves the event set.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(FObject->CompleteOldest());
  });
  // Waits on the record's event; the driver's writes are seen afterwards.
  EXPECT_TRUE(ks::GetOverlappedResult(FHandle, &ov, &got, true));
  driver.join();
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 4u);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[3], 6);
  EXPECT_EQ(ks::WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT) << "the wait took the signal";
  EXPECT_TRUE(ks::GetOverlappedResult(FHandle, &ov, &got, false)) << "a finished record answers again";

  // Waiting on the event directly, as the stream path does; a failure
  // completes the same way.
  ReadStart(ov, buffer);
  // This completion can land before or after the wait below begins. The event keeps the signal
  // until a wait takes it, so both orders work.
  std::thread failing([&] { EXPECT_TRUE(FObject->CompleteOldest(ERROR_DEVICE_NOT_CONNECTED)); });
  EXPECT_EQ(ks::WaitForSingleObject(ov.hEvent, 10000), WAIT_OBJECT_0);
  failing.join();
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &ov, &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  ks::CloseHandle(ov.hEvent);
}

TEST_F(KsIoConcurrency, CallerWithoutRecordWaitsForTheOutcome) {
  std::thread driver([&] {
    // The main thread is about to block inside DeviceIoControl, so the completion must come from
    // here, and only once the object holds the request.
    ASSERT_TRUE(KsConcurrencyKeptAwait(*FObject, 1));
    FObject->CompleteOldest();
  });
  uint8_t buffer[4] = {};
  uint32_t got = 0;
  EXPECT_TRUE(ks::DeviceIoControl(FHandle, IOCTL_KS_PROPERTY, &FRequest, sizeof(FRequest), buffer, 4, &got, nullptr));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buffer[1], 8);
  driver.join();

  std::thread sync([&] {
    ASSERT_TRUE(KsConcurrencyKeptAwait(*FObject, 1));
    FObject->CompleteOldest();
  });
  // The HRESULT wrapper also waits for a pending request and returns its final outcome, so callers
  // never have to deal with a pending code.
  EXPECT_EQ(ks::KsSynchronousDeviceControl(FHandle, IOCTL_KS_PROPERTY, &FRequest, sizeof(FRequest), buffer, 4, &got),
            S_OK);
  EXPECT_EQ(got, 4u);
  sync.join();
}

TEST_F(KsIoConcurrency, ClosingTheHandleCancelsWhatIsPending) {
  for (bool respects : {true, false}) {
    SCOPED_TRACE(respects ? "driver gives up its requests" : "driver ignores Closed");
    IRef<TFakeObject> object;
    const HANDLE h = FFake.Open("\\\\?\\concurrency#1", &object);
    object->Answer = ERROR_IO_PENDING;
    // When false, the object holds on to its requests after being told of the close, so the layer
    // must end them without the driver's help.
    object->RespectsCancel = respects;
    OVERLAPPED ov[2] = {};
    uint8_t buffers[2][4] = {};
    for (int i = 0; i < 2; ++i) {
      ov[i].hEvent = ks::CreateEventW(false, false);
      EXPECT_FALSE(ks::DeviceIoControl(h, IOCTL_KS_READ_STREAM, &FRequest, sizeof(FRequest), buffers[i], 4, nullptr,
                                       &ov[i]));
    }
    // A caller waiting on another thread is woken with the cancellation.
    std::atomic<uint32_t> waited{0};
    std::thread waiter([&] { waited = ks::WaitForSingleObject(ov[0].hEvent, 10000); });
    EXPECT_TRUE(ks::CloseHandle(h));
    waiter.join();
    EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
    EXPECT_EQ(object->ClosedCalls, 1);
    for (int i = 0; i < 2; ++i) {
      uint32_t got = 5;
      // The handle is closed and, for the first record, the waiter thread has already taken the
      // event's signal. Asking with wait set must still return at once, from the outcome stored in
      // the record, and must replace the 5 with 0.
      EXPECT_FALSE(ks::GetOverlappedResult(h, &ov[i], &got, true));
      EXPECT_EQ(ks::GetLastError(), ERROR_OPERATION_ABORTED);
      EXPECT_EQ(got, 0u);
    }
    // A careless driver that completes later finds its requests done and
    // leaves the buffers alone.
    while (object->CompleteOldest()) {
    }
    for (auto& buffer : buffers) EXPECT_EQ(buffer[0], 0);
    for (auto& record : ov) {
      EXPECT_EQ(record.Internal, ERROR_OPERATION_ABORTED);
      ks::CloseHandle(record.hEvent);
    }
  }
}

TEST_F(KsIoConcurrency, CancelIoExCancelsOneRecordOrAll) {
  OVERLAPPED ov[3];
  uint8_t buffers[3][4] = {};
  for (int i = 0; i < 3; ++i) ReadStart(ov[i], buffers[i]);
  // Cancels the middle request, so an implementation that always took the oldest or the newest
  // would be caught. The first stays the oldest and is the one completed below.
  EXPECT_TRUE(ks::CancelIoEx(FHandle, &ov[1]));
  EXPECT_EQ(FObject->CancelCalls, 1);
  uint32_t got = 0;
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &ov[1], &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &ov[0], &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_IO_INCOMPLETE) << "the others stay pending";
  EXPECT_FALSE(ks::CancelIoEx(FHandle, &ov[1]));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);

  // The oldest completes normally from a worker; then all the rest is cancelled.
  std::thread driver([&] { FObject->CompleteOldest(); });
  EXPECT_TRUE(ks::GetOverlappedResult(FHandle, &ov[0], &got, true));
  driver.join();
  EXPECT_TRUE(ks::CancelIoEx(FHandle, nullptr));
  EXPECT_EQ(FObject->CancelCalls, 2) << "only the one still pending";
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &ov[2], &got, true));
  EXPECT_EQ(ks::GetLastError(), ERROR_OPERATION_ABORTED);
  // With nothing pending, cancelling everything fails with ERROR_NOT_FOUND, just as naming a
  // finished record does.
  EXPECT_FALSE(ks::CancelIoEx(FHandle, nullptr));
  EXPECT_EQ(ks::GetLastError(), ERROR_NOT_FOUND);
  EXPECT_EQ(FObject->KeptCount(), 0);
  EXPECT_EQ(buffers[0][0], 9);
  EXPECT_EQ(buffers[2][0], 0);
  for (auto& record : ov) ks::CloseHandle(record.hEvent);
}

TEST_F(KsIoConcurrency, CompletionRacingCloseEndsEachRequestOnce) {
  // A driver thread completes while the main thread closes: each request
  // ends exactly once, as completed or as cancelled, and its event is set.
  for (int round = 0; round < 200; ++round) {
    IRef<TFakeObject> object;
    const HANDLE h = FFake.Open("\\\\?\\concurrency#race", &object);
    object->Answer = ERROR_IO_PENDING;
    OVERLAPPED ov{};
    ov.hEvent = ks::CreateEventW(true, false);
    uint8_t buffer[4] = {};
    ASSERT_FALSE(ks::DeviceIoControl(h, IOCTL_KS_READ_STREAM, &FRequest, sizeof(FRequest), buffer, 4, nullptr, &ov));
    std::thread driver([&] { object->CompleteOldest(); });
    ks::CloseHandle(h);
    driver.join();
    ASSERT_EQ(ks::WaitForSingleObject(ov.hEvent, 10000), WAIT_OBJECT_0);
    uint32_t got = 0;
    // Both endings are valid, but not a mixture: a completed request must have its full size and
    // data, and a failed one must report the cancellation.
    if (ks::GetOverlappedResult(h, &ov, &got, false)) {
      EXPECT_EQ(got, 4u);
      EXPECT_EQ(buffer[0], 9);
    } else {
      EXPECT_EQ(ks::GetLastError(), ERROR_OPERATION_ABORTED);
    }
    ks::CloseHandle(ov.hEvent);
  }
}

TEST(KsLastErrorThread, EachThreadKeepsItsOwnLastError) {
  ks::SetLastError(ERROR_BUSY);
  std::atomic<uint32_t> before{1}, after{1};
  std::thread other([&] {
    // A new thread starts with 0 and does not inherit ERROR_BUSY. The failure it causes next must
    // not reach the main thread either.
    before = ks::GetLastError();
    EXPECT_FALSE(ks::CloseHandle(INVALID_HANDLE_VALUE));
    after = ks::GetLastError();
  });
  other.join();
  EXPECT_EQ(before.load(), 0u);
  EXPECT_EQ(after.load(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ks::GetLastError(), ERROR_BUSY);
}

TEST(KsEventWaitThread, TimeOutsFollowTheClockServiceAndSignalsWakeWaiters) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope(clock);
  HANDLE events[3] = {ks::CreateEventW(false, false), ks::CreateEventW(false, false), ks::CreateEventW(false, false)};

  // Differs from the results expected below, so reading it back means that the waiter has not
  // returned yet.
  constexpr uint32_t CNotYet = 0xDEAD;
  std::atomic<uint32_t> result{CNotYet};
  std::thread waiter([&] { result = ks::WaitForMultipleObjects(3, events, false, 100); });
  // The waiter has to be waiting on the clock before time moves. If the 99 ms passed first, its
  // deadline would be at 199 ms and the final 1 ms step would not end the wait.
  ASSERT_TRUE(clock->WaitersAwait(1));
  clock->Advance(99ms);
  // Real time, not clock time: a waiter woken too early gets a chance to store its result before
  // the check.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result.load(), CNotYet) << "still waiting before the deadline";
  clock->Advance(1ms);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);

  // A signal from another thread ends an unlimited wait.
  std::thread sleeper([&] { result = ks::WaitForMultipleObjects(3, events, false, ks::INFINITE); });
  // Lets the sleeper block first in the usual case. If the event is set earlier, it stays set and
  // the wait returns the same index.
  std::this_thread::sleep_for(10ms);
  ks::SetEvent(events[2]);
  sleeper.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0 + 2);
  for (HANDLE e : events) ks::CloseHandle(e);
}

}  // namespace
}  // namespace kyx
