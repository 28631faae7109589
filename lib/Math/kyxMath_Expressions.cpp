/*
 * Builds expression trees over numbers, vectors and maps, evaluates them on demand and shares
 * calculated vectors between equal expressions through one process-wide cache. An operator's text
 * is registered for a numeric id, the ids of a tree are joined into its cache id, and the lazy
 * vector bases evaluate under that id while scalars and maps stay with their own expression.
 * Expressions count references on cache entries, and purges free unreferenced entries when they
 * are old or memory is short. The operator-id table and the cache sit in one module object, each
 * behind its own lock; a background thread does the regular purging.
 */
#include "lib/Math/kyxMath_Expressions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Math/kyxMath_Expressions_Empty.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Demangle.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SystemInfo.h"
#include "platform/rtl/Threads.h"

namespace kyx {

// One operator text of the operator-id table.
struct TkyxExpression_OperatorIdEntry {
  // 0 is never handed out, because the sequence is incremented before it is used. The operator's
  // destructor relies on this to recognise an operator that holds no registration.
  uint64_t Id = 0;
  int32_t RefCount = 0;
};

class TkyxExpression_OperatorImpl_ValuesChacheCleanupThread;

namespace {

// An unreferenced entry older than this is dropped by the cleanup thread.
constexpr int64_t COutdatedAge__ns = 4'000'000'000;
// With one pass after each 50 ms wait and at most 5 entries per pass, the thread drops at most
// about 100 entries a second (20 passes of 5), so it never holds the cache lock for a long
// clean-up.
constexpr uint32_t CCleanupPause__ms = 50;
constexpr int32_t CCleanupPassMaxCount = 5;
// Upper bounds for outdated entries only. When a forced pass finds nothing outdated it frees a
// single entry, whatever the bound, so a store under memory pressure may need many rounds.
constexpr int32_t CStorePassMaxCount = 3;
constexpr int32_t CForcedPassMaxCount = 10;
constexpr uint64_t CProcessMemoryLimit = 262'144'000;  // 250 MiB
// Compared with the sum of the values' data sizes, which leaves out object headers, ids and the
// table itself. Exceeding either this limit or the process limit is enough to start forced
// purging.
constexpr int64_t CCachedBytesLimit = 393'216'000;     // 375 MiB

constexpr int32_t CDumpValuesShown = 10;

// The module's shared state. It is made on first use and never freed, so
// that expressions that outlive the other statics (held by a static object)
// still find their locks and tables; at exit the cleanup thread is stopped
// and the unreferenced cache entries are freed (ModuleFinalize).
struct TModule {
  // Operator-id table: operator text -> id and count of live operators.
  // Ids come from a sequence and are never reused, so a cached value can
  // never be found under the id of another text.
  TCriticalSection OperatorIdLock;
  std::map<std::string, TkyxExpression_OperatorIdEntry, std::less<>> OperatorIds;
  uint64_t OperatorIdLast = 0;

  // Value cache: cache id -> entry. A hash table, not a sorted list: with
  // thousands of long ids a tree lookup costs a cache miss per level. The
  // purge still treats the entries in cache-id order (see OutdatedCheckPurge).
  TCriticalSection CacheLock;
  // The table owns the entries. Releasing the last reference leaves an entry in place for a later
  // hit; it is deleted only by code that holds CacheLock, sees a count of 0 and erases it from the
  // table as well.
  std::unordered_map<std::string, TkyxExpression_OperatorImpl_ValueCached*> Cache;
  // Atomic because the memory test and ValueCachedBytesGet read it without CacheLock.
  std::atomic<int64_t> CachedBytes{0};
  // Counts purges, so that the memory test reads the process memory again
  // after entries were dropped.
  std::atomic<uint64_t> PurgeGeneration{0};

  // The memory test's probe and its last reading.
  std::mutex ProbeLock;
  // False means the last reading must not be used. Resetting the cache or exchanging the probe
  // clears it, which makes the next memory test read again even within the probe interval.
  bool ProbeRead = false;
  bool ProbeExceeded = false;
  int64_t ProbeReadAt = 0;
  uint64_t ProbePurgeGeneration = 0;

  // Guards only the creation and removal of the cleanup thread. A purge pass does not take it, so
  // it can be held while waiting for the thread to end.
  std::mutex ThreadLock;
  TkyxExpression_OperatorImpl_ValuesChacheCleanupThread* Thread = nullptr;

  // Makes every assignment's operator text unique.
  std::atomic<uint64_t> AssignSequence{0};
};

void ModuleFinalize();

// The first caller builds the module. Initialisation of a function-local static is thread-safe, so
// concurrent first callers wait for that one object and the exit handler is registered once.
TModule& Module() {
  static TModule* const module = [] {
    // The clock service must outlive the finalization below, which may still
    // read it: make it before registering, so it is destroyed after.
    ClockServiceGet();
    auto* m = new TModule();
    std::atexit(ModuleFinalize);
    return m;
  }();
  return *module;
}

// The source of every cache and probe time. Results are compared with limits in nanoseconds, so
// the counter has to keep that unit.
int64_t CacheNow() { return ClockServiceGet()->PerformanceCounter(); }

// Always 16 hexadecimal digits, padded with zeros, so ids can be joined without separators. For 26
// the last digit becomes A (26 & 15 = 10), the shift leaves 1 for the digit before it, and the
// loop stops at 0: 000000000000001A.
std::string OperatorIdText(uint64_t AId) {
  static const char CDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (int i = 15; i >= 0 && AId != 0; --i, AId >>= 4) text[static_cast<size_t>(i)] = CDigits[AId & 0xF];
  return text;
}

// The default probe, reporting the private bytes of the process. On failure it returns false and
// leaves ABytes untouched, so a caller has to look at the result first.
class TSystemMemoryProbe final : public TInterfacedObject, public IkyxProcessMemoryProbe {
public:
  bool Read(uint64_t& ABytes) override {
    TProcessMemoryCounters counters;
    if (!GetProcessMemoryInfo(counters)) return false;
    ABytes = counters.PrivateBytes;
    return true;
  }
};

constexpr std::span<const IRef<IkyxExpression>> CNoArgs{};

// Runs an operator's Calculate; an expression whose Calculate failed keeps no
// partial value, so the next ValueGet calculates again.
template <class V, class F>
void CalculateInto(IRef<V>& AValue, F&& ACalculate) {
  try {
    ACalculate();
  } catch (...) {
    AValue.reset();
    throw;
  }
  // Calculate returns nothing; it delivers its result by calling ValueSet. Coming back without a
  // value is therefore an error in the operator and not a way to report an empty result.
  KYX_ASSERT_MSG(AValue, "Calculate stored no value");
}

// The operator text of an assignment: the pattern's four arguments are the
// name ("temp" when empty), the count, the value's identity and the next
// number of the assignment sequence.
std::string AssignOperatorText(std::string_view APattern, const std::string& AName, int32_t ACount,
                               const void* AIdentity) {
  // The address alone would not be unique, since a freed value's memory can be used again for
  // another one. The number settles it: assigning the same vector twice gives two texts, two
  // operator ids and two separate cache ids. Relaxed order is enough because only the uniqueness
  // of the number matters.
  const uint64_t sequence = Module().AssignSequence.fetch_add(1, std::memory_order_relaxed) + 1;
  return Format(APattern, {AName.empty() ? std::string("temp") : AName, ACount, AIdentity,
                           static_cast<int64_t>(sequence)});
}

// Lets the constructors check the value inside their initializer lists, where its element count is
// already needed for the operator text and a statement in the body would come too late.
template <class V>
const IRef<V>& AssignedValue(const IRef<V>& AValue) {
  KYX_ASSERT(AValue);
  return AValue;
}

// Casting to a void pointer yields the address of the complete object, so one value has the same
// identity whichever of its interfaces the reference is typed as. This works only for polymorphic
// types.
template <class V>
const void* IdentityOf(const IRef<V>& AValue) {
  return dynamic_cast<const void*>(AValue.get());
}

// The lines of an assigned vector's values (see DumpContent).
void DumpValues(TStrings* AStrings, const std::string& AIndent, int32_t ADimention, int32_t AShown,
                const std::vector<std::string>& ATexts) {
  std::string item = AIndent + "[\r\n" + AIndent + "  " + StringsJoin(ATexts, ",\r\n" + AIndent + "  ");
  // The texts cover only the shown values, so the remainder is announced separately: with 12
  // values and 10 shown the line reads "... (+ 2 more of 12 values)". When everything is shown,
  // the line is left out.
  if (AShown < ADimention)
    item += "\r\n" + AIndent + Format("  ... (+ %d more of %d values)", {ADimention - AShown, ADimention});
  item += "\r\n" + AIndent + "]";
  AStrings->Add(item);
}

}  // namespace

// Initialised at compile time, so the slot can be used even from constructors of other static
// objects, whatever order those run in. MemoryProbeSet exchanges its content.
constinit TServiceSlot<IkyxProcessMemoryProbe> ProcessMemoryProbeSlot{
    &ServiceSingleton<IkyxProcessMemoryProbe, TSystemMemoryProbe>};

// --- Cleanup thread -------------------------------------------------------------------

class TkyxExpression_OperatorImpl_ValuesChacheCleanupThread final : public TThread {
public:
  TkyxExpression_OperatorImpl_ValuesChacheCleanupThread() : FTerminateEvent(true, false) {
    NameSet("kyxExprCacheGC");
  }

