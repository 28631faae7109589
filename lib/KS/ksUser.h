#pragma once
// The layer every kernel-streaming object stands on: the owner of one kernel
// handle (TkyxKSUser) with its request paths and the connection state, the
// contained objects through which pins, topologies, nodes and allocators
// share their container's reference count, and the module's shared helpers.
//
//   TkyxKSUser ks(&filterKS, this);          // a node talks through its filter
//   KSP_NODE req{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET}, 3, 0};
//   int32_t level = 0;
//   uint32_t got = 0;
//   HRESULT hr = ks.PropertyIOControl(&req, sizeof(req), &level, 4, got, TypeInfo<TKSPROPERTY_AUDIO>());
//
// Requests answer HRESULTs and never raise: S_OK; S_FALSE for more data or a
// request still pending; 0x80070000 | code for a Windows error.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class IkyxKSPropertyDescription;
class TkyxTimeCounter;

// --- States ------------------------------------------------------------------------

// The connection state of a pin, and three markers that travel in the same
// 32-bit slot.
using TKSSTATE = int32_t;
inline constexpr TKSSTATE KSSTATE_STOP = 0;
inline constexpr TKSSTATE KSSTATE_ACQUIRE = 1;
inline constexpr TKSSTATE KSSTATE_PAUSE = 2;
inline constexpr TKSSTATE KSSTATE_RUN = 3;
inline constexpr TKSSTATE KSSTATE_NOTCONNECTED = -1;   // no valid handle
inline constexpr TKSSTATE KSSTATE_NOTAPPLICABLE = -2;
inline constexpr TKSSTATE KSSTATE_INVALID = -3;        // unknown: ask the driver

// IOControl's APControl for "pass no completion record".
inline OVERLAPPED* const CKSNoOverlapped = reinterpret_cast<OVERLAPPED*>(~uintptr_t(0));

// The longest a property request may stay pending before it is cancelled:
// a driver that never completes must not freeze its caller (the main thread,
// usually).
inline constexpr uint32_t CKSPropertyPendingTimeoutMs = 10000;

// --- The owner of one kernel handle ----------------------------------------------

class TkyxKSUser : public TObject {
public:
  // AKSParent serves its handle while this object has none; neither it nor
  // AOwner is owned.
  TkyxKSUser(TkyxKSUser* AKSParent, TObject* AOwner);
  // Closes the handle and the completion events.
  ~TkyxKSUser() override;

  // Releases the handle (hooks around it); nothing without a valid handle
  // or while a close runs.
  void Close();
  // This object's handle when valid, else its parent's, up the chain;
  // INVALID_HANDLE_VALUE when none has one. Every request goes there.
  HANDLE HandleEffectiveGet() const;

  // A general request. APControl: null = the object's own completion record,
  // CKSNoOverlapped = none, else the caller's. A request that stays pending
  // answers S_FALSE at once; the caller waits on the record's event.
  HRESULT IOControl(uint32_t ACode, const void* AInBuffer, uint32_t AInBufferSize, void* APOutBuffer,
                    uint32_t AOutBufferSize, uint32_t& AReturned, OVERLAPPED* APControl = nullptr);
  // A property request (APropRequest starts with a KSPROPERTY). A pending
  // request is waited for, at most CKSPropertyPendingTimeoutMs, then
  // cancelled with the HRESULT of ERROR_TIMEOUT. APropIdTypeInfo names the
  // enumeration of the set's ids, for texts only.
  HRESULT PropertyIOControl(void* APropRequest, uint32_t APropRequestSize, void* APBuffer, uint32_t ASize,
                            uint32_t& AReturned, const TTypeInfo* APropIdTypeInfo = nullptr);
  HRESULT PropertyIOControl(void* APropRequest, uint32_t APropRequestSize, void* APBuffer, uint32_t ASize,
                            const TTypeInfo* APropIdTypeInfo = nullptr);
  // The basic-support answer of a property, parsed. APropTypeDefault is the
  // value type assumed when the driver names none. The request's flags are
  // the same afterwards.
  HRESULT PropertyDescriptionGet(void* APropRequest, uint32_t APropRequestSize, uint16_t APropTypeDefault,
                                 IRef<IkyxKSPropertyDescription>& ADescription,
                                 const TTypeInfo* APropIdTypeInfo = nullptr);

