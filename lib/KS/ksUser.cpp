/*
 * Carries requests to a kernel-streaming device for objects that own a handle or borrow a
 * parent's, and turns the outcome into HRESULTs. State reads and writes and the reading of
 * property descriptions all pass through PropertyIOControl, which also reports connection state
 * changes to the notify hooks. The state is cached until a set discards it, while a separate last
 * valid state answers for a device that has stopped being ready. Contained objects pass their
 * reference counts on to their container. The rest holds naming and format helpers, the driver
 * entry points, and the module start and end that fill and release them.
 */
#include "lib/KS/ksUser.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksTopology.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Methods.h"

namespace kyx {

namespace {

// ERROR_NOT_READY is 21, so this is 0x80070015, the same value ksUserResultOf makes from that
// code. The state methods can therefore compare results with it directly.
constexpr HRESULT CksUserNotReady = HResultFromWin32(ERROR_NOT_READY);

// Only a set of the connection state counts; a get of the same property must not trigger the state
// hooks.
bool ksUserConnectionStateSetCheck(const void* APropRequest) {
  const auto* property = static_cast<const KSPROPERTY*>(APropRequest);
  return property->Set == KSPROPSETID_Connection && property->Id == KSPROPERTY_CONNECTION_STATE &&
         (property->Flags & KSPROPERTY_TYPE_SET) != 0;
}

// The event is made at the first request that needs it and then reused until the destructor closes
// it. It is auto-reset and starts unsignalled, so a successful wait also readies it for the next
// request.
void ksUserEventForce(OVERLAPPED& ARecord) {
  if (ARecord.hEvent == INVALID_HANDLE_VALUE) ARecord.hEvent = ks::CreateEventW(false, false);
}

void ksUserEventClose(OVERLAPPED& ARecord) {
  if (ARecord.hEvent == INVALID_HANDLE_VALUE) return;
  ks::CloseHandle(ARecord.hEvent);
  ARecord.hEvent = INVALID_HANDLE_VALUE;
}

// Zeroing alone would leave a null event handle, while the two helpers above take
// INVALID_HANDLE_VALUE as the sign for no event; hence the second step.
void ksUserRecordClear(OVERLAPPED& ARecord) {
  std::memset(&ARecord, 0, sizeof(ARecord));
  ARecord.hEvent = INVALID_HANDLE_VALUE;
}

// A Windows error code (or an HRESULT already) as the layer's result.
HRESULT ksUserResultOf(int32_t ACode) {
  // More data and pending are not failures to the callers: FAILED() stays false for S_FALSE. Other
  // positive codes get the Win32 facility, so 5 becomes 0x80070005, and zero or negative values
  // pass through unchanged.
  if (ACode == static_cast<int32_t>(ERROR_MORE_DATA) || ACode == static_cast<int32_t>(ERROR_IO_PENDING))
    return S_FALSE;
  if (ACode > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(ACode) & 0xFFFFu));
  return ACode;
}

}  // namespace

// --- TkyxKSUser ---------------------------------------------------------------------

TkyxKSUser::TkyxKSUser(TkyxKSUser* AKSParent, TObject* AOwner) : FKSParent(AKSParent), FOwner(AOwner) {
  ksUserRecordClear(FMethodIO);
  ksUserRecordClear(FPropertyIO);
}

// An exception must not leave a destructor, so Close is fenced in. The events go last because a
// close hook may still send requests that use them.
TkyxKSUser::~TkyxKSUser() {
  try {
    Close();
  } catch (...) {
    // A hook that fails while its object goes has nobody left to tell.
  }
  ksUserEventClose(FMethodIO);
  ksUserEventClose(FPropertyIO);
}

