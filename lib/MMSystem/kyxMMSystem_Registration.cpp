/*
 * Chains the start-up registration: lib/KS goes first, then the mixer events.
 */
#include "lib/MMSystem/kyxMMSystem_Registration.h"

#include "lib/KS/kyxKS_Registration.h"
#include "lib/MMSystem/kyxMMEvents.h"

namespace kyx {

void kyxMMSystem_Register() {
  kyxKS_Register();
  kyxMMEvents_UnitRegister();
}

}  // namespace kyx
