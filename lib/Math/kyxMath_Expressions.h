#pragma once
// Lazily evaluated expressions over the numeric values of kyxMath_Data, and
// the process-wide cache through which equal vector expressions share their
// values.
//
// Leaves hold given data (assignments); inner nodes are operators that name
// their operation in an operator text and hold their argument expressions.
// An expression computes its value the first time ValueGet is called and
// keeps it. Two vector expressions with the same cache id (operator ids and
// argument ids, recursively) are the same computation on the same data: the
// second one finds the first one's value in the cache instead of computing.
// Scalar and map expressions are not cached.
//
//   IRef<IkyxExpression_VectorOfDouble> x = TkyxExpression_VectorOfDouble::Assign("x", samples);
//   IRef<IkyxExpression_Double> peak = TkyxExpression_MaxAbs_Double::CoCreate(x);
//   double p = peak->ValueGet()->ValueGet();
//
// Writing an operator (the contract for the operator libraries):
//   1. Derive from the lazy base of the result kind (or from
//      TkyxExpression_VectorOfDouble_To_Double for a reduction to a double).
//   2. The constructor passes the operator text and the argument expressions,
//      in a fixed order, to the base. The text must contain every parameter
//      that changes the result: build it with Format so that doubles print
//      with 15 significant digits ("Gain{%g}"), because equal texts over
//      equal arguments are taken to have equal values.
//   3. Override Calculate: read the arguments through their ValueGet, compute
//      and store the result once through ValueSet.
//   4. A vector operator answers ValueDimentionGet (a map operator
//      ValueElementCountGet) from its arguments and parameters, without
//      computing the value.
//   5. A static CoCreate builds the object with kyx::Create<T>(...) (which
//      runs AfterConstruction, where the constant flag is set) and returns it
//      as its expression interface; users only ever see the interfaces.
//   6. Optionally override CanBeConstant and DumpContent.
//
// Threads: one expression tree is evaluated by one thread at a time; trees
// may be handed between threads while none is evaluating. Reference counts,
// the operator-id table and the value cache are thread-safe; the two locks of
// this module are never held together and never while an expression is
// calculated.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

class TStrings;

// --- Interfaces --------------------------------------------------------------------

class IkyxExpressions;

class IkyxExpression : public virtual IInterface {
public:
  virtual IRef<IkyxExpressions> ArgsGet() = 0;
  // The structural key of the value: the operator id as 16 upper-case
  // hexadecimal digits followed by the arguments' cache ids. Empty
  // expressions have none (EkyxExpression_NotSupported).
  virtual std::string CacheIdGet() = 0;
  virtual bool IsConstantGet() = 0;
  virtual bool IsEmptyGet() = 0;
  virtual std::string OperatorGet() = 0;
  // Cache references: how many parents still need this expression's cached
  // value. The last release lets go of the cache entry.
  virtual void CacheRefAdd() = 0;
  virtual void CacheRefRelease() = 0;
  // Equal cache ids (an empty or missing expression is equal to no operator).
  virtual bool IsEqualTo(const IRef<IkyxExpression>& AExpression) = 0;
  // Adds the tree's lines to AStrings (which must be given), each starting
  // with AIndent; AVerbose lists every value of assigned vectors.
  virtual void Dump(TStrings* AStrings, bool AVerbose, const std::string& AIndent) = 0;
  // "Operator(arg1,arg2)", nested.
  virtual std::string ToString() = 0;
};

class IkyxExpressions : public virtual IInterface {
public:
  // Releases the cache reference held on every item, once.
  virtual void CacheRefsRelease() = 0;
  virtual int32_t CountGet() = 0;
  // ERangeError outside 0..count-1.
  virtual IRef<IkyxExpression> ItemGet(int32_t AIndex) = 0;
  // The items' ToString joined with ",".
  virtual std::string ToString() = 0;
};

class IkyxExpression_Double : public virtual IkyxExpression {
public:
  virtual IRef<IkyxDouble> ValueGet() = 0;
};

class IkyxExpression_Vector : public virtual IkyxExpression {
public:
  // The number of elements of the value, known without computing it.
  virtual int32_t ValueDimentionGet() = 0;
};

