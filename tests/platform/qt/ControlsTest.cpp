/*
 * Checks the base behaviour of controls and forms against the Qt widgets made for them: when
 * windows come into being, which messages a control sees and in what order, how parents and
 * children are moved, freed, focused and painted. The usual pattern is to set up stored state,
 * make the window by showing the form or asking for a handle, and then compare control and widget.
 * Message order is observed by replacing a control's window procedure, so such a hook has to be in
 * place before the action. A form declared in a test frees its controls at the end, after locals
 * declared later are already gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QEventPoint>
#include <QImage>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/rtl/Forms.h"
#include "tests/platform/qt/ControlsTestSupport.h"

namespace kyx::test {
namespace {

// The messages the logs watch; what else a control receives stays out of the comparisons, so the
// expected lists are complete for these six only.
const std::vector<uint32_t> CGeometryMessages{WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_MOVE, WM_SIZE, WM_SETFONT};

// A self-painted control that fills its client area and counts resizes.
class TControlsFilled : public TCustomControl {
public:
  explicit TControlsFilled(TComponent* AOwner, TColor AFill = clRed) : TCustomControl(AOwner), FFill(AFill) {}
  int32_t Resizes = 0;

protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(FFill);
    Canvas()->FillRect(ClientRect());
  }
  void Resize() override {
    // Counted before the inherited call, so the count does not depend on what that does.
    ++Resizes;
    TCustomControl::Resize();
  }

private:
  TColor FFill;
};

// A window-less control that paints beyond its own bounds (the parent must
// clip it).
class TControlsGraphic : public TGraphicControl {
public:
  explicit TControlsGraphic(TComponent* AOwner) : TGraphicControl(AOwner) {}

protected:
  void Paint() override {
    // Reaches far past both the control and its parent, so a lost clip shows up as blue pixels
    // where none are expected.
    Canvas()->Brush()->SetColor(clBlue);
    Canvas()->FillRect(TRect{-50, -50, 500, 500});
  }
};

class ControlsTest : public ControlsQtTest {};

TEST_F(ControlsTest, WindowsAreMadeOnlyWhenNeededAndTakeTheStoredState) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(10, 20, 150, 60);
  panel->SetCaption("P");
  panel->SetEnabled(false);
  EXPECT_FALSE(form->HandleAllocated());
  EXPECT_FALSE(panel->HandleAllocated());
  // Bounds are given as position and size but read back as edges: 10 + 150 = 160 and 20 + 60 = 80.
  // No window is needed for that.
  EXPECT_EQ(panel->BoundsRect(), (TRect{10, 20, 160, 80}));

  panel->HandleNeeded();  // the parent's window comes first
  ASSERT_TRUE(form->HandleAllocated());
  ASSERT_TRUE(panel->HandleAllocated());
  QWidget* widget = QtWidgetOf(panel);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->parentWidget(), QtWidgetOf(form.get()));
  EXPECT_EQ(widget->geometry(), QRect(10, 20, 150, 60));
  EXPECT_FALSE(widget->isEnabled());
  // The stored state is visible, but a Qt widget counts as visible only when its ancestors are
  // shown as well.
  EXPECT_FALSE(widget->isVisible());  // the form is not shown
  EXPECT_FALSE(panel->Showing());

  form->Show();
  EXPECT_TRUE(form->Showing());
  EXPECT_TRUE(panel->Showing());
  EXPECT_TRUE(widget->isVisible());

  // A child that joins a shown parent gets its window at once; a hidden one
  // does not.
  auto* later = new TPanel(form.get());
  auto* hidden = new TPanel(form.get());
  // Set before joining the parent: the shown form would otherwise make the window at once.
  hidden->SetVisible(false);
  later->SetParent(form.get());
  hidden->SetParent(form.get());
  EXPECT_TRUE(later->HandleAllocated());
  EXPECT_FALSE(hidden->HandleAllocated());
}

TEST_F(ControlsTest, NoControlServiceRaisesWhenAWindowIsNeeded) {
  // Replaces the fixture's service with none. The form is declared after it and therefore freed
  // first, while the slot is still empty.
  TServiceScope<IControlService> none(ControlServiceSlot, nullptr);
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(1, 2, 30, 40);  // bounds alone need no window
  EXPECT_THROW(form->HandleNeeded(), ENotSupportedException);
  // The failed attempt leaves no half-made handle behind.
  EXPECT_FALSE(form->HandleAllocated());
}

// What a replaced window procedure sees, for a control whose window is
// hidden (Qt would defer its move and resize events) and for a shown one.
class ControlsWindowProcTest : public ControlsQtTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ControlsWindowProcTest, SeesGeometryMessagesAfterTheControlsOwnHandling) {
  const bool shown = GetParam();
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(100, 100, 400, 300);
  auto* control = new TControlsFilled(form.get());
  control->SetParent(form.get());
  control->SetBounds(5, 6, 70, 30);
  // Hooked before the form is shown or a handle asked for, so the messages sent while the window
  // is being made are caught too.
  ControlsMessageLog log(*control, CGeometryMessages);
  if (shown) form->Show();

  // When the form is shown the window already exists and this changes nothing; when hidden it is
  // made here. Both ways must give the same sequence.
  control->HandleNeeded();
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SETFONT}));
  QWidget* widget = QtWidgetOf(control);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->isVisible(), shown);

  struct TCase {
    TRect Bounds;
    std::vector<uint32_t> Expected;
  };
  // Each case starts from the bounds the one before left. From (5, 6) with 70 x 30 the first
  // changes position and size, the second widens 80 to 90, the third only moves, and the fourth
  // repeats the third.
  const TCase cases[] = {
      {{15, 26, 15 + 80, 26 + 33}, {WM_NCCALCSIZE, WM_MOVE, WM_SIZE}},
      {{15, 26, 15 + 90, 26 + 33}, {WM_NCCALCSIZE, WM_SIZE}},
      {{1, 2, 1 + 90, 2 + 33}, {WM_NCCALCSIZE, WM_MOVE}},
      {{1, 2, 1 + 90, 2 + 33}, {}},  // unchanged: nothing
  };
  for (const TCase& c : cases) {
    log.Clear();
    const int32_t resizes = control->Resizes;
    control->SetBoundsRect(c.Bounds);
    EXPECT_EQ(log.Messages(), c.Expected);
    // The control and its widget had the new bounds before the log saw
    // the message, and Resize ran once per size change.
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.Bounds, c.Bounds);
    EXPECT_EQ(widget->geometry(), QRect(c.Bounds.Left, c.Bounds.Top, c.Bounds.Width(), c.Bounds.Height()));
    // Derived from the expected messages, so a case that only moves the control also demands that
    // Resize stays silent.
    const bool sized = std::find(c.Expected.begin(), c.Expected.end(), WM_SIZE) != c.Expected.end();
    EXPECT_EQ(control->Resizes, resizes + (sized ? 1 : 0));
  }

  log.Clear();
  // A negative height is the em height in pixels, so -20 becomes a pixel size of 20. Giving the
  // control its own font also ends its use of the parent's.
  control->Font()->SetHeight(-20);
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{WM_SETFONT}));
  EXPECT_FALSE(control->ParentFont());
  EXPECT_EQ(widget->font().pixelSize(), 20);

  // A resize of a shown form that comes from outside (the user drags its
  // frame) reaches the form's window procedure too.
  if (shown) {
    ControlsMessageLog formLog(*form, CGeometryMessages);
    // Resizing the widget bypasses SetBounds, so the change must travel from Qt to the form. No
    // WM_MOVE is expected, since the position stays.
    QtWidgetOf(form.get())->resize(410, 320);
    EXPECT_EQ(form->Width(), 410);
    EXPECT_EQ(form->Height(), 320);
    EXPECT_EQ(formLog.Messages(), (std::vector<uint32_t>{WM_NCCALCSIZE, WM_SIZE}));
  }

  log.Clear();
  delete control;  // the window goes while the control is still whole
  // A single WM_DESTROY and no geometry messages: the window is not moved or resized on its way
  // out.
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{WM_DESTROY}));
}

INSTANTIATE_TEST_SUITE_P(HiddenAndShown, ControlsWindowProcTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Shown" : "Hidden"; });

TEST_F(ControlsTest, RecreateWndMakesTheWindowsAgainAndKeepsTheState) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* outer = new TPanel(form.get());
  outer->SetParent(form.get());
  outer->SetBounds(3, 4, 200, 100);
  auto* inner = new TPanel(form.get());
  inner->SetParent(outer);
  inner->SetBounds(7, 8, 50, 20);
  inner->SetHint("tip");
  inner->SetShowHint(true);
  form->Show();
  // Hooked after showing, so the first making of the windows is not in the logs. The hooks belong
  // to the controls and keep working across the new windows.
  ControlsMessageLog outerLog(*outer, CGeometryMessages);
  ControlsMessageLog innerLog(*inner, CGeometryMessages);
  QWidget* before = QtWidgetOf(outer);

  outer->RecreateWnd();

  // The child's window goes first, the recreated parent reports its making
  // as a new window does, and the child, showing, is made again.
  EXPECT_EQ(outerLog.Messages(),
            (std::vector<uint32_t>{WM_DESTROY, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SETFONT}));
  EXPECT_EQ(innerLog.Messages(),
            (std::vector<uint32_t>{WM_DESTROY, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SETFONT}));
  QWidget* after = QtWidgetOf(outer);
  // Checked before use, because the geometry and parent checks below go through this pointer.
  ASSERT_NE(after, nullptr);
  EXPECT_NE(TQtWindow::Of(after), nullptr);
  EXPECT_EQ(after->geometry(), QRect(3, 4, 200, 100));
  QWidget* innerWidget = QtWidgetOf(inner);
  ASSERT_NE(innerWidget, nullptr);
  EXPECT_EQ(innerWidget->parentWidget(), after);
  EXPECT_EQ(innerWidget->geometry(), QRect(7, 8, 50, 20));
  // Hint, bounds and visibility live in the control, and the new widget is filled from there.
  EXPECT_EQ(innerWidget->toolTip(), QString("tip"));
  EXPECT_TRUE(innerWidget->isVisible());
  (void)before;

  // Nothing happens to a control without a window.
  auto* windowless = new TPanel(form.get());
  windowless->SetVisible(false);
  windowless->SetParent(form.get());
  windowless->RecreateWnd();
  EXPECT_FALSE(windowless->HandleAllocated());
}

TEST_F(ControlsTest, FreeingAControlNotifiesItsSubscribersAndFreesItsChildren) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(nullptr);  // not owned: the parent frees it
  panel->SetParent(form.get());
  // Has no owner either, so only its parent can free it; deleting the panel must reach it.
  auto* child = new TPanel(nullptr);
  child->SetParent(panel);

  // Collects the controls in the order their removal is announced.
  struct TWatcher : TComponent {
    using TComponent::TComponent;
    std::vector<TComponent*> Removed;
    void Notification(TComponent* AComponent, TOperation AOperation) override {
      // The inherited handling runs first, so the component's own bookkeeping is done before the
      // entry is added.
      TComponent::Notification(AComponent, AOperation);
      if (AOperation == opRemove) Removed.push_back(AComponent);
    }
  } watcher(nullptr);
  // The watcher neither owns these panels nor shares an owner with them, so it hears of their end
  // only by subscribing.
  panel->FreeNotification(&watcher);
  child->FreeNotification(&watcher);
  form->Show();
  ASSERT_TRUE(child->HandleAllocated());

  delete panel;
  // The children go first, while their parent is still whole.
  EXPECT_EQ(watcher.Removed, (std::vector<TComponent*>{child, panel}));
  // The freed panel has taken itself out of the form's list, so the form will not free it a second
  // time.
  EXPECT_EQ(form->ControlCount(), 0);
}

TEST_F(ControlsTest, ParentingRulesAndTheirErrors) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* a = new TPanel(form.get());
  auto* b = new TPanel(form.get());
  a->SetName("A");
  a->SetParent(form.get());
  b->SetParent(a);
  // The panel b already sits in a, so this would close a ring; a control as its own parent is the
  // shortest such ring. Both are refused, and the old parent stays.
  EXPECT_THROW(a->SetParent(b), EInvalidOperation);
  EXPECT_THROW(a->SetParent(a), EInvalidOperation);
  EXPECT_EQ(a->Parent(), form.get());
  // True although b is not a direct child: the search goes up through a.
  EXPECT_TRUE(form->ContainsControl(b));
  // The form has one direct child, a, at index 0, since b is counted in a.
  EXPECT_THROW(form->Controls(1), EListError);
  EXPECT_EQ(GetParentForm(b), form.get());

  // Moving a windowed control to another windowed parent keeps its window.
  form->Show();
  QWidget* widget = QtWidgetOf(b);
  ASSERT_NE(widget, nullptr);
  b->SetParent(form.get());
  // The same widget is moved, not a new one made, so pointers to it stay valid.
  EXPECT_EQ(QtWidgetOf(b), widget);
  EXPECT_EQ(widget->parentWidget(), QtWidgetOf(form.get()));
  // Qt hides a widget when its parent is changed, so it has to be shown again after the move.
  EXPECT_TRUE(widget->isVisible());
}

TEST_F(ControlsTest, ScreenCoordinatesFollowTheParentsAsQtMapsThem) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(100, 50, 300, 200);
  auto* box = new TGroupBox(form.get());
  box->SetParent(form.get());
  box->SetBounds(10, 20, 150, 100);
  auto* inner = new TPanel(form.get());
  inner->SetParent(box);
  inner->SetBounds(3, 4, 40, 30);
  // Worked out from stored bounds while no window exists: 100 + 10 + 3 + 1 = 114 and 50 + 20 + 4 +
  // 2 = 76. The group box's frame adds nothing.
  EXPECT_EQ(inner->ClientToScreen(TPoint{1, 2}), (TPoint{114, 76}));
  EXPECT_EQ(inner->ScreenToClient(TPoint{114, 76}), (TPoint{1, 2}));

  form->Show();
  // Once windows exist the same question is put to Qt, so the two ways of calculating must not
  // drift apart.
  const QPoint qt = QtWidgetOf(inner)->mapToGlobal(QPoint(1, 2));
  EXPECT_EQ(inner->ClientToScreen(TPoint{1, 2}), (TPoint{qt.x(), qt.y()}));
}

TEST_F(ControlsTest, NegativeSizesBecomeZero) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  // Both sizes are limited to zero separately, and the call raises nothing.
  panel->SetBounds(5, 5, -10, -1);
  EXPECT_EQ(panel->Width(), 0);
  EXPECT_EQ(panel->Height(), 0);
  form->SetClientWidth(333);
  form->SetClientHeight(222);
  EXPECT_EQ(form->ClientRect(), (TRect{0, 0, 333, 222}));
}

TEST_F(ControlsTest, TouchBecomesPointerMessagesInScreenCoordinates) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(200, 100, 300, 200);
  auto* control = new TControlsFilled(form.get());
  control->SetParent(form.get());
  control->SetBounds(20, 30, 100, 50);
  form->Show();
  struct TPointerLog : TObject {
    TWndMethod Saved;
    std::vector<std::pair<uint32_t, TPoint>> Seen;
    void Proc(TMessage& AMessage) {
      // The control handles the message before it is noted, so the log does not alter what the
      // control does.
      Saved(AMessage);
      // The position is taken from LParam only for these four, since other messages carry
      // something else there.
      if (AMessage.Msg == WM_GESTURENOTIFY || AMessage.Msg == WM_POINTERUPDATE || AMessage.Msg == WM_POINTERUP ||
          AMessage.Msg == WM_POINTERCAPTURECHANGED)
        Seen.emplace_back(AMessage.Msg, LParamToPoint(AMessage.LParam));
    }
  } log;
  log.Saved = control->WindowProc();
  control->WindowProcSet(TWndMethod::Of(&log, &TPointerLog::Proc));

  QWidget* widget = QtWidgetOf(control);
  QPointingDevice device("kyx touch", 4711, QInputDevice::DeviceType::TouchScreen,
                         QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
  // One finger with a fixed id, so begin, update and end belong to one touch.
  auto send = [&](QEvent::Type AType, QEventPoint::State AState, QPoint ALocal) {
    const QPointF global = widget->mapToGlobal(QPointF(ALocal));
    QEventPoint point(1, AState, QPointF(ALocal), global);
    QTouchEvent event(AType, &device, Qt::NoModifier, QList<QEventPoint>{point});
    QApplication::sendEvent(widget, &event);
  };
  send(QEvent::TouchBegin, QEventPoint::State::Pressed, QPoint(5, 6));
  send(QEvent::TouchUpdate, QEventPoint::State::Updated, QPoint(9, 6));
  send(QEvent::TouchEnd, QEventPoint::State::Released, QPoint(9, 7));
  send(QEvent::TouchBegin, QEventPoint::State::Pressed, QPoint(1, 1));
  // A cancelled touch ends without a release.
  send(QEvent::TouchCancel, QEventPoint::State::Released, QPoint(1, 1));

  auto screen = [&](int32_t AX, int32_t AY) { return control->ClientToScreen(TPoint{AX, AY}); };
  // A press gives two messages, the gesture notice and then a first update. A lifted finger ends
  // with WM_POINTERUP, a cancelled one with WM_POINTERCAPTURECHANGED.
  const std::vector<std::pair<uint32_t, TPoint>> expected{
      {WM_GESTURENOTIFY, screen(5, 6)},  {WM_POINTERUPDATE, screen(5, 6)},
      {WM_POINTERUPDATE, screen(9, 6)},  {WM_POINTERUP, screen(9, 7)},
      {WM_GESTURENOTIFY, screen(1, 1)},  {WM_POINTERUPDATE, screen(1, 1)},
      {WM_POINTERCAPTURECHANGED, screen(1, 1)},
  };
  EXPECT_EQ(log.Seen, expected);
  // Fixes the numbers once, since the list above uses the control's own conversion: 200 + 20 + 5 =
  // 225 and 100 + 30 + 6 = 136.
  EXPECT_EQ(screen(5, 6), (TPoint{225, 136}));
  // The log is declared after the form and so destroyed before it. Left in place, the hook would
  // be called on a dead object while the form frees the control.
  control->WindowProcSet(log.Saved);
}

// A windowed control on a line edit of a class registered for the test,
// which notes the widget's text right after its inherited handling of each
// typed character.
class TControlsLineEdit : public TWinControl {
public:
  using TWinControl::TWinControl;
  std::vector<std::string> TextAfterChar;

protected:
  void CreateParams(TCreateParams& AParams) override {
    // The inherited call fills the record first; the class name set after it then decides which
    // registered maker builds the widget.
    TWinControl::CreateParams(AParams);
    AParams.WinClassName = "KYXTESTLINEEDIT";
  }
  void WndProc(TMessage& AMessage) override {
    // The text is read only after the inherited handling, so an entry proves that the character
    // was already in the widget by then.
    TWinControl::WndProc(AMessage);
    if (AMessage.Msg == WM_CHAR)
      TextAfterChar.push_back(static_cast<QLineEdit*>(QtWidgetOf(this))->text().toStdString());
  }
};

TEST_F(ControlsTest, TheWidgetHandlesInputInsideDefaultHandlerAsTheChainLeftIt) {
  // Has to be registered before the form is shown, because the window is looked up by this name
  // when it is made.
  QtWindowClassRegister("KYXTESTLINEEDIT", [](TWinControl& AControl, const TCreateParams&, QWidget* AParent) {
    return std::make_unique<TQtWindow>(AControl, new QLineEdit(AParent));
  });
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TControlsLineEdit(form.get());
  edit->SetParent(form.get());
  edit->SetBounds(0, 0, 80, 24);
  form->Show();
  struct TFilter : TObject {
    TWndMethod Saved;
    void Proc(TMessage& AMessage) {
      // Returning without calling Saved ends the chain: neither the control nor its widget learns
      // of the character.
      if (AMessage.Msg == WM_CHAR && AMessage.WParam == 'x') return;  // swallowed
      // Changes the message on its way down. The line edit ends up with the changed character, so
      // it cannot have been given the key event before the chain ran.
      if (AMessage.Msg == WM_CHAR && AMessage.WParam == ',') AMessage.WParam = '.';
      Saved(AMessage);
    }
  } filter;
  filter.Saved = edit->WindowProc();
  edit->WindowProcSet(TWndMethod::Of(&filter, &TFilter::Proc));

  auto *widget = static_cast<QLineEdit*>(QtWidgetOf(edit));
  const std::pair<Qt::Key, const char*> typed[] = {{Qt::Key_1, "1"}, {Qt::Key_Comma, ","}, {Qt::Key_X, "x"}, {Qt::Key_5, "5"}};
  for (const auto& [key, text] : typed) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &event);
  }
  // "1" passes, "," becomes ".", "x" is dropped and "5" passes.
  EXPECT_EQ(widget->text(), QString("1.5"));
  // Each character was in the widget when the control's handling returned
  // from its inherited call; the swallowed one never reached the control.
  EXPECT_EQ(edit->TextAfterChar, (std::vector<std::string>{"1", "1.", "1.5"}));
  // The filter is destroyed before the form, so the control gets its own procedure back first.
  edit->WindowProcSet(filter.Saved);
}

// A windowed control that notes every dialog character offered to it and
// takes its own accelerator.
class TControlsAccelerated : public TWinControl {
public:
  TControlsAccelerated(TComponent* AOwner, char16_t AAccel) : TWinControl(AOwner), FAccel(AAccel) {}
  std::u16string Offered;

protected:
  void WndProc(TMessage& AMessage) override {
    if (AMessage.Msg == CM_DIALOGCHAR) {
      // Noted before the decision, so the list also holds characters this control then turns down.
      Offered.push_back(static_cast<char16_t>(AMessage.WParam));
      if (AMessage.WParam == FAccel) {
        // A result other than zero reports the character as taken. Returning here also keeps it
        // from going on to the inherited handling.
        AMessage.Result = 1;
        return;
      }
    }
    TWinControl::WndProc(AMessage);
  }

private:
  char16_t FAccel;
};

// A widget that keeps the text of the key presses it gets, or leaves them.
class TControlsKeyWidget : public QWidget {
public:
  using QWidget::QWidget;
  QString Typed;
  // False makes the widget leave key presses unused, as one that takes no text would.
  bool Takes = true;

protected:
  void keyPressEvent(QKeyEvent* AEvent) override {
    // A key event arrives accepted, so keeping the text is enough to take it; leaving it needs the
    // explicit ignore.
    if (Takes)
      Typed += AEvent->text();
    else
      AEvent->ignore();
  }
};

class TControlsKeyControl : public TWinControl {
public:
  using TWinControl::TWinControl;

protected:
  void CreateParams(TCreateParams& AParams) override {
    TWinControl::CreateParams(AParams);
    AParams.WinClassName = "KYXTESTKEYWIDGET";
  }
};

TEST_F(ControlsTest, DialogCharactersGoToTheFormsControlsDepthFirstAndATakenOneIsEaten) {
  QtWindowClassRegister("KYXTESTKEYWIDGET", [](TWinControl& AControl, const TCreateParams&, QWidget* AParent) {
    return std::make_unique<TQtWindow>(AControl, new TControlsKeyWidget(AParent));
  });
  auto form = std::make_unique<TForm>(nullptr);
  // The focused control joins first, and the others follow in the order they are meant to be
  // asked.
  auto* typing = new TControlsKeyControl(form.get());
  typing->SetParent(form.get());
  typing->SetBounds(0, 0, 80, 24);
  // The first taker of "s" sits inside a panel, before a sibling of the
  // panel that would take it too.
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(0, 30, 80, 40);
  // Deeper than the next one but earlier in order. A search that looked at the form's direct
  // children first would reach the later sibling before it.
  auto* inner = new TControlsAccelerated(form.get(), u's');
  inner->SetParent(panel);
  auto* after = new TControlsAccelerated(form.get(), u's');
  after->SetParent(form.get());
  auto* other = new TControlsAccelerated(form.get(), u'k');
  other->SetParent(form.get());
  form->Show();
  QApplication::setActiveWindow(QtWidgetOf(form.get()));
  typing->SetFocus();
  QApplication::processEvents();
  // The test stops here without focus, since the cases assume the key events start at the focused
  // control.
  ASSERT_TRUE(typing->Focused());
  auto* widget = static_cast<TControlsKeyWidget*>(QtWidgetOf(typing));
  struct TCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Text;
    bool WidgetTakes;
    // An empty string means the control was not asked, which is how the table shows where the
    // search ended.
    std::u16string Inner, After, Other;  // offered to each
    const char* Typed;                    // what the widget got
    bool Accepted;
  };
  // With Alt the controls are asked before the widget, without it only after the widget has left
  // the key. Alt+K runs through inner and after before other takes it, so each holds one "k";
  // Alt+S stops at inner.
  const TCase cases[] = {
      {"taken by the first, depth first", Qt::Key_S, Qt::AltModifier, "s", true, u"s", u"", u"", "", true},
      {"taken by the last", Qt::Key_K, Qt::AltModifier, "k", true, u"k", u"k", u"k", "", true},
      {"taken by none: the widget gets it", Qt::Key_X, Qt::AltModifier, "x", true, u"x", u"x", u"x", "x", true},
      {"plain, the widget takes it: not offered", Qt::Key_S, Qt::NoModifier, "s", true, u"", u"", u"", "s", true},
      {"plain, the widget leaves it: offered", Qt::Key_S, Qt::NoModifier, "s", false, u"s", u"", u"", "", true},
      {"plain, left and taken by none", Qt::Key_X, Qt::NoModifier, "x", false, u"x", u"x", u"x", "", false},
      {"Ctrl+Alt: not offered", Qt::Key_S, Qt::AltModifier | Qt::ControlModifier, "s", false, u"", u"", u"", "",
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    inner->Offered.clear();
    after->Offered.clear();
    other->Offered.clear();
    widget->Typed.clear();
    widget->Takes = c.WidgetTakes;
    QKeyEvent event(QEvent::KeyPress, c.Key, c.Modifiers, c.Text);
    QApplication::sendEvent(widget, &event);
    EXPECT_EQ(inner->Offered, c.Inner);
    EXPECT_EQ(after->Offered, c.After);
    EXPECT_EQ(other->Offered, c.Other);
    EXPECT_EQ(widget->Typed, QString(c.Typed));
    // Stays unaccepted only if neither the widget nor a control took the key.
    EXPECT_EQ(event.isAccepted(), c.Accepted);
  }
}

TEST_F(ControlsTest, FocusFollowsSetFocusAndFailsOnHiddenControls) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* a = new TControlsFilled(form.get());
  auto* b = new TControlsFilled(form.get());
  a->SetParent(form.get());
  b->SetParent(form.get());
  // Hidden from the start, so the refusal comes from the control's stored state and not from a
  // widget.
  b->SetVisible(false);
  EXPECT_FALSE(b->CanFocus());
  EXPECT_THROW(b->SetFocus(), EInvalidOperation);

  int entered = 0;
  struct TEnter : TObject {
    int* Count;
    void Enter(TObject*) { ++*Count; }
  } enter;
  // The handler object only points to the counter, so both must outlive the last focus change the
  // test causes.
  enter.Count = &entered;
  a->OnEnter = TNotifyEvent::Of(&enter, &TEnter::Enter);
  form->Show();
  QApplication::setActiveWindow(QtWidgetOf(form.get()));
  a->SetFocus();
  QApplication::processEvents();
  EXPECT_TRUE(a->Focused());
  EXPECT_EQ(entered, 1);
  // The form's record, the screen's record and the control's own answer must name the same control
  // after one change of focus.
  EXPECT_EQ(form->ActiveControl(), a);
  EXPECT_EQ(Screen()->ActiveForm(), form.get());
  EXPECT_EQ(Screen()->ActiveControl(), a);
}

TEST_F(ControlsTest, ParentFontAndColourReachTheChildrenUntilTheyTakeTheirOwn) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  // Watches only the two notices a parent sends down, so the panel's own later changes do not
  // appear.
  ControlsMessageLog log(*panel, {CM_PARENTCOLORCHANGED, CM_PARENTFONTCHANGED});
  form->Font()->SetHeight(-17);
  form->SetColor(clYellow);
  EXPECT_EQ(panel->Font()->Height(), -17);
  EXPECT_EQ(panel->Color(), clYellow);
  // Taking over the parent's values is not the same as setting them: the links remain, so later
  // changes will still arrive.
  EXPECT_TRUE(panel->ParentFont());
  EXPECT_TRUE(panel->ParentColor());
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{CM_PARENTFONTCHANGED, CM_PARENTCOLORCHANGED}));

  // Setting a value on the panel itself cuts its link to the parent, which is why the form's next
  // changes leave -11 and clAqua alone.
  panel->Font()->SetHeight(-11);
  panel->SetColor(clAqua);
  form->Font()->SetHeight(-30);
  form->SetColor(clLime);
  EXPECT_FALSE(panel->ParentFont());
  EXPECT_FALSE(panel->ParentColor());
  EXPECT_EQ(panel->Font()->Height(), -11);
  EXPECT_EQ(panel->Color(), clAqua);
}

TEST_F(ControlsTest, PaintToDrawsTheControlsAtTheirPlacesClipped) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* control = new TControlsFilled(form.get(), clRed);
  control->SetParent(form.get());
  control->SetBounds(0, 0, 30, 20);
  auto* graphic = new TControlsGraphic(form.get());
  // A control without a window has no widget to paint on, so its parent paints it, over the
  // parent's own red fill.
  graphic->SetParent(control);
  graphic->SetBounds(4, 5, 6, 3);

  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(50, 40);
  bitmap.Canvas()->Brush()->SetColor(clWhite);
  bitmap.Canvas()->FillRect(TRect{0, 0, 50, 40});
  control->PaintTo(*bitmap.Canvas(), 7, 9);

  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 50; ++x) {
      TColor expected = clWhite;
      // The control's 30 x 20 at (7, 9) covers x 7 to 36 and y 9 to 28.
      if (x >= 7 && x < 37 && y >= 9 && y < 29) expected = clRed;
      // Offset by the parent's place: 7 + 4 = 11 up to 17 and 9 + 5 = 14 up to 17. Tested after
      // the red area because it lies inside it.
      if (x >= 11 && x < 17 && y >= 14 && y < 17) expected = clBlue;
      // Asserted rather than expected, so a misplaced paint reports its first pixel and not up to
      // 2000 of them.
      ASSERT_EQ(bitmap.PixelColorGet(x, y), expected) << x << "," << y;
    }
  }
  // The control's canvas measures again once the painting is over.
  EXPECT_GT(control->Canvas()->TextWidth("W"), 0);
}

TEST_F(ControlsTest, PaintingPaintsTheControlOnItsWidget) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* control = new TControlsFilled(form.get(), clGreen);
  control->SetParent(form.get());
  control->SetBounds(0, 0, 16, 12);
  form->Show();
  const QImage image = QtWidgetOf(control)->grab().toImage();
  // Guards the reads below and shows that one image pixel is one pixel of the control.
  ASSERT_EQ(image.width(), 16);
  // clGreen is the half-bright green, unlike Qt::green, so the value is written out.
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(0, 0x80, 0));
  EXPECT_EQ(QColor(image.pixel(15, 11)), QColor(0, 0x80, 0));
}

TEST_F(ControlsTest, AParentBackgroundControlLetsItsParentsColourShow) {
  struct TCase {
    const char* Name;
    bool AtCreation;  // the style is there when the window is made
    bool Later;       // the style after the window exists (applied by CM_COLORCHANGED)
    QColor Seen;  // clBlue is pure blue, clRed pure red
  };
  const TCase cases[] = {
      {"own colour", false, false, Qt::blue},
      {"parent background from the start", true, true, Qt::red},
      {"parent background taken later", false, true, Qt::red},
      {"parent background given up later", true, false, Qt::blue},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetColor(clRed);
    form->SetBounds(0, 0, 40, 30);
    auto* child = new TWinControl(form.get());
    child->SetParent(form.get());
    child->SetBounds(10, 10, 20, 10);
    child->SetColor(clBlue);
    // The style is read as a copy, so the changed set has to be written back.
    const auto styled = [&](bool AOn) {
      TControlStyle style = child->ControlStyle();
      if (AOn)
        style.Include(csParentBackground);
      else
        style.Exclude(csParentBackground);
      child->SetControlStyle(style);
    };
    // Before showing, so that this is the style the window is made with.
    styled(c.AtCreation);
    form->Show();
    // Only the two cases that change their style send the message; the others check the window
    // exactly as it was made.
    if (c.Later != c.AtCreation) {
      styled(c.Later);
      child->Perform(CM_COLORCHANGED);
    }
    // The form is grabbed and not the child, because what shows through the child is painted by
    // the form.
    const QImage image = QtWidgetOf(form.get())->grab().toImage();
    // (15, 15) lies inside the child, which covers x 10 to 29 and y 10 to 19; (5, 5) lies outside
    // and must stay the form's red.
    EXPECT_EQ(QColor(image.pixel(15, 15)), c.Seen);
    EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(Qt::red));
  }
}

TEST_F(ControlsTest, SystemMetricsScaleWithTheDensityAsked) {
  const int32_t atScreen = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_GT(atScreen, 0);
  QStyle* style = QApplication::style();
  EXPECT_EQ(atScreen, style->pixelMetric(QStyle::PM_ScrollBarExtent));
  // Adding 0.5 before the cut rounds to the nearest whole density.
  const int32_t screenDpi = static_cast<int32_t>(QGuiApplication::primaryScreen()->logicalDotsPerInchX() + 0.5);
  // The metric scales in proportion to the screen's density: at a screen density of 96, a width of
  // 16 would become 20 at 120 and 24 at 144.
  for (int32_t dpi : {96, 120, 144})
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CXVSCROLL, dpi), MulDiv(atScreen, dpi, screenDpi)) << dpi;
  EXPECT_EQ(GetSystemMetrics(SM_CXBORDER), style->pixelMetric(QStyle::PM_DefaultFrameWidth));
}

}  // namespace
}  // namespace kyx::test
