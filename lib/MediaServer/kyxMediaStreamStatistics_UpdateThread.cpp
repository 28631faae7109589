#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

TkyxMediaStreamStatisticsUpdateControlThread::TkyxMediaStreamStatisticsUpdateControlThread() = default;
TkyxMediaStreamStatisticsUpdateControlThread::~TkyxMediaStreamStatisticsUpdateControlThread() = default;

void TkyxMediaStreamStatisticsUpdateControlThread::Notify(TkyxMediaStreamStatistics* /*AStatistics*/,
                                                          bool /*AActive*/) {}

TkyxMediaStreamStatisticsUpdateControlThread* TkyxMediaStreamStatisticsUpdateControlThread::Instance() {
  return nullptr;
}

int32_t TkyxMediaStreamStatisticsUpdateControlThread::CountGet() { return 0; }
void TkyxMediaStreamStatisticsUpdateControlThread::InstanceRelease() {}
void TkyxMediaStreamStatisticsUpdateControlThread::Execute() {}
void TkyxMediaStreamStatisticsUpdateControlThread::ControlsUpdate(TkyxMediaStreamStatistics*, bool) {}
void TkyxMediaStreamStatisticsUpdateControlThread::ControlsSwap() {}
void TkyxMediaStreamStatisticsUpdateControlThread::ControlsTerminate() {}
void TkyxMediaStreamStatisticsUpdateControlThread::RetiredFree() {}

void kyxMediaStreamStatistics_UpdateThread_Initialize() {}
void kyxMediaStreamStatistics_UpdateThread_Finalize() {}

}  // namespace kyx
