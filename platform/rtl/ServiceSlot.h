#pragma once
// The one way to install a process-wide service: a slot holding a counted
// reference to the current implementation of an interface, with a default
// for when nothing is installed.
//
//   // Prompt.h
//   extern TServiceSlot<IPromptService> PromptServiceSlot;
//   // Prompt.cpp
//   constinit TServiceSlot<IPromptService> PromptServiceSlot{&ConsoleService};
//
//   IRef<IPromptService> current = PromptServiceSlot.Get();
//   IRef<IPromptService> needed = PromptServiceSlot.Required("No prompt service");  // raises if empty
//   IRef<IPromptService> previous = PromptServiceSlot.Set(MakeRef<TQtPromptService>());
//   {
//     TServiceScope scope(PromptServiceSlot, fake);   // a test's override
//     ...
//   }                                                 // the previous one is back
//
// A lower layer that needs a service of a higher one declares the interface
// and its slot; the higher layer installs its implementation.
//
// Reads and writes are safe from any thread. A slot is constant-initialised
// and never destroyed, so static initialisers of other modules may install
// into it and code running during the process's exit may still read it; the
// service installed last is deliberately not released at exit.

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/rtl/Interfaces.h"

namespace kyx {

// Raises ENotSupportedException with AMessage (kept out of line so that this
// header needs no exception classes).
[[noreturn]] void ServiceMissingRaise(const char* AMessage);

template <class T>
class TServiceSlot {
public:
  // Makes (or hands out) the service used while none is installed.
  using TDefaultFunc = IRef<T> (*)();

  constexpr TServiceSlot() noexcept = default;
  constexpr explicit TServiceSlot(TDefaultFunc ADefault) noexcept : FDefault(ADefault) {}
  TServiceSlot(const TServiceSlot&) = delete;
  TServiceSlot& operator=(const TServiceSlot&) = delete;

  // The installed service, else the default; empty when neither exists.
  IRef<T> Get() const {
    IRef<T> service = Installed();
    if (!service && FDefault) service = FDefault();
    return service;
  }

  // The installed service, else the default; raises ENotSupportedException
  // with AMissing as its message when neither exists: for operations that
  // cannot run without the service.
  IRef<T> Required(const char* AMissing) const {
    IRef<T> service = Get();
    if (!service) ServiceMissingRaise(AMissing);
    return service;
  }

  // Installs AService (an empty reference goes back to the default) and
  // returns the service it replaces: the one installed before, else the
  // default.
  IRef<T> Set(IRef<T> AService) {
    IRef<T> previous = Exchange(std::move(AService));
    if (!previous && FDefault) previous = FDefault();
    return previous;
  }

  // The installed service alone; empty while the default answers.
  IRef<T> Installed() const {
    TLock lock(FBusy);
    return IRef<T>(FService);
  }

  // Installs AService and returns exactly what was installed (empty when
  // nothing was), so that a scope can put back "nothing installed".
  IRef<T> Exchange(IRef<T> AService) {
    T* incoming = AService.get();
    if (incoming) incoming->_AddRef();
    T* outgoing;
    {
      TLock lock(FBusy);
      outgoing = FService;
      FService = incoming;
    }
    IRef<T> previous(outgoing);
    // The slot's own reference moves to `previous`; released outside the
    // lock, since the last release runs the service's destructor.
    if (outgoing) outgoing->_Release();
    return previous;
  }

private:
  // A lock that sleeps in the kernel when it has to wait; it guards one
  // pointer copy and one reference count, and unlike std::mutex it leaves
  // the slot trivially destructible. A waiter must not spin on the holder:
  // a real-time audio thread that spins, even yielding (which gives way to
  // no thread of a lower priority), on a holder of normal priority that was
  // preempted on the same processor keeps that holder from ever going on,
  // until the kernel's real-time throttling stops the spinner after most of
  // a second, and every stream the thread moves overruns meanwhile.
  // States: 0 free, 1 held, 2 held with waiters possibly asleep.
  class TLock {
  public:
    explicit TLock(std::atomic<int>& AState) : FStateRef(AState) {
      // A short spin first: a holder that runs lets go within a few steps.
      for (int spins = 0; spins < 64; ++spins) {
        int expected = 0;
        if (FStateRef.load(std::memory_order_relaxed) == 0 &&
            FStateRef.compare_exchange_weak(expected, 1, std::memory_order_acquire))
          return;
      }
      while (FStateRef.exchange(2, std::memory_order_acquire) != 0) FStateRef.wait(2, std::memory_order_relaxed);
    }
    ~TLock() {
      if (FStateRef.exchange(0, std::memory_order_release) == 2) FStateRef.notify_one();
    }

  private:
    std::atomic<int>& FStateRef;
  };

  mutable std::atomic<int> FBusy{0};
  T* FService = nullptr;
  TDefaultFunc FDefault = nullptr;
};

// A default function for slots whose default is one object of TImpl, made at
// first use and kept to the end of the process.
template <class T, class TImpl>
IRef<T> ServiceSingleton() {
  static T* const service = [] {
    T* created = new TImpl;
    created->_AddRef();
    return created;
  }();
  return IRef<T>(service);
}

// Installs a service into a slot for the life of the scope and puts back
// what was installed before (also "nothing").
template <class T>
class TServiceScope {
public:
  TServiceScope(TServiceSlot<T>& ASlot, std::type_identity_t<IRef<T>> AService)
      : FSlot(ASlot), FPrevious(ASlot.Exchange(std::move(AService))) {}
  ~TServiceScope() { FSlot.Exchange(std::move(FPrevious)); }
  TServiceScope(const TServiceScope&) = delete;
  TServiceScope& operator=(const TServiceScope&) = delete;

private:
  TServiceSlot<T>& FSlot;
  IRef<T> FPrevious;
};

}  // namespace kyx
