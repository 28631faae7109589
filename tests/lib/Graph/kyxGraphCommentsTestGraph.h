#pragma once
// What the comment tests need of a graph, and no more: a control that
// publishes `Mode`, `Selection`, `Comments`, `MouseMovePoint` and `ID`
// (read by name as the graph's), owns its selection and its comments layer,
// and a plain comment that lays itself out in a box the test sets and
// paints the comment's drawing steps in the order the block comment does.
//
//   auto graph = CommentsTestGraphCreate();           // 400 x 300
//   auto* c = Create<TCommentsTestComment>(graph.get());
//   c->BoxSet({20, 30, 180, 90});
//   graph->Comments()->GraphCommentsGet()->Append(c, "G1");
//
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "platform/rtl/Controls.h"

namespace kyx {

class TkyxGraphLayer_Comments;
class TkyxGraphSelection;

class TCommentsTestGraph : public TCustomControl {
  KYX_DECLARE_CLASS(TCommentsTestGraph, TCustomControl)
public:
  explicit TCommentsTestGraph(TComponent* AOwner);
  ~TCommentsTestGraph() override;

  TkyxGraphMode Mode() const { return FMode; }
  void ModeSet(TkyxGraphMode AValue) { FMode = AValue; }
  TkyxGraphSelection* Selection() const { return FSelection; }
  TkyxGraphLayer_Comments* Comments() const { return FComments; }
  int64_t MouseMovePoint() const { return FMouseMovePoint; }
  void MouseMovePointSet(int64_t AValue) { FMouseMovePoint = AValue; }
  const std::string& ID() const { return FID; }
  void IDSet(const std::string& AValue) { FID = AValue; }

  // The mouse's last position, as the graph keeps it.
  void MouseAt(const TPoint& APoint);

private:
  TkyxGraphMode FMode = gmDesign;
  TkyxGraphSelection* FSelection = nullptr;
  TkyxGraphLayer_Comments* FComments = nullptr;
  int64_t FMouseMovePoint = 0;
  std::string FID = "graph-1";
};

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

// A graph of 400 x 300 pixels.
std::unique_ptr<TCommentsTestGraph> CommentsTestGraphCreate();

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

}  // namespace kyx
