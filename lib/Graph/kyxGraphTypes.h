#pragma once
// The enumerations that the whole graph control shares: the graph's mode,
// the kinds of its layers and the positions of its four axes.
//
//   if (GraphModeGet(graph) == gmDesign) ...                 // kyxGraphSelection.h
//   TkyxGraphModes modes{gmDesign};
//   TkyxGraphAxisPositions vertical{gapLeft, gapRight};

#include <cstdint>

#include "platform/rtl/TypInfo.h"

namespace kyx {

// The graph's mode, its published property `Mode`.
enum TkyxGraphMode : uint8_t { gmView, gmDesign };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphMode)
using TkyxGraphModes = TSet<TkyxGraphMode>;
KYX_DECLARE_SET_TYPEINFO(TkyxGraphModes)

// The graph's own layers. The sub-layers of an axis answer a value outside
// the enumeration (the two constants below).
enum TkyxGraphLayerType : uint8_t {
  gltHeaderText,
  gltAxis_Bottom,
  gltAxis_Top,
  gltAxis_Left,
  gltAxis_Right,
  gltCrossLines,
  gltBackground,
  gltRangeSelection,
  gltComments,
  gltLegendBottom,
  gltLegendRight,
  gltDescription
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayerType)

// The type of the line layers of an axis (axis line, scale lines).
inline constexpr TkyxGraphLayerType CkyxGraphLayerType_AxisLineLayer = static_cast<TkyxGraphLayerType>(253);
// The type of the text layers of an axis (axis text, scale text).
inline constexpr TkyxGraphLayerType CkyxGraphLayerType_AxisTextLayer = static_cast<TkyxGraphLayerType>(254);

enum TkyxGraphAxisPosition : uint8_t { gapBottom, gapTop, gapLeft, gapRight };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphAxisPosition)
using TkyxGraphAxisPositions = TSet<TkyxGraphAxisPosition>;
KYX_DECLARE_SET_TYPEINFO(TkyxGraphAxisPositions)

}  // namespace kyx
