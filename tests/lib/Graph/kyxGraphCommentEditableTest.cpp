/*
 * Takes a comment on a graph through its editing cycle: Edit only asks for the editor, the next
 * PaintTo opens a memo over the text, and Enter, Escape or leaving the memo closes it. IsEditing
 * turns true with the request and EditingStarted with the paint, so the tests check the two
 * separately. While the memo is open it holds the typed text, and the comment's own Text changes
 * only on commit. The fixture supplies one comment for each test; its Key helper needs a memo to
 * exist, so Open has to come first.
 */
#include "lib/Graph/kyxGraphCommentEditable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Messages.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/StdCtrls.h"
#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"

namespace kyx {
namespace {

class GraphCommentEditableTest : public GraphCommentsOnGraphTest {
protected:
  // The base SetUp has to run first, since the next line dereferences Graph.
  void SetUp() override {
    GraphCommentsOnGraphTest::SetUp();
    Comment = CommentsTestCommentAdd(*Graph, {40, 50, 240, 150}, "old text");
  }

  // Edit, then the paint that opens the editor.
  TMemo* Open() {
    Comment->Edit();
    Comment->PaintTo(Canvas);
    return Comment->EditorExisting();
  }
  // A key pressed in the memo; answers the key as the memo's own handling
  // would see it (0 when swallowed).
  uintptr_t Key(uint16_t AKey, bool AShift = false) {
    // Hands the message straight to the memo's window procedure, with no message loop in between.
    // The message is a local variable that the handler may alter, which is how a swallowed key
    // becomes visible in WParam.
    TMessage message{WM_KEYDOWN, AKey, AShift ? MK_SHIFT : 0, 0};
    Comment->EditorExisting()->WindowProc()(message);
    return static_cast<uintptr_t>(message.WParam);
  }

  TCommentsTestComment* Comment = nullptr;
  // Records the drawing calls, so that a test can show that something was not drawn.
  TRecordingCanvas Canvas{TRecordingMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9}};
};

TEST_F(GraphCommentEditableTest, EditOpensTheEditorAtTheNextPaintInPlaceOfTheOwnText) {
  Comment->ReadOnlySet(true);
  Comment->Edit();
  EXPECT_FALSE(Comment->IsEditing()) << "read-only";
  Comment->ReadOnlySet(false);

  Comment->Edit();
  EXPECT_TRUE(Comment->IsEditing());
  EXPECT_FALSE(Comment->EditingStarted());
  EXPECT_EQ(Comment->EditorExisting(), nullptr) << "nothing before the paint";

  // The point lies inside the box, 40..240 by 50..150. It is set before the paint so that the
  // missing delete icon below is checked with the mouse over the comment.
  ASSERT_TRUE(Comment->MouseInSelection({100, 100}));
  Comment->PaintTo(Canvas);
  TMemo* memo = Comment->EditorExisting();
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(Comment->EditingStarted());
  EXPECT_TRUE(memo->Visible());
  EXPECT_EQ(memo->Parent(), Graph);
  EXPECT_EQ(memo->Owner(), Graph);
  EXPECT_EQ(memo->Text(), "old text");
  EXPECT_EQ(memo->Font()->Name(), Comment->FontGet()->Name());
  EXPECT_EQ(memo->BorderStyle(), bsNone) << "the memo shows no frame of its own";
  // This is the test's first paint, so an empty record means that this paint drew no text.
  EXPECT_TRUE(Canvas.CallsOf(rckTextOut).empty()) << "the memo covers the text";
  EXPECT_FALSE(Comment->DeleteIconVisible()) << "no delete icon while editing";

  // The display text follows the typing.
  memo->SetText("typed");
  EXPECT_EQ(Comment->DisplayTextGet(), "typed");
  EXPECT_EQ(Comment->Text(), "old text");
}

TEST_F(GraphCommentEditableTest, AGraphThatCannotTakeTheFocusStillOpensTheEditor) {
  Graph->SetEnabled(false);
  TMemo* memo = nullptr;
  // The memo variable is declared outside, because the macro wraps its statement in a block of its
  // own.
  ASSERT_NO_THROW(memo = Open());
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(Comment->EditingStarted());
  EXPECT_TRUE(memo->Visible());
}

TEST_F(GraphCommentEditableTest, PlaceholderAndBlankTextsOpenSelectedWholeOthersWithTheCaretAtTheEnd) {
  // Lengths in the memo's UTF-16 units: "\xC3\xA4" is one.
  const struct {
    std::string Text;
    // The last case shows the difference from bytes: its two umlaut-like letters take two bytes
    // each, giving 12 bytes but 10 units, with the line break counted as one.
    int32_t Units;
    bool SelectedWhole;
  } cases[] = {{"please type HERE comment text", 29, true},
               {"  \t", 3, true},
               {"old text", 8, false},
               {"Gr\xC3\xBC\xC3\x9F" "e\nzwei", 10, false}};
  for (const auto& tc : cases) {
    Comment->TextSet(tc.Text);
    TMemo* memo = Open();
    ASSERT_NE(memo, nullptr);
    // Selected whole means start 0 and the full length, such as 0 and 29 for the first case;
    // otherwise the caret stands behind the text, such as 8 and 0 for "old text".
    EXPECT_EQ(memo->SelStart(), tc.SelectedWhole ? 0 : tc.Units) << tc.Text;
    EXPECT_EQ(memo->SelLength(), tc.SelectedWhole ? tc.Units : 0) << tc.Text;
    // Closes the editor, so that the next case sets its text on a comment that is not being edited
    // and opens afresh.
    Key(VK_ESCAPE);
  }
}

TEST_F(GraphCommentEditableTest, EnterCommitsEscapeRestoresShiftEnterBreaksTheLineAndLeavingKeepsTheTyping) {
  TCommentsRecorder recorder;
  recorder.Listen(Comment);

  // Enter commits and is swallowed.
  TMemo* memo = Open();
  memo->SetText("first edit");
  EXPECT_EQ(Key(VK_RETURN), 0u);
  EXPECT_EQ(Comment->Text(), "first edit");
  EXPECT_FALSE(memo->Visible());
  EXPECT_FALSE(Comment->IsEditing());
  EXPECT_FALSE(Comment->EditingStarted());
  // One entry for the whole round: opening the editor and typing announce nothing, only the commit
  // does.
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"Text"});

  // Shift+Enter goes on to the memo, which breaks the line; editing goes on.
  recorder.Events.clear();
  memo = Open();
  EXPECT_EQ(Key(VK_RETURN, true), VK_RETURN);
  EXPECT_TRUE(Comment->EditingStarted());
  EXPECT_TRUE(memo->Visible());

  // Escape puts the old text back and commits: nothing changes.
  memo->SetText("discarded");
  EXPECT_EQ(Key(VK_ESCAPE), 0u);
  EXPECT_EQ(Comment->Text(), "first edit");
  EXPECT_FALSE(Comment->IsEditing());
  // The record was cleared before this round, so Shift+Enter, the typing and the Escape together
  // announced nothing.
  EXPECT_TRUE(recorder.Events.empty());

  // Leaving the memo (a click elsewhere) keeps what was typed.
  memo = Open();
  memo->SetText("kept");
  // Sends the message a control gets when it loses the focus, so no real focus change is needed.
  memo->Perform(CM_EXIT);
  EXPECT_EQ(Comment->Text(), "kept");
  EXPECT_FALSE(memo->Visible());
  EXPECT_FALSE(Comment->EditingStarted());

  // Read-only comments do not open.
  Comment->ReadOnlySet(true);
  Comment->Edit();
  Comment->PaintTo(Canvas);
  EXPECT_FALSE(Comment->EditingStarted());
  // The memo of the earlier rounds still exists and is merely hidden, which is why the old pointer
  // can be asked.
  EXPECT_FALSE(memo->Visible());
}

