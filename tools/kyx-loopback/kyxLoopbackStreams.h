#pragma once
// The streaming half of kyx-loopback: a render and a capture pin stream
// processor as two streams of one media server thread, the render one fed
// from a prepared run of frames, the capture one recording into reserved
// room.
//
// On the virtual card the card's clock is manual: the rig advances it one
// part at a time, each only once the server handed the part before on at
// both pins, so the run is exact and faster than real time. On the sound
// server's card the server's own clock runs and the rig waits for the
// frames.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/KS/ksFilterPin.h"

namespace kyx {

class TkyxVirtualCard;

struct TkyxLoopbackStreamsResult {
  // Interleaved 16-bit samples from the capture pin's first frame in RUN.
  std::vector<int16_t> Captured;
  int64_t Overruns = 0;
  // Frames between the render pin's first frame in RUN and the capture
  // pin's (virtual card only; 0 elsewhere).
  int64_t RunFrameLead = 0;
  // Filled when the stream could not run.
  std::string Error;
};

// ARender: interleaved 16-bit samples of AChannels channels at ARate, played
// once, then silence. Records ACaptureFrames frames. ACard: the virtual card
// whose manual clock drives the run; null for a card on its own clock.
bool kyxLoopback_Stream(const IRef<IkyxKSFilterPin>& ARenderPin, const IRef<IkyxKSFilterPin>& ACapturePin,
                        uint32_t ARate, uint32_t AChannels, const std::vector<int16_t>& ARender,
                        uint64_t ACaptureFrames, TkyxVirtualCard* ACard, TkyxLoopbackStreamsResult& AResult);

}  // namespace kyx
