#pragma once
// The pieces an application needs to run as a single instance: an exclusive
// lock file and a per-user message channel between the running instance and
// the ones started after it.
//
// The lock is an exclusive flock on a file opened without following links;
// the kernel drops it when the process ends, however it ends. The file
// itself is left in place: removing it would let a third process lock a new
// file of the same name while a second still waits on the old one.
//
// Messages are short texts sent over a Unix-domain socket that the running
// instance serves; only processes of the same user may send (checked with
// SO_PEERCRED). A sender keeps its connection open, so the running instance
// can answer every sender that is still waiting (Notify).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kyx {

inline constexpr int INVALID_LOCK_HANDLE = -1;

enum class TLockFileResult { Locked, Busy, Failed };

// Opens (creating, mode 0600) and locks APath. Busy when another process
// holds the lock; Failed with AErrorCode (errno) for any other failure.
// Returns the handle, INVALID_LOCK_HANDLE unless Locked.
int LockFileOpen(const std::string& APath, TLockFileResult& AResult, int& AErrorCode);
// Closes a valid handle (releasing the lock) and sets it to INVALID_LOCK_HANDLE.
void LockFileClose(int& AHandle);

// A process-wide identifier for AName, the same for the same name and never
// 0; 0 only when the table cannot take more names.
uint32_t RegisterWindowMessage(const std::string& AName);

// The running instance's end of the channel: accepts connections on its own
// thread and hands each received message to AHandler on the main thread
// (through the main thread's queue, see Dispatcher.h).
class TInstanceMessageServer {
public:
  using THandler = std::function<void(const std::string& AMessage, uint64_t ATime)>;
  // Binds ASocketPath (a stale socket file there is replaced) and starts
  // serving; raises EOSError on failure.
  TInstanceMessageServer(std::string ASocketPath, THandler AHandler);
  ~TInstanceMessageServer();
  TInstanceMessageServer(const TInstanceMessageServer&) = delete;
  TInstanceMessageServer& operator=(const TInstanceMessageServer&) = delete;
  // Sends AMessage to every sender still connected; false when none took it.
  bool Notify(const std::string& AMessage);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// A later instance's end: one connection to the running instance.
class TInstanceMessageClient {
public:
  TInstanceMessageClient() = default;
  ~TInstanceMessageClient();
  TInstanceMessageClient(const TInstanceMessageClient&) = delete;
  TInstanceMessageClient& operator=(const TInstanceMessageClient&) = delete;
  // Connects (once) and sends AMessage; false when nobody serves ASocketPath.
  bool Send(const std::string& ASocketPath, const std::string& AMessage);
  // The messages that the running instance has sent back since the last
  // call; never blocks.
  std::vector<std::string> Receive();

private:
  int FSocket = -1;
  std::string FPending;
};

// A time stamp for messages, growing within the process.
uint64_t MessageTimeGet();

}  // namespace kyx
