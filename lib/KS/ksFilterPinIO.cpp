/*
 * Opens, formats, drives and closes one driver pin instance, and keeps the connect request that
 * describes it. Initialize turns the pin's interfaces, mediums and data ranges into format
 * options. _Connect sends a wave format with that request to KsCreatePin, and WaveFormatSet
 * changes an open instance in place or connects it anew. State requests run down through
 * StateEnter to the handle object, which calls back to log transitions and to stop and tidy up on
 * closing. The format lists belong to the pin; the queries at the end initialise on demand and
 * then read them. Announcements share one lock, and probe batches replace those they held back
 * with a comparison of start and end.
 */
#include "lib/KS/ksFilterPinIO.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksTopology.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Assert.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxKSFilterPinIO_StateLogEntryStatus, "kyxksfpioslesUnassigned", "kyxksfpioslesAttempted",
                  "kyxksfpioslesProcessed")
KYX_IMPLEMENT_CLASS(TkyxKSFilterPinIO_Base) {}

namespace {

// A reply with n items has 112 + (n - 1) * 88 bytes: 112 for one item, 200 for two, 288 for three.
// AllocatorFramingLoad asserts this pattern.
constexpr uint32_t CksFilterPinIO_FramingExHeaderSize = 112;  // header and one item
constexpr uint32_t CksFilterPinIO_FramingExItemSize = 88;
// The Windows rights GENERIC_WRITE and GENERIC_READ. A pin that takes data (flow IN) is opened for
// writing, one that delivers data for reading.
constexpr uint32_t CksFilterPinIO_GenericWrite = 0x40000000;
constexpr uint32_t CksFilterPinIO_GenericRead = 0x80000000;

// Ranks of the connection states; a closed handle ranks as STOP.
int32_t ksFilterPinIO_StateRank(TKSSTATE AState) { return AState >= KSSTATE_STOP && AState <= KSSTATE_RUN ? AState : 0; }

// Any of the four fields being 0 makes the format incomplete. Initialize connects again with the
// stored format when this holds, and otherwise goes through the full run.
bool ksFilterPinIO_WaveFormatComplete(const WAVEFORMATEXTENSIBLE& AFormat) {
  return AFormat.Format.nChannels != 0 && AFormat.Format.nSamplesPerSec != 0 && AFormat.Format.wBitsPerSample != 0 &&
         AFormat.Format.wFormatTag != 0;
}

// The helper binds to a format it may change (DataFormatChange writes through it), so the const
// argument is copied first.
bool ksFilterPinIO_WaveFormatsEqual(const WAVEFORMATEXTENSIBLE& A, const WAVEFORMATEXTENSIBLE& B) {
  WAVEFORMATEXTENSIBLE a = A;
  return TWaveFormatExtensibleHelper(a).IsEqualTo(B);
}

// Keeps a counter raised for the life of the scope.
class TksFilterPinIO_CountScope {
public:
  // A null counter makes the scope do nothing, so a caller can decide in the declaration itself
  // whether to count, as StateEnter does.
  explicit TksFilterPinIO_CountScope(std::atomic<int32_t>* ACount) : FCount(ACount) {
    if (FCount != nullptr) FCount->fetch_add(1, std::memory_order_acq_rel);
  }
  ~TksFilterPinIO_CountScope() {
    if (FCount != nullptr) FCount->fetch_sub(1, std::memory_order_acq_rel);
  }
  // A copy would lower the counter a second time for a single raise.
  TksFilterPinIO_CountScope(const TksFilterPinIO_CountScope&) = delete;
  TksFilterPinIO_CountScope& operator=(const TksFilterPinIO_CountScope&) = delete;

private:
  std::atomic<int32_t>* FCount;
};

}  // namespace

// --- State log --------------------------------------------------------------------------

TkyxKSFilterPinIO_StateLogEntryStatus TkyxKSFilterPinIO_StateLogEntry::Status() const {
  // The status is derived from the two times, where a negative one means "not set". Attempted at
  // 1500 ms with processed at -1 is kyxksfpioslesAttempted: the transition is under way or has
  // failed.
  if (FTimeLastAttempted__ms < 0) return kyxksfpioslesUnassigned;
  if (FTimeLastProcessed__ms < 0) return kyxksfpioslesAttempted;
  return kyxksfpioslesProcessed;
}

// The caller must have checked Status first, as LastEnterAttempted__msGet does; an entry without
// an attempt trips the assertion.
double TkyxKSFilterPinIO_StateLogEntry::LastEnterAttempted__ms() const {
  KYX_ASSERT_MSG(Status() != kyxksfpioslesUnassigned, "State never attempted");
  return FTimeLastAttempted__ms;
}

double TkyxKSFilterPinIO_StateLogEntry::LastEnterProcessed__ms() const {
  KYX_ASSERT_MSG(Status() == kyxksfpioslesProcessed, "State never processed");
  return FTimeLastProcessed__ms;
}

// Clearing the processed time keeps an earlier success from being taken for the result of this
// attempt. The last result stays that of the previous attempt until EnterProcess.
void TkyxKSFilterPinIO_StateLogEntry::EnterBegin() {
  FTimeLastAttempted__ms = TkyxKSFilterPinIO_StateLog::CurrentTime__ms();
  FTimeLastProcessed__ms = -1.0;
}

// A failure is recorded but leaves the processed time at -1, so the entry stays "attempted".
// S_FALSE counts as success.
void TkyxKSFilterPinIO_StateLogEntry::EnterProcess(HRESULT AResult) {
  FLastEnterResult = AResult;
  if (SUCCEEDED(AResult)) FTimeLastProcessed__ms = TkyxKSFilterPinIO_StateLog::CurrentTime__ms();
}

TkyxKSFilterPinIO_StateLog::TkyxKSFilterPinIO_StateLog() {
  // One entry for each state, found by using the state's value as the index.
  for (auto*& item : FItems) item = new TkyxKSFilterPinIO_StateLogEntry(this);
}

TkyxKSFilterPinIO_StateLog::~TkyxKSFilterPinIO_StateLog() {
  for (auto*& item : FItems) {
    delete item;
    item = nullptr;
  }
}

TkyxKSFilterPinIO_StateLogEntry* TkyxKSFilterPinIO_StateLog::ItemGet(TKSSTATE AState) const {
  // The state is the array index, so a value such as KSSTATE_INVALID must be kept out. Public
  // queries check the range themselves and answer E_INVALIDARG before they come here.
  KYX_ASSERT_MSG(AState >= KSSTATE_STOP && AState <= KSSTATE_RUN, "State out of the log's range");
  return FItems[AState];
}

// Performance counter time: good for differences and for comparing with the log's times, not a
// time of day.
double TkyxKSFilterPinIO_StateLog::CurrentTime__ms() {
  return TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryTime__ms();
}

// --- The pin handle's KS object ------------------------------------------------------

TkyxKSUser_FilterPinIO::TkyxKSUser_FilterPinIO(TkyxKSUser* AKSParent, TkyxKSFilterPinIO_Base* AOwner)
    : TkyxKSUser(AKSParent, AOwner), FPinIO(AOwner) {}

// The base class finishes its own part before the pin I/O hears of it. FPinIO is null once the pin
// I/O's destructor has detached itself through PinIOClear.
void TkyxKSUser_FilterPinIO::ClosedNotify() {
  TkyxKSUser::ClosedNotify();
  if (FPinIO != nullptr) FPinIO->HandleClosed();
}

// Leads to HandleClosing, which stops a paused or running stream and frees the framing while the
// handle can still be used.
void TkyxKSUser_FilterPinIO::ClosingNotify() {
  TkyxKSUser::ClosingNotify();
  if (FPinIO != nullptr) FPinIO->HandleClosing();
}

// Begins the log entry that StateChangedNotify completes. AState must lie between STOP and RUN, or
// ItemGet asserts.
void TkyxKSUser_FilterPinIO::StateChangingNotify(TKSSTATE AState) {
  TkyxKSUser::StateChangingNotify(AState);
  if (FPinIO != nullptr) FPinIO->StateLog()->ItemGet(AState)->EnterBegin();
}

void TkyxKSUser_FilterPinIO::StateChangedNotify(TKSSTATE AState, HRESULT AResult) {
  TkyxKSUser::StateChangedNotify(AState, AResult);
  if (FPinIO != nullptr) FPinIO->StateLog()->ItemGet(AState)->EnterProcess(AResult);
}

// --- The notifying contract ------------------------------------------------------------

class TkyxKSFilterPinIO_Base::_tNotifyable final : public TkyxKSContainedObject, public virtual IkyxNotifyable {
public:
  // The pin I/O is passed on as the controller, so references to this object count there. The pin
  // I/O frees the object in its destructor.
  explicit _tNotifyable(TkyxKSFilterPinIO_Base* AOwner)
      : TkyxKSContainedObject(static_cast<IkyxKSFilterPinIO*>(AOwner)), FOwner(AOwner) {}
  int32_t _AddRef() noexcept override { return TkyxKSContainedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TkyxKSContainedObject::_Release(); }

