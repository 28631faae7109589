/*
 * Keeps a graph's comment list and its two delete-icon pictures, each created by the first getter
 * that asks for it. A picture's changes come back through PictureChanged and go out as
 * announcements of the layer, while painting hands the canvas to the visible comments one by one.
 * GraphCommentsLayerGet leads from a graph to this layer.
 */
#include "lib/Graph/kyxGraphLayer_Comments.h"

#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "platform/rtl/Picture.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Comments) {
  using C = TkyxGraphLayer_Comments;
  b.Prop("Button_Delete", &C::Button_DeleteGet, &C::Button_DeleteSet);
  b.Prop("Button_Delete_NotActive", &C::Button_Delete_NotActiveGet, &C::Button_Delete_NotActiveSet);
}

TkyxGraphLayer_Comments::TkyxGraphLayer_Comments(TPersistent* AOwner) : TkyxGraphLayer(AOwner) {}

TkyxGraphLayer_Comments::~TkyxGraphLayer_Comments() {
  TkyxGraphPicture* active = FButton_Delete;
  TkyxGraphPicture* inactive = FButton_Delete_NotActive;
  TkyxGraphComments* comments = FGraphComments;
  // All three fields are cleared before the first delete, so code that reads them during the
  // deletions meets null rather than a freed object.
  FButton_Delete = nullptr;
  FButton_Delete_NotActive = nullptr;
  FGraphComments = nullptr;
  delete active;
  delete inactive;
  delete comments;
}

TkyxGraphComments* TkyxGraphLayer_Comments::GraphCommentsGet() {
  if (FGraphComments == nullptr) FGraphComments = Create<TkyxGraphComments>(this);
  return FGraphComments;
}

TkyxGraphPicture* TkyxGraphLayer_Comments::PictureMake(TkyxGraphPicture*& AField) const {
  if (AField == nullptr) {
    auto* picture = Create<TkyxGraphPicture>(Owner());
    // The field takes the picture only once the notification is registered. If registering throws,
    // the picture is deleted and the field stays null, so the next call starts over.
    try {
      picture->PropertyChangeNotificationAdd(
          TkyxPropertyChangeNotifyEvent::Of(const_cast<TkyxGraphLayer_Comments*>(this), &TkyxGraphLayer_Comments::PictureChanged));
    } catch (...) {
      delete picture;
      throw;
    }
    AField = picture;
  }
  return AField;
}

TkyxGraphPicture* TkyxGraphLayer_Comments::Button_DeleteGet() const {
  return PictureMake(FButton_Delete);
}

TkyxGraphPicture* TkyxGraphLayer_Comments::Button_Delete_NotActiveGet() const {
  return PictureMake(FButton_Delete_NotActive);
}

void TkyxGraphLayer_Comments::Button_DeleteSet(TkyxGraphPicture* AValue) { Button_DeleteGet()->Assign(AValue); }

void TkyxGraphLayer_Comments::Button_Delete_NotActiveSet(TkyxGraphPicture* AValue) {
  Button_Delete_NotActiveGet()->Assign(AValue);
}

void TkyxGraphLayer_Comments::PictureChanged(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxGraphLayer_Comments::PaintTo(TCanvas& ACanvas) {
  // Painting does not create the list; a layer without one draws nothing.
  if (FGraphComments == nullptr) return;
  for (int32_t i = 0; i < FGraphComments->CountGet(); ++i) {
    TkyxGraphComment* comment = FGraphComments->ItemGet(i);
    if (comment->Visible()) comment->PaintTo(ACanvas);
  }
}

void TkyxGraphLayer_Comments::AssignToInternal(TPersistent* ADest) {
  TkyxGraphLayer::AssignToInternal(ADest);
  auto* dest = AssignDestCast<TkyxGraphLayer_Comments>(ADest);
  // Reading through the getters creates whatever the source lacks, so the destination receives all
  // three assignments even from a source that never used them.
  dest->Button_DeleteSet(Button_DeleteGet());
  dest->Button_Delete_NotActiveSet(Button_Delete_NotActiveGet());
  dest->GraphCommentsGet()->Assign(GraphCommentsGet());
}

TkyxGraphLayer_Comments* GraphCommentsLayerGet(TPersistent* AGraph) {
  TObject* layer = GetObjectProp(AGraph, "Comments");
  auto* result = dynamic_cast<TkyxGraphLayer_Comments*>(layer);
  // A null property and a layer of another class are treated alike.
  if (result == nullptr) GraphElementInvalidCastRaise();
  return result;
}

}  // namespace kyx
