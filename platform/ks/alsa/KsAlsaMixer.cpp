/*
 * Presents a card's filter as a mixer device and turns its control events into mixer
 * notifications. Opening the device starts a watcher and hands it to a session; closing or
 * destroying the session stops it. The device shares ownership of the filter, but the event sink
 * is held as a plain pointer, so it must outlive the watcher's reporting.
 */
#include "platform/ks/alsa/KsAlsaMixer.h"

#include <algorithm>
#include <mutex>

#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaControlWatcher.h"
#include "platform/rtl/CodePages.h"

namespace kyx {

namespace {

// An open mixer: the control device's watcher, reporting until Close.
class TKsAlsaMixer_Session : public TInterfacedObject, public IKsMixerSession {
public:
  explicit TKsAlsaMixer_Session(std::unique_ptr<TKsAlsaControlWatcher> AWatcher) : FWatcher(std::move(AWatcher)) {}
  ~TKsAlsaMixer_Session() override { Close(); }

  // The watcher is moved out under the lock, so just one caller stops it and a later or concurrent
  // Close gets MMSYSERR_INVALHANDLE. Stop runs after the lock is released, so such a caller need
  // not wait for it.
  MMRESULT Close() override {
    std::unique_ptr<TKsAlsaControlWatcher> watcher;
    {
      std::lock_guard<std::mutex> guard(FLock);
      watcher = std::move(FWatcher);
    }
    if (!watcher) return MMSYSERR_INVALHANDLE;
    watcher->Stop();
    return MMSYSERR_NOERROR;
  }

private:
  std::mutex FLock;
  std::unique_ptr<TKsAlsaControlWatcher> FWatcher;
};

class TKsAlsaMixer_Device : public TInterfacedObject, public IKsMixerDevice {
public:
  explicit TKsAlsaMixer_Device(std::shared_ptr<const TKsAlsaFilter> AFilter) : FFilter(std::move(AFilter)) {}

  // Writes szPname only; the other fields of ACaps stay as they were.
  MMRESULT CapsGet(MIXERCAPS2W& ACaps) override {
    // The name field holds 31 units and its NUL: a longer name is cut, but
    // never inside a surrogate pair.
    const std::string wide = Utf8ToUtf16LE(FFilter->FriendlyName);
    size_t units = std::min<size_t>(wide.size() / 2, 31);
    // For a 40-unit name whose 31st unit is a high surrogate, 30 units are kept, as its partner
    // would be cut off.
    if (units > 0 && units < wide.size() / 2) {
      // The uint8_t casts keep a byte above 0x7F from being sign-extended into the high half.
      const auto last = static_cast<char16_t>(uint8_t(wide[2 * (units - 1)]) | (uint8_t(wide[2 * (units - 1) + 1]) << 8));
      if (last >= 0xD800 && last <= 0xDBFF) --units;
    }
    for (size_t i = 0; i < units; ++i)
      ACaps.szPname[i] = static_cast<char16_t>(uint8_t(wide[2 * i]) | (uint8_t(wide[2 * i + 1]) << 8));
    ACaps.szPname[units] = u'\0';
    return MMSYSERR_NOERROR;
  }

  MMRESULT Message(uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) override {
    return KsMixerInterfaceMessage(FFilter->Path, AMessage, AParam1, AParam2);
  }

  MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) override {
    if (AEvents == nullptr) return MMSYSERR_INVALPARAM;
    std::unique_ptr<TKsAlsaControlWatcher> watcher;
    const uint32_t result = TKsAlsaControlWatcher::Start(
        FFilter->CtlName,
        [AEvents](const std::vector<TKsAlsaControlEvent>& AChanges) {
          for (const TKsAlsaControlEvent& change : AChanges) {
            // Whatever is not a value change is reported as a line change.
            if (change.Change == EKsAlsaControlChange::Value)
              AEvents->ControlChanged(change.NumId);
            else
              AEvents->LineChanged(change.NumId);
          }
        },
        watcher);
    // ERROR_NO_SYSTEM_RESOURCES is what KsAlsaErrnoToWin32 makes of EBUSY, hence "allocated". On
    // failure ASession is left untouched.
    if (result == ERROR_NOT_ENOUGH_MEMORY) return MMSYSERR_NOMEM;
    if (result == ERROR_NO_SYSTEM_RESOURCES) return MMSYSERR_ALLOCATED;
    if (result != ERROR_SUCCESS) return MMSYSERR_NODRIVER;
    ASession = IRef<IKsMixerSession>(new TKsAlsaMixer_Session(std::move(watcher)));
    return MMSYSERR_NOERROR;
  }

private:
  std::shared_ptr<const TKsAlsaFilter> FFilter;
};

}  // namespace

IRef<IKsMixerDevice> KsAlsaMixerDeviceCreate(std::shared_ptr<const TKsAlsaFilter> AFilter) {
  // A null filter also gives a null device; it is tested before CtlName is read.
  if (!AFilter || AFilter->CtlName.empty()) return {};
  return IRef<IKsMixerDevice>(new TKsAlsaMixer_Device(std::move(AFilter)));
}

}  // namespace kyx