template <class V>
class IkyxExpression_VectorT : public virtual IkyxExpression_Vector {
public:
  virtual IRef<V> ValueGet() = 0;
};

using IkyxExpression_VectorOfCardinal = IkyxExpression_VectorT<IkyxVectorOfCardinal>;
using IkyxExpression_VectorOfDouble = IkyxExpression_VectorT<IkyxVectorOfDouble>;
using IkyxExpression_VectorOfComplex = IkyxExpression_VectorT<IkyxVectorOfComplex>;

class IkyxExpression_Map : public virtual IkyxExpression {
public:
  virtual int32_t ValueElementCountGet() = 0;
};

class IkyxExpression_MapOfCardinal : public virtual IkyxExpression_Map {
public:
  virtual IRef<IkyxMapOfCardinal> ValueGet() = 0;
};

class IkyxExpression_MapOfDouble : public virtual IkyxExpression_Map {
public:
  virtual IRef<IkyxMapOfDouble> ValueGet() = 0;
};

// --- Exceptions --------------------------------------------------------------------
// EkyxExpression_NotImplemented and EkyxExpression_NotSupported: kyxMath_Data.h.

// For operator libraries that collect a failing tree's dump with the error.
class EkyxExpression_CalculateException : public Exception {
public:
  using Exception::Exception;
  std::vector<std::string>& Dump() { return FDump; }

private:
  std::vector<std::string> FDump;
};

// --- Argument list ------------------------------------------------------------------

class TkyxExpressions final : public TInterfacedObject, public virtual IkyxExpressions {
public:
  // Copies the items in order, each of which must be given (assertion), and
  // takes one cache reference on each.
  explicit TkyxExpressions(std::span<const IRef<IkyxExpression>> AItems);
  ~TkyxExpressions() override;

  // No items: the shared empty list; else a new list.
  static IRef<IkyxExpressions> CoCreate(std::span<const IRef<IkyxExpression>> AItems);
  static IRef<IkyxExpressions> CoCreate(std::initializer_list<IRef<IkyxExpression>> AItems) {
    return CoCreate(std::span<const IRef<IkyxExpression>>(AItems.begin(), AItems.size()));
  }
  static IRef<IkyxExpressions> Empty();

  void CacheRefsRelease() override;
  int32_t CountGet() override { return static_cast<int32_t>(FItems.size()); }
  IRef<IkyxExpression> ItemGet(int32_t AIndex) override;
  std::string ToString() override;

private:
  std::vector<IRef<IkyxExpression>> FItems;
  // Operators evaluated on several threads may share one argument list;
  // the references are given back once.
  std::atomic<bool> FCacheRefsReleased{false};
};

// --- Operator base ------------------------------------------------------------------

// A value-interface query used by the cache lookup: the cached value as the
// interface the expression kind expects, or nullptr when it does not answer
// it. One function per interface, so that the pointer names the interface.
using TkyxValueInterfaceCast = void* (*)(IInterface* AValue);
template <class V>
void* kyxValueAs(IInterface* AValue) {
  return dynamic_cast<V*>(AValue);
}

// The reference an expression holds on its cache entry. A shared argument
// may drop it from whichever thread releases the argument's last cache
// reference, so taking it over and dropping it are atomic.
class TkyxExpression_CachedRef {
public:
  TkyxExpression_CachedRef() = default;
  TkyxExpression_CachedRef(const TkyxExpression_CachedRef&) = delete;
  TkyxExpression_CachedRef& operator=(const TkyxExpression_CachedRef&) = delete;
  ~TkyxExpression_CachedRef() { reset(); }

  IInterface* get() const noexcept { return FPtr.load(std::memory_order_acquire); }
  explicit operator bool() const noexcept { return get() != nullptr; }
  void reset() noexcept {
    if (IInterface* old = FPtr.exchange(nullptr, std::memory_order_acq_rel)) old->_Release();
  }
  // Holds what ARef holds (one more reference) and drops the previous one.
  void Set(const IRef<IInterface>& ARef) noexcept {
    IInterface* next = ARef.get();
    if (next != nullptr) next->_AddRef();
    if (IInterface* old = FPtr.exchange(next, std::memory_order_acq_rel)) old->_Release();
  }

private:
  std::atomic<IInterface*> FPtr{nullptr};
};

