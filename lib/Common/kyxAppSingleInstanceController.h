#pragma once
// Keeps the program to one running instance per user.
//
// The start-up calls SingleInstanceCheck before any form exists. The first
// instance takes an exclusive lock file in the user's runtime folder and
// serves a per-user message channel; a later instance asks it to come to
// the front ("activate") or, with the switch "--quit", to close ("quit"),
// and the running one can answer that closing was cancelled
// ("quit-aborted"). The outcomes are exceptions:
//
//   try {
//     SingleInstanceCheck();
//   } catch (const EkyxAnotherInstanceActivated&) {   // also ...Quitting
//     return 0;                                        // silently
//   } catch (const EkyxAnotherInstanceIsRunning& e) {
//     MessageBox(e.Message());
//     return 0;
//   }
//   auto* controller = TkyxAppSingleInstanceController::Instance();
//   controller->OnApplicationActivate = [&] { mainForm->BringToFront(); };
//   controller->OnCloseRequest = [&] { mainForm->Close(); };
//
// Incoming messages are handled on the main thread, from its queue
// (CheckSynchronize), so the message loop must be serving it. Everything here
// belongs to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx {

class TInstanceMessageServer;
class TInstanceMessageClient;

// Another instance holds the lock and was not made to act.
KYX_EXCEPTION_CLASS(EkyxAnotherInstanceIsRunning, Exception);
// The request to the other instance was sent, or a lone quit request ends
// this instance.
KYX_EXCEPTION_CLASS(EkyxAnotherInstanceActivated, EkyxAnotherInstanceIsRunning);
// The running instance was asked to quit and has released the lock.
KYX_EXCEPTION_CLASS(EkyxAnotherInstanceQuitting, EkyxAnotherInstanceActivated);

// A message as the handler saw it: its identifier and the time it arrived.
struct TkyxAppMessage {
  uint32_t Msg = 0;
  uint64_t Time = 0;
};

class TkyxAppSingleInstanceController {
public:
  // The singleton, made on the first call and freed at process exit.
  static TkyxAppSingleInstanceController* Instance();
  ~TkyxAppSingleInstanceController();
  TkyxAppSingleInstanceController(const TkyxAppSingleInstanceController&) = delete;
  TkyxAppSingleInstanceController& operator=(const TkyxAppSingleInstanceController&) = delete;

  // Stores the name the message names are made of ("<name> --activate",
  // "<name> --quit", "<name> --quit-aborted") and registers them. Once only,
  // with a name (consistency checks); EOSError when registering fails.
  void Initialize(const std::string& AAppName);
  // Ask the running instance to come to the front / to close; false when it
  // cannot be reached. RunningQuit clears QuitAborted first.
  bool RunningActivate();
  bool RunningQuit();
  // Tells every instance waiting on a quit request that closing was
  // cancelled; false when none is waiting.
  bool QuitAbortedNotify();
  // Brings this instance to the user (OnApplicationActivate).
  void ApplicationActivate();

  // Handles one incoming message by name; false when it is not one of ours.
  // A message is handled once even when it arrives more than once.
  bool AppMessageHandle(const std::string& AMessageName, uint64_t ATime);
  bool QuitAborted() const { return FQuitAborted; }
  // Stops serving messages; the module's finalization does so before it
  // releases the lock.
  void ServerStop();
  const std::string& AppName() const { return FAppName; }

  // Set by the application: restore the main window (when minimized), show
  // the active or main form and bring the application to the front.
  std::function<void()> OnApplicationActivate;
  // Set by the application: ask the main form to close.
  std::function<void()> OnCloseRequest;

private:
  friend void SingleInstanceCheck();
  TkyxAppSingleInstanceController();
  bool Broadcast(uint32_t AMessageId, const std::string& AMessageName);
  void ServerStart(const std::string& ASocketPath);
  void WaitForQuit(const std::string& ALockPath, const EkyxAnotherInstanceQuitting& AQuitting);

  TkyxAppMessage FAppMessageLast;
  std::string FAppName;
  uint32_t FMessageId_Activate = 0;
  uint32_t FMessageId_Quit = 0;
  uint32_t FMessageId_QuitAborted = 0;
  bool FQuitAborted = false;
  std::string FSocketPath;
  std::unique_ptr<TInstanceMessageServer> FServer;
  std::unique_ptr<TInstanceMessageClient> FClient;
};

// The start-up's check; once per process (consistency check). Raises
// EkyxAnotherInstanceActivated, EkyxAnotherInstanceQuitting or
// EkyxAnotherInstanceIsRunning as described above, EOSError when the lock
// file cannot be opened. While waiting for a quitting instance it ends the
// process with exit code 1 when that instance reports that quitting was
// aborted, and gives up with EkyxAnotherInstanceIsRunning after
// CSingleInstanceQuitWaitLimitMs.
void SingleInstanceCheck();
inline constexpr uint32_t CSingleInstanceQuitWaitLimitMs = 60000;

}  // namespace kyx
