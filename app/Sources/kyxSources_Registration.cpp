#include "app/Sources/kyxSources_Registration.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/DataLines.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxSources_Register() {
  kyxMediaServer_Register();
  kyxMath_Register();
  ApplicationDefs_UnitRegister();
  DataLines_UnitRegister();
}

}  // namespace kyx