  // The event ends the pause at once instead of after up to 50 ms, and the termination flag covers
  // the second half of the loop condition. A pass already running is completed first.
  void Stop() {
    FTerminateEvent.SetEvent();
    Terminate();
  }

protected:
  // A pass runs each time the pause elapses without the event being set. Passes are not forced:
  // the thread removes outdated entries only and never looks at the memory limits, which are
  // handled when a value is stored.
  void Execute() override {
    PrioritySet(tpLowest);
    while (FTerminateEvent.WaitFor(CCleanupPause__ms) == wrTimeout && !Terminated())
      TkyxExpression_OperatorImpl_ValueCached::OutdatedCheckPurge(CCleanupPassMaxCount, false);
  }

private:
  TEvent FTerminateEvent;
};

namespace {

// Entries still referenced by live expressions stay (their holders release
// them later); every other one is freed with its value.
void UnreferencedEntriesFree(TModule& m) {
  // A count of 0 cannot rise while this lock is held, because new references to an entry are
  // handed out from the table under the same lock. That is what makes deleting the entry here
  // possible.
  TCriticalSectionGuard guard(m.CacheLock);
  bool freed = false;
  for (auto it = m.Cache.begin(); it != m.Cache.end();) {
    if (it->second->RefCount() == 0) {
      delete it->second;
      it = m.Cache.erase(it);
      freed = true;
    } else {
      ++it;
    }
  }
  if (freed) m.PurgeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void ModuleFinalize() {
  TkyxExpression_OperatorImpl::CacheCleanupThreadStop();
  UnreferencedEntriesFree(Module());
}

}  // namespace

// --- Argument list -----------------------------------------------------------------------

TkyxExpressions::TkyxExpressions(std::span<const IRef<IkyxExpression>> AItems) {
  FItems.reserve(AItems.size());
  try {
    for (const IRef<IkyxExpression>& item : AItems) {
      KYX_ASSERT(item);
      // The item is stored before its reference is taken, because CacheRefsRelease gives back one
      // reference for each stored item. If the third item fails the assertion, exactly the first
      // two are stored and released.
      FItems.push_back(item);
      item->CacheRefAdd();
    }
  } catch (...) {
    // No destructor runs for a failed constructor: give back what was taken.
    CacheRefsRelease();
    throw;
  }
}

TkyxExpressions::~TkyxExpressions() { CacheRefsRelease(); }

IRef<IkyxExpressions> TkyxExpressions::CoCreate(std::span<const IRef<IkyxExpression>> AItems) {
  if (AItems.empty()) return Empty();
  return IRef<IkyxExpressions>(new TkyxExpressions(AItems));
}

IRef<IkyxExpressions> TkyxExpressions::Empty() {
  // Kept through a pointer that is never deleted, so the list outlives static objects whose
  // expressions still use it at exit. The constructor is called directly because CoCreate would
  // come back here for an empty span.
  static IRef<IkyxExpressions>* const empty =
      new IRef<IkyxExpressions>(new TkyxExpressions(std::span<const IRef<IkyxExpression>>()));
  return *empty;
}

// Called after the owning expression has stored its value and again from the destructor. The
// exchanged flag lets only the first call through, so the arguments' counts drop once for each
// reference taken, even if two threads arrive together.
void TkyxExpressions::CacheRefsRelease() {
  if (FCacheRefsReleased.exchange(true, std::memory_order_acq_rel)) return;
  for (const IRef<IkyxExpression>& item : FItems) item->CacheRefRelease();
}

IRef<IkyxExpression> TkyxExpressions::ItemGet(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= CountGet()) throw ERangeError("Range check error");
  return FItems[static_cast<size_t>(AIndex)];
}

std::string TkyxExpressions::ToString() {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += ',';
    text += FItems[i]->ToString();
  }
  return text;
}

// --- Operator base ------------------------------------------------------------------------

TkyxExpression_OperatorImpl::TkyxExpression_OperatorImpl(std::string AOperator,
                                                         std::span<const IRef<IkyxExpression>> AArgs)
    : FOperator(std::move(AOperator)) {
  // Registered before the arguments are taken. If building the list fails, this object's
  // destructor does not run, so the handler has to give the registration back or the text would
  // stay in the table for good.
  FOperatorId = OperatorIdRegister(FOperator);
  try {
    FArgs = TkyxExpressions::CoCreate(AArgs);
  } catch (...) {
    OperatorIdUnregister(FOperator, FOperatorId);
    throw;
  }
}

TkyxExpression_OperatorImpl::~TkyxExpression_OperatorImpl() {
  // When the last operator with this text goes, the text leaves the table and its next
  // registration gets a new id. If "Re" had id 7 and is registered again as 9, values cached under
  // 7 are no longer found and simply age out; a value can be reused only while some operator keeps
  // the text alive.
  if (FOperatorId != 0) OperatorIdUnregister(FOperator, FOperatorId);
  FArgs.reset();
  FValueCachedRef.reset();
}