  // The lists and the state live in the pin I/O; this object keeps no copy, so both views agree.
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override { return FOwner->FChangeNotifications; }
  TkyxFreeNotifications* FreeNotificationsGet() override { return FOwner->FFreeNotifications; }
  TkyxPersistentObjectState StateGet() override { return FOwner->FNotifyableImpl->StateGet(); }
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANamesObserved,
                              const std::string& APropertyNameChanged, bool AExactMatch) override {
    return FOwner->FNotifyableImpl->IsSourceOfNotification(AInitiator, ANamesObserved, APropertyNameChanged,
                                                           AExactMatch);
  }

private:
  TkyxKSFilterPinIO_Base* FOwner;
};

// --- Life ----------------------------------------------------------------------------------

TkyxKSFilterPinIO_Base::TkyxKSFilterPinIO_Base(TkyxKSFilterPin* APin) : TkyxKSFilterPinIO(APin) {
  // The log comes before the handle object, whose notifications write to it, and the notifying
  // object comes last because it forwards to what Setup has filled in.
  FStateLog = new TkyxKSFilterPinIO_StateLog();
  FKS = new TkyxKSUser_FilterPinIO(APin->KS(), this);
  FNotifyableImpl = TkyxNotifyableImpl::Setup(this, FChangeNotifications, FFreeNotifications);
  FNotifyable = new _tNotifyable(this);
}

TkyxKSFilterPinIO_Base::~TkyxKSFilterPinIO_Base() {
  KYX_ASSERT(FNotifyableImpl != nullptr);
  // The topology was made on FKS in TopologyGet, so it has to go before FKS does.
  delete FTopology;
  FTopology = nullptr;
  // The handle is closed by now; a late close must not call back into a
  // half-destroyed object.
  FKS->PinIOClear();
  delete FKS;
  FKS = nullptr;
  // The variant is gone: only the buffers are left to free.
  AllocatorFramingBuffersFree();
  // The forwarding object goes before the implementation and the lists it reads. The state log can
  // go last, as the handle object that wrote to it is already deleted.
  delete FNotifyable;
  delete FNotifyableImpl;
  delete FChangeNotifications;
  delete FFreeNotifications;
  delete FStateLog;
}

void TkyxKSFilterPinIO_Base::AfterConstruction() {
  FNotifyableImpl->StateSet(kyxposInitializing);
  TkyxKSFilterPinIO::AfterConstruction();
  FNotifyableImpl->StateSet(kyxposReady);
}

// The state becomes "destroying" first, which silences Announce for the close below. The close
// belongs here and not in the destructor: the derived object is still whole, so virtual hooks such
// as AllocatorFramingRelease reach its overrides.
void TkyxKSFilterPinIO_Base::BeforeDestruction() {
  FNotifyableImpl->StateSet(kyxposDestroying);
  TkyxKSFilterPinIO::BeforeDestruction();
  FKS->Close();
}

// The pin can be gone in two ways: it let this object go through PinClear (null), or it is being
// destroyed while the pointer still stands.
bool TkyxKSFilterPinIO_Base::IsPinGone() const { return Pin() == nullptr || Pin()->IsDestroying(); }

// --- Small interfaces -----------------------------------------------------------------------

int32_t TkyxKSFilterPinIO_Base::Connect_LastResult_OccuredCount(int32_t AResult) {
  // Results are stored as HRESULTs, so a Windows error code is converted first: 21 is looked up as
  // 0x80070015, 1450 as 0x800705AA. 0 stands for S_OK.
  const HRESULT key = AResult == 0 ? S_OK : HRESULT(HResultFromWin32(static_cast<uint32_t>(AResult)));
  const auto it = FConnect_Results.find(key);
  return it == FConnect_Results.end() ? 0 : it->second;
}

HANDLE TkyxKSFilterPinIO_Base::HandleGet() { return FKS->HandleGet(); }
bool TkyxKSFilterPinIO_Base::IsValidCheck() { return FKS->IsValidCheck(); }
uint32_t TkyxKSFilterPinIO_Base::LastOSErrorCodeGet() { return FKS->LastOSErrorCodeGet(); }

double TkyxKSFilterPinIO_Base::CurrentTime__msGet() { return TkyxKSFilterPinIO_StateLog::CurrentTime__ms(); }

// E_INVALIDARG for a state outside the log and E_ACCESSDENIED for one not attempted yet. Both
// leave ATime__ms untouched and keep the log's assertions from being hit.
HRESULT TkyxKSFilterPinIO_Base::LastEnterAttempted__msGet(TKSSTATE AState, double& ATime__ms) {
  if (AState < KSSTATE_STOP || AState > KSSTATE_RUN) return E_INVALIDARG;
  const TkyxKSFilterPinIO_StateLogEntry* entry = FStateLog->ItemGet(AState);
  if (entry->Status() == kyxksfpioslesUnassigned) return E_ACCESSDENIED;
  ATime__ms = entry->LastEnterAttempted__ms();
  return S_OK;
}

HRESULT TkyxKSFilterPinIO_Base::LastEnterProcessed__msGet(TKSSTATE AState, double& ATime__ms) {
  if (AState < KSSTATE_STOP || AState > KSSTATE_RUN) return E_INVALIDARG;
  const TkyxKSFilterPinIO_StateLogEntry* entry = FStateLog->ItemGet(AState);
  // An attempt that is under way or failed is refused as well, even after an earlier success,
  // because EnterBegin has cleared the earlier time.
  if (entry->Status() != kyxksfpioslesProcessed) return E_ACCESSDENIED;
  ATime__ms = entry->LastEnterProcessed__ms();
  return S_OK;
}

int32_t TkyxKSFilterPinIO_Base::ChannelCountMaxGet() {
  EnsureInitialized();
  return static_cast<int32_t>(FChannelCountMax);
}

// The widest channel count that a verification has opened. Without a verification run it equals
// ChannelCountMaxGet, which comes from the data ranges.
int32_t TkyxKSFilterPinIO_Base::ChannelCountMaxValidGet() {
  EnsureInitialized();
  return static_cast<int32_t>(FChannelCountMaxValid);
}

// Recorded by TagOptionVerify together with the widest verified format; 0 while no extensible
// format with a channel mask has raised it.
uint32_t TkyxKSFilterPinIO_Base::ChannelMaskMaxValidGet() {
  EnsureInitialized();
  return FChannelMaskMaxValid;
}

KSDATAFORMAT TkyxKSFilterPinIO_Base::DataFormatGet() {
  // A query must not open the pin: only a pin I/O never initialised runs
  // Initialize here.
  if (!FInitialized && !_FInitializing) Initialize();
  return FConnect.fmt.df;
}

// The handler lock is held only to copy or swap the handler's reference (one
// count each): no allocation, and the pin's real-time thread, when it meets
// a client thread of normal priority inside, sleeps until that one is out.
IRef<IkyxKSFilterPinIOHandler> TkyxKSFilterPinIO_Base::HandlerGet() {
  TLightLockGuard lock(FHandlerLock);
  return FHandler;
}

void TkyxKSFilterPinIO_Base::HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) {
  // The new handler's reference is taken before the lock. The swap then leaves the old handler in
  // this local, which outlives the guarded block.
  IRef<IkyxKSFilterPinIOHandler> replaced = AHandler;
  {
    TLightLockGuard lock(FHandlerLock);
    FHandler.swap(replaced);
  }
  // The handler replaced is released outside the lock: its last release
  // runs its destructor.
}

// Raised by StateEnter while an open instance goes to STOP. HandlerBufferProcess reads it to keep
// further buffers from the handler.
bool TkyxKSFilterPinIO_Base::IsStopPendingCheck() { return FStopPendingCount.load(std::memory_order_acquire) > 0; }
bool TkyxKSFilterPinIO_Base::IsResetPendingCheck() { return FResetPendingCount.load(std::memory_order_acquire) > 0; }

// A pin whose data flows OUT of the filter is a capture source; any other flow counts as render.
// Once the pin has let this object go it reports the stub mode.
TkyxKSFilterPinIOMode TkyxKSFilterPinIO_Base::ModeGet() {
  if (Pin() == nullptr) return kyxksfpiomStub;
  return Pin()->DataFlowGet() == KSPIN_DATAFLOW_OUT ? kyxksfpiomCapture : kyxksfpiomRender;
}

uint32_t TkyxKSFilterPinIO_Base::PriorityClassGet() { return FConnect.Priority.PriorityClass; }
uint32_t TkyxKSFilterPinIO_Base::PrioritySubClassGet() { return FConnect.Priority.PrioritySubClass; }

