#pragma once
// A static toolbox over an element type T: predicates as reference-counted
// objects, counting and collecting over indexed sources, filtering,
// converting and walking arrays; `_tTarget<R>` converts elements to a result
// type R.
//
//   using F = TkyxFilter<TDevice*>;
//   IRef<F::_iAcceptFunc> enabled = F::Accept([](TDevice* const& d) { return d->Enabled(); });
//   int32_t n = F::Count([&](int32_t i) { return devices->ItemGet(i); },
//                        [&](TDevice* const& d) { return enabled->Accept(d); }, devices->Count());
//   std::vector<TSpeaker*> speakers = F::_tTarget<TSpeaker*>::ToArrayF({}, getter, devices->Count());
//
// A predicate made from a method of a notifying object is itself notifying
// (IkyxNotifyable): it lends out its owner's change list, so that a consumer
// can filter again when the owner's settings change, and it accepts nothing
// once its owner has been freed.
//
// Methods are TMethod values (an object's member function); callables
// (the ...Ref kinds) are std::function and take lambdas. Missing callables
// and unsupported casts are assertion failures; callables' exceptions pass.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Defs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"

namespace kyx {

namespace detail {

// The notifying part of a predicate made from a method of a notifying
// object; TkyxFilter<T>::_tAcceptFuncImpl_Method_Notifyable adds the typed
// predicate.
class TkyxFilter_NotifyableBase : public TInterfacedObject, public IkyxNotifyable {
public:
  // AFilter must be given and have a change list (assertions); subscribes to
  // its free list so that the predicate forgets it when it goes.
  explicit TkyxFilter_NotifyableBase(TObject* AFilter);
  // Forgets the filter object and frees the own free list (ending the
  // subscription).
  ~TkyxFilter_NotifyableBase() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // The filter object's change list (assertion that it is still there).
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override;
  // The filter object's free list (assertion that there is one).
  TkyxFreeNotifications* FreeNotificationsGet() override;
  // The state of a TkyxPersistent filter object, kyxposDestroying for
  // another object being destroyed, kyxposReady otherwise; kyxposNone (255)
  // once the object is gone.
  TkyxPersistentObjectState StateGet() override;
  // The name rules with the filter object as the observed initiator; false
  // once it is gone.
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override;

  // The filter object; nullptr once it has been freed.
  TObject* Filter() const { return FFilter; }

private:
  void FilterFreed(TObject* Sender);

  TObject* FFilter;
  TkyxPropertyChangeNotifications* FFilterCN = nullptr;
  TkyxFreeNotifications* FFreeNotifications = nullptr;
};

// True when AObject is a notifying object with a change list.
bool FilterObjectIsNotifyable(TObject* AObject);
[[noreturn]] void FilterRaiseListError(const char* AMessage);

// The end of the index range AIndexFrom .. AIndexFrom + AMaxCount - 1 (one
// past its last index). A range whose end, or last index, leaves the 32-bit
// signed integers raises EIntOverflow, before any element is looked at.
inline int32_t FilterRangeEnd(int32_t AIndexFrom, int32_t AMaxCount) {
  const int32_t end = CheckedAdd(AIndexFrom, AMaxCount);
  (void)CheckedSub(end, 1);
  return end;
}

template <class X>
inline constexpr bool IsObjectPointer =
    std::is_pointer_v<X> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<X>>>;

}  // namespace detail

template <class T>
class TkyxFilter {
public:
  TkyxFilter() = delete;

  // --- Types ---------------------------------------------------------------

  class _iAcceptFunc : public virtual IInterface {
  public:
    virtual bool Accept(const T& AElement) = 0;
  };

  // The element at an index (a method or any callable).
  using _tItemGetFunc = std::function<T(int32_t AIndex)>;
  using _tItemAcceptFuncRef = std::function<bool(const T& AElement)>;
  using _tItemAcceptFuncRef_Indexed = std::function<bool(const T& AElement, int32_t AIndex)>;
  using _tItemAcceptProcRef = std::function<void(const T& AElement)>;
  using _tItemAcceptProcRef_Indexed = std::function<void(const T& AElement, int32_t AIndex)>;

  class _tAcceptFuncImpl_Method : public TInterfacedObject, public _iAcceptFunc {
  public:
    using _tImpl = TMethod<bool(const T& AElement)>;
    explicit _tAcceptFuncImpl_Method(_tImpl AImpl) : FImpl(AImpl) {}
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
    bool Accept(const T& AElement) override { return FImpl(AElement); }

  private:
    _tImpl FImpl;
  };

  class _tAcceptFuncImpl_Ref : public TInterfacedObject, public _iAcceptFunc {
  public:
    using _tImpl = std::function<bool(const T& AElement)>;
    explicit _tAcceptFuncImpl_Ref(_tImpl AImpl) : FImpl(std::move(AImpl)) {}
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
    bool Accept(const T& AElement) override { return FImpl(AElement); }

