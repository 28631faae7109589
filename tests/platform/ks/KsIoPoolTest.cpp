// The request records of the layer come from a pool, so that a stream's
// requests on the real-time thread allocate nothing once the pool holds as
// many records as are ever in flight: no allocation on the warmed path, a
// reused record starts fresh and lets go of its handle's object, the pool
// never shrinks, and threads that submit and complete at once share it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/KsHandleTable.h"
#include "tests/platform/ks/KsFakeDriver.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using kstest::TFakeDriverScope;
using kstest::TFakeObject;

// The request the fake driver saw last (tests here run one at a time).
IKsIo* GKsIoPoolTestSeen = nullptr;

void KsIoPoolTestRemember(TFakeObject& /*AObject*/, IKsIo* AIo) { GKsIoPoolTestSeen = AIo; }

// Completes the requests the fake keeps, from its own thread, as a driver's
// interrupt would, until told to stop. It counts its own allocations.
class TKsIoPoolTestCompleter {
public:
  explicit TKsIoPoolTestCompleter(std::vector<IRef<TFakeObject>> AObjects) : FObjects(std::move(AObjects)) {
    FThread = std::thread([this] {
      test::TAllocationGuard guard;
      while (!FStop.load(std::memory_order_acquire)) {
        bool any = false;
        for (const IRef<TFakeObject>& object : FObjects) any = object->CompleteOldest() || any;
        if (!any) std::this_thread::yield();
      }
      FAllocations = guard.Allocations() + guard.Deallocations();
    });
  }
  ~TKsIoPoolTestCompleter() { Stop(); }
  // The allocations and frees of the completing thread.
  int64_t Stop() {
    if (FThread.joinable()) {
      FStop.store(true, std::memory_order_release);
      FThread.join();
    }
    return FAllocations;
  }

private:
  std::vector<IRef<TFakeObject>> FObjects;
  std::atomic<bool> FStop{false};
  int64_t FAllocations = 0;
  std::thread FThread;
};

class KsIoPool : public testing::Test {
protected:
  void SetUp() override {
    FHandle = FFake.Open("\\\\?\\pool#0", &FObject);
    ASSERT_NE(FHandle, INVALID_HANDLE_VALUE);
    FObject->Value = {9, 8, 7, 6};
    FRecord.hEvent = ks::CreateEventW(false, false);
  }
  void TearDown() override {
    ks::CloseHandle(FRecord.hEvent);
    if (FHandle != INVALID_HANDLE_VALUE) ks::CloseHandle(FHandle);
  }

  bool Read(OVERLAPPED& ARecord) {
    uint32_t got = 0;
    return ks::DeviceIoControl(FHandle, IOCTL_KS_READ_STREAM, &FRequest, sizeof(FRequest), FBuffer, 4, &got,
                               &ARecord);
  }

  TFakeDriverScope FFake{"\\\\?\\pool#"};
  IRef<TFakeObject> FObject;
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  OVERLAPPED FRecord{};
  KSSTREAM_HEADER FRequest{};
  uint8_t FBuffer[4] = {};
};

