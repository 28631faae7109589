#include "lib/MediaServer/kyxMediaServer_Registration.h"

#include "lib/Common/kyxCommon_Registration.h"

namespace kyx {

void kyxMediaServer_Register() { kyxCommon_Register(); }

}  // namespace kyx
