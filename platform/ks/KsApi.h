#pragma once
// The program's side of the kernel-streaming layer: handles, overlapped
// device I/O control, events and the memory the requests use, shaped like
// the Windows calls the kernel-streaming code was designed against. Requests
// go to the driver that claimed the device path (platform/ks/KsDriver.h);
// errors are reported as Windows error codes through ks::GetLastError,
// which is per thread.
//
//   HANDLE h = ks::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
//                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
//   OVERLAPPED ov{};
//   ov.hEvent = ks::CreateEventW(false, false);
//   uint32_t got = 0;
//   if (!ks::DeviceIoControl(h, IOCTL_KS_PROPERTY, &req, sizeof(req), &value, 4, &got, &ov) &&
//       ks::GetLastError() == ERROR_IO_PENDING)
//     ks::GetOverlappedResult(h, &ov, &got, true);
//
// One answer rule holds for every driver: a size query (no output buffer,
// size 0) fails with ERROR_MORE_DATA and the needed size in the returned
// count, a buffer that is too short fails with ERROR_INSUFFICIENT_BUFFER,
// an unknown set, id or node with ERROR_NOT_FOUND. A request still pending
// when its handle closes completes as cancelled (ERROR_OPERATION_ABORTED).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ks/KsMedia.h"
#include "platform/rtl/HResult.h"

namespace kyx {
class IClockAlarm;
class TEvent;
}

