#pragma once
// The start-up registration of this library's modules with the unit
// controller (lib/Common/kyxUnitEntryUtils.h) and of their storage handlers.
//
// The program's main and every test program's main call the registration of
// the top library they use before anything else; each library's procedure
// calls those of the libraries below it first, so the modules register in
// layer order and, inside a library, in the order listed in its source.
// Every procedure registers only what is missing: calling it again changes
// nothing, and after the controller's FinalizeUnits it brings the same
// modules back in the same order.

namespace kyx {

// lib/RTL, then this library's modules.
void kyxCommon_Register();

// The modules' own registrations, called by kyxCommon_Register only.
void kyxAppSingleInstanceController_UnitRegister();
void kyxLanguages_UnitRegister();
void kyxLocalizer_UnitRegister();
void kyxRTTI_ObjectStorage_UnitRegister();
void kyxRTTI_ObjectStorage_Defaults_UnitRegister();
void kyxRTTI_ObjectStorage_PlainText_UnitRegister();
void kyxRTTI_ObjectStorage_XML_UnitRegister();
void kyxRegisteredClasses_UnitRegister();
void kyxStringUtils_UnitRegister();

}  // namespace kyx
