#include "platform/qt/QtStdCtrls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCursor>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/qt/QtComCtrls.h"
#include "platform/qt/QtControls.h"
#include "platform/rtl/StdCtrls.h"

namespace kyx {

namespace {

QString QtStdText(const std::string& AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

// The horizontal alignment of a button's caption: BS_LEFT, BS_RIGHT,
// BS_CENTER; without any, ADefault.
Qt::Alignment QtStdButtonAlignment(uint32_t AStyle, Qt::Alignment ADefault) {
  switch (AStyle & BS_CENTER) {
    case BS_LEFT: return Qt::AlignLeft;
    case BS_RIGHT: return Qt::AlignRight;
    case BS_CENTER: return Qt::AlignHCenter;
    default: return ADefault;
  }
}

// --- Buttons -----------------------------------------------------------------------

// What the button widgets share: the caption's alignment, the image and
// the hand-over of clicks and toggles to the control.
struct TQtStdButtonLook {
  Qt::Alignment Alignment = Qt::AlignHCenter;
  QPixmap Image;
  int32_t MarginLeft = 0;
  int32_t MarginRight = 0;
  // The user's click (push buttons) or the toggle a click asks for
  // (checkable buttons); the control decides what changes.
  std::function<void()> Clicked;
};

// Draws a caption (and the image, left of it) into ARect with the look's
// alignment, as a button's label.
void QtStdButtonLabelDraw(QPainter& APainter, QWidget* AWidget, const QStyleOptionButton& AOption, QRect ARect,
                          const TQtStdButtonLook& ALook) {
  if (!ALook.Image.isNull()) {
    const QSize size = ALook.Image.deviceIndependentSize().toSize();
    const QRect image(ARect.left() + ALook.MarginLeft, ARect.top() + (ARect.height() - size.height()) / 2, size.width(),
                      size.height());
    APainter.drawPixmap(image, ALook.Image);
    ARect.setLeft(image.right() + 1 + ALook.MarginRight);
  }
  AWidget->style()->drawItemText(&APainter, ARect, static_cast<int>(ALook.Alignment | Qt::AlignVCenter) | Qt::TextShowMnemonic,
                                 AOption.palette, AOption.state & QStyle::State_Enabled, AOption.text,
                                 QPalette::ButtonText);
}

// The push button, also the push-like look of check boxes and radio
// buttons (then checkable, its toggle handed to the control). The look
// lives with the widget, which may outlive its window by an event.
class TQtStdPushButton : public QPushButton {
public:
  explicit TQtStdPushButton(QWidget* AParent) : QPushButton(AParent) {}
  TQtStdButtonLook Look;

protected:
  void nextCheckState() override {
    if (Look.Clicked) Look.Clicked();
  }
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    QtStdButtonLabelDraw(painter, this, option, contents, Look);
  }
};

// Check boxes and radio buttons: the toggle goes to the control; a caption
// aligned other than left is drawn here.
template <class TBase, QStyle::SubElement AIndicator, QStyle::SubElement AContents, QStyle::PrimitiveElement APrimitive>
class TQtStdCheckButton : public TBase {
public:
  explicit TQtStdCheckButton(QWidget* AParent) : TBase(AParent) {}
  TQtStdButtonLook Look;

protected:
  void nextCheckState() override {
    if (Look.Clicked) Look.Clicked();
  }
  void paintEvent(QPaintEvent* AEvent) override {
    if (Look.Alignment == Qt::AlignLeft) {
      TBase::paintEvent(AEvent);
      return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    this->initStyleOption(&option);
    QStyleOptionButton indicator = option;
    indicator.rect = this->style()->subElementRect(AIndicator, &option, this);
    painter.drawPrimitive(APrimitive, indicator);
    const QRect contents = this->style()->subElementRect(AContents, &option, this);
    QtStdButtonLabelDraw(painter, this, option, contents, Look);
  }
};

using TQtStdCheckBox = TQtStdCheckButton<QCheckBox, QStyle::SE_CheckBoxIndicator, QStyle::SE_CheckBoxContents,
                                         QStyle::PE_IndicatorCheckBox>;
using TQtStdRadioButton = TQtStdCheckButton<QRadioButton, QStyle::SE_RadioButtonIndicator,
                                            QStyle::SE_RadioButtonContents, QStyle::PE_IndicatorRadioButton>;

// "BUTTON": push button, check box or radio button by the kind bits.
class TQtStdButtonWindow : public TQtWindow, public IButtonWindow {
public:
  TQtStdButtonWindow(TWinControl& AControl, const TCreateParams& AParams, QAbstractButton* AButton,
                     TQtStdButtonLook& ALook)
      : TQtWindow(AControl, AButton), FLook(ALook), FButton(AButton) {
    const uint32_t kind = AParams.Style & BS_TYPEMASK;
    const bool checkable = kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON;
    const bool boxed = checkable && (AParams.Style & BS_PUSHLIKE) == 0;
    FLook.Alignment = QtStdButtonAlignment(AParams.Style, boxed ? Qt::AlignLeft : Qt::AlignHCenter);
    if (checkable) {
      FButton->setCheckable(true);
      FButton->setAutoExclusive(false);
      if (auto* check = qobject_cast<QCheckBox*>(FButton)) check->setTristate(true);
    }
    // Every click of a button (mouse, space, animated) passes nextCheckState.
    FLook.Clicked = [this] { Notify(); };
  }
  ~TQtStdButtonWindow() override { FLook.Clicked = nullptr; }

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent) {
    const uint32_t kind = AParams.Style & BS_TYPEMASK;
    if ((AParams.Style & BS_PUSHLIKE) != 0 || kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
      auto* button = new TQtStdPushButton(AParent);
      return std::make_unique<TQtStdButtonWindow>(AControl, AParams, button, button->Look);
    }
    if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
      auto* button = new TQtStdRadioButton(AParent);
      return std::make_unique<TQtStdButtonWindow>(AControl, AParams, button, button->Look);
    }
    auto* button = new TQtStdCheckBox(AParent);
    return std::make_unique<TQtStdButtonWindow>(AControl, AParams, button, button->Look);
  }