// The driver is asked first, so a refused priority leaves the stored one as it was. The stored
// value also travels in the next connect request, until a full Initialize puts the default back.
HRESULT TkyxKSFilterPinIO_Base::PrioritySet(uint32_t AClass, uint32_t ASubClass) {
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PRIORITY, KSPROPERTY_TYPE_SET};
  KSPRIORITY priority{AClass, ASubClass};
  const HRESULT result = FKS->PropertyIOControl(&request, sizeof(request), &priority, sizeof(priority),
                                                TypeInfo<TKSPROPERTY_CONNECTION>());
  if (FAILED(result)) return result;
  // Compared before the stored value is replaced, so that an unchanged half is not announced.
  const bool classChanged = FConnect.Priority.PriorityClass != AClass;
  const bool subClassChanged = FConnect.Priority.PrioritySubClass != ASubClass;
  FConnect.Priority = priority;
  if (classChanged) Announce("PriorityClass");
  if (subClassChanged) Announce("PrioritySubClass");
  return result;
}

TKSSTATE TkyxKSFilterPinIO_Base::StateGet() { return FKS->StateGet(); }

HRESULT TkyxKSFilterPinIO_Base::StateSet(TKSSTATE AState) {
  // A closing pin may only come down.
  if (AState != KSSTATE_STOP && FKS->IsClosing()) return E_ACCESSDENIED;
  // The transition runs without announcing, and the state before it decides here: a request for
  // the state already held stays silent, while a failure is announced even when nothing moved.
  const TKSSTATE before = FKS->StateGet();
  const HRESULT result = StateTransition(AState, false);
  if (FAILED(result) || FKS->StateGet() != before) Announce("State");
  return result;
}

WAVEFORMATEXTENSIBLE TkyxKSFilterPinIO_Base::WaveFormatGet() {
  if (!FInitialized && !_FInitializing) Initialize();
  return FConnect.fmt.wfx;
}

void TkyxKSFilterPinIO_Base::Close() { FKS->Close(); }

IRef<IkyxKSFilterTopology> TkyxKSFilterPinIO_Base::TopologyGet() {
  // Made on first use on the pin's own handle object, and kept until the destructor frees it.
  if (FTopology == nullptr)
    FTopology = Create<TkyxKSFilterTopology>(static_cast<IInterface*>(static_cast<IkyxKSFilterPinIO*>(this)), FKS);
  return IRef<IkyxKSFilterTopology>(FTopology);
}

IkyxNotifyable* TkyxKSFilterPinIO_Base::Notifyable() { return FNotifyable; }

void TkyxKSFilterPinIO_Base::Announce(const std::string& APropertyName) {
  // The null checks cover calls that arrive while the constructor has not yet finished Setup; an
  // object being destroyed has nobody left to tell.
  if (FNotifyableImpl == nullptr || FNotifyableImpl->ChangeNotificationsGet() == nullptr) return;
  if (FNotifyableImpl->StateGet() == kyxposDestroying) return;
  TCriticalSectionGuard guard(FAnnouncementsCS);
  // Only what the batches alone hold back: under another hold the change
  // would not have been heard anyway (that holder announces for itself).
  if (FHoldDepth > 0 && FHoldOtherDepth == 0) {
    // Each name is kept once, in the order in which it was first held back.
    if (std::find(FHoldDropped.begin(), FHoldDropped.end(), APropertyName) == FHoldDropped.end())
      FHoldDropped.push_back(APropertyName);
    // A probe opens and closes the pin several times, so the format last announced on an open
    // instance is copied; by the end of the batch FConnect may describe another one.
    if (APropertyName == "Format_Wave" && FKS->IsValidCheck()) {
      FHoldFormatHeard = true;
      FHoldFormat = FConnect.fmt.wfx;
    }
  }
  // Passed on during a hold too: it is the lock on the change list that holds it back.
  FNotifyableImpl->PropertyChanged(APropertyName);
}

void TkyxKSFilterPinIO_Base::NotificationsLock() { NotificationsLockTake(false); }

// Two kinds of hold are counted apart. A batch gives depth 1 and other 0, and announcements are
// noted for its end. A plain hold inside it, as in SupportedFormatsLoad, gives depth 2 and other
// 1, and nothing is noted until that hold ends.
void TkyxKSFilterPinIO_Base::NotificationsLockTake(bool AProbeBatch) {
  TCriticalSectionGuard guard(FAnnouncementsCS);
  // The outermost hold fixes the state that the end is compared with. A nested hold must not move
  // it, or the changes made before it would be lost.
  if (FHoldDepth++ == 0) {
    FHoldBefore = ProbeSnapshotTake();
    FHoldDropped.clear();
    FHoldFormatHeard = false;
    FHoldProbeBatch = false;
  }
  if (AProbeBatch)
    FHoldProbeBatch = true;
  else
    ++FHoldOtherDepth;
  if (FChangeNotifications != nullptr) FChangeNotifications->Lock();
}

void TkyxKSFilterPinIO_Base::NotificationsUnlock() { NotificationsUnlockGive(false); }

void TkyxKSFilterPinIO_Base::NotificationsUnlockGive(bool AProbeBatch) {
  // Held throughout, so that no other thread announces, or starts holding
  // back, between the last unlock and the batch's own announcements.
  TCriticalSectionGuard guard(FAnnouncementsCS);
  // The list is released before the depth is checked, so that announcements made at the end below
  // are no longer held back by this hold.
  if (FChangeNotifications != nullptr) FChangeNotifications->Unlock();
  if (!AProbeBatch && FHoldOtherDepth > 0) --FHoldOtherDepth;
  if (FHoldDepth > 0) --FHoldDepth;
  // The outermost unlock alone goes on, and it does so when some hold in the nest was a batch,
  // even one that ended earlier. A nest of plain holds ends silently; those callers announce for
  // themselves.
  if (FHoldDepth != 0 || !FHoldProbeBatch) return;
  FHoldProbeBatch = false;
  const std::vector<std::string> names = ProbeEndNamesGet();
  if (!names.empty()) ProbeEndAnnounce(names, FHoldFormatHeard, FHoldFormat);
}

// Copies what observers can see change, connect results included. The stream state is taken as
// cached rather than through StateGet.
TkyxKSFilterPinIO_Base::TProbeSnapshot TkyxKSFilterPinIO_Base::ProbeSnapshotTake() const {
  TProbeSnapshot snapshot;
  snapshot.Format = FConnect.fmt.wfx;
  snapshot.Open = FKS->IsValidCheck();
  snapshot.ResetPending = FResetPendingCount.load(std::memory_order_acquire) > 0;
  snapshot.ChannelCountMax = static_cast<int32_t>(FChannelCountMax);
  snapshot.ChannelMaskMaxValid = FChannelMaskMaxValid;
  snapshot.StreamState = FKS->StateCached();
  snapshot.ConnectResults = FConnect_Results;
  return snapshot;
}

// Reduces a batch to its net changes. If the pin went from 48000 Hz to 96000 Hz and back and all
// else is as before, "State" is left out, but "Format_Wave" is still named when an open instance
// announced it. The other names held back follow in their original order.
std::vector<std::string> TkyxKSFilterPinIO_Base::ProbeEndNamesGet() const {
  const TProbeSnapshot after = ProbeSnapshotTake();
  const TProbeSnapshot& before = FHoldBefore;
  const bool formatChanged = !ksFilterPinIO_WaveFormatsEqual(after.Format, before.Format);
  const bool stateChanged = formatChanged || after.Open != before.Open || after.ResetPending != before.ResetPending ||
                            after.ChannelCountMax != before.ChannelCountMax ||
                            after.ChannelMaskMaxValid != before.ChannelMaskMaxValid ||
                            after.StreamState != before.StreamState || after.ConnectResults != before.ConnectResults;
  std::vector<std::string> names;
  if (stateChanged) names.emplace_back("State");
  if (formatChanged || FHoldFormatHeard) names.emplace_back("Format_Wave");
  for (const std::string& name : FHoldDropped)
    if (name != "State" && name != "Format_Wave") names.push_back(name);
  return names;
}

void TkyxKSFilterPinIO_Base::ProbeEndAnnounce(const std::vector<std::string>& ANames, bool AFormatHeard,
                                              const WAVEFORMATEXTENSIBLE& AFormat) {
  // An observer may run a batch of its own while it hears these: what this
  // thread announced before is put back when that one ends.
  struct TProbeEndScope {
    TkyxKSFilterPinIO_Base& IO;
    std::thread::id Thread;
    bool Heard;
    WAVEFORMATEXTENSIBLE Format;
    ~TProbeEndScope() {
      IO.FProbeEndFormatHeard = Heard;
      IO.FProbeEndFormat = Format;
      IO.FProbeEndThread.store(Thread);
    }
  } scope{*this, FProbeEndThread.load(), FProbeEndFormatHeard, FProbeEndFormat};
  // The thread id is stored last: ProbeEndFormatGet looks at the other two fields after it has
  // matched the id, so another thread does not get to read them half-written.
  FProbeEndFormatHeard = AFormatHeard;
  FProbeEndFormat = AFormat;
  FProbeEndThread.store(std::this_thread::get_id());
  // Each on its own: an observer failing on one does not keep the others
  // from being heard.
  for (const std::string& name : ANames) {
    try {
      Announce(name);
    } catch (const std::exception& e) {
      kyxKS_HandleException(e);
    }
  }
}

