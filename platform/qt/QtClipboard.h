#pragma once
// The clipboard service on Qt: the system clipboard of the Qt application
// (on X11 the clipboard, not the primary selection). The Qt application
// installs it (see QtApplication.h).
//
// Main thread only, once the QGuiApplication exists: the window system's
// clipboard belongs to the thread of the application object, and a call
// from any other thread fails the assertion
// "The clipboard is used outside the main thread".

#include "platform/rtl/Clipboard.h"

namespace kyx {

class TQtClipboardService : public TInterfacedObject, public IClipboardService {
public:
  void TextSet(const std::string& AText) override;
  std::string TextGet() override;
};

}  // namespace kyx
