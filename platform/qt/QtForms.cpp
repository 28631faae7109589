#include "platform/qt/QtForms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QWidget>

#include "platform/rtl/Forms.h"

namespace kyx {

namespace {

QWidget* QtFormWidgetMake(const TCreateParams& AParams) {
  Qt::WindowFlags flags = Qt::Window;
  if (AParams.Style & WS_POPUP) flags |= Qt::FramelessWindowHint;
  if (AParams.ExStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  if (AParams.ExStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
  if (AParams.ExStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  auto* widget = new QWidget(nullptr, flags);
  if (AParams.ExStyle & WS_EX_NOACTIVATE) widget->setAttribute(Qt::WA_ShowWithoutActivating);
  widget->setWindowTitle(QString::fromStdString(AParams.Caption));
  return widget;
}

}  // namespace

TQtFormWindow::TQtFormWindow(TCustomForm& AForm, const TCreateParams& AParams)
    : TQtWindow(AForm, QtFormWidgetMake(AParams)), FForm(AForm), FNoActivate((AParams.ExStyle & WS_EX_NOACTIVATE) != 0) {}

TQtFormWindow::~TQtFormWindow() = default;

void TQtFormWindow::VisibleSet(bool AValue) {
  if (!AValue) {
    Widget()->hide();
    return;
  }
  Widget()->show();
  if (!FNoActivate) {
    Widget()->raise();
    Widget()->activateWindow();
  }
}

bool TQtFormWindow::EventFilter(QEvent* AEvent) {
  switch (AEvent->type()) {
    case QEvent::Close:
      // The form decides (OnClose); its own Hide or release follows.
      AEvent->ignore();
      FForm.CloseQuery();
      return true;
    case QEvent::ActivationChange:
      // A window that must not take the activation never counts as the
      // active form, whatever the window system says.
      if (FNoActivate) return false;
      if (!Widget()->isActiveWindow()) {
        // Nor does it take the activation from the form that has it.
        auto* now = dynamic_cast<TQtFormWindow*>(TQtWindow::Of(QApplication::activeWindow()));
        if (now != nullptr && now->FNoActivate) return false;
      }
      FForm.ActiveChanged(Widget()->isActiveWindow());
      return false;
    default:
      return false;
  }
}

std::unique_ptr<IControlWindow> QtFormWindowCreate(TWinControl& AControl, const TCreateParams& AParams) {
  if (auto* form = dynamic_cast<TCustomForm*>(&AControl)) return std::make_unique<TQtFormWindow>(*form, AParams);
  // Another control without parent: a plain top-level window, never shown.
  return std::make_unique<TQtWindow>(AControl, QtFormWidgetMake(AParams));
}

}  // namespace kyx