// Closes only the object's own handle, never a borrowed one. ClosingNotify runs while the handle
// still works, ClosedNotify once it is gone, and FIsClosing turns a Close called from inside a
// hook into a no-op. If ClosingNotify throws, the handle stays open and the exception reaches the
// caller.
void TkyxKSUser::Close() {
  if (!IsValidCheck() || FIsClosing) return;
  FIsClosing = true;
  try {
    ClosingNotify();
    ks::CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    // Resetting the status also lifts the not-ready latch of StateGetForce, so that a later handle
    // is asked afresh.
    FStateLastValid = KSSTATE_NOTCONNECTED;
    FStateLastStatus = S_FALSE;
  } catch (...) {
    // A failing close hook still lets the owner hear of a handle that went.
    try {
      if (FHandle == INVALID_HANDLE_VALUE) ClosedNotify();
    } catch (...) {
    }
    FIsClosing = false;
    throw;
  }
  try {
    ClosedNotify();
  } catch (...) {
    FIsClosing = false;
    throw;
  }
  FIsClosing = false;
}

// The nearest valid handle wins, starting with the object itself and going up through its parents.
// An object without a handle of its own thus sends its requests on its container's.
HANDLE TkyxKSUser::HandleEffectiveGet() const {
  for (const TkyxKSUser* user = this; user != nullptr; user = user->FKSParent)
    if (user->IsValidCheck()) return user->FHandle;
  return INVALID_HANDLE_VALUE;
}

// Must directly follow the failing call, since any other system call may overwrite the thread's
// last error. The raw code is kept as well, because the HRESULT no longer tells ERROR_MORE_DATA
// from ERROR_IO_PENDING; IOControl tests the raw one.
HRESULT TkyxKSUser::LastOSErrorResultGet(bool AFailed) {
  if (!AFailed) {
    FLastOSErrorCode = 0;
    return S_OK;
  }
  const uint32_t code = ks::GetLastError();
  FLastOSErrorCode = code;
  return ksUserResultOf(static_cast<int32_t>(code));
}

// For codes the caller already knows, such as a timeout it detected itself; the thread's last
// error is not consulted.
HRESULT TkyxKSUser::OSErrorResultGet(int32_t ACode) {
  FLastOSErrorCode = static_cast<uint32_t>(ACode);
  if (ACode == 0) return S_OK;
  return ksUserResultOf(ACode);
}

// A null APControl means the object's own record, CKSNoOverlapped means a call without any record,
// and anything else is the caller's record. A request that is still pending comes back as S_FALSE
// without being waited for.
HRESULT TkyxKSUser::IOControl(uint32_t ACode, const void* AInBuffer, uint32_t AInBufferSize, void* APOutBuffer,
                              uint32_t AOutBufferSize, uint32_t& AReturned, OVERLAPPED* APControl) {
  OVERLAPPED* record = APControl;
  if (record == nullptr) {
    ksUserEventForce(FMethodIO);
    record = &FMethodIO;
  } else if (record == CKSNoOverlapped) {
    record = nullptr;
  }
  const HANDLE handle = HandleEffectiveGet();
  HRESULT result = LastOSErrorResultGet(
      !ks::DeviceIoControl(handle, ACode, AInBuffer, AInBufferSize, APOutBuffer, AOutBufferSize, &AReturned, record));
  // Some drivers refuse an overlapped request at first and have its outcome
  // ready a moment later; ask for it twice before giving up.
  if (FAILED(result) && record != nullptr && FLastOSErrorCode == ERROR_INVALID_FUNCTION) {
    uint32_t transferred = 0;
    result = LastOSErrorResultGet(!ks::GetOverlappedResult(handle, record, &transferred, false));
    // Neither query waits. A request still under way gives ERROR_IO_INCOMPLETE, which counts as
    // failed here and earns one more try after a millisecond.
    if (FAILED(result)) {
      Sleep(1);
      result = LastOSErrorResultGet(!ks::GetOverlappedResult(handle, record, &transferred, false));
    }
  }
  return result;
}

