#include "lib/KS/kyxKS_Registration.h"

#include "lib/KS/ksEvents.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxKS_Register() {
  kyxMediaServer_Register();
  kyxksEvents_UnitRegister();
}

}  // namespace kyx
