/*
 * Registers the DSP classes first, then the path model's own classes after them.
 */
#include "lib/MediaServer/Path/kyxMediaServerPath_Registration.h"

#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"

namespace kyx {

void kyxMediaServerPath_Register() {
  kyxDSP_Register();
  kyxMediaStreamPath_Register();
}

}  // namespace kyx