  // The connection state: the cached one, asked of the driver when unknown;
  // KSSTATE_NOTCONNECTED without a handle.
  TKSSTATE StateGet();
  // Asks the driver; once it answered "not ready" it is not asked again
  // until the handle is closed, and the last valid state stands.
  TKSSTATE StateGetForce();
  HRESULT StateSet(TKSSTATE AState);

  // Converts the thread's last error (when AFailed) and remembers its code.
  HRESULT LastOSErrorResultGet(bool AFailed);
  // Converts a Windows error code, or passes an HRESULT on; remembers it.
  HRESULT OSErrorResultGet(int32_t ACode);

  HANDLE HandleGet() const { return FHandle; }
  // The owner stores the handle it opened (and clears the cached state first
  // when it is a new pin handle).
  void HandleSet(HANDLE AValue) { FHandle = AValue; }
  bool IsValidCheck() const { return FHandle != INVALID_HANDLE_VALUE; }
  uint32_t LastOSErrorCodeGet() const { return FLastOSErrorCode; }
  TkyxKSUser* KSParent() const { return FKSParent; }
  TObject* Owner() const { return FOwner; }
  bool IsClosing() const { return FIsClosing; }
  TKSSTATE StateCached() const { return FStateCached; }
  void StateCachedSet(TKSSTATE AValue) { FStateCached = AValue; }
  TKSSTATE StateLastValid() const { return FStateLastValid; }
  HRESULT StateLastStatus() const { return FStateLastStatus; }

protected:
  // After Close has released the handle.
  virtual void ClosedNotify() {}
  // In Close, before the handle is released.
  virtual void ClosingNotify() {}
  // Around a connection-state set request.
  virtual void StateChangingNotify(TKSSTATE /*AState*/) {}
  virtual void StateChangedNotify(TKSSTATE /*AState*/, HRESULT /*AResult*/) {}

private:
  HANDLE FHandle = INVALID_HANDLE_VALUE;
  bool FIsClosing = false;
  TkyxKSUser* FKSParent;
  std::atomic<uint32_t> FLastOSErrorCode{0};
  OVERLAPPED FMethodIO;
  TObject* FOwner;
  OVERLAPPED FPropertyIO;
  // The cached state may be read on one thread (a streaming thread, before
  // every transfer) while another sets it (the user-interface one, or
  // whoever stops a stream): each value is read and written whole. Nothing
  // more: a query of the pin (StateGetForce, and StateGet when nothing is
  // cached) shares FPropertyIO and FLastOSErrorCode with every other
  // property request of this user, so only one thread may query or set at
  // a time.
  std::atomic<TKSSTATE> FStateCached{KSSTATE_INVALID};
  std::atomic<TKSSTATE> FStateLastValid{KSSTATE_NOTCONNECTED};
  std::atomic<HRESULT> FStateLastStatus{S_FALSE};
};

// The interface of every object that holds a TkyxKSUser (filters, pins, pin
// instances); they answer through it.
class IkyxKSUser : public virtual IInterface {
public:
  virtual HANDLE HandleGet() = 0;
  virtual bool IsValidCheck() = 0;
  virtual uint32_t LastOSErrorCodeGet() = 0;
};

// --- Contained objects -----------------------------------------------------------

// An object inside its container (a filter or a pin instance) whose
// references count on the container: a reference to a node keeps its filter
// alive. The container owns and frees it.
class TkyxKSContainedObjectBase : public TObject, public virtual IInterface {
public:
  // AController must outlive the object (it owns it).
  explicit TkyxKSContainedObjectBase(IInterface* AController);

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;

  IInterface* Controller() const { return FController; }

  // The interface query: the object's own interfaces first, then the
  // controller's.
  template <class U>
  IRef<U> Query() {
    if (U* own = dynamic_cast<U*>(this)) return IRef<U>(own);
    // A node's controller is its topology, whose controller is the filter.
    if (auto* contained = dynamic_cast<TkyxKSContainedObjectBase*>(FController))
      return contained->template Query<U>();
    return IRef<U>(dynamic_cast<U*>(FController));
  }

private:
  IInterface* FController;
};

// Nodes and allocators.
class TkyxKSContainedObject : public TkyxKSContainedObjectBase {
public:
  using TkyxKSContainedObjectBase::TkyxKSContainedObjectBase;
};

// Topologies and pins: a contained object that also counts the references
// held on itself, so that it learns when the last one goes while its
// container lives on. Create it with kyx::Create: the end of construction
// gives up the count that protects it while constructing.
class TkyxKSContainedObjectGuarded : public TkyxKSContainedObjectBase {
public:
  explicit TkyxKSContainedObjectGuarded(IInterface* AController);
  // Still referenced: consistency failure.
  ~TkyxKSContainedObjectGuarded() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;

  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }

