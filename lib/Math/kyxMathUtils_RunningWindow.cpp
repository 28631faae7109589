/*
 * Tracks the peak magnitude, mean and RMS of the last w samples of a stream, and builds lazy
 * vector expressions for running RMS, regression quality and curvature on such calculators. A
 * tracker is made by Create, which sizes its ring and hands the priming samples to Reset; after
 * that each new sample of a finite window takes the place of the oldest one. Frame calls flush one
 * result per sample, so the output has to be bound to a buffer beforehand. An expression's
 * Calculate evaluates its argument, allocates a result of the same length, lets a static kernel
 * fill it and publishes it last.
 */
#include "lib/Math/kyxMathUtils_RunningWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/Math/kyxMathUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

using kyxMathUtils_Shared::DataOf;

// The elements of an argument a kernel reads ACount of; an argument that
// announced more elements than it computed must not make the kernel read
// past them.
const double* ArgumentData(const IRef<IkyxExpression_VectorOfDouble>& AExpression, int32_t ACount,
                           IRef<IkyxVectorOfDouble>& AValue) {
  // The vector is stored in the caller's reference rather than in a local, because the returned
  // raw pointer leads into it and is still read after this function has returned. Callers keep
  // that reference in scope until their kernel is done.
  AValue = kyxMathUtils_Shared::ArgumentValue(AExpression, ACount);
  return DataOf(AValue);
}

// Ties null and zero together: no priming is written as (nullptr, 0), and a real pointer with a
// count of 0 is refused just like a null pointer with a positive count.
void InitialDataCheck(const double* APInitialData, int32_t AInitialDataCount) {
  KYX_ASSERT(AInitialDataCount >= 0);
  KYX_ASSERT((APInitialData == nullptr) == (AInitialDataCount == 0));
}

const char* CircularFlag(bool ACircular) { return ACircular ? "(circular)" : ""; }

}  // namespace

// --- Peak tracker ------------------------------------------------------------------------------

TkyxMaxAbs_RunningWindow_Calculator_R8 TkyxMaxAbs_RunningWindow_Calculator_R8::Create(int32_t AWeightingWindow__samples,
                                                                                     const double* APInitialData,
                                                                                     int32_t AInitialDataCount) {
  // The window is a positive number of samples, or -1 for a peak that does not expire. Windows of
  // 1 and -1 get no ring: in the first the newest sample is the whole answer, in the second the
  // running maximum in MaxAbs.Value is all the state needed.
  KYX_ASSERT(AWeightingWindow__samples > 0 || AWeightingWindow__samples == -1);
  TkyxMaxAbs_RunningWindow_Calculator_R8 r;
  r.FWeightingWindow__samples = AWeightingWindow__samples;
  // The ring needs all w slots for the worst case, strictly falling magnitudes, where each sample
  // of the window stays a candidate.
  if (AWeightingWindow__samples >= 2) r.FCandidates.assign(static_cast<size_t>(AWeightingWindow__samples), {0.0, 0});
  r.Reset(APInitialData, AInitialDataCount);
  return r;
}

// Restarts with the same window and replays the priming through the ordinary step, so MaxAbs
// already reflects it before the first real sample arrives. With w = 1 the priming is ignored,
// since the next sample would replace it anyway.
void TkyxMaxAbs_RunningWindow_Calculator_R8::Reset(const double* APInitialData, int32_t AInitialDataCount) {
  const intptr_t w = FWeightingWindow__samples;
  KYX_ASSERT(w > 0 || w == -1);
  InitialDataCheck(APInitialData, AInitialDataCount);
  // A full window of w samples is accepted here, unlike in the mean and RMS trackers, because
  // StepOf wraps the head back to 0 by itself after the last position.
  KYX_ASSERT(w == -1 || AInitialDataCount <= w);
  // A count of 0 is enough to forget the old candidates: their slots stay filled but are
  // overwritten before they can be read again.
  FCandidates_First = 0;
  FCandidates_Count = 0;
  FIndex_HistoryHead = 0;
  MaxAbs.Reset();
  if (w >= 2) {
    for (int32_t i = 0; i < AInitialDataCount; ++i) StepOf(APInitialData[i]);
  } else if (w == -1) {
    for (int32_t i = 0; i < AInitialDataCount; ++i) ProcessSample_Infinite(APInitialData[i]);
  }
}

// The candidates hold strictly falling values in the order of their
// samples, so the oldest one is the window's maximum. Positions not yet
// written since the reset never become candidates, so they take no part.
void TkyxMaxAbs_RunningWindow_Calculator_R8::StepOf(double AY) {
  // Example with w = 3 and the samples 5, -7, 2, 1, 0: the 7 at position 1 removes the 5, then 2
  // and 1 queue up behind it, giving 7, 2, 1 and a peak of 7. The fifth sample lands on position 1
  // again, so the 7 expires, the 0 joins the end and the peak drops to 2.
  const double a = std::fabs(AY);
  const intptr_t w = FWeightingWindow__samples;
  const intptr_t head = FIndex_HistoryHead;
  TCandidate* ring = FCandidates.data();
  intptr_t first = FCandidates_First;
  intptr_t count = FCandidates_Count;
  // Only the oldest candidate can be as old as the position being
  // overwritten: every other one is younger.
  if (count > 0 && ring[first].Position == head) {
    if (++first == w) first = 0;
    --count;
  }
  // A NaN does not become a candidate but still uses up its position, so it pushes out the sample
  // it replaces. Once NaNs fill the whole window no candidate is left and the peak itself turns
  // NaN.
  if (!std::isnan(a)) {
    // A value at least as large as a newer candidate outlives it in the
    // window, so the smaller one can never be the maximum again.
    while (count > 0) {
      // first is at most w - 1 and count at most w, so the sum stays below 2 * w and one
      // subtraction is enough to wrap it.
      intptr_t last = first + count - 1;
      if (last >= w) last -= w;
      if (ring[last].Value > a) break;
      --count;
    }
    // At most w - 1 candidates can remain at this point, since a full ring would have included the
    // position retired above. The slot behind the newest candidate is therefore free.
    intptr_t slot = first + count;
    if (slot >= w) slot -= w;
    ring[slot] = {a, head};
    ++count;
  }
  FCandidates_First = first;
  FCandidates_Count = count;
  MaxAbs.Value = count > 0 ? ring[first].Value : std::numeric_limits<double>::quiet_NaN();
  FIndex_HistoryHead = head + 1 == w ? 0 : head + 1;
}

