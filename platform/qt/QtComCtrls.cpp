/*
 * Puts a slider and a tab row over a framed page area behind two Windows-style window classes.
 * Each window couples a QWidget with TQtWindow, which handles the events: calls from the control
 * change the widget, and the widget's change signals go back to the control as messages through
 * Deliver. Setters that could raise such a signal block it first, so the control gets no message
 * for a change it made itself. QtComCtrlsRegister has to run before a control of either class
 * creates its window.
 */
#include "platform/qt/QtComCtrls.h"

#include <QPainter>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include <memory>

#include "platform/qt/QtControls.h"
#include "platform/rtl/ComCtrls.h"

namespace kyx {

namespace {

// --- Track bars ------------------------------------------------------------------------

// The thumb's length across the track (the track bar's ThumbLength) as the
// style's slider thickness.
class TQtComThumbStyle : public QProxyStyle {
public:
  // With 0 the base style decides the thickness.
  int ThumbLength = 0;

  int pixelMetric(PixelMetric AMetric, const QStyleOption* AOption, const QWidget* AWidget) const override {
    // Both metrics get the same answer, so that the handle and the room reserved for it agree: a
    // ThumbLength of 20 returns 20 for either.
    if (ThumbLength > 0 && (AMetric == PM_SliderThickness || AMetric == PM_SliderControlThickness)) return ThumbLength;
    return QProxyStyle::pixelMetric(AMetric, AOption, AWidget);
  }
};

// The slider, with the track bar's selection range drawn over its groove.
class TQtComSlider : public QSlider {
public:
  TQtComSlider(Qt::Orientation AOrientation, QWidget* AParent)
      : QSlider(AOrientation, AParent), FThumbStyle(new TQtComThumbStyle) {
    // setStyle does not take ownership; as a child of the slider the style is deleted with it.
    FThumbStyle->setParent(this);
    setStyle(FThumbStyle);
  }

  TQtComThumbStyle* ThumbStyle() const { return FThumbStyle; }
  bool SelShown = false;
  // In position units, not pixels; paintEvent converts them. An end at or before the start draws
  // nothing.
  int SelStart = 0;
  int SelEnd = 0;

protected:
  void paintEvent(QPaintEvent* AEvent) override {
    QSlider::paintEvent(AEvent);
    if (!SelShown || SelEnd <= SelStart) return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    const int span = horizontal ? groove.width() : groove.height();
    // With a range of 0 to 100 and a groove of 200 pixels, a selection from 25 to 75 gives 50 and
    // 150, a band 100 pixels long. If upsideDown is set the two come out as 150 and 50, hence the
    // min and abs below.
    const int from = QStyle::sliderPositionFromValue(minimum(), maximum(), SelStart, span, option.upsideDown);
    const int to = QStyle::sliderPositionFromValue(minimum(), maximum(), SelEnd, span, option.upsideDown);
    const QRect band = horizontal ? QRect(groove.left() + std::min(from, to), groove.top(), std::abs(to - from), groove.height())
                                  : QRect(groove.left(), groove.top() + std::min(from, to), groove.width(), std::abs(to - from));
    QPainter painter(this);
    painter.fillRect(band, palette().color(QPalette::Highlight));
  }

private:
  TQtComThumbStyle* FThumbStyle;
};

// "msctls_trackbar32": position 0 is at the left, or at the top of a
// vertical bar (TBS_VERT); the user's moves reach the control as
// CN_HSCROLL / CN_VSCROLL.
class TQtComTrackBarWindow : public TQtWindow, public ITrackBarWindow {
public:
  TQtComTrackBarWindow(TWinControl& AControl, TQtComSlider* ASlider, uint32_t AStyle)
      : TQtWindow(AControl, ASlider), FSlider(ASlider), FStyle(AStyle) {
    QObject::connect(FSlider, &QSlider::valueChanged, FSignals.get(), [this](int AValue) {
      // The new position travels in LParam; the style given at creation picks the message.
      TMessage message{(FStyle & TBS_VERT) != 0 ? CN_VSCROLL : CN_HSCROLL, 0, AValue, 0};
      Deliver(message);
    });
  }

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent) {
    const bool vertical = (AParams.Style & TBS_VERT) != 0;
    auto* slider = new TQtComSlider(vertical ? Qt::Vertical : Qt::Horizontal, AParent);
    if (vertical) {
      // Qt counts upwards; the track bar's position 0 is at the top.
      slider->setInvertedAppearance(true);
      // The keys have to turn round with the appearance: otherwise Up would raise the value and so
      // move the thumb down.
      slider->setInvertedControls(true);
    }
    return std::make_unique<TQtComTrackBarWindow>(AControl, slider, AParams.Style);
  }

