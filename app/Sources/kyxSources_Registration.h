#pragma once
// The start-up registration of the application model's modules; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/DSP (and what stands below it), then the model's modules in their
// start-up order.
void kyxSources_Register();

}  // namespace kyx