// Gives an observer, on the thread that is announcing the end of a batch, the format that was
// announced during it, whatever the instance holds by now. On false AFormat is left as it was.
bool TkyxKSFilterPinIO_Base::ProbeEndFormatGet(WAVEFORMATEXTENSIBLE& AFormat) const {
  if (FProbeEndThread.load() != std::this_thread::get_id() || !FProbeEndFormatHeard) return false;
  AFormat = FProbeEndFormat;
  return true;
}

// Resets nest, and the first begin and the last end announce. If a close inside WaveFormatSet
// begins another, the count goes 1, 2, 1, 0 with two announcements instead of four. Each begin
// needs its end on every way out.
void TkyxKSFilterPinIO_Base::ResetPendingBegin() {
  if (FResetPendingCount.fetch_add(1, std::memory_order_acq_rel) == 0) Announce("State");
}

void TkyxKSFilterPinIO_Base::ResetPendingEnd() {
  if (FResetPendingCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Announce("State");
}

// Accepts PCM and float audio described by a WAVEFORMATEX; these are the ranges from which
// Initialize builds options. A null range is refused.
bool TkyxKSFilterPinIO_Base::DataRangeSupportedCheck(const IRef<IkyxKSDataRange>& ADataRange) {
  if (!ADataRange) return false;
  return ADataRange->Match(KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
         ADataRange->Match(KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
                           KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
}

// --- Hooks -------------------------------------------------------------------------------------

void TkyxKSFilterPinIO_Base::HandleClosed() {
  // The driver's instance is free again, so what the pin concluded about being able to open one
  // has to be judged anew.
  if (Pin() != nullptr) Pin()->InstantiationCacheReset();
  Announce("State");
}

void TkyxKSFilterPinIO_Base::HandleClosing() {
  // Brings a streaming instance to STOP before its handle goes. The request passes the closing
  // checks in StateSet and StateEnter because it leads downwards.
  if (FKS->IsClosing()) {
    const TKSSTATE state = FKS->StateGet();
    if (state == KSSTATE_PAUSE || state == KSSTATE_RUN) {
      // While the filter goes too, nobody is left to hear of the reset.
      const bool filterClosing =
          Pin() != nullptr && Pin()->Filter() != nullptr && Pin()->Filter()->KS().IsClosing();
      if (!filterClosing) ResetPendingBegin();
      // The reset count has to come down on an exception too, or the pin I/O would look as if it
      // were being reset for good.
      try {
        StateSet(KSSTATE_STOP);
      } catch (...) {
        if (!filterClosing) ResetPendingEnd();
        throw;
      }
      if (!filterClosing) ResetPendingEnd();
    }
  }
  // Done on each closing, streaming or not: AllocatorFramingLoad asserts on the next connect that
  // no framing is left.
  AllocatorFramingFree();
}

// For variants that act on the framing; called by AllocatorFramingLoad after at least one of the
// two framing replies was read.
HRESULT TkyxKSFilterPinIO_Base::AllocatorFramingApply() { return S_OK; }
// The counterpart of AllocatorFramingApply. AllocatorFramingFree calls it after the framing
// buffers are gone, so an override cannot read them any more.
void TkyxKSFilterPinIO_Base::AllocatorFramingRelease() {}
// A variant that opens the instance its own way returns true. _Connect then hands back AResult and
// skips KsCreatePin with all of its bookkeeping.
bool TkyxKSFilterPinIO_Base::ConnectOverride(const WAVEFORMATEXTENSIBLE& /*AFormat*/, HRESULT& /*AResult*/) {
  return false;
}

// Steps a running instance down through PAUSE to STOP instead of jumping. The handle and state are
// read again before the second step, as the first may have changed them.
HRESULT TkyxKSFilterPinIO_Base::FormatChangePrepare(const WAVEFORMATEXTENSIBLE& /*AFormat*/) {
  HRESULT result = S_OK;
  if (FKS->IsValidCheck() && FKS->StateGet() == KSSTATE_RUN) {
    result = StateSet(KSSTATE_PAUSE);
    if (FAILED(result)) return result;
  }
  if (FKS->IsValidCheck() && FKS->StateGet() == KSSTATE_PAUSE) result = StateSet(KSSTATE_STOP);
  return result;
}

bool TkyxKSFilterPinIO_Base::HandlerBufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) {
  // This local reference keeps the handler alive until the call returns, even if HandlerSet
  // replaces it meanwhile.
  const IRef<IkyxKSFilterPinIOHandler> handler = HandlerGet();
  // False covers three cases: no handler, a stop under way, and a handler that failed. In the
  // first two AProcessedSize is not written.
  if (!handler || IsStopPendingCheck()) return false;
  return SUCCEEDED(handler->BufferProcess(ABuffer, ASize, AProcessedSize));
}

// A variant that owns a buffer overrides this. With this answer the position query of a looped pin
// fails.
HRESULT TkyxKSFilterPinIO_Base::BufferSizeGet(uint32_t& /*ASize*/) { return E_NOTIMPL; }
uint32_t TkyxKSFilterPinIO_Base::PriorityClassDefaultGet() { return KSPRIORITY_NORMAL; }

// With AAnnounce a success is announced even if the state was already held. StateSet passes false,
// as it has its own rule and would otherwise announce twice.
HRESULT TkyxKSFilterPinIO_Base::StateTransition(TKSSTATE AState, bool AAnnounce) {
  const TKSSTATE before = FKS->StateGet();
  const HRESULT result = StateEnter(AState);
  if (AAnnounce && (SUCCEEDED(result) || FKS->StateGet() != before)) Announce("State");
  return result;
}

HRESULT TkyxKSFilterPinIO_Base::StateEnter(TKSSTATE AState) {
  // Raised before anything is asked of the driver and lowered on return, so the streaming side
  // stops feeding the handler for the whole of the transition. A closed handle has nothing to stop
  // and is not counted.
  TksFilterPinIO_CountScope stopping(AState == KSSTATE_STOP && FKS->IsValidCheck() ? &FStopPendingCount : nullptr);
  if (FKS->IsValidCheck()) {
    if (FKS->StateGet() == AState) return S_FALSE;
  } else {
    // A closed instance goes through Initialize first, which connects when a complete format is
    // stored; this holds for a request for STOP as well.
    const HRESULT result = Initialize();
    if (FAILED(result)) return result;
  }
  // While closing, the state may stay or sink but not rise: from PAUSE (rank 2) RUN (3) is refused
  // and ACQUIRE (1) is passed on.
  if (FKS->IsClosing()) {
    const TKSSTATE current = FKS->IsValidCheck() ? FKS->StateGet() : KSSTATE_STOP;
    if (ksFilterPinIO_StateRank(AState) > ksFilterPinIO_StateRank(current)) return E_ACCESSDENIED;
  }
  return FKS->StateSet(AState);
}

// Counts as success in TagOptionVerify, so a connect that opened is proof enough. Variants can
// test the open instance further here.
HRESULT TkyxKSFilterPinIO_Base::ConnectionVerify() { return S_FALSE; }

// --- Initialisation ----------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_Base::InterfaceSelect() {
  TArrayOfKSPIN_INTERFACE interfaces;
  const HRESULT result = Pin()->InterfacesGet(interfaces);
  if (FAILED(result)) return result;
  if (interfaces.empty()) {
    FConnect.Interface.Set = TGUID{};
    return FKS->OSErrorResultGet(static_cast<int32_t>(E_NOTIMPL));
  }
  FConnect.Interface = interfaces.front();
  FConnect.Interface.Flags = 0;
  // A USB device may be told to stream in blocks although it loops.
  if ((ModeFlagsGet() & (1u << kyxksfpiomfBlock)) != 0 && FConnect.Interface.Set == KSINTERFACESETID_Standard &&
      FConnect.Interface.Id == KSINTERFACE_STANDARD_LOOPED_STREAMING && Pin()->Filter()->SupportsRealtimeCheck() != 0 &&
      Pin()->Filter()->DeviceBusGet() == kyxksfdbUSB && static_cast<bool>(TCommandLineParam::Create("ks-usb-blockio-force")))
    FConnect.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
  return result;
}

// The first run gathers the parts of the connect request, builds the pin's format options and, if
// the formats load is on, tries them out. Later calls return S_FALSE for an open instance or
// connect again with the stored format.
HRESULT TkyxKSFilterPinIO_Base::Initialize() {
  if (IsPinGone()) return E_ACCESSDENIED;
  if (FInitialized && ksFilterPinIO_WaveFormatComplete(FConnect.fmt.wfx)) {
    // During a reset the code that runs it opens the instance itself, so a second connect from
    // here would get in its way.
    if (FKS->IsValidCheck() || IsResetPendingCheck()) return S_FALSE;
    return _Connect(FConnect.fmt.wfx);
  }
  if (_FInitializing) return E_UNEXPECTED;
  // Each way out below clears the flag. If it stayed set, EnsureInitialized would do nothing any
  // more and the next first-time run would end in E_UNEXPECTED.
  _FInitializing = true;
  try {
    TkyxKSFilterPin* pin = Pin();
    HRESULT result = InterfaceSelect();
    if (FAILED(result)) {
      _FInitializing = false;
      return result;
    }
    TArrayOfKSPIN_MEDIUM mediums;
    result = pin->MediumsGet(mediums);
    if (FAILED(result)) {
      _FInitializing = false;
      return result;
    }
    if (mediums.empty()) {
      FConnect.Medium.Set = TGUID{};
      _FInitializing = false;
      return FKS->OSErrorResultGet(static_cast<int32_t>(E_NOTIMPL));
    }
    FConnect.Medium = mediums.front();
    FConnect.Medium.Flags = 0;

    TArrayOfIkyxKSDataRange plain;
    TArrayOfIkyxKSDataRange constrained;
    result = pin->DataRangesGet(plain, false);
    if (FAILED(result)) {
      // Some drivers answer only the ranges of the current configuration.
      result = pin->DataRangesGet(plain, true);
      if (FAILED(result)) {
        _FInitializing = false;
        return result;
      }
      // These are constrained ranges already; copying them spares the second query below.
      constrained = plain;
    }
    FConnect.PinId = pin->IdGet();
    // An empty handle means that the pin is not linked to another kernel pin: this process is the
    // other end.
    FConnect.PinToHandle = HANDLE{};
    FConnect.Priority.PriorityClass = PriorityClassDefaultGet();
    FConnect.Priority.PrioritySubClass = 1;

    const bool hdAudio = pin->Filter()->DeviceBusGet() == kyxksfdbHDAudio;
    TkyxObjectList& options = *pin->StreamFormatOptions();
    // The options come from both queries, so a format that the driver lists in just one of them is
    // offered as well.
    for (const IRef<IkyxKSDataRange>& range : plain)
      if (DataRangeSupportedCheck(range)) StreamFormatOptionsBuild(options, range, hdAudio);
    if (constrained.empty()) pin->DataRangesGet(constrained, true);
    // Empty also when the query failed, since its result is not looked at. The plain ranges then
    // decide which options are ready.
    if (constrained.empty()) {
      constrained = plain;
    } else {
      for (const IRef<IkyxKSDataRange>& range : constrained)
        if (DataRangeSupportedCheck(range)) StreamFormatOptionsBuild(options, range, hdAudio);
    }

    FConnect_Results.clear();
    FChannelCountMax = 0;
    FChannelCountMaxValid = 0;
    FChannelMaskMaxValid = 0;
    for (int32_t i = 0; i < options.Count(); ++i) {
      auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
      // The ranges that hold for the current configuration decide readiness, and just the
      // available options count for the maximum: with 2 and 8 channels available and 16 not, it is
      // 8.
      option->DataRangesReadyUpdate(constrained);
      if (option->IsAvailableCheck() && option->ChannelCount() > FChannelCountMax)
        FChannelCountMax = option->ChannelCount();
    }
    // A first assumption. If the formats are tried out next, SupportedFormatsLoad sets it back to
    // 0 and raises it with each wider format that opens.
    FChannelCountMaxValid = FChannelCountMax;

    if (KSPinIOInitFormatsLoadCheck()) return SupportedFormatsLoad();  // clears _FInitializing
    FInitializeResult = result;
    FInitialized = true;
    _FInitializing = false;
    return result;
  } catch (...) {
    _FInitializing = false;
    throw;
  }
}

void TkyxKSFilterPinIO_Base::EnsureInitialized() {
  // Queries made from within Initialize must not start it again, and a pin that is closing or gone
  // must not be opened. Callers therefore check IsPinGone before they touch the pin's lists.
  if (_FInitializing || FKS->IsClosing() || IsPinGone()) return;
  if (FInitialized && Pin()->StreamFormatOptions()->Count() > 0) return;
  // Initialize may leave an instance open. One opened merely to answer a query is closed again,
  // while one that was open before stays.
  const bool wasOpen = FKS->IsValidCheck();
  Initialize();
  if (!wasOpen && FKS->IsValidCheck()) FKS->Close();
}

HRESULT TkyxKSFilterPinIO_Base::SupportedFormatsLoad() {
  TkyxKSFilterPin* pin = Pin();
  // Known formats on an open instance are kept, because probing would have to close it. In that
  // case the result stays S_FALSE.
  const bool fullLoad = pin->SupportedFormats()->Count() == 0 || !FKS->IsValidCheck();
  if (fullLoad) ResetPendingBegin();
  const WAVEFORMATEXTENSIBLE formatBefore = FConnect.fmt.wfx;
  const uint32_t maskBefore = FChannelMaskMaxValid;
  HRESULT result = S_FALSE;
  NotificationsLock();
  try {
    if (fullLoad) {
      FConnect_Results.clear();
      FChannelCountMax = 0;
      FChannelCountMaxValid = 0;
      FChannelMaskMaxValid = 0;
      TkyxKSFilterPinIO_Connect firstVerified{};
      bool found = false;
      result = SupportedFormatsVerify(firstVerified, found);
      if (SUCCEEDED(result) && found) {
        // After the walk FConnect holds the last request that opened. Connecting once more with
        // the first verified one makes that the stored format for later connects, and the instance
        // is left closed.
        if (FKS->IsValidCheck()) FKS->Close();
        ConnectWith(firstVerified);
        if (FKS->IsValidCheck()) FKS->Close();
      }
    }
    if (pin->SupportedFormats()->Count() == 0 && SUCCEEDED(result))
      result = FKS->OSErrorResultGet(static_cast<int32_t>(ERROR_NOT_SUPPORTED));
    FInitializeResult = result;
    FInitialized = true;
    // Cleared before the notifications are released: a listener woken by the unlock may ask this
    // object for something and must not find it still initialising.
    _FInitializing = false;
  } catch (...) {
    _FInitializing = false;
    NotificationsUnlock();
    if (fullLoad) ResetPendingEnd();
    throw;
  }
  NotificationsUnlock();
  try {
    // What the probing announced was held back, so the outcome is compared with the copies taken
    // at the start. After a full load the last ResetPendingEnd announces "State" by itself.
    const bool formatChanged = !ksFilterPinIO_WaveFormatsEqual(FConnect.fmt.wfx, formatBefore);
    if (formatChanged) Announce("Format_Wave");
    if (fullLoad)
      ResetPendingEnd();
    else if (formatChanged || FChannelMaskMaxValid != maskBefore)
      Announce("State");
  } catch (const std::exception& e) {
    kyxKS_HandleException(e);
  }
  return result;
}

// Tries each option until one of its tags opens, so an option yields at most one verified format.
// With tags for 32, 24 and 16 bits in that order, where 32 fails and 24 opens, 16 is not tried.
// AFirstVerified receives the first request that worked.
HRESULT TkyxKSFilterPinIO_Base::SupportedFormatsVerify(TkyxKSFilterPinIO_Connect& AFirstVerified,
                                                       bool& AFirstVerifiedFound) {
  HRESULT result = E_UNEXPECTED;
  int32_t verified = 0;
  TkyxKSFilterPinIO_Connect request{};
  // The request is kept apart from FConnect, which ConnectWith overwrites; the format part is
  // filled in for each tag by TagOptionVerify.
  request.Interface = FConnect.Interface;
  request.Medium = FConnect.Medium;
  request.PinId = FConnect.PinId;
  request.PinToHandle = FConnect.PinToHandle;
  request.Priority = FConnect.Priority;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    // Taken over all options here, available or not, while Initialize counted the available ones.
    if (option->ChannelCount() > FChannelCountMax) FChannelCountMax = option->ChannelCount();
    for (TkyxKSFilterPinStreamFormatDataRangeOption* rangeOption : *option->DataRanges()) {
      if (!rangeOption->Ready()) continue;
      bool tagVerified = false;
      for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *rangeOption->Tags()) {
        // A verification that never ended (an exception inside the connect)
        // is not tried again.
        if (tag->StatusCheck(kyxsftosVerificationStarted)) continue;
        // The count tells whether this tag was verified; result alone would not, as it is
        // overwritten by each attempt.
        const int32_t before = verified;
        result = TagOptionVerify(tag, request, verified, AFirstVerified);
        if (verified > before) {
          if (before == 0) AFirstVerifiedFound = true;
          tagVerified = true;
          break;
        }
        // ERROR_INVALID_FUNCTION as an HRESULT ends the whole walk with that failure instead of
        // going on to the next tag.
        if (result == HRESULT(0x80070001)) return result;
      }
      if (tagVerified) break;
    }
  }
  // One verified format is enough for success, although result may hold the failure of a later
  // attempt. With nothing to try it is still E_UNEXPECTED.
  if (verified > 0) result = S_OK;
  return result;
}

