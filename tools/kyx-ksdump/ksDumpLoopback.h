#pragma once
// The loopback mode of the kernel-streaming lister: plays a maximum-length
// sequence through a render pin, records a capture pin at the same time,
// and finds the delay and gain between the two by cross-correlation.
//
//   kyx-ksdump --loopback [--render R] [--capture C] [--rate 48000]
//              [--channels 2] [--format pcm16|pcm24|pcm32|float32]
//              [--mode block|rt] [--clock manual|real]
//              [--dut delay=123,gain_db=-6,...] [--seconds 1]
//
// R and C name a pin: a bare number is a pin of the virtual card's wave
// filter, "PATH" the first pin of the right direction on that filter and
// "PATH:N" pin N of it. Without them the virtual card's render and capture
// pins are used. The output:
//
//   delay <n> frames
//   gain <x.xx> dB
//   overruns <n>
//   discontinuities <n>
//
// followed by "channel <c> delay ..." and "channel <c> gain ..." for every
// further channel. The delay counts from the render pin's first frame in
// RUN to the capture pin's: on the manual clock both enter RUN on one frame,
// so a wire gives 0.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDescription.h"

namespace kyx {

class TkyxVirtualCard;

enum TksDumpLoopbackFormat : int32_t { ksdlfPCM16, ksdlfPCM24, ksdlfPCM32, ksdlfFloat32 };
enum TksDumpLoopbackMode : int32_t { ksdlmBlock, ksdlmRealTime };
enum TksDumpLoopbackClock : int32_t { ksdlcManual, ksdlcReal };

struct TksDumpLoopbackOptions {
  std::string Render;
  std::string Capture;
  uint32_t Rate = 48000;
  uint32_t Channels = 2;
  TksDumpLoopbackFormat Format = ksdlfPCM16;
  TksDumpLoopbackMode Mode = ksdlmBlock;
  TksDumpLoopbackClock Clock = ksdlcManual;
  std::string DUT;
  double Seconds = 1.0;
  // Not in the usage text: the captured bytes, raw, for tests that hold
  // them against a model.
  std::string DumpPath;
};

// The arguments after "--loopback". An empty answer means they were taken;
// otherwise it names what is wrong.
std::string ksDumpLoopback_OptionsParse(const std::vector<std::string>& AArguments, TksDumpLoopbackOptions& AOptions);

// Container bytes and valid bits of a sample of AFormat.
uint32_t ksDumpLoopback_BytesPerSample(TksDumpLoopbackFormat AFormat);
uint32_t ksDumpLoopback_ValidBits(TksDumpLoopbackFormat AFormat);

// Runs the loopback and writes its lines to standard output, errors to
// standard error; the process's exit code.
// ACard: the virtual card the tool registered, made from
// ksDumpLoopback_CardDescription.
int ksDumpLoopback_Run(const TksDumpLoopbackOptions& AOptions, TkyxVirtualCard& ACard);

// The virtual card a run streams on: the default card on the clock and
// with the device under test of AOptions; for block mode its pins offer no
// real-time buffer, so that they stream in parts.
TkyxVirtualCardDescription ksDumpLoopback_CardDescription(const TksDumpLoopbackOptions& AOptions);

}  // namespace kyx