void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessSample(double AY) {
  KYX_ASSERT(FWeightingWindow__samples != -1);
  // A window of one sample has no candidates; only the frame calls serve it.
  KYX_ASSERT(FWeightingWindow__samples >= 2);
  StepOf(AY);
}

void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessSample_vAVL(double AY) { ProcessSample(AY); }

// The peak since the reset, without any history. A NaN fails the comparison and leaves the peak as
// it was, whereas in a finite window it displaces an older sample.
void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessSample_Infinite(double AY) {
  KYX_ASSERT(FWeightingWindow__samples == -1);
  const double a = std::fabs(AY);
  if (a > MaxAbs.Value) MaxAbs.Value = a;
}

namespace {

// Common loop of the three frame calls. The kind of window is settled once, outside the loops, and
// each result is flushed under its sample's index straight after the step, because the next step
// overwrites MaxAbs.Value.
template <class TIn, class TFlush>
void MaxAbsFrame(TkyxMaxAbs_RunningWindow_Calculator_R8& ACalc, const TIn* AY, int32_t ACount, TFlush AFlush,
                 void (TkyxMaxAbs_RunningWindow_Calculator_R8::*AStep)(double)) {
  KYX_ASSERT(ACount > 0);
  const intptr_t w = ACalc.FWeightingWindow__samples;
  // The window is the sample itself, so its magnitude is the result, NaN included. StepOf could
  // not serve this case, as no ring was allocated for it.
  if (w == 1) {
    for (int32_t i = 0; i < ACount; ++i) {
      ACalc.MaxAbs.Value = std::fabs(static_cast<double>(AY[i]));
      AFlush(ACalc.MaxAbs, i);
    }
  } else if (w == -1) {
    for (int32_t i = 0; i < ACount; ++i) {
      ACalc.ProcessSample_Infinite(static_cast<double>(AY[i]));
      AFlush(ACalc.MaxAbs, i);
    }
  } else {
    for (int32_t i = 0; i < ACount; ++i) {
      (ACalc.*AStep)(static_cast<double>(AY[i]));
      AFlush(ACalc.MaxAbs, i);
    }
  }
}

// These wrap the two flush methods so that MaxAbsFrame can take either as an argument:
// ProcessFrame writes through Flush, ProcessFrame1 and ProcessFrame2 through Flush2.
void FlushDouble(TkyxRunningWindow_Calculator_Output& AOut, int32_t AIndex) { AOut.Flush(AIndex); }
void FlushSingle(TkyxRunningWindow_Calculator_Output& AOut, int32_t AIndex) { AOut.Flush2(AIndex); }

}  // namespace

void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessFrame(const double* AY, int32_t ACount) {
  MaxAbsFrame(*this, AY, ACount, FlushDouble, &TkyxMaxAbs_RunningWindow_Calculator_R8::StepOf);
}

void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessFrame1(const double* AY, int32_t ACount) {
  MaxAbsFrame(*this, AY, ACount, FlushSingle, &TkyxMaxAbs_RunningWindow_Calculator_R8::StepOf);
}

void TkyxMaxAbs_RunningWindow_Calculator_R8::ProcessFrame2(const float* AY, int32_t ACount) {
  MaxAbsFrame(*this, AY, ACount, FlushSingle, &TkyxMaxAbs_RunningWindow_Calculator_R8::StepOf);
}

// Counts the object itself plus the elements of the ring, which is empty for windows of 1 and -1.
int64_t TkyxMaxAbs_RunningWindow_Calculator_R8::MemSize() const {
  return static_cast<int64_t>(sizeof(*this)) + static_cast<int64_t>(FCandidates.size() * sizeof(TCandidate));
}

// --- Mean tracker ------------------------------------------------------------------------------

TkyxMean_RunningWindow_Calculator TkyxMean_RunningWindow_Calculator::Create(int32_t AWeightingWindow__samples,
                                                                           const double* APInitialData,
                                                                           int32_t AInitialDataCount) {
  // -1 is a valid weighting window everywhere else (the window without
  // end), and the analysis streams hand it over as such: it is served here
  // as the mean since the reset instead of failing the window check.
  KYX_ASSERT(AWeightingWindow__samples > 1 || AWeightingWindow__samples == -1);
  TkyxMean_RunningWindow_Calculator r;
  r.FWeightingWindow__samples = AWeightingWindow__samples;
  // With the reciprocal computed once, each sample costs a multiplication instead of a division.
  // The endless window has no fixed divisor and never drops a sample, so it needs neither the
  // factor nor the history.
  if (AWeightingWindow__samples > 1) {
    r.FWeightingFactor = 1.0 / AWeightingWindow__samples;
    r.FSampleHistory.assign(static_cast<size_t>(AWeightingWindow__samples), 0.0);
  }
  r.Reset(APInitialData, AInitialDataCount);
  return r;
}

