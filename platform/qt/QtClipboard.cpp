/*
 * Passes UTF-8 text to and from the Qt clipboard, both ways through one accessor that checks its
 * preconditions first.
 */
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

QClipboard* QtClipboardOfMainThread() {
  QCoreApplication* app = QGuiApplication::instance();
  // Must come first: the next check dereferences app.
  KYX_ASSERT_MSG(app, "No Qt application exists");
  KYX_ASSERT_MSG(QThread::currentThread() == app->thread(), "The clipboard is used outside the main thread");
  return QGuiApplication::clipboard();
}

}  // namespace

void TQtClipboardService::TextSet(const std::string& AText) {
  // The explicit size keeps text after an embedded NUL.
  QtClipboardOfMainThread()->setText(QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())));
}

// Gives an empty string when the clipboard holds no text.
std::string TQtClipboardService::TextGet() { return QtClipboardOfMainThread()->text().toStdString(); }

}  // namespace kyx
