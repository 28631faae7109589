#pragma once
// The per-channel signal function that an analysis processor runs over every
// received chunk: it turns a run of consecutive samples of one channel into
// a run of results (a filter, a level detector, a weighting). Implementations
// belong to the analyses that use the processor; none lives here.
//
//   func->Process(source + offset, destination + ringIndex, count);

#include <cstdint>

#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxMediaStreamRTAFunctionR8 : public virtual IInterface {
public:
  // True when AFunc computes the same thing as this function, so that a
  // processor whose commands only differ in equal functions keeps its state.
  virtual bool IsEqual(IkyxMediaStreamRTAFunctionR8* AFunc) = 0;
  // Kept free for implementations; the processor does not call it.
  virtual void Reserved() = 0;
  // Processes ACount consecutive samples from APSrc into APDst. Runs on the
  // real-time thread: must neither allocate nor wait.
  virtual void Process(const double* APSrc, double* APDst, int32_t ACount) = 0;
};

}  // namespace kyx
