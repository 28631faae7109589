#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_Readouts_DelayByMLS) {}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_DelayByMLS) {}

namespace {

// The unit the methods belong to names their consistency checks.
constexpr const char* CDelaysByMLSModule = "kyxMediaServerTask_Delays";
#define KYX_DELAYS_MLS_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, CDelaysByMLSModule, __LINE__); } while (0)

// The smallest step and edge the fronts take for non-zero.
constexpr double CFrontsZero = 1e-12;
// The smallest correlation value the sharpening takes for non-zero.
constexpr double CSharpenZero = 1e-6;
// What the MLS method waits for after one stimulus period.
constexpr double CAcquisitionTail__ms = 180.0;

// The working vectors of one fronts correlation, kept from call to call:
// vectors this long, made afresh for every impulse, would each be mapped
// and faulted in anew.
struct TFrontsScratch {
  std::vector<int32_t> NonZero, Lags;
  std::vector<double> Weights, LagWeights, Padded, C, A, Z, Zp, Y;
};

TFrontsScratch& FrontsScratchGet() {
  thread_local TFrontsScratch scratch;
  return scratch;
}

// AOut(l) = Σ_m AWeights(m) · AX(l + AOffsets(m)) for l = 0 .. ACount − 1,
// the terms added in the order of m (as a plain loop over m would add
// them). Blocks of outputs are summed in registers while the few terms are
// walked, so each term costs one load per output, and the block vectorises.
void SparseTermsCorrelate(const double* AX, const std::vector<int32_t>& AOffsets, const std::vector<double>& AWeights,
                          double* AOut, int32_t ACount) {
  constexpr int32_t CBlock = 8;
  const size_t terms = AOffsets.size();
  int32_t l = 0;
  for (; l + CBlock <= ACount; l += CBlock) {
    double acc[CBlock] = {};
    for (size_t m = 0; m < terms; ++m) {
      const double w = AWeights[m];
      const double* x = AX + l + AOffsets[m];
      for (int32_t j = 0; j < CBlock; ++j) acc[j] += w * x[j];
    }
    std::copy(acc, acc + CBlock, AOut + l);
  }
  for (; l < ACount; ++l) {
    double acc = 0;
    for (size_t m = 0; m < terms; ++m) acc += AWeights[m] * AX[l + AOffsets[m]];
    AOut[l] = acc;
  }
}

}  // namespace

// Between the peaks of noise alone and of real responses, measured on the
// method's acquisition at 1000 Hz and 48 kHz: noise alone (white,
// low-passed, with mains hum) peaks at 0.094 at most, a response through a
// one-pole low-pass with 20 dB SNR or more at 0.877 at least, with 10 dB
// SNR still at 0.482, and in a room whose diffuse tail is 6 dB above the
// direct sound at 0.456; on the measurement rig, noise alone 0.083 ..
// 0.094, responses 0.908 .. 0.995. A diffuse tail with no direct sound at
// all peaks at 0.15 .. 0.17 and is missed.
const double TkyxMeasurement_DelayByMLS::CPeakNormalisedMin = 0.25;

// --- Readouts ---------------------------------------------------------------------------

TkyxMediaStreamSink_Readouts_DelayByMLS::TkyxMediaStreamSink_Readouts_DelayByMLS()
    : TkyxMediaStreamSink_Readouts(BufferClient_RTA::dsbskAcquision) {}

// --- Numeric routines -------------------------------------------------------------------

bool TkyxMeasurement_DelayByMLS::FrontsDetect(std::span<const double> AX, std::span<double> AFronts) {
  KYX_DELAYS_MLS_ASSERT(AFronts.size() == AX.size());
  // Cleared in every case: a flat signal leaves no fronts of an earlier one.
  std::fill(AFronts.begin(), AFronts.end(), 0.0);
  const size_t n = AX.size();
  if (n <= 1) return false;
  const auto [lo, hi] = std::minmax_element(AX.begin(), AX.end());
  const double h = (*hi - *lo) / 2;
  if (!(std::abs(h) > CFrontsZero)) return false;

  double sum = 0;       // the normalised height of the open edge
  double largest = 0;   // its largest step
  size_t f = 0;         // where its largest step ends
  size_t last = 0;      // where its last step ends
  const auto edgeWrite = [&]() {
    const double step = std::abs(AX[f] - AX[f - 1]);
    const double r = step * sum;
    AFronts[f] = r;
    if (last > f) AFronts[f + 1] = r * (AX[f + 1] - AX[f]) / step;
  };
  for (size_t k = 1; k < n; ++k) {
    const double d = (AX[k] - AX[k - 1]) / h;
    if (!(std::abs(d) > CFrontsZero)) continue;
    if (sum != 0 && (d > 0) == (sum > 0)) {
      sum += d;
      if (std::abs(d) >= largest) {
        largest = std::abs(d);
        f = k;
      }
      last = k;
      continue;
    }
    if (std::abs(sum) > CFrontsZero) edgeWrite();
    sum = d;
    largest = std::abs(d);
    f = k;
    last = k;
  }
  return true;
}

