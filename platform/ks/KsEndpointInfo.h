#pragma once
// What the system knows about an audio endpoint beyond the device tree: the
// icon the desktop shows for it and whether it is the system's default
// device of its direction. An endpoint is named by the interface path of
// its filter, the id of its pin there and its direction. A driver that
// knows such things implements IKsEndpointInfoSource beside IKsDriver; the
// layer asks every registered driver in registration order, the first that
// knows the endpoint answers.
//
//   TKsEndpointInfo info;
//   if (ks::KsEndpointInfoGet(devicePath, pinId, kefRender, info))
//     ... info.IconName ("audio-speakers"), info.DefaultRank (1: the default) ...

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Interfaces.h"

namespace kyx {

enum TKsEndpointFlow : uint8_t { kefRender, kefCapture };

struct TKsEndpointInfo {
  // A desktop icon-theme name ("audio-input-microphone"); empty: none known.
  std::string IconName;
  // How much the system prefers the endpoint as its default device; 0 when
  // it is not the default, larger values rank higher.
  int64_t DefaultRank = 0;
};

class IKsEndpointInfoSource : public virtual IInterface {
public:
  // The information about the endpoint at pin APinId of the interface
  // APath (letter case ignored) in direction AFlow; false when the driver
  // does not know it. Called from any thread.
  virtual bool EndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow,
                               TKsEndpointInfo& AInfo) = 0;
};

namespace ks {

// The first registered driver's answer; false (and AInfo reset) when none knows it.
bool KsEndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow, TKsEndpointInfo& AInfo);

}  // namespace ks

}  // namespace kyx
