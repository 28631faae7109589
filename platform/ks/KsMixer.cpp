#include "platform/ks/KsMixer.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ks/KsApi.h"
#include "platform/ks/KsHandleTable.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Threads.h"

namespace kyx {

IKsMixerEvents::~IKsMixerEvents() = default;

namespace {

// --- Message windows ------------------------------------------------------------

struct TKsMixerWindows {
  std::mutex Lock;
  std::map<HWND, IKsMessageReceiver*> Items;
  HWND Next = 1;
};

// Never destroyed: drivers may post while the process ends.
TKsMixerWindows& KsMixer_Windows() {
  static auto* windows = new TKsMixerWindows;
  return *windows;
}

bool KsMixer_WindowExists(HWND AWindow) {
  TKsMixerWindows& windows = KsMixer_Windows();
  std::lock_guard guard(windows.Lock);
  return windows.Items.count(AWindow) != 0;
}

// On the main thread. The window is looked up now, not when the message was
// posted, so that a window destroyed meanwhile hears nothing; the recipient
// is called outside the lock, since it may create or destroy windows. A
// recipient that raises is reported as a window procedure's failure would be.
void KsMixer_Deliver(HWND AWindow, uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) {
  IKsMessageReceiver* recipient = nullptr;
  {
    TKsMixerWindows& windows = KsMixer_Windows();
    std::lock_guard guard(windows.Lock);
    auto it = windows.Items.find(AWindow);
    if (it != windows.Items.end()) recipient = it->second;
  }
  if (recipient == nullptr) return;
  try {
    recipient->WindowMessage(AMessage, AWParam, ALParam);
  } catch (const std::exception& e) {
    ApplicationExceptionHandlerGet()->HandleException(e);
  }
}

// --- Open mixers ------------------------------------------------------------------

// Where the driver of one open mixer reports. Reports in flight are counted
// so that closing can wait for those of other threads: once the close
// returns, none of them posts any more. A report on the main thread is
// delivered at once, and its recipient may close the mixer from inside;
// that close does not wait for the report it runs in.
class TKsMixer_Sink final : public IKsMixerEvents, public std::enable_shared_from_this<TKsMixer_Sink> {
public:
  TKsMixer_Sink(HWND AWindow, HMIXER AHandle) : FWindow(AWindow), FHandle(AHandle) {}

  void ControlChanged(uint32_t AControlId) override { Report(MM_MIXM_CONTROL_CHANGE, AControlId); }
  void LineChanged(uint32_t ALineId) override { Report(MM_MIXM_LINE_CHANGE, ALineId); }

  // From here on reports are dropped; returns once the reports of other
  // threads that began before are posted.
  void CloseBegin() {
    const bool main = IsMainThread();
    std::unique_lock lock(FLock);
    FClosing = true;
    FIdle.wait(lock, [&] { return FBusy - (main ? FMainBusy : 0) == 0; });
  }

  bool ClosingGet() {
    std::lock_guard guard(FLock);
    return FClosing;
  }

private:
  void Report(uint32_t AMessage, uint32_t AId) {
    const bool main = IsMainThread();
    {
      std::lock_guard guard(FLock);
      if (FClosing) return;
      ++FBusy;
      if (main) ++FMainBusy;
    }
    // A message still queued when the mixer closes on the main thread is
    // dropped at delivery, as the window's are.
    std::shared_ptr<TKsMixer_Sink> self = shared_from_this();
    const HWND window = FWindow;
    const HMIXER handle = FHandle;
    if (KsMixer_WindowExists(window))
      TThread::Queue(nullptr, [self, window, handle, AMessage, AId] {
        if (!self->ClosingGet()) KsMixer_Deliver(window, AMessage, handle, static_cast<intptr_t>(AId));
      });
    {
      std::lock_guard guard(FLock);
      --FBusy;
      if (main) --FMainBusy;
    }
    FIdle.notify_all();
  }