// Reads the process's private committed memory in bytes for the cache's
// memory test; false when it cannot be read. The system's reading is the
// slot's default; a test installs its own.
class IkyxProcessMemoryProbe : public virtual IInterface {
public:
  virtual bool Read(uint64_t& ABytes) = 0;
};
extern TServiceSlot<IkyxProcessMemoryProbe> ProcessMemoryProbeSlot;

class TkyxExpression_OperatorImpl : public TInterfacedObject, public virtual IkyxExpression {
public:
  ~TkyxExpression_OperatorImpl() override;
  // Sets the constant flag from CanBeConstant and the arguments.
  void AfterConstruction() override;

  IRef<IkyxExpressions> ArgsGet() override { return FArgs; }
  std::string CacheIdGet() override;
  bool IsConstantGet() override { return FIsConstant; }
  bool IsEmptyGet() override { return false; }
  std::string OperatorGet() override { return FOperator; }
  void CacheRefAdd() override;
  void CacheRefRelease() override;
  bool IsEqualTo(const IRef<IkyxExpression>& AExpression) override;
  void Dump(TStrings* AStrings, bool AVerbose, const std::string& AIndent) override;
  std::string ToString() override;

  // -- Operator-id table
  // The id of AOperator, registering it if needed; one reference per call.
  static uint64_t OperatorIdRegister(const std::string& AOperator);
  // Drops one reference; the text must be registered under AId (assertion).
  // A text whose last reference goes leaves the table, and its id is never
  // given out again.
  static void OperatorIdUnregister(const std::string& AOperator, uint64_t AId);
  // How many operator texts are registered.
  static int32_t OperatorIdCountGet();

  // -- Value cache
  // The value cached under ACacheId if it answers the interface ACast asks
  // for: true, the value in AValue, the same object as that interface in
  // AValueAs (kept alive by AValue) and a counted reference to the cache
  // entry in AEntryRef. Counts a hit.
  static bool ValueCacheFind(const std::string& ACacheId, TkyxValueInterfaceCast ACast, IRef<IInterface>& AValue,
                             void*& AValueAs, IRef<IInterface>& AEntryRef);
  static bool ValueCacheFind(const std::string& ACacheId, TkyxValueInterfaceCast ACast, IRef<IInterface>& AValue,
                             IRef<IInterface>& AEntryRef) {
    void* valueAs = nullptr;
    return ValueCacheFind(ACacheId, ACast, AValue, valueAs, AEntryRef);
  }
  // The entry remembers the interface pointer of the last query that
  // answered, so a hit costs no interface query.
  template <class V>
  static bool ValueCacheFind(const std::string& ACacheId, IRef<V>& AValue, IRef<IInterface>& AEntryRef) {
    IRef<IInterface> value;
    void* valueAs = nullptr;
    const bool found = ValueCacheFind(ACacheId, &kyxValueAs<V>, value, valueAs, AEntryRef);
    AValue = IRef<V>(static_cast<V*>(valueAs));
    return found;
  }
  // Stores AValue under ACacheId (nothing for an unassigned value) and gives
  // a counted reference to its entry. While memory is above its limits, up
  // to three of the least recently used unreferenced entries are dropped
  // first, pass after pass, until memory is within the limits or nothing
  // more can be dropped.
  static void ValueCacheAdd(const std::string& ACacheId, const IRef<IInterface>& AValue, IRef<IInterface>& AEntryRef);
  // Process memory above 250 MiB, or cached values above 375 MiB. The
  // process memory is read at most every CMemoryProbeInterval__ns, and again
  // after entries were dropped.
  static bool MemoryLimitExceeded();
  // Starts the cleanup thread unless it runs; it drops entries unused for
  // four seconds, at most five every 50 ms, at the lowest priority.
  static void CacheCleanupThreadStart();
  // Stops the cleanup thread and waits for its end (at most one pass);
  // nothing when it does not run.
  static void CacheCleanupThreadStop();
  static bool CacheCleanupThreadRunning();
  // One forced pass: up to ten outdated entries, or the least recently used
  // unreferenced one when none is outdated. True when something was dropped.
  static bool CacheCleanupForce();
  static int32_t ValueCacheCountGet();
  // The total size of the cached values.
  static int64_t ValueCachedBytesGet();
  // Frees every entry that no expression references, whatever its age, and
  // forgets the last memory reading. For tests: the cache is process-wide,
  // and a test that swaps the clock sees the entries stamped by the previous
  // one as young (or from the future), which no purge would drop in time.
  // Referenced entries stay; their holders release them as usual.
  static void ValueCacheReset();

