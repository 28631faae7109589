#include "lib/Common/kyxLanguages.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/Resources.h"

namespace kyx {

bool RawDataResourceTextGet(const std::string& AName, std::string& AText) {
  AText.clear();
  std::string bytes;
  if (!RawDataResourceGet(AName, bytes) || bytes.empty()) return false;
  try {
    std::string_view data(bytes);
    if (static_cast<unsigned char>(data[0]) == 0xFF) data.remove_prefix(data.size() >= 2 ? 2 : 1);
    // An odd trailing byte is no character.
    data = data.substr(0, data.size() / 2 * 2);
    AText = Utf16LEToUtf8(data);
  } catch (...) {
    AText.clear();
    return false;
  }
  return true;
}

}  // namespace kyx
