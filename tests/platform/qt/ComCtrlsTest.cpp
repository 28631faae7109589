/*
 * Drives a track bar and a page control from both sides, through their own setters and through the
 * Qt widget behind them, and checks that the two agree. The track bar cases compare range,
 * position and number of notifications with the QSlider, then send it a click and a wheel turn.
 * The page control cases compare sheets, captions and visibility with the QTabBar found inside its
 * widget. Controls are owned by the fixture's form, and a widget pointer holds only until the
 * control makes its window again, so it is fetched after placing or recreating.
 */
#include <gtest/gtest.h>

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "platform/rtl/ComCtrls.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/qt/StdCtrlsTestSupport.h"

namespace kyx::test {
namespace {

class ComCtrlsTest : public StdCtrlsQtTest {};

// The slider's own style option: its range, position, ticks and direction.
QStyleOptionSlider ComCtrlsSliderOption(QSlider* ASlider) {
  // Built by hand because QSlider's own initStyleOption is protected. The style places groove and
  // handle from these values, so the option has to be taken after the slider has its final size,
  // range and position.
  QStyleOptionSlider option;
  option.initFrom(ASlider);
  option.orientation = ASlider->orientation();
  option.minimum = ASlider->minimum();
  option.maximum = ASlider->maximum();
  option.sliderPosition = ASlider->sliderPosition();
  option.sliderValue = ASlider->value();
  option.tickPosition = ASlider->tickPosition();
  option.tickInterval = ASlider->tickInterval();
  // A QSlider that is not inverted has its minimum at the left when horizontal but at the bottom
  // when vertical. For the style, upside down means the maximum comes first, hence the negation in
  // the vertical case.
  option.upsideDown = ASlider->orientation() == Qt::Horizontal ? ASlider->invertedAppearance()
                                                                 : !ASlider->invertedAppearance();
  return option;
}

// A track bar that counts its change notifications.
class TComCtrlsBar : public TTrackBar {
public:
  using TTrackBar::TTrackBar;
  int32_t Changes = 0;
  // When true, DoMouseWheel claims the wheel without asking the inherited handling.
  bool WheelHandled = false;

protected:
  void Changed() override {
    // Changed is virtual, so the count also rises when a setter is called through a TTrackBar
    // reference, as the table of range cases does.
    ++Changes;
    TTrackBar::Changed();
  }
  bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) override {
    if (WheelHandled) return true;
    return TTrackBar::DoMouseWheel(AShift, AWheelDelta, AMousePos);
  }
};

TEST_F(ComCtrlsTest, TrackBarRangeAndPositionRules) {
  struct TCase {
    const char* Name;
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no std::function.
    void (*Act)(TTrackBar&);
    int32_t Min, Max, Position, Changes;
  };
  // Each case starts from Min 0, Max 10, Position 5.
  const TCase cases[] = {
      {"Min above Max is ignored", [](TTrackBar& b) { b.SetMin(11); }, 0, 10, 5, 0},
      {"Max below Min is ignored", [](TTrackBar& b) { b.SetMax(-1); }, 0, 10, 5, 0},
      {"Min equal to Max is taken", [](TTrackBar& b) { b.SetMin(10); }, 10, 10, 10, 1},
      {"Min past the position moves it", [](TTrackBar& b) { b.SetMin(7); }, 7, 10, 7, 1},
      {"Max below the position moves it", [](TTrackBar& b) { b.SetMax(2); }, 0, 2, 2, 1},
      {"a position above Max is limited", [](TTrackBar& b) { b.SetPosition(250); }, 0, 10, 10, 1},
      {"a position below Min is limited", [](TTrackBar& b) { b.SetPosition(-3); }, 0, 10, 0, 1},
      {"the same position changes nothing", [](TTrackBar& b) { b.SetPosition(5); }, 0, 10, 5, 0},
      {"a range around the position keeps it", [](TTrackBar& b) { b.SetMax(400); }, 0, 400, 5, 0},
  };
  // Without a window the rules can only come from the control's stored values; with one, the
  // QSlider has its own limiting and must end at the same three numbers.
  for (bool windowed : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (windowed ? ", with window" : ", without window"));
      auto* bar = new TComCtrlsBar(Form.get());
      // Only the position is set: Min 0 and Max 10 are what a new track bar has. It is set before
      // the window is made, so making the window has to carry it over.
      bar->SetPosition(5);
      if (windowed) Place(bar, 10, 10, 200, 40);
      // Setting up already changed the position, so the count starts again here and covers the
      // case's single call.
      bar->Changes = 0;
      // Changes counts moves of the position, not of the range. SetMin(7) lifts position 5 to 7
      // and counts one; SetMax(400) leaves it at 5 and counts none.
      c.Act(*bar);
      EXPECT_EQ(bar->Min(), c.Min);
      EXPECT_EQ(bar->Max(), c.Max);
      EXPECT_EQ(bar->Position(), c.Position);
      EXPECT_EQ(bar->Changes, c.Changes);
      if (windowed) {
        auto* slider = qobject_cast<QSlider*>(QtWidgetOf(bar));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), c.Min);
        EXPECT_EQ(slider->maximum(), c.Max);
        EXPECT_EQ(slider->value(), c.Position);
      }
      delete bar;
    }
  }
}

