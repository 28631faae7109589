#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"

#include <algorithm>
#include <cmath>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx::MediaServerTask_RTA_Measurement {

namespace {

// The analysis window's shape parameter.
constexpr double CXCorrBlackmanAlpha = 0.16;

// The smallest power of two, at least 2, that is at least AValue.
int32_t XCorrFFTSizeFor(int64_t AValue) { return CheckedCast<int32_t>(kyxNextPow2(CheckedCast<uint32_t>(AValue))); }

void XCorrPeaksInvalidate(TkyxDataSlotVectorOfDouble* ASlot) {
  if (IRef<IkyxVector_PeaksSupport> peaks = ASlot->Vector.As<IkyxVector_PeaksSupport>()) peaks->PeaksInvalidate();
}

}  // namespace

// --- _tDelay ---------------------------------------------------------------------------

_tDelay _tDelay::Create(int64_t ASamples, double ARatio__percents) {
  _tDelay result;
  result.Assign(ASamples, ARatio__percents);
  return result;
}

void _tDelay::Assign(int64_t ASamples, double ARatio__percents) {
  Samples = ASamples;
  Ratio__percents = ARatio__percents;
}

void _tDelay::Reset() {
  Samples = CXCorrNone;
  Ratio__percents = 0;
}

// --- _tLogEntry ------------------------------------------------------------------------

_tLogEntry _tLogEntry::Create(int64_t APosition, int32_t ADelayMin, const _tDelay& ADelay,
                              const _tDelay& ADelayFullRange) {
  _tLogEntry result;
  result.Position = APosition;
  result.DelayMin = ADelayMin;
  result.Delay = ADelay;
  result.DelayFullRange = ADelayFullRange;
  return result;
}

// --- _tXCorr ---------------------------------------------------------------------------

_tXCorr::_tXCorr() : FLog(new TLog(LogCapacity)) {}

_tXCorr::~_tXCorr() {
  BuffersFree();
  delete FResult;
  delete FFFT_r;
  delete FLog;
}

void _tXCorr::BuffersFree() {
  // The window shares the response's elements: it goes first.
  delete FResponseReceived;
  FResponseReceived = nullptr;
  delete FResponse;
  FResponse = nullptr;
}

void _tXCorr::Setup(const IRef<IkyxVectorOfDouble>& AStimulus, bool ACircularPaddingEnabled) {
  FCircularPaddingEnabled = ACircularPaddingEnabled;
  SetupInternal(AStimulus, false);
}

void _tXCorr::SetupWindowed(const IRef<IkyxVectorOfDouble>& AStimulus) { SetupInternal(AStimulus, true); }

void _tXCorr::SetupInternal(const IRef<IkyxVectorOfDouble>& AStimulus, bool AWindowed) {
  // A set-up that fails before the stimulus spectrum is made leaves the
  // correlator idle: active on a half-made spectrum it would report a delay
  // for any response.
  try {
    SpectrumSetup(AStimulus, AWindowed);
  } catch (...) {
    Reset();
    throw;
  }

  if (FOnSetup) FOnSetup(this);

  FLogEntry.Delay.Reset();
  FLogEntry.DelayFullRange.Reset();
  FLog->Reset();
  FResponse->Invalidate();
  FResponseReceived->Invalidate();
}

