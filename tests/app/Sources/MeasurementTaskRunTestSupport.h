#pragma once
// A fixture for tests that drive an activity on a measurement task without
// endpoints (MeasurementTaskWithoutEndpointsCreate) at 48 kHz.
//
// The clock gives the system's readings and waits, so that the real-time
// object locks' waits pass, with the timers of a manual clock that never
// moves: the task's status timer and the processor's flush timer stay quiet,
// and the tests flush by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx {

class MeasurementTaskRun : public ::testing::Test {
protected:
  // By default the task with a stream of one channel; fixtures that need
  // more make their own.
  void SetUp() override {
    TaskMake();
    ProcessorStreamStart();
  }

  // The task with its processor and stimulus at 48 kHz.
  void TaskMake() {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_RTA_Measurement>(FOwner.get(), FProcessor,
                                                                                      FStimulus);
    FProcessor->SampleRate__HzSet(48000);
    FStimulus->SampleRate__HzSet(48000);
  }
  // The processor's stream of AChannels goes active.
  void ProcessorStreamStart(int32_t AChannels = 1) {
    MeasurementTaskProcessorStreamStart(FProcessor, 48000, AChannels);
    ASSERT_TRUE(FProcessor->IsStreamActiveGet());
  }
  // What reaches the application's exception handler goes to FRecorder
  // until TaskFree.
  void ExceptionsRecord() {
    FPreviousHandler = ApplicationExceptionHandlerSet(FRecorder);
    FExceptionsRecorded = true;
  }
  // The processor's stream ends, then AActivity goes (before the task, whose
  // parts it uses), then the task with its parts; the previous exception
  // handler is back.
  template <class TActivity>
  void TaskFree(std::unique_ptr<TActivity>& AActivity) {
    if (FProcessor->IsStreamActiveGet()) FProcessor->StreamActiveNotify(false);
    AActivity.reset();
    FOwner.reset();
    if (FExceptionsRecorded) ApplicationExceptionHandlerSet(FPreviousHandler);
  }
  // TaskFree with AActivity, if there is one, cancelled first.
  template <class TActivity>
  void TaskFreeCancelling(std::unique_ptr<TActivity>& AActivity) {
    if (AActivity) AActivity->Cancel();
    TaskFree(AActivity);
  }

  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  IRef<test::TApplicationExceptionRecorder> FRecorder{new test::TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPreviousHandler;
  bool FExceptionsRecorded = false;
  std::unique_ptr<TComponent> FOwner;
  TkyxMediaServerTask_RTA_Measurement* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
};

}  // namespace kyx