TEST_F(ComCtrlsTest, TrackBarUserMovesReachChangedAndVerticalPositionZeroIsAtTheTop) {
  for (TTrackBarOrientation orientation : {trHorizontal, trVertical}) {
    SCOPED_TRACE(int(orientation));
    auto* bar = new TComCtrlsBar(Form.get());
    bar->SetOrientation(orientation);
    // The maximum has to be raised before the position is set: with the initial Max of 10, a
    // position of 50 would be limited to 10.
    bar->SetMax(100);
    bar->SetFrequency(10);
    bar->SetPosition(50);
    if (orientation == trHorizontal)
      Place(bar, 10, 10, 300, 40);
    else
      Place(bar, 10, 10, 40, 250);
    StdCtrlsCounter changes;
    bar->OnChange = changes.Event();
    QWidget* widget = QtWidgetOf(bar);

    // A click on the track near position 0 pages towards it: left, or top.
    auto* slider = qobject_cast<QSlider*>(widget);
    const QStyleOptionSlider option = ComCtrlsSliderOption(slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    // Three pixels inside the groove's beginning, centred across it. For the vertical bar that is
    // the top, where an uninverted QSlider would have its maximum, so a falling position proves
    // the direction.
    const QPoint nearZero = orientation == trHorizontal ? QPoint(groove.left() + 3, groove.center().y())
                                                        : QPoint(groove.center().x(), groove.top() + 3);
    StdCtrlsClick(widget, nearZero);
    // Only the direction is checked, because the test sets no page size.
    EXPECT_LT(bar->Position(), 50);
    EXPECT_EQ(bar->Position(), qobject_cast<QSlider*>(widget)->value());
    // The move starts in the widget and is taken over by the control; writing the value back must
    // not raise a second notification.
    EXPECT_EQ(changes.Count, 1);
    delete bar;
  }
}

TEST_F(ComCtrlsTest, TrackBarWheelGoesToDoMouseWheelFirst) {
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled);
    auto* bar = Place(new TComCtrlsBar(Form.get()), 10, 10, 200, 40);
    bar->SetPosition(5);
    bar->WheelHandled = handled;
    bar->Changes = 0;
    QWidget* widget = QtWidgetOf(bar);
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel, in Qt's eighths of a degree. The
    // pixel delta stays empty.
    QWheelEvent wheel(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
    // Handled by the control: the slider's own step does not happen.
    EXPECT_EQ(bar->Position() != 5, !handled);
    // An unhandled notch moves the position in one change, however far the slider steps; a handled
    // one changes nothing.
    EXPECT_EQ(bar->Changes, handled ? 0 : 1);
    delete bar;
  }
}

TEST_F(ComCtrlsTest, TrackBarThumbLengthIsTheHandlesThicknessAndSurvivesANewWindow) {
  auto* bar = Place(new TTrackBar(Form.get()), 10, 10, 250, 60);
  bar->SetThumbLength(32);
  EXPECT_EQ(bar->ThumbLength(), 32);
  auto* slider = qobject_cast<QSlider*>(QtWidgetOf(bar));
  const QStyleOptionSlider option = ComCtrlsSliderOption(slider);
  // On a horizontal slider the handle's height is its extent across the groove, which is the one
  // the thumb length sets.
  const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
  EXPECT_EQ(handle.height(), 32);

  bar->SetOrientation(trVertical);  // makes the window again, width and height exchanged
  // The bar was placed as 250 x 60, so the exchange gives 60 x 250.
  EXPECT_EQ(bar->Width(), 60);
  EXPECT_EQ(bar->Height(), 250);
  // The recreated window brings a new QSlider, so the widget is looked up again below and the
  // earlier pointer is not used.
  bar->HandleNeeded();
  EXPECT_EQ(bar->ThumbLength(), 32);
  EXPECT_EQ(qobject_cast<QSlider*>(QtWidgetOf(bar))->orientation(), Qt::Vertical);
}

// --- Page controls ----------------------------------------------------------------------