  void TextSet(const std::string& AValue) override { FButton->setText(QtStdText(AValue)); }

  void CheckStateSet(TCheckBoxState AValue) override {
    const QSignalBlocker quiet(FButton);
    if (auto* check = qobject_cast<QCheckBox*>(FButton)) {
      static constexpr Qt::CheckState states[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
      check->setCheckState(states[AValue]);
    } else {
      FButton->setChecked(AValue != cbUnchecked);
    }
  }

  void ImageSet(const std::vector<uint32_t>* AImage, int32_t AWidth, int32_t AHeight,
                const TImageMargins& AMargins) override {
    if (AImage == nullptr || AWidth <= 0 || AHeight <= 0) {
      FLook.Image = QPixmap();
    } else {
      const QImage image(reinterpret_cast<const uchar*>(AImage->data()), AWidth, AHeight, AWidth * 4,
                         QImage::Format_ARGB32_Premultiplied);
      FLook.Image = QPixmap::fromImage(image.copy());
    }
    FLook.MarginLeft = AMargins.Left();
    FLook.MarginRight = AMargins.Right();
    FButton->update();
  }


private:
  void Notify() {
    TMessage message{CN_COMMAND, BN_CLICKED, 0, 0};
    Deliver(message);
  }

  TQtStdButtonLook& FLook;
  QAbstractButton* FButton;
  // Context of the signal connections: they end with the window.
};

// --- Edits ----------------------------------------------------------------------------

// "EDIT": a line edit, or a plain-text edit with ES_MULTILINE.
class TQtStdEditWindow : public TQtWindow, public IEditWindow {
public:
  TQtStdEditWindow(TWinControl& AControl, QLineEdit* AEdit) : TQtWindow(AControl, AEdit), FLine(AEdit) {
    QObject::connect(AEdit, &QLineEdit::textEdited, FSignals.get(),
                     [this](const QString& AText) { Control().WindowTextChanged(AText.toStdString()); });
  }
  TQtStdEditWindow(TWinControl& AControl, QPlainTextEdit* AEdit) : TQtWindow(AControl, AEdit), FPlain(AEdit) {
    QObject::connect(AEdit, &QPlainTextEdit::textChanged, FSignals.get(), [this] {
      if (!FSettingText) Control().WindowTextChanged(FPlain->toPlainText().toStdString());
    });
  }

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent) {
    Qt::Alignment alignment = Qt::AlignLeft;
    if ((AParams.Style & 0x3u) == ES_CENTER) alignment = Qt::AlignHCenter;
    if ((AParams.Style & 0x3u) == ES_RIGHT) alignment = Qt::AlignRight;
    // Without WS_BORDER the box has no frame (BorderStyle bsNone).
    const bool framed = (AParams.Style & WS_BORDER) != 0;
    if ((AParams.Style & ES_MULTILINE) != 0) {
      auto* edit = new QPlainTextEdit(AParent);
      edit->setReadOnly((AParams.Style & ES_READONLY) != 0);
      if (!framed) edit->setFrameShape(QFrame::NoFrame);
      return std::make_unique<TQtStdEditWindow>(AControl, edit);
    }
    auto* edit = new QLineEdit(AParent);
    edit->setAlignment(alignment | Qt::AlignVCenter);
    edit->setReadOnly((AParams.Style & ES_READONLY) != 0);
    edit->setFrame(framed);
    return std::make_unique<TQtStdEditWindow>(AControl, edit);
  }

