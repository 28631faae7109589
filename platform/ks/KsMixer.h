#pragma once
// The mixer devices of the kernel-streaming layer, in the form of the
// multimedia mixer API, and the hidden message windows their changes are
// posted to. The program opens a mixer only to hear its changes: each mixer
// belongs to one filter, whose device path its driver answers to
// DRV_QUERYDEVICEINTERFACE.
//
//   class TMyWindow : public IKsMessageReceiver { void WindowMessage(...) override; };
//   HWND w = ks::WindowCreate(&window);
//   HMIXER h = 0;
//   if (ks::mixerOpen(&h, id, w, 0, CALLBACK_WINDOW) == MMSYSERR_NOERROR) ...
//   ...                              // window.WindowMessage(MM_MIXM_CONTROL_CHANGE, h, controlId)
//   ks::mixerClose(h);
//   ks::WindowDestroy(w);
//
// Drivers offer mixers by implementing IKsMixerSource beside IKsDriver; the
// layer asks the registered drivers in registration order, and the device
// ids are the positions in that list, taken anew on each call (they change
// when devices come and go, as on the platform they come from).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

// Multimedia result codes.
using MMRESULT = uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
inline constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
inline constexpr MMRESULT MMSYSERR_BADDB = 14;
inline constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
inline constexpr MMRESULT MMSYSERR_READERROR = 16;
inline constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
inline constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
inline constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
inline constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
inline constexpr MMRESULT MMSYSERR_MOREDATA = 21;
inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

// Driver messages that ask for the device interface path behind a device:
// the size in bytes (UTF-16 with its NUL) into the uint32_t that parameter 1
// points at, and the path into the buffer of parameter 1 whose size in bytes
// parameter 2 gives.
inline constexpr uint32_t DRV_QUERYDEVICEINTERFACE = 0x080C;
inline constexpr uint32_t DRV_QUERYDEVICEINTERFACESIZE = 0x080D;

// Window messages of an open mixer: WParam is the mixer handle, LParam the
// line or control id.
inline constexpr uint32_t MM_MIXM_LINE_CHANGE = 0x03D0;
inline constexpr uint32_t MM_MIXM_CONTROL_CHANGE = 0x03D1;

// mixerOpen: the callback is a window.
inline constexpr uint32_t CALLBACK_WINDOW = 0x00010000;

// A hidden message window; 0 is none.
using HWND = uintptr_t;
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
// An open mixer. Open handles are at least CKsMixerHandleFirst, so that a
// value below it passed where a handle goes is read as a device id.
using HMIXER = uintptr_t;
inline constexpr HMIXER CKsMixerHandleFirst = 0x10000;

// The published capability record (128 bytes).
struct MIXERCAPS2W {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char16_t szPname[32];
  uint32_t fdwSupport;
  uint32_t cDestinations;
  TGUID ManufacturerGuid;
  TGUID ProductGuid;
  TGUID NameGuid;
};
static_assert(sizeof(MIXERCAPS2W) == 128);
static_assert(offsetof(MIXERCAPS2W, szPname) == 8);
static_assert(offsetof(MIXERCAPS2W, fdwSupport) == 72);
static_assert(offsetof(MIXERCAPS2W, cDestinations) == 76);
static_assert(offsetof(MIXERCAPS2W, ManufacturerGuid) == 80);
static_assert(offsetof(MIXERCAPS2W, ProductGuid) == 96);
static_assert(offsetof(MIXERCAPS2W, NameGuid) == 112);

// --- The driver's side -------------------------------------------------------------

// Where an open mixer reports its changes; any thread. The layer posts each
// to the mixer's window.
class IKsMixerEvents {
public:
  virtual ~IKsMixerEvents();
  virtual void ControlChanged(uint32_t AControlId) = 0;
  virtual void LineChanged(uint32_t ALineId) = 0;
};

// An open mixer. Once Close returns, the driver calls its events no more.
// The layer calls Close once; the last reference may go later.
class IKsMixerSession : public virtual IInterface {
public:
  virtual MMRESULT Close() = 0;
};

