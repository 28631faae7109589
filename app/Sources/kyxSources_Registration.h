#pragma once
// The start-up registration of the application model's modules; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/MediaServer and lib/Math (and what stands below them), then the
// model's modules in their start-up order.
void kyxSources_Register();

}  // namespace kyx
