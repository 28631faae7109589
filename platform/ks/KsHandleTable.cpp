#include "platform/ks/KsHandleTable.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace kyx::ks {

namespace {

struct TKsHandleTableState {
  std::mutex Lock;
  std::unordered_map<HANDLE, IRef<TKsHandleObject>> Entries;
  // Handles step by 4 like the system's and start above 0, so that neither
  // null nor INVALID_HANDLE_VALUE is ever one.
  std::atomic<HANDLE> Next{4};
};

// Never destroyed: a handle may still be closed while the process exits.
TKsHandleTableState& KsHandleTableGet() {
  static TKsHandleTableState* table = new TKsHandleTableState;
  return *table;
}

IRef<TKsHandleObject> KsHandleObjectGet(HANDLE AHandle) {
  TKsHandleTableState& table = KsHandleTableGet();
  std::lock_guard guard(table.Lock);
  auto it = table.Entries.find(AHandle);
  return it == table.Entries.end() ? IRef<TKsHandleObject>() : it->second;
}

}  // namespace

HANDLE KsHandleAdd(IRef<TKsHandleObject> AObject) {
  TKsHandleTableState& table = KsHandleTableGet();
  const HANDLE handle = table.Next.fetch_add(4, std::memory_order_relaxed);
  std::lock_guard guard(table.Lock);
  table.Entries.emplace(handle, std::move(AObject));
  return handle;
}

IRef<TKsHandleObject> KsHandleRemove(HANDLE AHandle) {
  TKsHandleTableState& table = KsHandleTableGet();
  IRef<TKsHandleObject> object;
  std::lock_guard guard(table.Lock);
  auto it = table.Entries.find(AHandle);
  if (it == table.Entries.end()) return object;
  object = std::move(it->second);
  table.Entries.erase(it);
  return object;
}

IRef<TKsFileObject> KsFileGet(HANDLE AHandle) {
  IRef<TKsHandleObject> object = KsHandleObjectGet(AHandle);
  if (!object || object->KindGet() != TKsHandleKind::File) return {};
  return IRef<TKsFileObject>(static_cast<TKsFileObject*>(object.get()));
}

IRef<TKsEventObject> KsEventGet(HANDLE AHandle) {
  IRef<TKsHandleObject> object = KsHandleObjectGet(AHandle);
  if (!object || object->KindGet() != TKsHandleKind::Event) return {};
  return IRef<TKsEventObject>(static_cast<TKsEventObject*>(object.get()));
}

bool KsEventsGet(const HANDLE* AHandles, uint32_t ACount, IRef<TKsEventObject>* AEvents) {
  TKsHandleTableState& table = KsHandleTableGet();
  std::lock_guard guard(table.Lock);
  for (uint32_t i = 0; i < ACount; ++i) {
    auto it = table.Entries.find(AHandles[i]);
    if (it == table.Entries.end() || it->second->KindGet() != TKsHandleKind::Event) return false;
    AEvents[i] = IRef<TKsEventObject>(static_cast<TKsEventObject*>(it->second.get()));
  }
  return true;
}

namespace {

// The free request records, a list through their FNextFree. Never destroyed,
// like the handle table: a record may still be released while the process
// exits.
struct TKsIoPoolState {
  std::mutex Lock;
  TKsIo* Free = nullptr;
  int64_t Records = 0;
  int64_t FreeCount = 0;
};

TKsIoPoolState& KsIoPoolGet() {
  static TKsIoPoolState* pool = new TKsIoPoolState;
  return *pool;
}

// Room for a stream's parts in flight: the pending lists of streaming pins
// seldom grow past it.
constexpr size_t CKsPendingReserve = 16;

}  // namespace

IRef<TKsIo> TKsIo::Acquire(const TKsIoRequest& ARequest, OVERLAPPED* AOverlapped, IRef<TKsEventObject> AEvent,
                           IRef<TKsFileObject> AFile) {
  TKsIoPoolState& pool = KsIoPoolGet();
  TKsIo* io = nullptr;
  {
    std::lock_guard guard(pool.Lock);
    if (pool.Free) {
      io = pool.Free;
      pool.Free = io->FNextFree;
      io->FNextFree = nullptr;
      --pool.FreeCount;
    }
  }
  if (!io) {
    io = new TKsIo;
    std::lock_guard guard(pool.Lock);
    ++pool.Records;
  }
  // The pool's lock ordered the previous use before this one; the record is
  // this thread's alone until the driver sees it.
  io->FRequest = ARequest;
  io->FOverlapped = AOverlapped;
  io->FEvent = std::move(AEvent);
  io->FFile = std::move(AFile);
  return IRef<TKsIo>(io);
}

