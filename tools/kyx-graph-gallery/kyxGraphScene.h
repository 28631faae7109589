#pragma once
// The graph scene: one graph with what a measurement shows around its
// curves, for a person to look at (kyx-graph-gallery) and for the graph's
// painting benchmark.
//
//   auto* graph = Create<TkyxGraph>(nullptr);
//   GraphSceneBuild(*graph, 640, 480, 96);
//   graph->Save("scene_96.png");
//
// A bottom axis from 20 to 20000 "Hz" on logarithmic decades, a left axis
// from -30 to 10 "dB" in steps of 10, both with their grids and captions, a
// header, three curves (straight, stepped and spline, in the colours of the
// legend's entries; the straight one shows its area below), a bottom legend of three entries with the second
// selected (the others drawn faded), a block comment with one link and a
// block range selection from 200 Hz to 2 kHz and from 2 to 8 dB.
//
// The series scene draws one curve of given values instead:
//
//   TGraphSceneSeries series = GraphSceneSeriesRead("walk.f64");
//   GraphSceneSeriesBuild(*graph, 640, 480, 96, series, 1);
//
// on linear axes fitted to the values with 5 % margins, with no legend and
// no comment over the plotting area. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Graphics.h"

namespace kyx {

class TkyxGraph;

// The scene's size in pixels of a 96-dpi screen.
constexpr int32_t CGraphScene_Width = 640;
constexpr int32_t CGraphScene_Height = 480;

// The range selection of the scene, in the units of its axes.
constexpr double CGraphScene_SelectionFrom_Hz = 200;
constexpr double CGraphScene_SelectionTo_Hz = 2000;
constexpr double CGraphScene_SelectionBottom_dB = 2;
constexpr double CGraphScene_SelectionTop_dB = 8;

// The most points a series file may hold (16 bytes each).
constexpr int64_t CGraphSceneSeries_PointsMax = 1000000;

// The colour of the series scene's curve: a blue no other part of the scene
// is painted in.
constexpr TColor CGraphSceneSeries_Color = static_cast<TColor>(0x00E04010);

// What the scenes share: AGraph's size, font, margins, background, header
// and the captions and text distances of its bottom and left axes (the
// distances given for 96 dpi grow by ADpi / 96).
void GraphSceneFrameBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi, const char* AHeader,
                          const char* AXCaption, const char* AYCaption);

// The scales of the level-over-frequency scenes: a logarithmic bottom axis
// from 20 Hz to 20 kHz and a linear left axis in dB from ALeftFrom to
// ALeftTo with a line every 10 dB.
void GraphSceneAxesSet(TkyxGraph& AGraph, double ALeftFrom, double ALeftTo);

// Builds the scene on AGraph (a graph without layers of its own yet) at
// AWidth x AHeight pixels, inside one update bracket. Margins, distances
// and the comment's width are given for 96 dpi and grow by ADpi / 96.
void GraphSceneBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi);

// The values of one curve, X ascending or not, as the file gave them.
struct TGraphSceneSeries {
  std::vector<double> X;
  std::vector<double> Y;
};

// Reads a series file: little-endian float64 pairs (x, y), nothing else.
// Raises EFOpenError for a file that cannot be read, and EReadError for
// a size that is not a multiple of 16 bytes, an empty file, more than
// CGraphSceneSeries_PointsMax points, or a value that is not finite; each
// message names the file.
TGraphSceneSeries GraphSceneSeriesRead(const std::string& AFileName);

// Builds the series scene on AGraph (a graph without layers of its own
// yet): the scene's margins, header and axis captions; both axes linear,
// their ranges the values' extent widened by 5 % of it on each side (a
// value range without extent by 5 % of the value, or by 1 around 0); one
// straight curve "Series" in CGraphSceneSeries_Color whose pen is APen_pt
// points (1..5) thick, or as thick as a new curve's pen when APen_pt is 0.
void GraphSceneSeriesBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi,
                           const TGraphSceneSeries& ASeries, uint8_t APen_pt);

}  // namespace kyx