// Starts from a window of zeros and puts the priming at its front. Slots that were not primed
// still count as samples: with w = 4 and no priming, a first sample of 8 gives a mean of 2, not 8.
// The primed sum reaches Mean.Value only when the next sample is processed.
void TkyxMean_RunningWindow_Calculator::Reset(const double* APInitialData, int32_t AInitialDataCount) {
  const intptr_t w = FWeightingWindow__samples;
  KYX_ASSERT(w > 1 || w == -1);
  InitialDataCheck(APInitialData, AInitialDataCount);
  // Strictly below w, because the count becomes the index of the next slot to write, and an index
  // of w would lie past the end of the history.
  KYX_ASSERT(w == -1 || AInitialDataCount < w);
  FSum = TkyxSum_Compensated();
  Mean.Reset();
  std::fill(FSampleHistory.begin(), FSampleHistory.end(), 0.0);
  for (int32_t j = 0; j < AInitialDataCount; ++j) {
    FSum = FSum + APInitialData[j];
    if (w != -1) FSampleHistory[static_cast<size_t>(j)] = APInitialData[j];
  }
  // The index has two meanings. In a finite window it is the slot to be replaced next: with w = 4
  // and three primed samples, slot 3 still holds 0, so the next sample completes the window
  // without evicting a primed one. With -1 it is the number of samples summed so far.
  FSampleHistoryIndex = AInitialDataCount;
}

void TkyxMean_RunningWindow_Calculator::ProcessSample(double AY) {
  if (FWeightingWindow__samples == -1) {
    FSum = FSum + AY;
    // Counted before the division, so the first sample after an unprimed reset is divided by 1.
    // This index does not wrap and grows as long as the stream runs, hence the checked addition.
    FSampleHistoryIndex = CheckedAdd(FSampleHistoryIndex, 1);
    Mean.Value = FSum.Value / static_cast<double>(FSampleHistoryIndex);
    return;
  }
  double& slot = FSampleHistory[static_cast<size_t>(FSampleHistoryIndex)];
  // The slot still holds the value that leaves the window, so adding the difference moves the sum
  // on by one sample without touching the others. It has to happen before the slot is overwritten.
  // The compensated sum keeps rounding errors from piling up over a long stream.
  FSum = FSum + (AY - slot);
  slot = AY;
  if (++FSampleHistoryIndex == FWeightingWindow__samples) FSampleHistoryIndex = 0;
  Mean.Value = FSum.Value * FWeightingFactor;
}

// Continues from the current state instead of resetting, so a long stream can be fed in
// consecutive frames with the window carrying over. The flush index starts at 0 again in each
// frame.
void TkyxMean_RunningWindow_Calculator::ProcessFrame(const double* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AY[i]);
    Mean.Flush(i);
  }
}

void TkyxMean_RunningWindow_Calculator::ProcessFrame1(const double* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AY[i]);
    Mean.Flush2(i);
  }
}

void TkyxMean_RunningWindow_Calculator::ProcessFrame2(const float* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(static_cast<double>(AY[i]));
    Mean.Flush2(i);
  }
}

int64_t TkyxMean_RunningWindow_Calculator::MemSize() const {
  return static_cast<int64_t>(sizeof(*this)) + static_cast<int64_t>(FSampleHistory.size() * sizeof(double));
}

// --- RMS tracker -------------------------------------------------------------------------------

TkyxRMS_RunningWindow_Calculator TkyxRMS_RunningWindow_Calculator::Create(int32_t AWeightingWindow__samples,
                                                                         const double* APInitialData,
                                                                         int32_t AInitialDataCount) {
  // There is no endless variant here as in the mean tracker: -1 is refused along with windows of 0
  // and 1.
  KYX_ASSERT(AWeightingWindow__samples > 1);
  TkyxRMS_RunningWindow_Calculator r;
  r.FWeightingWindow__samples = AWeightingWindow__samples;
  // The root of 1 / w is stored, so that sqrt(sum) * factor equals sqrt(sum / w). With w = 4 and
  // the samples 3, 4, 0, 0 the sum is 25 and the result 5 * 0.5 = 2.5.
  r.FWeightingFactor = std::sqrt(1.0 / AWeightingWindow__samples);
  r.FSQRHistory.assign(static_cast<size_t>(AWeightingWindow__samples), 0.0);
  r.Reset(APInitialData, AInitialDataCount);
  return r;
}

// Refills the history with squares instead of samples, so the value leaving the window can later
// be subtracted without squaring it again. Unprimed slots stay 0 and act as silent samples. At
// least one slot has to remain free, because the count is used as the next write index.
void TkyxRMS_RunningWindow_Calculator::Reset(const double* APInitialData, int32_t AInitialDataCount) {
  KYX_ASSERT(FWeightingWindow__samples > 1);
  InitialDataCheck(APInitialData, AInitialDataCount);
  KYX_ASSERT(AInitialDataCount < FWeightingWindow__samples);
  FSQRSum = TkyxSum_Compensated();
  RMS.Reset();
  std::fill(FSQRHistory.begin(), FSQRHistory.end(), 0.0);
  for (int32_t j = 0; j < AInitialDataCount; ++j) {
    FSQR = APInitialData[j] * APInitialData[j];
    FSQRSum = FSQRSum + FSQR;
    FSQRHistory[static_cast<size_t>(j)] = FSQR;
  }
  FSQRHistoryIndex = AInitialDataCount;
}

void TkyxRMS_RunningWindow_Calculator::ProcessSample(double AY) {
  FSQR = AY * AY;
  double& slot = FSQRHistory[static_cast<size_t>(FSQRHistoryIndex)];
  FSQRSum = FSQRSum + (FSQR - slot);
  slot = FSQR;
  if (++FSQRHistoryIndex == FWeightingWindow__samples) FSQRHistoryIndex = 0;
  // The sum is kept by adding and subtracting squares, so rounding can leave it slightly below
  // zero when loud samples have left and near silence remains. Such a sum is reported as 0, since
  // its square root would be NaN.
  RMS.Value = FSQRSum.Value < 0.0 ? 0.0 : std::sqrt(FSQRSum.Value) * FWeightingFactor;
}