HRESULT TkyxKSUser::PropertyIOControl(void* APropRequest, uint32_t APropRequestSize, void* APBuffer, uint32_t ASize,
                                      const TTypeInfo* APropIdTypeInfo) {
  uint32_t returned = 0;
  return PropertyIOControl(APropRequest, APropRequestSize, APBuffer, ASize, returned, APropIdTypeInfo);
}

// Sends one property request and, unlike IOControl, waits for a pending one up to
// CKSPropertyPendingTimeoutMs. A set of the connection state is framed by StateChangingNotify
// before and StateChangedNotify after, the latter also when the driver refused.
HRESULT TkyxKSUser::PropertyIOControl(void* APropRequest, uint32_t APropRequestSize, void* APBuffer, uint32_t ASize,
                                      uint32_t& AReturned, const TTypeInfo* /*APropIdTypeInfo*/) {
  ksUserEventForce(FPropertyIO);
  const bool stateChange = ksUserConnectionStateSetCheck(APropRequest);
  TKSSTATE state = KSSTATE_INVALID;
  if (stateChange) {
    KYX_ASSERT(ASize == 4);
    // The target state is copied out first, so both hooks are told the same value whatever happens
    // to the buffer during the request.
    std::memcpy(&state, APBuffer, sizeof(state));
    StateChangingNotify(state);
  }
  const HANDLE handle = HandleEffectiveGet();
  HRESULT result;
  if (ks::DeviceIoControl(handle, IOCTL_KS_PROPERTY, APropRequest, APropRequestSize, APBuffer, ASize, &AReturned,
                          &FPropertyIO)) {
    result = LastOSErrorResultGet(false);
    // Only requests that read are corrected; for a set, zero bytes returned is a normal answer.
    // StateGetForce and PropertyDescriptionGet check the returned size and would otherwise reject
    // such a driver's answer.
    const uint32_t flags = static_cast<const KSPROPERTY*>(APropRequest)->Flags;
    // Some drivers report nothing for an answer they wrote in full.
    if (AReturned == 0 && ASize != 0 &&
        (flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT)) != 0)
      AReturned = ASize;
  } else if (ks::GetLastError() == ERROR_IO_PENDING) {
    const uint32_t waited = ks::WaitForSingleObject(FPropertyIO.hEvent, CKSPropertyPendingTimeoutMs);
    uint32_t transferred = 0;
    if (waited == WAIT_OBJECT_0) {
      result = LastOSErrorResultGet(!ks::GetOverlappedResult(handle, &FPropertyIO, &transferred, false));
      if (SUCCEEDED(result)) AReturned = transferred;
    } else if (waited == WAIT_TIMEOUT) {
      // The request must not outlive this call: its buffers are the caller's.
      ks::CancelIoEx(handle, &FPropertyIO);
      // Waits until the cancelled request has really ended. If it completed before the cancel took
      // hold, its answer is valid and is reported as success rather than as a timeout.
      if (ks::GetOverlappedResult(handle, &FPropertyIO, &transferred, true)) {
        result = LastOSErrorResultGet(false);
        AReturned = transferred;
      } else {
        result = OSErrorResultGet(static_cast<int32_t>(ERROR_TIMEOUT));
      }
      // The completion of the cancelled request may have signalled the
      // event without a wait taking it.
      ks::ResetEvent(FPropertyIO.hEvent);
    } else {
      result = LastOSErrorResultGet(true);
    }
  } else {
    result = LastOSErrorResultGet(true);
  }
  if (stateChange) {
    KYX_ASSERT(ASize == 4);
    StateChangedNotify(state, result);
  }
  return result;
}

// --- Connection state ---------------------------------------------------------------

TKSSTATE TkyxKSUser::StateGet() {
  // Looks at the object's own handle only: a parent's open handle does not make this object
  // connected.
  if (!IsValidCheck()) return KSSTATE_NOTCONNECTED;
  // One read: a set on another thread between two reads could make the
  // second one answer a state that was never cached.
  const TKSSTATE cached = FStateCached.load();
  if (cached == KSSTATE_INVALID) return StateGetForce();
  return cached;
}