  // The cache ages its entries on the clock service (ClockService.h); a test
  // that advances time by hand installs a manual one.
  // The process-memory reading of the memory test (installed in
  // ProcessMemoryProbeSlot); an empty reference restores the system's.
  // Returns the previous one and makes the next test read memory again.
  static IRef<IkyxProcessMemoryProbe> MemoryProbeSet(IRef<IkyxProcessMemoryProbe> AProbe);

  static constexpr int64_t CMemoryProbeInterval__ns = 100'000'000;

protected:
  // Registers the operator text, then builds the argument list (one cache
  // reference on each argument).
  TkyxExpression_OperatorImpl(std::string AOperator, std::span<const IRef<IkyxExpression>> AArgs);
  TkyxExpression_OperatorImpl(std::string AOperator, std::initializer_list<IRef<IkyxExpression>> AArgs)
      : TkyxExpression_OperatorImpl(std::move(AOperator),
                                    std::span<const IRef<IkyxExpression>>(AArgs.begin(), AArgs.size())) {}

  // Adds the lines between the operator line and its closing bracket; false
  // when there are none (no brackets then). The base dumps the arguments.
  virtual bool DumpContent(TStrings* AStrings, bool AVerbose, const std::string& AIndent);
  // False when results of this class must never count as constant.
  virtual bool CanBeConstant() const { return true; }

  // Cached evaluation of the lazy vector kinds: the value cached under this
  // expression's id (if it answers V), or else ACalculate's result, which is
  // then stored under the id while the arguments drop their cache
  // references. FValueCachedRef holds the entry.
  template <class V, class F>
  IRef<V> ValueCachedEvaluate(F&& ACalculate) {
    IRef<V> value;
    if (ValueCachedLoad(value)) return value;
    value = ACalculate();
    KYX_ASSERT(value);
    ValueCachedStore(IRef<IInterface>(value));
    return value;
  }
  template <class V>
  bool ValueCachedLoad(IRef<V>& AValue) {
    FValueCachedRef.reset();
    IRef<IInterface> entry;
    const bool found = ValueCacheFind(CacheIdRef(), AValue, entry);
    FValueCachedRef.Set(entry);
    return found;
  }
  void ValueCachedStore(const IRef<IInterface>& AValue);
  // CacheIdGet without the copy: the id is computed once and kept.
  const std::string& CacheIdRef();

  // The class name of T without ASuffix (which must end it, assertion) and
  // without a leading "TkyxExpression_".
  static std::string IdentDefaultOf(const std::type_info& AClass, std::string_view ASuffix);

  TkyxExpression_CachedRef FValueCachedRef;

private:
  IRef<IkyxExpressions> FArgs;
  std::string FCacheIdCached;
  std::atomic<int32_t> FCacheRefCount{0};
  bool FIsConstant = false;
  std::string FOperator;
  uint64_t FOperatorId = 0;
};

// --- Cache entry ---------------------------------------------------------------------

// One value of the cache, owned by the cache. Expressions hold counted
// references to it while they or their parents need the value; the counting
// never frees the entry, only the cache's purge does, and only entries nobody
// references. Times are readings of the cache's monotonic clock in
// nanoseconds; the last use is the creation or the latest release of the
// last reference.
class TkyxExpression_OperatorImpl_ValueCached final : public TObject, public virtual IInterface {
public:
  explicit TkyxExpression_OperatorImpl_ValueCached(std::string AID);
  ~TkyxExpression_OperatorImpl_ValueCached() override;

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;

  // Bytes of a value by its kind: 8 per double (16 per complex, 8 and 16 per
  // cardinal and double map record, 4 per cardinal), 0 for none.
  static int64_t Size_DataOf(IInterface* AValue);

