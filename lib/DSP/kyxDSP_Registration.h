#pragma once
// The start-up registration of this library's modules with the unit
// controller and the storage handler registry, and the services it
// installs for the layers below; see lib/Common/kyxCommon_Registration.h.

namespace kyx {

// lib/MediaServer, lib/DataExchange and lib/Math (and what stands below
// them), then this library's modules. Installs the
// stored-signal loader of the multitone description unless one is
// installed already.
void kyxDSP_Register();

// The modules' own registrations, called by kyxDSP_Register only.
void kyxIrreduciblePolynoms_UnitRegister();
void kyxMediaHostConfigurationCore_UnitRegister();
void kyxSignalGenerator_ZUQ_LoaderInstall();

}  // namespace kyx
