#pragma once
// Special shell folders by their shell-folder identifier (CSIDL_PERSONAL,
// CSIDL_APPDATA, CSIDL_LOCAL_APPDATA of platform/rtl/KnownFolders.h).

#include <string>

namespace kyx {

// The folder's path with a trailing '/', created when missing. An unknown
// identifier or a folder that cannot be made raises Exception
// "Failed to get shell folder with ID = <id>\r\nError: (<code>) <message> ".
std::string ShellFolderPathGet(int ACSIDL);

}  // namespace kyx