// An expression is constant when its own class allows it and each argument is constant; without
// arguments the class alone decides. The answer is stored once, so the arguments must have been
// through their own AfterConstruction before they are passed in.
void TkyxExpression_OperatorImpl::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  FIsConstant = CanBeConstant();
  if (!FIsConstant) return;
  const int32_t count = FArgs->CountGet();
  for (int32_t i = 0; i < count; ++i) {
    if (!FArgs->ItemGet(i)->IsConstantGet()) {
      FIsConstant = false;
      break;
    }
  }
}

std::string TkyxExpression_OperatorImpl::CacheIdGet() { return CacheIdRef(); }

// Joins the operator's id and the ids of its arguments in order, depth first. Operator 3 over two
// argument-free operators 1 and 2 gives 48 characters: the 16 digits of 3, then of 1, then of 2. A
// subexpression used twice is written twice, so ids grow with the written-out tree. An empty text
// can mean "not built yet" because a finished id has at least 16 characters.
const std::string& TkyxExpression_OperatorImpl::CacheIdRef() {
  if (FCacheIdCached.empty()) {
    std::string id = OperatorIdText(FOperatorId);
    const int32_t count = FArgs->CountGet();
    for (int32_t i = 0; i < count; ++i) id += FArgs->ItemGet(i)->CacheIdGet();
    FCacheIdCached = std::move(id);
  }
  return FCacheIdCached;
}

void TkyxExpression_OperatorImpl::CacheRefAdd() { FCacheRefCount.fetch_add(1, std::memory_order_acq_rel); }

// Counts the parents that still need this expression's value. With two parents, the first to store
// its result takes the count from 2 to 1 and the entry stays held; the second takes it to 0 and
// the entry becomes free for purging. An expression that never became an argument does not pass
// through this step and holds its entry until it is destroyed.
void TkyxExpression_OperatorImpl::CacheRefRelease() {
  if (FCacheRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) FValueCachedRef.reset();
}

// Equality is structural: same operator ids in the same arrangement, without evaluating anything.
// Two assignments of one vector therefore differ, since each has its own text. A null or empty
// expression equals nothing here.
bool TkyxExpression_OperatorImpl::IsEqualTo(const IRef<IkyxExpression>& AExpression) {
  if (!AExpression || AExpression->IsEmptyGet()) return false;
  return CacheIdGet() == AExpression->CacheIdGet();
}

void TkyxExpression_OperatorImpl::Dump(TStrings* AStrings, bool AVerbose, const std::string& AIndent) {
  KYX_ASSERT(AStrings != nullptr);
  // The operator's line is written before it is known whether anything follows. Its index stays
  // valid because the content is only appended after it, so the opening bracket can be added
  // later; an operator without content stays a single line with no brackets.
  const int32_t line = AStrings->Add(AIndent + FOperator);
  if (!DumpContent(AStrings, AVerbose, AIndent + "  ")) return;
  AStrings->SetStrings(line, AStrings->Strings(line) + "(");
  AStrings->Add(AIndent + ")");
}

bool TkyxExpression_OperatorImpl::DumpContent(TStrings* AStrings, bool AVerbose, const std::string& AIndent) {
  const int32_t count = FArgs->CountGet();
  for (int32_t i = 0; i < count; ++i) FArgs->ItemGet(i)->Dump(AStrings, AVerbose, AIndent);
  return count > 0;
}

std::string TkyxExpression_OperatorImpl::ToString() { return FOperator + "(" + FArgs->ToString() + ")"; }

// Derives an operator's name from its class. For kyx::TkyxExpression_Max_Double with the suffix
// _Double, the scope goes first, then the suffix, then the TkyxExpression_ prefix, leaving Max.
// The scope search starts at the first angle bracket, so a scope inside template arguments is not
// mistaken for the class's own.
std::string TkyxExpression_OperatorImpl::IdentDefaultOf(const std::type_info& AClass, std::string_view ASuffix) {
  std::string name = DemangledName(AClass.name());
  const size_t scope = name.rfind("::", name.find('<'));
  if (scope != std::string::npos) name.erase(0, scope + 2);
  KYX_ASSERT_MSG(name.size() >= ASuffix.size() && name.ends_with(ASuffix), "Operator class name lacks its kind suffix");
  name.erase(name.size() - ASuffix.size());
  constexpr std::string_view prefix = "TkyxExpression_";
  if (name.starts_with(prefix)) name.erase(0, prefix.size());
  return name;
}

// -- Operator-id table

uint64_t TkyxExpression_OperatorImpl::OperatorIdRegister(const std::string& AOperator) {
  TModule& m = Module();
  TCriticalSectionGuard guard(m.OperatorIdLock);
  // Leaves an existing entry as it is. The first operator with a text draws the next id; a second
  // one gets the same id and raises the count to 2, which is how equal operators come to share
  // cache ids.
  auto [it, added] = m.OperatorIds.try_emplace(AOperator);
  if (added) it->second.Id = ++m.OperatorIdLast;
  ++it->second.RefCount;
  return it->second.Id;
}

void TkyxExpression_OperatorImpl::OperatorIdUnregister(const std::string& AOperator, uint64_t AId) {
  TModule& m = Module();
  TCriticalSectionGuard guard(m.OperatorIdLock);
  auto it = m.OperatorIds.find(AOperator);
  KYX_ASSERT(it != m.OperatorIds.end());
  KYX_ASSERT(it->second.Id == AId);
  // Every assignment registers a text of its own: keeping texts nobody uses
  // would grow the table with every block of measured data.
  if (--it->second.RefCount == 0) m.OperatorIds.erase(it);
}

int32_t TkyxExpression_OperatorImpl::OperatorIdCountGet() {
  TModule& m = Module();
  TCriticalSectionGuard guard(m.OperatorIdLock);
  return static_cast<int32_t>(m.OperatorIds.size());
}

// -- Value cache

bool TkyxExpression_OperatorImpl::ValueCacheFind(const std::string& ACacheId, TkyxValueInterfaceCast ACast,
                                                 IRef<IInterface>& AValue, void*& AValueAs,
                                                 IRef<IInterface>& AEntryRef) {
  // The outputs are cleared first, so after a false result none of them holds anything from an
  // earlier call.
  AEntryRef.reset();
  AValue.reset();
  AValueAs = nullptr;
  TModule& m = Module();
  TCriticalSectionGuard guard(m.CacheLock);
  auto it = m.Cache.find(ACacheId);
  if (it == m.Cache.end()) return false;
  TkyxExpression_OperatorImpl_ValueCached* entry = it->second;
  // Needs the lock although it looks like a query: the entry remembers the last cast and its
  // result, and both may be rewritten here. A value that does not offer the requested interface
  // counts as not found.
  void* valueAs = entry->ValueAs(ACast);
  if (valueAs == nullptr) return false;
  // Taken under the lock: a store under the same id may replace the value
  // as soon as the lock is released.
  AValue = entry->Value();
  AValueAs = valueAs;
  entry->Hit();
  // The new reference raises the entry's count before the lock is released, so no purge can free
  // it between the lookup and its use by the caller.
  AEntryRef = IRef<IInterface>(entry);
  return true;
}