// Asks the driver and refreshes the cache. Once the device has answered not ready, the status
// latches and no further request is sent; the last valid state is returned instead, until Close
// resets the status.
TKSSTATE TkyxKSUser::StateGetForce() {
  if (!IsValidCheck()) return KSSTATE_NOTCONNECTED;
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  TKSSTATE value = KSSTATE_INVALID;
  uint32_t returned = 0;
  if (FStateLastStatus != CksUserNotReady)
    FStateLastStatus = PropertyIOControl(&request, sizeof(request), &value, sizeof(value), returned,
                                         TypeInfo<TKSPROPERTY_CONNECTION>());
  if (FStateLastStatus == CksUserNotReady && value == KSSTATE_INVALID) return FStateLastValid;
  if (value != KSSTATE_INVALID) FStateLastValid = value;
  // An answer of the wrong size is cached as KSSTATE_INVALID, which makes the next StateGet ask
  // the driver again.
  if (returned != sizeof(value)) value = KSSTATE_INVALID;
  FStateCached = value;
  return value;
}

// Returns the driver's result, except for a downward change on a device that is no longer ready,
// which gives S_FALSE.
HRESULT TkyxKSUser::StateSet(TKSSTATE AState) {
  // The unsigned comparison also turns away the negative marker states such as KSSTATE_INVALID;
  // only STOP to RUN, 0 to 3, pass.
  if (static_cast<uint32_t>(AState) > static_cast<uint32_t>(KSSTATE_RUN)) return E_INVALIDARG;
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  TKSSTATE value = AState;
  HRESULT result;
  try {
    result = PropertyIOControl(&request, sizeof(request), &value, sizeof(value), TypeInfo<TKSPROPERTY_CONNECTION>());
  } catch (...) {
    // A hook may have thrown after the driver took the new state, so the cached one can no longer
    // be relied on.
    FStateCached = KSSTATE_INVALID;
    throw;
  }
  // The requested state is not cached even on success; the next StateGet reads what the driver
  // really reached.
  FStateCached = KSSTATE_INVALID;
  if (!IsValidCheck() || !FAILED(result)) return result;
  // This read also refreshes FStateLastStatus, which decides below. Example: a running device
  // vanishes and STOP is requested. The set fails, the read finds it not ready and returns the
  // last valid RUN, so the change is downwards; STOP is recorded and S_FALSE returned. Later
  // StateGet calls then answer STOP.
  const TKSSTATE current = StateGetForce();
  // A device that is gone cannot refuse to stop: going down counts as done.
  const bool downwards = (current == KSSTATE_RUN && (AState == KSSTATE_STOP || AState == KSSTATE_PAUSE)) ||
                         (current == KSSTATE_PAUSE && AState == KSSTATE_STOP);
  if (FStateLastStatus == CksUserNotReady && downwards) {
    FStateLastValid = AState;
    return S_FALSE;
  }
  return result;
}

// --- Property descriptions ----------------------------------------------------------

namespace {

// Frees the block on every way out of PropertyDescriptionGet, including an exception from a
// request.
struct TksUserGlobalBlock {
  void* Memory = nullptr;
  ~TksUserGlobalBlock() {
    if (Memory != nullptr) ks::GlobalFree(Memory);
  }
};

}  // namespace

