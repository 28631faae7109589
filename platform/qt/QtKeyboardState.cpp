#include "platform/qt/QtKeyboardState.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QThread>

#include <set>

namespace kyx {

// An application-wide event filter. A key event may pass it several times
// (once for each object it is offered to), which a set of keys absorbs.
class TQtKeyboardStateService::TTracker : public QObject {
public:
  TTracker() { QGuiApplication::instance()->installEventFilter(this); }
  ~TTracker() override {
    if (QCoreApplication* app = QGuiApplication::instance()) app->removeEventFilter(this);
  }

  bool Empty() const { return FDown.empty(); }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    switch (AEvent->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(AEvent);
        if (key->isAutoRepeat()) break;
        if (AEvent->type() == QEvent::KeyPress)
          FDown.insert(KeyOf(*key));
        else
          FDown.erase(KeyOf(*key));
        break;
      }
      case QEvent::ApplicationDeactivate:
        FDown.clear();
        break;
      default:
        break;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  // The scan code names the physical key whatever the modifiers do to its
  // key code ("1" released as "!" after Shift went down); synthetic events
  // have none.
  static quint64 KeyOf(const QKeyEvent& AKey) {
    const quint32 scanCode = AKey.nativeScanCode();
    return scanCode != 0 ? (quint64(1) << 32) | scanCode : quint64(static_cast<quint32>(AKey.key()));
  }

  std::set<quint64> FDown;
};

TQtKeyboardStateService::TQtKeyboardStateService() : FTracker(std::make_unique<TTracker>()) {}

TQtKeyboardStateService::~TQtKeyboardStateService() = default;

bool TQtKeyboardStateService::AnyKeyDown() {
  QCoreApplication* app = QGuiApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return false;
  if (!FTracker->Empty()) return true;
  constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return (QGuiApplication::queryKeyboardModifiers() & held) != Qt::NoModifier;
}

}  // namespace kyx