TkyxMeasurement_DelayByMLS::_tFrontsPeak TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(
    std::span<const double> AS, std::span<const double> AR) {
  _tFrontsPeak result;
  const auto ns = CheckedCast<int32_t>(AS.size());
  const auto nr = CheckedCast<int32_t>(AR.size());
  if (ns == 0 || nr == 0) return result;

  // The stimulus fronts are few: only those are walked, over the response
  // padded with zeros (terms past its end add nothing).
  TFrontsScratch& w = FrontsScratchGet();
  w.NonZero.clear();
  w.Weights.clear();
  for (int32_t i = 0; i < ns; ++i)
    if (AS[i] != 0) {
      w.NonZero.push_back(i);
      w.Weights.push_back(AS[i]);
    }
  w.Padded.assign(static_cast<size_t>(nr) + static_cast<size_t>(ns), 0.0);
  std::copy(AR.begin(), AR.end(), w.Padded.begin());
  std::vector<double>& C = w.C;
  C.resize(static_cast<size_t>(nr));
  SparseTermsCorrelate(w.Padded.data(), w.NonZero, w.Weights, C.data(), nr);

  // The stimulus fronts' autocorrelation for lags −e .. e − 1, stored from
  // index 0 (lag −e); non-zero only within ±(ns − 1).
  const int32_t e = CheckedMul(2, ns);
  std::vector<double>& A = w.A;
  A.assign(static_cast<size_t>(2 * static_cast<int64_t>(e)), 0.0);
  for (const int32_t i : w.NonZero)
    for (const int32_t j : w.NonZero) A[static_cast<size_t>(j - i + e)] += AS[i] * AS[j];
  w.Lags.clear();  // the non-zero lags, ascending
  w.LagWeights.clear();
  for (int32_t k = -e; k < e; ++k)
    if (A[static_cast<size_t>(k + e)] != 0) {
      w.Lags.push_back(k);
      w.LagWeights.push_back(A[static_cast<size_t>(k + e)]);
    }

  // Sharpening: neighbouring lags of one sign grow by how well they agree.
  std::vector<double>& Z = w.Z;
  Z = C;
  for (int32_t l = 1; l < nr; ++l) {
    const double v = C[l];
    const double g = C[l - 1];
    if (!(std::abs(v) > CSharpenZero) || (v > 0) != (g > 0) || g == 0) continue;
    const double o = std::max(std::abs(v), std::abs(g));
    const double t = std::abs(v + g) / o;
    Z[l] = v * t;
    if (std::abs(g * t) > std::abs(Z[l - 1])) Z[l - 1] = g * t;
  }
  int32_t top = 0;
  for (int32_t l = 1; l < nr; ++l)
    if (std::abs(Z[l]) > std::abs(Z[top])) top = l;

  // The matched filter over top ± e.
  const int32_t from = std::max(0, top - e);
  const int32_t to = std::min(top + e, nr - 1);
  // Z padded with e zeros on either side: Zp(l + k + e) = Z(l + k).
  w.Zp.assign(static_cast<size_t>(nr) + 2 * static_cast<size_t>(e), 0.0);
  std::copy(Z.begin(), Z.end(), w.Zp.begin() + e);
  std::vector<double>& Y = w.Y;
  Y.resize(static_cast<size_t>(to - from + 1));
  SparseTermsCorrelate(w.Zp.data() + from + e, w.Lags, w.LagWeights, Y.data(), to - from + 1);
  int32_t best = -1;
  double bestAbs = 0;
  for (int32_t l = from; l <= to; ++l) {
    const double y = std::abs(Y[static_cast<size_t>(l - from)]);
    if (y > bestAbs) {
      bestAbs = y;
      best = l;
    }
  }
  if (best < 0) return result;
  result.Position = best;
  result.Found = true;
  // Both norms over the lags the filter read at the peak (the span may
  // reach past either end of the response).
  double energy = 0, energyA = 0;
  for (int32_t l = std::max(0, best - e); l < std::min(best + e, nr); ++l) energy += Z[l] * Z[l];
  for (const int32_t k : w.Lags)
    if (best + k >= 0 && best + k < nr) energyA += A[static_cast<size_t>(k + e)] * A[static_cast<size_t>(k + e)];
  const double norm = std::sqrt(energyA) * std::sqrt(energy);
  result.PeakNormalised = norm > 0 ? bestAbs / norm : 0;
  return result;
}

// --- Activity ---------------------------------------------------------------------------

TkyxMeasurement_DelayByMLS::TkyxMeasurement_DelayByMLS() {
  FInput = Create<TkyxMediaStreamSink_Readouts_DelayByMLS>();
  FStimulusFronts = Create<TkyxDataSlotVectorOfDouble>(0);
  FResponseFronts = Create<TkyxDataSlotVectorOfDouble>(0);
}

void TkyxMeasurement_DelayByMLS::AfterConstruction() {
  inherited::AfterConstruction();
  // Every user gets a detector whose stimulus fits it, not only the ones
  // that set the signal themselves.
  ParamsGet()->GeneratorGet()->SignalSet(gsSquareWaveMLS);
}

