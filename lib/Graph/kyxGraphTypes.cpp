/*
 * Gives the shared enumerations their run-time value names. Each list must follow the declaration
 * order in the header, because a name belongs to its value by position alone.
 */
#include "lib/Graph/kyxGraphTypes.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphMode, "gmView", "gmDesign")
KYX_SET_TYPEINFO(TkyxGraphModes)
KYX_ENUM_TYPEINFO(TkyxGraphLayerType, "gltHeaderText", "gltAxis_Bottom", "gltAxis_Top", "gltAxis_Left",
                  "gltAxis_Right", "gltCrossLines", "gltBackground", "gltRangeSelection", "gltComments",
                  "gltLegendBottom", "gltLegendRight", "gltDescription")
KYX_ENUM_TYPEINFO(TkyxGraphAxisPosition, "gapBottom", "gapTop", "gapLeft", "gapRight")
KYX_SET_TYPEINFO(TkyxGraphAxisPositions)

}  // namespace kyx
