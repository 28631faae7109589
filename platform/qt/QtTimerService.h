#pragma once
// The timer service on the Qt event loop: each timer is a QTimer of the main
// thread. Install it once the QApplication exists:
//
//   QApplication app(argc, argv);
//   TimerServiceSet(MakeRef<TQtTimerService>());

#include "platform/rtl/Timers.h"

namespace kyx {

class TQtTimerService : public TInterfacedObject, public ITimerService {
public:
  // Call on the main thread.
  std::unique_ptr<ITimer> TimerCreate() override;
};

}  // namespace kyx