  private:
    _tImpl FImpl;
  };

  class _tAcceptFuncImpl_Method_Notifyable : public detail::TkyxFilter_NotifyableBase, public _iAcceptFunc {
  public:
    using _tImpl = typename _tAcceptFuncImpl_Method::_tImpl;
    // The method's code must be assigned and AFilter must be its object
    // (assertions).
    _tAcceptFuncImpl_Method_Notifyable(TObject* AFilter, _tImpl AMethod)
        : detail::TkyxFilter_NotifyableBase(CheckedFilter(AFilter, AMethod)),
          FAccept(IRef<_iAcceptFunc>(new _tAcceptFuncImpl_Method(AMethod))) {}
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
    // False once the method's object has been freed.
    bool Accept(const T& AElement) override { return Filter() != nullptr && FAccept->Accept(AElement); }

  private:
    static TObject* CheckedFilter(TObject* AFilter, const _tImpl& AMethod) {
      KYX_ASSERT(AMethod.Assigned());
      KYX_ASSERT(AFilter != nullptr);
      KYX_ASSERT(AFilter == AMethod.Data());
      return AFilter;
    }
    IRef<_iAcceptFunc> FAccept;
  };

  class _tAcceptAll : public TInterfacedObject, public _iAcceptFunc {
  public:
    int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
    int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
    bool Accept(const T&) override { return true; }
  };

  // --- Predicates ------------------------------------------------------------

  // A predicate calling AMethod (its code must be assigned: assertion); a
  // notifying one when the method's object has a change list.
  static IRef<_iAcceptFunc> Accept(typename _tAcceptFuncImpl_Method::_tImpl AMethod) {
    KYX_ASSERT(AMethod.Assigned());
    TObject* object = AMethod.Data();
    if (object != nullptr && detail::FilterObjectIsNotifyable(object))
      return IRef<_iAcceptFunc>(new _tAcceptFuncImpl_Method_Notifyable(object, AMethod));
    return IRef<_iAcceptFunc>(new _tAcceptFuncImpl_Method(AMethod));
  }
  // A predicate calling AFuncRef, which must be given (assertion).
  static IRef<_iAcceptFunc> Accept(typename _tAcceptFuncImpl_Ref::_tImpl AFuncRef) {
    KYX_ASSERT(static_cast<bool>(AFuncRef));
    return IRef<_iAcceptFunc>(new _tAcceptFuncImpl_Ref(std::move(AFuncRef)));
  }
  // The one accept-all predicate of this element type.
  static IRef<_iAcceptFunc> AcceptAll() {
    static const IRef<_iAcceptFunc> instance(new _tAcceptAll());
    return instance;
  }

  // --- Counting and walking ----------------------------------------------------

  // The number of indices AIndexFrom .. AIndexFrom + AMaxCount - 1 whose
  // element AFilter accepts; both callables must be given (assertions).
  static int32_t Count(const _tItemGetFunc& AItemByIndexGet, const _tItemAcceptFuncRef& AFilter, int32_t AMaxCount,
                       int32_t AIndexFrom = 0) {
    KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
    KYX_ASSERT(static_cast<bool>(AFilter));
    int32_t result = 0;
    for (int32_t i = AIndexFrom, end = detail::FilterRangeEnd(AIndexFrom, AMaxCount); i < end; ++i)
      if (AFilter(AItemByIndexGet(i))) ++result;
    return result;
  }
  // The same with a filter that gets the index too.
  static int32_t CountI(const _tItemGetFunc& AItemByIndexGet, const _tItemAcceptFuncRef_Indexed& AFilter,
                        int32_t AMaxCount, int32_t AIndexFrom = 0) {
    KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
    KYX_ASSERT(static_cast<bool>(AFilter));
    int32_t result = 0;
    for (int32_t i = AIndexFrom, end = detail::FilterRangeEnd(AIndexFrom, AMaxCount); i < end; ++i)
      if (AFilter(AItemByIndexGet(i), i)) ++result;
    return result;
  }

  // The accepted elements in their order.
  static std::vector<T> filter(const _tItemAcceptFuncRef& AAccept, const std::vector<T>& ASource) {
    KYX_ASSERT(static_cast<bool>(AAccept));
    std::vector<T> result;
    result.reserve(ASource.size());
    for (const T& element : ASource)
      if (AAccept(element)) result.push_back(element);
    return result;
  }

  static void for_each(const std::vector<T>& ASource, const _tItemAcceptProcRef& AProc) {
    KYX_ASSERT(static_cast<bool>(AProc));
    for (const T& element : ASource) AProc(element);
  }
  static void for_each(const std::vector<T>& ASource, const _tItemAcceptProcRef_Indexed& AProc) {
    KYX_ASSERT(static_cast<bool>(AProc));
    for (size_t i = 0; i < ASource.size(); ++i) AProc(ASource[i], static_cast<int32_t>(i));
  }

