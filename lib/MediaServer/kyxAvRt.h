#pragma once
// The scheduling task of a thread that moves audio in real time. A thread
// creates the task object at the start of its body, asks for the task with
// Setup and deletes the object when its body ends, which gives the thread
// back the scheduling it had:
//
//   TkyxAvrtTask task("Audio");
//   if (!task.Setup(CkyxAvrtPriorityCritical)) PrioritySet(tpTimeCritical);
//   ... the thread's loop ...
//
// The one task here is "Audio": the Audio scheduling class of
// platform/rtl/RealtimeThread.h (first in, first out at the audio
// priority). The task's priority within it is not mapped: the class has one
// priority. A task object belongs to the thread it registers; it has no lock.

#include <cstdint>
#include <string>

#include "platform/rtl/Object.h"
#include "platform/rtl/RealtimeThread.h"

namespace kyx {

inline constexpr int32_t CkyxAvrtPriorityNormal = 0;
inline constexpr int32_t CkyxAvrtPriorityCritical = 2;

class TkyxAvrtTask : public TObject {
public:
  // Registers nothing yet.
  explicit TkyxAvrtTask(std::string AName);
  // Ends a registration (Revert).
  ~TkyxAvrtTask() override;

  // Registers the calling thread with the task. False when the system
  // refuses the policy (the thread is then left as it was), when the task
  // name is not known, or when the object registered a thread already (that
  // registration stays).
  bool Setup(int32_t APriority);
  // Gives the registered thread back the scheduling it had before Setup;
  // false when nothing was registered.
  bool Revert();

  bool Registered() const { return FRegistered; }
  // The reason of the last failure, a Windows error code (0 after success):
  // 6 nothing registered yet, 1247 registered already, 1552 unknown task
  // name, 1 the system refused the policy.
  uint32_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& Name() const { return FName; }

private:
  bool FRegistered = false;
  uint32_t FLastErrorCode = 6;
  std::string FName;
  // What the thread had before Setup.
  TRealtimeScheduling FPrevious;
};

}  // namespace kyx
