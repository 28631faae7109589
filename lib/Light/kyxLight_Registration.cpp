#include "lib/Light/kyxLight_Registration.h"

#include "lib/Graph/Utils/kyxGraphUtils_Registration.h"
#include "lib/Light/kyxControlsLayout.h"

namespace kyx {

void kyxLight_Register() {
  kyxGraphUtils_Register();
  // This library's modules, in this order.
  kyxControlsLayout_UnitRegister();
}

}  // namespace kyx