void TkyxExpression_OperatorImpl::ValueCacheAdd(const std::string& ACacheId, const IRef<IInterface>& AValue,
                                                IRef<IInterface>& AEntryRef) {
  AEntryRef.reset();
  if (!AValue) return;
  // Runs before CacheLock is taken, since the purge takes that lock itself. Every successful purge
  // makes the next test read the process memory again. The loop ends when both limits are met or
  // nothing can be freed; in the second case the value is stored all the same.
  while (MemoryLimitExceeded() && TkyxExpression_OperatorImpl_ValueCached::OutdatedCheckPurge(CStorePassMaxCount, true)) {
  }
  TModule& m = Module();
  TCriticalSectionGuard guard(m.CacheLock);
  TkyxExpression_OperatorImpl_ValueCached* entry;
  auto it = m.Cache.find(ACacheId);
  if (it == m.Cache.end()) {
    entry = new TkyxExpression_OperatorImpl_ValueCached(ACacheId);
    try {
      m.Cache.emplace(ACacheId, entry);
    } catch (...) {
      delete entry;
      throw;
    }
  } else {
    entry = it->second;
    // Lookup and store lock separately, so two threads can calculate the same id at the same time.
    // The later value then replaces the earlier one, while those who already fetched the earlier
    // one keep it alive through their own reference. Storing the identical object again changes
    // nothing.
    if (entry->Value().get() != AValue.get()) entry->Miss();
  }
  if (entry->Value().get() != AValue.get()) entry->ValueSet(AValue);
  AEntryRef = IRef<IInterface>(entry);
}

bool TkyxExpression_OperatorImpl::MemoryLimitExceeded() {
  TModule& m = Module();
  bool processExceeded;
  {
    std::lock_guard<std::mutex> guard(m.ProbeLock);
    const int64_t now = CacheNow();
    // Loaded before the probe is read. A purge that happens during the reading then leaves a newer
    // number behind, and the next test reads again instead of trusting a figure from before the
    // purge.
    const uint64_t generation = m.PurgeGeneration.load(std::memory_order_acquire);
    // The last verdict is reused until the interval has passed, entries were dropped or the clock
    // has gone backwards. The last case matters because a stored time in the future would
    // otherwise block new readings for an unknown period.
    if (!m.ProbeRead || now - m.ProbeReadAt >= CMemoryProbeInterval__ns || now < m.ProbeReadAt ||
        generation != m.ProbePurgeGeneration) {
      uint64_t bytes = 0;
      const bool read = ProcessMemoryProbeSlot.Get()->Read(bytes);
      // A failed reading counts as within the limit: the cached bytes decide.
      m.ProbeExceeded = read && bytes > CProcessMemoryLimit;
      m.ProbeRead = true;
      m.ProbeReadAt = now;
      m.ProbePurgeGeneration = generation;
    }
    processExceeded = m.ProbeExceeded;
  }
  return processExceeded || m.CachedBytes.load(std::memory_order_acquire) > CCachedBytesLimit;
}

// Calling it while the thread exists does nothing, and after a stop it starts a fresh thread.
void TkyxExpression_OperatorImpl::CacheCleanupThreadStart() {
  TModule& m = Module();
  std::lock_guard<std::mutex> guard(m.ThreadLock);
  if (m.Thread == nullptr) m.Thread = TThread::CreateStarted<TkyxExpression_OperatorImpl_ValuesChacheCleanupThread>();
}

void TkyxExpression_OperatorImpl::CacheCleanupThreadStop() {
  TModule& m = Module();
  std::lock_guard<std::mutex> guard(m.ThreadLock);
  if (m.Thread == nullptr) return;
  // Waiting takes at most one pass; afterwards nothing touches the cache
  // behind the caller's back, so shutdown may tear it down.
  m.Thread->Stop();
  // ThreadLock is still held, so a concurrent start waits and cannot create a second thread beside
  // the ending one. The caller must not hold CacheLock, because the pass being waited for may need
  // it.
  m.Thread->WaitFor();
  delete m.Thread;
  m.Thread = nullptr;
}

bool TkyxExpression_OperatorImpl::CacheCleanupThreadRunning() {
  TModule& m = Module();
  std::lock_guard<std::mutex> guard(m.ThreadLock);
  return m.Thread != nullptr;
}

// Frees up to 10 outdated entries or, if there are none, the one unreferenced entry that has been
// idle longest. False means nothing could be freed.
bool TkyxExpression_OperatorImpl::CacheCleanupForce() {
  return TkyxExpression_OperatorImpl_ValueCached::OutdatedCheckPurge(CForcedPassMaxCount, true);
}

int32_t TkyxExpression_OperatorImpl::ValueCacheCountGet() {
  TModule& m = Module();
  TCriticalSectionGuard guard(m.CacheLock);
  return static_cast<int32_t>(m.Cache.size());
}

int64_t TkyxExpression_OperatorImpl::ValueCachedBytesGet() {
  return Module().CachedBytes.load(std::memory_order_acquire);
}

// Entries that live expressions still hold survive, so the count and the cached bytes need not be
// 0 afterwards.
void TkyxExpression_OperatorImpl::ValueCacheReset() {
  TModule& m = Module();
  UnreferencedEntriesFree(m);
  std::lock_guard<std::mutex> guard(m.ProbeLock);
  m.ProbeRead = false;
}

IRef<IkyxProcessMemoryProbe> TkyxExpression_OperatorImpl::MemoryProbeSet(IRef<IkyxProcessMemoryProbe> AProbe) {
  TModule& m = Module();
  // Readings are made under the same lock, so the probe is never exchanged in the middle of one.
  // The previous probe goes back to the caller, who can reinstate it later.
  std::lock_guard<std::mutex> guard(m.ProbeLock);
  IRef<IkyxProcessMemoryProbe> previous = ProcessMemoryProbeSlot.Set(std::move(AProbe));
  m.ProbeRead = false;
  return previous;
}

void TkyxExpression_OperatorImpl::ValueCachedStore(const IRef<IInterface>& AValue) {
  // The old entry is let go before the new store, which leaves it open to the purge that the store
  // may trigger. If AValue is null, ValueCacheAdd creates no entry and this expression ends up
  // holding none.
  FValueCachedRef.reset();
  IRef<IInterface> entry;
  ValueCacheAdd(CacheIdRef(), AValue, entry);
  FValueCachedRef.Set(entry);
  // The arguments' values have been consumed: each argument drops the cache
  // reference this expression held on it.
  FArgs->CacheRefsRelease();
}

// --- Cache entry ------------------------------------------------------------------------

TkyxExpression_OperatorImpl_ValueCached::TkyxExpression_OperatorImpl_ValueCached(std::string AID)
    : FID(std::move(AID)), FTimeCreated(CacheNow()), FTimeLastUsed(FTimeCreated) {}

// Clearing through ValueSet takes the value's size off the running total. A purge has already done
// so before deleting, in which case there is no value left and nothing is subtracted twice.
TkyxExpression_OperatorImpl_ValueCached::~TkyxExpression_OperatorImpl_ValueCached() { ValueSet(IRef<IInterface>()); }

