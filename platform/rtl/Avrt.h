#pragma once
// The multimedia scheduling task library: a thread joins a named task
// ("Audio") so that the system schedules it as an audio thread, and leaves
// it again. The calls keep the shape of the library they stand for: a task
// handle (0 on failure) and Windows BOOL results, the reason of a failure in
// the calling thread's last error (AvrtLastErrorGet). Any of the three calls
// may be missing from a backend.
//
// AvrtBackendSlot holds the backend; an empty slot is a system without the
// library. The system's backend, installed when the program starts, joins
// the "Audio" task by the first-in-first-out policy at
// CRealtimeAudioPriority (platform/rtl/RealtimeThread.h); where the thread
// may not take the policy itself it asks the desktop's real-time broker
// (over the system bus) where the program was built with it. Leaving the
// task gives the thread back the policy, priority and nice value it had.
// Tests install their own backends.

#include <cstdint>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

using TAvrtHandle = uintptr_t;
using TAvrtBool = int32_t;

inline constexpr int32_t AVRT_PRIORITY_NORMAL = 0;
inline constexpr int32_t AVRT_PRIORITY_CRITICAL = 2;

// Last-error values the system's backend leaves.
inline constexpr uint32_t CAvrtErrorInvalidHandle = 6;
inline constexpr uint32_t CAvrtErrorInvalidParameter = 87;
inline constexpr uint32_t CAvrtErrorAlreadyInitialized = 1247;
inline constexpr uint32_t CAvrtErrorInvalidTaskName = 1552;

enum class TAvrtFunction : uint8_t {
  AvSetMmThreadCharacteristicsA,
  AvSetMmThreadPriority,
  AvRevertMmThreadCharacteristics,
};

class IAvrtBackend : public virtual IInterface {
public:
  // Whether the backend has AFunction; a missing one is never called.
  virtual bool FunctionPresent(TAvrtFunction AFunction) const noexcept = 0;
  // Registers the calling thread with ATaskName; ATaskIndex in: 0 for a new
  // index, out: the index given. 0 on failure.
  virtual TAvrtHandle AvSetMmThreadCharacteristicsA(const char* ATaskName, uint32_t* ATaskIndex) noexcept = 0;
  virtual TAvrtBool AvSetMmThreadPriority(TAvrtHandle AHandle, int32_t APriority) noexcept = 0;
  virtual TAvrtBool AvRevertMmThreadCharacteristics(TAvrtHandle AHandle) noexcept = 0;
};

extern TServiceSlot<IAvrtBackend> AvrtBackendSlot;
// The installed backend; empty when the library is missing.
IRef<IAvrtBackend> AvrtBackendGet() noexcept;
// The system's backend, whether installed or not.
IRef<IAvrtBackend> AvrtSystemBackend() noexcept;

// The calling thread's last error of the backend calls.
uint32_t AvrtLastErrorGet() noexcept;
void AvrtLastErrorSet(uint32_t ACode) noexcept;

}  // namespace kyx
