#pragma once
// A stored picture of the graph (the arrow at the end of an axis line, the
// delete icons of the comments) with a faded copy that is drawn in its place
// while its layer is hidden in design mode.
//
//   TkyxGraphPicture* arrow = Create<TkyxGraphPicture>(graph);
//   arrow->PictureGet()->LoadFromFile("arrow.png");  // announces "Picture"
//   TBitmap* faded = arrow->InvisibleBitmapGet();    // 32-bit, 20 % opacity, premultiplied
//
// User-interface thread only.

#include "lib/Graph/kyxGraphElement.h"

namespace kyx {

class TBitmap;
class TPicture;

class TkyxGraphPicture : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphPicture, TkyxGraphElement)
public:
  explicit TkyxGraphPicture(TPersistent* AOwner);
  ~TkyxGraphPicture() override;

  // Published `Picture` (no declared default): made on first access.
  TPicture* PictureGet() const;
  // Assigns AValue into the own picture (which then announces "Picture").
  void PictureSet(TPicture* AValue);

  // The faded copy, made on first request and kept until the picture
  // changes: a transparent PNG keeps its alpha; any other graphic is drawn
  // on white and loses the colour of its bottom-left pixel; then 20 %
  // opacity, premultiplied. The picture must have a graphic.
  TBitmap* InvisibleBitmapGet();
  TBitmap* InvisibleBitmap() { return InvisibleBitmapGet(); }

protected:
  // The picture's change handler: drops the faded copy, announces "Picture".
  virtual void PictureChanged(TObject* ASender);
  // Assigns the own picture to ADest's.
  void AssignToInternal(TPersistent* ADest) override;

private:
  TBitmap* FInvisibleBitmap = nullptr;
  mutable TPicture* FPicture = nullptr;
};

}  // namespace kyx
