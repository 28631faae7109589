#pragma once
// The graph's comments layer: owns the comment list and the two pictures of
// the delete icon (active while the pointer is on it, inactive otherwise),
// and paints the visible comments in list order (the last on top).
//
//   TkyxGraphLayer_Comments* layer = GraphCommentsLayerGet(graph);
//   layer->GraphCommentsGet()->Append(comment, graphId);
//   layer->PaintTo(canvas);
//
// Whoever configures the graph gives the pictures their images.
// User-interface thread only.

#include "lib/Graph/kyxGraphSelectableElement.h"

namespace kyx {

class TCanvas;
class TkyxGraphComments;
class TkyxGraphPicture;

class TkyxGraphLayer_Comments : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Comments, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Comments(TPersistent* AOwner);
  // Frees both pictures and the list (and so the comments).
  ~TkyxGraphLayer_Comments() override;

  // gltComments.
  static TkyxGraphLayerType Type_Get() { return gltComments; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Comments>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // Made on first use.
  TkyxGraphComments* GraphCommentsGet();
  // Made on first use with the graph as owner and without image; a setter
  // assigns the given picture into the layer's own. Their changes are
  // announced by the layer with the picture as initiator.
  TkyxGraphPicture* Button_DeleteGet() const;
  void Button_DeleteSet(TkyxGraphPicture* AValue);
  TkyxGraphPicture* Button_Delete_NotActiveGet() const;
  void Button_Delete_NotActiveSet(TkyxGraphPicture* AValue);

  // Every visible comment, in list order.
  void PaintTo(TCanvas& ACanvas) override;

protected:
  // The visible state, both pictures and the list.
  void AssignToInternal(TPersistent* ADest) override;

private:
  void PictureChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  TkyxGraphPicture* PictureMake(TkyxGraphPicture*& AField) const;

  TkyxGraphComments* FGraphComments = nullptr;
  mutable TkyxGraphPicture* FButton_Delete = nullptr;
  mutable TkyxGraphPicture* FButton_Delete_NotActive = nullptr;
};

// The graph's comments layer: its published object property "Comments".
TkyxGraphLayer_Comments* GraphCommentsLayerGet(TPersistent* AGraph);

}  // namespace kyx
