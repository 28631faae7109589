#include "platform/qt/QtDispatcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <string>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

TQtExceptionHandler& ExceptionHandler() {
  static TQtExceptionHandler handler;
  return handler;
}

std::atomic<bool> GDispatcherExists{false};

}  // namespace

void QtExceptionHandlerSet(TQtExceptionHandler AHandler) { ExceptionHandler() = std::move(AHandler); }

void QtExceptionHandle(std::exception_ptr AException) {
  if (const TQtExceptionHandler& handler = ExceptionHandler()) {
    try {
      handler(AException);
    } catch (...) {
      // A failing handler must not unwind through the event loop either.
    }
    return;
  }
  try {
    std::rethrow_exception(AException);
  } catch (const Exception& e) {
    qWarning("%s: %s", e.ClassName().c_str(), e.Message().c_str());
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  } catch (...) {
    qWarning("Unknown exception");
  }
}

// The event loop watches the dispatcher's wake-up descriptor, which is
// readable while calls are queued. So workers never call into Qt: posting
// to the event loop from arbitrary threads would tie them to the lifetime
// of Qt objects on the main thread.
struct TQtDispatcher::TImpl {
  QSocketNotifier Notifier{static_cast<qintptr>(SyncEventHandle()), QSocketNotifier::Read};

  TImpl() {
    QObject::connect(&Notifier, &QSocketNotifier::activated, [] { Serve(); });
  }

  // Calls left queued (behind a failed one, or queued while serving) keep
  // the descriptor readable, so the loop comes back for them.
  static void Serve() {
    try {
      CheckSynchronize(0);
    } catch (...) {
      QtExceptionHandle(std::current_exception());
    }
  }
};

TQtDispatcher::TQtDispatcher() {
  KYX_ASSERT_MSG(!GDispatcherExists.exchange(true), "Only one Qt dispatcher may exist");
  FImpl = std::make_unique<TImpl>();
}

TQtDispatcher::~TQtDispatcher() {
  FImpl.reset();
  GDispatcherExists.store(false);
}

}  // namespace kyx