HRESULT TkyxKSFilterPinIO_Base::TagOptionVerify(TkyxKSFilterPinStreamFormatTagOptionBase* ATag,
                                                TkyxKSFilterPinIO_Connect& ARequest, int32_t& AVerifiedCount,
                                                TkyxKSFilterPinIO_Connect& AFirstVerified) {
  ATag->ConnectCommandUpdate(ARequest.fmt);
  if (FKS->IsValidCheck()) FKS->Close();
  // Marked as started before the connect, so _Connect sees a verification under way and does not
  // begin another one.
  ATag->VerificationBegin();
  HRESULT result;
  try {
    result = ConnectWith(ARequest);
    if (SUCCEEDED(result)) result = ConnectionVerify();
  } catch (...) {
    // An exception counts as a failure of this tag, and the walk goes on with the next.
    result = E_FAIL;
  }
  // _Connect may have ended the verification with the connect's result; this call passes the final
  // one, which includes ConnectionVerify.
  ATag->VerificationEnd(result);
  if (ATag->StatusCheck(kyxsftosVerificationSucceeded)) {
    if (++AVerifiedCount == 1) AFirstVerified = ARequest;
    const WAVEFORMATEXTENSIBLE& wfx = ARequest.fmt.wfx;
    // The mask follows the widest format: after stereo with 0x3, eight channels with 0x63F set 8
    // and 0x63F, and a later six-channel format changes neither. Of two equally wide formats the
    // first one counts.
    if (wfx.Format.nChannels > FChannelCountMaxValid) {
      FChannelCountMaxValid = wfx.Format.nChannels;
      if (wfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx.dwChannelMask != 0)
        FChannelMaskMaxValid = wfx.dwChannelMask;
    }
    // The comparison needs an object, so one is made up front. It then goes either to the pin's
    // owning list or, if an equal format is known, is deleted.
    auto* format = new TkyxWaveDataFormat(wfx);
    TkyxObjectList& supported = *Pin()->SupportedFormats();
    bool known = false;
    for (int32_t i = 0; i < supported.Count() && !known; ++i)
      known = static_cast<TkyxWaveDataFormat*>(supported.Items(i))->IsEqualTo(format);
    if (known)
      delete format;
    else
      supported.Add(format);
  }
  return result;
}

