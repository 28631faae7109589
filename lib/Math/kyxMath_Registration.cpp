/*
 * Runs the common library's registration before those of the two Math modules.
 */
#include "lib/Math/kyxMath_Registration.h"

#include "lib/Common/kyxCommon_Registration.h"

namespace kyx {

void kyxMath_Register() {
  kyxCommon_Register();
  kyxMathTypes_UnitRegister();
  kyxSonyx_Persistent_UnitRegister();
}

}  // namespace kyx
