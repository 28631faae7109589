// A program that runs the single-instance check the way the start-up does,
// for the tests that need two real processes.
//
//   kyx_single_instance_peer <mode> [--quit]
//
// It prints one line per event on stdout ("running", "activated",
// "close-request") and exits with:
//   0 when it ran as the first instance and was asked to close,
//   10 EkyxAnotherInstanceActivated, 11 EkyxAnotherInstanceQuitting,
//   12 EkyxAnotherInstanceIsRunning (its message on stderr), 13 anything else,
//   14 when it ran as the first instance and nobody asked it to close in 20 s.
// Modes of a first instance: "close" closes on a close request after 300 ms;
// "abort" answers a close request with quit-aborted and keeps running.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "lib/Common/kyxAppSingleInstanceController.h"
#include "lib/Common/kyxCommon_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Dispatcher.h"

using namespace kyx;

int main(int argc, char** argv) {
  kyxCommon_Register();
  CommandLineArgsSet(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  int exitCode = 0;
  try {
    SingleInstanceCheck();
  } catch (const EkyxAnotherInstanceQuitting&) {
    exitCode = 11;
  } catch (const EkyxAnotherInstanceActivated&) {
    exitCode = 10;
  } catch (const EkyxAnotherInstanceIsRunning& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    exitCode = 12;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    exitCode = 13;
  }
  if (exitCode == 0) {
    auto* controller = TkyxAppSingleInstanceController::Instance();
    bool closeRequested = false;
    controller->OnApplicationActivate = [] {
      std::printf("activated\n");
      std::fflush(stdout);
    };
    controller->OnCloseRequest = [&] {
      std::printf("close-request\n");
      std::fflush(stdout);
      if (mode == "abort")
        controller->QuitAbortedNotify();
      else
        closeRequested = true;
    };
    std::printf("running\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closeRequested && std::chrono::steady_clock::now() < deadline) CheckSynchronize(10);
    if (closeRequested) {
      // Still holding the lock for a while shows that the quitting instance
      // waits for the lock and not merely for its request to be taken.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      exitCode = 14;
    }
  }
  TkyxUnitController::Instance()->FinalizeUnits();
  return exitCode;
}
