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
// header, a bottom legend of three entries with the second selected (the
// others drawn faded) and a block comment with one link. User-interface
// thread only.

#include <cstdint>

namespace kyx {

class TkyxGraph;

// The scene's size in pixels of a 96-dpi screen.
constexpr int32_t CGraphScene_Width = 640;
constexpr int32_t CGraphScene_Height = 480;

// Builds the scene on AGraph (a graph without layers of its own yet) at
// AWidth x AHeight pixels, inside one update bracket. Margins, distances
// and the comment's width are given for 96 dpi and grow by ADpi / 96.
void GraphSceneBuild(TkyxGraph& AGraph, int32_t AWidth, int32_t AHeight, int32_t ADpi);

}  // namespace kyx
