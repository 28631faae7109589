/*
 * Passes registration on to kyxCommon_Register and adds nothing of its own.
 */
#include "lib/DataExchange/kyxDataExchange_Registration.h"

#include "lib/Common/kyxCommon_Registration.h"

namespace kyx {

void kyxDataExchange_Register() { kyxCommon_Register(); }

}  // namespace kyx
