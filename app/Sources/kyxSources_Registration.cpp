#include "app/Sources/kyxSources_Registration.h"

#include "app/Sources/ApplicationDefs.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxSources_Register() {
  kyxMediaServer_Register();
  kyxMath_Register();
  ApplicationDefs_UnitRegister();
}

}  // namespace kyx
