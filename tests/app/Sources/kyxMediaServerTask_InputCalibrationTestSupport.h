#pragma once
// The input calibration task for tests that run no stage: a task made
// without endpoints (its own controller, processor and stimulus, the delay
// calculator off), whose statements a test puts into the states it needs
// with their handlers cleared, so that no stage activity is created.

#include <memory>
#include <vector>

#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "platform/rtl/Object.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"

namespace kyx {

// A new task owned by AOwner with its processor and stimulus (both at 48 kHz,
// no stream); its eight statements still in state Reset.
inline TkyxMediaServerTask_InputCalibration* InputCalibrationTaskCreate(TComponent* AOwner) {
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
  auto* task = MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_InputCalibration>(AOwner, processor, stimulus);
  processor->SampleRate__HzSet(48000);
  stimulus->SampleRate__HzSet(48000);
  return task;
}

// Puts the statements of a new task (all still Reset) into AStates, in index
// order, through the allowed transitions and without their handlers. A
// statement whose target is Ready is made Ready only after the earlier ones
// are finished, so no finished statement hands over to it.
inline void InputCalibrationStatementsStateSet(TkyxMediaServerTask_InputCalibration* ATask,
                                               const std::vector<TkyxMediaServerTask_Statement::tState>& AStates) {
  using S = TkyxMediaServerTask_Statement;
  for (size_t i = 0; i < AStates.size(); ++i) {
    S* statement = ATask->StatementGetForce(static_cast<int32_t>(i));
    statement->OnRunSet({});
    statement->OnFailSet({});
    statement->OnDoneSet({});
    switch (AStates[i]) {
      case S::mstssReset:
        break;
      case S::mstssReady:
        statement->Reset();
        break;
      case S::mstssRunning:
        statement->Reset();
        statement->Run();
        break;
      case S::mstssDone:
        statement->Reset();
        statement->Run();
        statement->Done();
        break;
      case S::mstssFailed:
        statement->Reset();
        statement->Fail();
        break;
      case S::mstssCancelled:
        statement->Cancel();
        break;
    }
  }
}

}  // namespace kyx
