#include "tools/kyx-graph-gallery/kyxGraphLive.h"

#include <cmath>
#include <string>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Exceptions.h"
#include "tools/kyx-graph-gallery/kyxGraphScene.h"

namespace kyx {

namespace {

// The bins' spacing: a 65536-point FFT at 48 kHz.
constexpr double CGraphLive_BinWidth__Hz = 48000.0 / 65536.0;
// The ripple's table length (a power of two) and the bins it moves by per
// generation.
constexpr int32_t CGraphLive_RippleLength = 4096;
constexpr int32_t CGraphLive_RippleStep = 97;

constexpr TColor CGraphLive_Colors[] = {
    static_cast<TColor>(0x000000D0), static_cast<TColor>(0x00C06000), static_cast<TColor>(0x00008000),
    static_cast<TColor>(0x00800080), static_cast<TColor>(0x00008080), static_cast<TColor>(0x00404040),
    static_cast<TColor>(0x000060C0), static_cast<TColor>(0x00806000)};

// The areas of the area curve: above the bound of the area below (and below
// the bound of the area above) the bound colour; then two bands of 3 dB each
// fading out.
void GraphLiveAreasSet(TkyxGraphLayer_Data_Line* ALine) {
  struct TAreaLook {
    TkyxGraphLayer_Data_Line_AreaBounded* Area;
    double Bound;
    TColor BoundColor;
    TColor Leave[CGraphLive_AreaBands];
  };
  const TAreaLook looks[] = {
      {ALine->AreaBelowGet(), -9, clRed, {static_cast<TColor>(42495), clYellow}},
      {ALine->AreaAboveGet(), -19, static_cast<TColor>(7346457), {clBlue, clAqua}},
  };
  for (const TAreaLook& look : looks) {
    TkyxGraphLineAreaParameters* parameters = look.Area->ParametersGet();
    parameters->BoundSet(look.Bound);
    parameters->BoundColorSet(look.BoundColor);
    parameters->TransparencySet(60);
    parameters->BoundsVisibleSet(true);
    for (int32_t band = 0; band < CGraphLive_AreaBands; ++band) {
      parameters->RangeGet(band)->SpanSet(3);
      parameters->RangeGet(band)->LeaveColorSet(look.Leave[band]);
    }
  }
  ALine->AreaPositionSet(kyxlapBoth);
}

}  // namespace

TGraphLiveScene::TGraphLiveScene(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ACurves,
                                 int32_t APoints) {
  if (ACurves < 1 || ACurves > 64 || APoints < 2 || APoints > 1048576)
    throw EArgumentException("The live scene takes 1..64 curves of 2..1048576 points");
  IRef<IkyxVectorOfDouble> frequencies = TkyxVectorOfDouble::CoCreateBuffer(APoints);
  double* f = frequencies.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
  for (int32_t i = 0; i < APoints; ++i) f[i] = (i + 1) * CGraphLive_BinWidth__Hz;

  // Each curve: a broad rise and fall over the decades, a level of its own.
  FShapes.assign(static_cast<size_t>(ACurves), std::vector<double>(static_cast<size_t>(APoints)));
  for (int32_t c = 0; c < ACurves; ++c)
    for (int32_t i = 0; i < APoints; ++i)
      FShapes[c][i] = -14.0 - 5.0 * c + 6.0 * std::sin(2.0 * M_PI * std::log10(f[i]) / 1.5 + c);
  // A fixed pseudo-random ripple of +-1.5 dB (a linear congruential
  // sequence: the same every run).
  FRipple.resize(CGraphLive_RippleLength);
  uint32_t state = 12345;
  for (double& r : FRipple) {
    state = state * 1664525u + 1013904223u;
    r = 3.0 * (state >> 8) / double(1u << 24) - 1.5;
  }

  try {
    for (int32_t c = 0; c < ACurves; ++c) FSlots.push_back(Create<TkyxDataSlotVectorOfDouble>(APoints));
    FManager = Create<TkyxGraphDataSource_DataSeriesManager>(static_cast<TComponent*>(nullptr));

    TkyxGraphUpdateBracket bracket{AGraph};
    GraphSceneFrameBuild(AGraph, AWidth, AHeight, 96, "Live spectrum", "Frequency", "Level");
    GraphSceneAxesSet(AGraph, -60, 10);

    for (int32_t c = 0; c < ACurves; ++c) {
      const TColor color = CGraphLive_Colors[c % std::size(CGraphLive_Colors)];
      FManager->LinkAdd(&AGraph, "Curve " + std::to_string(c + 1), frequencies, FSlots[c],
                        [c, color](TkyxGraphLayer_Data_Line* ALine) {
                          ALine->ColorSet(color);
                          ALine->CurveThickness__ptSet(1);
                          if (c == CGraphLive_AreaCurve) GraphLiveAreasSet(ALine);
                        },
                        nullptr);
    }
    SlotsUpdate();
  } catch (...) {
    delete FManager;
    for (TkyxDataSlotVectorOfDouble* slot : FSlots) delete slot;
    throw;
  }
}

TGraphLiveScene::~TGraphLiveScene() {
  // The links go with the manager, before the slots they watch.
  delete FManager;
  for (TkyxDataSlotVectorOfDouble* slot : FSlots) delete slot;
}

void TGraphLiveScene::SlotsUpdate() {
  ++FGeneration;
  for (int32_t c = 0; c < static_cast<int32_t>(FSlots.size()); ++c) SlotWrite(c);
}

void TGraphLiveScene::SlotWrite(int32_t ACurve) {
  TkyxDataSlotVectorOfDouble* slot = FSlots[ACurve];
  double* y = slot->Buffer->PDataGet();
  const std::vector<double>& shape = FShapes[ACurve];
  const int64_t shift = FGeneration * CGraphLive_RippleStep + ACurve * 1009;
  const int32_t count = slot->Dimention();
  for (int32_t i = 0; i < count; ++i) y[i] = shape[i] + FRipple[(i + shift) & (CGraphLive_RippleLength - 1)];
  slot->Updated(FGeneration);
}

}  // namespace kyx
