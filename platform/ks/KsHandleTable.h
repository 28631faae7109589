#pragma once
// The layer's own bookkeeping behind platform/ks/KsApi.h: the handle table
// and what its handles stand for (file objects of drivers and events), and
// the request in flight. Only the layer's sources include this header.
//
// Handles are numbers from a counter and are never given out twice while
// the process runs, so a stale handle can only fail, never reach an object
// opened later. Each table entry holds a counted reference to its object;
// a call that looked a handle up keeps its own reference, so closing the
// handle on another thread never pulls the object from under the call.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ks/KsDriver.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx::ks {

// OVERLAPPED.Internal of a finished request holds its error code. One code,
// ERROR_NO_MORE_ITEMS (259), equals STATUS_PENDING, so it is kept with a bit
// above the low 32 set; readers take the low 32 bits.
constexpr uint64_t KsInternalOf(uint32_t AError) {
  return AError == STATUS_PENDING ? (uint64_t(1) << 32) | AError : AError;
}
constexpr uint32_t KsErrorOfInternal(uint64_t AInternal) { return static_cast<uint32_t>(AInternal); }

// Waits on AEvent until ADone holds. On the main thread the wait serves the
// calls queued for it, and one of them may raise; the wait goes on all the
// same, since the request's record and buffers are the caller's, who must
// not leave before the request is final; the exception follows then.
template <class TDone>
bool KsAwait(TEvent& AEvent, TDone ADone) {
  std::exception_ptr raised;
  bool waited = true;
  while (!ADone()) {
    try {
      if (AEvent.WaitFor(INFINITE) == wrError) {
        waited = false;
        break;
      }
    } catch (...) {
      if (!raised) raised = std::current_exception();
    }
  }
  if (raised) std::rethrow_exception(raised);
  return waited;
}

enum class TKsHandleKind : uint8_t { File, Event };

class TKsHandleObject : public TInterfacedObject {
public:
  explicit TKsHandleObject(TKsHandleKind AKind) : FKind(AKind) {}
  TKsHandleKind KindGet() const { return FKind; }

private:
  const TKsHandleKind FKind;
};

// An event handle. Drivers reach it through IKsEventSignal, which keeps it
// alive after the caller closed the handle. It owns its event, or stands for
// an event of the caller's (CreateEventOnW), which the caller keeps alive
// until the handle is closed. Closing such a handle detaches it: a request
// still in flight then completes without setting the caller's event, which
// may be gone by then. Set and Detach take one lock, so that once Detach
// returns no Set is still at work on the caller's event.
class TKsEventObject final : public TKsHandleObject, public IKsEventSignal {
public:
  TKsEventObject(bool AManualReset, bool AInitialState)
      : TKsHandleObject(TKsHandleKind::Event), FOwnEvent(std::in_place, AManualReset, AInitialState),
        FEvent(&*FOwnEvent) {}
  explicit TKsEventObject(TEvent& AEvent) : TKsHandleObject(TKsHandleKind::Event), FEvent(&AEvent) {}
  void Set() override {
    std::lock_guard guard(FSetLock);
    if (!FDetached) FEvent->SetEvent();
  }
  // The handle was closed: a caller's event is not set any more.
  void Detach() {
    if (FOwnEvent) return;
    std::lock_guard guard(FSetLock);
    FDetached = true;
  }
  TEvent& EventGet() { return *FEvent; }

private:
  std::optional<TEvent> FOwnEvent;
  TEvent* FEvent;
  std::mutex FSetLock;
  bool FDetached = false;
};

class TKsFileObject;

// One request in flight. The first completion wins; it writes the outcome
// (into the caller's OVERLAPPED, if any, InternalHigh before Internal, the
// latter with release order so that a reader that sees it final also sees
// the count and the driver's writes to the buffers), leaves the file
// object's pending list and then sets the events.
//
// Requests are sent from the media server's real-time thread, which must not
// allocate: records come from a pool and go back to it when their last
// reference goes, on whichever thread that is. The pool grows only when it
// is empty and never shrinks, so once as many records as are ever in flight
// at once exist, a request costs no allocation.
class TKsIo final : public TInterfacedObject, public IKsIo {
public:
  // A record of the pool (a new one when the pool is empty) set up for
  // ARequest.
  static IRef<TKsIo> Acquire(const TKsIoRequest& ARequest, OVERLAPPED* AOverlapped, IRef<TKsEventObject> AEvent,
                             IRef<TKsFileObject> AFile);

