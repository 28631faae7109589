#include "lib/Math/kyxMath_DataT.h"

#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxVectorBase) {}

}  // namespace kyx
