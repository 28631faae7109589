#include "platform/ks/KsApi.h"

#include <array>
#include <atomic>
#include <exception>
#include <span>
#include <vector>

#include "platform/ks/KsHandleTable.h"

namespace kyx::ks {

namespace {

thread_local uint32_t GKsLastError = 0;

// Fails a call the Windows way: false (or the caller's failure value) with
// the thread's last error set.
bool KsApiFail(uint32_t ACode) {
  GKsLastError = ACode;
  return false;
}

uint64_t KsApiInternalLoad(const OVERLAPPED& AOverlapped) {
  return std::atomic_ref<const uint64_t>(AOverlapped.Internal).load(std::memory_order_acquire);
}

}  // namespace

uint32_t GetLastError() { return GKsLastError; }
void SetLastError(uint32_t ACode) { GKsLastError = ACode; }

HANDLE CreateFileW(std::string_view APath, uint32_t ADesiredAccess, uint32_t /*AShareMode*/,
                   uint32_t /*ACreationDisposition*/, uint32_t /*AFlagsAndAttributes*/) {
  // The drivers are asked outside the registry's lock: opening may take long
  // and may itself register or ask things.
  for (const IRef<IKsDriver>& driver : KsDriversGet()) {
    IRef<IKsObject> object;
    uint32_t rc;
    try {
      rc = driver->Open(APath, ADesiredAccess, object);
    } catch (...) {
      rc = ERROR_GEN_FAILURE;
    }
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    // Any other answer means the path is this driver's: its refusal stands.
    if (rc == ERROR_SUCCESS && !object) rc = ERROR_GEN_FAILURE;
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return INVALID_HANDLE_VALUE;
    }
    return KsHandleAdd(MakeRef<TKsFileObject>(std::move(object)));
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

bool CloseHandle(HANDLE AHandle) {
  IRef<TKsHandleObject> object = KsHandleRemove(AHandle);
  if (!object) return KsApiFail(ERROR_INVALID_HANDLE);
  if (object->KindGet() == TKsHandleKind::File)
    static_cast<TKsFileObject*>(object.get())->Close();
  else
    static_cast<TKsEventObject*>(object.get())->Detach();
  return true;
}

bool DeviceIoControl(HANDLE ADevice, uint32_t AIoControlCode, const void* AInBuffer, uint32_t AInBufferSize,
                     void* AOutBuffer, uint32_t AOutBufferSize, uint32_t* AReturned, OVERLAPPED* AOverlapped) {
  using TKsObjectCall = uint32_t (IKsObject::*)(IKsIo*, uint32_t&);
  TKsObjectCall call;
  switch (AIoControlCode) {
    case IOCTL_KS_PROPERTY:
      call = &IKsObject::Property;
      break;
    case IOCTL_KS_ENABLE_EVENT:
      call = &IKsObject::EnableEvent;
      break;
    case IOCTL_KS_DISABLE_EVENT:
      call = &IKsObject::DisableEvent;
      break;
    case IOCTL_KS_READ_STREAM:
    case IOCTL_KS_WRITE_STREAM:
      call = &IKsObject::Stream;
      break;
    default:
      call = nullptr;
  }
  IRef<TKsFileObject> file = KsFileGet(ADevice);
  if (!file) return KsApiFail(ERROR_INVALID_HANDLE);
  if (!call) return KsApiFail(ERROR_INVALID_FUNCTION);
  IRef<TKsEventObject> event;
  if (AOverlapped) {
    if (AOverlapped->hEvent != 0) {
      event = KsEventGet(AOverlapped->hEvent);
      if (!event) return KsApiFail(ERROR_INVALID_HANDLE);
      // As the system does: an event left set by an earlier request must not
      // end a wait for this one.
      event->EventGet().ResetEvent();
    }
    std::atomic_ref<uint64_t>(AOverlapped->InternalHigh).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(AOverlapped->Internal).store(STATUS_PENDING, std::memory_order_relaxed);
  }

  const TKsIoRequest request{ADevice, AIoControlCode, AInBuffer, AInBufferSize, AOutBuffer, AOutBufferSize};
  IRef<TKsIo> io = TKsIo::Acquire(request, AOverlapped, std::move(event), file);
  if (!AOverlapped) io->WaiterCreate();
  uint32_t returned = 0;
  uint32_t rc;
  try {
    rc = (file->ObjectGet()->*call)(io.get(), returned);
  } catch (...) {
    rc = ERROR_GEN_FAILURE;
  }
  if (rc == ERROR_IO_PENDING) {
    file->Track(io.get());
    if (AOverlapped) {
      if (AReturned) *AReturned = returned;
      return KsApiFail(ERROR_IO_PENDING);
    }
    io->WaiterAwait();
    rc = io->ErrorGet();
    returned = io->BytesGet();
  } else {
    // A failure answered at once leaves the event alone, as the system does
    // for errors; the record still tells the outcome to GetOverlappedResult.
    io->Finish(rc, returned, rc == ERROR_SUCCESS);
  }
  if (AReturned) *AReturned = returned;
  if (rc != ERROR_SUCCESS) return KsApiFail(rc);
  return true;
}

bool GetOverlappedResult(HANDLE ADevice, OVERLAPPED* AOverlapped, uint32_t* ATransferred, bool AWait) {
  // The handle is not looked at, as on the system when the record has an
  // event: a request that its handle's closing cancelled is still collected.
  (void)ADevice;
  if (!AOverlapped) return KsApiFail(ERROR_INVALID_PARAMETER);
  uint64_t internal = KsApiInternalLoad(*AOverlapped);
  if (internal == STATUS_PENDING) {
    if (!AWait) return KsApiFail(ERROR_IO_INCOMPLETE);
    // Only the record's event can be waited on: file handles are not
    // waitable here.
    IRef<TKsEventObject> event = KsEventGet(AOverlapped->hEvent);
    if (!event) return KsApiFail(ERROR_INVALID_PARAMETER);
    // The event may have been set by someone else (it is the caller's):
    // wait until the record itself is final.
    if (!KsAwait(event->EventGet(), [&] { return (internal = KsApiInternalLoad(*AOverlapped)) != STATUS_PENDING; }))
      return KsApiFail(ERROR_GEN_FAILURE);
  }
  const uint32_t error = KsErrorOfInternal(internal);
  if (ATransferred)
    *ATransferred = static_cast<uint32_t>(std::atomic_ref<const uint64_t>(AOverlapped->InternalHigh).load(std::memory_order_relaxed));
  if (error != ERROR_SUCCESS) return KsApiFail(error);
  return true;
}

bool CancelIoEx(HANDLE ADevice, OVERLAPPED* AOverlapped) {
  IRef<TKsFileObject> file = KsFileGet(ADevice);
  if (!file) return KsApiFail(ERROR_INVALID_HANDLE);
  std::vector<IRef<TKsIo>> pending;
  file->PendingGet(AOverlapped, pending);
  if (pending.empty()) return KsApiFail(ERROR_NOT_FOUND);
  for (const IRef<TKsIo>& io : pending) {
    try {
      file->ObjectGet()->Cancel(io.get());
    } catch (...) {
      // Whatever the driver did, the request ends here.
    }
    io->Finish(ERROR_OPERATION_ABORTED, 0, true);
  }
  return true;
}

HANDLE CreateEventW(bool AManualReset, bool AInitialState) {
  try {
    return KsHandleAdd(MakeRef<TKsEventObject>(AManualReset, AInitialState));
  } catch (...) {
    // Out of descriptors or memory.
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return 0;
  }
}

HANDLE CreateEventOnW(TEvent& AEvent) {
  try {
    return KsHandleAdd(MakeRef<TKsEventObject>(AEvent));
  } catch (...) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return 0;
  }
}

bool SetEvent(HANDLE AEvent) {
  IRef<TKsEventObject> event = KsEventGet(AEvent);
  if (!event) return KsApiFail(ERROR_INVALID_HANDLE);
  event->EventGet().SetEvent();
  return true;
}

bool ResetEvent(HANDLE AEvent) {
  IRef<TKsEventObject> event = KsEventGet(AEvent);
  if (!event) return KsApiFail(ERROR_INVALID_HANDLE);
  event->EventGet().ResetEvent();
  return true;
}

uint32_t WaitForSingleObject(HANDLE AEvent, uint32_t AMilliseconds) {
  return WaitForMultipleObjects(1, &AEvent, false, AMilliseconds);
}

namespace {

uint32_t KsApiWaitForMultipleObjects(uint32_t ACount, const HANDLE* AHandles, bool AWaitAll, uint32_t AMilliseconds,
                                     IClockAlarm* AAlarm) {
  if (ACount == 0 || ACount > MAXIMUM_WAIT_OBJECTS || AHandles == nullptr || AWaitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep every event alive for the wait, even when another
  // thread closes its handle meanwhile.
  std::array<IRef<TKsEventObject>, MAXIMUM_WAIT_OBJECTS> events;
  if (!KsEventsGet(AHandles, ACount, events.data())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::array<TEvent*, MAXIMUM_WAIT_OBJECTS> waited;
  for (uint32_t i = 0; i < ACount; ++i) waited[i] = &events[i]->EventGet();
  int32_t index = -1;
  // On the main thread a served call may raise; like every wait of the main
  // thread, its exception leaves the wait.
  switch (WaitForMultipleEvents(std::span<TEvent* const>(waited.data(), ACount), AMilliseconds, AAlarm, index)) {
    case wrSignaled:
      return WAIT_OBJECT_0 + static_cast<uint32_t>(index);
    case wrTimeout:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
  }
}

}  // namespace

uint32_t WaitForMultipleObjects(uint32_t ACount, const HANDLE* AHandles, bool AWaitAll, uint32_t AMilliseconds) {
  return KsApiWaitForMultipleObjects(ACount, AHandles, AWaitAll, AMilliseconds, nullptr);
}

uint32_t WaitForMultipleObjects(uint32_t ACount, const HANDLE* AHandles, IClockAlarm& AAlarm) {
  return KsApiWaitForMultipleObjects(ACount, AHandles, false, INFINITE, &AAlarm);
}

uint32_t KsCreatePin(HANDLE AFilter, const KSPIN_CONNECT* AConnect, uint32_t ADesiredAccess, HANDLE* APin) {
  if (APin) *APin = INVALID_HANDLE_VALUE;
  IRef<TKsFileObject> filter = KsFileGet(AFilter);
  if (!filter) return ERROR_INVALID_HANDLE;
  if (!AConnect || !APin) return ERROR_INVALID_PARAMETER;
  // The data format follows the connection; its FormatSize counts itself
  // and whatever follows it (the wave format).
  const auto* format = reinterpret_cast<const KSDATAFORMAT*>(AConnect + 1);
  if (format->FormatSize < sizeof(KSDATAFORMAT)) return ERROR_INVALID_PARAMETER;
  const uint32_t size = static_cast<uint32_t>(sizeof(KSPIN_CONNECT)) + format->FormatSize;
  IRef<IKsObject> pin;
  uint32_t rc;
  try {
    rc = filter->ObjectGet()->PinCreate(AConnect, size, ADesiredAccess, pin);
  } catch (...) {
    rc = ERROR_GEN_FAILURE;
  }
  if (rc == ERROR_SUCCESS && !pin) rc = ERROR_GEN_FAILURE;
  if (rc != ERROR_SUCCESS) return rc;
  *APin = KsHandleAdd(MakeRef<TKsFileObject>(std::move(pin)));
  return ERROR_SUCCESS;
}

uint32_t KsCreateAllocator(HANDLE APin, const KSALLOCATOR_FRAMING* AFraming, HANDLE* AAllocator) {
  if (AAllocator) *AAllocator = INVALID_HANDLE_VALUE;
  IRef<TKsFileObject> pin = KsFileGet(APin);
  if (!pin) return ERROR_INVALID_HANDLE;
  if (!AFraming || !AAllocator) return ERROR_INVALID_PARAMETER;
  IRef<IKsObject> allocator;
  uint32_t rc;
  try {
    rc = pin->ObjectGet()->AllocatorCreate(*AFraming, allocator);
  } catch (...) {
    rc = ERROR_GEN_FAILURE;
  }
  if (rc == ERROR_SUCCESS && !allocator) rc = ERROR_GEN_FAILURE;
  if (rc != ERROR_SUCCESS) return rc;
  *AAllocator = KsHandleAdd(MakeRef<TKsFileObject>(std::move(allocator)));
  return ERROR_SUCCESS;
}

HRESULT KsSynchronousDeviceControl(HANDLE AHandle, uint32_t AIoControl, void* AInBuffer, uint32_t AInLength,
                                   void* AOutBuffer, uint32_t AOutLength, uint32_t* ABytesReturned) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(false, false);
  if (overlapped.hEvent == 0) return HResultFromWin32(GetLastError());
  // Closes the private event also when a call served by the wait raises.
  struct TKsEventCloser {
    HANDLE Event;
    ~TKsEventCloser() { CloseHandle(Event); }
  } closer{overlapped.hEvent};
  uint32_t returned = 0;
  uint32_t error = ERROR_SUCCESS;
  if (!DeviceIoControl(AHandle, AIoControl, AInBuffer, AInLength, AOutBuffer, AOutLength, &returned, &overlapped)) {
    error = GetLastError();
    if (error == ERROR_IO_PENDING)
      error = GetOverlappedResult(AHandle, &overlapped, &returned, true) ? ERROR_SUCCESS : GetLastError();
  }
  if (ABytesReturned) *ABytesReturned = returned;
  if (error != ERROR_SUCCESS) SetLastError(error);
  return HResultFromWin32(error);
}

}  // namespace kyx::ks