TEST_F(GraphCommentEditableTest, EditorCoversTheTextWithRoomForOneMoreLineAndStaysAboveTheBottom) {
  TMemo* memo = Open();
  ASSERT_NE(memo, nullptr);
  // Works out the wanted rectangle from the comment's current box, so it must be called after any
  // BoxSet. The font goes onto the canvas first because the fit measures with it; the added "gW"
  // makes the spare line, and Inflate adds one pixel on each side.
  auto expected = [this](const std::string& AText) {
    TCanvas* canvas = Graph->Canvas();
    CanvasFontAssign(*canvas, *Comment->FontGet());
    TRect r;
    Comment->TextRectFit(r, *canvas, AText + "\ngW");
    return r.Inflate(1, 1);
  };
  EXPECT_EQ(memo->BoundsRect(), expected("old text"));

  // Typing more lines grows it.
  const int32_t before = memo->BoundsRect().Height();
  memo->SetText("old text\nsecond line\nthird line");
  // No paint comes between the typing and this check: the change of text alone must resize the
  // memo.
  EXPECT_EQ(memo->BoundsRect(), expected("old text\nsecond line\nthird line"));
  EXPECT_GT(memo->BoundsRect().Height(), before);

  // The box moves near the bottom: the memo follows and is cut one pixel
  // above the control's bottom.
  const int32_t bottom = Graph->ClientRect().Bottom;
  // The box keeps its size of 200 by 100 but only its upper 20 pixels lie inside the client area.
  // With a bottom of 300 it would span 280..380 and the memo would end at 299.
  Comment->BoxSet({40, bottom - 20, 240, bottom + 80});
  EXPECT_EQ(memo->BoundsRect().Top, expected("x").Top);
  EXPECT_EQ(memo->BoundsRect().Bottom, bottom - 1);
}

TEST_F(GraphCommentEditableTest, CopyCarriesTheEditingStateAndAnnouncesStarOnce) {
  // The source is never painted, so it has a request to edit but no memo; the copy takes over the
  // same state.
  Comment->Edit();
  TCommentsTestComment* dest = CommentsTestCommentAdd(*Graph, {0, 0, 10, 10}, "dest");
  TCommentsRecorder recorder;
  recorder.Listen(dest);
  dest->Assign(Comment);
  EXPECT_EQ(recorder.Names(), std::vector<std::string>{"*"});
  EXPECT_TRUE(dest->IsEditing());
  EXPECT_FALSE(dest->EditingStarted());
  EXPECT_EQ(dest->Text(), "old text");
}

TEST_F(GraphCommentEditableTest, DeletingACommentWhileItsEditorIsOpenTakesTheEditorAlong) {
  TMemo* memo = Open();
  ASSERT_NE(memo, nullptr);
  TCommentsRecorder freed;
  // After Delete the memo pointer must not be used any more, so the test counts the free
  // notification instead of asking the memo.
  FreeNotificationAddTo(memo, TNotifyEvent::Of(&freed, &TCommentsRecorder::FreedNote));
  Comment->Delete();
  EXPECT_EQ(freed.Events.size(), 1u);
  EXPECT_EQ(Graph->Comments()->GraphCommentsGet()->CountGet(), 0);
}

}  // namespace
}  // namespace kyx