  // The last reference returns the record to the pool instead of freeing it.
  int32_t _Release() noexcept override;

  const TKsIoRequest& RequestGet() const override { return FRequest; }
  void Complete(uint32_t AError, uint32_t ABytes) override { Finish(AError, ABytes, true); }
  bool CompletedCheck() const override { return FDone.load(std::memory_order_acquire); }

  // False when the request was complete already. ASignal false leaves the
  // caller's event alone (a failure answered at once).
  bool Finish(uint32_t AError, uint32_t ABytes, bool ASignal);
  // A caller without OVERLAPPED waits here for a request the driver kept.
  // The record keeps its waiter across uses.
  void WaiterCreate();
  void WaiterAwait() {
    KsAwait(*FWaiter, [this] { return FFinished.load(std::memory_order_acquire); });
  }
  uint32_t ErrorGet() const { return FError; }
  uint32_t BytesGet() const { return FBytes; }
  const OVERLAPPED* OverlappedGet() const { return FOverlapped; }

private:
  friend class TKsFileObject;
  TKsIo() = default;
  // Drops what the finished request held and puts the record into the pool.
  void Recycle() noexcept;

  TKsIoRequest FRequest;
  OVERLAPPED* FOverlapped = nullptr;
  IRef<TKsEventObject> FEvent;
  IRef<TKsFileObject> FFile;
  std::unique_ptr<TEvent> FWaiter;
  // This request's caller waits on FWaiter.
  bool FWaited = false;
  std::atomic<bool> FDone{false};
  // Set once the outcome is written (FDone is set before).
  std::atomic<bool> FFinished{false};
  // In the file object's pending list; guarded by the file object's lock.
  bool FListed = false;
  uint32_t FError = 0;
  uint32_t FBytes = 0;
  // The next free record while this one is in the pool; guarded by the
  // pool's lock.
  TKsIo* FNextFree = nullptr;
};

// The request records that exist and how many of them are free, for the
// tests of the pool.
struct TKsIoPoolCounts {
  int64_t Records = 0;
  int64_t Free = 0;
};
TKsIoPoolCounts KsIoPoolCountsGet();

// A file object of a driver behind a handle, with the requests the driver
// kept. Once its handle is closed, a request that turns out pending
// completes as cancelled at once.
class TKsFileObject final : public TKsHandleObject {
public:
  explicit TKsFileObject(IRef<IKsObject> AObject);

  IKsObject* ObjectGet() const { return FObject.get(); }
  // Records a request the driver answered with ERROR_IO_PENDING (unless it
  // completed meanwhile).
  void Track(TKsIo* AIo);
  void Untrack(TKsIo* AIo);
  // The pending requests, all or those of one OVERLAPPED.
  void PendingGet(const OVERLAPPED* AOverlapped, std::vector<IRef<TKsIo>>& AList);
  // The handle was closed: tells the driver, then completes what is left.
  void Close();

private:
  IRef<IKsObject> FObject;
  std::mutex FLock;
  // Reserved when the object opens and never given back while it is open,
  // so that tracking a request allocates only past the most ever pending.
  std::vector<IRef<TKsIo>> FPending;
  bool FClosed = false;
};

// Handle table operations. Add answers the new handle; Remove answers the
// object that was behind the handle (empty when it was not open).
HANDLE KsHandleAdd(IRef<TKsHandleObject> AObject);
IRef<TKsHandleObject> KsHandleRemove(HANDLE AHandle);
IRef<TKsFileObject> KsFileGet(HANDLE AHandle);
IRef<TKsEventObject> KsEventGet(HANDLE AHandle);
// Looks up ACount event handles under one hold of the table lock; false
// when one of them is not an open event.
bool KsEventsGet(const HANDLE* AHandles, uint32_t ACount, IRef<TKsEventObject>* AEvents);

// The registered drivers, in registration order, as of now.
std::vector<IRef<IKsDriver>> KsDriversGet();

}  // namespace kyx::ks
