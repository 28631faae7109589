/*
 * Turns a numeric shell-folder identifier into a path and reports both an unknown identifier and a
 * system failure through one shared exception text.
 */
#include "lib/Common/kyxShellUtils.h"

#include <cerrno>
#include <cstring>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/KnownFolders.h"

namespace kyx {

namespace {

[[noreturn]] void ShellFolderFailed(int ACSIDL, int AErrorCode, const std::string& AMessage) {
  throw Exception(Format("Failed to get shell folder with ID = %d\r\nError: (%d) %s ",
                         {ACSIDL, AErrorCode, AMessage}));
}

}  // namespace

std::string ShellFolderPathGet(int ACSIDL) {
  TKnownFolder folder;
  // An identifier with no matching folder has no system error of its own, so EINVAL supplies the
  // code and message.
  if (!KnownFolderFromCSIDL(ACSIDL, folder)) ShellFolderFailed(ACSIDL, EINVAL, std::strerror(EINVAL));
  std::string path;
  try {
    path = KnownFolderPath(folder, true);
  } catch (const EOSError& e) {
    ShellFolderFailed(ACSIDL, e.ErrorCode(), e.Message());
  }
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace kyx
