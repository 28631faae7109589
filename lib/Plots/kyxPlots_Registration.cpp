#include "lib/Plots/kyxPlots_Registration.h"

#include "lib/Light/kyxLight_Registration.h"
#include "lib/Plots/kyxPlots.h"

namespace kyx {

void kyxPlots_Register() {
  kyxLight_Register();
  // This library's modules, in this order.
  kyxPlots_UnitRegister();
}

}  // namespace kyx
