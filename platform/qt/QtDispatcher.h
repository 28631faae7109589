#pragma once
// Serves, from the Qt event loop, the calls that worker threads synchronise
// into the main thread (TThread::Synchronize and Queue): the loop wakes up
// when the dispatcher's wake-up descriptor (SyncEventHandle) is signalled.
// Create one on the main thread once the QApplication exists and keep it
// while the event loop runs:
//
//   QApplication app(argc, argv);
//   TQtDispatcher dispatcher;
//   return app.exec();
//
// Exceptions raised by calls and timer handlers run from the event loop must
// not unwind through it; they go to the handler set with
// QtExceptionHandlerSet (by default they are written to stderr).

#include <exception>
#include <functional>
#include <memory>

namespace kyx {

using TQtExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs the handler (an empty one restores the default). Main thread.
void QtExceptionHandlerSet(TQtExceptionHandler AHandler);
// Passes an exception caught in the event loop to the handler.
void QtExceptionHandle(std::exception_ptr AException);

class TQtDispatcher {
public:
  // One at a time (consistency check).
  TQtDispatcher();
  ~TQtDispatcher();
  TQtDispatcher(const TQtDispatcher&) = delete;
  TQtDispatcher& operator=(const TQtDispatcher&) = delete;

  struct TImpl;

private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kyx
