#pragma once
// What the loopback rigs play and how they read the capture: a
// maximum-length sequence long enough not to repeat within the run, and the
// delay and gain of its echo by cross-correlation.

#include <cstdint>
#include <vector>

namespace kyx {

// The degree of the shortest maximum-length sequence that does not repeat
// within AFrames frames (at least 10, at most 22).
uint32_t kyxRig_MLSDegree(uint64_t AFrames);

// The lag of the cross-correlation peak of ACaptured against ARendered
// (positive: the capture is late) and the gain: the peak over the energy of
// the rendered samples that overlap the capture at that lag. Looks at the
// first 32768 frames at most.
struct TkyxRigEstimate {
  int64_t Delay = 0;
  double Gain = 0;
  // False when the capture holds nothing correlated with the render (an
  // echo 20 dB or more below it counts as nothing).
  bool Found = false;
};
TkyxRigEstimate kyxRig_Estimate(const std::vector<double>& ARendered, const std::vector<double>& ACaptured);

// The transform size kyxRig_Estimate uses when both signals hold AFrames
// frames or more. A caller that estimates several channels holds a transform
// of this size meanwhile, so that its tables are built once.
int32_t kyxRig_EstimateSize(uint64_t AFrames);

}  // namespace kyx