TEST_F(ComCtrlsTest, PageControlShowsTheActiveSheetInTheAreaBelowTheTabs) {
  auto* pages = Place(new TPageControl(Form.get()), 10, 10, 300, 200);
  TTabSheet* sheets[3];
  for (int i = 0; i < 3; ++i) {
    sheets[i] = new TTabSheet(Form.get());
    sheets[i]->SetCaption("Page " + std::to_string(i));
    // Sheets are numbered from zero in the order they join, which the page index of the third one
    // confirms.
    sheets[i]->SetPageControl(pages);
  }
  EXPECT_EQ(pages->PageCount(), 3);
  EXPECT_EQ(sheets[2]->PageIndex(), 2);
  pages->SetActivePage(sheets[1]);
  auto* tabs = QtWidgetOf(pages)->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(2), QString("Page 2"));
  EXPECT_EQ(tabs->currentIndex(), 1);

  // Every sheet has the area under the tab row, inside the frame.
  const int frame = QtWidgetOf(pages)->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // With frame width f and tab row height h the area is (f, h + f, 300 - f, 200 - f). The height
  // comes from the tab bar's size hint, so it follows the style and the font.
  const TRect area{frame, tabs->sizeHint().height() + frame, 300 - frame, 200 - frame};
  for (TTabSheet* sheet : sheets) EXPECT_EQ(sheet->BoundsRect(), area);
  TRect client = pages->ClientRect();
  // Works in place: the full client rectangle goes in and the part left for the sheets comes out.
  pages->AdjustClientRect(client);
  EXPECT_EQ(client, area);
  EXPECT_TRUE(sheets[1]->Visible());
  EXPECT_FALSE(sheets[0]->Visible());
  EXPECT_FALSE(sheets[2]->Visible());

  // The page control grows: the sheets follow.
  pages->SetBounds(10, 10, 360, 240);
  // Sheet 0 is hidden here, so hidden sheets are resized too. In the height, area.Top already
  // holds the tab row and the upper frame, which leaves one more frame to subtract.
  EXPECT_EQ(sheets[0]->Width(), 360 - 2 * frame);
  EXPECT_EQ(sheets[0]->Height(), 240 - area.Top - frame);

  // The user's tab.
  StdCtrlsCounter changes;
  // Attached after SetActivePage, so the count of one belongs to the tab change alone.
  pages->OnChange = changes.Event();
  tabs->setCurrentIndex(2);
  EXPECT_EQ(pages->ActivePage(), sheets[2]);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_TRUE(sheets[2]->Visible());
  EXPECT_FALSE(sheets[1]->Visible());
}

TEST_F(ComCtrlsTest, PageControlTabsFollowCaptionsVisibilityAndRemovedSheets) {
  auto* pages = Place(new TPageControl(Form.get()), 10, 10, 300, 200);
  TTabSheet* sheets[3];
  for (int i = 0; i < 3; ++i) {
    sheets[i] = new TTabSheet(Form.get());
    sheets[i]->SetCaption(std::string(1, char('A' + i)));
    sheets[i]->SetPageControl(pages);
  }
  auto* tabs = QtWidgetOf(pages)->findChild<QTabBar*>();
  sheets[0]->SetCaption("First");
  EXPECT_EQ(tabs->tabText(0), QString("First"));
  sheets[1]->SetTabVisible(false);
  // The hidden sheet loses its tab but stays a page, so tab index 1 now stands for page index 2.
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), QString("C"));

  // With a hidden tab the user's second tab is the third sheet.
  tabs->setCurrentIndex(1);
  EXPECT_EQ(pages->ActivePage(), sheets[2]);

  // The order is now the hidden-tab sheet, "First", "C"; a sheet without a tab can still be moved.
  // Valid indexes are 0 to 2, so 3 raises.
  sheets[1]->SetPageIndex(0);
  EXPECT_EQ(pages->Pages(0), sheets[1]);
  EXPECT_THROW(pages->Pages(3), EListError);

  // Freeing the active sheet activates the one after it (or before, at the end).
  delete sheets[2];
  EXPECT_EQ(pages->PageCount(), 2);
  // The freed sheet was the last page, so the one before it takes over, at index 1 of the two that
  // remain.
  EXPECT_EQ(pages->ActivePage(), sheets[0]);
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  sheets[0]->SetPageControl(nullptr);
  EXPECT_EQ(pages->PageCount(), 1);
  EXPECT_EQ(sheets[0]->PageIndex(), -1);
  // The remaining sheet has no tab, yet it becomes the active page.
  EXPECT_EQ(pages->ActivePage(), sheets[1]);

  // The page control goes first; its sheet must not find it afterwards.
  delete pages;
  EXPECT_EQ(sheets[0]->PageControl(), nullptr);
}

}  // namespace
}  // namespace kyx::test