TEST_F(KsIoPool, AReusedRecordStartsFreshAndLetsGoOfItsHandle) {
  FObject->DuringCall = &KsIoPoolTestRemember;
  FObject->Answer = ERROR_IO_PENDING;
  ASSERT_FALSE(Read(FRecord));
  IKsIo* first = GKsIoPoolTestSeen;
  ASSERT_NE(first, nullptr);
  first->Complete(ERROR_GEN_FAILURE, 2);
  ASSERT_TRUE(FObject->CompleteOldest());  // lets go of the driver's reference
  uint32_t got = 0;
  EXPECT_FALSE(ks::GetOverlappedResult(FHandle, &FRecord, &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(got, 2u);

  // A second handle: the record that just went back to the pool serves it,
  // with nothing of the first request left.
  IRef<TFakeObject> second;
  const HANDLE h2 = FFake.Open("\\\\?\\pool#1", &second);
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  const int32_t held = second->RefCount();
  second->DuringCall = &KsIoPoolTestRemember;
  second->Answer = ERROR_IO_PENDING;
  const ks::TKsIoPoolCounts before = ks::KsIoPoolCountsGet();
  OVERLAPPED record2{};
  record2.hEvent = ks::CreateEventW(true, false);
  uint8_t out[8] = {};
  ASSERT_FALSE(ks::DeviceIoControl(h2, IOCTL_KS_WRITE_STREAM, nullptr, 0, out, sizeof(out), &got, &record2));
  ASSERT_EQ(ks::GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(GKsIoPoolTestSeen, first) << "the pooled record was not reused";
  EXPECT_EQ(ks::KsIoPoolCountsGet().Records, before.Records);
  EXPECT_FALSE(GKsIoPoolTestSeen->CompletedCheck());
  const TKsIoRequest& request = GKsIoPoolTestSeen->RequestGet();
  EXPECT_EQ(request.Handle, h2);
  EXPECT_EQ(request.IoControlCode, IOCTL_KS_WRITE_STREAM);
  EXPECT_EQ(request.Output, out);
  EXPECT_EQ(request.OutputSize, sizeof(out));
  EXPECT_EQ(request.Input, nullptr);
  EXPECT_FALSE(ks::GetOverlappedResult(h2, &record2, &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(ks::WaitForSingleObject(record2.hEvent, 0), WAIT_TIMEOUT);
  // It is on its own handle's pending list, so cancelling finds it.
  EXPECT_TRUE(ks::CancelIoEx(h2, &record2));
  EXPECT_FALSE(ks::GetOverlappedResult(h2, &record2, &got, false));
  EXPECT_EQ(ks::GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(ks::WaitForSingleObject(record2.hEvent, 0), WAIT_OBJECT_0);

  // Once the handle is closed and its request over, nothing of the layer
  // holds the driver's object any more, the pooled record included.
  EXPECT_TRUE(ks::CloseHandle(h2));
  EXPECT_EQ(second->RefCount(), held - 1);
  ks::CloseHandle(record2.hEvent);
}

// What one round of requests answered, checked once the strict scope ended
// (a failed check allocates its message).
struct TKsIoPoolTestRound {
  bool Sent = true;
  uint32_t SentError = 0;
  bool Collected = false;
  uint32_t CollectedError = 0;
  uint32_t Transferred = 0;
};

TEST_F(KsIoPool, WarmedOverlappedRequestsAllocateNothing) {
  // Completed by this thread, by another one while this one waits, answered
  // at once with data, refused at once.
  enum TKind { Later, Waited, Immediate, Refused, KindCount };
  auto round = [&](TKind AKind) {
    TKsIoPoolTestRound r;
    FObject->Answer = AKind == Immediate ? ERROR_SUCCESS : AKind == Refused ? ERROR_GEN_FAILURE : ERROR_IO_PENDING;
    r.Sent = Read(FRecord);
    r.SentError = ks::GetLastError();
    if (AKind == Later) FObject->CompleteOldest();
    r.Collected = ks::GetOverlappedResult(FHandle, &FRecord, &r.Transferred, AKind == Waited);
    r.CollectedError = ks::GetLastError();
    return r;
  };
  auto check = [](TKind AKind, const TKsIoPoolTestRound& r) {
    SCOPED_TRACE(AKind);
    if (AKind == Immediate || AKind == Refused) {
      EXPECT_EQ(r.Sent, AKind == Immediate);
    } else {
      EXPECT_FALSE(r.Sent);
      EXPECT_EQ(r.SentError, ERROR_IO_PENDING);
    }
    EXPECT_EQ(r.Collected, AKind != Refused);
    if (AKind == Refused) {
      EXPECT_EQ(r.CollectedError, ERROR_GEN_FAILURE);
    } else {
      EXPECT_EQ(r.Transferred, 4u);
    }
  };

  // The completing thread may still hold the record it just finished while
  // this thread sends the next request: two records are in use at once.
  FObject->Answer = ERROR_IO_PENDING;
  OVERLAPPED second{};
  ASSERT_FALSE(Read(FRecord));
  ASSERT_FALSE(Read(second));
  while (FObject->CompleteOldest()) {
  }
  std::vector<TKsIoPoolTestRound> rounds(3 * KindCount);
  for (int pass = 0; pass < 2; ++pass) {
    const bool strict = pass == 1;
    for (int k = 0; k < KindCount; ++k) {
      const TKind kind = static_cast<TKind>(k);
      // Started outside the strict scope: starting a thread allocates.
      std::optional<TKsIoPoolTestCompleter> other;
      if (kind == Waited) other.emplace(std::vector<IRef<TFakeObject>>{FObject});
      if (strict) {
        test::TAllocationGuard guard(test::TAllocationGuard::Forbid);
        for (int i = 0; i < 3; ++i) rounds[3 * k + i] = round(kind);
      } else {
        check(kind, round(kind));
      }
      if (other) {
        EXPECT_EQ(other->Stop(), 0) << "the completing thread allocated";
      }
    }
  }
  for (int k = 0; k < KindCount; ++k)
    for (int i = 0; i < 3; ++i) check(static_cast<TKind>(k), rounds[3 * k + i]);
  EXPECT_EQ(FBuffer[0], 9);
}

TEST_F(KsIoPool, ThePoolGrowsOnlyWhenEmptyAndNeverShrinks) {
  FObject->Answer = ERROR_IO_PENDING;
  constexpr int CInFlight = 6;
  OVERLAPPED records[CInFlight]{};
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    const ks::TKsIoPoolCounts start = ks::KsIoPoolCountsGet();
    for (OVERLAPPED& r : records) ASSERT_FALSE(Read(r));
    const ks::TKsIoPoolCounts busy = ks::KsIoPoolCountsGet();
    // The free records were taken first; only the rest are new.
    EXPECT_EQ(busy.Records - start.Records, std::max<int64_t>(0, CInFlight - start.Free));
    EXPECT_EQ(busy.Free, std::max<int64_t>(0, start.Free - CInFlight));
    if (burst == 1) {
      EXPECT_EQ(busy.Records, start.Records) << "the second burst needed new records";
    }
    while (FObject->CompleteOldest()) {
    }
    const ks::TKsIoPoolCounts done = ks::KsIoPoolCountsGet();
    EXPECT_EQ(done.Records, busy.Records);
    EXPECT_EQ(done.Free, busy.Free + CInFlight);
    for (OVERLAPPED& r : records) {
      uint32_t got = 0;
      EXPECT_TRUE(ks::GetOverlappedResult(FHandle, &r, &got, false));
      EXPECT_EQ(got, 4u);
    }
  }
}

// Submitting threads (overlapped and waiting ones) and completing threads
// take and return records at once; under ThreadSanitizer this checks the
// pool's hand-over between threads.
TEST(KsIoPoolConcurrency, SubmittersAndCompletersShareThePool) {
  TFakeDriverScope fake("\\\\?\\poolthreads#");
  constexpr int CSubmitters = 4;
  constexpr int CCompleters = 2;
  constexpr int CRequests = 500;
  std::vector<IRef<TFakeObject>> objects(CSubmitters);
  std::vector<HANDLE> handles(CSubmitters);
  for (int i = 0; i < CSubmitters; ++i) {
    handles[i] = fake.Open("\\\\?\\poolthreads#" + std::to_string(i), &objects[i]);
    ASSERT_NE(handles[i], INVALID_HANDLE_VALUE);
    objects[i]->Answer = ERROR_IO_PENDING;
    objects[i]->Value = {uint8_t(i), 1, 2, 3};
  }
  const ks::TKsIoPoolCounts start = ks::KsIoPoolCountsGet();
  std::vector<std::unique_ptr<TKsIoPoolTestCompleter>> completers;
  for (int i = 0; i < CCompleters; ++i) completers.push_back(std::make_unique<TKsIoPoolTestCompleter>(objects));
  std::vector<int> wrong(CSubmitters, 0);
  // Closed only once the completers stopped: a completer that drops the last
  // reference to a closed event frees it, which is no steady state.
  std::vector<HANDLE> events(CSubmitters);
  for (HANDLE& e : events) e = ks::CreateEventW(false, false);
  std::vector<std::thread> submitters;
  for (int i = 0; i < CSubmitters; ++i) {
    submitters.emplace_back([&, i] {
      // Odd threads send without a record and wait inside the call.
      const bool overlapped = i % 2 == 0;
      OVERLAPPED record{};
      record.hEvent = overlapped ? events[i] : 0;
      KSSTREAM_HEADER header{};
      for (int n = 0; n < CRequests; ++n) {
        uint8_t buffer[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        uint32_t got = 0;
        bool ok = ks::DeviceIoControl(handles[i], IOCTL_KS_READ_STREAM, &header, sizeof(header), buffer, 4, &got,
                                      overlapped ? &record : nullptr);
        if (overlapped && !ok && ks::GetLastError() == ERROR_IO_PENDING)
          ok = ks::GetOverlappedResult(handles[i], &record, &got, true);
        if (!ok || got != 4 || buffer[0] != i || buffer[3] != 3) ++wrong[i];
      }
    });
  }
  for (std::thread& t : submitters) t.join();
  for (auto& c : completers) EXPECT_EQ(c->Stop(), 0) << "a completing thread allocated";
  for (int i = 0; i < CSubmitters; ++i) EXPECT_EQ(wrong[i], 0) << "submitter " << i;
  for (HANDLE h : handles) ks::CloseHandle(h);
  for (HANDLE e : events) ks::CloseHandle(e);

  const ks::TKsIoPoolCounts end = ks::KsIoPoolCountsGet();
  // A record is held by at most its submitter and then, briefly, by the
  // completer that finishes it: never more than one per thread.
  EXPECT_LE(end.Records - start.Records, CSubmitters + CCompleters);
  // Every record came back.
  EXPECT_EQ(end.Free - start.Free, end.Records - start.Records);
}

}  // namespace
}  // namespace kyx