// Only an unreferenced entry's last use is ever compared (by the purge), and
// it is the release of its last reference: the clock is read there alone, not
// on every reference of every cache hit.
int32_t TkyxExpression_OperatorImpl_ValueCached::_AddRef() noexcept {
  return FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t TkyxExpression_OperatorImpl_ValueCached::_Release() noexcept {
  // On a failed exchange the count is reloaded and the decision made afresh. If 2 was read and
  // another thread releases in between, the retry sees 1 and now stamps the time. Reaching 0
  // deletes nothing, because the table owns the entry.
  int32_t count = FRefCount.load(std::memory_order_acquire);
  for (;;) {
    // The time goes before the last decrement: once the count is 0 a purge
    // may free the entry, so nothing may touch it afterwards. A reference
    // taken meanwhile makes the exchange fail and the stamp harmless.
    if (count == 1) FTimeLastUsed.store(CacheNow(), std::memory_order_release);
    if (FRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire))
      return count - 1;
  }
}

// Counts the elements' data only: a complex vector of 1,000 elements weighs 16,000 bytes, a map of
// 1,000 cardinal pairs 8,000. The count is widened before multiplying, since 16 times 200,000,000
// would no longer fit in 32 bits. A value of another type weighs 0 and so never adds to the limit.
int64_t TkyxExpression_OperatorImpl_ValueCached::Size_DataOf(IInterface* AValue) {
  if (AValue == nullptr) return 0;
  if (dynamic_cast<IkyxDouble*>(AValue) != nullptr) return 8;
  if (auto* v = dynamic_cast<IkyxVectorOfCardinal*>(AValue)) return 4 * int64_t(v->DimentionGet());
  if (auto* v = dynamic_cast<IkyxVectorOfDouble*>(AValue)) return 8 * int64_t(v->DimentionGet());
  if (auto* v = dynamic_cast<IkyxVectorOfComplex*>(AValue)) return 16 * int64_t(v->DimentionGet());
  if (auto* v = dynamic_cast<IkyxMapOfCardinal*>(AValue)) return 8 * int64_t(v->ElementCountGet());
  if (auto* v = dynamic_cast<IkyxMapOfDouble*>(AValue)) return 16 * int64_t(v->ElementCountGet());
  return 0;
}

void* TkyxExpression_OperatorImpl_ValueCached::ValueAs(TkyxValueInterfaceCast ACast) {
  if (!FValue) return nullptr;
  // Repeated requests with the same cast function skip the interface query; one pair is
  // remembered, and a failed query is not. The pointer carries no reference of its own and is
  // valid only as long as the value it came from.
  if (ACast == FValueAsCast) return FValueAs;
  void* valueAs = ACast(FValue.get());
  if (valueAs == nullptr) return nullptr;
  FValueAsCast = ACast;
  FValueAs = valueAs;
  return valueAs;
}

void TkyxExpression_OperatorImpl_ValueCached::ValueSet(const IRef<IInterface>& AValue) {
  TModule& m = Module();
  // The old value's size has to be taken before FValue is overwritten, and the new one's after. A
  // cached value must keep its size, or the amount subtracted later would differ from the amount
  // added here.
  if (FValue) m.CachedBytes.fetch_sub(Size_DataGet(), std::memory_order_acq_rel);
  // The remembered query belongs to the value it was asked of.
  FValueAsCast = nullptr;
  FValueAs = nullptr;
  FValue = AValue;
  if (FValue) m.CachedBytes.fetch_add(Size_DataGet(), std::memory_order_acq_rel);
}

// The entries are treated as if visited in ascending cache-id order: the
// outdated ones with the smallest ids go first, and among equally old
// candidates of a forced pass the smallest id goes.
bool TkyxExpression_OperatorImpl_ValueCached::OutdatedCheckPurge(int32_t AMaxCount, bool AForce) {
  TModule& m = Module();
  using TIterator = decltype(m.Cache)::iterator;
  TCriticalSectionGuard guard(m.CacheLock);
  const int64_t now = CacheNow();
  const int64_t threshold = now - COutdatedAge__ns;
  int64_t oldestTime = now;
  TIterator oldest = m.Cache.end();
  std::vector<TIterator> purged;
  for (auto it = m.Cache.begin(); it != m.Cache.end(); ++it) {
    TkyxExpression_OperatorImpl_ValueCached* entry = it->second;
    // A referenced entry is skipped however old it is, because a live expression may still be
    // using it.
    if (entry == nullptr || entry->IsPurgedGet() || entry->RefCount() != 0) continue;
    const int64_t lastUsed = entry->TimeLastUsed();
    // Strictly older than four seconds: with now at 10 s the threshold is 6 s, so a last use at 5
    // s is outdated while one at exactly 6 s is not and only competes for the place of the oldest.
    if (threshold > lastUsed) {
      purged.push_back(it);
    } else if (oldestTime > lastUsed ||
               (oldest != m.Cache.end() && oldestTime == lastUsed && it->first < oldest->first)) {
      // Since oldestTime starts at now, an entry released at this very instant is not picked even
      // by a forced pass.
      oldestTime = lastUsed;
      oldest = it;
    }
  }
  const size_t maxCount = static_cast<size_t>(std::max<int32_t>(AMaxCount, 1));
  if (purged.size() > maxCount) {
    // Brings the smallest ids to the front without sorting everything. With 7 outdated entries and
    // a limit of 5, position 4 is settled, the five smallest ids end up in positions 0 to 4 and
    // the other two wait for a later pass.
    std::nth_element(purged.begin(), purged.begin() + static_cast<ptrdiff_t>(maxCount - 1), purged.end(),
                     [](const TIterator& A, const TIterator& B) { return A->first < B->first; });
    purged.resize(maxCount);
  }
  // Forcing matters only when nothing is outdated, and then gives up exactly one entry.
  if (purged.empty() && AForce && oldest != m.Cache.end()) purged.push_back(oldest);
  if (purged.empty()) return false;
  for (const TIterator& it : purged) {
    it->second->ValueSet(IRef<IInterface>());
    delete it->second;
    // Erasing from an unordered map invalidates only the iterator of the erased element, so the
    // ones still to come in the list remain usable.
    m.Cache.erase(it);
  }
  m.PurgeGeneration.fetch_add(1, std::memory_order_acq_rel);
  // True guarantees that at least one entry is gone. The loop in ValueCacheAdd depends on this to
  // come to an end.
  return true;
}

// --- Typed bases ------------------------------------------------------------------------

IRef<IkyxDouble> TkyxExpression_Double::ValueGet() {
  // This base calculates nothing: a derived class must have set FValue beforehand, or replace
  // ValueGet as the lazy base does.
  KYX_ASSERT(FValue);
  return FValue;
}

