#pragma once
// A graph colour scheme: the fonts of the axis captions and the scale
// labels and the colours of the axis lines, grid lines, plotting area,
// surrounding area, selection highlight and cross lines, taken from one
// graph and laid onto any number of graphs. A scheme holds no link to a
// graph.
//
//   auto* scheme = Create<TkyxGraphColorScheme>(source);  // read from a graph
//   scheme->Update(target);          // one repaint of the target
//   delete scheme;
//
// Ready-made schemes are registered by name (kyxGraphColorSchemes).
// User-interface thread only.

#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"

namespace kyx {

class TFont;
class TkyxGraph;

class TkyxGraphColorScheme : public TPersistent {
  KYX_DECLARE_CLASS(TkyxGraphColorScheme, TPersistent)
public:
  // Both fonts; AfterConstruction then runs ColorsInit.
  TkyxGraphColorScheme();
  // Both fonts, then AssignFromGraph (AGraph) in place of ColorsInit.
  explicit TkyxGraphColorScheme(TkyxGraph* AGraph);
  // Frees both fonts.
  ~TkyxGraphColorScheme() override;

  // ColorsInit, unless the scheme was read from a graph.
  void AfterConstruction() override;

  // Published, stored, no declared defaults.
  TFont* AxisText_Font() const { return FAxisText_Font; }
  void AxisText_FontSet(TFont* AValue);
  TColor BackgroundInColor() const { return FBackgroundInColor; }
  void BackgroundInColorSet(TColor AValue) { FBackgroundInColor = AValue; }
  TColor BackgroundOutColor() const { return FBackgroundOutColor; }
  void BackgroundOutColorSet(TColor AValue) { FBackgroundOutColor = AValue; }
  TColor CrossLinesColor() const { return FCrossLinesColor; }
  void CrossLinesColorSet(TColor AValue) { FCrossLinesColor = AValue; }
  TColor HighlightColor() const { return FHighlightColor; }
  void HighlightColorSet(TColor AValue) { FHighlightColor = AValue; }
  TColor LinesColor() const { return FLinesColor; }
  void LinesColorSet(TColor AValue) { FLinesColor = AValue; }
  TColor ScaleLinesColor() const { return FScaleLinesColor; }
  void ScaleLinesColorSet(TColor AValue) { FScaleLinesColor = AValue; }
  const std::string& Name() const { return FName; }
  void NameSet(const std::string& AValue) { FName = AValue; }
  TFont* ScaleText_Font() const { return FScaleText_Font; }
  void ScaleText_FontSet(TFont* AValue);

  // Reads the scheme from AGraph (not nil: consistency check): fonts and
  // line colours from the top, bottom and left axes in turn (the left one
  // wins), the background colours, the selection's colour; Name stays.
  void AssignFromGraph(TkyxGraph* AGraph);
  // Lays the scheme onto AGraph (not nil: consistency check) inside one
  // update bracket: the header and the four axes, the background, the
  // selection. The fonts are assigned without announcement, so the caption
  // and scale-label layers, the axis lines and the grid lines of the four
  // axes announce their change afterwards; that and the closing of the
  // bracket also run when a step failed, then the failure passes on.
  void Update(TkyxGraph* AGraph);

protected:
  // Sets the scheme's values; the base sets HighlightColor to clLime.
  // Overrides call the base first.
  virtual void ColorsInit();

private:
  TFont* FAxisText_Font = nullptr;
  TColor FBackgroundInColor = clBlack;
  TColor FBackgroundOutColor = clBlack;
  TColor FCrossLinesColor = clBlack;
  TColor FHighlightColor = clBlack;
  TColor FLinesColor = clBlack;
  TColor FScaleLinesColor = clBlack;
  std::string FName;
  TFont* FScaleText_Font = nullptr;
  bool FFromGraph = false;
};

}  // namespace kyx