namespace kyx::ks {

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr uint32_t GMEM_FIXED = 0x0000;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;
inline constexpr uint32_t GPTR = GMEM_FIXED | GMEM_ZEROINIT;

inline constexpr uint32_t MEM_COMMIT = 0x1000;
inline constexpr uint32_t MEM_RESERVE = 0x2000;
inline constexpr uint32_t MEM_RELEASE = 0x8000;
inline constexpr uint32_t PAGE_READWRITE = 0x04;
inline constexpr uint32_t PAGE_NOCACHE = 0x200;

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// The calling thread's last error.
uint32_t GetLastError();
void SetLastError(uint32_t ACode);

// Opens a device path (UTF-8) through the driver that claims it.
// INVALID_HANDLE_VALUE and ERROR_FILE_NOT_FOUND when no driver does; a driver
// that claims the path but refuses to open it answers its own error, and no
// later driver is asked.
HANDLE CreateFileW(std::string_view APath, uint32_t ADesiredAccess, uint32_t AShareMode, uint32_t ACreationDisposition,
                   uint32_t AFlagsAndAttributes);
// Closes a file object or event handle. Requests of a file object that are
// still pending complete as cancelled first. False with
// ERROR_INVALID_HANDLE for a handle that is not open.
bool CloseHandle(HANDLE AHandle);

// Sends one request. With AOverlapped, hEvent (when given) is reset first;
// a request the driver keeps fails with ERROR_IO_PENDING and completes
// later: Internal and InternalHigh receive the outcome and hEvent is set.
// A request answered at once writes the record too; success also sets
// hEvent, a failure does not. Without AOverlapped the call waits for the
// outcome. AReturned may be null; on failure it holds what the driver
// reported (the needed size after ERROR_MORE_DATA). An overlapped request,
// its completion and GetOverlappedResult allocate nothing once as many
// requests as are ever in flight at once have been made: the request records
// are kept for reuse.
bool DeviceIoControl(HANDLE ADevice, uint32_t AIoControlCode, const void* AInBuffer, uint32_t AInBufferSize,
                     void* AOutBuffer, uint32_t AOutBufferSize, uint32_t* AReturned, OVERLAPPED* AOverlapped);
// The outcome of an overlapped request: false with ERROR_IO_INCOMPLETE while
// it is pending and AWait is false; AWait waits on its hEvent (a record
// without an event cannot be waited for: ERROR_INVALID_PARAMETER). The
// handle is not looked at, so a request that closing its handle cancelled
// is still collected.
bool GetOverlappedResult(HANDLE ADevice, OVERLAPPED* AOverlapped, uint32_t* ATransferred, bool AWait);
// Asks the driver to give up a pending request (all of the handle's when
// AOverlapped is null); it completes as cancelled. False with
// ERROR_NOT_FOUND when nothing was pending.
bool CancelIoEx(HANDLE ADevice, OVERLAPPED* AOverlapped);

// Unnamed events.
HANDLE CreateEventW(bool AManualReset, bool AInitialState);
// An event handle over the caller's event, so that a completion sets exactly
// that event (the media server waits on its own events). The caller keeps
// AEvent alive until CloseHandle; closing the handle leaves AEvent alone,
// and a request still in flight no longer sets it once CloseHandle returned
// (its completion still reaches the OVERLAPPED).
HANDLE CreateEventOnW(TEvent& AEvent);
bool SetEvent(HANDLE AEvent);
bool ResetEvent(HANDLE AEvent);
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED. Waits on the main thread keep
// serving the calls queued for it; an exception of such a call leaves the
// wait. The waits inside DeviceIoControl (no OVERLAPPED),
// GetOverlappedResult and KsSynchronousDeviceControl go on until the request
// is final and raise such an exception only then.
uint32_t WaitForSingleObject(HANDLE AEvent, uint32_t AMilliseconds);
// Any one of up to MAXIMUM_WAIT_OBJECTS event handles (AWaitAll is not
// supported: nothing here needs it): WAIT_OBJECT_0 + index of the lowest signalled one,
// WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_PARAMETER for a count of 0 or
// above the limit or AWaitAll, ERROR_INVALID_HANDLE for a handle that is not
// an open event).
uint32_t WaitForMultipleObjects(uint32_t ACount, const HANDLE* AHandles, bool AWaitAll, uint32_t AMilliseconds);
// The same until AAlarm (set by the caller; WAIT_TIMEOUT once it rang), for
// a thread that waits in a loop and must not allocate per wait.
uint32_t WaitForMultipleObjects(uint32_t ACount, const HANDLE* AHandles, IClockAlarm& AAlarm);

// Heap blocks for driver answers: fixed blocks only (GMEM_FIXED, GPTR; other
// flags ERROR_INVALID_PARAMETER), every one zeroed. GlobalFree answers null.
void* GlobalAlloc(uint32_t AFlags, size_t ABytes);
void* GlobalFree(void* AMemory);
// Page-aligned, zeroed blocks for stream buffers (MEM_COMMIT|MEM_RESERVE,
// PAGE_READWRITE, PAGE_NOCACHE accepted and without effect); VirtualFree
// takes size 0 and MEM_RELEASE. Anything else: ERROR_INVALID_PARAMETER.
void* VirtualAlloc(void* AAddress, size_t ASize, uint32_t AAllocationType, uint32_t AProtect);
bool VirtualFree(void* AAddress, size_t ASize, uint32_t AFreeType);

// Creates a pin of the filter from a connect request (a KSPIN_CONNECT
// followed by the data format, whose FormatSize gives the rest). Answers a
// Windows error code (0 with APin set).
uint32_t KsCreatePin(HANDLE AFilter, const KSPIN_CONNECT* AConnect, uint32_t ADesiredAccess, HANDLE* APin);
// Creates the buffer allocator of a pin. Answers a Windows error code.
uint32_t KsCreateAllocator(HANDLE APin, const KSALLOCATOR_FRAMING* AFraming, HANDLE* AAllocator);
// A synchronous request on a handle; answers S_OK or the HRESULT of the error.
HRESULT KsSynchronousDeviceControl(HANDLE AHandle, uint32_t AIoControl, void* AInBuffer, uint32_t AInLength,
                                   void* AOutBuffer, uint32_t AOutLength, uint32_t* ABytesReturned);

}  // namespace kyx::ks