int32_t TKsIo::_Release() noexcept {
  const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) Recycle();
  return n;
}

void TKsIo::Recycle() noexcept {
  // A record is only ever released once it is final (the pending list and
  // the caller of a waited request hold references until then), so nobody
  // else touches it any more. The file object and the event go now: a
  // pooled record must not keep a closed handle's object alive.
  IRef<TKsEventObject> event = std::move(FEvent);
  IRef<TKsFileObject> file = std::move(FFile);
  FRequest = TKsIoRequest{};
  FOverlapped = nullptr;
  FWaited = false;
  FListed = false;
  FError = 0;
  FBytes = 0;
  FDone.store(false, std::memory_order_relaxed);
  FFinished.store(false, std::memory_order_relaxed);
  event.reset();
  file.reset();
  TKsIoPoolState& pool = KsIoPoolGet();
  std::lock_guard guard(pool.Lock);
  FNextFree = pool.Free;
  pool.Free = this;
  ++pool.FreeCount;
}

void TKsIo::WaiterCreate() {
  if (FWaiter)
    FWaiter->ResetEvent();
  else
    FWaiter = std::make_unique<TEvent>(true, false);
  FWaited = true;
}

TKsIoPoolCounts KsIoPoolCountsGet() {
  TKsIoPoolState& pool = KsIoPoolGet();
  std::lock_guard guard(pool.Lock);
  return TKsIoPoolCounts{pool.Records, pool.FreeCount};
}

bool TKsIo::Finish(uint32_t AError, uint32_t ABytes, bool ASignal) {
  if (FDone.exchange(true, std::memory_order_acq_rel)) return false;
  FError = AError;
  FBytes = ABytes;
  FFinished.store(true, std::memory_order_release);
  FFile->Untrack(this);
  if (FOverlapped) {
    std::atomic_ref<uint64_t>(FOverlapped->InternalHigh).store(ABytes, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(FOverlapped->Internal).store(KsInternalOf(AError), std::memory_order_release);
    // The caller may reuse or free the record from here on.
  }
  if (ASignal && FEvent) FEvent->Set();
  if (FWaited) FWaiter->SetEvent();
  return true;
}

TKsFileObject::TKsFileObject(IRef<IKsObject> AObject)
    : TKsHandleObject(TKsHandleKind::File), FObject(std::move(AObject)) {
  FPending.reserve(CKsPendingReserve);
}

void TKsFileObject::Track(TKsIo* AIo) {
  bool closed;
  {
    std::lock_guard guard(FLock);
    // A completion that came first has already passed its Untrack.
    if (AIo->FDone.load(std::memory_order_acquire)) return;
    closed = FClosed;
    if (!closed) {
      FPending.emplace_back(AIo);
      AIo->FListed = true;
    }
  }
  if (closed) AIo->Finish(ERROR_OPERATION_ABORTED, 0, true);
}

void TKsFileObject::Untrack(TKsIo* AIo) {
  // The list's reference is dropped after the lock is released, in case it
  // is the last one.
  IRef<TKsIo> keep;
  std::lock_guard guard(FLock);
  if (!AIo->FListed) return;
  AIo->FListed = false;
  auto it = std::find_if(FPending.begin(), FPending.end(), [AIo](const IRef<TKsIo>& AItem) { return AItem.get() == AIo; });
  if (it == FPending.end()) return;
  keep = std::move(*it);
  *it = std::move(FPending.back());
  FPending.pop_back();
}

void TKsFileObject::PendingGet(const OVERLAPPED* AOverlapped, std::vector<IRef<TKsIo>>& AList) {
  std::lock_guard guard(FLock);
  for (const IRef<TKsIo>& io : FPending)
    if (AOverlapped == nullptr || io->FOverlapped == AOverlapped) AList.push_back(io);
}

void TKsFileObject::Close() {
  {
    std::lock_guard guard(FLock);
    FClosed = true;
  }
  try {
    FObject->Closed();
  } catch (...) {
    // A driver's failure to let go must not leave requests hanging.
  }
  std::vector<IRef<TKsIo>> left;
  {
    std::lock_guard guard(FLock);
    left.swap(FPending);
    for (const IRef<TKsIo>& io : left) io->FListed = false;
  }
  for (const IRef<TKsIo>& io : left) io->Finish(ERROR_OPERATION_ABORTED, 0, true);
}

}  // namespace kyx::ks