// --- Connecting ---------------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_Base::ConnectWith(const TkyxKSFilterPinIO_Connect& ARequest) {
  // _Connect restores just the format part when it fails, so the whole request is saved here.
  // FConnect has to be replaced first, because _Connect builds its call from it.
  const TkyxKSFilterPinIO_Connect saved = FConnect;
  FConnect = ARequest;
  const HRESULT result = _Connect(ARequest.fmt.wfx);
  if (FAILED(result)) FConnect = saved;
  return result;
}

// Rate and channel count must match exactly; then the first available tag of a ready range that
// matches the format is taken. Null does not stop a connect, it leaves _Connect with the data
// format already stored.
TkyxKSFilterPinStreamFormatTagOptionBase* TkyxKSFilterPinIO_Base::TagOptionByWaveFormatFind(
    const WAVEFORMATEXTENSIBLE& AFormat) {
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if (option->SampleRate() != AFormat.Format.nSamplesPerSec || option->ChannelCount() != AFormat.Format.nChannels)
      continue;
    for (TkyxKSFilterPinStreamFormatDataRangeOption* rangeOption : *option->DataRanges()) {
      if (!rangeOption->Ready()) continue;
      for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *rangeOption->Tags())
        if (tag->MatchWaveFormat(AFormat) && tag->IsAvailableCheck()) return tag;
    }
  }
  return nullptr;
}

HRESULT TkyxKSFilterPinIO_Base::_Connect(const WAVEFORMATEXTENSIBLE& AFormat) {
  KYX_ASSERT_MSG(!IsPinGone(), "Connect on a pin being destroyed");
  // One object holds one instance. Closing the old one also frees its framing, which
  // AllocatorFramingLoad requires.
  if (FKS->IsValidCheck()) FKS->Close();
  KYX_ASSERT_MSG(KSEntryPoints().KsCreatePin != nullptr, "KsCreatePin not loaded");
  TkyxKSFilterPin* pin = Pin();
  TkyxKSFilter* filter = pin->Filter();
  if (!filter->IsValidCheck()) return FKS->OSErrorResultGet(static_cast<int32_t>(ERROR_INVALID_HANDLE));
  const TKSPIN_DATAFLOW flow = pin->DataFlowGet();
  if (flow == KSPIN_DATAFLOW_Invalid) return E_NOTIMPL;
  HRESULT overridden = S_OK;
  if (ConnectOverride(AFormat, overridden)) return overridden;

  const TkyxKSFilterPinIO_ConnectionFormat saved = FConnect.fmt;
  const int32_t versionBefore = FWaveFormatVersion;
  bool opened = false;
  HRESULT result = E_UNEXPECTED;
  try {
    TkyxKSFilterPinStreamFormatTagOptionBase* tag = TagOptionByWaveFormatFind(AFormat);
    // Without a tag of its own the format travels under the previous
    // request's major format, subformat and specifier.
    if (tag != nullptr) tag->ConnectCommandUpdate(FConnect.fmt);
    FConnect.fmt.wfx = AFormat;
    KSDataFormatWaveSizeSet(FConnect.fmt.df, AFormat.Format);
    ++FConnect_Attempts;
    // A tag under test has been begun by TagOptionVerify; an ordinary connect begins one that was
    // not attempted yet, so its first use settles its status too.
    if (tag != nullptr && tag->StatusCheck(kyxsftosNotAttempted)) tag->VerificationBegin();
    HANDLE handle = INVALID_HANDLE_VALUE;
    const uint32_t access = flow == KSPIN_DATAFLOW_IN ? CksFilterPinIO_GenericWrite : CksFilterPinIO_GenericRead;
    const uint32_t code =
        KSEntryPoints().KsCreatePin(filter->HandleGet(), FConnect.AsKSPinConnect(), access, &handle);
    result = FKS->OSErrorResultGet(static_cast<int32_t>(code));
    if (tag != nullptr && tag->StatusCheck(kyxsftosVerificationStarted)) tag->VerificationEnd(result);
    // A success wipes the earlier results, so the counts cover the time since the last one. Two
    // attempts that ran out of resources give 2 for 1450; one success later that count is 0 and
    // S_OK stands at 1. The pin's instantiation judgement relies on these counts.
    if (SUCCEEDED(result)) FConnect_Results.clear();
    ++FConnect_Results[result];
    // The cached state belonged to the previous handle.
    FKS->StateCachedSet(KSSTATE_INVALID);
    if (SUCCEEDED(result)) {
      // The handle, version and instantiation are set before the announcements, so a listener
      // finds an open pin with its new format. A failed framing read does not fail the connect.
      FKS->HandleSet(handle);
      opened = true;
      ++FConnect_Attempts_Succeeded;
      AllocatorFramingLoad();
      ++FWaveFormatVersion;
      pin->InstantiationCacheSet(kyxksfpiOK);
      Announce("State");
      Announce("Format_Wave");
    }
  } catch (...) {
    FConnect.fmt = saved;
    if (!opened) return result;
    // The instance was open when the failure came (a listener of "State" or
    // "Format_Wave", or the framing read): the restored format no longer
    // describes it, so it is closed again and the connect fails, as a
    // verification that raises does. The close announces "State" once more;
    // a listener failing on that as well changes nothing here.
    FWaveFormatVersion = versionBefore;
    try {
      FKS->Close();
    } catch (...) {
    }
    return E_FAIL;
  }
  if (FAILED(result)) FConnect.fmt = saved;
  return result;
}

