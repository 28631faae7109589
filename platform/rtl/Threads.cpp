#include "platform/rtl/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

namespace {

thread_local TThread* GCurrentThread = nullptr;
// Open TSynchronizeOnAudioThreadScope instances on this thread.
thread_local int32_t GSynchronizeOnAudioThreadDepth = 0;

// The quit posts of the running threads: one slot per TThread while its
// body runs, claimed and found without a lock, so that a post and the
// owner's take allocate nothing.
// The thread's id (low 32 bits) and its quit flag (bit 32) in one word: a
// post sets the flag only while the id it found is still the slot's, so a
// thread that takes over a slot just freed never inherits a post meant for
// the one before.
constexpr uint64_t CQuitFlag = uint64_t(1) << 32;
struct TQuitSlot {
  std::atomic<uint64_t> State{0};
};
constexpr size_t CQuitSlotCount = 256;
TQuitSlot GQuitSlots[CQuitSlotCount];
thread_local TQuitSlot* GQuitSlot = nullptr;

void QuitSlotClaim(TThreadID AThreadID) {
  for (TQuitSlot& slot : GQuitSlots) {
    uint64_t free = 0;
    if (slot.State.compare_exchange_strong(free, uint64_t(AThreadID), std::memory_order_acq_rel)) {
      GQuitSlot = &slot;
      return;
    }
  }
  // More threads than slots: this one cannot be asked to quit by a post.
}

void QuitSlotRelease() {
  if (GQuitSlot == nullptr) return;
  GQuitSlot->State.store(0, std::memory_order_release);
  GQuitSlot = nullptr;
}

TThreadID GMainThreadID = 0;

// Before every ordinary static initialiser, so that initialisers elsewhere
// already see the main thread. Static initialisation runs on the thread that
// starts the program.
__attribute__((constructor(101))) void MainThreadIDInit() { GMainThreadID = CurrentThreadId(); }

// Nice values per priority; raising above normal needs a privilege or a
// RLIMIT_NICE allowance, lowering always works.
int NiceOf(TThreadPriority APriority) {
  switch (APriority) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

// Thread names are limited to 15 bytes; cut at a character boundary.
std::string ThreadNameShorten(const std::string& AName) {
  if (AName.size() <= 15) return AName;
  size_t n = 15;
  while (n > 0 && (static_cast<unsigned char>(AName[n]) & 0xC0) == 0x80) --n;
  return AName.substr(0, n);
}

}  // namespace

const TThreadID& MainThreadID = GMainThreadID;

TThreadID CurrentThreadId() {
  thread_local const TThreadID id = static_cast<TThreadID>(syscall(SYS_gettid));
  return id;
}

bool IsMainThread() { return CurrentThreadId() == GMainThreadID; }

struct TThread::TState {
  std::thread Handle;
  // Keeps the system thread waiting until Start has stored Handle.
  std::atomic<bool> Go{false};
  std::atomic<TThreadID> ThreadID{0};
  std::atomic<int32_t> ReturnValue{0};
  // Set when the system thread has finished with the object (after
  // OnTerminate and, for a self-freeing thread, after the object is gone).
  TEvent Done{true, false};
};

TThread::TThread() : FState(std::make_shared<TState>()) {}

TThread::~TThread() {
  EndWait();
  detail::DispatcherRemoveQueuedEvents(this);
}

void TThread::BeforeDestruction() {
  EndWait();
  TObject::BeforeDestruction();
}

void TThread::EndWait() noexcept {
  if (!FStarted || !FState->Handle.joinable()) return;
  if (std::this_thread::get_id() == FState->Handle.get_id()) {
    // A thread that frees itself: nobody will join it.
    FState->Handle.detach();
    return;
  }
  Terminate();
  for (;;) {
    try {
      if (FState->Done.WaitFor(INFINITE) != wrError) break;
    } catch (...) {
      // A call served on the main thread while waiting raised; destruction
      // cannot pass it on, and it must not stop waiting, or Execute would
      // run on in a freed object.
    }
  }
  FState->Handle.join();
}

void TThread::Start() {
  if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
  // A self-freeing thread may be gone before Start returns: keep the state.
  std::shared_ptr<TState> state = FState;
  try {
    state->Handle = std::thread(&TThread::ThreadProc, this, state);
  } catch (const std::system_error& e) {
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
  FStarted = true;
  state->Go.store(true, std::memory_order_release);
  state->Go.notify_all();
  state->ThreadID.wait(0, std::memory_order_acquire);
}

void TThread::ThreadProc(TThread* AThread, std::shared_ptr<TState> AState) {
  AState->Go.wait(false, std::memory_order_acquire);
  GCurrentThread = AThread;
  const TThreadID id = CurrentThreadId();
  AThread->FThreadID.store(id, std::memory_order_release);
  if (!AThread->FName.empty()) NameThreadForDebugging(AThread->FName);
  AThread->PriorityApply();
  AThread->FRealtimeGranted.store(RealtimeClassApply(AThread->FRealtimeClass), std::memory_order_release);
  QuitSlotClaim(id);
  AState->ThreadID.store(id, std::memory_order_release);
  AState->ThreadID.notify_all();

  try {
    if (!AThread->Terminated()) AThread->Execute();
  } catch (...) {
    AThread->FFatalException = std::current_exception();
  }
  QuitSlotRelease();
  // The real-time work has ended; OnTerminate may wait for the main thread.
  RealtimeClassApply(TRealtimeClass::Normal);
  const bool freeThread = AThread->FreeOnTerminate();
  AState->ReturnValue.store(AThread->ReturnValue(), std::memory_order_release);
  AThread->FFinished.store(true, std::memory_order_release);
  try {
    AThread->DoTerminate();
  } catch (...) {
    if (!AThread->FFatalException) AThread->FFatalException = std::current_exception();
  }
  if (freeThread) delete AThread;
  GCurrentThread = nullptr;
  AState->Done.SetEvent();
}

bool ThreadQuitPost(TThreadID AThreadID) {
  if (AThreadID == 0) return false;
  for (TQuitSlot& slot : GQuitSlots) {
    uint64_t state = slot.State.load(std::memory_order_acquire);
    while (uint32_t(state) == AThreadID) {
      if ((state & CQuitFlag) != 0 ||
          slot.State.compare_exchange_weak(state, state | CQuitFlag, std::memory_order_acq_rel))
        return true;
    }
  }
  return false;
}

bool ThreadQuitTake() {
  if (GQuitSlot == nullptr) return false;
  return (GQuitSlot->State.fetch_and(~CQuitFlag, std::memory_order_acq_rel) & CQuitFlag) != 0;
}

void TThread::Terminate() { FTerminated.store(true, std::memory_order_release); }

int32_t TThread::WaitFor() {
  if (!FStarted) throw EThread("Cannot call WaitFor on a thread that was not started");
  std::shared_ptr<TState> state = FState;
  if (state->ThreadID.load(std::memory_order_acquire) == CurrentThreadId())
    throw EThread("Cannot call WaitFor on the thread itself");
  if (state->Done.WaitFor(INFINITE) == wrError) RaiseLastOSError();
  return state->ReturnValue.load(std::memory_order_acquire);
}

void TThread::PrioritySet(TThreadPriority AValue) {
  FPriority.store(AValue, std::memory_order_release);
  if (FThreadID.load(std::memory_order_acquire) != 0 && !Finished()) PriorityApply();
}

void TThread::PriorityApply() {
  const TThreadID id = FThreadID.load(std::memory_order_acquire);
  if (id == 0) return;
  // Refused when not permitted; the thread then keeps its current priority.
  (void)setpriority(PRIO_PROCESS, id, NiceOf(Priority()));
}

void TThread::DoTerminate() {
  if (FOnTerminate) Synchronize([this] { FOnTerminate(this); });
}

void TThread::Synchronize(TThread* AThread, const TThreadProcedure& AProc) {
  if (!IsMainThread()) {
    KYX_ASSERT_MSG(RealtimeClassCurrent() != TRealtimeClass::Audio || GSynchronizeOnAudioThreadDepth > 0,
                   "Synchronize called on a real-time thread");
    KYX_ASSERT_MSG(CriticalSectionsHeld() == 0, "Synchronize called while holding a critical section");
  }
  detail::DispatcherSynchronize(AThread, AProc);
}

void TThread::Queue(TThread* AThread, TThreadProcedure AProc) { detail::DispatcherQueue(AThread, std::move(AProc)); }

void TThread::RemoveQueuedEvents(TThread* AThread) { detail::DispatcherRemoveQueuedEvents(AThread); }

TThread* TThread::CurrentThread() { return GCurrentThread; }

TSynchronizeOnAudioThreadScope::TSynchronizeOnAudioThreadScope() noexcept { ++GSynchronizeOnAudioThreadDepth; }

TSynchronizeOnAudioThreadScope::~TSynchronizeOnAudioThreadScope() { --GSynchronizeOnAudioThreadDepth; }

bool TSynchronizeOnAudioThreadScope::Active() noexcept { return GSynchronizeOnAudioThreadDepth > 0; }

void TThread::NameThreadForDebugging(const std::string& AName, TThreadID AThreadID) {
  const std::string name = ThreadNameShorten(AName);
  if (AThreadID == TThreadID(-1) || AThreadID == CurrentThreadId()) {
    (void)pthread_setname_np(pthread_self(), name.c_str());
    return;
  }
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", static_cast<unsigned>(AThreadID));
  if (FILE* f = std::fopen(path, "w")) {
    std::fputs(name.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace kyx
