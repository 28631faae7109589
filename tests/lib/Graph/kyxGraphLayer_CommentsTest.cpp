/*
 * Checks how a graph's comments layer paints, holds its delete-button pictures, copies itself to
 * another graph and releases its comments. Painting is judged by the texts a recording canvas
 * receives, so drawing order shows up as a plain string. Announcements and frees are gathered by
 * recorders that count events. The tests share the fixture's graph and fill it with small text
 * comments, while the copy test builds a second graph as the target.
 */
#include "lib/Graph/kyxGraphLayer_Comments.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"

namespace kyx {
namespace {

class GraphLayerCommentsTest : public GraphCommentsOnGraphTest {
protected:
  TkyxGraphLayer_Comments* Layer() { return Graph->Comments(); }
  // Takes the graph as an argument so that the copy test can fill its second graph too.
  static TCommentsTestComment* Add(TkyxGraph& AGraph, const std::string& AText) {
    return CommentsTestCommentAdd(AGraph, {10, 10, 200, 60}, AText);
  }
  // A picture whose graphic is a bitmap of that size.
  static std::unique_ptr<TPicture> PictureOfSize(int32_t ASize) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(ASize, ASize);
    auto picture = std::make_unique<TPicture>();
    // The local bitmap is destroyed on return, so the picture handed back has to hold its own copy
    // of the graphic.
    picture->SetGraphic(bitmap.get());
    return picture;
  }

};

TEST_F(GraphLayerCommentsTest, PaintsTheVisibleCommentsInListOrderTheLastOnTop) {
  EXPECT_EQ(Layer()->Type_(), gltComments);
  EXPECT_EQ(TkyxGraphLayer::Type__(Layer()->ClassRefGet()), gltComments);
  EXPECT_EQ(GraphCommentsLayerGet(Graph), Layer());

  // Has to run before the first Add, while the graph still has no comments.
  TRecordingCanvas empty;
  Layer()->PaintTo(empty);
  EXPECT_TRUE(empty.Calls().empty()) << "no list, nothing painted";

  TCommentsTestComment* a = Add(*Graph, "a");
  TCommentsTestComment* b = Add(*Graph, "b");
  Add(*Graph, "c");
  // Each call paints on a fresh canvas and joins the texts in drawing order, so the rightmost
  // letter is the topmost comment.
  auto painted = [this] {
    TRecordingCanvas canvas;
    Layer()->PaintTo(canvas);
    std::string texts;
    for (const std::string& t : canvas.TextsGet()) texts += t;
    return texts;
  };
  EXPECT_EQ(painted(), "abc");
  // One step forward is expected, not a jump to the end: "abc" becomes "bac", with c still on top.
  Layer()->GraphCommentsGet()->BringToFront(a);
  EXPECT_EQ(painted(), "bac");
  b->VisibleSet(false);
  EXPECT_EQ(painted(), "ac");
}

TEST_F(GraphLayerCommentsTest, DeletePicturesAreTheLayersOwnAndTheirChangesAreAnnouncedByTheLayer) {
  TkyxGraphPicture* active = Layer()->Button_DeleteGet();
  TkyxGraphPicture* inactive = Layer()->Button_Delete_NotActiveGet();
  ASSERT_NE(active, nullptr);
  ASSERT_NE(inactive, nullptr);
  EXPECT_NE(active, inactive);
  EXPECT_EQ(active->Owner(), Graph);
  EXPECT_EQ(active->PictureGet()->Graphic(), nullptr) << "made without image";
  EXPECT_EQ(Layer()->Button_DeleteGet(), active) << "made once";

  TCommentsRecorder recorder;
  recorder.Listen(Layer());
  auto source = Create<TkyxGraphPicture>(Graph);
  source->PictureSet(PictureOfSize(16).get());
  Layer()->Button_DeleteSet(source);
  EXPECT_EQ(Layer()->Button_DeleteGet(), active) << "assigned into, not replaced";
  ASSERT_NE(active->PictureGet()->Graphic(), nullptr);
  EXPECT_EQ(active->PictureGet()->Graphic()->Width(), 16);
  ASSERT_FALSE(recorder.Events.empty());
  // The recorder listens to the layer alone, yet the initiator is the picture, which proves the
  // change was passed on. Only the last event is checked, so earlier ones may precede it.
  EXPECT_EQ(recorder.Events.back().Initiator, active);
  EXPECT_EQ(recorder.Events.back().Name, "Picture");
  delete source;
}

TEST_F(GraphLayerCommentsTest, CopyTakesVisibilityPicturesAndCommentsIntoTheOtherGraph) {
  Add(*Graph, "one");
  Add(*Graph, "two");
  Layer()->Button_Delete_NotActiveGet()->PictureSet(PictureOfSize(12).get());
  Layer()->VisibleSet(false);

  TkyxGraphTestGraph otherGraph;
  TkyxGraph* other = otherGraph.Graph;
  TCommentsTestComment* old = Add(*other, "old");
  TCommentsRecorder freed;
  FreeNotificationAddTo(old, TNotifyEvent::Of(&freed, &TCommentsRecorder::FreedNote));
  // Assigning replaces the target's list instead of adding to it: "old" is freed once and two
  // comments remain, not three.
  other->Comments()->Assign(Layer());

  EXPECT_FALSE(other->Comments()->Visible());
  ASSERT_NE(other->Comments()->Button_Delete_NotActiveGet()->PictureGet()->Graphic(), nullptr);
  EXPECT_EQ(other->Comments()->Button_Delete_NotActiveGet()->PictureGet()->Graphic()->Width(), 12);
  EXPECT_EQ(freed.Events.size(), 1u);
  TkyxGraphComments* copies = other->Comments()->GraphCommentsGet();
  ASSERT_EQ(copies->CountGet(), 2);
  EXPECT_EQ(copies->ItemGet(0)->Text(), "one");
  EXPECT_EQ(copies->ItemGet(1)->Text(), "two");
  EXPECT_EQ(copies->ItemGet(0)->Owner(), other);
}

TEST_F(GraphLayerCommentsTest, FreeingTheLayerFreesItsComments) {
  TCommentsTestComment* c = Add(*Graph, "c");
  TCommentsRecorder freed;
  FreeNotificationAddTo(c, TNotifyEvent::Of(&freed, &TCommentsRecorder::FreedNote));
  // The layer goes down with the whole fixture. The recorder is a local of the test, so it
  // outlives the comment and can still be read afterwards, while c must not be used again.
  Fixture.reset();
  EXPECT_EQ(freed.Events.size(), 1u);
}

}  // namespace
}  // namespace kyx
