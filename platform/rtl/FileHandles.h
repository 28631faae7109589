#pragma once
// Writing through an open file handle, for files that grow by appending
// (logs, tables) rather than being replaced as a whole (see Files.h).

#include <string>
#include <string_view>

namespace kyx {

// Opens AFileName for reading and writing, creating it (mode 0644 less the
// umask) when missing, moves to its end when AAppend (else writes from its
// start) and writes AData. Any failure raises EOSError with the system's
// message; the file is closed on every path.
void FileHandleWrite(const std::string& AFileName, std::string_view AData, bool AAppend);

}  // namespace kyx