  const std::string& ID() const { return FID; }
  int64_t HitCount() const { return FHitCount; }
  int64_t MissCount() const { return FMissCount; }
  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  int64_t TimeCreated() const { return FTimeCreated; }
  int64_t TimeLastUsed() const { return FTimeLastUsed.load(std::memory_order_acquire); }
  void TimeLastUsedSet(int64_t AValue) { FTimeLastUsed.store(AValue, std::memory_order_release); }
  bool IsPurgedGet() const { return !FValue; }
  const IRef<IInterface>& Value() const { return FValue; }
  // Keeps the cached bytes in step with the value held.
  void ValueSet(const IRef<IInterface>& AValue);
  int64_t Size_DataGet() const { return Size_DataOf(FValue.get()); }

  void Hit() { ++FHitCount; }
  void Miss() { ++FMissCount; }
  // The value as the interface ACast asks for, nullptr when it does not
  // answer it or there is none. The last query that answered is remembered
  // with its result (under the cache lock), so the lookups of one kind of
  // expression pay for the interface query once per value.
  void* ValueAs(TkyxValueInterfaceCast ACast);

  // Drops unreferenced entries: those last used more than four seconds ago
  // (at most AMaxCount, at least one), or with AForce, when none is, the one
  // used least recently (the first in cache-id order among equals). True
  // when something was dropped.
  static bool OutdatedCheckPurge(int32_t AMaxCount, bool AForce);

private:
  int64_t FHitCount = 0;
  const std::string FID;
  int64_t FMissCount = 1;
  std::atomic<int32_t> FRefCount{0};
  const int64_t FTimeCreated;
  std::atomic<int64_t> FTimeLastUsed;
  IRef<IInterface> FValue;
  TkyxValueInterfaceCast FValueAsCast = nullptr;
  void* FValueAs = nullptr;
};

// --- Typed bases ----------------------------------------------------------------------

class TkyxExpression_Double : public TkyxExpression_OperatorImpl, public virtual IkyxExpression_Double {
public:
  // The value; it must be there (assertion).
  IRef<IkyxDouble> ValueGet() override;
  // True when the value is there and is the empty scalar.
  bool IsEmptyGet() override { return FValue && FValue->IsEmptyGet(); }

  static IRef<IkyxExpression_Double> Empty();

protected:
  using TkyxExpression_OperatorImpl::TkyxExpression_OperatorImpl;
  IRef<IkyxDouble> FValue;
};

template <class V>
class TkyxExpression_VectorT : public TkyxExpression_OperatorImpl, public virtual IkyxExpression_VectorT<V> {
public:
  IRef<V> ValueGet() override {
    KYX_ASSERT(FValue);
    return FValue;
  }
  bool IsEmptyGet() override { return FValue && FValue->IsEmptyGet(); }

protected:
  using TkyxExpression_OperatorImpl::TkyxExpression_OperatorImpl;
  IRef<V> FValue;
};

class TkyxExpression_VectorOfCardinal : public TkyxExpression_VectorT<IkyxVectorOfCardinal> {
public:
  static IRef<IkyxExpression_VectorOfCardinal> Empty();
  // An assignment expression holding AValue (TkyxExpression_Assign_VectorOfCardinal).
  static IRef<IkyxExpression_VectorOfCardinal> Assign(const std::string& AName,
                                                      const IRef<IkyxVectorOfCardinal>& AValue);

protected:
  using TkyxExpression_VectorT<IkyxVectorOfCardinal>::TkyxExpression_VectorT;
};

class TkyxExpression_VectorOfDouble : public TkyxExpression_VectorT<IkyxVectorOfDouble> {
public:
  static IRef<IkyxExpression_VectorOfDouble> Empty();
  static IRef<IkyxExpression_VectorOfDouble> Assign(const std::string& AName, const IRef<IkyxVectorOfDouble>& AValue);
  // The operator text an operator class T takes from its name:
  // TkyxExpression_PhaseUnwrap_VectorOfDouble gives "PhaseUnwrap".
  template <class T>
  static std::string IdentDefault() {
    return IdentDefaultOf(typeid(T), "_VectorOfDouble");
  }

protected:
  using TkyxExpression_VectorT<IkyxVectorOfDouble>::TkyxExpression_VectorT;
};

