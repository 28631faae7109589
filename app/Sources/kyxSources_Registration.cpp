#include "app/Sources/kyxSources_Registration.h"

#include "app/Sources/GeneratorSignalDefs.h"
#include "lib/DSP/kyxDSP_Registration.h"

namespace kyx {

void kyxSources_Register() {
  kyxDSP_Register();
  GeneratorSignalDefs_UnitRegister();
}

}  // namespace kyx