// Asks twice with the same request: first for the bare header to learn the size, then for the
// whole description, which goes to the builder. ADescription is empty after any failure before the
// builder is reached.
HRESULT TkyxKSUser::PropertyDescriptionGet(void* APropRequest, uint32_t APropRequestSize, uint16_t APropTypeDefault,
                                           IRef<IkyxKSPropertyDescription>& ADescription,
                                           const TTypeInfo* APropIdTypeInfo) {
  ADescription.reset();
  auto* property = static_cast<KSPROPERTY*>(APropRequest);
  const uint32_t savedFlags = property->Flags;
  // The request belongs to the caller, who may send it again as a get or set, so its flags are put
  // back on each return.
  struct TFlagsRestore {
    KSPROPERTY* Property;
    uint32_t Flags;
    ~TFlagsRestore() { Property->Flags = Flags; }
  } flagsRestore{property, savedFlags};
  // Other flags, such as the topology flag of a node request, stay in place so that the request
  // still addresses the same target.
  property->Flags = (savedFlags | KSPROPERTY_TYPE_BASICSUPPORT) & ~(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);

  KSPROPERTY_DESCRIPTION header{};
  uint32_t returned = 0;
  HRESULT result = PropertyIOControl(APropRequest, APropRequestSize, &header, sizeof(header), returned,
                                     APropIdTypeInfo);
  if (FAILED(result)) return result;
  uint32_t itemCount = 1;
  if (returned != sizeof(header)) {
    if (returned < sizeof(header)) return E_INVALIDARG;
    itemCount = (returned + sizeof(header) - 1) / sizeof(header);
  }
  // The header says how much to read; a size that cannot even hold the
  // header, or a buffer size beyond 32 bits, is not a description.
  if (header.DescriptionSize < sizeof(header)) return E_INVALIDARG;
  // Multiplied in 64 bits so that a huge size from the driver cannot wrap round to a small
  // allocation.
  const uint64_t bufferSize = uint64_t(header.DescriptionSize) * itemCount;
  if (bufferSize > UINT32_MAX) return E_INVALIDARG;

  TksUserGlobalBlock block;
  block.Memory = ks::GlobalAlloc(ks::GPTR, static_cast<size_t>(bufferSize));
  if (block.Memory == nullptr) return OSErrorResultGet(static_cast<int32_t>(ERROR_NOT_ENOUGH_MEMORY));
  returned = 0;
  result = PropertyIOControl(APropRequest, APropRequestSize, block.Memory, header.DescriptionSize, returned,
                             APropIdTypeInfo);
  if (FAILED(result)) return result;
  auto* description = static_cast<KSPROPERTY_DESCRIPTION*>(block.Memory);
  // The second answer carries its own size, which may differ from the first. It must cover the
  // header, lie within the bytes returned and fit the block before it is handed on.
  const uint32_t describedSize = description->DescriptionSize;
  if (returned < describedSize || describedSize < sizeof(header) || describedSize > bufferSize) return E_INVALIDARG;

  // A value type beyond 16 bits is no variant type; the builder would
  // refuse it as well, but the default must not be written over it first.
  if (description->PropTypeSet.Id > 0xFFFF) return E_UNEXPECTED;
  // The caller's default fills in only where the driver names no type; a type the driver gives is
  // kept.
  if (description->PropTypeSet.Id == 0 /* VT_EMPTY */ && APropTypeDefault != 0)
    description->PropTypeSet.Id = APropTypeDefault;
  // The builder answers E_UNEXPECTED for any answer it cannot parse.
  return KSPropertyDescriptionCreate(property->Set, APropIdTypeInfo, property->Id, block.Memory, describedSize,
                                     ADescription);
}

// --- Contained objects ---------------------------------------------------------------

TkyxKSContainedObjectBase::TkyxKSContainedObjectBase(IInterface* AController) : FController(AController) {
  KYX_ASSERT(AController != nullptr);
}

// The object has no lifetime of its own: each reference to it is a reference to the container,
// which therefore stays alive as long as anyone holds the object.
int32_t TkyxKSContainedObjectBase::_AddRef() noexcept { return FController->_AddRef(); }

int32_t TkyxKSContainedObjectBase::_Release() noexcept { return FController->_Release(); }

TkyxKSContainedObjectGuarded::TkyxKSContainedObjectGuarded(IInterface* AController)
    : TkyxKSContainedObjectBase(AController) {}

TkyxKSContainedObjectGuarded::~TkyxKSContainedObjectGuarded() = default;

