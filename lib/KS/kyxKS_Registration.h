#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/MediaServer and lib/Math (and what stands below them), then the
// kernel-streaming modules in their start-up order.
void kyxKS_Register();

// The modules' own registrations, called by kyxKS_Register only.
void kyxksUser_UnitRegister();

}  // namespace kyx
