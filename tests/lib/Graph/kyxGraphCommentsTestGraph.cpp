/*
 * Implements a small control that publishes a graph's properties by name, a recorder that turns
 * change announcements into a list of events, and a comment that paints itself in fixed steps. The
 * control creates its selection and comments layer with itself as owner and also deletes them.
 */
#include "tests/lib/Graph/kyxGraphCommentsTestGraph.h"

#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphSelection.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TCommentsTestGraph) {
  using C = TCommentsTestGraph;
  b.Prop("Mode", &C::Mode, &C::ModeSet);
  b.Prop("Selection", &C::Selection);
  b.Prop("Comments", &C::Comments);
  b.Prop("MouseMovePoint", &C::MouseMovePoint, &C::MouseMovePointSet);
  b.Prop("ID", &C::ID, &C::IDSet);
}

TCommentsTestGraph::TCommentsTestGraph(TComponent* AOwner) : TCustomControl(AOwner) {
  FSelection = Create<TkyxGraphSelection>(this);
  FComments = Create<TkyxGraphLayer_Comments>(this);
}

// The layer goes first, so the selection still exists while the layer is torn down.
TCommentsTestGraph::~TCommentsTestGraph() {
  delete FComments;
  delete FSelection;
}

std::unique_ptr<TCommentsTestGraph> CommentsTestGraphCreate() {
  auto graph = std::make_unique<TCommentsTestGraph>(nullptr);
  graph->SetBounds(0, 0, 400, 300);
  return graph;
}

// Stores the point packed into the 64-bit form that MouseMovePoint publishes.
void TCommentsTestGraph::MouseAt(const TPoint& APoint) { FMouseMovePoint = GraphMouseMovePointPack(APoint); }

KYX_IMPLEMENT_CLASS(TCommentsRecorder) {}

void TCommentsRecorder::Listen(TObject* AObject) {
  PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TCommentsRecorder::Changed));
}

// Events keeps the raw initiator pointer; once that object is freed, the pointer serves for
// comparison only.
void TCommentsRecorder::Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
  Events.push_back({AInitiator, AName});
}

std::vector<std::string> TCommentsRecorder::Names() const {
  std::vector<std::string> names;
  for (const TEvent& e : Events) names.push_back(e.Name);
  return names;
}

KYX_IMPLEMENT_CLASS(TCommentsTestComment) {
  b.Prop("Width", &TCommentsTestComment::WidthGet, &TCommentsTestComment::WidthSet);
}

void TCommentsTestComment::PaintTo(TCanvas& ACanvas) {
  // The frame comes first, so later steps paint over it where they overlap.
  if (SelectedGet()) SelectionDraw(ACanvas);
  BackgroundDraw(ACanvas);
  BorderDraw(ACanvas);
  TextDraw(ACanvas);
  DeleteIconDraw(ACanvas);
}

}  // namespace kyx
