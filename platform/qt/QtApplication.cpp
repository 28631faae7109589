/*
 * Swaps Qt implementations into the program's service slots for as long as one object lives. The
 * factory checks the environment for a display first, so without one no QApplication is
 * constructed and the slots keep what they hold. The constructor stores what each exchange
 * returns, and the destructor exchanges it back, so objects that overlap must end in the reverse
 * order of their making.
 */
#include "platform/qt/QtApplication.h"

#include <QApplication>

#include <cstdlib>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtClockService.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtIcons.h"
#include "platform/qt/QtKeyboardState.h"
#include "platform/qt/QtLogindSleep.h"
#include "platform/qt/QtPrompt.h"
#include "platform/qt/QtScreen.h"
#include "platform/qt/QtStdCtrls.h"
#include "platform/rtl/Prompt.h"

namespace kyx {

namespace {

// A variable set to an empty string counts as unset: with DISPLAY="" and the other two absent,
// QtDisplayAvailable returns false.
bool EnvironmentSet(const char* AName) {
  const char* value = std::getenv(AName);
  return value != nullptr && *value != '\0';
}

}  // namespace

struct TQtApplication::TImpl {
  // QApplication keeps the reference to argc, so it is passed on by reference all the way; a
  // by-value parameter would dangle once the constructor returned.
  TImpl(int& AArgc, char** AArgv) : Application(AArgc, AArgv) {}
  // Declared first, so it is constructed before the other members and destroyed after them.
  QApplication Application;
  IRef<IPromptService> PreviousPrompt;
  IRef<IClockService> PreviousClock;
  IRef<IKeyboardStateService> PreviousKeyboard;
  IRef<IClipboardService> PreviousClipboard;
  IRef<IIconService> PreviousIcons;
  IRef<IGraphicsService> PreviousGraphics;
  IRef<IScreenService> PreviousScreen;
  IRef<IControlService> PreviousControls;
  // Suspend and resume for the device-change observers.
  std::unique_ptr<TQtLogindSleepListener> SleepListener;
};

TQtApplication::TQtApplication(int& AArgc, char** AArgv) : FImpl(std::make_unique<TImpl>(AArgc, AArgv)) {
  FImpl->PreviousPrompt = PromptServiceSlot.Exchange(MakeRef<TQtPromptService>());
  FImpl->PreviousClock = ClockServiceSlot.Exchange(MakeRef<TQtClockService>());
  FImpl->PreviousKeyboard = KeyboardStateServiceSlot.Exchange(MakeRef<TQtKeyboardStateService>());
  FImpl->PreviousClipboard = ClipboardServiceSlot.Exchange(MakeRef<TQtClipboardService>());
  FImpl->PreviousIcons = IconServiceSlot.Exchange(MakeRef<TQtIconService>());
  FImpl->PreviousGraphics = GraphicsServiceSlot.Exchange(MakeRef<TQtGraphicsService>());
  FImpl->PreviousScreen = ScreenServiceSlot.Exchange(MakeRef<TQtScreenService>());
  FImpl->PreviousControls = ControlServiceSlot.Exchange(MakeRef<TQtControlService>());
  QtStdCtrlsRegister();
  FImpl->SleepListener = std::make_unique<TQtLogindSleepListener>();
}

// The services go before the QApplication they use.
TQtApplication::~TQtApplication() {
  // The listener ends first, while the Qt services are still in their slots.
  FImpl->SleepListener.reset();
  // The Qt service that each exchange returns is dropped at the end of its statement, while the
  // QApplication still exists.
  ScreenServiceSlot.Exchange(std::move(FImpl->PreviousScreen));
  GraphicsServiceSlot.Exchange(std::move(FImpl->PreviousGraphics));
  ControlServiceSlot.Exchange(std::move(FImpl->PreviousControls));
  IconServiceSlot.Exchange(std::move(FImpl->PreviousIcons));
  ClipboardServiceSlot.Exchange(std::move(FImpl->PreviousClipboard));
  KeyboardStateServiceSlot.Exchange(std::move(FImpl->PreviousKeyboard));
  ClockServiceSlot.Exchange(std::move(FImpl->PreviousClock));
  PromptServiceSlot.Exchange(std::move(FImpl->PreviousPrompt));
}

bool QtDisplayAvailable() {
  return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("WAYLAND_DISPLAY") || EnvironmentSet("DISPLAY");
}

std::unique_ptr<TQtApplication> QtApplicationCreate(int& AArgc, char** AArgv) {
  if (!QtDisplayAvailable()) return nullptr;
  return std::make_unique<TQtApplication>(AArgc, AArgv);
}

}  // namespace kyx
