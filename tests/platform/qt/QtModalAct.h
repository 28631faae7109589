#pragma once
// Acting as the user on the next modal window that the code under test
// opens: the test arms the action, then calls the code, whose modal loop
// runs the action once the window shows.
//
//   test::QtModalAct<QDialog>([](QDialog& ADialog) { ADialog.accept(); });
//   EXPECT_TRUE(service->PageSetupExecute(setup));

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kyx::test {

// Looks every 10 ms on the user-interface thread's loop for the active modal
// widget of class T and hands it to AAction once; gives up after five
// seconds.
template <class T>
void QtModalAct(std::function<void(T&)> AAction) {
  auto* timer = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, AAction] {
    auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!widget) {
      if (++*tries > 500) timer->deleteLater();
      return;
    }
    timer->stop();
    timer->deleteLater();
    AAction(*widget);
  });
  timer->start(10);
}

}  // namespace kyx::test
