#pragma once
// The graph's background layer: fills the client area around the plotting
// rectangle with `OutColor` and the plotting rectangle with `InColor`, then
// tiles an optional picture over the whole client area from its top left
// corner. It is painted first, whatever its selection state, and it cannot
// be hidden.
//
// It also publishes settings of the graph as a whole (the margin, the
// selection, the font name and the visibility of the cross lines), so that
// storing or editing the background stores or edits them too.
//
//   TkyxGraphLayer_Background* back = graph->Background();
//   back->InColorSet(clBlack);   // announces "InColor", the selection "Color"
//   back->PictureGet()->LoadFromFile("paper.png");  // announces "Picture"
//   back->VisibleSet(false);     // stays visible
//
// User-interface thread only.

#include <string>

#include "lib/Graph/kyxGraphSelectableElement.h"
#include "platform/rtl/Graphics.h"

namespace kyx {

class TCanvas;
class TPicture;
class TkyxGraphMargin;
class TkyxGraphSelection;

class TkyxGraphLayer_Background : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Background, TkyxGraphLayer)
public:
  explicit TkyxGraphLayer_Background(TPersistent* AOwner);
  // Frees the picture.
  ~TkyxGraphLayer_Background() override;

  // gltBackground.
  static TkyxGraphLayerType Type_Get() { return gltBackground; }
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Background>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // --- Published
  // Visible of the graph's cross lines. The graph has no cross-lines layer
  // yet: reads false, setting stores nothing.
  bool CrossLinesVisible() const;
  void CrossLinesVisibleSet(bool AValue);
  // The graph's `FontName`, read and written through the graph; not stored
  // with the layer.
  std::string FontName() const;
  void FontNameSet(const std::string& AValue);
  // Declared default clWhite. A setter given another value runs
  // ChangeCheck, stores it, announces its name and then makes the graph's
  // selection announce "Color" (its highlight follows the background).
  TColor InColor() const { return FInColor; }
  void InColorSet(TColor AValue);
  TColor OutColor() const { return FOutColor; }
  void OutColorSet(TColor AValue);
  // The graph's margin and selection (read-only references; their values
  // are stored with the layer).
  TkyxGraphMargin* Margin() const;
  TkyxGraphSelection* Selection() const;
  // Made on first use; each of its changes is announced as "Picture". The
  // setter copies AValue into the own picture.
  TPicture* PictureGet() const;
  void PictureSet(TPicture* AValue);

  // --- Element behaviour
  // Always passes true: the background cannot be hidden.
  void VisibleSet(bool AValue) override;
  // gmDesign alone.
  TkyxGraphModes SelectableInModesGet() const override;
  // The two fills, then the picture tiled over the client area (see above).
  void PaintTo(TCanvas& ACanvas) override;

protected:
  // The visible element's copy, then InColor and OutColor through the
  // destination's setters; the picture is not copied.
  void AssignToInternal(TPersistent* ADest) override;
  // The visible element's defaults, InColor and OutColor white.
  void Initialize() override;

private:
  void PictureChanged(TObject* ASender);

  TColor FInColor = clWhite;
  mutable TPicture* FPicture = nullptr;
  TColor FOutColor = clWhite;
};

}  // namespace kyx
