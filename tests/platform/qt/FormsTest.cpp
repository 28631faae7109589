/*
 * Exercises the life of a form: its place in the screen's list, closing, showing and activation,
 * and the window made for a frame without a parent. The tests drive the form through its own
 * methods or through the Qt widget that QtWidgetOf returns, then compare the state on both sides.
 * Activation and delayed freeing need a round of events, so those tests process events before they
 * check the outcome.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

#include "platform/rtl/Forms.h"
#include "tests/platform/qt/ControlsTestSupport.h"

namespace kyx::test {
namespace {

class FormsTest : public ControlsQtTest {};

TEST_F(FormsTest, TheScreenListsTheFormsAndForgetsFreedOnes) {
  // Counts are taken relative to this one, so forms that already exist don't disturb the test.
  const int32_t before = Screen()->FormCount();
  auto* a = new TForm(nullptr);
  auto* b = new TForm(nullptr);
  ASSERT_EQ(Screen()->FormCount(), before + 2);
  EXPECT_EQ(Screen()->Forms(before), a);
  EXPECT_EQ(Screen()->Forms(before + 1), b);
  Application()->SetMainForm(a);
  EXPECT_EQ(Application()->MainForm(), a);
  // Freeing the main form clears MainForm, and the later form moves up: with before at 0, b goes
  // from index 1 to 0 and index 1 throws.
  delete a;
  EXPECT_EQ(Application()->MainForm(), nullptr);
  EXPECT_EQ(Screen()->FormCount(), before + 1);
  EXPECT_EQ(Screen()->Forms(before), b);
  EXPECT_THROW(Screen()->Forms(before + 1), EListError);
  delete b;
  EXPECT_EQ(Screen()->FormCount(), before);
}

TEST_F(FormsTest, CloseDoesWhatOnCloseDecides) {
  // Stands in for a form's handlers: Close answers with whatever Action holds at that moment, so
  // one object serves all the cases, and Hide counts its calls.
  struct TCloser : TObject {
    TCloseAction Action = caHide;
    int Hidden = 0;
    void Close(TObject*, TCloseAction& AAction) { AAction = Action; }
    void Hide(TObject*) { ++Hidden; }
  } closer;
  auto* form = new TForm(nullptr);
  form->OnClose = TCloseEvent::Of(&closer, &TCloser::Close);
  form->OnHide = TNotifyEvent::Of(&closer, &TCloser::Hide);
  form->Show();
  ASSERT_TRUE(QtWidgetOf(form)->isVisible());

  closer.Action = caNone;
  QtWidgetOf(form)->close();  // the window system's request goes through OnClose
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(QtWidgetOf(form)->isVisible());

  closer.Action = caHide;
  form->Close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(QtWidgetOf(form)->isVisible());
  EXPECT_EQ(closer.Hidden, 1);

  // Taken while the form is hidden. A hidden form stays in the screen's list, so showing it again
  // leaves the count as it is.
  const int32_t count = Screen()->FormCount();
  form->Show();
  closer.Action = caFree;
  form->Close();  // freed at the next round of events, not inside Close
  EXPECT_EQ(Screen()->FormCount(), count);
  // This round of events frees the form, so the pointer must not be used afterwards and the test
  // has no delete of its own.
  Application()->ProcessMessages();
  EXPECT_EQ(Screen()->FormCount(), count - 1);
}

TEST_F(FormsTest, ABorderlessNoActivateFormShowsWithoutTakingTheActivation) {
  struct TMeasureForm : TForm {
    using TForm::TForm;
    // The base class fills in the parameters first; the flag is then added to its style bits
    // without losing them. It should reach Qt as WA_ShowWithoutActivating.
    void CreateParams(TCreateParams& AParams) override {
      TForm::CreateParams(AParams);
      AParams.ExStyle |= WS_EX_NOACTIVATE;
    }
  };
  auto main = std::make_unique<TForm>(nullptr);
  main->Show();
  QApplication::processEvents();
  QApplication::setActiveWindow(QtWidgetOf(main.get()));
  QApplication::processEvents();
  // The later check means something only if the main form is active before the second one is
  // shown.
  ASSERT_EQ(Screen()->ActiveForm(), main.get());

  auto measure = std::make_unique<TMeasureForm>(nullptr);
  measure->SetBorderStyle(bsNone);
  measure->SetBounds(-100, -100, 1, 1);
  measure->Show();
  QApplication::processEvents();
  QWidget* widget = QtWidgetOf(measure.get());
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
  // A position off the screen and a size of one pixel must reach the widget unchanged.
  EXPECT_EQ(widget->geometry(), QRect(-100, -100, 1, 1));
  EXPECT_EQ(Screen()->ActiveForm(), main.get());
  EXPECT_FALSE(measure->Active());
}

TEST_F(FormsTest, ActivationReachesOnActivateAndTheScreen) {
  int activated = 0;
  int deactivated = 0;
  struct TCounter : TObject {
    int* Count;
    void Fire(TObject*) { ++*Count; }
  } onActivate, onDeactivate;
  // Each counter points to a local of this test, which is declared before the forms and so
  // outlives them.
  onActivate.Count = &activated;
  onDeactivate.Count = &deactivated;
  auto a = std::make_unique<TForm>(nullptr);
  auto b = std::make_unique<TForm>(nullptr);
  a->OnActivate = TNotifyEvent::Of(&onActivate, &TCounter::Fire);
  a->OnDeactivate = TNotifyEvent::Of(&onDeactivate, &TCounter::Fire);
  a->Show();
  b->Show();
  QApplication::processEvents();  // the window system's activations of the shows
  // Activation is set explicitly, so the result doesn't depend on which form the shows left
  // active.
  QApplication::setActiveWindow(QtWidgetOf(a.get()));
  QApplication::processEvents();
  EXPECT_TRUE(a->Active());
  EXPECT_EQ(Screen()->ActiveForm(), a.get());
  QApplication::setActiveWindow(QtWidgetOf(b.get()));
  QApplication::processEvents();
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(Screen()->ActiveForm(), b.get());
  // At least one, not exactly one, since the shows may already have caused activations of their
  // own.
  EXPECT_GE(activated, 1);
  EXPECT_GE(deactivated, 1);
  // A freed active form is no longer the screen's.
  b.reset();
  // Activation may pass to the remaining form or to none; both are accepted, but not the freed
  // form.
  EXPECT_TRUE(Screen()->ActiveForm() == nullptr || Screen()->ActiveForm() == a.get());
}

TEST_F(FormsTest, AFrameWithoutParentGetsAWindowButIsNeverShown) {
  auto frame = std::make_unique<TFrame>(nullptr);
  auto* child = new TWinControl(frame.get());
  child->SetParent(frame.get());
  // Asking for the child's handle also creates the frame's, though nothing asks for that directly.
  child->HandleNeeded();
  ASSERT_TRUE(frame->HandleAllocated());
  EXPECT_FALSE(frame->Showing());
  EXPECT_FALSE(QtWidgetOf(frame.get())->isVisible());
  EXPECT_FALSE(child->Showing());
}

}  // namespace
}  // namespace kyx::test
