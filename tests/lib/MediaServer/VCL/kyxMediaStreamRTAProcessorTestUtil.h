#pragma once
// Helpers the analysis processor's tests share: a linear signal function
// that counts its calls, a fixed set of commands, a two-channel input signal
// and a reference model of what a state's slots hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

// y = Gain * x + Add. Counts its calls and remembers the last count without
// allocating; may raise from Process.
class TRtaProcFunc : public TInterfacedObject, public IkyxMediaStreamRTAFunctionR8 {
public:
  TRtaProcFunc(double AGain, double AAdd) : Gain(AGain), Add(AAdd) {}
  bool IsEqual(IkyxMediaStreamRTAFunctionR8* AFunc) override {
    auto* other = dynamic_cast<TRtaProcFunc*>(AFunc);
    return other != nullptr && other->Gain == Gain && other->Add == Add;
  }
  void Reserved() override {}
  void Process(const double* APSrc, double* APDst, int32_t ACount) override {
    ++Calls;
    CountTotal += ACount;
    if (Raise) throw EInvalidOperation("function failed");
    for (int32_t i = 0; i < ACount; ++i) APDst[i] = Gain * APSrc[i] + Add;
  }
  double Gain;
  double Add;
  int Calls = 0;
  int64_t CountTotal = 0;
  bool Raise = false;
};

using TRtaProcState = TkyxMediaStreamRTAProcessorState;
using TRtaProcCommands = TRtaProcState::_tUpdateCommands;

inline TRtaProcState::_tUpdateCommand RtaProcCommand(int16_t ASrcSlot, int16_t ASrcChannel, int16_t ADstSlot,
                                                     int16_t ADstChannel, IkyxMediaStreamRTAFunctionR8* AFunc) {
  TRtaProcState::_tUpdateCommand command;
  command.Src = {ASrcSlot, ASrcChannel};
  command.Dst = {ADstSlot, ADstChannel};
  command.Func = IRef<IkyxMediaStreamRTAFunctionR8>(AFunc);
  return command;
}

// The input: channel 0 and channel 1 at stream position p.
inline double RtaProcInput(int AChannel, int64_t APosition) {
  return AChannel == 0 ? 1.0 + 0.001 * static_cast<double>(APosition) : -0.5 * static_cast<double>(APosition);
}

// Three commands over two slots: slot 0 channel 0 = 2 x0, slot 0 channel 1 =
// 0.5 - x1, and slot 1 channel 0 = 3 (slot 0 channel 0) + 1, which reads a
// slot. Owns its functions.
struct TRtaProcChain {
  IRef<TRtaProcFunc> F0 = MakeRef<TRtaProcFunc>(2.0, 0.0);
  IRef<TRtaProcFunc> F1 = MakeRef<TRtaProcFunc>(-1.0, 0.5);
  IRef<TRtaProcFunc> F2 = MakeRef<TRtaProcFunc>(3.0, 1.0);

  TRtaProcCommands Commands() const {
    return {RtaProcCommand(-1, 0, 0, 0, F0.get()), RtaProcCommand(-1, 1, 0, 1, F1.get()),
            RtaProcCommand(0, 0, 1, 0, F2.get())};
  }
  // The value that slot ASlot, channel AChannel holds for position p.
  static double Expected(uint32_t ASlot, uint32_t AChannel, int64_t APosition) {
    if (ASlot == 0 && AChannel == 0) return 2.0 * RtaProcInput(0, APosition) + 0.0;
    if (ASlot == 0) return -1.0 * RtaProcInput(1, APosition) + 0.5;
    return 3.0 * (2.0 * RtaProcInput(0, APosition) + 0.0) + 1.0;
  }
  void CallsReset() const {
    for (TRtaProcFunc* f : {F0.get(), F1.get(), F2.get()}) f->Calls = 0;
  }
};

// A processor whose commands come from the test: the pipelines' conversion
// into commands belongs to the analyses that supply them.
class TRtaProcTestProcessor : public TkyxMediaStreamRTAProcessor {
public:
  TRtaProcCommands Commands;
  size_t PipelinesSeen = 0;
  // The first filter of the first pipeline, as the provider set it up.
  TkyxMediaStreamRTAPipelineFilter FilterSeen;

protected:
  void UpdateCommandsBuild(const _tPipelines& APipelines, TRtaProcCommands& ACommands) override {
    PipelinesSeen = APipelines.size();
    if (!APipelines.empty() && !APipelines[0].Path_Upstream.empty()) FilterSeen = APipelines[0].Path_Upstream[0];
    ACommands = Commands;
  }
};

// A two-channel chunk of the input for positions from APosition on.
struct TRtaProcChunk {
  TRtaProcChunk(int64_t APosition, uint32_t ACount) : Ch0(ACount), Ch1(ACount) {
    for (uint32_t i = 0; i < ACount; ++i) {
      Ch0[i] = RtaProcInput(0, APosition + i);
      Ch1[i] = RtaProcInput(1, APosition + i);
    }
    Pointers[0] = Ch0.data();
    Pointers[1] = Ch1.data();
  }
  TkyxMediaStreamRTAChannelTable Table() const { return {2, Pointers}; }
  std::vector<double> Ch0, Ch1;
  double* Pointers[2] = {nullptr, nullptr};
};

// The positions a state of depth Depth holds: the last Depth received.
struct TRtaProcModel {
  explicit TRtaProcModel(uint32_t ADepth) : Depth(ADepth) {}
  void Receive(int64_t APosition, uint32_t ACount) {
    if (Held.empty()) Position = APosition;
    for (uint32_t i = 0; i < ACount; ++i) {
      Held.push_back(Position++);
      if (Held.size() > Depth) Held.pop_front();
    }
  }
  bool Holds(int64_t APosition) const {
    return !Held.empty() && APosition >= Held.front() && APosition <= Held.back();
  }
  uint32_t Depth;
  int64_t Position = 0;
  std::deque<int64_t> Held;
};

// Compares ReadSlot over [AFrom, AFrom + ACount) on every slot channel of the
// chain with the model: held positions carry the chain's values, all others 0.
inline void RtaProcReadCheck(const TRtaProcState& AState, const TRtaProcModel& AModel, int64_t AFrom,
                             uint32_t ACount) {
  const uint32_t channels[2] = {2, 1};
  std::vector<double> out(ACount + 1, -12345.0);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    for (uint32_t channel = 0; channel < channels[slot]; ++channel) {
      AState.ReadSlot(AFrom, ACount, slot, channel, out.data());
      for (uint32_t i = 0; i < ACount; ++i) {
        const int64_t p = AFrom + i;
        const double expected = AModel.Holds(p) ? TRtaProcChain::Expected(slot, channel, p) : 0.0;
        if (out[i] != expected) {
          ADD_FAILURE() << "slot " << slot << " channel " << channel << " position " << p << ": " << out[i]
                        << " instead of " << expected << " (read from " << AFrom << ", " << ACount << ")";
          return;
        }
      }
      // Nothing is written past the requested count.
      EXPECT_EQ(out[ACount], -12345.0);
    }
  }
}

}  // namespace kyx
