/*
 * Lets the first process of a program name hold a lock file and serve a message socket, while
 * later ones send it a request instead of starting up. SingleInstanceCheck drives this: it names
 * lock and socket after the program file, then starts the server or calls RunningActivate or
 * RunningQuit. Incoming messages and polled replies both end in AppMessageHandle, which runs the
 * callbacks or sets the flag WaitForQuit watches. Initialize must come before any sending, and the
 * lock must be held before the server starts.
 */
#include "lib/Common/kyxAppSingleInstanceController.h"
#include "lib/Common/kyxCommon_Registration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/KnownFolders.h"
#include "platform/rtl/SingleInstance.h"

namespace kyx {

namespace {

// Stays open once the lock is taken, also when WaitForQuit takes it just before throwing;
// ModuleFinalize closes it.
int GLockHandle = INVALID_LOCK_HANDLE;
TkyxAppSingleInstanceController* GInstance = nullptr;

const char* const CSuffixActivate = "activate";
const char* const CSuffixQuit = "quit";
const char* const CSuffixQuitAborted = "quit-aborted";

std::string MessageName(const std::string& AAppName, const char* ASuffix) {
  return AAppName + " --" + ASuffix;
}

void ModuleFinalize() {
  // The server goes before the lock: once the lock is free, another instance may start its own
  // server on the same socket path.
  if (GInstance) GInstance->ServerStop();
  LockFileClose(GLockHandle);
}

}  // namespace

void kyxAppSingleInstanceController_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxAppSingleInstanceController"))
    units->UnitRegister("kyxAppSingleInstanceController", nullptr, &ModuleFinalize, 2, false);
}

TkyxAppSingleInstanceController::TkyxAppSingleInstanceController() {
  KYX_ASSERT(GInstance == nullptr);
  GInstance = this;
}

TkyxAppSingleInstanceController::~TkyxAppSingleInstanceController() {
  ServerStop();
  if (GInstance == this) GInstance = nullptr;
}

TkyxAppSingleInstanceController* TkyxAppSingleInstanceController::Instance() {
  if (!GInstance) {
    new TkyxAppSingleInstanceController();
    std::atexit([] { delete GInstance; });
  }
  return GInstance;
}

void TkyxAppSingleInstanceController::Initialize(const std::string& AAppName) {
  KYX_ASSERT(!AAppName.empty());
  KYX_ASSERT(FAppName.empty());
  FAppName = AAppName;
  // The two arrays run in parallel, so an identifier and its suffix must keep the same position.
  uint32_t* const ids[] = {&FMessageId_Activate, &FMessageId_Quit, &FMessageId_QuitAborted};
  const char* const suffixes[] = {CSuffixActivate, CSuffixQuit, CSuffixQuitAborted};
  for (int i = 0; i < 3; ++i) {
    *ids[i] = RegisterWindowMessage(MessageName(FAppName, suffixes[i]));
    if (*ids[i] == 0) RaiseLastOSError(ENOSPC);
  }
}

bool TkyxAppSingleInstanceController::Broadcast(uint32_t AMessageId, const std::string& AMessageName) {
  KYX_ASSERT(!FAppName.empty());
  if (AMessageId == 0) return false;
  // The path is set by SingleInstanceCheck after Initialize; until then nothing can be reached.
  if (FSocketPath.empty()) return false;
  // The client is kept after sending because WaitForQuit reads the running instance's answer from
  // it.
  if (!FClient) FClient = std::make_unique<TInstanceMessageClient>();
  return FClient->Send(FSocketPath, AMessageName);
}

bool TkyxAppSingleInstanceController::RunningActivate() {
  return Broadcast(FMessageId_Activate, MessageName(FAppName, CSuffixActivate));
}

bool TkyxAppSingleInstanceController::RunningQuit() {
  // A flag left set by an earlier answer would make WaitForQuit end the process in its first
  // round.
  FQuitAborted = false;
  return Broadcast(FMessageId_Quit, MessageName(FAppName, CSuffixQuit));
}

bool TkyxAppSingleInstanceController::QuitAbortedNotify() {
  KYX_ASSERT(!FAppName.empty());
  if (FMessageId_QuitAborted == 0 || !FServer) return false;
  return FServer->Notify(MessageName(FAppName, CSuffixQuitAborted));
}

void TkyxAppSingleInstanceController::ApplicationActivate() {
  if (OnApplicationActivate) OnApplicationActivate();
}

