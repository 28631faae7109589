#pragma once
// The component through which an analysis controller reaches its one
// media-server thread: it creates and starts the thread on first use, adds
// and removes stream processors, answers whether the server runs, and stops
// and shuts the thread down when the component goes.
//
//   TkyxMediaServerThreadManager* FServer = nullptr;          // a field of the controller
//   auto* manager = TkyxMediaServerThreadManager::Force(this, FServer);
//   manager->StreamAdd(processor, -1, -1);    // starts the thread (running) on first use
//   manager->IsRunningGet();                  // true
//   manager->StreamRemove(processor);
//   delete manager;                           // or the owner frees it: stop, shut down, detach
//
// The thread frees itself when it ends; the manager only refers to it and
// forgets it in the thread's end handler (InstanceTerminated), so that the
// next use starts a new one. User-interface thread only: the end handler
// runs there, and the waits of the thread's requests serve its queue.

#include <cstdint>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/Classes.h"

namespace kyx {

class TkyxMediaServerThreadManager : public TComponent {
public:
  explicit TkyxMediaServerThreadManager(TComponent* AOwner);
  // Runs CheckShutdown; a thread still held afterwards (a request failed)
  // loses its end handler and is forgotten. A failure of CheckShutdown goes
  // to the application's exception handler: nothing escapes the destructor.
  ~TkyxMediaServerThreadManager() override;

  // The manager in AField, created with owner AOwner when AField is empty.
  // Assertion failure: no owner, an owner being destroyed (when one must be
  // created), or a manager in AField that another owner owns.
  static TkyxMediaServerThreadManager* Force(TComponent* AOwner, TkyxMediaServerThreadManager*& AField);

  // The held thread. Without one, and unless the manager is being
  // destroyed, creates a thread (suspended, free on terminate, end handler
  // InstanceTerminated), starts it and asks it to run; the result of that
  // request is not examined, its exceptions propagate with the thread held.
  // A held thread that is already ending by itself is waited for first
  // (serving the queue until its end handler forgot it), so no caller gets
  // a thread that is about to free itself. Null while the manager is being
  // destroyed and no thread is held.
  TkyxMediaServerThread* InstanceGet();
  TkyxMediaServerThread* Instance() { return InstanceGet(); }
  // A thread is held and its state is running. Starts nothing.
  bool IsRunningGet() const;
  bool IsRunning() const { return IsRunningGet(); }

  // InstanceGet, then the thread's StreamAdd / StreamRemove with the same
  // arguments (so both start a thread when none is held). While the manager
  // is being destroyed they use the thread it still holds (the shutdown then
  // finalises what was added); with none held they fail an assertion.
  void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount, int32_t AFramesPerBuffer);
  void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor);

  // With a thread held: asks it to stop unless it is stopped, then shuts it
  // down (which waits for its end; the end handler forgets it). A thread
  // that is already ending by itself is only waited for: asking it to shut
  // down once more would free it twice. Results of the requests are not
  // examined; their exceptions propagate.
  void CheckShutdown();

  // End handler of the held thread (runs on the user-interface thread):
  // forgets ASender when it is the held thread.
  void InstanceTerminated(TObject* ASender);

private:
  // The held thread has ended or been told to end and will free itself.
  bool InstanceEnding() const;
  // Serves the user-interface thread's queue until the end handler of the
  // ending held thread forgot it.
  void InstanceEndWait();

  TkyxMediaServerThread* FInstance = nullptr;
};

}  // namespace kyx
