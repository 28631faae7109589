#pragma once
// The screen density service on Qt; the Qt application installs it. It
// answers the logical pixels per inch of the screen the program's main form
// is on (Application()->MainForm(), once its window exists; asked anew at
// every question on the QApplication's thread, as the per-window query of
// the original platform). Otherwise it answers a kept value: that of the
// screen of the window QtScreenMainWindowSet named, else of the primary
// screen, read at the first question and kept until QtScreenMainWindowSet
// names another window.
//
// The work area is that screen's available geometry (the screen without the
// desktop's panels), read anew at every question and never kept: panels
// come and go. Off the QApplication's thread, or without a screen, it is
// CScreenWorkAreaDefault.
//
// Main thread only for the first read; kept values may be read anywhere.

#include <atomic>

#include "platform/rtl/Screen.h"

class QWidget;

namespace kyx {

class TQtScreenService : public TInterfacedObject, public IScreenService {
public:
  int32_t PixelsPerInchX() override;
  int32_t PixelsPerInchY() override;
  TRect WorkArea() override;
};

// The window whose screen counts from now on (nullptr: the primary
// screen's); drops the kept value.
void QtScreenMainWindowSet(QWidget* AWindow);

}  // namespace kyx
