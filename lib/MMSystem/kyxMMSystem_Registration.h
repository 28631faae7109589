#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/KS (and what stands below it), then the multimedia-device modules.
void kyxMMSystem_Register();

}  // namespace kyx