class TkyxExpression_VectorOfComplex : public TkyxExpression_VectorT<IkyxVectorOfComplex> {
public:
  static IRef<IkyxExpression_VectorOfComplex> Empty();
  static IRef<IkyxExpression_VectorOfComplex> Assign(const std::string& AName,
                                                     const IRef<IkyxVectorOfComplex>& AValue);
  template <class T>
  static std::string IdentDefault() {
    return IdentDefaultOf(typeid(T), "_VectorOfComplex");
  }

protected:
  using TkyxExpression_VectorT<IkyxVectorOfComplex>::TkyxExpression_VectorT;
};

class TkyxExpression_MapOfCardinal : public TkyxExpression_OperatorImpl, public virtual IkyxExpression_MapOfCardinal {
public:
  IRef<IkyxMapOfCardinal> ValueGet() override;
  bool IsEmptyGet() override { return FValue && FValue->IsEmptyGet(); }

  static IRef<IkyxExpression_MapOfCardinal> Empty();
  // No records: the shared empty map expression; else an assignment.
  static IRef<IkyxExpression_MapOfCardinal> Assign(const std::string& AName,
                                                   std::span<const TkyxMapOfCardinalRecord> AMapElements);

protected:
  using TkyxExpression_OperatorImpl::TkyxExpression_OperatorImpl;
  IRef<IkyxMapOfCardinal> FValue;
};

class TkyxExpression_MapOfDouble : public TkyxExpression_OperatorImpl, public virtual IkyxExpression_MapOfDouble {
public:
  IRef<IkyxMapOfDouble> ValueGet() override;
  bool IsEmptyGet() override { return FValue && FValue->IsEmptyGet(); }

  static IRef<IkyxExpression_MapOfDouble> Empty();

protected:
  using TkyxExpression_OperatorImpl::TkyxExpression_OperatorImpl;
  IRef<IkyxMapOfDouble> FValue;
};

// --- Lazy bases -----------------------------------------------------------------------
// ValueGet computes the value on first call through Calculate, which stores it
// with ValueSet. A Calculate that raises leaves the expression without value
// and nothing in the cache, so that the next ValueGet tries again.

class TkyxExpression_Lazy_Double : public TkyxExpression_Double {
public:
  IRef<IkyxDouble> ValueGet() override;

protected:
  using TkyxExpression_Double::TkyxExpression_Double;
  // Raises EkyxExpression_NotImplemented "<class>.Calculate".
  virtual void Calculate();
  void ValueSet(double AValue);
};

class TkyxExpression_Lazy_VectorOfCardinal : public TkyxExpression_VectorOfCardinal {
public:
  IRef<IkyxVectorOfCardinal> ValueGet() override;

protected:
  using TkyxExpression_VectorOfCardinal::TkyxExpression_VectorOfCardinal;
  virtual void Calculate();
  // AValue must be given (assertion).
  void ValueSet(const IRef<IkyxVectorOfCardinal>& AValue);
  void ValueSet(const uint32_t* ABuffer, int32_t ACount);
  void ValueSet(std::span<const uint32_t> AElements);
};

class TkyxExpression_Lazy_VectorOfDouble : public TkyxExpression_VectorOfDouble {
public:
  IRef<IkyxVectorOfDouble> ValueGet() override;

protected:
  using TkyxExpression_VectorOfDouble::TkyxExpression_VectorOfDouble;
  virtual void Calculate();
  void ValueSet(const IRef<IkyxVectorOfDouble>& AValue);
  void ValueSet(const std::vector<double>& AElements);
};

class TkyxExpression_Lazy_VectorOfComplex : public TkyxExpression_VectorOfComplex {
public:
  IRef<IkyxVectorOfComplex> ValueGet() override;

protected:
  using TkyxExpression_VectorOfComplex::TkyxExpression_VectorOfComplex;
  virtual void Calculate();
  // AValue must be given (assertion).
  void ValueSet(const IRef<IkyxVectorOfComplex>& AValue);
  void ValueSet(std::span<const TkyxComplexRecord> AElements);
  void ValueSet(const TkyxComplexRecord* ABuffer, int32_t ACount);
  void ValueSet(const std::vector<double>& AElements_Re, const std::vector<double>& AElements_Im);
};

