#pragma once
// Threads of the program and the thread identities.
//
// A thread is a TThread descendant that overrides Execute. Threads are created
// suspended and run from Start; C++ cannot run a derived Execute before the
// derived constructor has finished, so "create running" is CreateStarted:
//
//   class TPump : public TThread {
//   protected:
//     void Execute() override {
//       while (!Terminated()) { ...; Synchronize([&] { DeliverToForms(); }); }
//     }
//   };
//   auto* pump = TThread::CreateStarted<TPump>();
//   ...
//   pump->Terminate();
//   pump->WaitFor();       // on the main thread this keeps serving Synchronize
//   delete pump;
//
// A thread marked FreeOnTerminate deletes itself on its own thread after its
// OnTerminate handler has run; nobody else may delete it. Deleting a thread
// that is still running asks it to terminate and waits for it (serving the
// main thread's queue when it is the main thread that deletes it) before
// any destructor runs, so Execute never sees its object half destroyed. A
// thread object that is not deleted (a member, a local) must be stopped
// with Terminate and WaitFor before its destructor runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/RealtimeThread.h"

namespace kyx {

// The kernel's id of a thread (what debuggers and /proc show).
using TThreadID = uint32_t;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

TThreadID CurrentThreadId();
// The thread that started the program; it runs the message loop and serves
// the calls that other threads synchronise into it.
extern const TThreadID& MainThreadID;
bool IsMainThread();

// The one message a worker's queue carries here: the request to quit. A
// thread that waits in a loop takes it when it is idle (the media server
// thread ends through its shut-down procedure). Posting allocates nothing
// and takes no lock; a post to a thread that is not running is dropped
// (false).
bool ThreadQuitPost(TThreadID AThreadID);
// Removes the quit posted to the calling thread; true when there was one.
bool ThreadQuitTake();

class TThread : public TObject {
public:
  TThread();
  ~TThread() override;
  // `delete` stops a running thread here, while the whole object still
  // exists, so Execute never runs on a half-destroyed object.
  void BeforeDestruction() override;

  // Constructs a thread and starts it at once.
  template <class T, class... Args>
  static T* CreateStarted(Args&&... AArgs) {
    T* thread = new T(std::forward<Args>(AArgs)...);
    try {
      thread->Start();
    } catch (...) {
      delete thread;
      throw;
    }
    return thread;
  }