void _tXCorr::SpectrumSetup(const IRef<IkyxVectorOfDouble>& AStimulus, bool AWindowed) {
  KYX_ASSERT(AStimulus && !AStimulus->IsEmptyGet() && AStimulus->DimentionGet() > 0);
  FStimulus = AStimulus;
  const int32_t length = AStimulus->DimentionGet();

  // With circular padding the buffer shows the period through a window about
  // twice as long. A period under two samples would ask for a negative left
  // extension; it gets none.
  int32_t left = 0;
  int32_t right = 0;
  if (FCircularPaddingEnabled) {
    left = std::max(0, length / 2 - 1);
    right = length / 2 + 1;
  }
  const int32_t bufferLength = CheckedAdd(CheckedAdd(length, left), right);
  KYX_ASSERT(bufferLength >= 1);

  // The received-samples window depends on the left extension as well as on
  // the buffer length: both decide whether the buffers can stay.
  if (FResponse != nullptr && (FResponse->Dimention() != bufferLength || FCircularPaddingLeft != left ||
                               FResponseReceived->Dimention() != length))
    BuffersFree();
  FCircularPaddingLeft = left;
  FCircularPaddingRight = right;
  if (FResponse == nullptr) {
    FResponse = Create<TkyxDataSlotVectorOfDouble>(bufferLength);
    FResponseReceived = FResponse->WindowCreate(left, length);
  }

  const int32_t fftSize = FCircularPaddingEnabled ? XCorrFFTSizeFor(int64_t(length) + bufferLength - 1)
                                                  : XCorrFFTSizeFor(length);
  if (AWindowed) {
    FWindow.resize(static_cast<size_t>(fftSize));
    TkyxWindowFunctionGenerator::Blackman(fftSize, CXCorrBlackmanAlpha)->Generate(FWindow.data(), 0, fftSize);
  } else {
    FWindow.clear();
  }

  if (FFFT_r != nullptr && FFFT_r->Dimention() != fftSize) {
    delete FFFT_r;
    FFFT_r = nullptr;
  }
  if (FFFT_r == nullptr) FFFT_r = new TkyxTransform_FFTr(fftSize, 1, 1);
  const int32_t bins = fftSize / 2 + 1;
  FFFT_Result.assign(static_cast<size_t>(bins), TkyxComplexRecord{});
  FFFT_Stimulus.assign(static_cast<size_t>(bins), TkyxComplexRecord{});
  if (FResult != nullptr && FResult->Dimention() != fftSize) {
    delete FResult;
    FResult = nullptr;
  }
  if (FResult == nullptr) FResult = Create<TkyxDataSlotVectorOfDouble>(fftSize);

  ResultIndicesUpdate();

  // The stimulus goes into the response buffer first: its received window
  // then holds the period contiguously for the transform, and the buffer
  // keeps the padded stimulus until the first response arrives.
  CircularPaddingWrite(*AStimulus);
  FStimulusNorm = TkyxMath::norm(FResponse->Vector);
  const double* stimulus = TkyxMath::PData(FResponseReceived->Vector);
  if (FWindow.empty())
    FFFT_r->ProcessReversed_RemoveDC(length, stimulus, FFFT_Stimulus.data(), bins);
  else
    FFFT_r->ProcessReversedWindowed_RemoveDC(length, stimulus, fftSize, FWindow.data(), FFFT_Stimulus.data(), bins);
  // The product with the response's half spectrum goes back through the
  // one-sided inverse; doubling the upper bins makes a response equal to the
  // stimulus correlate at the padded buffer's squared norm, about twice the
  // period's.
  for (int32_t k = 1; k < bins; ++k) {
    FFFT_Stimulus[static_cast<size_t>(k)].Re *= 2;
    FFFT_Stimulus[static_cast<size_t>(k)].Im *= 2;
  }
}

void _tXCorr::DelayMaxSet(int32_t AValue) { BoundSet(FDelayMax, AValue); }

void _tXCorr::DelayMinSet(int32_t AValue) { BoundSet(FDelayMin, AValue); }

// A bound the ranges refuse (a failed check or an overflow) is not kept:
// the bound and the ranges in force stay, and later set-ups do not inherit
// the refused value.
void _tXCorr::BoundSet(int32_t& ABound, int32_t AValue) {
  const int32_t previous = ABound;
  const std::array<TkyxRange<int32_t>, 3> ranges = FResultIndices;
  const int32_t count = FResultIndexCount;
  ABound = AValue;
  try {
    ResultIndicesUpdate();
  } catch (...) {
    ABound = previous;
    FResultIndices = ranges;
    FResultIndexCount = count;
    throw;
  }
}

const TkyxRange<int32_t>& _tXCorr::ResultIndices(int32_t AIndex) const {
  KYX_ASSERT(AIndex >= 0 && AIndex < FResultIndexCount);
  return FResultIndices[static_cast<size_t>(AIndex)];
}

