#pragma once
// The start-up registration of this library; see
// lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/Common (and what stands below it), then this library's modules.
void kyxMediaServer_Register();

// The modules' own registrations, called by kyxMediaServer_Register only.
// kyxMediaServerCore: reads the timer capabilities once; its end requires
// that no part buffer is left alive.
void kyxMediaServerCore_UnitRegister();
// kyxMediaStreamConfiguration: sets the channels configurations' version
// counter to 0.
void kyxMediaStreamConfiguration_UnitRegister();

}  // namespace kyx
