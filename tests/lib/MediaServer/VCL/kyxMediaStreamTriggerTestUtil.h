#pragma once
// A trigger with everything its owner gives it, for the trigger's tests: the
// analysis buffer client's part played as the client plays it (reset with the
// stream's rate, chunks with the oldest held stream time, the state log
// recorded, expirations aimed at an event on a queue).

#include <cstdint>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"

namespace kyx::test {

// The trigger with its internals open for inspection.
class TTrigRTProbe : public TkyxMediaStreamTrigger {
public:
  using TkyxMediaStreamTrigger::TkyxMediaStreamTrigger;
  using TkyxMediaStreamTrigger::FState;
  using TkyxMediaStreamTrigger::FStateP;
  using TkyxMediaStreamTrigger::FStateT_ExpiresIn__samples;

  // The settings copy in force: one use taken and ended at once (which, like
  // any use, may first make a prepared copy active).
  const TkyxMediaStreamTriggerProperties* ActiveCopy() {
    TkyxMediaStreamTriggerProperties* held = FPropertiesRT->LockRT();
    const TkyxMediaStreamTriggerProperties* result = held;
    FPropertiesRT->UnlockRT(held);
    return result;
  }
};

// Receives OnStateLog; Entries must have room reserved where a test forbids
// allocation.
class TTrigRTRecorder : public TObject {
public:
  std::vector<TkyxMediaStreamTriggerLogEntry> Entries;
  void StateLogged(TkyxMediaStreamTrigger* ASender, const TkyxMediaStreamTriggerLogEntry& AEntry);
};

// "<position> on|hold|off|reset", one per entry.
std::vector<std::string> TrigRTText(const std::vector<TkyxMediaStreamTriggerLogEntry>& AEntries);

// A trigger, its recorder and an expiry event on a queue that is not started:
// expirations stay in the queue's ring, where Expired reads them.
class TTrigRTRig {
public:
  TTrigRTRig();
  ~TTrigRTRig();
  TTrigRTRig(const TTrigRTRig&) = delete;
  TTrigRTRig& operator=(const TTrigRTRig&) = delete;

  TTrigRTProbe* Trigger() const { return FTrigger; }
  TkyxMediaStreamTriggerProperties* Props() const { return FTrigger->PropertiesGet(); }
  TkyxMediaStream_RTAEventQueue* Queue() const { return FQueue; }
  TkyxMediaStream_RTAEvent* Event() const { return FEvent; }
  TTrigRTRecorder& Recorder() { return FRecorder; }

  // Acquisition, pretriggering and hold-off (ms), in an order the range checks accept.
  void Timing(double AAcquision__ms, double APretriggering__ms, double AHoldoff__ms);
  // A threshold mode with its level, wait time-out and channel.
  void Threshold(TkyxMediaStreamTriggerMode AMode, double ALevel, double AWaitTimeMax__ms = 0, int32_t AChannel = 0);
  // The periodic mode: Setup with the grid, or no initial delay for a NaN delay.
  void Periodic(double AInitialDelay__ms, double APeriodDuration__ms, int32_t APeriodCount);

  // Feeds ASamples from APosition on, in chunks of AChunk samples (0: one
  // chunk), each chunk with AChannels channels holding the same samples, the
  // client's oldest held time AAvailableFrom__ms before each.
  void Feed(const std::vector<double>& ASamples, uint64_t APosition, int32_t AChunk = 0, int32_t AChannels = 1,
            double AAvailableFrom__ms = 0);
  // Zeros from APosition on.
  void FeedZeros(int64_t ACount, uint64_t APosition, int32_t AChunk = 0, double AAvailableFrom__ms = 0);

  std::vector<std::string> Log() const { return TrigRTText(FRecorder.Entries); }
  // What the state log holds (read without moving its cursor).
  std::vector<std::string> StateLog() const;
  // The expiry positions raised since the last call.
  std::vector<int64_t> Expired();

private:
  TTrigRTProbe* FTrigger = nullptr;
  TkyxMediaStream_RTAEventQueue* FQueue = nullptr;
  TkyxMediaStream_RTAEvent* FEvent = nullptr;
  TkyxMediaStream_RTAEventSource* FSource = nullptr;
  TTrigRTRecorder FRecorder;
  std::vector<double> FChannelData;
  std::vector<double*> FChannels;
};

}  // namespace kyx::test
