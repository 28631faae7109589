#include "lib/Common/kyxSystemUtils.h"

#include "platform/rtl/SystemInfo.h"

namespace kyx {

std::string ComputerNameGet() {
  // A function-local static is filled once even when threads race to it.
  static const std::string name = GetComputerName();
  return name;
}

bool OSVistaOrLaterCheck() { return true; }

}  // namespace kyx
