#pragma once
// The start-up registration of this library's modules with the unit
// controller; see lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/Common (and below it), then this library's modules.
void kyxMath_Register();

// The modules' own registrations, called by kyxMath_Register only.
void kyxMathTypes_UnitRegister();
void kyxSonyx_Persistent_UnitRegister();

// Empties the process-wide dictionary of multitone descriptions by sample
// rate (TkyxMath::tZUQ::BMH), as the module's finalisation does; for tests
// that must not find a description an earlier test made. Descriptions that
// someone still holds live on with their holders.
void kyxMathTypes_ZUQDescriptionsReset();

}  // namespace kyx