void TkyxRMS_RunningWindow_Calculator::ProcessFrame(const double* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AY[i]);
    RMS.Flush(i);
  }
}

void TkyxRMS_RunningWindow_Calculator::ProcessFrame1(const double* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(AY[i]);
    RMS.Flush2(i);
  }
}

void TkyxRMS_RunningWindow_Calculator::ProcessFrame2(const float* AY, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  for (int32_t i = 0; i < ACount; ++i) {
    ProcessSample(static_cast<double>(AY[i]));
    RMS.Flush2(i);
  }
}

int64_t TkyxRMS_RunningWindow_Calculator::MemSize() const {
  return static_cast<int64_t>(sizeof(*this)) + static_cast<int64_t>(FSQRHistory.size() * sizeof(double));
}

// --- Running RMS operator ---------------------------------------------------------------------------

namespace {

// Evaluated while the constructor initialises its base class, so these checks reject an absent
// vector or a window below 2 before any member is set.
std::string RMSOperatorText(const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AWeightingWindow_samples,
                            bool ACircular, bool ARemoveDC) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AWeightingWindow_samples > 1);
  return Format("RMS(w:%d%s%s}", {AWeightingWindow_samples, CircularFlag(ACircular), ARemoveDC ? "(-DC)" : ""});
}

}  // namespace

TkyxExpression_RMS_VectorOfDouble::TkyxExpression_RMS_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                                     int32_t AWeightingWindow_samples, bool ACircular,
                                                                     bool ARemoveDC)
    : TkyxExpression_Lazy_VectorOfDouble(RMSOperatorText(AVector, AWeightingWindow_samples, ACircular, ARemoveDC),
                                         {IRef<IkyxExpression>(AVector)}),
      FCircular(ACircular),
      FRemoveDC(ARemoveDC),
      FVector(AVector),
      FWeightingWindow_samples(AWeightingWindow_samples) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_RMS_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AWeightingWindow_samples, bool ACircular,
    bool ARemoveDC) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_RMS_VectorOfDouble>(AVector, AWeightingWindow_samples, ACircular, ARemoveDC));
}

// The plain entry that Calculate uses. It settles on the tracker-based v2; v1 computes the running
// RMS with a ring of its own.
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer(const double* AVector, int32_t AWeightingWindow_samples,
                                                         double* AResult, int32_t ACount) {
  Calculate_Buffer_v2(AVector, AWeightingWindow_samples, AResult, ACount);
}

// Without priming, the samples before the vector count as zeros and the divisor is w from the
// start. For w = 2 and the samples 3, 4 the results are sqrt(9 / 2), about 2.12, and sqrt(25 / 2),
// about 3.54.
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_v2(const double* AVector, int32_t AWeightingWindow_samples,
                                                            double* AResult, int32_t ACount) {
  TFloatGuard guard;
  TkyxRMS_RunningWindow_Calculator calc =
      TkyxRMS_RunningWindow_Calculator::Create(AWeightingWindow_samples, nullptr, 0);
  // Has to precede ProcessFrame, which flushes a result after each sample and needs its
  // destination by then.
  calc.RMS.BindFrame(AResult);
  calc.ProcessFrame(AVector, ACount);
  guard.Check();
}

void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_Circular(const double* AVector,
                                                                  int32_t AWeightingWindow_samples, double* AResult,
                                                                  int32_t ACount) {
  Calculate_Buffer_Circular_v2(AVector, AWeightingWindow_samples, AResult, ACount);
}

// Treats the vector as one period of a repeating signal and primes the tracker with its last w - 1
// samples, so even the first result covers a full window. With ACount = 5 and w = 3 the priming
// starts at index 3, and result 0 covers v[3], v[4] and v[0].
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_Circular_v2(const double* AVector,
                                                                     int32_t AWeightingWindow_samples,
                                                                     double* AResult, int32_t ACount) {
  // Checked before the pointer arithmetic below, where a window much longer than the vector would
  // put the start of the priming in front of it.
  KYX_ASSERT(AWeightingWindow_samples < ACount);
  KYX_ASSERT(AWeightingWindow_samples > 1);
  TFloatGuard guard;
  TkyxRMS_RunningWindow_Calculator calc = TkyxRMS_RunningWindow_Calculator::Create(
      AWeightingWindow_samples, AVector + (ACount - AWeightingWindow_samples + 1), AWeightingWindow_samples - 1);
  calc.RMS.BindFrame(AResult);
  calc.ProcessFrame(AVector, ACount);
  guard.Check();
}

// Running RMS with a local ring of squares instead of a tracker object. It follows the same
// convention as v2 for the start: missing samples are zeros and the divisor is w throughout.
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_v1(const double* AVector, int32_t AWeightingWindow_samples,
                                                            double* AResult, int32_t ACount) {
  KYX_ASSERT(AWeightingWindow_samples > 1);
  TFloatGuard guard;
  const int32_t w = AWeightingWindow_samples;
  const double factor = std::sqrt(1.0 / w);
  TkyxSum_Compensated sum;
  // With fewer samples than the window holds, nothing ever leaves it, so the sum only grows and no
  // ring is needed.
  if (ACount < w) {
    for (int32_t i = 0; i < ACount; ++i) {
      sum = sum + AVector[i] * AVector[i];
      AResult[i] = std::sqrt(sum.Value) * factor;
    }
    guard.Check();
    return;
  }
  std::vector<double> squares(static_cast<size_t>(w));
  std::vector<int32_t> next(static_cast<size_t>(w));
  // A table of successors that spares the main loop a wrap test: for w = 3 it holds 1, 2, 0.
  for (int32_t i = 0; i < w; ++i) next[static_cast<size_t>(i)] = i + 1 < w ? i + 1 : 0;
  for (int32_t i = 0; i < w; ++i) {
    const double sq = AVector[i] * AVector[i];
    squares[static_cast<size_t>(i)] = sq;
    sum = sum + sq;
    AResult[i] = std::sqrt(sum.Value) * factor;
  }
  // Slot 0 holds the square of sample 0, the oldest one, so replacement begins there. From then on
  // sample i always lands in slot i mod w.
  int32_t pos = 0;
  for (int32_t i = w; i < ACount; ++i) {
    const double sq = AVector[i] * AVector[i];
    sum = sum + (sq - squares[static_cast<size_t>(pos)]);
    squares[static_cast<size_t>(pos)] = sq;
    pos = next[static_cast<size_t>(pos)];
    // Squares are now subtracted as well as added, so rounding may bring the sum down to zero or
    // below. The first w results needed no such test.
    AResult[i] = sum.Value > 0.0 ? std::sqrt(sum.Value) * factor : 0.0;
  }
  guard.Check();
}