bool TkyxAppSingleInstanceController::AppMessageHandle(const std::string& AMessageName, uint64_t ATime) {
  if (FAppName.empty()) return false;
  uint32_t id = 0;
  if (AMessageName == MessageName(FAppName, CSuffixActivate))
    id = FMessageId_Activate;
  else if (AMessageName == MessageName(FAppName, CSuffixQuit))
    id = FMessageId_Quit;
  else if (AMessageName == MessageName(FAppName, CSuffixQuitAborted))
    id = FMessageId_QuitAborted;
  // Zero covers both an unknown name and a message that was never registered.
  if (id == 0) return false;
  // A copy has the same identifier and a time no later than the last one: after quit at 500, quit
  // at 500 is dropped, but quit at 501 is handled, and so is activate at 500.
  const bool repeat = id == FAppMessageLast.Msg && FAppMessageLast.Time >= ATime;
  if (!repeat) {
    if (id == FMessageId_Activate) {
      ApplicationActivate();
    } else if (id == FMessageId_Quit) {
      if (OnCloseRequest) OnCloseRequest();
      ApplicationActivate();
    } else {
      FQuitAborted = true;
    }
  }
  FAppMessageLast = TkyxAppMessage{id, ATime};
  return true;
}

void TkyxAppSingleInstanceController::ServerStart(const std::string& ASocketPath) {
  // The callback looks up GInstance instead of capturing this, so a message delivered after the
  // controller is gone is dropped.
  FServer = std::make_unique<TInstanceMessageServer>(ASocketPath, [](const std::string& AMessage, uint64_t ATime) {
    if (GInstance) GInstance->AppMessageHandle(AMessage, ATime);
  });
}

void TkyxAppSingleInstanceController::ServerStop() { FServer.reset(); }

void TkyxAppSingleInstanceController::WaitForQuit(const std::string& ALockPath,
                                                  const EkyxAnotherInstanceQuitting& AQuitting) {
  IRef<IClockService> clock = ClockServiceGet();
  // The counter is in nanoseconds, so 60000 ms becomes 60 000 000 000. That does not fit in 32
  // bits, hence the cast before the multiplication.
  const int64_t deadline =
      clock->PerformanceCounter() + static_cast<int64_t>(CSingleInstanceQuitWaitLimitMs) * 1000000;
  for (;;) {
    // Each round sleeps 10 ms, handles messages and only then tries the lock, so a reported
    // cancellation is seen first.
    clock->SleepUntil(clock->PerformanceCounter() + 10000000);
    CheckSynchronize(0);
    if (FClient)
      for (const std::string& message : FClient->Receive()) AppMessageHandle(message, MessageTimeGet());
    if (FQuitAborted) {
      // _Exit runs no exit handlers and need not flush streams, so buffered output is written out
      // here.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    TLockFileResult result;
    int code = 0;
    GLockHandle = LockFileOpen(ALockPath, result, code);
    if (result == TLockFileResult::Locked) throw AQuitting;
    if (result == TLockFileResult::Failed) RaiseLastOSError(code, ALockPath);
    // A running instance that neither quits nor says so must not keep this
    // one waiting for ever.
    if (clock->PerformanceCounter() > deadline)
      throw EkyxAnotherInstanceIsRunning("Failed to process \"Quit\" command.");
  }
}

void SingleInstanceCheck() {
  KYX_ASSERT(GLockHandle == INVALID_LOCK_HANDLE);
  std::string folder, name, ext;
  PathSplitExt(ProgramFileGet(), folder, name, ext);
  const std::string runtimeFolder = KnownFolderPath(TKnownFolder::Runtime, true);
  const std::string lockPath = PathJoin(runtimeFolder, name + ".lock");
  TkyxAppSingleInstanceController* const controller = TkyxAppSingleInstanceController::Instance();
  controller->Initialize(name);
  controller->FSocketPath = PathJoin(runtimeFolder, name + ".socket");
  const bool quit = TCommandLineParam::Create("quit").Exists();

  TLockFileResult result;
  int code = 0;
  GLockHandle = LockFileOpen(lockPath, result, code);
  if (result == TLockFileResult::Failed) RaiseLastOSError(code, lockPath);
  if (result == TLockFileResult::Busy) {
    if (quit) {
      if (!controller->RunningQuit()) throw EkyxAnotherInstanceIsRunning("Failed to process \"Quit\" command.");
      // WaitForQuit never returns: it throws or ends the process, so a quit request cannot go on
      // to the activation below.
      controller->WaitForQuit(lockPath, EkyxAnotherInstanceQuitting("\"Quit\" command processed."));
    }
    if (controller->RunningActivate())
      throw EkyxAnotherInstanceActivated("Another running instance is being activated");
    throw EkyxAnotherInstanceIsRunning("Another instance is already running");
  }
  if (quit) throw EkyxAnotherInstanceActivated("\"Quit\" command received.");
  controller->ServerStart(controller->FSocketPath);
}

}  // namespace kyx