  void TextSet(const std::string& AValue) override {
    if (FLine != nullptr) {
      FLine->setText(QtStdText(AValue));
      return;
    }
    FSettingText = true;
    FPlain->setPlainText(QtStdText(AValue));
    FSettingText = false;
  }

  void ReadOnlySet(bool AValue) override {
    if (FLine != nullptr)
      FLine->setReadOnly(AValue);
    else
      FPlain->setReadOnly(AValue);
  }
  bool Modified() const override { return FLine != nullptr ? FLine->isModified() : FPlain->document()->isModified(); }
  void ModifiedSet(bool AValue) override {
    if (FLine != nullptr)
      FLine->setModified(AValue);
    else
      FPlain->document()->setModified(AValue);
  }
  void SelectAll() override {
    if (FLine != nullptr)
      FLine->selectAll();
    else
      FPlain->selectAll();
  }
  int32_t SelStart() const override {
    if (FLine != nullptr) return FLine->hasSelectedText() ? FLine->selectionStart() : FLine->cursorPosition();
    return FPlain->textCursor().selectionStart();
  }
  int32_t SelLength() const override {
    if (FLine != nullptr) return FLine->selectionLength();
    const QTextCursor cursor = FPlain->textCursor();
    return cursor.selectionEnd() - cursor.selectionStart();
  }
  void SelectionSet(int32_t AStart, int32_t ALength) override {
    if (FLine != nullptr) {
      const int32_t length = static_cast<int32_t>(FLine->text().size());
      const int32_t start = std::clamp(AStart, 0, length);
      const int32_t count = std::clamp(ALength, 0, length - start);
      if (count == 0)
        FLine->setCursorPosition(start);
      else
        FLine->setSelection(start, count);
      return;
    }
    // The document's last position is its character count less the closing
    // paragraph separator.
    const int32_t length = std::max(0, static_cast<int32_t>(FPlain->document()->characterCount()) - 1);
    const int32_t start = std::clamp(AStart, 0, length);
    const int32_t count = std::clamp(ALength, 0, length - start);
    QTextCursor cursor = FPlain->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(start + count, QTextCursor::KeepAnchor);
    FPlain->setTextCursor(cursor);
  }

private:
  QLineEdit* FLine = nullptr;
  QPlainTextEdit* FPlain = nullptr;
  bool FSettingText = false;
  std::unique_ptr<QObject> FSignals = std::make_unique<QObject>();
};

// --- Combo boxes ------------------------------------------------------------------------

class TQtStdComboBox : public QComboBox {
public:
  using QComboBox::QComboBox;
  std::function<void(intptr_t)> Notify;

