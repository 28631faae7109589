#include "lib/Common/kyxCommon_Registration.h"

#include "lib/RTL/kyxRTL_Registration.h"

namespace kyx {

void kyxCommon_Register() {
  kyxRTL_Register();
  // The order in which the program has always started these modules (once
  // the linker's, by file name). The localizer starts before the string
  // utilities hand it their symbols, and the storage handlers' registration
  // order decides ties of the best match.
  kyxAppSingleInstanceController_UnitRegister();
  kyxLanguages_UnitRegister();
  kyxLocalizer_UnitRegister();
  kyxRTTI_ObjectStorage_UnitRegister();
  kyxRTTI_ObjectStorage_Defaults_UnitRegister();
  kyxRTTI_ObjectStorage_PlainText_UnitRegister();
  kyxRTTI_ObjectStorage_XML_UnitRegister();
  kyxRegisteredClasses_UnitRegister();
  kyxStringUtils_UnitRegister();
}

}  // namespace kyx