// Reads the plain and the extended framing, each of which a driver may lack; success means that at
// least one was read. The instance must be open and the buffers of an earlier one freed.
HRESULT TkyxKSFilterPinIO_Base::AllocatorFramingLoad() {
  KYX_ASSERT_MSG(FKS->IsValidCheck() && FPAllocatorFraming == nullptr && FPAllocatorFramingEx == nullptr,
                 "Framing read on a closed pin or read twice");
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
  auto* framing = new KSALLOCATOR_FRAMING{};
  HRESULT result = FKS->PropertyIOControl(&request, sizeof(request), framing, sizeof(*framing),
                                          TypeInfo<TKSPROPERTY_CONNECTION>());
  if (FAILED(result))
    delete framing;
  else
    FPAllocatorFraming = framing;

  KSPROPERTY requestEx{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET};
  uint32_t size = 0;
  // A first call without a buffer asks for the size, as the number of items differs between
  // drivers.
  const HRESULT sizeResult =
      FKS->PropertyIOControl(&requestEx, sizeof(requestEx), nullptr, 0, size, TypeInfo<TKSPROPERTY_CONNECTION>());
  if (SUCCEEDED(sizeResult) && size != 0) {
    KYX_ASSERT_MSG(size >= CksFilterPinIO_FramingExHeaderSize &&
                       (size - CksFilterPinIO_FramingExHeaderSize) % CksFilterPinIO_FramingExItemSize == 0,
                   "Extended framing of an invalid size");
    // Raw bytes, because the structure ends in a variable number of items; they must be freed with
    // the matching operator delete.
    auto* bytes = static_cast<uint8_t*>(::operator new(size));
    std::memset(bytes, 0, size);
    uint32_t returned = 0;
    const HRESULT exResult =
        FKS->PropertyIOControl(&requestEx, sizeof(requestEx), bytes, size, returned, TypeInfo<TKSPROPERTY_CONNECTION>());
    if (FAILED(exResult)) {
      ::operator delete(bytes);
    } else {
      FPAllocatorFramingEx = reinterpret_cast<KSALLOCATOR_FRAMING_EX*>(bytes);
      FAllocatorFramingExSize = size;
    }
    // The extended reply can make up for a failed plain one, but its failure does not spoil a
    // plain success.
    if (FAILED(result)) result = exResult;
  }
  if (SUCCEEDED(result)) AllocatorFramingApply();
  return result;
}

void TkyxKSFilterPinIO_Base::AllocatorFramingFree() {
  AllocatorFramingBuffersFree();
  AllocatorFramingRelease();
}

void TkyxKSFilterPinIO_Base::AllocatorFramingBuffersFree() {
  // The two buffers were allocated in different ways and are freed accordingly. Null pointers and
  // a size of 0 make a second call harmless and satisfy the next AllocatorFramingLoad.
  delete FPAllocatorFraming;
  FPAllocatorFraming = nullptr;
  if (FPAllocatorFramingEx != nullptr) ::operator delete(static_cast<void*>(FPAllocatorFramingEx));
  FPAllocatorFramingEx = nullptr;
  FAllocatorFramingExSize = 0;
}

// --- Format changes -----------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_Base::WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) {
  // One change at a time: the first caller gets n = 1 and goes on; one that comes in meanwhile,
  // from another thread or a listener, gets 2 and returns S_FALSE without its format being
  // applied.
  const int32_t n = FWaveFormatUpdatePendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Lowers the count on each return and on exceptions; otherwise later calls would be turned away.
  struct TPendingBack {
    std::atomic<int32_t>& Count;
    ~TPendingBack() { Count.fetch_sub(1, std::memory_order_acq_rel); }
  } pendingBack{FWaveFormatUpdatePendingCount};
  if (n > 1) return S_FALSE;
  // A pin I/O never initialised has no interface or medium to connect with.
  if (!FInitialized && !_FInitializing) {
    const HRESULT initialized = Initialize();
    if (FAILED(initialized)) return initialized;
  }
  if (FInitialized && FKS->IsValidCheck() && ksFilterPinIO_WaveFormatsEqual(AFormat, WaveFormatGet())) return S_FALSE;
  const int32_t versionBefore = FWaveFormatVersion;
  ResetPendingBegin();
  HRESULT result;
  try {
    if (FKS->IsValidCheck()) {
      // An override may close the instance instead of stopping it, which is why the handle is
      // checked again before choosing between a change in place and a new connect.
      result = FormatChangePrepare(AFormat);
      if (SUCCEEDED(result)) {
        // The framing belongs to the old format and is read again once the driver has taken the
        // new one.
        AllocatorFramingFree();
        if (FKS->IsValidCheck()) {
          result = DataFormatChange(AFormat);
          if (SUCCEEDED(result)) AllocatorFramingLoad();
        } else {
          result = _Connect(AFormat);
        }
      }
    } else {
      result = _Connect(AFormat);
    }
  } catch (...) {
    ResetPendingEnd();
    throw;
  }
  // The version, not the result, tells whether the format moved. DataFormatChange raises it
  // without announcing, so this is where its listeners are told.
  if (FWaveFormatVersion != versionBefore) Announce("Format_Wave");
  ResetPendingEnd();
  return result;
}

