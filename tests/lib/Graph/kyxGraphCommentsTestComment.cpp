/*
 * Gives the comment tests a concrete comment class, a recorder of property changes and two
 * helpers. Listen subscribes the recorder to an object, after which Changed adds each notification
 * to Events until a test clears them.
 */
#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"

#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TCommentsRecorder) {}

void TCommentsRecorder::Listen(TObject* AObject) {
  PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TCommentsRecorder::Changed));
}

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
  // The selection frame comes first and the delete icon last, because later steps paint over
  // earlier ones.
  if (SelectedGet()) SelectionDraw(ACanvas);
  BackgroundDraw(ACanvas);
  BorderDraw(ACanvas);
  TextDraw(ACanvas);
  DeleteIconDraw(ACanvas);
}

TCommentsTestComment* CommentsTestCommentAdd(TkyxGraph& AGraph, const TRect& ABox, const std::string& AText) {
  auto* c = Create<TCommentsTestComment>(static_cast<TPersistent*>(&AGraph));
  c->BoxSet(ABox);
  c->TextSet(AText);
  // Box and text are set before Append, so listeners of the list do not hear of those two changes.
  AGraph.Comments()->GraphCommentsGet()->Append(c, AGraph.ID());
  return c;
}

void CommentsTestMouseAt(TkyxGraph& AGraph, const TPoint& APoint) {
  AGraph.MouseMovePointPackedSet(GraphMouseMovePointPack(APoint));
}

}  // namespace kyx
