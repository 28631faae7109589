#pragma once
// The system clipboard as code below the user interface sees it: "copy as
// text" of curves and tables. The user-interface layer installs its
// service; tests install one that records what was copied.
//
//   ClipboardServiceGet()->TextSet("Frequency\tMagnitude\r\n...");

#include <string>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

class IClipboardService : public virtual IInterface {
public:
  // Replaces the clipboard's content with the text (UTF-8).
  virtual void TextSet(const std::string& AText) = 0;
  // The clipboard's text, empty when it holds none.
  virtual std::string TextGet() = 0;
};

// No default: empty until the user interface installs its service.
extern TServiceSlot<IClipboardService> ClipboardServiceSlot;
IRef<IClipboardService> ClipboardServiceGet();
IRef<IClipboardService> ClipboardServiceSet(IRef<IClipboardService> AService);
// The installed service's TextSet; without a service, Exception
// "No clipboard is available".
void ClipboardTextSet(const std::string& AText);

}  // namespace kyx
