/*
 * Raises the exception for a required service that is absent.
 */
#include "platform/rtl/ServiceSlot.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

void ServiceMissingRaise(const char* AMessage) { throw ENotSupportedException(AMessage); }

}  // namespace kyx