  // Runs Execute on a new system thread; raises EThread when the thread was
  // started before or the system cannot create one.
  void Start();
  // Asks Execute to end; Execute looks at Terminated.
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }
  // True once Execute has returned (OnTerminate may still be running).
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Waits until the thread has ended and returns its ReturnValue. On the main
  // thread the wait keeps serving synchronised calls, so a worker that is
  // blocked in Synchronize cannot deadlock against it. Raises EThread for a
  // thread that was never started and when a thread waits for itself.
  int32_t WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void FreeOnTerminateSet(bool AValue) { FFreeOnTerminate.store(AValue, std::memory_order_release); }
  // Best effort: the system may refuse a raise of priority to an unprivileged
  // process; the thread then keeps running at what it has, and Priority still
  // reports the requested value.
  TThreadPriority Priority() const { return FPriority.load(std::memory_order_acquire); }
  void PrioritySet(TThreadPriority AValue);
  // The scheduling class the thread applies to itself when it starts, after
  // its Priority (see RealtimeThread.h); set it before Start.
  TRealtimeClass RealtimeClass() const { return FRealtimeClass; }
  void RealtimeClassSet(TRealtimeClass AValue) { FRealtimeClass = AValue; }
  // Whether the system granted the class's own policy; false when the thread
  // runs the fallback. Settled when Start returns.
  bool RealtimeGranted() const { return FRealtimeGranted.load(std::memory_order_acquire); }
  // Runs on the main thread (through Synchronize) after Execute has ended,
  // with this thread as sender. Set it before Start.
  void OnTerminateSet(TNotifyEvent AValue) { FOnTerminate = std::move(AValue); }
  // The exception that ended Execute, if any; read it once the thread has ended.
  std::exception_ptr FatalException() const { return FFatalException; }
  // 0 before Start.
  TThreadID ThreadID() const { return FThreadID.load(std::memory_order_acquire); }
  int32_t ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }
  // The name a debugger shows for this thread; set before Start.
  void NameSet(std::string AValue) { FName = std::move(AValue); }

  // Runs AProc on the main thread and blocks until it has run; an exception
  // raised by AProc is raised again in the caller. On the main thread AProc
  // runs at once. AThread may be null (a caller that is no TThread).
  // Blocking on the main thread is a consistency failure (EAssertionFailed,
  // AProc does not run) on a thread of TRealtimeClass::Audio, unless a
  // TSynchronizeOnAudioThreadScope is open on it, and on any worker that
  // holds a TCriticalSection: the main thread may be waiting for that very
  // lock.
  static void Synchronize(TThread* AThread, const TThreadProcedure& AProc);
  // Posts AProc to the main thread without waiting; on the main thread it runs
  // at once. Calls posted for AThread are dropped when AThread is destroyed.
  static void Queue(TThread* AThread, TThreadProcedure AProc);
  // Drops the calls that AThread posted with Queue and that have not run yet
  // (AThread null: the calls posted without a thread).
  static void RemoveQueuedEvents(TThread* AThread);
  // The TThread whose Execute runs on the calling thread; null elsewhere.
  static TThread* CurrentThread();
  // Names a thread for debuggers (at most 15 bytes are kept); the default
  // id names the calling thread.
  static void NameThreadForDebugging(const std::string& AName, TThreadID AThreadID = TThreadID(-1));

protected:
  virtual void Execute() = 0;
  // Calls OnTerminate on the main thread.
  void DoTerminate();
  void ReturnValueSet(int32_t AValue) { FReturnValue.store(AValue, std::memory_order_release); }
  void Synchronize(const TThreadProcedure& AProc) { Synchronize(this, AProc); }
  void Queue(TThreadProcedure AProc) { Queue(this, std::move(AProc)); }

private:
  struct TState;
  static void ThreadProc(TThread* AThread, std::shared_ptr<TState> AState);
  // Terminates a running thread and waits for its end; on the thread itself
  // it only lets the system thread go.
  void EndWait() noexcept;
  void PriorityApply();

  // Shared with the running system thread, so that a WaitFor that began
  // before a self-freeing thread deleted itself still has something to wait on.
  std::shared_ptr<TState> FState;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadPriority> FPriority{tpNormal};
  TRealtimeClass FRealtimeClass = TRealtimeClass::Normal;
  std::atomic<bool> FRealtimeGranted{false};
  std::atomic<TThreadID> FThreadID{0};
  std::atomic<int32_t> FReturnValue{0};
  TNotifyEvent FOnTerminate;
  std::exception_ptr FFatalException;
  std::string FName;
};

// While one lives on a thread of TRealtimeClass::Audio, that thread may
// Synchronize. Meant only for a configuration step that the audio thread
// runs while the main thread waits for it and serves its queue meanwhile
// (a state change of the media server requested from the main thread), so
// that the step cannot deadlock; never for the per-buffer path. Scopes
// nest; the rule about held critical sections stays in force inside.
//
//   {
//     TSynchronizeOnAudioThreadScope handOver;
//     TThread::Synchronize(nullptr, [&] { ClientReset(); });
//   }
class TSynchronizeOnAudioThreadScope {
public:
  TSynchronizeOnAudioThreadScope() noexcept;
  ~TSynchronizeOnAudioThreadScope();
  TSynchronizeOnAudioThreadScope(const TSynchronizeOnAudioThreadScope&) = delete;
  TSynchronizeOnAudioThreadScope& operator=(const TSynchronizeOnAudioThreadScope&) = delete;

  // A scope is open on the calling thread.
  static bool Active() noexcept;
};

}  // namespace kyx
