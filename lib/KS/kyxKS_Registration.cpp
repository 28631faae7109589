#include "lib/KS/kyxKS_Registration.h"

#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxKS_Register() {
  kyxMediaServer_Register();
  kyxksUser_UnitRegister();
}

}  // namespace kyx
