#include "platform/ks/KsDriver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ks/KsHandleTable.h"

namespace kyx {

namespace {

struct TKsDriverRegistry {
  std::mutex Lock;
  std::vector<IRef<IKsDriver>> Drivers;
};

// Never destroyed: drivers may be asked while the process exits.
TKsDriverRegistry& KsDriverRegistryGet() {
  static TKsDriverRegistry* registry = new TKsDriverRegistry;
  return *registry;
}

}  // namespace

void KsDriverRegister(const IRef<IKsDriver>& ADriver) {
  if (!ADriver) return;
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  std::lock_guard guard(registry.Lock);
  if (std::find(registry.Drivers.begin(), registry.Drivers.end(), ADriver) == registry.Drivers.end())
    registry.Drivers.push_back(ADriver);
}

bool KsDriverUnregister(IKsDriver* ADriver) {
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  IRef<IKsDriver> removed;  // released after the lock
  std::lock_guard guard(registry.Lock);
  auto it = std::find_if(registry.Drivers.begin(), registry.Drivers.end(),
                         [ADriver](const IRef<IKsDriver>& AItem) { return AItem.get() == ADriver; });
  if (it == registry.Drivers.end()) return false;
  removed = std::move(*it);
  registry.Drivers.erase(it);
  return true;
}

namespace ks {

std::vector<IRef<IKsDriver>> KsDriversGet() {
  TKsDriverRegistry& registry = KsDriverRegistryGet();
  std::lock_guard guard(registry.Lock);
  return registry.Drivers;
}

}  // namespace ks

uint32_t KsAnswer(const TKsIoRequest& ARequest, const void* AData, uint32_t ASize, uint32_t& AReturned) {
  AReturned = ASize;
  if (ARequest.Output == nullptr && ARequest.OutputSize == 0 && ASize > 0) return ERROR_MORE_DATA;
  if (ARequest.OutputSize < ASize) return ERROR_INSUFFICIENT_BUFFER;
  if (ASize > 0) std::memcpy(ARequest.Output, AData, ASize);
  return ERROR_SUCCESS;
}

IRef<IKsEventSignal> KsEventSignalGet(HANDLE AEvent) { return IRef<IKsEventSignal>(ks::KsEventGet(AEvent).get()); }

}  // namespace kyx