// Adds the result indices of the delays ADelayFrom .. ADelayTo as one range,
// or as two when they wrap past index 0 to the end of the result: first the
// part from index 0, then the wrapped part. The wrapped part ends at the
// middle of the result, where the negative delays end: a lower bound beyond
// them (a period much shorter than the bound) is searched as far as there
// are negative delays, not into the positive ones or before index 0.
void _tXCorr::ResultIndicesAdd(int32_t ADelayFrom, int32_t ADelayTo) {
  const int32_t n = FResult->Dimention();
  const int32_t from = CheckedAdd(FResultIndex_ZeroDelay, ADelayFrom);
  const int32_t to = CheckedAdd(FResultIndex_ZeroDelay, ADelayTo);
  auto add = [this](int32_t AFrom, int32_t ATo) {
    KYX_ASSERT(FResultIndexCount < static_cast<int32_t>(FResultIndices.size()));
    FResultIndices[static_cast<size_t>(FResultIndexCount++)] = TkyxRange<int32_t>::Create(AFrom, ATo);
  };
  if (from >= 0) {
    add(from, to);
  } else if (to < 0) {
    add(std::max(n + from, n / 2), n + to);
  } else {
    add(0, to);
    add(std::max(n + from, n / 2), n - 1);
  }
}

void _tXCorr::ResultIndicesUpdate() {
  if (FResponse == nullptr || FResult == nullptr) return;
  FResultIndexCount = 0;
  const int32_t n = FResult->Dimention();
  if (FCircularPaddingEnabled) {
    const int32_t length = FResponseReceived->Dimention();
    FResultIndex_ZeroDelay = FCircularPaddingLeft - 1;
    // Delays 0 and up.
    int32_t delayTo = length - 1;
    if (FDelayMax != CXCorrNone) {
      KYX_ASSERT(FDelayMax >= 1);
      delayTo = std::min(delayTo, FDelayMax);
    }
    ResultIndicesAdd(0, delayTo);
    // Negative delays, down to the lower bound (one period and one sample
    // without a bound). Those before index 0 wrap to the end of the result,
    // so the range continues there with as many lags as were cut.
    if (FResultIndex_ZeroDelay > 0) {
      const int32_t delayFrom = FDelayMin != CXCorrNone ? std::min(-1, CheckedAdd(-1, FDelayMin))
                                                        : CheckedSub(-1, length);
      ResultIndicesAdd(delayFrom, -1);
    }
  } else {
    // The inverse is read out shifted by half the transform, which puts the
    // lag 0 one index before the middle.
    FResultIndex_ZeroDelay = n / 2 - 1;
    int32_t from = 0;
    int32_t to = n - 1;
    if (FDelayMax != CXCorrNone) {
      KYX_ASSERT(FDelayMax >= 0);
      from = std::max(0, FResultIndex_ZeroDelay - FDelayMax);
      to = std::min(n - 1, CheckedAdd(FResultIndex_ZeroDelay, FDelayMax));
    }
    FResultIndices[0] = TkyxRange<int32_t>::Create(from, to);
    FResultIndexCount = 1;
  }
}

int32_t _tXCorr::ResultIndexToDelay(int32_t AIndex) const {
  KYX_ASSERT(FResult != nullptr);
  const int32_t n = FResult->Dimention();
  if (FCircularPaddingEnabled)
    return CheckedSub((AIndex + n / 2) % n, CheckedAdd(n / 2, FCircularPaddingLeft - 1));
  return CheckedSub(AIndex, FResultIndex_ZeroDelay);
}

void _tXCorr::CircularPaddingWrite(const IkyxVectorOfDouble& AVector) {
  const int32_t length = AVector.DimentionGet();
  // Every sample of the buffer comes from this vector: a vector of another
  // length would leave stale samples behind or run past the buffer.
  KYX_ASSERT(length == FResponseReceived->Dimention());
  KYX_ASSERT(FResponse->Dimention() == length + FCircularPaddingLeft + FCircularPaddingRight);
  double* buffer = TkyxMath::PData(FResponse->Vector);
  const int32_t left = FCircularPaddingLeft;
  const int32_t right = FCircularPaddingRight;
  if (left > 0) AVector.ElementsCopy(length - left, left, buffer);
  AVector.ElementsCopy(0, length, buffer + left);
  // Neither extension is longer than the period.
  if (right > 0) AVector.ElementsCopy(0, right, buffer + left + length);
  XCorrPeaksInvalidate(FResponse);
  XCorrPeaksInvalidate(FResponseReceived);
}

