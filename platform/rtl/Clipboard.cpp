/*
 * Reaches the clipboard through one process-wide service slot that starts empty; copying text
 * takes a counted reference from the slot first, so the service stays alive during the call.
 */
#include "platform/rtl/Clipboard.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

constinit TServiceSlot<IClipboardService> ClipboardServiceSlot;

IRef<IClipboardService> ClipboardServiceGet() { return ClipboardServiceSlot.Get(); }

IRef<IClipboardService> ClipboardServiceSet(IRef<IClipboardService> AService) {
  return ClipboardServiceSlot.Set(std::move(AService));
}

void ClipboardTextSet(const std::string& AText) {
  IRef<IClipboardService> service = ClipboardServiceGet();
  if (!service) throw Exception("No clipboard is available");
  service->TextSet(AText);
}

}  // namespace kyx
