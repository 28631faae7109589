#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h. It registers modules only: the
// program registers the virtual card as a driver itself.

namespace kyx {

void kyxVirtualCard_Register();

}  // namespace kyx
