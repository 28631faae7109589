#pragma once
// The start-up registration of the measurement controller; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// The path model (and what stands below it), then the measurement
// controller's classes.
void kyxDSPMeasurement_Register();

}  // namespace kyx