void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_Circular_v1(const double* AVector,
                                                                     int32_t AWeightingWindow_samples,
                                                                     double* AResult, int32_t ACount) {
  KYX_ASSERT(AWeightingWindow_samples < ACount);
  KYX_ASSERT(AWeightingWindow_samples > 1);
  TFloatGuard guard;
  const int32_t w = AWeightingWindow_samples;
  const double factor = std::sqrt(1.0 / w);
  std::vector<double> squares(static_cast<size_t>(w), 0.0);
  std::vector<int32_t> next(static_cast<size_t>(w));
  for (int32_t i = 0; i < w; ++i) next[static_cast<size_t>(i)] = i + 1 < w ? i + 1 : 0;
  TkyxSum_Compensated sum;
  // Slots 1 to w - 1 receive the last w - 1 samples, oldest first, while slot 0 stays zero so that
  // sample 0 can fill it without evicting anything. With ACount = 5 and w = 3, slot 1 gets the
  // square of v[3] and slot 2 that of v[4]; sample 1 then replaces v[3].
  for (int32_t k = 1; k < w; ++k) {
    const double x = AVector[ACount - w + k];
    squares[static_cast<size_t>(k)] = x * x;
    sum = sum + x * x;
  }
  int32_t pos = 0;
  for (int32_t i = 0; i < ACount; ++i) {
    const double sq = AVector[i] * AVector[i];
    sum = sum + (sq - squares[static_cast<size_t>(pos)]);
    squares[static_cast<size_t>(pos)] = sq;
    pos = next[static_cast<size_t>(pos)];
    AResult[i] = sum.Value > 0.0 ? std::sqrt(sum.Value) * factor : 0.0;
  }
  guard.Check();
}

// Both trackers start unprimed with the same window, so the zeros before the vector enter the RMS
// and the mean alike. With w = 2 a first sample of 4 gives a squared RMS of 8 and a mean of 2,
// hence a result of 2, the deviation of the pair 0, 4.
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_RemoveDC_v2(const double* AVector,
                                                                     int32_t AWeightingWindow_samples,
                                                                     double* AResult, int32_t ACount) {
  TkyxRMS_RunningWindow_Calculator rms = TkyxRMS_RunningWindow_Calculator::Create(AWeightingWindow_samples, nullptr, 0);
  TkyxMean_RunningWindow_Calculator dc = TkyxMean_RunningWindow_Calculator::Create(AWeightingWindow_samples, nullptr, 0);
  Calculate_Buffer_RemoveDC(AVector, rms, dc, AResult, ACount);
}

void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_RemoveDC_Circular_v2(const double* AVector,
                                                                              int32_t AWeightingWindow_samples,
                                                                              double* AResult, int32_t ACount) {
  KYX_ASSERT(AWeightingWindow_samples < ACount);
  KYX_ASSERT(AWeightingWindow_samples > 1);
  // One priming pointer serves both trackers. Were they primed differently, the mean of one window
  // would be subtracted from the power of another.
  const double* prime = AVector + (ACount - AWeightingWindow_samples + 1);
  TkyxRMS_RunningWindow_Calculator rms =
      TkyxRMS_RunningWindow_Calculator::Create(AWeightingWindow_samples, prime, AWeightingWindow_samples - 1);
  TkyxMean_RunningWindow_Calculator dc =
      TkyxMean_RunningWindow_Calculator::Create(AWeightingWindow_samples, prime, AWeightingWindow_samples - 1);
  Calculate_Buffer_RemoveDC(AVector, rms, dc, AResult, ACount);
}

// Uses the identity that the variance is the mean square minus the squared mean. For a window
// holding 1 and 3 the squared RMS is 5 and the mean 2, so e is 1 and the result 1. The trackers
// are advanced by ACount samples, so a caller that wants a fresh start has to create or reset them
// for each vector.
void TkyxExpression_RMS_VectorOfDouble::Calculate_Buffer_RemoveDC(const double* AVector,
                                                                  TkyxRMS_RunningWindow_Calculator& ARMSCalc,
                                                                  TkyxMean_RunningWindow_Calculator& ADCCalc,
                                                                  double* AResult, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) {
    const double x = AVector[i];
    ARMSCalc.ProcessSample(x);
    const double r = ARMSCalc.RMS.Value;
    ADCCalc.ProcessSample(x);
    const double m = ADCCalc.Mean.Value;
    const double e = r * r - m * m;
    // For a constant window both terms are equal in theory but are rounded separately, so e can
    // come out slightly negative. The result is then 0 instead of the root of a negative number.
    AResult[i] = e > 0.0 ? std::sqrt(e) : 0.0;
  }
  guard.Check();
}

