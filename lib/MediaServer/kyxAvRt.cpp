/*
 * Moves the calling thread into and out of a scheduling task through a backend that each operation
 * fetches afresh. Setup stores the handle and id, SetPriority works through that handle, and a
 * successful Revert clears both. ResultCheck turns a backend result into a bool and an error code,
 * so a later call overwrites the code of an earlier one.
 */
#include "lib/MediaServer/kyxAvRt.h"

#include <utility>

namespace kyx {

TkyxAvrtTask::TkyxAvrtTask(std::string AName) : FName(std::move(AName)) {
  FLastErrorCode = AvrtBackendGet() ? CkyxAvrtErrorInvalidHandle : CkyxAvrtErrorFileNotFound;
}

TkyxAvrtTask::~TkyxAvrtTask() {
  if (FhAvrt != 0) (void)Revert();
}

// Call it directly after the backend call, since another call in between could replace the error
// it reads.
bool TkyxAvrtTask::ResultCheck(TAvrtBool AResult) {
  if (AResult != 0) {
    FLastErrorCode = 0;
    return true;
  }
  FLastErrorCode = AvrtLastErrorGet();
  return false;
}

bool TkyxAvrtTask::Setup(TkyxAvrtTask* ATask, int32_t APriority) {
  return ATask != nullptr && ATask->Setup(APriority);
}

bool TkyxAvrtTask::Setup(int32_t APriority) {
  const IRef<IAvrtBackend> backend = AvrtBackendGet();
  if (!backend) return false;
  if (!backend->FunctionPresent(TAvrtFunction::AvSetMmThreadCharacteristicsA)) {
    FLastErrorCode = CkyxAvrtErrorInvalidFunction;
    return false;
  }
  if (FhAvrt != 0) {
    FLastErrorCode = CkyxAvrtErrorAlreadyInitialized;
    return false;
  }
  FId = 0;
  // A refusal leaves the handle at 0, so Setup can be tried again on the same object.
  FhAvrt = backend->AvSetMmThreadCharacteristicsA(FName.c_str(), &FId);
  const bool ok = ResultCheck(FhAvrt != 0 ? 1 : 0);
  // A registration whose priority is refused still runs in the task; the
  // priority call's error stays for the caller to read.
  if (ok) (void)SetPriority(APriority);
  return ok;
}

bool TkyxAvrtTask::SetPriority(int32_t APriority) {
  const IRef<IAvrtBackend> backend = AvrtBackendGet();
  if (!backend) return false;
  if (!backend->FunctionPresent(TAvrtFunction::AvSetMmThreadPriority)) {
    FLastErrorCode = CkyxAvrtErrorInvalidFunction;
    return false;
  }
  return ResultCheck(backend->AvSetMmThreadPriority(FhAvrt, APriority));
}

bool TkyxAvrtTask::Revert() {
  const IRef<IAvrtBackend> backend = AvrtBackendGet();
  if (!backend) return false;
  if (!backend->FunctionPresent(TAvrtFunction::AvRevertMmThreadCharacteristics)) {
    FLastErrorCode = CkyxAvrtErrorInvalidFunction;
    return false;
  }
  (void)SetPriority(CkyxAvrtPriorityNormal);
  // Overwrites the code left by the priority call, so LastErrorCode tells how the revert itself
  // went.
  const bool ok = ResultCheck(backend->AvRevertMmThreadCharacteristics(FhAvrt));
  if (ok) {
    FhAvrt = 0;
    FId = 0;
  }
  return ok;
}

}  // namespace kyx