IRef<IkyxExpression_Double> TkyxExpression_Double::Empty() { return TkyxExpression_Double_Empty::Instance(); }

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_VectorOfCardinal::Empty() {
  return TkyxExpression_VectorOfCardinal_Empty::Instance();
}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_VectorOfCardinal::Assign(
    const std::string& AName, const IRef<IkyxVectorOfCardinal>& AValue) {
  return TkyxExpression_Assign_VectorOfCardinal::CoCreate(AName, AValue);
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_VectorOfDouble::Empty() {
  return TkyxExpression_VectorOfDouble_Empty::Instance();
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_VectorOfDouble::Assign(const std::string& AName,
                                                                          const IRef<IkyxVectorOfDouble>& AValue) {
  return TkyxExpression_Assign_VectorOfDouble::CoCreate(AName, AValue);
}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorOfComplex::Empty() {
  return TkyxExpression_VectorOfComplex_Empty::Instance();
}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_VectorOfComplex::Assign(
    const std::string& AName, const IRef<IkyxVectorOfComplex>& AValue) {
  return TkyxExpression_Assign_VectorOfComplex::CoCreate(AName, AValue);
}

IRef<IkyxMapOfCardinal> TkyxExpression_MapOfCardinal::ValueGet() {
  KYX_ASSERT(FValue);
  return FValue;
}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_MapOfCardinal::Empty() {
  return TkyxExpression_MapOfCardinal_Empty::Instance();
}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_MapOfCardinal::Assign(
    const std::string& AName, std::span<const TkyxMapOfCardinalRecord> AMapElements) {
  return TkyxExpression_Assign_MapOfCardinal::CoCreate(AName, AMapElements);
}

IRef<IkyxMapOfDouble> TkyxExpression_MapOfDouble::ValueGet() {
  KYX_ASSERT(FValue);
  return FValue;
}

IRef<IkyxExpression_MapOfDouble> TkyxExpression_MapOfDouble::Empty() {
  return TkyxExpression_MapOfDouble_Empty::Instance();
}

// --- Lazy bases ------------------------------------------------------------------------

IRef<IkyxDouble> TkyxExpression_Lazy_Double::ValueGet() {
  // The result is kept in this expression only and is not offered to the shared cache, so two
  // equal scalar expressions each calculate once.
  if (!FValue) CalculateInto(FValue, [this] { Calculate(); });
  return FValue;
}

// Reached only when a derived class has not supplied its calculation; the message carries the
// class name to show which one.
void TkyxExpression_Lazy_Double::Calculate() { throw EkyxExpression_NotImplemented(ClassName() + ".Calculate"); }

void TkyxExpression_Lazy_Double::ValueSet(double AValue) { FValue = TkyxDouble::CoCreate(AValue); }

IRef<IkyxVectorOfCardinal> TkyxExpression_Lazy_VectorOfCardinal::ValueGet() {
  if (FValue) return FValue;
  // The inner function is the calculation to run when one is needed: Calculate fills FValue
  // through ValueSet and the function hands that on. The outer assignment is still required,
  // because a value obtained without calculating has not been through ValueSet. The other two
  // vector bases follow the same path.
  FValue = ValueCachedEvaluate<IkyxVectorOfCardinal>([this] {
    CalculateInto(FValue, [this] { Calculate(); });
    return FValue;
  });
  return FValue;
}

void TkyxExpression_Lazy_VectorOfCardinal::Calculate() {
  throw EkyxExpression_NotImplemented(ClassName() + ".Calculate");
}

void TkyxExpression_Lazy_VectorOfCardinal::ValueSet(const IRef<IkyxVectorOfCardinal>& AValue) {
  KYX_ASSERT(AValue);
  FValue = AValue;
}

void TkyxExpression_Lazy_VectorOfCardinal::ValueSet(const uint32_t* ABuffer, int32_t ACount) {
  FValue = TkyxVectorOfCardinal::CoCreate(ABuffer, ACount);
}

void TkyxExpression_Lazy_VectorOfCardinal::ValueSet(std::span<const uint32_t> AElements) {
  FValue = TkyxVectorOfCardinal::CoCreate(AElements);
}

IRef<IkyxVectorOfDouble> TkyxExpression_Lazy_VectorOfDouble::ValueGet() {
  if (FValue) return FValue;
  FValue = ValueCachedEvaluate<IkyxVectorOfDouble>([this] {
    CalculateInto(FValue, [this] { Calculate(); });
    return FValue;
  });
  return FValue;
}

void TkyxExpression_Lazy_VectorOfDouble::Calculate() {
  throw EkyxExpression_NotImplemented(ClassName() + ".Calculate");
}

// Accepts a null without complaint; when called from Calculate, it is caught by the assertion in
// CalculateInto.
void TkyxExpression_Lazy_VectorOfDouble::ValueSet(const IRef<IkyxVectorOfDouble>& AValue) { FValue = AValue; }

void TkyxExpression_Lazy_VectorOfDouble::ValueSet(const std::vector<double>& AElements) {
  FValue = TkyxVectorOfDouble::CoCreate(AElements);
}

IRef<IkyxVectorOfComplex> TkyxExpression_Lazy_VectorOfComplex::ValueGet() {
  if (FValue) return FValue;
  FValue = ValueCachedEvaluate<IkyxVectorOfComplex>([this] {
    CalculateInto(FValue, [this] { Calculate(); });
    return FValue;
  });
  return FValue;
}

void TkyxExpression_Lazy_VectorOfComplex::Calculate() {
  throw EkyxExpression_NotImplemented(ClassName() + ".Calculate");
}

void TkyxExpression_Lazy_VectorOfComplex::ValueSet(const IRef<IkyxVectorOfComplex>& AValue) {
  KYX_ASSERT(AValue);
  FValue = AValue;
}

void TkyxExpression_Lazy_VectorOfComplex::ValueSet(std::span<const TkyxComplexRecord> AElements) {
  FValue = TkyxVectorOfComplex::CoCreate(AElements);
}

void TkyxExpression_Lazy_VectorOfComplex::ValueSet(const TkyxComplexRecord* ABuffer, int32_t ACount) {
  FValue = TkyxVectorOfComplex::CoCreate(ABuffer, ACount);
}

void TkyxExpression_Lazy_VectorOfComplex::ValueSet(const std::vector<double>& AElements_Re,
                                                   const std::vector<double>& AElements_Im) {
  FValue = TkyxVectorOfComplex::CoCreate(AElements_Re, AElements_Im);
}

IRef<IkyxMapOfCardinal> TkyxExpression_Lazy_MapOfCardinal::ValueGet() {
  // Like scalars, maps are calculated once per expression and bypass the shared cache.
  if (!FValue) CalculateInto(FValue, [this] { Calculate(); });
  return FValue;
}

void TkyxExpression_Lazy_MapOfCardinal::Calculate() { throw EkyxExpression_NotImplemented(this, "Calculate"); }

void TkyxExpression_Lazy_MapOfCardinal::ValueSet(const IRef<IkyxMapOfCardinal>& AValue) {
  KYX_ASSERT(AValue);
  FValue = AValue;
}

IRef<IkyxMapOfDouble> TkyxExpression_Lazy_MapOfDouble::ValueGet() {
  if (!FValue) CalculateInto(FValue, [this] { Calculate(); });
  return FValue;
}

void TkyxExpression_Lazy_MapOfDouble::Calculate() { throw EkyxExpression_NotImplemented(this, "Calculate"); }

void TkyxExpression_Lazy_MapOfDouble::ValueSet(const IRef<IkyxMapOfDouble>& AValue) {
  KYX_ASSERT(AValue);
  FValue = AValue;
}

// --- Assignments -------------------------------------------------------------------------

TkyxExpression_Assign_VectorOfCardinal::TkyxExpression_Assign_VectorOfCardinal(
    const std::string& AName, const IRef<IkyxVectorOfCardinal>& AValue)
    : TkyxExpression_VectorOfCardinal(AssignOperatorText("AssignCardinal{%s=[(x)|n=%d];ts=%p_%d;}", AName,
                                                         AssignedValue(AValue)->DimentionGet(), IdentityOf(AValue)),
                                      CNoArgs) {
  // The value is there from construction on, so ValueGet of the base class can return it directly.
  // The expression has no arguments, and its identity lies entirely in the operator text.
  FValue = AValue;
}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_Assign_VectorOfCardinal::CoCreate(
    const std::string& AName, const IRef<IkyxVectorOfCardinal>& AValue) {
  return IRef<IkyxExpression_VectorOfCardinal>(Create<TkyxExpression_Assign_VectorOfCardinal>(AName, AValue));
}

int32_t TkyxExpression_Assign_VectorOfCardinal::ValueDimentionGet() { return FValue->DimentionGet(); }

// An assignment has no arguments to dump, so its values take their place. Returning true makes
// Dump put brackets around them.
bool TkyxExpression_Assign_VectorOfCardinal::DumpContent(TStrings* AStrings, bool AVerbose,
                                                         const std::string& AIndent) {
  const int32_t dimention = FValue->DimentionGet();
  if (dimention == 0) {
    AStrings->Add("[]");
    return true;
  }
  const int32_t shown = AVerbose || dimention <= CDumpValuesShown ? dimention : CDumpValuesShown;
  std::vector<uint32_t> values(static_cast<size_t>(shown));
  // Copies only the values to be shown, so dumping a vector of a million elements without AVerbose
  // copies 10.
  FValue->ElementsCopy(0, shown, values.data());
  DumpValues(AStrings, AIndent, dimention, shown, CardinalArrayToString(values.data(), shown));
  return true;
}

TkyxExpression_Assign_VectorOfDouble::TkyxExpression_Assign_VectorOfDouble(const std::string& AName,
                                                                           const IRef<IkyxVectorOfDouble>& AValue)
    : TkyxExpression_VectorOfDouble(AssignOperatorText("Assign{%s=[(x)|x:R;n=%d];ts=%p_%d;}", AName,
                                                       AssignedValue(AValue)->DimentionGet(), IdentityOf(AValue)),
                                    CNoArgs) {
  FValue = AValue;
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Assign_VectorOfDouble::CoCreate(
    const std::string& AName, const IRef<IkyxVectorOfDouble>& AValue) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_Assign_VectorOfDouble>(AName, AValue));
}

int32_t TkyxExpression_Assign_VectorOfDouble::ValueDimentionGet() { return FValue->DimentionGet(); }

bool TkyxExpression_Assign_VectorOfDouble::DumpContent(TStrings* AStrings, bool AVerbose, const std::string& AIndent) {
  const int32_t dimention = FValue->DimentionGet();
  if (dimention == 0) {
    AStrings->Add("[]");
    return true;
  }
  const int32_t shown = AVerbose || dimention <= CDumpValuesShown ? dimention : CDumpValuesShown;
  std::vector<double> values(static_cast<size_t>(shown));
  FValue->ElementsCopy(0, shown, values.data());
  DumpValues(AStrings, AIndent, dimention, shown, DoubleArrayToString(values.data(), shown, ffFixed));
  return true;
}

TkyxExpression_Assign_VectorOfComplex::TkyxExpression_Assign_VectorOfComplex(const std::string& AName,
                                                                             const IRef<IkyxVectorOfComplex>& AValue)
    : TkyxExpression_VectorOfComplex(AssignOperatorText("Assign{%s=[(Re, Im)|Re:R;Im:R;n=%d];ts=%p_%d;}", AName,
                                                        AssignedValue(AValue)->DimentionGet(), IdentityOf(AValue)),
                                     CNoArgs) {
  FValue = AValue;
}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Assign_VectorOfComplex::CoCreate(
    const std::string& AName, const IRef<IkyxVectorOfComplex>& AValue) {
  return IRef<IkyxExpression_VectorOfComplex>(Create<TkyxExpression_Assign_VectorOfComplex>(AName, AValue));
}

int32_t TkyxExpression_Assign_VectorOfComplex::ValueDimentionGet() { return FValue->DimentionGet(); }

TkyxExpression_Assign_MapOfCardinal::TkyxExpression_Assign_MapOfCardinal(const std::string& AName,
                                                                         const IRef<IkyxMapOfCardinal>& AValue)
    : TkyxExpression_MapOfCardinal(AssignOperatorText("Assign{%s=(x->y)|x:R;y:R;n=[%d];ts=%p_%d;}", AName,
                                                      AssignedValue(AValue)->ElementCountGet(), IdentityOf(AValue)),
                                   CNoArgs) {
  FValue = AValue;
}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_Assign_MapOfCardinal::CoCreate(
    const std::string& AName, std::span<const TkyxMapOfCardinalRecord> AMapElements) {
  // An empty span gives the shared empty expression: the name is dropped and no operator text is
  // registered. The vector assignments make no such exception and build a real assignment even for
  // 0 elements.
  if (AMapElements.empty()) return TkyxExpression_MapOfCardinal::Empty();
  IRef<IkyxMapOfCardinal> map =
      TkyxMapOfCardinal::CoCreate(AMapElements.data(), static_cast<int32_t>(AMapElements.size()));
  return IRef<IkyxExpression_MapOfCardinal>(Create<TkyxExpression_Assign_MapOfCardinal>(AName, map));
}

int32_t TkyxExpression_Assign_MapOfCardinal::ValueElementCountGet() { return FValue->ElementCountGet(); }

// --- Complex part -------------------------------------------------------------------------

TkyxExpression_ComplexPart_VectorOfDouble::TkyxExpression_ComplexPart_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex, TkyxComplexPart APart)
    : TkyxExpression_OperatorImpl(APart == kyxcpReal ? "Re" : "Im", {IRef<IkyxExpression>(AComplex)}),
      FArg(AComplex),
      FPart(APart) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AComplex, TkyxComplexPart APart) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_ComplexPart_VectorOfDouble>(AComplex, APart));
}

