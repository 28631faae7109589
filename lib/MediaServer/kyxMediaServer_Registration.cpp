#include "lib/MediaServer/kyxMediaServer_Registration.h"

#include "lib/DataExchange/kyxDataExchange_Registration.h"
#include "lib/Math/kyxMath_Registration.h"

namespace kyx {

void kyxMediaServer_Register() {
  kyxMath_Register();
  kyxDataExchange_Register();
}

}  // namespace kyx
