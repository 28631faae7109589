/*
 * Lets one process hold a lock file and trade newline-ended texts with later processes over a
 * Unix-domain socket. The server's thread polls a stop pipe, the listener and the connected
 * clients, cuts the incoming bytes into lines, stamps each line with a time and queues it for the
 * handler. Notify runs on the caller's thread and shares the client map with the server thread
 * under ClientsLock. The instance lock must be held before a server is made, because its
 * constructor unlinks the file at the socket path.
 */
#include "platform/rtl/SingleInstance.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

// The length test leaves room for the terminating zero, which the copy includes: with a sun_path
// of 108 bytes, as on Linux, 107 characters pass and 108 raise.
sockaddr_un AddressMake(const std::string& APath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (APath.size() >= sizeof(address.sun_path)) RaiseLastOSError(ENAMETOOLONG, APath);
  std::memcpy(address.sun_path, APath.c_str(), APath.size() + 1);
  return address;
}

// A stream socket may take only part of the data, so the loop sends the rest until nothing is
// left. MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE, which by
// default ends the process.
bool WriteAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    AData.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Messages are lines; a peer that sends more than this without a line break
// is not a peer of ours.
constexpr size_t CMessageLengthMax = 4096;

}  // namespace

int LockFileOpen(const std::string& APath, TLockFileResult& AResult, int& AErrorCode) {
  AErrorCode = 0;
  const int fd = ::open(APath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    AErrorCode = errno;
    AResult = TLockFileResult::Failed;
    return INVALID_LOCK_HANDLE;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    AErrorCode = errno;
    AResult = AErrorCode == EWOULDBLOCK ? TLockFileResult::Busy : TLockFileResult::Failed;
    ::close(fd);
    return INVALID_LOCK_HANDLE;
  }
  AResult = TLockFileResult::Locked;
  return fd;
}

void LockFileClose(int& AHandle) {
  if (AHandle == INVALID_LOCK_HANDLE) return;
  ::close(AHandle);
  AHandle = INVALID_LOCK_HANDLE;
}

uint32_t RegisterWindowMessage(const std::string& AName) {
  // Numbered from 0xC000 like the registered messages of the platform.
  static std::mutex lock;
  static std::map<std::string, uint32_t> ids;
  std::lock_guard<std::mutex> guard(lock);
  auto it = ids.find(AName);
  if (it != ids.end()) return it->second;
  // Room for 0x4000 names, so the last identifier is 0xC000 + 0x3FFF = 0xFFFF; names registered
  // earlier are still found when the table is full.
  if (ids.size() >= 0x4000) return 0;
  const uint32_t id = 0xC000 + static_cast<uint32_t>(ids.size());
  ids.emplace(AName, id);
  return id;
}