class TkyxExpression_Lazy_MapOfCardinal : public TkyxExpression_MapOfCardinal {
public:
  IRef<IkyxMapOfCardinal> ValueGet() override;

protected:
  using TkyxExpression_MapOfCardinal::TkyxExpression_MapOfCardinal;
  bool CanBeConstant() const override { return false; }
  // Raises EkyxExpression_NotImplemented "<class>.Calculate not implemented".
  virtual void Calculate();
  void ValueSet(const IRef<IkyxMapOfCardinal>& AValue);
};

class TkyxExpression_Lazy_MapOfDouble : public TkyxExpression_MapOfDouble {
public:
  IRef<IkyxMapOfDouble> ValueGet() override;

protected:
  using TkyxExpression_MapOfDouble::TkyxExpression_MapOfDouble;
  bool CanBeConstant() const override { return false; }
  virtual void Calculate();
  void ValueSet(const IRef<IkyxMapOfDouble>& AValue);
};

// --- Assignments -----------------------------------------------------------------------
// Leaves holding a given value. Each assignment gets an operator text of its
// own: the name ("temp" when empty), the count, the value's identity and a
// number from a process-wide sequence, so that two assignments never share a
// cache id, even of the same value.

class TkyxExpression_Assign_VectorOfCardinal final : public TkyxExpression_VectorOfCardinal {
public:
  // AValue must be given (assertion).
  TkyxExpression_Assign_VectorOfCardinal(const std::string& AName, const IRef<IkyxVectorOfCardinal>& AValue);
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(const std::string& AName,
                                                        const IRef<IkyxVectorOfCardinal>& AValue);
  int32_t ValueDimentionGet() override;

protected:
  bool CanBeConstant() const override { return false; }
  bool DumpContent(TStrings* AStrings, bool AVerbose, const std::string& AIndent) override;
};

class TkyxExpression_Assign_VectorOfDouble final : public TkyxExpression_VectorOfDouble {
public:
  TkyxExpression_Assign_VectorOfDouble(const std::string& AName, const IRef<IkyxVectorOfDouble>& AValue);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const std::string& AName,
                                                      const IRef<IkyxVectorOfDouble>& AValue);
  int32_t ValueDimentionGet() override;

protected:
  bool CanBeConstant() const override { return false; }
  bool DumpContent(TStrings* AStrings, bool AVerbose, const std::string& AIndent) override;
};

class TkyxExpression_Assign_VectorOfComplex final : public TkyxExpression_VectorOfComplex {
public:
  TkyxExpression_Assign_VectorOfComplex(const std::string& AName, const IRef<IkyxVectorOfComplex>& AValue);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const std::string& AName,
                                                       const IRef<IkyxVectorOfComplex>& AValue);
  int32_t ValueDimentionGet() override;

protected:
  bool CanBeConstant() const override { return false; }
};

// Counts as constant (it has no arguments and keeps the base's answer).
class TkyxExpression_Assign_MapOfCardinal final : public TkyxExpression_MapOfCardinal {
public:
  TkyxExpression_Assign_MapOfCardinal(const std::string& AName, const IRef<IkyxMapOfCardinal>& AValue);
  // No records: the shared empty map expression; else a new assignment of
  // the map built from all the records.
  static IRef<IkyxExpression_MapOfCardinal> CoCreate(const std::string& AName,
                                                     std::span<const TkyxMapOfCardinalRecord> AMapElements);
  int32_t ValueElementCountGet() override;
};

// --- Complex part ----------------------------------------------------------------------

// The real ("Re") or imaginary ("Im") part of a complex-vector expression,
// read through the part view of the complex value (no copy, nothing kept).
class TkyxExpression_ComplexPart_VectorOfDouble final : public TkyxExpression_OperatorImpl,
                                                        public virtual IkyxExpression_VectorOfDouble {
public:
  TkyxExpression_ComplexPart_VectorOfDouble(const IRef<IkyxExpression_VectorOfComplex>& AComplex,
                                            TkyxComplexPart APart);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AComplex,
                                                      TkyxComplexPart APart);

  bool IsEmptyGet() override { return FArg->IsEmptyGet(); }
  int32_t ValueDimentionGet() override { return FArg->ValueDimentionGet(); }
  IRef<IkyxVectorOfDouble> ValueGet() override;

  // AResult[i] = the APart part of AComplex[i] (interleaved re, im).
  static void Calculate_Buffer(const double* AComplex, double* AResult, TkyxComplexPart APart, int32_t ADimention);

