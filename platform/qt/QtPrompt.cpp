#include "platform/qt/QtPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <map>

#include "platform/rtl/Threads.h"

namespace kyx {

namespace {

QMessageBox::Icon IconOf(TMsgDlgType AType) {
  switch (AType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

QAbstractButton* ButtonAdd(QMessageBox& ABox, TMsgDlgBtn AButton) {
  switch (AButton) {
    case mbYes: return ABox.addButton(QMessageBox::Yes);
    case mbNo: return ABox.addButton(QMessageBox::No);
    case mbOK: return ABox.addButton(QMessageBox::Ok);
    case mbCancel: return ABox.addButton(QMessageBox::Cancel);
    case mbAbort: return ABox.addButton(QMessageBox::Abort);
    case mbRetry: return ABox.addButton(QMessageBox::Retry);
    case mbIgnore: return ABox.addButton(QMessageBox::Ignore);
    case mbNoToAll: return ABox.addButton(QMessageBox::NoToAll);
    case mbYesToAll: return ABox.addButton(QMessageBox::YesToAll);
    case mbHelp: return ABox.addButton(QMessageBox::Help);
    case mbClose: return ABox.addButton(QMessageBox::Close);
    // Qt has no standard buttons for these; they carry the platform's texts.
    case mbAll:
    case mbTryAgain:
    case mbContinue:
      return ABox.addButton(QString::fromStdString(IPromptService::DefaultButtonCaption(AButton)),
                            QMessageBox::AcceptRole);
  }
  return nullptr;
}

TModalResult BoxShow(const TPromptRequest& ARequest) {
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(ARequest.Caption));
  box.setText(QString::fromStdString(ARequest.Text));
  box.setIcon(IconOf(ARequest.DlgType));
  box.setWindowModality(Qt::ApplicationModal);
  const TModalResult escape = PromptEscapeResult(ARequest);
  std::map<QAbstractButton*, TMsgDlgBtn> buttons;
  for (TMsgDlgBtn b : ARequest.Buttons.ToVector()) {
    QAbstractButton* button = ButtonAdd(box, b);
    buttons[button] = b;
    if (b == ARequest.DefaultButton) {
      if (auto* push = qobject_cast<QPushButton*>(button)) box.setDefaultButton(push);
    }
    // Escape and the window's close button press this one.
    if (ModalResultOf(b) == escape) box.setEscapeButton(button);
  }
  box.exec();
  const auto found = buttons.find(box.clickedButton());
  return found != buttons.end() ? ModalResultOf(found->second) : escape;
}

std::string ButtonText(TMsgDlgBtn AButton) {
  QMessageBox box;
  QAbstractButton* button = ButtonAdd(box, AButton);
  return button ? button->text().toStdString() : std::string();
}

}  // namespace

TModalResult TQtPromptService::Show(const TPromptRequest& ARequest) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) return TConsolePromptService().Show(ARequest);
  if (QThread::currentThread() == app->thread()) return BoxShow(ARequest);
  // Widgets live on the user-interface thread only; the calling thread waits
  // as every worker does that hands work to it.
  TModalResult result = mrCancel;
  TThread::Synchronize(TThread::CurrentThread(), [&] { result = BoxShow(ARequest); });
  return result;
}

std::string TQtPromptService::ButtonCaption(TMsgDlgBtn AButton) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<QApplication*>(app)) return IPromptService::ButtonCaption(AButton);
  if (QThread::currentThread() == app->thread()) return ButtonText(AButton);
  std::string result;
  TThread::Synchronize(TThread::CurrentThread(), [&] { result = ButtonText(AButton); });
  return result;
}

}  // namespace kyx