  static std::vector<T> reverse(const std::vector<T>& ASource) { return std::vector<T>(ASource.rbegin(), ASource.rend()); }

  // --- Conversions to R ----------------------------------------------------------

  template <class R>
  class _tTarget {
  public:
    _tTarget() = delete;

    using _tFunc = TMethod<bool(const T& ASource, R& ATarget)>;
    using _tFuncRef = std::function<bool(const T& ASource, R& ATarget)>;
    using _tFuncRef_Indexed = std::function<bool(const T& ASource, int32_t AIndex, R& ATarget)>;
    using _tCast = TMethod<R(const T& ASource)>;
    using _tCastRef = std::function<R(const T& ASource)>;
    using _tProcessProcRef = std::function<void(const T& ASource, R& ATarget)>;
    using _tProcessProcRef_Indexed = std::function<void(const T& ASource, int32_t AIndex, R& ATarget)>;

    // True when T and R are both object types and one descends from the other.
    static constexpr bool _CastSupportedCheck() {
      if constexpr (detail::IsObjectPointer<T> && detail::IsObjectPointer<R>) {
        using TT = std::remove_cv_t<std::remove_pointer_t<T>>;
        using RR = std::remove_cv_t<std::remove_pointer_t<R>>;
        return std::is_base_of_v<TT, RR> || std::is_base_of_v<RR, TT>;
      } else {
        return false;
      }
    }

    // True when ASource exists and is an R; ATarget is then that object. The
    // cast must be supported (assertion).
    static bool _Cast(const T& ASource, R& ATarget) {
      if constexpr (_CastSupportedCheck()) {
        if (ASource == nullptr) return false;
        R target = dynamic_cast<R>(ASource);
        if (target == nullptr) return false;
        ATarget = target;
        return true;
      } else {
        KYX_ASSERT_MSG(false, "Cast not supported");
        return false;
      }
    }

    // Every element is offered to the filter; the accepted conversions, in order.
    static std::vector<R> Convert(const _tFuncRef& AFilter, const std::vector<T>& ASource) {
      KYX_ASSERT(static_cast<bool>(AFilter));
      return Collect(ASource.size(), [&](size_t i, R& ATarget) { return AFilter(ASource[i], ATarget); });
    }
    static std::vector<R> ConvertF(const _tFunc& AFilter, const std::vector<T>& ASource) {
      KYX_ASSERT(AFilter.Assigned());
      return Collect(ASource.size(), [&](size_t i, R& ATarget) { return AFilter(ASource[i], ATarget); });
    }
    static std::vector<R> ConvertIndexed(const _tFuncRef_Indexed& AFilter, const std::vector<T>& ASource) {
      KYX_ASSERT(static_cast<bool>(AFilter));
      return Collect(ASource.size(),
                     [&](size_t i, R& ATarget) { return AFilter(ASource[i], static_cast<int32_t>(i), ATarget); });
    }

    // The conversion of every element, same length and order.
    static std::vector<R> ConvertFC(const _tCast& ACast, const std::vector<T>& ASource) {
      KYX_ASSERT(ACast.Assigned());
      std::vector<R> result;
      result.reserve(ASource.size());
      for (const T& element : ASource) result.push_back(ACast(element));
      return result;
    }
    static std::vector<R> ConvertFC(const _tCastRef& ACast, const std::vector<T>& ASource) {
      KYX_ASSERT(static_cast<bool>(ACast));
      std::vector<R> result;
      result.reserve(ASource.size());
      for (const T& element : ASource) result.push_back(ACast(element));
      return result;
    }

    // The source's length; AProc fills each position from the element there.
    static std::vector<R> Process(const _tProcessProcRef& AProc, const std::vector<T>& ASource) {
      KYX_ASSERT(static_cast<bool>(AProc));
      std::vector<R> result(ASource.size());
      for (size_t i = 0; i < ASource.size(); ++i) AProc(ASource[i], result[i]);
      return result;
    }
    static std::vector<R> ProcessIndexed(const _tProcessProcRef_Indexed& AProc, const std::vector<T>& ASource) {
      KYX_ASSERT(static_cast<bool>(AProc));
      std::vector<R> result(ASource.size());
      for (size_t i = 0; i < ASource.size(); ++i) AProc(ASource[i], static_cast<int32_t>(i), result[i]);
      return result;
    }