// The same subtraction for RMS and mean series computed beforehand; both have to come from the
// same window and the same priming. Each pair is read before its result is written, so AResult may
// be the very buffer passed as ARMS or ADC.
void TkyxExpression_RMS_VectorOfDouble::Calculate_RemoveDC(const double* ARMS, const double* ADC, double* AResult,
                                                           int32_t ACount) {
  TFloatGuard guard;
  for (int32_t i = 0; i < ACount; ++i) {
    const double e = ARMS[i] * ARMS[i] - ADC[i] * ADC[i];
    AResult[i] = e > 0.0 ? std::sqrt(e) : 0.0;
  }
  guard.Check();
}

int32_t TkyxExpression_RMS_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

// Picks one of four kernels from the two flags. The constructor only requires a window above 1;
// that a circular window is also shorter than the vector is asserted inside the kernel, so a
// violation shows up on evaluation and not on construction.
void TkyxExpression_RMS_VectorOfDouble::Calculate() {
  const int32_t n = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(n);
  double* out = DataOf(result);
  IRef<IkyxVectorOfDouble> argument;
  const double* in = ArgumentData(FVector, n, argument);
  if (FCircular && FRemoveDC)
    Calculate_Buffer_RemoveDC_Circular_v2(in, FWeightingWindow_samples, out, n);
  else if (FRemoveDC)
    Calculate_Buffer_RemoveDC_v2(in, FWeightingWindow_samples, out, n);
  else if (FCircular)
    Calculate_Buffer_Circular(in, FWeightingWindow_samples, out, n);
  else
    Calculate_Buffer(in, FWeightingWindow_samples, out, n);
  // Set after the kernel has returned, so an exception on the way leaves no half-filled vector
  // behind as the value.
  ValueSet(result);
}

// --- Slope and coefficient of determination ----------------------------------------------------------

namespace {

std::string SlopeOperatorText(const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AWeightingWindow_samples,
                              bool ACircular) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AWeightingWindow_samples > 1);
  return Format("SlopeRsquared(w:%d%s}", {AWeightingWindow_samples, CircularFlag(ACircular)});
}

// Feeds the vector through ACalc with the given outputs bound (null: not
// wanted).
void RegressionRun(TkyxLinearRegression_LinSpace_RunningWindow_Calculator& ACalc, const double* AVector,
                   double* ARSquared, double* ASlope, double* AY0, int32_t ACount) {
  TFloatGuard guard;
  // The bindings have to stand before ProcessFrame runs. R squared is bound in any case, being the
  // main result of each kernel below, while slope and offset are extras that a caller may leave
  // out.
  if (ASlope != nullptr) ACalc.Out_K.BindFrame(ASlope);
  ACalc.Out_RSquared.BindFrame(ARSquared);
  if (AY0 != nullptr) ACalc.Out_Y0.BindFrame(AY0);
  ACalc.ProcessFrame(AVector, ACount);
  guard.Check();
}

// The six Calculate_Buffer variants all end here and differ only in the outputs they request and
// in ACircular, which decides whether the calculator starts primed from the vector's end or
// unprimed.
void RegressionKernel(const double* AVector, int32_t AWeightingWindow_samples, double* ARSquared, double* ASlope,
                      double* AY0, int32_t ACount, bool ACircular) {
  KYX_ASSERT(ACount > 0);
  TkyxLinearRegression_LinSpace_RunningWindow_Calculator calc =
      ACircular ? TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::CalculatorCreate_Circular(
                      AVector, AWeightingWindow_samples, ACount)
                : TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(AWeightingWindow_samples, nullptr, 0);
  RegressionRun(calc, AVector, ARSquared, ASlope, AY0, ACount);
}

}  // namespace

TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::
    TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                                   int32_t AWeightingWindow_samples, bool ACircular)
    : TkyxExpression_Lazy_VectorOfDouble(SlopeOperatorText(AVector, AWeightingWindow_samples, ACircular),
                                         {IRef<IkyxExpression>(AVector)}),
      FCircular(ACircular),
      FVector(AVector),
      FWeightingWindow_samples(AWeightingWindow_samples) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, int32_t AWeightingWindow_samples, bool ACircular) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble>(AVector, AWeightingWindow_samples,
                                                                             ACircular));
}

// AResult receives R squared, not the slope. The slope is available only from the variants that
// take an ASlope buffer.
void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer(const double* AVector,
                                                                                      int32_t AWeightingWindow_samples,
                                                                                      double* AResult, int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, nullptr, nullptr, ACount, false);
}

void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer_WithSlope(
    const double* AVector, int32_t AWeightingWindow_samples, double* AResult, double* ASlope, int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, ASlope, nullptr, ACount, false);
}

void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer_All(
    const double* AVector, int32_t AWeightingWindow_samples, double* AResult, double* ASlope, double* AY0,
    int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, ASlope, AY0, ACount, false);
}

void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer_Circular(
    const double* AVector, int32_t AWeightingWindow_samples, double* AResult, int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, nullptr, nullptr, ACount, true);
}

void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer_Circular_WithSlope(
    const double* AVector, int32_t AWeightingWindow_samples, double* AResult, double* ASlope, int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, ASlope, nullptr, ACount, true);
}

void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate_Buffer_Circular_All(
    const double* AVector, int32_t AWeightingWindow_samples, double* AResult, double* ASlope, double* AY0,
    int32_t ACount) {
  RegressionKernel(AVector, AWeightingWindow_samples, AResult, ASlope, AY0, ACount, true);
}