TkyxMeasurement_DelayByMLS::~TkyxMeasurement_DelayByMLS() {
  delete FResponseFronts;
  delete FStimulusFronts;
  delete FInput;
}

TkyxMediaStreamSink_Readouts* TkyxMeasurement_DelayByMLS::InputGet() { return FInput; }

double TkyxMeasurement_DelayByMLS::AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) {
  const TkyxSampleRate* rate = SampleRateGet(AGenerator);
  if (!TkyxSampleRate::IsValid(rate)) return CAcquisitionTail__ms;
  const TkyxSignalGeneratorTemplate* generator = ParamsGet()->GeneratorGet();
  const int32_t period = RTAGeneratorPeriodDurationDefault__samplesGet(
      AGenerator, generator->SignalGet(), generator->FrequencyGet(), rate->Default(int32_t(0)));
  return period / rate->Value__per_ms() + CAcquisitionTail__ms;
}

void TkyxMeasurement_DelayByMLS::Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                      TkyxMediaStreamSource_RTAClient_Generator* AStimulus) {
  TkyxMeasurement_CustomDelay::Init(AProcessor, AStimulus);
  KYX_DELAYS_MLS_ASSERT(ParamsGet()->GeneratorGet()->SignalGet() == gsSquareWaveMLS);
  const IRef<IkyxVectorOfDouble> stimulus = StimulusVectorGet(AStimulus);
  const std::vector<double> x = stimulus->ToArray();
  delete FStimulusFronts;
  FStimulusFronts = nullptr;
  FStimulusFronts = Create<TkyxDataSlotVectorOfDouble>(CheckedCast<int32_t>(x.size()));
  if (!x.empty()) FrontsDetect(x, std::span<double>(FStimulusFronts->Buffer->PDataGet(), x.size()));
  FStimulusFronts->Updated(FStimulusFronts->TSUpdated() + 1);
}

void TkyxMeasurement_DelayByMLS::Reset() {
  TkyxMeasurement_CustomDelay::Reset();
  FDelayByMLS__ms = -1;
  FFrontsPeak = _tFrontsPeak{};
}

bool TkyxMeasurement_DelayByMLS::DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding,
                                             TkyxDataSlotVectorOfDouble* ASlot, double& ADelay__ms) {
  KYX_DELAYS_MLS_ASSERT(ABinding != nullptr && ABinding == FInput->ReadoutDefault());
  KYX_DELAYS_MLS_ASSERT(ASlot != nullptr);
  const int32_t n = ASlot->Dimention();
  if (FResponseFronts->Dimention() != n) {
    delete FResponseFronts;
    FResponseFronts = nullptr;
    FResponseFronts = Create<TkyxDataSlotVectorOfDouble>(n);
  }
  const auto size = static_cast<size_t>(n);
  const std::span<const double> acquisition =
      n > 0 ? std::span<const double>(ASlot->Buffer->PDataGet(), size) : std::span<const double>();
  const std::span<double> response =
      n > 0 ? std::span<double>(FResponseFronts->Buffer->PDataGet(), size) : std::span<double>();
  const bool swing = FrontsDetect(acquisition, response);
  FResponseFronts->Updated(ASlot->TSUpdated());
  const int32_t ns = FStimulusFronts->Dimention();
  const std::span<const double> stimulus =
      ns > 0 ? std::span<const double>(FStimulusFronts->Buffer->PDataGet(), static_cast<size_t>(ns))
             : std::span<const double>();
  FFrontsPeak = swing ? FrontsCorrelationPeakGet(stimulus, response) : _tFrontsPeak{};

  const bool detected = FFrontsPeak.Found && FFrontsPeak.PeakNormalised >= CPeakNormalisedMin;
  ADelay__ms = 0;
  if (detected) {
    TkyxMediaStreamSink_BufferClient_RTA* processor = ABinding->DataSourceGet();
    KYX_DELAYS_MLS_ASSERT(processor != nullptr);
    const TkyxSampleRate* rate = processor->SampleRateGet();
    const double perMs = rate != nullptr ? rate->Value__per_ms() : 0.0;
    const TkyxMediaStreamTrigger* trigger = processor->TriggerGet();
    const int64_t pretrigger = trigger != nullptr ? trigger->DurationPretrigger__samplesGet() : 0;
    if (perMs > 0) ADelay__ms = static_cast<double>(FFrontsPeak.Position - pretrigger) / perMs;
    FDelayByMLS__ms = ADelay__ms;
  } else {
    FDelayByMLS__ms = -1;
  }
  DetectionCount(!detected);
  return detected;
}

namespace {

void DelaysByMLSInitialize() {
  for (const TClass c : {TkyxMediaStreamSink_Readouts_DelayByMLS::StaticClass(), TkyxMeasurement_DelayByMLS::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_Delays_ByMLS_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_Delays_ByMLS"))
    units->UnitRegister("kyxMediaServerTask_Delays_ByMLS", &DelaysByMLSInitialize, nullptr, 2, false);
}

}  // namespace kyx