  void RangeSet(int32_t AMin, int32_t AMax) override {
    // setRange pulls the value into the new range: at 80, a range of 0 to 50 moves the slider to
    // 50, and the control hears nothing of it.
    const QSignalBlocker quiet(FSlider);
    FSlider->setRange(AMin, AMax);
  }
  void PositionSet(int32_t AValue) override {
    const QSignalBlocker quiet(FSlider);
    FSlider->setValue(AValue);
  }
  void FrequencySet(int32_t AValue) override {
    FSlider->setTickInterval(AValue);
    // A frequency of 0 still leaves a page step of 1, so that paging moves the thumb.
    FSlider->setPageStep(std::max(AValue, 1));
  }
  int32_t ThumbLength() const override { return FSlider->ThumbStyle()->ThumbLength; }
  void ThumbLengthSet(int32_t AValue) override {
    FSlider->ThumbStyle()->ThumbLength = AValue;
    // The style's answer has changed without Qt noticing, so both the layout and the picture are
    // refreshed by hand.
    FSlider->updateGeometry();
    FSlider->update();
  }
  void TicksSet(TTickMark AMarks, TTickStyle AStyle) override {
    // On a vertical bar Qt reads above as left and below as right. tsNone overrides the marks.
    QSlider::TickPosition position = QSlider::TicksBelow;
    if (AMarks == tmBoth) position = QSlider::TicksBothSides;
    if (AMarks == tmTopLeft) position = QSlider::TicksAbove;
    FSlider->setTickPosition(AStyle == tsNone ? QSlider::NoTicks : position);
  }
  void SelRangeSet(bool AShow, int32_t AStart, int32_t AEnd) override {
    FSlider->SelShown = AShow;
    FSlider->SelStart = AStart;
    FSlider->SelEnd = AEnd;
    FSlider->update();
  }

private:
  TQtComSlider* FSlider;
  uint32_t FStyle;
  // Context object of the connection. It is destroyed before the base class part, which disposes
  // of the slider, so a late signal cannot call into a half-destroyed window.
  std::unique_ptr<QObject> FSignals = std::make_unique<QObject>();
};

// --- Page controls -----------------------------------------------------------------------

// The row of tabs over a framed page area; the pages are the tab sheets'
// own windows, placed by the control.
class TQtComPages : public QWidget {
public:
  explicit TQtComPages(QWidget* AParent) : QWidget(AParent), FTabs(new QTabBar(this)) {
    // paintEvent draws the frame that the tabs stand on, so the tab bar draws no base line.
    FTabs->setDrawBase(false);
    FTabs->setExpanding(false);
  }

  QTabBar* Tabs() const { return FTabs; }

  // Height of the tab row: the tab bar's, or with no tab the height one
  // tab would take, so that pages do not jump when the first tab arrives.
  int TabRowHeight() const {
    if (FTabs->count() > 0) return FTabs->sizeHint().height();
    QTabBar probe;
    // The height depends on the font, so the probe must use this widget's.
    probe.setFont(font());
    probe.addTab(QStringLiteral("X"));
    return probe.sizeHint().height();
  }
  int FrameWidth() const { return style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this); }

protected:
  void resizeEvent(QResizeEvent* AEvent) override {
    QWidget::resizeEvent(AEvent);
    // The tab bar is in no layout and has to be placed by hand.
    FTabs->setGeometry(0, 0, width(), FTabs->sizeHint().height());
  }
  void changeEvent(QEvent* AEvent) override {
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::FontChange) FTabs->setGeometry(0, 0, width(), FTabs->sizeHint().height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts below the tabs: with a height of 200 and a row of 30 it covers y 30 to 199.
    // DisplayRect uses the same row height, so pages and frame agree.
    frame.rect = QRect(0, TabRowHeight(), width(), height() - TabRowHeight());
    frame.lineWidth = FrameWidth();
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarSize = FTabs->sizeHint();
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
  }

private:
  QTabBar* FTabs;
};

// "SysTabControl32": the user's choice of a tab reaches the control as
// CN_NOTIFY with TCN_SELCHANGE.
class TQtComPageControlWindow : public TQtWindow, public IPageControlWindow {
public:
  TQtComPageControlWindow(TWinControl& AControl, TQtComPages* APages) : TQtWindow(AControl, APages), FPages(APages) {
    QObject::connect(FPages->Tabs(), &QTabBar::currentChanged, FSignals.get(), [this](int AIndex) {
      TMessage message{CN_NOTIFY, TCN_SELCHANGE, AIndex, 0};
      Deliver(message);
    });
  }

  static std::unique_ptr<IControlWindow> Make(TWinControl& AControl, const TCreateParams&, QWidget* AParent) {
    return std::make_unique<TQtComPageControlWindow>(AControl, new TQtComPages(AParent));
  }

  void TabsSet(const std::vector<std::string>& ACaptions, int32_t AIndex) override {
    QTabBar* tabs = FPages->Tabs();
    // Qt selects the first tab added by itself, and removing tabs can move the selection; neither
    // is a choice of the user.
    const QSignalBlocker quiet(tabs);
    while (tabs->count() > static_cast<int>(ACaptions.size())) tabs->removeTab(tabs->count() - 1);
    // Existing tabs are renamed in place: going from two captions to three sets two texts and adds
    // one tab.
    for (size_t i = 0; i < ACaptions.size(); ++i) {
      const QString caption = QString::fromStdString(ACaptions[i]);
      if (static_cast<int>(i) < tabs->count())
        tabs->setTabText(static_cast<int>(i), caption);
      else
        tabs->addTab(caption);
    }
    if (AIndex >= 0) tabs->setCurrentIndex(AIndex);
    // New captions can change the row's height without a resize event.
    tabs->setGeometry(0, 0, FPages->width(), tabs->sizeHint().height());
    FPages->update();
  }

  TRect DisplayRect(const TRect& AClient) const override {
    const int32_t frame = FPages->FrameWidth();
    // A client area of 300 by 200 with a frame of 1 and a row of 30 gives left 1, top 31, right
    // 299, bottom 199.
    return TRect{AClient.Left + frame, AClient.Top + FPages->TabRowHeight() + frame, AClient.Right - frame,
                 AClient.Bottom - frame};
  }


private:
  TQtComPages* FPages;
  std::unique_ptr<QObject> FSignals = std::make_unique<QObject>();
};

}  // namespace

void QtComCtrlsRegister() {
  QtWindowClassRegister("msctls_trackbar32", &TQtComTrackBarWindow::Make);
  QtWindowClassRegister("SysTabControl32", &TQtComPageControlWindow::Make);
}

}  // namespace kyx