// Creates a calculator primed as if the vector repeated without end, so that its first output
// already spans w samples. The circular curvature kernel relies on it too. Unlike the circular RMS
// kernels it accepts windows longer than the vector.
TkyxLinearRegression_LinSpace_RunningWindow_Calculator
TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::CalculatorCreate_Circular(
    const double* AVector, int32_t AWeightingWindow_samples, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  const int32_t w = AWeightingWindow_samples;
  // A window of one sample (or less) has no line to fit; the calculator
  // refuses it.
  if (w <= 1) return TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(w, nullptr, 0);
  // The last w - 1 samples suffice here. A window as long as the vector still fits: the priming
  // starts at index 1 and sample 0 completes the round.
  if (w <= ACount)
    return TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(w, AVector + (ACount - w + 1), w - 1);
  // The window is longer than the vector: the priming runs through the
  // vector's repetitions, P[k] = v[(k - (w-1)) mod N], filled from the end.
  std::vector<double> prime(static_cast<size_t>(w - 1));
  // Whole copies are laid from the end backwards, so that the last primed value is the vector's
  // last sample, the one that precedes v[0] in the repetition. With ACount = 3 and w = 6 there are
  // five slots: one copy goes to slots 2 to 4, then e becomes -1 and the loop ends.
  int32_t e = (w - 1) - ACount;
  while (e >= 0) {
    std::memcpy(prime.data() + e, AVector, static_cast<size_t>(ACount) * sizeof(double));
    e -= ACount;
  }
  // e is negative by now, and e + ACount slots at the front are still unfilled; they take the end
  // of the vector. In the example that is 2, so v[1] and v[2] go in front and the priming reads v1
  // v2 v0 v1 v2. Nothing is left over when w - 1 is a multiple of ACount.
  if (e + ACount > 0) {
    const int32_t tail = e + ACount;
    std::memcpy(prime.data(), AVector + (ACount - tail), static_cast<size_t>(tail) * sizeof(double));
  }
  // prime is destroyed on return, so the samples have to be consumed within Create.
  return TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(w, prime.data(), w - 1);
}

int32_t TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::ValueDimentionGet() {
  return FVector->ValueDimentionGet();
}

// Publishes R squared as the value of the expression; the slope is not requested from either
// kernel.
void TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::Calculate() {
  const int32_t n = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(n);
  double* out = DataOf(result);
  IRef<IkyxVectorOfDouble> argument;
  const double* in = ArgumentData(FVector, n, argument);
  if (FCircular)
    Calculate_Buffer_Circular(in, FWeightingWindow_samples, out, n);
  else
    Calculate_Buffer(in, FWeightingWindow_samples, out, n);
  ValueSet(result);
}

// --- Curvature ratio ----------------------------------------------------------------------------------

namespace {

std::string CurvatureOperatorText(const IRef<IkyxExpression_VectorOfDouble>& AVector, bool ACircular,
                                  uint32_t AOrder) {
  KYX_ASSERT(AVector);
  const int32_t n = AVector->ValueDimentionGet();
  // Has to come before the order check: for an empty or one-element vector (n - 3) / 2 is
  // negative, and the cast would turn it into a huge limit that lets any order pass.
  KYX_ASSERT(n > 2);
  // With W = AOrder + 2 this limit means 2 * W - 1 <= n, so the arriving and the leaving window,
  // which share one sample, fit into the vector together. For n = 9 the highest order is 3, giving
  // W = 5 and 2 * 5 - 1 = 9.
  KYX_ASSERT(AOrder <= static_cast<uint32_t>((n - 3) / 2));
  return Format("CurvatureRatio{%d;%s}", {AOrder, CircularFlag(ACircular)});
}

// The slopes over W = order + 2 samples ending at each position (ACalc
// primed by the caller), turned in place into the bend factors between the
// arriving and the leaving line.
void CurvatureFromSlopes(TkyxLinearRegression_LinSpace_RunningWindow_Calculator& ACalc, const double* AVector,
                         double* AResult, int32_t ACount, int32_t AW) {
  TFloatGuard guard;
  ACalc.Out_K.BindFrame(AResult);
  ACalc.ProcessFrame(AVector, ACount);
  // The first W - 1 slopes are needed again for the tail, but the loop below overwrites them, so
  // they are set aside. This needs at least W - 1 results, which CurvatureWindow has made sure of.
  const std::vector<double> head(AResult, AResult + (AW - 1));
  // K[i + W - 1] is read before position i + W - 1 is overwritten.
  for (int32_t i = 0; i <= ACount - AW; ++i)
    AResult[i] = TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate(AResult[i], AResult[i + AW - 1]);
  // The last W - 1 samples take their leaving line from the start.
  for (int32_t j = 0; j < AW - 1; ++j) {
    // For these positions i + W - 1 runs past the end and wraps around to j. With ACount = 6 and W
    // = 3 the loop above covers i = 0 to 3; here i = 4 takes slope 0 and i = 5 takes slope 1 as
    // the leaving line.
    const int32_t i = ACount - AW + 1 + j;
    AResult[i] =
        TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate(AResult[i], head[static_cast<size_t>(j)]);
  }
  guard.Check();
}

// W = AOrder + 2 after the order and count checks shared by both kernels.
int32_t CurvatureWindow(uint32_t AOrder, int32_t ACount) {
  // The order is compared as unsigned before the cast, so a large value cannot turn negative. An
  // order at the very limit passes this test but would overflow with the 2 added, which is why the
  // next line adds with a check.
  KYX_ASSERT(AOrder <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()));
  const int32_t w = CheckedAdd(static_cast<int32_t>(AOrder), 2);
  KYX_ASSERT(ACount > 0);
  // The wrap-around reads the first W - 1 slopes.
  if (ACount < w - 1) RaiseRangeError();
  return w;
}

}  // namespace

TkyxExpression_CurvatureRatio_VectorOfDouble::TkyxExpression_CurvatureRatio_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, bool ACircular, uint32_t AOrder)
    : TkyxExpression_Lazy_VectorOfDouble(CurvatureOperatorText(AVector, ACircular, AOrder),
                                         {IRef<IkyxExpression>(AVector)}),
      FCircular(ACircular),
      FOrder(AOrder),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_CurvatureRatio_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, bool ACircular, uint32_t AOrder) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_CurvatureRatio_VectorOfDouble>(AVector, ACircular, AOrder));
}