void _tXCorr::Process(const TkyxDataSlotVectorOfDouble* ASlot) {
  KYX_ASSERT(ASlot != nullptr);
  KYX_ASSERT(IsActive());
  const int64_t position = ASlot->TSUpdated();
  CircularPaddingWrite(*ASlot->Vector);
  FResponseNorm = TkyxMath::norm(FResponse->Vector);
  FResponse->Updated(CheckedAdd(position, FCircularPaddingRight));
  FResponseReceived->Updated(position);

  Correlate();

  FLogEntry.Position = position;
  FLogEntry.DelayMin = FDelayMin;
  FLog->Write(FLogEntry);
  if (FOnProcessed) FOnProcessed(this);
}

void _tXCorr::Correlate() {
  const int32_t n = FResult->Dimention();
  const int32_t bins = n / 2 + 1;
  const double* response = TkyxMath::PData(FResponse->Vector);
  const int32_t bufferLength = FResponse->Dimention();
  if (FWindow.empty())
    FFFT_r->Process_RemoveDC(bufferLength, response, FFFT_Result.data(), bins, 0);
  else
    FFFT_r->ProcessWindowed_RemoveDC(bufferLength, response, n, FWindow.data(), 0, FFFT_Result.data(), bins);
  for (int32_t k = 0; k < bins; ++k) {
    TkyxComplexRecord& r = FFFT_Result[static_cast<size_t>(k)];
    const TkyxComplexRecord& s = FFFT_Stimulus[static_cast<size_t>(k)];
    const double re = r.Re * s.Re - r.Im * s.Im;
    const double im = r.Re * s.Im + r.Im * s.Re;
    r.Re = re;
    r.Im = im;
  }
  // Silence against a silent stimulus correlates to nothing, not to 0/0.
  const double norm = std::max(FResponseNorm, FStimulusNorm);
  const double scale = norm > 0 ? 1.0 / (norm * norm) : 0.0;
  FFFT_r->ProcessInverseScale(scale, FFFT_Result.data(), TkyxMath::PData(FResult->Vector), n, bins,
                              FCircularPaddingEnabled ? 0 : n / 2);
  XCorrPeaksInvalidate(FResult);
  FResult->Updated(FResponseReceived->TSUpdated());

  const IkyxVectorOfDouble& result = *FResult->Vector;
  result.PeaksCalculate(FMin, FMax, 0, n - 1);
  FAbs = std::fabs(FMax.Value) >= std::fabs(FMin.Value) ? FMax : FMin;
  FLogEntry.DelayFullRange.Assign(ResultIndexToDelay(FAbs.IndexI()), std::fabs(FAbs.Value) * 100);

  if (FDelayMax == CXCorrNone && FDelayMin == CXCorrNone) {
    FLogEntry.Delay = FLogEntry.DelayFullRange;
    return;
  }
  TkyxVectorOfDoubleElementRecord pick{};
  for (int32_t i = 0; i < FResultIndexCount; ++i) {
    const TkyxRange<int32_t>& range = FResultIndices[static_cast<size_t>(i)];
    TkyxVectorOfDoubleElementRecord min{};
    TkyxVectorOfDoubleElementRecord max{};
    result.PeaksCalculate(min, max, range.From_, range.To_);
    if (i == 0) {
      pick = std::fabs(max.Value) >= std::fabs(min.Value) ? max : min;
    } else {
      if (std::fabs(max.Value) >= std::fabs(pick.Value)) pick = max;
      if (std::fabs(min.Value) >= std::fabs(pick.Value)) pick = min;
    }
  }
  FLogEntry.Delay.Assign(ResultIndexToDelay(pick.IndexI()), std::fabs(pick.Value) * 100);
}

bool _tXCorr::IsActive() const {
  return FStimulus && !FStimulus->IsEmptyGet() && FStimulus->DimentionGet() > 0 && FResponse != nullptr;
}

bool _tXCorr::IsRatioThresholdExceeded() const { return Delay().Ratio__percents > FRatioThreshold__percents; }

bool _tXCorr::IsCorrectionValid() const { return IsRatioThresholdExceeded() && Delay().IsValid(); }

void _tXCorr::Reset() {
  FStimulus = IRef<IkyxVectorOfDouble>();
  BuffersFree();
  FCircularPaddingLeft = 0;
  FCircularPaddingRight = 0;
}

}  // namespace kyx::MediaServerTask_RTA_Measurement