  const HWND FWindow;
  const HMIXER FHandle;
  std::mutex FLock;
  std::condition_variable FIdle;
  bool FClosing = false;
  int32_t FBusy = 0;
  int32_t FMainBusy = 0;
};

struct TKsMixer_Open {
  IRef<IKsMixerDevice> Device;
  IRef<IKsMixerSession> Session;
  std::shared_ptr<TKsMixer_Sink> Sink;
};

struct TKsMixerOpens {
  std::mutex Lock;
  std::map<HMIXER, std::shared_ptr<TKsMixer_Open>> Items;
  HMIXER Next = CKsMixerHandleFirst;
};

TKsMixerOpens& KsMixer_Opens() {
  static auto* opens = new TKsMixerOpens;
  return *opens;
}

// The mixer devices of the registered drivers as of now.
std::vector<IRef<IKsMixerDevice>> KsMixer_Devices() {
  std::vector<IRef<IKsMixerDevice>> result;
  for (const IRef<IKsDriver>& driver : ks::KsDriversGet()) {
    IRef<IKsMixerSource> source = driver.As<IKsMixerSource>();
    if (!source) continue;
    for (IRef<IKsMixerDevice>& device : source->MixersGet())
      if (device) result.push_back(std::move(device));
  }
  return result;
}

IRef<IKsMixerDevice> KsMixer_Device(uintptr_t AId) {
  std::vector<IRef<IKsMixerDevice>> devices = KsMixer_Devices();
  return AId < devices.size() ? devices[AId] : IRef<IKsMixerDevice>();
}

}  // namespace

MMRESULT KsMixerInterfaceMessage(std::string_view APath, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) {
  if (AMessage != DRV_QUERYDEVICEINTERFACE && AMessage != DRV_QUERYDEVICEINTERFACESIZE) return MMSYSERR_NOTSUPPORTED;
  if (AParam1 == 0) return MMSYSERR_INVALPARAM;
  std::string text = Utf8ToUtf16LE(APath);
  text.append(2, '\0');
  if (AMessage == DRV_QUERYDEVICEINTERFACESIZE) {
    const auto size = static_cast<uint32_t>(text.size());
    std::memcpy(reinterpret_cast<void*>(AParam1), &size, sizeof(size));
    return MMSYSERR_NOERROR;
  }
  if (AParam2 < text.size()) return MMSYSERR_MOREDATA;
  std::memcpy(reinterpret_cast<void*>(AParam1), text.data(), text.size());
  return MMSYSERR_NOERROR;
}

namespace ks {

HWND WindowCreate(IKsMessageReceiver* ARecipient) {
  if (ARecipient == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TKsMixerWindows& windows = KsMixer_Windows();
  std::lock_guard guard(windows.Lock);
  const HWND window = windows.Next++;
  windows.Items[window] = ARecipient;
  return window;
}

bool WindowDestroy(HWND AWindow) {
  TKsMixerWindows& windows = KsMixer_Windows();
  std::lock_guard guard(windows.Lock);
  if (windows.Items.erase(AWindow) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

bool IsWindow(HWND AWindow) { return KsMixer_WindowExists(AWindow); }

bool PostMessageW(HWND AWindow, uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) {
  if (!KsMixer_WindowExists(AWindow)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  TThread::Queue(nullptr,
                 [AWindow, AMessage, AWParam, ALParam] { KsMixer_Deliver(AWindow, AMessage, AWParam, ALParam); });
  return true;
}

uint32_t mixerGetNumDevs() { return static_cast<uint32_t>(KsMixer_Devices().size()); }

MMRESULT mixerGetDevCapsW(uintptr_t AId, MIXERCAPS2W* ACaps, uint32_t ASize) {
  IRef<IKsMixerDevice> device = KsMixer_Device(AId);
  if (!device) return MMSYSERR_BADDEVICEID;
  if (ACaps == nullptr || ASize < sizeof(MIXERCAPS2W)) return MMSYSERR_INVALPARAM;
  std::memset(static_cast<void*>(ACaps), 0, sizeof(MIXERCAPS2W));
  return device->CapsGet(*ACaps);
}

MMRESULT mixerMessage(HMIXER AMixer, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) {
  IRef<IKsMixerDevice> device;
  if (AMixer >= CKsMixerHandleFirst) {
    TKsMixerOpens& opens = KsMixer_Opens();
    std::lock_guard guard(opens.Lock);
    auto it = opens.Items.find(AMixer);
    if (it != opens.Items.end()) device = it->second->Device;
  } else {
    device = KsMixer_Device(AMixer);
  }
  if (!device) return MMSYSERR_INVALHANDLE;
  return device->Message(AMessage, AParam1, AParam2);
}

MMRESULT mixerOpen(HMIXER* AMixer, uintptr_t AId, uintptr_t ACallback, uintptr_t /*AInstance*/, uint32_t AFlags) {
  if (AMixer == nullptr) return MMSYSERR_INVALPARAM;
  if (AFlags != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  IRef<IKsMixerDevice> device = KsMixer_Device(AId);
  if (!device) return MMSYSERR_BADDEVICEID;
  if (!KsMixer_WindowExists(ACallback)) return MMSYSERR_INVALPARAM;

  TKsMixerOpens& opens = KsMixer_Opens();
  HMIXER handle;
  {
    std::lock_guard guard(opens.Lock);
    handle = opens.Next++;
  }
  auto open = std::make_shared<TKsMixer_Open>();
  open->Device = device;
  open->Sink = std::make_shared<TKsMixer_Sink>(ACallback, handle);
  const MMRESULT result = device->Open(open->Sink.get(), open->Session);
  if (result != MMSYSERR_NOERROR) return result;
  if (!open->Session) return MMSYSERR_ERROR;
  {
    std::lock_guard guard(opens.Lock);
    opens.Items[handle] = open;
  }
  *AMixer = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER AMixer) {
  std::shared_ptr<TKsMixer_Open> open;
  {
    TKsMixerOpens& opens = KsMixer_Opens();
    std::lock_guard guard(opens.Lock);
    auto it = opens.Items.find(AMixer);
    if (it == opens.Items.end()) return MMSYSERR_INVALHANDLE;
    open = std::move(it->second);
    opens.Items.erase(it);
  }
  open->Sink->CloseBegin();
  return open->Session->Close();
}

}  // namespace ks

}  // namespace kyx
