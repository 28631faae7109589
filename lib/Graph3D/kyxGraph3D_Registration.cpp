#include "lib/Graph3D/kyxGraph3D_Registration.h"

#include "lib/Graph/kyxGraph_Registration.h"
#include "lib/Graph3D/kyxGraph3D.h"

namespace kyx {

void kyxGraph3D_Register() {
  kyxGraph_Register();
  // This library's modules, in this order.
  kyxGraph3D_UnitRegister();
}

}  // namespace kyx
