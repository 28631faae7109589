#include "lib/Common/kyxCustomLog.h"

#include "platform/rtl/Assert.h"

namespace kyx::detail {

void kyxCustomLog_CreateCheck(int32_t ACapacity) { KYX_ASSERT(ACapacity >= 0); }

// Called from the destructor: a failure ends the program.
void kyxCustomLog_DestroyCheck(int32_t ARefCount) { KYX_ASSERT(ARefCount == 0); }

void kyxCustomLog_ReadCheck(int32_t ACount, int32_t ACountMin, size_t AArrayLength) {
  KYX_ASSERT(ACount >= ACountMin);
  // The caller's array must hold what may be copied into it.
  KYX_ASSERT(ACount <= 0 || static_cast<size_t>(ACount) <= AArrayLength);
}

void kyxCustomLog_CapacityCheck(int32_t AValue) { KYX_ASSERT(AValue >= 1); }

}  // namespace kyx::detail
