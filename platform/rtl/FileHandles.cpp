/*
 * Writes bytes through a descriptor whose owning object closes it on scope exit, also when an
 * error is thrown.
 */
#include "platform/rtl/FileHandles.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

class TFileHandle {
public:
  explicit TFileHandle(int AFd) : FFd(AFd) {}
  ~TFileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

}  // namespace

void FileHandleWrite(const std::string& AFileName, std::string_view AData, bool AAppend) {
  // Without O_TRUNC, old bytes beyond the written part stay: 3 bytes written at the start of a
  // 10-byte file leave the last 7.
  TFileHandle file(::open(AFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (file.Get() < 0) RaiseLastOSError();
  if (AAppend && ::lseek(file.Get(), 0, SEEK_END) < 0) RaiseLastOSError();
  while (!AData.empty()) {
    const ssize_t n = ::write(file.Get(), AData.data(), AData.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    // write may accept only part of the data; the loop continues with the rest.
    AData.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kyx