void TkyxExpression_CurvatureRatio_VectorOfDouble::Calculate_Buffer(const double* AVector, double* AResult,
                                                                    int32_t ACount, uint32_t AOrder) {
  const int32_t w = CurvatureWindow(AOrder, ACount);
  // Primed with the first sample alone: the window before the vector holds
  // copies of it, so the first slope is 0 rather than a jump from zeros.
  TkyxLinearRegression_LinSpace_RunningWindow_Calculator calc =
      TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(w, AVector, 1);
  CurvatureFromSlopes(calc, AVector, AResult, ACount, w);
}

// Differs from the plain kernel only in the priming: the windows at the start reach back into the
// end of the vector instead of starting from the first sample.
void TkyxExpression_CurvatureRatio_VectorOfDouble::Calculate_Buffer_Circular(const double* AVector, double* AResult,
                                                                             int32_t ACount, uint32_t AOrder) {
  const int32_t w = CurvatureWindow(AOrder, ACount);
  TkyxLinearRegression_LinSpace_RunningWindow_Calculator calc =
      TkyxExpression_Slope_CoefficientOfDetermination_VectorOfDouble::CalculatorCreate_Circular(AVector, w, ACount);
  CurvatureFromSlopes(calc, AVector, AResult, ACount, w);
}

// Measures the bend between two lines given by their slopes, with a sample spacing of 1. The
// result is positive where the slope increases, negative where it decreases and 0 where both are
// equal; swapping the slopes only flips the sign.
double TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate(double AK1, double AK2) {
  const double s1 = std::sqrt(AK1 * AK1 + 1.0);
  const double s2 = std::sqrt(AK2 * AK2 + 1.0);
  // Unit vectors back along the arriving line and forward along the leaving one.
  const double a = -1.0 / s1;
  const double b = -AK1 / s1;
  const double c = 1.0 / s2;
  const double d = AK2 / s2;
  // The cross product of the two unit vectors, which reduces to (AK2 - AK1) / (s1 * s2). Its sign
  // therefore gives the direction of the bend.
  const double v = b * c - a * d;
  // The length of the sum of both vectors. On a straight line they point in opposite directions
  // and cancel, so h is 0.
  const double h = std::sqrt((a + c) * (a + c) + (b + d) * (b + d));
  const double sign = v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
  // For the slopes 0 and 1, v is about 0.7071 and h about 0.7654; the root of v is about 0.8409,
  // so the factor is about 0.0755. For 1 and 0 it is about -0.0755.
  return sign * std::fabs(h - std::sqrt(std::fabs(v)));
}

// Both slopes are read before the result is stored, so AResult may be the same buffer as AK1 or
// AK2.
void TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate_Buffer(const double* AK1, const double* AK2,
                                                                          double* AResult, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = FactorCalculate(AK1[i], AK2[i]);
}

// Scales the bend by the geometric mean of both coefficients of determination, so that poorly
// fitted lines count for less: 0.81 and 1 give a weight of 0.9. A product that is zero, negative
// or NaN yields 0.
double TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate2(double AK1, double AK2, double ARSquared1,
                                                                      double ARSquared2) {
  const double r = ARSquared1 * ARSquared2;
  return r > 0.0 ? FactorCalculate(AK1, AK2) * std::sqrt(r) : 0.0;
}

void TkyxExpression_CurvatureRatio_VectorOfDouble::FactorCalculate2_Buffer(const double* AK1, const double* AK2,
                                                                           const double* ARSquared1,
                                                                           const double* ARSquared2, double* AResult,
                                                                           int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) AResult[i] = FactorCalculate2(AK1[i], AK2[i], ARSquared1[i], ARSquared2[i]);
}

// A three-point measure that needs no regression: the second difference at each sample, divided by
// the lengths of the segments to its two neighbours, with AdX as the horizontal spacing. For AdX =
// 1 and the values 0, 0, 1 it gives 1 / sqrt(1 * 2), about 0.707. AdX must not be 0, or a
// neighbour equal to the sample makes the divisor 0.
void TkyxExpression_CurvatureRatio_VectorOfDouble::Calculate_Buffer_Circular_bkp(const double* AVector,
                                                                                 double* AResult, int32_t ACount,
                                                                                 double AdX) {
  TFloatGuard guard;
  const double dx2 = AdX * AdX;
  for (int32_t i = 0; i < ACount; ++i) {
    // The neighbours wrap around the ends, so sample 0 looks back to the last sample and the last
    // one looks ahead to sample 0.
    const double p = AVector[i == 0 ? ACount - 1 : i - 1];
    const double q = AVector[i == ACount - 1 ? 0 : i + 1];
    const double c = AVector[i];
    AResult[i] = (p + q - 2.0 * c) / std::sqrt((dx2 + (p - c) * (p - c)) * (dx2 + (q - c) * (q - c)));
  }
  guard.Check();
}

int32_t TkyxExpression_CurvatureRatio_VectorOfDouble::ValueDimentionGet() { return FVector->ValueDimentionGet(); }

// The limits on the order were checked against the vector's length at construction; the kernel
// checks the order again against the length n read here, with a weaker bound of W - 1 samples.
void TkyxExpression_CurvatureRatio_VectorOfDouble::Calculate() {
  const int32_t n = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(n);
  double* out = DataOf(result);
  IRef<IkyxVectorOfDouble> argument;
  const double* in = ArgumentData(FVector, n, argument);
  if (FCircular)
    Calculate_Buffer_Circular(in, out, n, FOrder);
  else
    Calculate_Buffer(in, out, n, FOrder);
  ValueSet(result);
}

}  // namespace kyx