  void showPopup() override {
    if (Notify) Notify(CBN_DROPDOWN);
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    if (Notify) Notify(CBN_CLOSEUP);
  }
};

// "COMBOBOX": editable unless CBS_DROPDOWNLIST.
class TQtStdComboBoxWindow : public TQtWindow, public IComboBoxWindow {
public:
  TQtStdComboBoxWindow(TWinControl& AControl, TQtStdComboBox* ACombo) : TQtWindow(AControl, ACombo), FCombo(ACombo) {
    FCombo->Notify = [this](intptr_t ACode) {
      TMessage message{CN_COMMAND, ACode, 0, 0};
      Deliver(message);
    };
    QObject::connect(FCombo, &QComboBox::activated, FSignals.get(), [this](int AIndex) {
      TMessage message{CN_COMMAND, CBN_SELCHANGE, AIndex, 0};
      Deliver(message);
    });
    if (QLineEdit* edit = FCombo->lineEdit()) {
      QObject::connect(edit, &QLineEdit::textEdited, FSignals.get(), [this](const QString& AText) {
        Control().WindowTextChanged(AText.toStdString());
        TMessage message{CN_COMMAND, CBN_EDITCHANGE, 0, 0};
        Deliver(message);
      });
    }
  }

  ~TQtStdComboBoxWindow() override { FCombo->Notify = nullptr; }

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent) {
    auto* combo = new TQtStdComboBox(AParent);
    combo->setEditable((AParams.Style & CBS_TYPEMASK) != CBS_DROPDOWNLIST);
    // Items come from the control; the user's typing does not add any.
    combo->setInsertPolicy(QComboBox::NoInsert);
    return std::make_unique<TQtStdComboBoxWindow>(AControl, combo);
  }

  void TextSet(const std::string& AValue) override {
    if (FCombo->isEditable()) {
      const QSignalBlocker quiet(FCombo);
      FCombo->setEditText(QtStdText(AValue));
    }
  }

  bool ItemInsert(int32_t AIndex, const std::string& AText) override {
    if (FCombo->count() >= FCombo->maxCount()) return false;
    const TKept kept(*FCombo);
    FCombo->insertItem(AIndex < 0 ? FCombo->count() : AIndex, QtStdText(AText));
    return true;
  }
  void ItemDelete(int32_t AIndex) override {
    const TKept kept(*FCombo);
    FCombo->removeItem(AIndex);
  }
  void ItemsClear() override {
    const TKept kept(*FCombo);
    FCombo->clear();
  }
  void ItemIndexSet(int32_t AValue) override {
    const QSignalBlocker quiet(FCombo);
    const QString text = FCombo->currentText();
    FCombo->setCurrentIndex(AValue);
    if (AValue < 0 && FCombo->isEditable()) FCombo->setEditText(text);
  }
  void DropDownCountSet(int32_t AValue) override { FCombo->setMaxVisibleItems(AValue); }
  bool DroppedDown() const override { return FCombo->view()->isVisible(); }
  void DroppedDownSet(bool AValue) override {
    if (AValue == DroppedDown()) return;
    if (AValue)
      FCombo->showPopup();
    else
      FCombo->hidePopup();
  }
  int32_t DroppedWidth() const override { return FDroppedWidth; }
  void DroppedWidthSet(int32_t AValue) override {
    FDroppedWidth = AValue;
    FCombo->view()->setMinimumWidth(AValue);
  }
  void UpdatesEnabledSet(bool AValue) override { FCombo->setUpdatesEnabled(AValue); }

private:
  // Keeps the selection and the edit text while the items change: the
  // control, not Qt, decides what is selected.
  class TKept {
  public:
    explicit TKept(QComboBox& ACombo)
        : FCombo(ACombo), FQuiet(&ACombo), FIndex(ACombo.currentIndex()), FText(ACombo.currentText()) {}
    ~TKept() {
      if (FIndex < 0) FCombo.setCurrentIndex(-1);
      if (FCombo.isEditable()) FCombo.setEditText(FText);
    }

  private:
    QComboBox& FCombo;
    QSignalBlocker FQuiet;
    int FIndex;
    QString FText;
  };

  TQtStdComboBox* FCombo;
  int32_t FDroppedWidth = 0;
  std::unique_ptr<QObject> FSignals = std::make_unique<QObject>();
};

// --- Static texts -----------------------------------------------------------------------

// The text of a "STATIC" window, drawn by its styles.
class TQtStdStatic : public QFrame {
public:
  TQtStdStatic(QWidget* AParent, uint32_t AStyle) : QFrame(AParent), FStyle(AStyle) {
    if ((AStyle & SS_SUNKEN) != 0) {
      setFrameStyle(QFrame::Panel | QFrame::Sunken);
      setLineWidth(1);
    } else if ((AStyle & WS_BORDER) != 0) {
      setFrameStyle(QFrame::Box | QFrame::Plain);
      setLineWidth(1);
    }
  }

