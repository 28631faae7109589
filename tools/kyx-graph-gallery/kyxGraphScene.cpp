#include "tools/kyx-graph-gallery/kyxGraphScene.h"

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Legend.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "platform/rtl/Canvas.h"

namespace kyx {

void GraphSceneBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi) {
  const auto px = [ADpi](int32_t AValue) { return MulDiv(AValue, ADpi, 96); };
  AGraph.BeginUpdate();
  try {
    AGraph.SetBounds(0, 0, AWidth, AHeight);
    AGraph.IDSet("Scene");
    // The face of the interface, for the texts that take the graph's font
    // name (the legends).
    AGraph.FontNameSet("Segoe UI");
    // Room for the labels and captions left and below, and for the legend
    // under the bottom axis's caption.
    TkyxGraphMargin* margin = AGraph.Margin();
    margin->LeftSet(px(72));
    margin->TopSet(px(48));
    margin->RightSet(px(28));
    margin->BottomSet(px(96));
    AGraph.Background()->OutColorSet(static_cast<TColor>(0x00F0F0F0));
    AGraph.Background()->InColorSet(clWhite);

    TkyxGraphLayer_Axis* bottom = AGraph.Axis_Bottom();
    bottom->AxisLineGet()->AxisTypeSet(gatLogarithmic);
    bottom->AxisLineGet()->RangeSet(20, 20000, 0);
    bottom->ScaleLinesGet()->Logarithmic_Base10Set(true);
    bottom->ScaleTextGet()->UnitsNameSet("Hz");
    bottom->AxisTextGet()->CaptionSet("Frequency");

    TkyxGraphLayer_Axis* left = AGraph.Axis_Left();
    left->AxisLineGet()->AxisTypeSet(gatNormal);
    left->AxisLineGet()->RangeSet(-30, 10, 0);
    left->ScaleLinesGet()->StepSet(10);
    left->ScaleTextGet()->UnitsNameSet("dB");
    left->AxisTextGet()->CaptionSet("Level");
    // The distances of the texts from the plotting area are screen pixels:
    // on a denser screen they grow with the fonts.
    for (TkyxGraphLayer_Axis* axis : {bottom, left}) {
      axis->ScaleLinesGet()->VisibleSet(true);
      axis->ScaleTextGet()->SpaceSet(px(axis->ScaleTextGet()->SpaceGet()));
      axis->AxisTextGet()->SpaceSet(px(axis->AxisTextGet()->SpaceGet()));
    }

    AGraph.HeaderText()->CaptionSet("Frequency response");
    AGraph.HeaderText()->SpaceSet(px(AGraph.HeaderText()->SpaceGet()));

    TkyxGraphLayer_Legend_Items* entries = AGraph.LegendBottom()->ItemsGet();
    entries->BeginUpdate();
    entries->Add("Left", static_cast<TColor>(0x000000D0), nullptr);
    entries->Add("Right", static_cast<TColor>(0x00C06000), nullptr)->SelectedSet(true);
    entries->Add("Difference", static_cast<TColor>(0x00008000), nullptr);
    entries->EndUpdate();

    auto* note = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(&AGraph));
    AGraph.Comments()->GraphCommentsGet()->Append(note, AGraph.ID());
    note->Data_XSet(1500);
    note->Data_YSet(5);
    note->WidthSet(px(150));
    note->TextSet("Enclosure resonance below 100 Hz");
    auto* link = Create<TkyxGraphComment_Link>(static_cast<TPersistent*>(&AGraph));
    link->LinksSet(note->LinksGet());
    link->LinkEndXSet(70);
    link->LinkEndYSet(-12);
    note->LinksGet()->Append(link);
  } catch (...) {
    AGraph.EndUpdate();
    throw;
  }
  AGraph.EndUpdate();
}

}  // namespace kyx
