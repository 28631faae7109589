#pragma once
// The streaming half of the lister's loopback mode: opens the two pins,
// streams the prepared render bytes and records the capture, on the pins'
// block or real-time pin I/O.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kyx-ksdump/ksDumpLoopback.h"

namespace kyx {

class TkyxVirtualCard;

struct TksDumpLoopbackStreamResult {
  // From the capture pin's first frame in RUN on, ACaptureFrames frames.
  std::vector<uint8_t> Captured;
  int64_t Overruns = 0;
  int64_t Discontinuities = 0;
  // Filled when the stream could not run.
  std::string Error;
};

// ARender: whole frames in the pin format of AOptions, played from the
// render pin's first frame in RUN on; silence follows them. True when the
// stream ran to the end.
// What a measurement hangs into a run. Its calls come from the thread that
// handles the buffers (the pins' control thread in real-time mode), so they
// must not allocate.
class TksDumpLoopbackProbe {
public:
  virtual ~TksDumpLoopbackProbe() = default;
  // The render bytes play over and over instead of once, so that a long run
  // needs no render bytes of its own length.
  virtual bool RenderLoops() const { return false; }
  // The client's work on each captured buffer, beside keeping it.
  virtual void CaptureClient(const uint8_t* AData, size_t ASize) {}
  // The time the client spent on one buffer of the render or capture pin
  // (the copy or fill and CaptureClient; in block mode also the part's
  // hand-back to the pin), in nanoseconds.
  virtual void ClientTimed(bool ACapture, int64_t ATime_ns) {}
  // Manual clock: one period from the clock's advance until both pins'
  // buffers of that period went through the client, and the advance alone
  // (the card's DMA and device model), in nanoseconds.
  virtual void PeriodTimed(int64_t APeriod_ns, int64_t AAdvance_ns) {}
};

// ACard is the virtual card whose clock the run drives on the manual clock.
// AKeepCapture false: the captured bytes go to AProbe alone.
bool ksDumpLoopback_Stream(const TksDumpLoopbackOptions& AOptions, TkyxVirtualCard& ACard,
                           const std::vector<uint8_t>& ARender, uint64_t ACaptureFrames,
                           TksDumpLoopbackStreamResult& AResult, TksDumpLoopbackProbe* AProbe = nullptr,
                           bool AKeepCapture = true);

}  // namespace kyx
