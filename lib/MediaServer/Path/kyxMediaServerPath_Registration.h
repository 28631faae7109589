#pragma once
// The start-up registration of the path model; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/DSP (and what stands below it), then the path model's classes.
void kyxMediaServerPath_Register();

}  // namespace kyx