    // The elements at AIndexFrom .. AIndexFrom + AMaxCount - 1, fetched in
    // order and offered to the filter; the accepted conversions.
    static std::vector<R> ToArray(const _tFuncRef& AFilter, const _tItemGetFunc& AItemByIndexGet, int32_t AMaxCount,
                                  int32_t AIndexFrom = 0) {
      KYX_ASSERT(static_cast<bool>(AFilter));
      KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
      return Collect(Size(AIndexFrom, AMaxCount), [&](size_t i, R& ATarget) {
        return AFilter(AItemByIndexGet(AIndexFrom + static_cast<int32_t>(i)), ATarget);
      });
    }
    static std::vector<R> ToArrayI(const _tFuncRef_Indexed& AFilter, const _tItemGetFunc& AItemByIndexGet,
                                   int32_t AMaxCount, int32_t AIndexFrom = 0) {
      KYX_ASSERT(static_cast<bool>(AFilter));
      KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
      return Collect(Size(AIndexFrom, AMaxCount), [&](size_t i, R& ATarget) {
        const int32_t index = AIndexFrom + static_cast<int32_t>(i);
        return AFilter(AItemByIndexGet(index), index, ATarget);
      });
    }
    // A filter that is not assigned is replaced by _Cast when the cast is
    // supported (assertion otherwise).
    static std::vector<R> ToArrayF(const _tFunc& AFilter, const _tItemGetFunc& AItemByIndexGet, int32_t AMaxCount,
                                   int32_t AIndexFrom = 0) {
      KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
      if (!AFilter.Assigned()) {
        KYX_ASSERT_MSG(_CastSupportedCheck(), "Cast not supported");
        return Collect(Size(AIndexFrom, AMaxCount), [&](size_t i, R& ATarget) {
          return _Cast(AItemByIndexGet(AIndexFrom + static_cast<int32_t>(i)), ATarget);
        });
      }
      return Collect(Size(AIndexFrom, AMaxCount), [&](size_t i, R& ATarget) {
        return AFilter(AItemByIndexGet(AIndexFrom + static_cast<int32_t>(i)), ATarget);
      });
    }
    // The same over the elements of AItems (which must be given: assertion);
    // a missing filter is replaced by _Cast when supported (assertion otherwise).
    static std::vector<R> ToArrayL(const _tFuncRef& AFilter, const std::vector<T>* AItems) {
      KYX_ASSERT(AItems != nullptr);
      if (!AFilter) {
        KYX_ASSERT_MSG(_CastSupportedCheck(), "Cast not supported");
        return Collect(AItems->size(), [&](size_t i, R& ATarget) { return _Cast((*AItems)[i], ATarget); });
      }
      return Collect(AItems->size(), [&](size_t i, R& ATarget) { return AFilter((*AItems)[i], ATarget); });
    }

    // The conversion of the one element of the range that the filter
    // accepts. Every element is tested; more than one raises EListError "Too
    // many elements found", none "No elements found".
    static R Single(const _tFuncRef& AFilter, const _tItemGetFunc& AItemByIndexGet, int32_t AMaxCount,
                    int32_t AIndexFrom = 0) {
      KYX_ASSERT(static_cast<bool>(AFilter));
      KYX_ASSERT(static_cast<bool>(AItemByIndexGet));
      R result{};
      int32_t found = 0;
      for (int32_t i = AIndexFrom, end = detail::FilterRangeEnd(AIndexFrom, AMaxCount); i < end; ++i) {
        R candidate{};
        if (AFilter(AItemByIndexGet(i), candidate)) {
          if (found == 0) result = std::move(candidate);
          ++found;
        }
      }
      if (found > 1) detail::FilterRaiseListError("Too many elements found");
      if (found == 0) detail::FilterRaiseListError("No elements found");
      return result;
    }

  private:
    // The result length for a range; a range that overflows raises first.
    static size_t Size(int32_t AIndexFrom, int32_t AMaxCount) {
      (void)detail::FilterRangeEnd(AIndexFrom, AMaxCount);
      return AMaxCount > 0 ? static_cast<size_t>(AMaxCount) : 0;
    }

    // Allocates the largest possible result; a conversion is written into the
    // next free position and kept only when accepted; the rest is cut off.
    template <class F>
    static std::vector<R> Collect(size_t AMaxCount, F&& AOffer) {
      std::vector<R> result(AMaxCount);
      size_t count = 0;
      for (size_t i = 0; i < AMaxCount; ++i)
        if (AOffer(i, result[count])) ++count;
      result.resize(count);
      return result;
    }
  };

  // ConvertFC of the target type T.
  static std::vector<T> ProcessFC(const typename _tTarget<T>::_tCast& ACast, const std::vector<T>& ASource) {
    return _tTarget<T>::ConvertFC(ACast, ASource);
  }
  // ConvertIndexed of the target type T.
  static std::vector<T> ProcessIndexed(const std::vector<T>& ASource,
                                       const typename _tTarget<T>::_tFuncRef_Indexed& AFilter) {
    return _tTarget<T>::ConvertIndexed(AFilter, ASource);
  }
};

}  // namespace kyx
