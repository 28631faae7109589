#include "lib/Graph/kyxGraph_Registration.h"

#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraph_GraphicFormatsReg.h"
#include "lib/Light/kyxLight_Registration.h"

namespace kyx {

void kyxGraph_Register() {
  kyxLight_Register();
  // This library's modules, in this order.
  kyxGraphComment_BlockFloat_UnitRegister();
  kyxGraph_GraphicFormatsReg_UnitRegister();
}

}  // namespace kyx
