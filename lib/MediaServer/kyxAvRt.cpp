#include "lib/MediaServer/kyxAvRt.h"

#include <utility>

namespace kyx {

namespace {
constexpr uint32_t kyxAvRtErrorInvalidFunction = 1;
constexpr uint32_t kyxAvRtErrorAlreadyInitialized = 1247;
constexpr uint32_t kyxAvRtErrorInvalidTaskName = 1552;
}  // namespace

TkyxAvrtTask::TkyxAvrtTask(std::string AName) : FName(std::move(AName)) {}

TkyxAvrtTask::~TkyxAvrtTask() {
  if (FRegistered) Revert();
}

bool TkyxAvrtTask::Setup(int32_t /*APriority*/) {
  if (FRegistered) {
    FLastErrorCode = kyxAvRtErrorAlreadyInitialized;
    return false;
  }
  if (FName != "Audio") {
    FLastErrorCode = kyxAvRtErrorInvalidTaskName;
    return false;
  }
  FPrevious = RealtimeSchedulingGet();
  if (!RealtimeClassApply(TRealtimeClass::Audio)) {
    // The class has put its own fallback in place; the caller chooses its
    // fallback itself, so the thread goes back to where it was.
    RealtimeSchedulingRestore(FPrevious);
    FLastErrorCode = kyxAvRtErrorInvalidFunction;
    return false;
  }
  FRegistered = true;
  FLastErrorCode = 0;
  return true;
}

bool TkyxAvrtTask::Revert() {
  if (!FRegistered) return false;
  if (!RealtimeSchedulingRestore(FPrevious)) {
    FLastErrorCode = kyxAvRtErrorInvalidFunction;
    return false;
  }
  FRegistered = false;
  FLastErrorCode = 0;
  return true;
}

}  // namespace kyx
