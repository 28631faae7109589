#include "lib/RTL/kyxRTL_Registration.h"

namespace kyx {

void kyxRTL_Register() {}

}  // namespace kyx
