#pragma once
// A measurement task for tests that run it without streams: its own
// controller (on the media-server thread), a processor and a stimulus, no
// endpoints, the delay calculator off (its statistics never become ready
// without streams).

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Object.h"

namespace kyx {

// Makes a task of class T, owned by AOwner with its parts, and hands back
// the parts it linked.
template <class T>
T* MeasurementTaskWithoutEndpointsCreate(TComponent* AOwner, TkyxMediaStreamSink_BufferClient_RTA*& AProcessor,
                                         TkyxMediaStreamSource_RTAClient_Generator*& AStimulus) {
  T* task = Create<T>(AOwner);
  auto* controller = Create<TkyxMediaServerTaskComponent_Controller>(AOwner);
  AProcessor = Create<TkyxMediaServerTaskComponent_Processor>(AOwner);
  AStimulus = Create<TkyxMediaServerTaskComponent_Stimulus>(AOwner);
  task->ControllerSet(controller);
  task->ProcessorSet(AProcessor);
  task->StimulusSet(AStimulus);
  task->msdcDelaysGet()->ActiveSet(false);
  return task;
}

// Raises ASource at APosition as the real-time side does and delivers it on
// this thread through ATask's queue: its pump once attached, else its log.
inline void MeasurementTaskEventFire(TkyxMediaServerTask_RTA_Measurement* ATask,
                                     TkyxMediaStream_RTAEventSource* ASource, int64_t APosition) {
  ASource->Trigger(APosition);
  TkyxMediaStream_RTAEventQueue* queue = ATask->rtaeqEventsQueueGet();
  if (queue->PumpAttached())
    queue->Pump();
  else
    queue->LogProcess();
}

}  // namespace kyx