void TkyxKSContainedObjectGuarded::AfterConstruction() {
  TkyxKSContainedObjectBase::AfterConstruction();
  // Takes off the count that stands during construction, so that zero means no outside reference,
  // as BeforeDestruction demands.
  FRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

void TkyxKSContainedObjectGuarded::BeforeDestruction() {
  // Someone still holds this object; freeing it would leave a dangling
  // reference that counts on the container.
  KYX_ASSERT(FRefCount.load(std::memory_order_acquire) == 0);
  TkyxKSContainedObjectBase::BeforeDestruction();
}

// Counts twice: the own count tells whether this object is still held, the container's count keeps
// both alive.
int32_t TkyxKSContainedObjectGuarded::_AddRef() noexcept {
  FRefCount.fetch_add(1, std::memory_order_acq_rel);
  return TkyxKSContainedObjectBase::_AddRef();
}

int32_t TkyxKSContainedObjectGuarded::_Release() noexcept {
  // The own count is settled first because the container's release may destroy this object along
  // with it. Afterwards members may be touched only if the container's count is still above zero,
  // which the condition below ensures.
  const int32_t own = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  const int32_t controllerCount = TkyxKSContainedObjectBase::_Release();
  if (own == 0 && controllerCount > 0) LastReferenceReleased(controllerCount);
  return controllerCount;
}

// --- Stream position -----------------------------------------------------------------

void TStreamingPositionInfo::TimeStampUpdate(int64_t* APTimeStamp) const {
  if (APTimeStamp == nullptr) return;
  // A position without a time counter of its own is stamped by the performance counter.
  const TkyxTimeCounter* counter =
      TimeCounter != nullptr ? TimeCounter : TkyxTimeCounter_PerformanceCounter::ClassRef();
  *APTimeStamp = counter->QueryTickCount();
}

// --- Exception report ------------------------------------------------------------

void TkyxKS_HandleException_Invoker::Process() {
  ApplicationExceptionReport(*Sender);
}

void kyxKS_HandleException(const std::exception& AException) {
  std::unique_ptr<TkyxKS_HandleException_Invoker> invoker(new TkyxKS_HandleException_Invoker(AException));
  try {
    // A false answer means the call was not passed to the main thread, so the report is made on
    // the current one.
    if (!MainThreadSynchronize(TMethod<void()>::Of(invoker.get(), &TkyxKS_HandleException_Invoker::Process)))
      invoker->Process();
  } catch (...) {
    // The report is the last resort of a failing caller; a fault of the
    // report itself has nowhere further to go.
  }
}

// --- Module helpers ------------------------------------------------------------------

std::string KSStateToString(TKSSTATE AState) {
  // The marker states are negative, and the cast to a byte maps -3, -2 and -1 to 253, 254 and 255.
  // The default case casts back to signed, so -5 prints as "!!unknown(-5)".
  switch (static_cast<uint8_t>(AState)) {
    case 0: return "STOP";
    case 1: return "ACQUIRE";
    case 2: return "PAUSE";
    case 3: return "RUN";
    case 253: return "!INVALID";
    case 254: return "!n/a";
    case 255: return "!NOT CONNECTED";
    default: return Format("!!unknown(%d)", {static_cast<int32_t>(static_cast<int8_t>(AState))});
  }
}

// Shortens the enum name by its type's name. With a type named TKSPROPERTY_AUDIO the prefix
// becomes "KSPROPERTY_AUDIO_", and KSPROPERTY_AUDIO_VOLUMELEVEL comes out as "VOLUMELEVEL".
// Without type information the id is given as a number, such as "[4]".
std::string KSPropertyIdToString(const TTypeInfo* APropIdTypeInfo, const void* APropRequest) {
  if (APropRequest == nullptr) return "{! unassigned}";
  const uint32_t id = static_cast<const KSPROPERTY*>(APropRequest)->Id;
  if (APropIdTypeInfo == nullptr) return Format("[%d]", {static_cast<int64_t>(id)});
  std::string name = EnumNameGet(APropIdTypeInfo, static_cast<int64_t>(id));
  std::string prefix = APropIdTypeInfo->Name;
  if (PrefixMatch(prefix, "T")) prefix.erase(0, 1);
  prefix += '_';
  return PrefixRemove(name, prefix);
}

void KSDataFormatWaveSizeSet(KSDATAFORMAT& ADataFormat, const WAVEFORMATEX& AWaveFormat) {
  // The size covers the extra bytes behind the wave format too. With 64 bytes for KSDATAFORMAT, 18
  // for WAVEFORMATEX and a cbSize of 22 it is 104.
  ADataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX) + AWaveFormat.cbSize;
  ADataFormat.SampleSize = 0;
}