protected:
  // The last reference on this object went while the container still holds
  // AControllerCount references.
  virtual void LastReferenceReleased(int32_t /*AControllerCount*/) {}

private:
  std::atomic<int32_t> FRefCount{1};
};

// The interface query of a kernel-streaming object: for a contained object
// its own interfaces first, then its container's; else the plain query.
template <class U, class T>
IRef<U> KSInterfaceQuery(const IRef<T>& AInterface) {
  if (!AInterface) return IRef<U>();
  if (auto* contained = dynamic_cast<TkyxKSContainedObjectBase*>(AInterface.get()))
    return contained->template Query<U>();
  return AInterface.template As<U>();
}

// --- Stream position -------------------------------------------------------------

struct TStreamingPositionInfo {
  int64_t Offset = 0;
  int32_t LoopSize = 0;
  int64_t* PTimeStamp_Before = nullptr;
  int64_t* PTimeStamp_After = nullptr;
  // The counter that takes the stamps; the performance counter when absent.
  const TkyxTimeCounter* TimeCounter = nullptr;

  // Writes the current tick count to APTimeStamp when it is given.
  void TimeStampUpdate(int64_t* APTimeStamp) const;
};

// --- Exception report ------------------------------------------------------------

// Carries one exception to the application's exception handler.
class TkyxKS_HandleException_Invoker : public TObject {
public:
  explicit TkyxKS_HandleException_Invoker(const std::exception& ASender) : Sender(&ASender) {}
  // Hands Sender to the installed application exception handler.
  void Process();

  const std::exception* Sender;
};

// Shows AException through the application's exception report. The report
// runs on the main thread: at once there, elsewhere carried there
// synchronously, the caller waiting until it is done. An exception of the
// report itself is swallowed, so worker threads may call this from their
// outermost handler.
void kyxKS_HandleException(const std::exception& AException);

// --- Module helpers --------------------------------------------------------------

// "STOP", "ACQUIRE", "PAUSE", "RUN", the markers' texts, "!!unknown(%d)".
std::string KSStateToString(TKSSTATE AState);
// The property id of APropRequest (a KSPROPERTY) by its name in
// APropIdTypeInfo, less the type's own prefix ("CTYPES" for id 1 of
// TKSPROPERTY_PIN); "[%d]" without an enumeration, "{! unassigned}" without
// a request.
std::string KSPropertyIdToString(const TTypeInfo* APropIdTypeInfo, const void* APropRequest);
// FormatSize = the data format, the wave format and its extra bytes;
// SampleSize 0.
void KSDataFormatWaveSizeSet(KSDATAFORMAT& ADataFormat, const WAVEFORMATEX& AWaveFormat);
void KSMemoryFence();
// Command-line switches "ks-pin-io-init-fast", and "Pro" or
// "ks-pin-io-init-formats-load" unless the fast one is given.
bool KSPinIOInitFastCheck();
bool KSPinIOInitFormatsLoadCheck();
// The switch "ks-rt-polledonly" as read at module start.
bool KSRealTimePolledOnly();
// The module's one lock; the real-time pin takes it when it joins or leaves
// its thread. It lives as long as the process, so a thread still running at
// exit cannot take a lock that is gone.
TCriticalSection& KSGlobalLock();

// --- Run-time entry points -------------------------------------------------------

// The kernel-streaming calls that the original platform resolves at run
// time. Filled at module start; an empty entry is the callers' to detect.
struct TkyxKSEntryPoints {
  using TKsCreatePin = uint32_t (*)(HANDLE, const KSPIN_CONNECT*, uint32_t, HANDLE*);
  using TKsCreateAllocator = uint32_t (*)(HANDLE, const KSALLOCATOR_FRAMING*, HANDLE*);
  using TKsSynchronousDeviceControl = HRESULT (*)(HANDLE, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*);

  TKsCreatePin KsCreatePin = nullptr;
  TKsCreateAllocator KsCreateAllocator = nullptr;
  TKsSynchronousDeviceControl KsSynchronousDeviceControl = nullptr;
};

// The process-wide table; tests may empty entries and must put them back.
TkyxKSEntryPoints& KSEntryPoints();
// Fills the table from platform/ks.
void KSEntryPointsLoad();
// Empties the table.
void KSEntryPointsClear();

}  // namespace kyx