protected:
  IRef<IkyxExpression_VectorOfComplex> FArg;
  TkyxComplexPart FPart;
};

// --- Reductions --------------------------------------------------------------------------

// A double-vector expression reduced to one double. Subclasses supply the
// static Operator text, Calculate_Buffer and CoCreate (see the two below).
class TkyxExpression_VectorOfDouble_To_Double : public TkyxExpression_Lazy_Double {
  KYX_DECLARE_CLASS(TkyxExpression_VectorOfDouble_To_Double, TkyxExpression_Lazy_Double)
public:
  // Raises EkyxExpression_NotImplemented: the base names no reduction.
  static std::string Operator();
  // A base object: fails with Operator's error.
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);

protected:
  TkyxExpression_VectorOfDouble_To_Double(std::string AOperator, const IRef<IkyxExpression_VectorOfDouble>& AVector);
  // Runs ACalculate_Buffer over the value of FVector and stores its result.
  // A vector of no elements has nothing to reduce: EkyxExpression_NotSupported.
  void CalculateWith(void (*ACalculate_Buffer)(const double*, double&, int32_t));

  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Max": the largest element. Its buffer kernels are also used directly;
// comparisons are strict, so among equal values the first one found stays.
class TkyxExpression_Max_Double : public TkyxExpression_VectorOfDouble_To_Double {
public:
  explicit TkyxExpression_Max_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static std::string Operator() { return "Max"; }
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);

  static bool CheckUpdate(double& AMax, double AValue) {
    if (AValue > AMax) {
      AMax = AValue;
      return true;
    }
    return false;
  }
  static bool CheckUpdate_Min(double& AMin, double AValue) {
    if (AValue < AMin) {
      AMin = AValue;
      return true;
    }
    return false;
  }
  // The maximum test first; the minimum test only when it fails.
  static bool CheckUpdate2(double& AMin, double& AMax, double AValue) {
    return CheckUpdate(AMax, AValue) || CheckUpdate_Min(AMin, AValue);
  }
  static bool CheckUpdateR4(float& AMax, float AValue) {
    if (static_cast<double>(AValue) > static_cast<double>(AMax)) {
      AMax = AValue;
      return true;
    }
    return false;
  }
  // Every kernel requires ACount > 0 (assertion).
  static void Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount);
  static void Calculate_Buffer2(const double* ABuffer, double& AResult, int32_t& AIndex, int32_t ACount);
  static void Calculate_Buffer2U(const double* ABuffer, double& AResult, uint64_t& AIndex, uint64_t ACount);
  static void Calculate_Buffer3(const double* ABuffer, double& AMin, double& AMax, int32_t ACount);
  static void Calculate_Buffer_MaxMinU(const double* ABuffer, double& AMax, uint64_t& AIndexMax, double& AMin,
                                       uint64_t& AIndexMin, uint64_t ACount);
  static void Calculate_Buffer_Min(const double* ABuffer, double& AResult, int32_t& AIndex, int32_t ACount);
  static void Calculate_Buffer_MinU(const double* ABuffer, double& AResult, uint64_t& AIndex, uint64_t ACount);

protected:
  void Calculate() override;
};

// "Max|x|": the largest absolute value.
class TkyxExpression_MaxAbs_Double : public TkyxExpression_VectorOfDouble_To_Double {
public:
  explicit TkyxExpression_MaxAbs_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector);
  static std::string Operator() { return "Max|x|"; }
  static IRef<IkyxExpression_Double> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector);

  static bool CheckUpdate(double& AMax, double AValue) {
    if (AValue > AMax) {
      AMax = AValue;
      return true;
    }
    if (-AValue > AMax) {
      AMax = -AValue;
      return true;
    }
    return false;
  }
  // ACount > 0 (assertion).
  static void Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount);

protected:
  void Calculate() override;
};

}  // namespace kyx
