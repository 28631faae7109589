// The virtual card's mixer devices: one per filter with topology nodes, each
// reporting the changes of its filter's node values to its open sessions.

#include <algorithm>
#include <mutex>
#include <string>

#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/rtl/CodePages.h"

namespace kyx {

namespace {

// An open mixer of one filter. Reports run under its lock, and Close takes
// it too, so once Close returns no report is running or will run. The lock
// is recursive: a report on the main thread reaches the window at once, and
// the window may close the mixer from there.
class TkyxVCMixer_Session final : public TInterfacedObject, public IKsMixerSession {
public:
  TkyxVCMixer_Session(IRef<TkyxVirtualCard> ACard, uint32_t AFilter, IKsMixerEvents* AEvents)
      : FCard(std::move(ACard)), FFilter(AFilter), FEvents(AEvents) {}

  MMRESULT Close() override;

  TkyxVirtualCard* CardGet() const { return FCard.get(); }
  uint32_t FilterGet() const { return FFilter; }

  void Report(uint32_t AControlId) {
    TCriticalSectionGuard guard(FLock);
    if (FEvents != nullptr) FEvents->ControlChanged(AControlId);
  }

private:
  // Keeps a removed card's description (and so the path) alive for the
  // session.
  IRef<TkyxVirtualCard> FCard;
  const uint32_t FFilter;
  // Plain: a report on the main thread must not run queued calls while
  // another thread reports.
  TCriticalSection FLock{TCriticalSection::suRefused, TCriticalSection::mwPlain};
  IKsMixerEvents* FEvents;
};

// The open sessions of all cards. A listed session is held here until it
// closes, so that a report can take references to the ones it tells
// without racing their end.
struct TkyxVCMixer_Registry {
  std::mutex Lock;
  std::vector<IRef<TkyxVCMixer_Session>> Sessions;
};

// Never destroyed: sessions may close while the process ends.
TkyxVCMixer_Registry& kyxVCMixer_RegistryGet() {
  static auto* registry = new TkyxVCMixer_Registry;
  return *registry;
}

MMRESULT TkyxVCMixer_Session::Close() {
  {
    TCriticalSectionGuard guard(FLock);
    FEvents = nullptr;
  }
  IRef<TkyxVCMixer_Session> self(this);  // the registry's reference may be the last
  TkyxVCMixer_Registry& registry = kyxVCMixer_RegistryGet();
  std::lock_guard guard(registry.Lock);
  std::erase(registry.Sessions, self);
  return MMSYSERR_NOERROR;
}

// The name as the record holds it: at most 31 UTF-16 units and the NUL,
// not cutting a surrogate pair.
void kyxVCMixer_NameCopy(const std::string& AName, char16_t (&ATarget)[32]) {
  const std::string wide = Utf8ToUtf16LE(AName);
  size_t units = std::min<size_t>(wide.size() / 2, 31);
  auto unitAt = [&](size_t i) {
    return static_cast<char16_t>(static_cast<uint8_t>(wide[2 * i]) | (static_cast<uint8_t>(wide[2 * i + 1]) << 8));
  };
  if (units > 0 && units < wide.size() / 2 && unitAt(units - 1) >= 0xD800 && unitAt(units - 1) < 0xDC00) --units;
  for (size_t i = 0; i < units; ++i) ATarget[i] = unitAt(i);
  ATarget[units] = 0;
}

class TkyxVCMixer_Device final : public TInterfacedObject, public IKsMixerDevice {
public:
  TkyxVCMixer_Device(IRef<TkyxVirtualCard> ACard, uint32_t AFilter) : FCard(std::move(ACard)), FFilter(AFilter) {}

  MMRESULT CapsGet(MIXERCAPS2W& ACaps) override {
    kyxVCMixer_NameCopy(FCard->FilterGet(FFilter).Name, ACaps.szPname);
    return MMSYSERR_NOERROR;
  }
  MMRESULT Message(uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2) override {
    return KsMixerInterfaceMessage(FCard->DevicePathGet(FFilter), AMessage, AParam1, AParam2);
  }
  MMRESULT Open(IKsMixerEvents* AEvents, IRef<IKsMixerSession>& ASession) override {
    if (AEvents == nullptr) return MMSYSERR_INVALPARAM;
    IRef<TkyxVCMixer_Session> session = MakeRef<TkyxVCMixer_Session>(FCard, FFilter, AEvents);
    {
      TkyxVCMixer_Registry& registry = kyxVCMixer_RegistryGet();
      std::lock_guard guard(registry.Lock);
      registry.Sessions.push_back(session);
    }
    ASession = session;
    return MMSYSERR_NOERROR;
  }

private:
  IRef<TkyxVirtualCard> FCard;
  const uint32_t FFilter;
};

}  // namespace

void TkyxVirtualCard::MixerChangesReport(const std::vector<std::pair<uint32_t, uint32_t>>& AChanges) {
  std::vector<IRef<TkyxVCMixer_Session>> sessions;
  {
    TkyxVCMixer_Registry& registry = kyxVCMixer_RegistryGet();
    std::lock_guard guard(registry.Lock);
    for (const IRef<TkyxVCMixer_Session>& session : registry.Sessions)
      if (session->CardGet() == this) sessions.push_back(session);
  }
  // Outside the registry's lock: a window told on the main thread may open
  // or close mixers.
  for (const auto& [filter, controlId] : AChanges)
    for (const IRef<TkyxVCMixer_Session>& session : sessions)
      if (session->FilterGet() == filter) session->Report(controlId);
}

std::vector<IRef<IKsMixerDevice>> TkyxVirtualCardDriver::MixersGet() {
  std::vector<IRef<IKsMixerDevice>> devices;
  for (const IRef<TkyxVirtualCard>& card : CardsGet())
    for (uint32_t i = 0; i < card->FilterCountGet(); ++i)
      if (!card->FilterGet(i).Nodes.empty()) devices.push_back(MakeRef<TkyxVCMixer_Device>(card, i));
  return devices;
}

}  // namespace kyx
