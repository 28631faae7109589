#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/Common (and what stands below it). No module
// of this library has start-up or shut-down work yet.
void kyxMediaServer_Register();

}  // namespace kyx
