#pragma once
// The program's Qt application object. The start-up makes it when there is
// a display to show windows on, and prompts then appear as Qt message boxes.
// Its timers are QTimers (the Qt clock service), AnyKeyDownCheck reads
// Qt's keyboard state, and copies go to the system clipboard through Qt.
// Without a display (a console session, a service, an automated run) the
// program runs on without one: its prompts go to the console service, which
// writes them to stderr and answers the default button.
//
//   std::unique_ptr<TQtApplication> ui = QtApplicationCreate(argc, argv);  // empty without a display
//   ... start-up ...
//
// Main thread only.

#include <memory>

namespace kyx {

class TQtApplication {
public:
  // Makes the QApplication and installs the Qt prompt, clock, keyboard
  // state, clipboard, icon, graphics and screen services, and listens for suspend and resume on the
  // system bus.
  TQtApplication(int& AArgc, char** AArgv);
  // Puts the previous services back, then ends the QApplication.
  ~TQtApplication();
  TQtApplication(const TQtApplication&) = delete;
  TQtApplication& operator=(const TQtApplication&) = delete;

  struct TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

// Whether Qt has somewhere to show windows: QT_QPA_PLATFORM names a
// platform plugin, or WAYLAND_DISPLAY or DISPLAY is set.
bool QtDisplayAvailable();
// A TQtApplication when QtDisplayAvailable, else nothing. AArgc must
// outlive the result.
std::unique_ptr<TQtApplication> QtApplicationCreate(int& AArgc, char** AArgv);

}  // namespace kyx