// One mixer device of a driver.
class IKsMixerDevice : public virtual IInterface {
public:
  // The capability record (the layer zero-fills it before the call).
  virtual MMRESULT CapsGet(MIXERCAPS2W& ACaps) = 0;
  // A driver message sent to the device by its id (DRV_QUERYDEVICEINTERFACE
  // and DRV_QUERYDEVICEINTERFACESIZE; see KsMixerInterfaceMessage), the
  // parameters as the caller passed them.
  virtual MMRESULT Message(uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) = 0;
  // Starts reporting the device's changes to AEvents, which stays valid
  // until the session is closed.
  virtual MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) = 0;
};

// Implemented by a driver (beside IKsDriver) that has mixers; called from
// any thread.
class IKsMixerSource : public virtual IInterface {
public:
  virtual std::vector<IRef<IKsMixerDevice>> MixersGet() = 0;
};

// The answer of a device whose interface path is APath (UTF-8) to the two
// interface messages: the size in bytes of the path in UTF-16 with its NUL,
// or the path with its NUL into a buffer of at least that many bytes
// (MMSYSERR_MOREDATA when the buffer is shorter, MMSYSERR_INVALPARAM for a
// null pointer). Any other message gives MMSYSERR_NOTSUPPORTED.
MMRESULT KsMixerInterfaceMessage(std::string_view APath, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2);

// --- The program's side ------------------------------------------------------------

namespace ks {

// A hidden window whose messages ARecipient is told, always on the main
// thread (0 with ERROR_INVALID_PARAMETER for a null recipient). Window
// handles count up from 1 and are never given out twice in a process.
// Created and destroyed on any thread; once WindowDestroy returns on the
// main thread, no message reaches the recipient, queued ones included.
HWND WindowCreate(IKsMessageReceiver* ARecipient);
// False with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
bool WindowDestroy(HWND AWindow);
bool IsWindow(HWND AWindow);
// Queues a message for the window from any thread (delivered on the main
// thread, dropped when the window is gone by then). As with the
// dispatcher's posts, a message posted on the main thread is delivered
// before the call returns. False with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
bool PostMessageW(HWND AWindow, uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam);

// The number of mixer devices of all registered drivers.
uint32_t mixerGetNumDevs();
// MMSYSERR_BADDEVICEID for an id out of range, MMSYSERR_INVALPARAM for a
// null record or a size below 128; else the device's answer.
MMRESULT mixerGetDevCapsW(uintptr_t AId, MIXERCAPS2W* ACaps, uint32_t ASize);
// AMixer is an open handle or, below CKsMixerHandleFirst, a device id:
// MMSYSERR_INVALHANDLE when it is neither.
MMRESULT mixerMessage(HMIXER AMixer, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2);
// Opens device AId with its changes posted to the window ACallback
// (AFlags CALLBACK_WINDOW; AInstance is not used by windows). A null
// handle pointer, or other flags, give MMSYSERR_INVALPARAM or
// MMSYSERR_INVALFLAG; an id out of range MMSYSERR_BADDEVICEID; a window
// that does not exist MMSYSERR_INVALPARAM; else the device's answer, and
// *AMixer the new handle on success.
MMRESULT mixerOpen(HMIXER* AMixer, uintptr_t AId, uintptr_t ACallback, uintptr_t AInstance, uint32_t AFlags);
// MMSYSERR_INVALHANDLE for a handle that is not open; else the session's
// answer, after which the handle is closed and no message of it is posted
// any more. Once it returns on the main thread, messages of the handle
// still queued are dropped as well. A report the driver makes on another
// thread while the close runs is either posted before mixerClose returns or
// not at all; a close on a worker waits for a report the main thread is
// delivering at that moment, one on the main thread inside such a delivery
// does not wait for it.
MMRESULT mixerClose(HMIXER AMixer);

}  // namespace ks

}  // namespace kyx
