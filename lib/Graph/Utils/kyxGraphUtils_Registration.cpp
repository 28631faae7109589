/*
 * Passes registration on to kyxMath_Register and adds nothing of its own.
 */
#include "lib/Graph/Utils/kyxGraphUtils_Registration.h"

#include "lib/Math/kyxMath_Registration.h"

namespace kyx {

void kyxGraphUtils_Register() { kyxMath_Register(); }

}  // namespace kyx