uint64_t MessageTimeGet() {
  static std::atomic<uint64_t> last{0};
  // Strictly growing, so that two messages never share a time.
  uint64_t now = static_cast<uint64_t>(ClockServiceGet()->PerformanceCounter());
  uint64_t prev = last.load();
  for (;;) {
    // With last at 100, a clock reading of 90 or 100 gives 101 and a reading of 250 gives 250. If
    // another thread stores first, the failed exchange reloads prev and the value is worked out
    // again.
    const uint64_t next = now > prev ? now : prev + 1;
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

struct TInstanceMessageServer::TImpl {
  std::string SocketPath;
  THandler Handler;
  int Listener = -1;
  int StopPipe[2] = {-1, -1};
  std::mutex ClientsLock;
  std::map<int, std::string> Clients;  // connection -> unread bytes
  std::thread Thread;

  void Run();
  void ClientRead(int AFd);
  void ClientDrop(int AFd) {
    std::lock_guard<std::mutex> guard(ClientsLock);
    Clients.erase(AFd);
    ::close(AFd);
  }
};

TInstanceMessageServer::TInstanceMessageServer(std::string ASocketPath, THandler AHandler)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->SocketPath = std::move(ASocketPath);
  FImpl->Handler = std::move(AHandler);
  const sockaddr_un address = AddressMake(FImpl->SocketPath);
  FImpl->Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FImpl->Listener < 0) RaiseLastOSError();
  // The caller holds the instance lock, so a socket file here is stale.
  ::unlink(FImpl->SocketPath.c_str());
  if (::bind(FImpl->Listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(FImpl->Listener, 16) != 0 || ::pipe2(FImpl->StopPipe, O_CLOEXEC) != 0) {
    const int code = errno;
    ::close(FImpl->Listener);
    if (FImpl->StopPipe[0] >= 0) ::close(FImpl->StopPipe[0]);
    RaiseLastOSError(code, FImpl->SocketPath);
  }
  // Started last, once the descriptors and the handler it reads are set. The raw pointer stays
  // valid because the destructor joins the thread before FImpl is freed.
  FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

TInstanceMessageServer::~TInstanceMessageServer() {
  // The byte wakes the thread from a poll that has no timeout. Descriptors are closed only after
  // the join, so the thread cannot use one that is already closed.
  const char stop = 1;
  (void)!::write(FImpl->StopPipe[1], &stop, 1);
  FImpl->Thread.join();
  for (auto& [fd, pending] : FImpl->Clients) ::close(fd);
  ::close(FImpl->Listener);
  ::close(FImpl->StopPipe[0]);
  ::close(FImpl->StopPipe[1]);
  ::unlink(FImpl->SocketPath.c_str());
}

bool TInstanceMessageServer::Notify(const std::string& AMessage) {
  std::lock_guard<std::mutex> guard(FImpl->ClientsLock);
  bool sent = false;
  for (auto& [fd, pending] : FImpl->Clients)
    if (WriteAll(fd, AMessage + "\n")) sent = true;
  return sent;
}

void TInstanceMessageServer::TImpl::Run() {
  for (;;) {
    // Rebuilt each round: index 0 is the stop pipe, 1 the listener, 2 onwards the clients.
    // ClientsLock is released before poll, so a sleeping thread does not hold up Notify; a client
    // accepted in this round is polled from the next.
    std::vector<pollfd> fds{{StopPipe[0], POLLIN, 0}, {Listener, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> guard(ClientsLock);
      for (auto& [fd, pending] : Clients) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred peer{};
        socklen_t size = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) {
          std::lock_guard<std::mutex> guard(ClientsLock);
          Clients.emplace(fd, std::string());
        } else {
          ::close(fd);
        }
      }
    }
    // Tests for any event, not just POLLIN: on a hang-up recv returns 0 or an error, and
    // ClientRead drops the connection.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents) ClientRead(fds[i].fd);
  }
}

void TInstanceMessageServer::TImpl::ClientRead(int AFd) {
  char buffer[512];
  const ssize_t n = ::recv(AFd, buffer, sizeof(buffer), 0);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return;
    ClientDrop(AFd);
    return;
  }
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> guard(ClientsLock);
    std::string& pending = Clients[AFd];
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may hold several lines or stop inside one: "a\nbc" yields the message "a" and keeps
    // "bc" for the next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      messages.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    // Checked after the complete lines are taken out, so only the unfinished rest counts; lines
    // already extracted are still delivered below.
    if (pending.size() > CMessageLengthMax) {
      Clients.erase(AFd);
      ::close(AFd);
    }
  }
  for (auto& message : messages) {
    const uint64_t time = MessageTimeGet();
    // The closure owns copies of the handler and the text, so the queued call needs nothing from
    // this object. The time is that of receipt, not of handling.
    detail::DispatcherQueue(nullptr, [handler = Handler, message, time] { handler(message, time); });
  }
}

TInstanceMessageClient::~TInstanceMessageClient() {
  if (FSocket >= 0) ::close(FSocket);
}

bool TInstanceMessageClient::Send(const std::string& ASocketPath, const std::string& AMessage) {
  if (FSocket < 0) {
    const sockaddr_un address = AddressMake(ASocketPath);
    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) return false;
    if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(FSocket);
      FSocket = -1;
      return false;
    }
  }
  return WriteAll(FSocket, AMessage + "\n");
}

std::vector<std::string> TInstanceMessageClient::Receive() {
  std::vector<std::string> messages;
  if (FSocket < 0) return messages;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::recv(FSocket, buffer, sizeof(buffer), MSG_DONTWAIT);
    // Stops when nothing is waiting and also when the connection has closed or failed; complete
    // lines that arrived before are still returned, and an unfinished one stays in FPending.
    if (n <= 0) break;
    FPending.append(buffer, static_cast<size_t>(n));
  }
  size_t end;
  while ((end = FPending.find('\n')) != std::string::npos) {
    messages.push_back(FPending.substr(0, end));
    FPending.erase(0, end + 1);
  }
  return messages;
}

}  // namespace kyx
