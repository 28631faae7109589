/*
 * Throws the exceptions, with fixed message texts, that the checked integer templates raise on
 * failure.
 */
#include "platform/rtl/Checked.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

void RaiseIntOverflow() { throw EIntOverflow("Integer overflow"); }
void RaiseRangeError() { throw ERangeError("Range check error"); }
void RaiseDivByZero() { throw EDivByZero("Division by zero"); }

}  // namespace kyx
