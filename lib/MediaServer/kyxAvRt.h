#pragma once
// The scheduling task of a thread that moves audio in real time. A thread
// creates the task object at the start of its body, asks for the task with
// Setup and deletes the object when its body ends, which leaves the task
// and gives the thread back the scheduling it had:
//
//   TkyxAvrtTask task("Audio");
//   if (!task.Setup(CkyxAvrtPriorityCritical)) PrioritySet(tpTimeCritical);
//   ... the thread's loop ...
//
// The task library is the backend of platform/rtl/Avrt.h; without one every
// operation answers false. Nothing here raises: a refusal is a false result
// with LastErrorCode telling why. A task object belongs to the thread it
// registers; it has no lock.

#include <cstdint>
#include <string>

#include "platform/rtl/Avrt.h"
#include "platform/rtl/Object.h"

namespace kyx {

inline constexpr int32_t CkyxAvrtPriorityNormal = AVRT_PRIORITY_NORMAL;
inline constexpr int32_t CkyxAvrtPriorityCritical = AVRT_PRIORITY_CRITICAL;

// Reasons in LastErrorCode besides the backend's own errors.
inline constexpr uint32_t CkyxAvrtErrorInvalidFunction = 1;    // the call is missing from the library
inline constexpr uint32_t CkyxAvrtErrorFileNotFound = 2;       // the library is missing
inline constexpr uint32_t CkyxAvrtErrorInvalidHandle = 6;      // nothing registered yet
inline constexpr uint32_t CkyxAvrtErrorAlreadyInitialized = 1247;

class TkyxAvrtTask : public TObject {
public:
  // Registers nothing yet.
  explicit TkyxAvrtTask(std::string AName);
  // Leaves the task when the thread is registered.
  ~TkyxAvrtTask() override;
  TkyxAvrtTask(const TkyxAvrtTask&) = delete;
  TkyxAvrtTask& operator=(const TkyxAvrtTask&) = delete;

  // Registers the calling thread with the task and sets its priority in it;
  // true when registered (a refused priority does not undo that). False
  // without a library, when the registration call is missing or refused,
  // or when this object registered a thread already (that one stays).
  bool Setup(int32_t APriority);
  // The same for a thread that may have no task object: false without one.
  static bool Setup(TkyxAvrtTask* ATask, int32_t APriority);
  // Sets the registered thread's priority within the task.
  bool SetPriority(int32_t APriority);
  // Leaves the task; a failure leaves the registration as it was.
  bool Revert();

  bool Registered() const { return FhAvrt != 0; }
  // 0 after a successful operation, else a Windows error code: 2 no library
  // (set at creation), 6 nothing registered yet (set at creation), 1 the
  // call is missing, 1247 registered already, or the backend's own error.
  uint32_t LastErrorCode() const { return FLastErrorCode; }
  uint32_t Id() const { return FId; }
  const std::string& Name() const { return FName; }

private:
  bool ResultCheck(TAvrtBool AResult);

  TAvrtHandle FhAvrt = 0;
  uint32_t FId = 0;
  uint32_t FLastErrorCode = 0;
  std::string FName;
};

}  // namespace kyx
