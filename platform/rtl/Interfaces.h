#pragma once
// Reference-counted interfaces: the one mechanism for shared values
// (vectors, expressions, predicates, property lists).
//
// An interface is an abstract class that derives virtually from IInterface.
// Objects implement it by deriving from TInterfacedObject (destroyed when the
// last reference goes) or from a class with its own counting policy.
// IRef<T> holds one counted reference:
//
//   IRef<IkyxFoo> foo = TkyxFoo::CoCreate();
//   IRef<IkyxBar> bar = foo.As<IkyxBar>();   // empty when not supported

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/rtl/Object.h"

namespace kyx {

class IInterface {
public:
  virtual int32_t _AddRef() noexcept = 0;
  virtual int32_t _Release() noexcept = 0;

protected:
  virtual ~IInterface() = default;
};

// Counted object that frees itself when its last reference is released.
// Its count starts at 0; a reference taken inside the constructor is safe
// because the count is raised to 1 until construction ends (see IRef::Adopt).
class TInterfacedObject : public TObject, public virtual IInterface {
public:
  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;
  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

protected:
  std::atomic<int32_t> FRefCount{0};
};

template <class T>
class IRef {
public:
  IRef() noexcept = default;
  IRef(std::nullptr_t) noexcept {}
  IRef(T* p) noexcept : FPtr(p) { if (FPtr) FPtr->_AddRef(); }
  IRef(const IRef& o) noexcept : FPtr(o.FPtr) { if (FPtr) FPtr->_AddRef(); }
  IRef(IRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  IRef(const IRef<U>& o) noexcept : FPtr(o.get()) { if (FPtr) FPtr->_AddRef(); }
  ~IRef() { if (FPtr) FPtr->_Release(); }

  IRef& operator=(IRef o) noexcept { std::swap(FPtr, o.FPtr); return *this; }

  T* get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  void reset() noexcept { IRef().swap(*this); }
  void swap(IRef& o) noexcept { std::swap(FPtr, o.FPtr); }

  // Interface query: the same object seen through another interface, or an
  // empty reference when the object does not implement it.
  template <class U>
  IRef<U> As() const noexcept { return IRef<U>(dynamic_cast<U*>(FPtr)); }

  friend bool operator==(const IRef& a, const IRef& b) noexcept { return a.FPtr == b.FPtr; }
  friend bool operator==(const IRef& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

private:
  T* FPtr = nullptr;
};

// Wraps a freshly created counted object.
template <class T, class... Args>
IRef<T> MakeRef(Args&&... args) { return IRef<T>(new T(std::forward<Args>(args)...)); }

// True when AIntf's object implements U; the reference is returned in AOut.
template <class U, class T>
bool Supports(const IRef<T>& AIntf, IRef<U>& AOut) {
  AOut = AIntf.template As<U>();
  return static_cast<bool>(AOut);
}

}  // namespace kyx
