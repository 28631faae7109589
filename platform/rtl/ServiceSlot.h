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

#include <thread>
#include <type_traits>
#include <utility>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/LightLock.h"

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
    TLightLockGuard lock(FBusy);
    return IRef<T>(FService);
  }

  // Installs AService and returns exactly what was installed (empty when
  // nothing was), so that a scope can put back "nothing installed".
  IRef<T> Exchange(IRef<T> AService) {
    T* incoming = AService.get();
    if (incoming) incoming->_AddRef();
    T* outgoing;
    {
      TLightLockGuard lock(FBusy);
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
  // Guards one pointer copy and one reference count; real-time audio threads
  // read slots too (the clock service).
  mutable TLightLock FBusy;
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
