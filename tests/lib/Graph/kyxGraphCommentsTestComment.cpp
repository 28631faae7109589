#include "tests/lib/Graph/kyxGraphCommentsTestComment.h"

#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "tools/rig-graph/kyxGraphHost.h"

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
  if (SelectedGet()) SelectionDraw(ACanvas);
  BackgroundDraw(ACanvas);
  BorderDraw(ACanvas);
  TextDraw(ACanvas);
  DeleteIconDraw(ACanvas);
}

TCommentsTestComment* CommentsTestCommentAdd(TkyxGraphHost& AHost, const TRect& ABox, const std::string& AText) {
  auto* c = Create<TCommentsTestComment>(&AHost);
  c->BoxSet(ABox);
  c->TextSet(AText);
  AHost.Comments()->GraphCommentsGet()->Append(c, AHost.ID());
  return c;
}

void CommentsTestMouseAt(TkyxGraphHost& AHost, const TPoint& APoint) {
  AHost.MouseMovePointSet(GraphMouseMovePointPack(APoint));
}

}  // namespace kyx
