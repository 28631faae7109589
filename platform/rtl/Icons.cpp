/*
 * Filters name and size first, so the installed service is asked only for valid names at positive
 * sizes.
 */
#include "platform/rtl/Icons.h"

namespace kyx {

// Constant initialization makes the slot usable from other files' static initializers.
constinit TServiceSlot<IIconService> IconServiceSlot;

bool IconNameIsValid(const std::string& AName) {
  if (AName.empty()) return false;
  for (const char c : AName) {
    // Explicit ranges ignore the locale and refuse bytes of non-ASCII UTF-8 characters.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

IRef<IIcon> IconLoad(const std::string& AName, int32_t ASize) {
  if (ASize <= 0 || !IconNameIsValid(AName)) return {};
  IRef<IIconService> service = IconServiceSlot.Get();
  if (!service) return {};
  return service->IconLoad(AName, ASize);
}

}  // namespace kyx
