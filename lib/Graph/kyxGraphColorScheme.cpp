/*
 * Copies fonts and colours from a graph into a scheme and from a scheme onto a graph. Reading
 * takes the values of three axes in turn and keeps the last, while applying gives the same values
 * to every axis. The scheme owns its two fonts and copies contents into them, so it shares no font
 * object with a graph or a caller. Applying runs in two passes inside one update bracket: the
 * first sets the values, the second announces them even if the first failed.
 */
#include "lib/Graph/kyxGraphColorScheme.h"

#include <exception>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxGraphColorScheme) {
  using C = TkyxGraphColorScheme;
  b.Prop("AxisText_Font", &C::AxisText_Font, &C::AxisText_FontSet);
  b.Prop("BackgroundInColor", &C::BackgroundInColor, &C::BackgroundInColorSet).NoDefault();
  b.Prop("BackgroundOutColor", &C::BackgroundOutColor, &C::BackgroundOutColorSet).NoDefault();
  b.Prop("CrossLinesColor", &C::CrossLinesColor, &C::CrossLinesColorSet).NoDefault();
  b.Prop("HighlightColor", &C::HighlightColor, &C::HighlightColorSet).NoDefault();
  b.Prop("LinesColor", &C::LinesColor, &C::LinesColorSet).NoDefault();
  b.Prop("ScaleLinesColor", &C::ScaleLinesColor, &C::ScaleLinesColorSet).NoDefault();
  b.Prop("Name", &C::Name, &C::NameSet).NoDefault();
  b.Prop("ScaleText_Font", &C::ScaleText_Font, &C::ScaleText_FontSet);
}

namespace {

// The axes in the order in which a scheme is read from a graph: each later
// one overwrites what the earlier gave, so the left axis wins.
constexpr TkyxGraphAxisPosition CSchemeReadOrder[] = {gapTop, gapBottom, gapLeft};

// The result is used without a null check, so the graph must have an axis at each position in
// CSchemeReadOrder.
TkyxGraphLayer_Axis* SchemeAxisAt(TkyxGraph* AGraph, TkyxGraphAxisPosition APosition) {
  return AGraph->Axis()->ByPositionGet(APosition);
}

}  // namespace

TkyxGraphColorScheme::TkyxGraphColorScheme() : FAxisText_Font(new TFont()), FScaleText_Font(new TFont()) {}

// Delegating first means both fonts exist before AssignFromGraph copies into them. It also means
// that the destructor runs and frees them if the reading throws.
TkyxGraphColorScheme::TkyxGraphColorScheme(TkyxGraph* AGraph) : TkyxGraphColorScheme() {
  // Keeps AfterConstruction from running ColorsInit, which would replace the highlight colour just
  // read from the graph.
  FFromGraph = true;
  AssignFromGraph(AGraph);
}

TkyxGraphColorScheme::~TkyxGraphColorScheme() {
  delete FAxisText_Font;
  delete FScaleText_Font;
}

void TkyxGraphColorScheme::AfterConstruction() {
  TPersistent::AfterConstruction();
  // ColorsInit is virtual. Called from here it reaches the override of a derived scheme, which a
  // call from the constructor would not.
  if (!FFromGraph) ColorsInit();
}

// Copies the contents; the pointer is not kept, so the caller's font stays the caller's.
void TkyxGraphColorScheme::AxisText_FontSet(TFont* AValue) { FAxisText_Font->Assign(AValue); }

void TkyxGraphColorScheme::ScaleText_FontSet(TFont* AValue) { FScaleText_Font->Assign(AValue); }

// The other colours keep the clBlack of their field initializers unless an override sets them.
void TkyxGraphColorScheme::ColorsInit() { FHighlightColor = clLime; }

void TkyxGraphColorScheme::AssignFromGraph(TkyxGraph* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  // Each Assign replaces the one before. With captions in three different fonts, the scheme ends
  // with that of the left axis; the right axis is not read.
  for (TkyxGraphAxisPosition position : CSchemeReadOrder)
    FAxisText_Font->Assign(SchemeAxisAt(AGraph, position)->AxisTextGet()->FontGet());
  TkyxGraphLayer_Background* background = AGraph->Background();
  FBackgroundInColor = background->InColor();
  FBackgroundOutColor = background->OutColor();
  FHighlightColor = AGraph->Selection()->Color();
  for (TkyxGraphAxisPosition position : CSchemeReadOrder) {
    TkyxGraphLayer_Axis* axis = SchemeAxisAt(AGraph, position);
    FLinesColor = axis->AxisLineGet()->ColorGet();
    FScaleLinesColor = axis->ScaleLinesGet()->ColorGet();
    FScaleText_Font->Assign(axis->ScaleTextGet()->FontGet());
  }
  FCrossLinesColor = AGraph->CrossLines()->ColorGet();
}

void TkyxGraphColorScheme::Update(TkyxGraph* AGraph) {
  KYX_ASSERT(AGraph != nullptr);
  // Opened before the first change and closed when the function is left, also by the rethrow at
  // the end.
  TkyxGraphUpdateBracket bracket{*AGraph};
  std::exception_ptr failure;
  try {
    AGraph->HeaderText()->FontGet()->Assign(FAxisText_Font);
    // Goes by index and so reaches all axes, including the right one that AssignFromGraph leaves
    // out.
    for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
      TkyxGraphLayer_Axis* axis = AGraph->Axis()->ItemGet(i);
      axis->AxisTextGet()->FontGet()->Assign(FAxisText_Font);
      axis->AxisLineGet()->ColorSet(FLinesColor);
      axis->ScaleLinesGet()->ColorSet(FScaleLinesColor);
      axis->ScaleTextGet()->FontGet()->Assign(FScaleText_Font);
    }
    TkyxGraphLayer_Background* background = AGraph->Background();
    background->InColorSet(FBackgroundInColor);
    background->OutColorSet(FBackgroundOutColor);
    AGraph->Selection()->ColorSet(FHighlightColor);
    AGraph->CrossLines()->ColorSet(FCrossLinesColor);
  } catch (...) {
    // The exception is held back so that the announcements below still run. The steps after the
    // failing one are skipped, and what was already set stays set.
    failure = std::current_exception();
  }
  // The fonts above were assigned without announcement: the layers announce
  // them now, also after a failed step, so that what changed is redrawn.
  try {
    for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i) {
      TkyxGraphLayer_Axis* axis = AGraph->Axis()->ItemGet(i);
      axis->AxisTextGet()->PropertyChanged("Font");
      axis->AxisLineGet()->PropertyChanged("Color");
      axis->ScaleLinesGet()->PropertyChanged("Color");
      axis->ScaleTextGet()->SelectionInvalidate();
      axis->ScaleTextGet()->PropertyChanged("Font");
    }
  } catch (...) {
    // The first failure is the one reported; a later one from the announcements is dropped in its
    // favour.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kyx
