#pragma once
// Looking at a real ALSA PCM: a non-blocking open of one direction and what
// snd_pcm_hw_params_any leaves open, read through IKsAlsaPcmProbe, turned
// into the ranges of a pin at once, and the PCM closed again (discovery
// holds no PCM open).
//
//   TKsAlsaPcmRanges ranges;
//   int err = KsAlsaPcmRangesProbe("hw:0,0", false, ranges);  // 0, or -EBUSY etc.
//   bool up = KsAlsaPcmOpens("pulse", false);

#include <string>
#include <vector>

#include "platform/ks/KsMedia.h"

namespace kyx {

struct TKsAlsaPcmRanges {
  std::vector<KSDATARANGE_AUDIO> Plain;
  std::vector<KSDATARANGE_AUDIO> Constrained;
};

// Opens APcm (ACapture: the capture stream) with SND_PCM_NONBLOCK, probes
// it and fills ARanges (KsAlsaDataRangesGet, plain and constrained). 0 on
// success, else ALSA's negative errno (-EBUSY while another client holds a
// hardware PCM).
int KsAlsaPcmRangesProbe(const std::string& APcm, bool ACapture, TKsAlsaPcmRanges& ARanges);

// APcm opens non-blocking in that direction (and is closed again).
bool KsAlsaPcmOpens(const std::string& APcm, bool ACapture);

}  // namespace kyx
