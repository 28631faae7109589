#pragma once
// A streaming pin of an ALSA card: one PCM opened in the pin's direction
// with the format of the connection, its kernel-streaming states mapped
// onto the PCM's, and block-mode streaming by a worker thread per pin that
// writes or reads the queued stream headers and completes them.
//
//   IRef<IKsObject> pin;
//   uint32_t error = KsAlsaPinCreate(card.Filter, connect, connectSize, GENERIC_WRITE, pin);   // the filter's PinCreate
//   TKsAlsaPinStatistics s;
//   KsAlsaPinStatisticsGet(pin.get(), s);   // the worker's step times, xruns
//
// States: STOP = parameters set, PCM dropped; ACQUIRE = prepared; PAUSE =
// prepared (a hardware render ring prefilled from the queued headers, not
// started) or, from RUN, paused where the PCM can pause; RUN = started. A
// plugin PCM (a sound server's stream) is set up anew at RUN, since the
// server's stream runs on from its set-up whether started or not.

#include <cstdint>
#include <memory>

#include "platform/ks/KsDriver.h"
#include "platform/ks/alsa/KsAlsaModel.h"

namespace kyx {

// KsCreatePin on the filter AFilter: AConnect (AConnectSize bytes: the
// connection, its data format and what follows) names the pin by
// AConnect->PinId. ERROR_SUCCESS and the pin, or a Windows error.
uint32_t KsAlsaPinCreate(std::shared_ptr<const TKsAlsaFilter> AFilter, const KSPIN_CONNECT* AConnect,
                         uint32_t AConnectSize, uint32_t ADesiredAccess, IRef<IKsObject>& APin);

// What a pin's worker has done since the pin was made: its steps (each
// moves at most one period between the PCM and the headers, with the
// completions it brings), how long they took, and the faults it met.
struct TKsAlsaPinStatistics {
  uint64_t Steps = 0;
  // Over- and underruns seen (recovered, or a render ring that ran dry).
  uint64_t Xruns = 0;
  // Capture headers marked KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY.
  uint64_t Discontinuities = 0;
  double PeriodSeconds = 0;
  // A step's time (wall clock, while the worker holds the pin's lock:
  // waits for the plugin's own locks included) as mean and 99.9th
  // percentile, to the microsecond; and the processor time the worker
  // spent in it.
  double StepMeanSeconds = 0;
  double Step999Seconds = 0;
  double StepCpuMeanSeconds = 0;
  double StepCpu999Seconds = 0;
};

// The statistics of a pin KsAlsaPinCreate made; false for another object.
bool KsAlsaPinStatisticsGet(IKsObject* APin, TKsAlsaPinStatistics& AStatistics);

}  // namespace kyx
