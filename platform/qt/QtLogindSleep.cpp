/*
 * Subscribes to the login manager's sleep signal over D-Bus and posts each one on as a power
 * broadcast.
 */
#include "platform/qt/QtLogindSleep.h"

#include "platform/rtl/PowerBroadcast.h"

namespace kyx {

TQtLogindSleepListener::TQtLogindSleepListener() : TQtLogindSleepListener(QDBusConnection::systemBus()) {}

TQtLogindSleepListener::TQtLogindSleepListener(const QDBusConnection& AConnection) {
  QDBusConnection connection(AConnection);
  // Without a connection FListening keeps its false.
  if (!connection.isConnected()) return;
  // The slot is matched by its text signature, so PrepareForSleep must keep its single bool
  // argument.
  FListening = connection.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                  QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                  this, SLOT(PrepareForSleep(bool)));
}

void TQtLogindSleepListener::PrepareForSleepPost(bool AStart) {
  PowerBroadcastPost(AStart ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND);
}

void TQtLogindSleepListener::PrepareForSleep(bool AStart) { PrepareForSleepPost(AStart); }

}  // namespace kyx
