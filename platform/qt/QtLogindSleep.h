#pragma once
// Suspend and resume from the login manager: its PrepareForSleep signal on
// the system bus (true before the system sleeps, false once it has woken)
// becomes the power broadcasts of platform/rtl/PowerBroadcast.h. Without a
// system bus (a container, a minimal session) nothing is heard and nothing
// fails: the program then sees no power events.
//
//   TQtLogindSleepListener sleep;   // main thread, once the QApplication exists

#include <QDBusConnection>
#include <QObject>

namespace kyx {

class TQtLogindSleepListener : public QObject {
  Q_OBJECT
public:
  // Listens on the system bus.
  TQtLogindSleepListener();
  // Listens on AConnection (a private bus, in tests).
  explicit TQtLogindSleepListener(const QDBusConnection& AConnection);

  // Whether the bus was there and took the subscription.
  bool ListeningGet() const { return FListening; }

  // What the signal's argument means: PBT_APMSUSPEND when AStart, else
  // PBT_APMRESUMESUSPEND, posted to the installed receiver.
  static void PrepareForSleepPost(bool AStart);

private Q_SLOTS:
  void PrepareForSleep(bool AStart);

private:
  bool FListening = false;
};

}  // namespace kyx
