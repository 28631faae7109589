#pragma once
// What the comment tests share besides the test graph: a plain
// editable comment whose box the test sets, which paints the comment's
// drawing steps in the order the block comment does, and a recorder of
// announcements.
//
//   TkyxGraphTestGraph g;
//   TCommentsTestComment* c = CommentsTestCommentAdd(*g.Graph, {20, 30, 180, 90}, "note");
//   TCommentsRecorder recorder;
//   recorder.Listen(c);
//
// User-interface thread only.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphCommentEditable.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {

// Hears an object's announcements: (initiator, name) in order.
class TCommentsRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TCommentsRecorder, TkyxPersistent)
public:
  struct TEvent {
    TObject* Initiator;
    std::string Name;
  };
  // Registers on AObject's change list.
  void Listen(TObject* AObject);
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& AName);
  std::vector<std::string> Names() const;
  // A free handler: notes "<freed>" with the object as initiator.
  void FreedNote(TObject* ASender) { Events.push_back({ASender, "<freed>"}); }

  std::vector<TEvent> Events;
};

// An editable comment whose box is set by the test; PaintTo lays the text
// out in it and runs the drawing steps: selection frame when selected,
// background, border, text, delete icon.
class TCommentsTestComment : public TkyxGraphCommentEditable {
  KYX_DECLARE_CLASS(TCommentsTestComment, TkyxGraphCommentEditable)
public:
  explicit TCommentsTestComment(TPersistent* AOwner) : TkyxGraphCommentEditable(AOwner) {}

  int32_t WidthGet() override { return FWidth; }
  void WidthSet(int32_t AValue) override { PropertyUpdate("Width", FWidth, AValue); }
  void BoxSet(const TRect& ABox) { CommentRectSet(ABox); }
  void PaintTo(TCanvas& ACanvas) override;

private:
  int32_t FWidth = 100;
};

// A test comment with that box and text, appended to the graph's comments
// with the graph's ID.
TCommentsTestComment* CommentsTestCommentAdd(TkyxGraph& AGraph, const TRect& ABox, const std::string& AText);
// A test on a fresh graph (640 x 480, recording canvas).
class GraphCommentsOnGraphTest : public ::testing::Test {
protected:
  void SetUp() override {
    Fixture = std::make_unique<TkyxGraphTestGraph>();
    Graph = Fixture->Graph;
  }
  void TearDown() override { Fixture.reset(); }

  std::unique_ptr<TkyxGraphTestGraph> Fixture;
  TkyxGraph* Graph = nullptr;
};

// The graph's last mouse position, as the elements read it.
void CommentsTestMouseAt(TkyxGraph& AGraph, const TPoint& APoint);

}  // namespace kyx
