#include "platform/ks/KsEndpointInfo.h"

#include "platform/ks/KsDriver.h"
#include "platform/ks/KsHandleTable.h"

namespace kyx::ks {

bool KsEndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow, TKsEndpointInfo& AInfo) {
  AInfo = TKsEndpointInfo{};
  // Asked outside the registry's lock: a driver may take its own locks.
  for (const IRef<IKsDriver>& driver : KsDriversGet()) {
    IRef<IKsEndpointInfoSource> source = driver.As<IKsEndpointInfoSource>();
    if (!source) continue;
    TKsEndpointInfo info;
    if (source->EndpointInfoGet(APath, APinId, AFlow, info)) {
      AInfo = std::move(info);
      return true;
    }
  }
  return false;
}

}  // namespace kyx::ks
