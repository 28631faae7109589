#pragma once
// The start-up registration of this library's modules with the unit
// controller; see lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/Graph (and below it), then this library's modules.
void kyxGraph3D_Register();

}  // namespace kyx
