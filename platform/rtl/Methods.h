#pragma once
// Methods: an object together with one of its member functions, the
// platform's event-handler type. Unlike a closure, a method can be compared
// (same object and same member function) and asked for its object, which is
// what subscription lists need to find and remove a handler again.
//
//   TNotifyEvent handler = TNotifyEvent::Of(this, &TFoo::SourceFreed);
//   handler(sender);                       // calls this->SourceFreed(sender)
//   handler.Data();                        // this (the receiver)
//   handler == TNotifyEvent::Of(this, &TFoo::SourceFreed);   // true
//   TNotifyEvent none;                     // empty: Assigned() is false
//
// Calling an empty method is an assertion failure. A method does not keep
// its object alive; whoever stores one must drop it before the object dies
// (the free notifications of the component library do that).

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Object.h"

namespace kyx {

template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
public:
  using TCode = std::array<unsigned char, 2 * sizeof(void*)>;

  TMethod() noexcept = default;
  TMethod(std::nullptr_t) noexcept {}

  // AObject's member function AMethod (declared in AObject's class or one of
  // its bases). The receiver (Data) is AObject.
  template <class O, class C, class M>
  static TMethod Of(O* AObject, M C::*AMethod) noexcept {
    static_assert(std::is_base_of_v<TObject, O>, "the receiver of a method is an object");
    static_assert(std::is_base_of_v<C, O>, "the method must belong to the object's class");
    return Bind(static_cast<TObject*>(AObject), static_cast<C*>(AObject), AMethod);
  }

  // A member function of ASelf whose receiver is reported as AData: for
  // member functions that a class inherits from a base outside the object
  // tree (a mixin), where ASelf is that base part of the object AData.
  template <class C, class M>
  static TMethod Bind(TObject* AData, C* ASelf, M C::*AMethod) noexcept {
    static_assert(std::is_function_v<M>, "a method binds a member function");
    static_assert(sizeof(AMethod) <= sizeof(TCode));
    static_assert(std::is_invocable_r_v<R, M C::*, C*, A...>,
                  "the member function does not fit the method's signature");
    TMethod result;
    if (ASelf == nullptr || AMethod == nullptr) return result;
    result.FData = AData;
    result.FSelf = const_cast<void*>(static_cast<const void*>(ASelf));
    result.FThunk = &Thunk<C, M C::*>;
    std::memcpy(result.FCode.data(), &AMethod, sizeof(AMethod));
    return result;
  }

  // Calls the member function on its object.
  R operator()(A... AArgs) const {
    KYX_ASSERT_MSG(FThunk != nullptr, "Method not assigned");
    return FThunk(FSelf, FCode, static_cast<A&&>(AArgs)...);
  }

  // The receiver: the object whose member function this is; nullptr when empty.
  TObject* Data() const noexcept { return FData; }
  // True when both object and code are set.
  bool Assigned() const noexcept { return FThunk != nullptr; }
  explicit operator bool() const noexcept { return Assigned(); }
  // The code part alone, for comparisons of the member function only.
  const TCode& Code() const noexcept { return FCode; }

  // The platform's method equality: the same object and the same member function.
  friend bool operator==(const TMethod& A1, const TMethod& A2) noexcept {
    return A1.FData == A2.FData && A1.FSelf == A2.FSelf && A1.FThunk == A2.FThunk && A1.FCode == A2.FCode;
  }
  friend bool operator==(const TMethod& A1, std::nullptr_t) noexcept { return !A1.Assigned(); }

private:
  using TThunk = R (*)(void*, const TCode&, A...);

  template <class C, class P>
  static R Thunk(void* ASelf, const TCode& ACode, A... AArgs) {
    P method;
    std::memcpy(&method, ACode.data(), sizeof(method));
    return (static_cast<C*>(ASelf)->*method)(static_cast<A&&>(AArgs)...);
  }

  TObject* FData = nullptr;
  void* FSelf = nullptr;
  TThunk FThunk = nullptr;
  TCode FCode{};
};

// The platform's plain event: a method with the sender as its one argument.
using TNotifyEvent = TMethod<void(TObject* Sender)>;

}  // namespace kyx
