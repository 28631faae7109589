#pragma once
// The main thread's queue of calls from other threads.
//
// Worker threads hand work to the main thread with TThread::Synchronize
// (blocking) or TThread::Queue (posting); the main thread runs it whenever it
// calls CheckSynchronize: from its event loop (see platform/qt/QtDispatcher)
// and inside every wait it makes (TEvent::WaitFor, WaitForMultipleEvents,
// TThread::WaitFor), so that a main thread waiting for a worker keeps serving
// the worker's synchronised calls.

#include <cstdint>
#include <functional>

namespace kyx {

class TThread;

using TThreadProcedure = std::function<void()>;

// Told (on the posting thread) each time a call is queued for the main
// thread, so that an event loop can wake up and call CheckSynchronize.
using TWakeMainThreadEvent = std::function<void()>;

// Runs the calls queued for the main thread, in the order they were queued,
// and returns whether it ran any. When none is queued it waits up to
// ATimeout ms (INFINITE from SyncObjs.h waits for good) for one to arrive.
// It serves the calls that were queued when it began (or that ended its
// wait); later ones wait for the next call, so that a call that posts itself
// again cannot keep it running for ever. Raises EThread when called on
// another thread. An exception raised by a posted call leaves
// CheckSynchronize; the calls behind it stay queued.
bool CheckSynchronize(uint32_t ATimeout = 0);

// One slice of a wait for another thread to let go of something (a lock, a
// hand-over, its end): on the main thread the queued calls are served and
// the slice ends early when one arrives; other threads just pause. The
// slice is real time, not program time: it is a retry interval, so a test's
// manual clock cannot hold it.
void RetrySlice(uint32_t AMilliseconds);

// Installs the wake-up hook (an empty function removes it). Once this returns
// the previous hook is no longer running and is never called again.
void WakeMainThreadSet(TWakeMainThreadEvent AValue);

// A file descriptor that is readable while calls are queued for the main
// thread; waits on the main thread poll it together with what they wait for.
int SyncEventHandle();

namespace detail {
// The queue behind TThread::Synchronize, TThread::Queue and
// TThread::RemoveQueuedEvents.
void DispatcherSynchronize(TThread* AThread, const TThreadProcedure& AProc);
void DispatcherQueue(TThread* AThread, TThreadProcedure AProc);
void DispatcherRemoveQueuedEvents(TThread* AThread);
}  // namespace detail

}  // namespace kyx