// Sequentially consistent, because a weaker fence would not keep an earlier store ahead of a later
// load.
void KSMemoryFence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

bool KSPinIOInitFastCheck() { return static_cast<bool>(TCommandLineParam::Create("ks-pin-io-init-fast")); }

bool KSPinIOInitFormatsLoadCheck() {
  // The fast switch wins over both switches below.
  if (KSPinIOInitFastCheck()) return false;
  return static_cast<bool>(TCommandLineParam::Create("Pro")) ||
         static_cast<bool>(TCommandLineParam::Create("ks-pin-io-init-formats-load"));
}

namespace {
// Holds the command-line switch as read at module start, so that asking for it costs only an
// atomic load. Before the start it reads false.
std::atomic<bool> ksUserRealTimePolledOnly{false};
}  // namespace

bool KSRealTimePolledOnly() { return ksUserRealTimePolledOnly.load(std::memory_order_acquire); }

TCriticalSection& KSGlobalLock() {
  // Never deleted, so code that runs late in the program's end can still take the lock.
  static TCriticalSection* const lock = new TCriticalSection;
  return *lock;
}

// --- Run-time entry points -------------------------------------------------------

namespace {
// Filled from the start, so that programs which never run the module start
// (the test programs) find the entries as well.
constinit TkyxKSEntryPoints ksUserEntryPoints{&ks::KsCreatePin, &ks::KsCreateAllocator,
                                              &ks::KsSynchronousDeviceControl};
}  // namespace

TkyxKSEntryPoints& KSEntryPoints() { return ksUserEntryPoints; }

void KSEntryPointsLoad() {
  ksUserEntryPoints.KsCreatePin = &ks::KsCreatePin;
  ksUserEntryPoints.KsCreateAllocator = &ks::KsCreateAllocator;
  ksUserEntryPoints.KsSynchronousDeviceControl = &ks::KsSynchronousDeviceControl;
}

// Replaces the entries with a default-constructed set; KSEntryPointsLoad fills them again at the
// next module start.
void KSEntryPointsClear() { ksUserEntryPoints = TkyxKSEntryPoints{}; }

// --- Module start and end --------------------------------------------------------

namespace {

void ksUserInitialize() {
  // Stored before the filters are created, so code run from there already sees the switch.
  ksUserRealTimePolledOnly.store(static_cast<bool>(TCommandLineParam::Create("ks-rt-polledonly")),
                                 std::memory_order_release);
  KSFiltersCreate();
  KSEntryPointsLoad();
  // Called only to create the lock now, rather than at its first use.
  KSGlobalLock();
}

void ksUserFinalize() {
  // The filters go first, while the empty topology and the entry points are still there for
  // anything their release may call.
  KSFiltersRelease();
  TkyxKSFilterTopology::EmptyRelease();
  KSEntryPointsClear();
}

}  // namespace

void kyxksUser_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check makes repeated calls harmless: the start and end routines are registered once.
  if (!units->IsUnitRegistered("ksUser")) units->UnitRegister("ksUser", &ksUserInitialize, &ksUserFinalize, 2, false);
}

}  // namespace kyx