IRef<IkyxVectorOfDouble> TkyxExpression_ComplexPart_VectorOfDouble::ValueGet() {
  // Nothing is stored in this expression. Each call evaluates the complex argument, which keeps
  // its own value if it is lazy, and asks that value for the requested part.
  return FArg->ValueGet()->PartGet(FPart);
}

void TkyxExpression_ComplexPart_VectorOfDouble::Calculate_Buffer(const double* AComplex, double* AResult,
                                                                 TkyxComplexPart APart, int32_t ADimention) {
  // The input holds real and imaginary parts in turn, 2 * ADimention doubles in all. For two
  // elements the imaginary part reads positions 1 and 3, the real part 0 and 2. The index is
  // widened before doubling so that large dimensions do not overflow 32 bits.
  const size_t offset = APart == kyxcpReal ? 0 : 1;
  for (int32_t i = 0; i < ADimention; ++i) AResult[i] = AComplex[2 * static_cast<size_t>(i) + offset];
}

// --- Reductions --------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_VectorOfDouble_To_Double) {}

TkyxExpression_VectorOfDouble_To_Double::TkyxExpression_VectorOfDouble_To_Double(
    std::string AOperator, const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_Lazy_Double(std::move(AOperator), {IRef<IkyxExpression>(AVector)}), FVector(AVector) {}

// A reduction has to supply its own text; the derived constructors pass their Operator() to this
// class.
std::string TkyxExpression_VectorOfDouble_To_Double::Operator() {
  throw EkyxExpression_NotImplemented(StaticClass(), "Operator");
}

IRef<IkyxExpression_Double> TkyxExpression_VectorOfDouble_To_Double::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  std::string op = Operator();  // the base class names no reduction: raises
  auto* expression = new TkyxExpression_VectorOfDouble_To_Double(std::move(op), AVector);
  IRef<IkyxExpression_Double> result(expression);
  expression->AfterConstruction();
  return result;
}