// Changes the format of the open instance without closing it. The caller's format is rebuilt by
// the helper, sent to the driver and then read back.
HRESULT TkyxKSFilterPinIO_Base::DataFormatChange(const WAVEFORMATEXTENSIBLE& AFormat) {
  TkyxKSFilterPinIO_ConnectionFormat data{};
  data.df = FConnect.fmt.df;
  data.wfx = AFormat;
  WAVEFORMATEXTENSIBLE& wfx = data.wfx;
  const WAVEFORMATEX& f = AFormat.Format;
  TWaveFormatExtensibleHelper helper(wfx);
  try {
    switch (f.wFormatTag) {
      case WAVE_FORMAT_PCM:
      case WAVE_FORMAT_IEEE_FLOAT:
        helper.FormatSet(f.nChannels, static_cast<int32_t>(f.nSamplesPerSec), f.wBitsPerSample, true, f.wFormatTag);
        break;
      case WAVE_FORMAT_EXTENSIBLE: {
        // The caller's sample type stays: a float stream sent as PCM plays
        // noise.
        uint16_t subTag;
        // The subformat must be PCM or float; any other is refused before the driver is asked.
        if (AFormat.SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
          subTag = WAVE_FORMAT_PCM;
        else if (AFormat.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
          subTag = WAVE_FORMAT_IEEE_FLOAT;
        else
          return FKS->OSErrorResultGet(static_cast<int32_t>(E_INVALIDARG));
        // Valid bits of 0, or more than the container holds, fall back to the container's size: 24
        // in 32 stays 24, while 0 or 40 in 32 becomes 32.
        const uint16_t valid = AFormat.Samples.wValidBitsPerSample;
        const int32_t validBits = valid == 0 || valid > f.wBitsPerSample ? f.wBitsPerSample : valid;
        // The helper writes a mask of its own, so a fitting one from the caller is put back after
        // this call: 0x3F names six speakers and fits six channels, but not eight.
        helper.FormatExtensibleSet(f.nChannels, static_cast<int32_t>(f.nSamplesPerSec), f.wBitsPerSample, validBits,
                                   true, subTag);
        // A mask that names as many speakers as there are channels is the
        // caller's layout; any other is replaced by the lowest speakers.
        if (std::popcount(AFormat.dwChannelMask) == f.nChannels) wfx.dwChannelMask = AFormat.dwChannelMask;
        break;
      }
      default:
        return FKS->OSErrorResultGet(static_cast<int32_t>(E_INVALIDARG));
    }
  } catch (const std::exception&) {
    return FKS->OSErrorResultGet(static_cast<int32_t>(E_INVALIDARG));
  }
  // Must follow the last change of the format, as FormatSize is the number of bytes sent and read
  // back below.
  KSDataFormatWaveSizeSet(data.df, wfx.Format);
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
  const HRESULT result =
      FKS->PropertyIOControl(&request, sizeof(request), &data, data.df.FormatSize, TypeInfo<TKSPROPERTY_CONNECTION>());
  if (FAILED(result)) return result;
  if (!ksFilterPinIO_WaveFormatsEqual(wfx, FConnect.fmt.wfx)) ++FWaveFormatVersion;
  TkyxKSFilterPinIO_ConnectionFormat readBack{};
  KSPROPERTY get{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
  uint32_t returned = 0;
  const HRESULT readResult = FKS->PropertyIOControl(&get, sizeof(get), &readBack, data.df.FormatSize, returned,
                                                    TypeInfo<TKSPROPERTY_CONNECTION>());
  // The driver's own view is stored when it can be read. Otherwise the format just sent is stored,
  // and the version goes up in any case so that WaveFormatSet announces it.
  if (SUCCEEDED(readResult)) {
    FConnect.fmt = readBack;
  } else {
    FConnect.fmt = data;
    ++FWaveFormatVersion;
  }
  return result;
}

// --- Latency and position --------------------------------------------------------------------------

HRESULT TkyxKSFilterPinIO_Base::StreamingLatency__msGet(double& ALatency,
                                                         TkyxKSFilterPinIOStreamingLatencyComponent AComponent) {
  if (AComponent != kyxksfpioslcGeneric) return E_NOTIMPL;
  KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, KSPROPERTY_TYPE_GET};
  KSTIME time{};
  const HRESULT result =
      FKS->PropertyIOControl(&request, sizeof(request), &time, sizeof(time), TypeInfo<TKSPROPERTY_AUDIO>());
  if (FAILED(result)) return result;
  // Guards the division below. Example: Time 480, Numerator 10000000 and Denominator 48000 make
  // 100000 units of 100 ns, and times 1e-4 that is 10 ms.
  if (time.Denominator == 0) return E_UNEXPECTED;
  // KSTIME counts Numerator/Denominator units of 100 ns.
  ALatency = static_cast<double>(time.Time) * time.Numerator / time.Denominator * 1e-4;
  return result;
}

HRESULT TkyxKSFilterPinIO_Base::StreamingPositionQuery(TStreamingPositionInfo& AInfo) {
  const TKSSTATE state = FKS->StateGet();
  HRESULT result;
  if (state == KSSTATE_PAUSE) {
    // A paused stream does not move, so the driver is not asked: both time stamps are taken here,
    // the offset is 0, and S_FALSE tells this apart from a real reading.
    AInfo.TimeStampUpdate(AInfo.PTimeStamp_Before);
    AInfo.TimeStampUpdate(AInfo.PTimeStamp_After);
    AInfo.Offset = 0;
    AInfo.LoopSize = -1;
    result = S_FALSE;
  } else if (state == KSSTATE_RUN) {
    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    KSAUDIO_POSITION position{};
    // The two stamps enclose the driver call, so the caller knows the span of time in which the
    // position was read.
    AInfo.TimeStampUpdate(AInfo.PTimeStamp_Before);
    // When this fails, the state is fetched afresh, and if the instance turns out to have left
    // RUN, "State" is announced.
    result = FKS->PropertyIOControl(&request, sizeof(request), &position, sizeof(position),
                                    TypeInfo<TKSPROPERTY_AUDIO>());
    AInfo.TimeStampUpdate(AInfo.PTimeStamp_After);
    if (SUCCEEDED(result))
      AInfo.Offset = static_cast<int64_t>(position.PlayOffset);
    else if (FKS->StateGetForce() != state)
      Announce("State");
    AInfo.LoopSize = -1;
  } else {
    return E_ACCESSDENIED;
  }
  // A looped position means little without the buffer's length. The result of BufferSizeGet
  // replaces the earlier one: a paused looped pin does not answer S_FALSE unless that call does,
  // and its failure fails the query.
  if (SUCCEEDED(result) && FConnect.Interface.Id == KSINTERFACE_STANDARD_LOOPED_STREAMING) {
    uint32_t size = 0;
    result = BufferSizeGet(size);
    if (SUCCEEDED(result)) AInfo.LoopSize = static_cast<int32_t>(size);
  }
  return result;
}

// On failure ALoopSize is set to -1, the value for "no loop", and APosition is left untouched.
HRESULT TkyxKSFilterPinIO_Base::StreamingPositionGet(int64_t& APosition, int32_t& ALoopSize) {
  TStreamingPositionInfo info;
  const HRESULT result = StreamingPositionQuery(info);
  if (FAILED(result)) {
    ALoopSize = -1;
    return result;
  }
  APosition = info.Offset;
  ALoopSize = info.LoopSize;
  return result;
}

// --- Options ------------------------------------------------------------------------------------------

bool TkyxKSFilterPinIO_Base::ChannelCountAccept(uint32_t ASampleRate, int32_t AChannelCount) {
  EnsureInitialized();
  if (IsPinGone()) return false;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if (option->SampleRate() == ASampleRate && option->ChannelCount() == AChannelCount && option->IsAvailableCheck())
      return true;
  }
  return false;
}

bool TkyxKSFilterPinIO_Base::SampleRateAccept(uint32_t ASampleRate) {
  EnsureInitialized();
  if (IsPinGone()) return false;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if (option->SampleRate() == ASampleRate && option->IsAvailableCheck()) return true;
  }
  return false;
}

// A rate or channel count of 0 means any: 0 and 2 ask whether some stereo option takes the sample
// format.
bool TkyxKSFilterPinIO_Base::SampleFormatAccept(uint32_t ASampleRate, int32_t AChannelCount,
                                                TkyxSampleFormat ASampleFormat) {
  EnsureInitialized();
  if (IsPinGone()) return false;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if ((ASampleRate == 0 || option->SampleRate() == ASampleRate) &&
        (AChannelCount == 0 || option->ChannelCount() == AChannelCount) && option->Accept(ASampleFormat))
      return true;
  }
  return false;
}

// Each rate appears once, in the order of the options, not sorted by size.
std::vector<uint32_t> TkyxKSFilterPinIO_Base::SampleRateOptionsEnum() {
  std::vector<uint32_t> result;
  EnsureInitialized();
  if (IsPinGone()) return result;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if (!option->IsAvailableCheck()) continue;
    bool known = false;
    for (uint32_t rate : result) known = known || rate == option->SampleRate();
    if (!known) result.push_back(option->SampleRate());
  }
  return result;
}

// A rate of 0 gathers the channel counts of all available options; each count is listed once.
std::vector<int32_t> TkyxKSFilterPinIO_Base::ChannelCountOptionsEnum(uint32_t ASampleRate) {
  std::vector<int32_t> result;
  EnsureInitialized();
  if (IsPinGone()) return result;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if (!option->IsAvailableCheck() || (ASampleRate != 0 && option->SampleRate() != ASampleRate)) continue;
    bool known = false;
    for (int32_t count : result) known = known || count == option->ChannelCount();
    if (!known) result.push_back(option->ChannelCount());
  }
  return result;
}

// A rate of 0 means any, but the channel count must match exactly. Each tag is compared with the
// formats already found, so one reached through several ranges or rates is listed once.
std::vector<TkyxSampleFormat> TkyxKSFilterPinIO_Base::SampleFormatOptionsEnum(uint32_t ASampleRate,
                                                                              int32_t AChannelCount) {
  std::vector<TkyxSampleFormat> result;
  EnsureInitialized();
  if (IsPinGone()) return result;
  TkyxObjectList& options = *Pin()->StreamFormatOptions();
  for (int32_t i = 0; i < options.Count(); ++i) {
    auto* option = static_cast<TkyxKSFilterPinStreamFormatOption*>(options.Items(i));
    if ((ASampleRate != 0 && option->SampleRate() != ASampleRate) || option->ChannelCount() != AChannelCount)
      continue;
    for (TkyxKSFilterPinStreamFormatDataRangeOption* rangeOption : *option->DataRanges()) {
      if (!rangeOption->Ready()) continue;
      for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *rangeOption->Tags()) {
        if (!tag->IsAvailableCheck()) continue;
        bool known = false;
        for (const TkyxSampleFormat& format : result) known = known || tag->SampleFormatMatch(format);
        if (!known) result.push_back(tag->SampleFormatCreate());
      }
    }
  }
  return result;
}

// The pointers still belong to the pin's owning list. The caller must not delete them, nor use
// them once that list has changed.
std::vector<TObject*> TkyxKSFilterPinIO_Base::SupportedFormatsEnum() {
  std::vector<TObject*> result;
  EnsureInitialized();
  if (IsPinGone()) return result;
  TkyxObjectList& supported = *Pin()->SupportedFormats();
  for (int32_t i = 0; i < supported.Count(); ++i) result.push_back(supported.Items(i));
  return result;
}

// The base knows no compatible formats; a variant that does overrides this.
std::vector<WAVEFORMATEXTENSIBLE> TkyxKSFilterPinIO_Base::WaveFormatsCompatibleEnum(uint32_t, int32_t,
                                                                                    TkyxSampleFormat, uint32_t) {
  return {};
}

// --- Probe batches ----------------------------------------------------------------------------------

TkyxKSFilterPinIO_ProbeBatch::TkyxKSFilterPinIO_ProbeBatch(IkyxKSFilterPinIO* AIO)
    : FHold(AIO), FIO(dynamic_cast<TkyxKSFilterPinIO_Base*>(AIO)) {
  // Null for the stub or for no pin I/O at all, and the batch then does nothing. FHold keeps the
  // object alive for the life of the batch.
  if (FIO != nullptr) FIO->NotificationsLockTake(true);
}

TkyxKSFilterPinIO_ProbeBatch::~TkyxKSFilterPinIO_ProbeBatch() {
  // Runs before the members are destroyed, so FHold still keeps the pin I/O alive while the end of
  // the batch is announced.
  if (FIO != nullptr) FIO->NotificationsUnlockGive(true);
}

}  // namespace kyx
