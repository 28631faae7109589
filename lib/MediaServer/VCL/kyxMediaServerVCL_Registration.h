#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/MediaServer (and what stands below it), then this library's modules:
// the trigger settings' classes by name and their storage handlers, the
// analysis properties, the measurement task's classes and the delay
// calculators' classes by name.
void kyxMediaServerVCL_Register();

}  // namespace kyx