void TkyxExpression_VectorOfDouble_To_Double::CalculateWith(void (*ACalculate_Buffer)(const double*, double&,
                                                                                      int32_t)) {
  // This reference must stay in scope until the reduction is done, since the element pointer taken
  // below belongs to the value's buffer.
  IRef<IkyxVectorOfDouble> value = FVector->ValueGet();
  IRef<IkyxVectorOfDouble_Buffer> buffer = value.As<IkyxVectorOfDouble_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  const double* elements = buffer->PDataGet();
  const int32_t count = FVector->ValueDimentionGet();
  if (count < 0) throw ERangeError("Range check error");
  // The buffer holds the value's elements: an operator that announced more
  // than it computed must not make the reduction read past them.
  KYX_ASSERT(count <= value->DimentionGet());
  // The buffer routines read element 0 before anything else, so an empty vector has to be turned
  // away here.
  if (count == 0) throw EkyxExpression_NotSupported(this, "Calculate", "no elements to reduce");
  double result = 0.0;
  ACalculate_Buffer(elements, result, count);
  ValueSet(result);
}

TkyxExpression_Max_Double::TkyxExpression_Max_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_VectorOfDouble_To_Double(Operator(), AVector) {}

IRef<IkyxExpression_Double> TkyxExpression_Max_Double::CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_Double>(Create<TkyxExpression_Max_Double>(AVector));
}

// Calculate only chooses the buffer routine; CalculateWith fetches the elements, checks their
// count and stores the result. The routine itself needs no expression and works on a plain array.
void TkyxExpression_Max_Double::Calculate() { CalculateWith(&TkyxExpression_Max_Double::Calculate_Buffer); }

void TkyxExpression_Max_Double::Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  // Starting from the first element and not from 0 keeps vectors of negative numbers right: -3,
  // -1, -2 gives -1.
  AResult = ABuffer[0];
  for (int32_t i = 1; i < ACount; ++i) CheckUpdate(AResult, ABuffer[i]);
}

void TkyxExpression_Max_Double::Calculate_Buffer2(const double* ABuffer, double& AResult, int32_t& AIndex,
                                                  int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  AResult = ABuffer[0];
  AIndex = 0;
  // The index moves only when the running maximum does. For 1, 4, 2 it goes from 0 to 1 and stays
  // there.
  for (int32_t i = 1; i < ACount; ++i)
    if (CheckUpdate(AResult, ABuffer[i])) AIndex = i;
}

// The same search with 64-bit count and index, for buffers longer than a 32-bit index can address.
void TkyxExpression_Max_Double::Calculate_Buffer2U(const double* ABuffer, double& AResult, uint64_t& AIndex,
                                                   uint64_t ACount) {
  KYX_ASSERT(ACount != 0);
  AResult = ABuffer[0];
  AIndex = 0;
  for (uint64_t i = 1; i < ACount; ++i)
    if (CheckUpdate(AResult, ABuffer[i])) AIndex = i;
}

void TkyxExpression_Max_Double::Calculate_Buffer3(const double* ABuffer, double& AMin, double& AMax, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  AMin = ABuffer[0];
  AMax = ABuffer[0];
  // One pass serves both results; with a single element the loop does not run and minimum and
  // maximum are equal.
  for (int32_t i = 1; i < ACount; ++i) CheckUpdate2(AMin, AMax, ABuffer[i]);
}

void TkyxExpression_Max_Double::Calculate_Buffer_MaxMinU(const double* ABuffer, double& AMax, uint64_t& AIndexMax,
                                                         double& AMin, uint64_t& AIndexMin, uint64_t ACount) {
  KYX_ASSERT(ACount != 0);
  AMax = ABuffer[0];
  AMin = ABuffer[0];
  AIndexMax = 0;
  AIndexMin = 0;
  for (uint64_t i = 1; i < ACount; ++i) {
    // An element that raises the maximum cannot also lower the minimum, as both start from the
    // same element, so the second test is skipped. For 2, 5, 1 the 5 sets the maximum's index to
    // 1, and the 1 fails the first test and sets the minimum's index to 2.
    if (CheckUpdate(AMax, ABuffer[i])) AIndexMax = i;
    else if (CheckUpdate_Min(AMin, ABuffer[i])) AIndexMin = i;
  }
}

void TkyxExpression_Max_Double::Calculate_Buffer_Min(const double* ABuffer, double& AResult, int32_t& AIndex,
                                                     int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  AResult = ABuffer[0];
  AIndex = 0;
  for (int32_t i = 1; i < ACount; ++i)
    if (CheckUpdate_Min(AResult, ABuffer[i])) AIndex = i;
}

void TkyxExpression_Max_Double::Calculate_Buffer_MinU(const double* ABuffer, double& AResult, uint64_t& AIndex,
                                                      uint64_t ACount) {
  KYX_ASSERT(ACount != 0);
  AResult = ABuffer[0];
  AIndex = 0;
  for (uint64_t i = 1; i < ACount; ++i)
    if (CheckUpdate_Min(AResult, ABuffer[i])) AIndex = i;
}

TkyxExpression_MaxAbs_Double::TkyxExpression_MaxAbs_Double(const IRef<IkyxExpression_VectorOfDouble>& AVector)
    : TkyxExpression_VectorOfDouble_To_Double(Operator(), AVector) {}

IRef<IkyxExpression_Double> TkyxExpression_MaxAbs_Double::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  return IRef<IkyxExpression_Double>(Create<TkyxExpression_MaxAbs_Double>(AVector));
}

void TkyxExpression_MaxAbs_Double::Calculate() { CalculateWith(&TkyxExpression_MaxAbs_Double::Calculate_Buffer); }

void TkyxExpression_MaxAbs_Double::Calculate_Buffer(const double* ABuffer, double& AResult, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  // The starting value is made positive here, while later elements are handed over with their sign
  // and CheckUpdate deals with it. For -3, 2 the result starts at 3 and stays 3.
  AResult = std::fabs(ABuffer[0]);
  for (int32_t i = 1; i < ACount; ++i) CheckUpdate(AResult, ABuffer[i]);
}

}  // namespace kyx
