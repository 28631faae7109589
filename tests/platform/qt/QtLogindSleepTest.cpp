/*
 * Checks the way from the login manager's PrepareForSleep signal to a power broadcast receiver.
 * The first test calls the posting function directly, the second gives the listener a dead
 * connection, and the last sends real D-Bus signals through a daemon of its own. Where events are
 * expected, a recording receiver sits in PowerBroadcastReceiverSlot for the length of a scope, and
 * the order of its events is compared too.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <vector>

#include "platform/qt/QtLogindSleep.h"
#include "platform/rtl/PowerBroadcast.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx {
namespace {

// Keeps the events in the order they arrive, so a test can tell suspend then resume from the
// reverse.
class TQtLogindSleepTestReceiver : public TInterfacedObject, public IPowerBroadcastReceiver {
public:
  void PowerBroadcast(uint32_t AEvent) override { Events.push_back(AEvent); }
  std::vector<uint32_t> Events;
};

TEST(QtLogindSleep, TheSignalsArgumentBecomesSuspendOrResume) {
  IRef<TQtLogindSleepTestReceiver> receiver = MakeRef<TQtLogindSleepTestReceiver>();
  TServiceScope<IPowerBroadcastReceiver> scope(PowerBroadcastReceiverSlot,
                                               IRef<IPowerBroadcastReceiver>(receiver.get()));
  // No event loop runs between these calls and the check, so both events must have reached the
  // receiver by the time the calls return.
  TQtLogindSleepListener::PrepareForSleepPost(true);
  TQtLogindSleepListener::PrepareForSleepPost(false);
  EXPECT_EQ(receiver->Events, (std::vector<uint32_t>{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND}));
}

TEST(QtLogindSleep, WithoutABusItHearsNothingAndFailsNothing) {
  test::QtTestApplicationEnsure();
  // Nothing exists at this socket path, so Qt hands back a connection that is not connected;
  // building a listener on it must still work.
  TQtLogindSleepListener listener(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("kyxNoBus")));
  EXPECT_FALSE(listener.ListeningGet());
  // Qt keeps connections in a table by name until they are removed, so the name is given up here.
  QDBusConnection::disconnectFromBus(QStringLiteral("kyxNoBus"));
}

// The whole road on a private bus: a stand-in for the login manager owns its
// name and emits PrepareForSleep; the listener posts what it heard.
TEST(QtLogindSleep, APrivateBusCarriesPrepareForSleepToTheReceiver) {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  test::QtTestApplicationEnsure();
  QProcess bus;
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  ASSERT_TRUE(bus.waitForStarted(5000));
  // The daemon prints its address as one line, which may arrive in pieces, hence the reading up to
  // the newline. If nothing comes within five seconds the loop ends and the check below fails on
  // the empty address.
  QByteArray address;
  while (!address.contains('\n') && bus.waitForReadyRead(5000)) address += bus.readAllStandardOutput();
  address = address.trimmed();
  ASSERT_FALSE(address.isEmpty());
  {
    IRef<TQtLogindSleepTestReceiver> receiver = MakeRef<TQtLogindSleepTestReceiver>();
    TServiceScope<IPowerBroadcastReceiver> scope(PowerBroadcastReceiverSlot,
                                                 IRef<IPowerBroadcastReceiver>(receiver.get()));
    // Different names give separate connections to the same daemon, each a sender of its own on
    // the bus.
    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kyxLogind"));
    QDBusConnection listenerBus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kyxListener"));
    ASSERT_TRUE(logind.isConnected());
    // Owning this name is what makes signals from this connection count as the login manager's, so
    // it is taken before the listener starts and before any signal is sent.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    {
      // The inner block ends the listener before the connection it listens on is closed.
      TQtLogindSleepListener listener(listenerBus);
      ASSERT_TRUE(listener.ListeningGet());
      for (bool start : {true, false}) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(logind.send(signal));
      }
      // A signal of the same name from another sender is not the login manager's.
      QDBusConnection other = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("kyxOther"));
      QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PrepareForSleep"));
      forged << true;
      // This connection does not own the login manager's name. Were its signal accepted, a third
      // event, another suspend, would make the comparison below fail.
      other.send(forged);
      // The signals reach the listener through this thread's event loop, so the test has to run it
      // while waiting; it stops at two events or after ten seconds.
      QElapsedTimer waited;
      waited.start();
      while (receiver->Events.size() < 2 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      // Give a wrongly accepted forgery the time to arrive as well.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      EXPECT_EQ(receiver->Events, (std::vector<uint32_t>{PBT_APMSUSPEND, PBT_APMRESUMESUSPEND}));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("kyxOther"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kyxListener"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kyxLogind"));
  }
  bus.kill();
  bus.waitForFinished(5000);
}

}  // namespace
}  // namespace kyx