  void TextSet(const QString& AText) {
    FText = AText;
    update();
  }
  const QString& Text() const { return FText; }

  // The text as drawn into AWidth pixels: with an ellipsis style, shortened
  // to fit on one line.
  QString Shown(const QFontMetrics& AMetrics, int AWidth) const {
    const QString text = Plain();
    const uint32_t ellipsis = FStyle & SS_ELLIPSISMASK;
    if (ellipsis == 0 || AMetrics.horizontalAdvance(text) <= AWidth) return text;
    const QString dots(QChar(0x2026));
    if (ellipsis == SS_ENDELLIPSIS) return AMetrics.elidedText(text, Qt::ElideRight, AWidth);
    if (ellipsis == SS_WORDELLIPSIS) {
      // Whole words, then the ellipsis.
      for (qsizetype end = text.lastIndexOf(' '); end > 0; end = text.lastIndexOf(' ', end - 1)) {
        const QString candidate = text.left(end) + dots;
        if (AMetrics.horizontalAdvance(candidate) <= AWidth) return candidate;
      }
      return AMetrics.elidedText(text, Qt::ElideRight, AWidth);
    }
    // Path ellipsis: the last part of the path stays, the ellipsis replaces
    // what does not fit before it.
    const qsizetype separator = std::max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
    if (separator < 0) return AMetrics.elidedText(text, Qt::ElideLeft, AWidth);
    const QString tail = text.mid(separator);
    QString head = text.left(separator);
    while (!head.isEmpty() && AMetrics.horizontalAdvance(head + dots + tail) > AWidth) head.chop(1);
    return head + dots + tail;
  }

  int Flags() const {
    int flags = Qt::AlignTop;
    switch (FStyle & SS_TYPEMASK) {
      case SS_CENTER: flags |= Qt::AlignHCenter; break;
      case SS_RIGHT: flags |= Qt::AlignRight; break;
      default: flags |= Qt::AlignLeft; break;
    }
    if ((FStyle & SS_TYPEMASK) != SS_LEFTNOWORDWRAP && (FStyle & SS_ELLIPSISMASK) == 0) flags |= Qt::TextWordWrap;
    if ((FStyle & SS_NOPREFIX) == 0) flags |= Qt::TextShowMnemonic;
    return flags;
  }

protected:
  void paintEvent(QPaintEvent* AEvent) override {
    QFrame::paintEvent(AEvent);
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, Flags(), palette(), isEnabled(), Shown(fontMetrics(), area.width()),
                          QPalette::WindowText);
  }

private:
  // Without the no-prefix style, "&&" stands for "&" and a single "&" marks
  // the next character; the ellipsis is measured on the shown characters.
  QString Plain() const {
    if ((FStyle & SS_NOPREFIX) != 0 || (FStyle & SS_ELLIPSISMASK) == 0) return FText;
    QString shown;
    for (qsizetype i = 0; i < FText.size(); ++i) {
      if (FText[i] == '&' && i + 1 < FText.size()) ++i;
      shown.append(FText[i]);
    }
    return shown;
  }

  uint32_t FStyle;
  QString FText;
};

class TQtStdStaticWindow : public TQtWindow {
public:
  TQtStdStaticWindow(TWinControl& AControl, TQtStdStatic* AStatic) : TQtWindow(AControl, AStatic), FStatic(AStatic) {}

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent) {
    return std::make_unique<TQtStdStaticWindow>(AControl, new TQtStdStatic(AParent, AParams.Style));
  }

  void TextSet(const std::string& AValue) override { FStatic->TextSet(QtStdText(AValue)); }

private:
  TQtStdStatic* FStatic;
};

}  // namespace

void QtStdCtrlsRegister() {
  QtWindowClassRegister("BUTTON", &TQtStdButtonWindow::Make);
  QtWindowClassRegister("EDIT", &TQtStdEditWindow::Make);
  QtWindowClassRegister("COMBOBOX", &TQtStdComboBoxWindow::Make);
  QtWindowClassRegister("STATIC", &TQtStdStaticWindow::Make);
  QtComCtrlsRegister();
}

}  // namespace kyx
