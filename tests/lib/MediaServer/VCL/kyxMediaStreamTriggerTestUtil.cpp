/*
 * Builds a trigger wired to a recorder and an expiry event, then drives it with settings and
 * sample chunks. State changes come back twice, through the recorder's callback and through the
 * trigger's own state log, and both are turned into text by the same helper. Expirations travel
 * from the trigger's source to the event and its queue, whose log is read back as positions.
 */
#include "tests/lib/MediaServer/VCL/kyxMediaStreamTriggerTestUtil.h"

#include <algorithm>
#include <cmath>

namespace kyx::test {

void TTrigRTRecorder::StateLogged(TkyxMediaStreamTrigger* /*ASender*/, const TkyxMediaStreamTriggerLogEntry& AEntry) {
  Entries.push_back(AEntry);
}

std::vector<std::string> TrigRTText(const std::vector<TkyxMediaStreamTriggerLogEntry>& AEntries) {
  static const char* const names[] = {"reset", "on", "hold", "off"};
  std::vector<std::string> result;
  result.reserve(AEntries.size());
  for (const TkyxMediaStreamTriggerLogEntry& entry : AEntries) {
    // A state above mstsOff has no name in the table, so it prints as its number: value 7 at
    // position 960 gives "960 !7".
    result.push_back(std::to_string(entry.Position) + " " +
                     (entry.State <= mstsOff ? names[entry.State] : "!" + std::to_string(int(entry.State))));
  }
  return result;
}

TTrigRTRig::TTrigRTRig() {
  FTrigger = Create<TTrigRTProbe>(nullptr);
  FTrigger->OnStateLogSet(
      TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(&FRecorder, &TTrigRTRecorder::StateLogged));
  FQueue = Create<TkyxMediaStream_RTAEventQueue>(nullptr);
  FEvent = Create<TkyxMediaStream_RTAEvent>(nullptr);
  FEvent->QueueSet(FQueue);
  FSource = Create<TkyxMediaStream_RTAEventSource>();
  FSource->TargetSet(FEvent);
  FTrigger->ExpiredSet(FSource);
}

TTrigRTRig::~TTrigRTRig() {
  // The trigger goes first because it points at the source, which targets the event, which uses
  // the queue.
  delete FTrigger;
  delete FSource;
  delete FEvent;
  delete FQueue;
}

void TTrigRTRig::Timing(double AAcquision__ms, double APretriggering__ms, double AHoldoff__ms) {
  TkyxMediaStreamTriggerProperties* props = Props();
  // Keeps pretriggering within acquisition between the two setters, provided the requested pair
  // does. From acquisition 20, a request for 100/50 raises acquisition first; a request for 10/5
  // lowers pretriggering first.
  if (APretriggering__ms > props->Acquision__msGet()) {
    props->Acquision__msSet(AAcquision__ms);
    props->Pretriggering__msSet(APretriggering__ms);
  } else {
    props->Pretriggering__msSet(APretriggering__ms);
    props->Acquision__msSet(AAcquision__ms);
  }
  props->Holdoff__msSet(AHoldoff__ms);
}

void TTrigRTRig::Threshold(TkyxMediaStreamTriggerMode AMode, double ALevel, double AWaitTimeMax__ms,
                           int32_t AChannel) {
  Props()->ModeSet(AMode);
  Props()->Param_ThresholdGet()->LevelSet(ALevel);
  Props()->Param_ThresholdGet()->WaitTimeMax__msSet(AWaitTimeMax__ms);
  Props()->Param_ThresholdGet()->ChannelSet(AChannel);
}

void TTrigRTRig::Periodic(double AInitialDelay__ms, double APeriodDuration__ms, int32_t APeriodCount) {
  Props()->ModeSet(mstmPeriodic);
  // NaN compares unequal even to itself, so only isnan can detect the "no delay" request.
  if (std::isnan(AInitialDelay__ms)) {
    Props()->Param_PeriodicGet()->Reset(APeriodDuration__ms, APeriodCount);
  } else {
    Props()->Param_PeriodicGet()->Setup(AInitialDelay__ms, APeriodDuration__ms, APeriodCount);
  }
}

void TTrigRTRig::Feed(const std::vector<double>& ASamples, uint64_t APosition, int32_t AChunk, int32_t AChannels,
                      double AAvailableFrom__ms) {
  const int64_t total = int64_t(ASamples.size());
  // With 2000 samples and AChunk 960 the chunks hold 960, 960 and 80 samples. Empty input delivers
  // no chunk.
  const int64_t step = AChunk > 0 ? AChunk : std::max<int64_t>(total, 1);
  if (FChannels.size() < size_t(AChannels)) FChannels.resize(size_t(AChannels));
  for (int64_t done = 0; done < total; done += step) {
    const int32_t count = int32_t(std::min(step, total - done));
    // Every channel reads the same samples; the trigger never writes them.
    double* data = const_cast<double*>(ASamples.data()) + done;
    // FChannels only grows, so entries past AChannels may still point into an earlier call's
    // samples; ChannelCount leaves them out.
    std::fill(FChannels.begin(), FChannels.begin() + AChannels, data);
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
    chunk.ChannelCount = AChannels;
    chunk.Position = APosition + uint64_t(done);
    chunk.PData = FChannels.data();
    chunk.SampleCount = count;
    FTrigger->Periodic_StreamDataAvailableFrom__msUpdate(AAvailableFrom__ms);
    FTrigger->StreamDataProcess(&chunk);
  }
}

void TTrigRTRig::FeedZeros(int64_t ACount, uint64_t APosition, int32_t AChunk, double AAvailableFrom__ms) {
  FChannelData.assign(size_t(ACount), 0.0);
  Feed(FChannelData, APosition, AChunk, 1, AAvailableFrom__ms);
}

std::vector<std::string> TTrigRTRig::StateLog() const {
  // Sized to the log's full capacity so that one read can return everything, then trimmed to the
  // count read.
  std::vector<TkyxMediaStreamTriggerLogEntry> entries(TkyxMediaStreamTrigger::StateLogCapacity);
  int32_t read = 0;
  FTrigger->StateLogGet()->Read(entries, int32_t(entries.size()), read, kyxclrcaPreserve);
  entries.resize(size_t(read));
  return TrigRTText(entries);
}

std::vector<int64_t> TTrigRTRig::Expired() {
  std::vector<TkyxMediaStream_RTAEventQueue::_tLogEntry> entries(size_t(FQueue->CapacityGet()));
  int32_t read = 0;
  // Unlike StateLog, this read moves the cursor, so a second call returns only newer entries.
  // Entries from other sources are consumed too, and dropped below.
  FQueue->LogGet()->Read(entries, int32_t(entries.size()), read);
  std::vector<int64_t> result;
  for (int32_t i = 0; i < read; ++i) {
    if (FTrigger->ExpiredGet()->IsSourceOf(entries[size_t(i)].Args)) result.push_back(entries[size_t(i)].Args.Position);
  }
  return result;
}

}  // namespace kyx::test
