#include "lib/Math/kyxMathUtils_Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMath_IIR.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

using kyxMathUtils_Shared::CPi;
using kyxMathUtils_Shared::DataOf;

// The Kaiser shape of the resampling filters: β = π·α ≈ 7.857, the β of an
// 80 dB stop band by Kaiser's formula 0.1102·(A − 8.7).
constexpr double CKaiserAlpha = 2.5007061278370966;
// The filter of the polyphase factories: 128 input-rate zero crossings, so
// K = 129 coefficients per phase for any rate pair.
constexpr int32_t CFilterZeroCrossings = 128;
// Reduced factors above this would need filters of more than 327681
// coefficients; such pairs are interpolated instead.
constexpr int32_t CMaxPolyphaseFactor = 2560;

// Euclid by remainders; the one left non-zero is the divisor.
int32_t GreatestCommonDivisor(int32_t A, int32_t B) {
  while (A != 0 && B != 0) {
    if (A >= B)
      A %= B;
    else
      B %= A;
  }
  return A + B;
}

uint32_t TrimmedDimention(const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t ARateTo, int32_t ARateFrom,
                          bool ATrimResult) {
  if (!ATrimResult) return 0;
  const double n = ASignal->ValueDimentionGet();
  const double dimention = std::ceil(n / ARateFrom * ARateTo);
  if (!(dimention <= 2147483647.0)) throw EIntOverflow("Integer overflow");
  return static_cast<uint32_t>(dimention);
}

std::string ResamplePolyphaseOperator(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                      const IRef<IkyxExpression_VectorOfDouble>& AFilter, int32_t ARateTo,
                                      int32_t ARateFrom, bool ATrimResult) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(AFilter);
  KYX_ASSERT(ARateTo >= 1 && ARateFrom >= 1);
  return Format("ResamplePolyphase{%d->%d%s}", {ARateFrom, ARateTo, ATrimResult ? " | trim" : ""});
}

std::string ResampleOperator(const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate,
                             double ANewSampleRate) {
  KYX_ASSERT(ASignal);
  return Format("Resample{%g, %g}", {ASampleRate, ANewSampleRate});
}

std::string NormalizeBySumOperator(const IRef<IkyxExpression_VectorOfDouble>& AX, double ASum) {
  KYX_ASSERT(AX);
  return Format("NormalizeBySum{Sum:%e}", {ASum});
}

uint32_t ResampleDimention(const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate,
                           double ANewSampleRate) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(ASampleRate > 0 && ANewSampleRate > 0 && std::isfinite(ASampleRate) && std::isfinite(ANewSampleRate));
  const int32_t n = ASignal->ValueDimentionGet();
  // The count is unsigned in its arithmetic: no samples, no last sample.
  if (n <= 0) throw EIntOverflow("Integer overflow");
  // Every sample time from 0 up to the last input sample's time, that at 0
  // included: a short signal resampled far down keeps its first sample.
  const double last = std::floor(static_cast<double>(n - 1) * ANewSampleRate / ASampleRate);
  if (!(last < 2147483647.0)) throw EIntOverflow("Integer overflow");
  return static_cast<uint32_t>(last) + 1;
}

}  // namespace

// --- Resampler ----------------------------------------------------------------------------

Resampler::Resampler(int32_t upRate, int32_t downRate, const double* coefs, int32_t coefCount)
    : _upRate(upRate), _downRate(downRate) {
  KYX_ASSERT(upRate >= 1 && downRate >= 1);
  KYX_ASSERT(coefs != nullptr && coefCount >= 1);
  const int64_t phases = (static_cast<int64_t>(coefCount) + upRate - 1) / upRate;
  _paddedCoefCount = CheckedCast<int32_t>(phases * upRate);
  _coefsPerPhase = _paddedCoefCount / upRate;
  const int32_t K = _coefsPerPhase;
  _transposedCoefsArray.assign(static_cast<size_t>(_paddedCoefCount), 0.0);
  for (int32_t i = 0; i < upRate; ++i) {
    double* phase = _transposedCoefsArray.data() + static_cast<size_t>(i) * K;
    for (int32_t j = 0; j < K; ++j) {
      const int64_t index = static_cast<int64_t>(j) * upRate + i;
      if (index < coefCount) phase[K - 1 - j] = coefs[index];
    }
  }
  _stateArray.assign(static_cast<size_t>(K), 0.0);
  _transposedCoefs = _transposedCoefsArray.data();
  _state = _stateArray.data();
  _stateEnd = _state + (K - 1);
}

Resampler::~Resampler() = default;

int32_t Resampler::neededOutCount(int32_t inCount) const {
  KYX_ASSERT(inCount >= 0);
  const int64_t P = static_cast<int64_t>(inCount) * _upRate;
  int64_t count = P / _downRate;
  if (_t + static_cast<int64_t>(_upRate) * _xOffset < P % _downRate) ++count;
  return CheckedCast<int32_t>(count);
}

int32_t Resampler::apply(const double* in_, int32_t inCount, double* out_, int32_t outCount) {
  KYX_ASSERT(inCount >= 0);
  KYX_ASSERT(outCount >= neededOutCount(inCount));
  const int64_t K = _coefsPerPhase;
  const int64_t L = _upRate;
  const int64_t M = _downRate;
  int64_t p = _xOffset;
  int64_t t = _t;
  int32_t written = 0;

  // Outputs whose window reaches back into the history: its last d values
  // pair with the phase's first d coefficients, the block's first inputs with
  // the rest.
  while (p < inCount && p < K - 1) {
    const double* c = _transposedCoefs + t * K;
    const int64_t d = K - 1 - p;
    const double* h = _stateEnd - d;
    double sum = 0.0;
    for (int64_t j = 0; j < d; ++j) sum += c[j] * h[j];
    for (int64_t j = d; j < K; ++j) sum += c[j] * in_[j - d];
    out_[written++] = sum;
    t += M;
    p += t / L;
    t %= L;
  }

  // The rest lie wholly inside the block. Four outputs at a time, each with
  // its own accumulator: the sums keep their order (bit for bit the single
  // dot product) while the four chains of additions overlap.
  while (p < inCount) {
    int64_t pp[4];
    int64_t tt[4];
    int32_t n = 0;
    while (n < 4 && p < inCount) {
      pp[n] = p;
      tt[n] = t;
      ++n;
      t += M;
      p += t / L;
      t %= L;
    }
    if (n == 4) {
      const double* c0 = _transposedCoefs + tt[0] * K;
      const double* c1 = _transposedCoefs + tt[1] * K;
      const double* c2 = _transposedCoefs + tt[2] * K;
      const double* c3 = _transposedCoefs + tt[3] * K;
      const double* x0 = in_ + (pp[0] - K + 1);
      const double* x1 = in_ + (pp[1] - K + 1);
      const double* x2 = in_ + (pp[2] - K + 1);
      const double* x3 = in_ + (pp[3] - K + 1);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int64_t j = 0; j < K; ++j) {
        s0 += c0[j] * x0[j];
        s1 += c1[j] * x1[j];
        s2 += c2[j] * x2[j];
        s3 += c3[j] * x3[j];
      }
      out_[written++] = s0;
      out_[written++] = s1;
      out_[written++] = s2;
      out_[written++] = s3;
    } else {
      for (int32_t m = 0; m < n; ++m) {
        const double* c = _transposedCoefs + tt[m] * K;
        const double* x = in_ + (pp[m] - K + 1);
        double sum = 0.0;
        for (int64_t j = 0; j < K; ++j) sum += c[j] * x[j];
        out_[written++] = sum;
      }
    }
  }

  _t = static_cast<int32_t>(t);
  _xOffset = static_cast<int32_t>(p - inCount);

  // Keep the last K − 1 inputs, older history first when the block is short.
  const int64_t r = (K - 1) - inCount;
  if (r > 0) {
    std::memmove(_state, _state + (K - 1 - r), static_cast<size_t>(r) * sizeof(double));
    if (inCount > 0) std::memcpy(_state + r, in_, static_cast<size_t>(inCount) * sizeof(double));
  } else if (K > 1) {
    std::memcpy(_state, in_ + (inCount - (K - 1)), static_cast<size_t>(K - 1) * sizeof(double));
  }
  return written;
}

// --- ResamplePolyphase ---------------------------------------------------------------------

TkyxExpression_ResamplePolyphase_VectorOfDouble::TkyxExpression_ResamplePolyphase_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, const IRef<IkyxExpression_VectorOfDouble>& AFilter,
    int32_t ARateTo, int32_t ARateFrom, bool ATrimResult)
    : TkyxExpression_Lazy_VectorOfDouble(ResamplePolyphaseOperator(ASignal, AFilter, ARateTo, ARateFrom, ATrimResult),
                                         {IRef<IkyxExpression>(ASignal), IRef<IkyxExpression>(AFilter)}),
      FRateFrom(ARateFrom),
      FRateTo(ARateTo),
      FTrimResult(ATrimResult),
      FSignal(ASignal),
      FFilter(AFilter),
      FValueDimention(TrimmedDimention(ASignal, ARateTo, ARateFrom, ATrimResult)) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, const IRef<IkyxExpression_VectorOfDouble>& AFilter,
    int32_t ARateTo, int32_t ARateFrom, bool ATrimResult) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_ResamplePolyphase_VectorOfDouble>(ASignal, AFilter, ARateTo, ARateFrom, ATrimResult));
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t AFrom, int32_t ATo, bool ATrimResult) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(AFrom >= 1 && ATo >= 1);
  // Aligned output at the same rate is the input: no filter to design.
  if (AFrom == ATo && ATrimResult) return ASignal;
  const int32_t g = GreatestCommonDivisor(AFrom, ATo);
  const int32_t L = ATo / g;
  const int32_t M = AFrom / g;
  IRef<IkyxExpression_VectorOfDouble> filter = ResamplePolyphaseFilterCreate(L, M, CFilterZeroCrossings);
  IRef<IkyxExpression_VectorOfDouble> result = CoCreate(ASignal, filter, L, M, ATrimResult);
  if (ATrimResult) {
    const double n = ASignal->ValueDimentionGet();
    KYX_ASSERT(static_cast<double>(result->ValueDimentionGet()) == std::ceil(n * ATo / AFrom));
  }
  return result;
}

int32_t TkyxExpression_ResamplePolyphase_VectorOfDouble::ValueDimentionGet() {
  if (FTrimResult) return static_cast<int32_t>(FValueDimention);
  return ValueGet()->DimentionGet();
}

void TkyxExpression_ResamplePolyphase_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> filter = FFilter->ValueGet();
  const int32_t F = filter->DimentionGet();
  // Output m of the engine is at upsampled time m·M − delay, the delay being
  // the filter's centre. Trimmed outputs lie on the output grid only when the
  // delay is a multiple of M; the filter is otherwise delayed by whole
  // upsampled samples (zeros in front) up to the next multiple, so that
  // output k is exactly at the input's time k·M/L.
  const int64_t centre = (static_cast<int64_t>(F) - 1) / 2;
  const int64_t lead = FTrimResult ? (FRateFrom - centre % FRateFrom) % FRateFrom : 0;
  std::vector<double> delayed;
  const double* coefficients = DataOf(filter);
  if (lead > 0) {
    delayed.assign(static_cast<size_t>(lead), 0.0);
    delayed.insert(delayed.end(), coefficients, coefficients + F);
    coefficients = delayed.data();
  }
  Resampler resampler(FRateTo, FRateFrom, coefficients, CheckedCast<int32_t>(F + lead));
  delayed = std::vector<double>();
  const int32_t K = resampler.coefsPerPhase();

  IRef<IkyxVectorOfDouble> signal = FSignal->ValueGet();
  const int32_t n = signal->DimentionGet();
  const int32_t capacity = resampler.neededOutCount(CheckedAdd(n, K - 1));
  IRef<IkyxVectorOfDouble> output = TkyxVectorOfDouble::CoCreateBuffer(capacity);
  double* out = DataOf(output);

  // The signal and then K − 1 zeros that flush the filter: two blocks give
  // the outputs of their concatenation, without a padded copy of the signal.
  int32_t c = n > 0 ? resampler.apply(DataOf(signal), n, out, capacity) : 0;
  const std::vector<double> zeros(static_cast<size_t>(K - 1), 0.0);
  c += resampler.apply(zeros.data(), K - 1, out + c, capacity - c);

  if (!FTrimResult) {
    ValueSet(c == capacity ? output : TkyxVectorOfDouble::CoCreateWindow(output, 0, c));
    return;
  }
  const int32_t D = static_cast<int32_t>(FValueDimention);
  const int32_t s = static_cast<int32_t>((centre + lead) / FRateFrom);
  KYX_ASSERT(s < c);
  KYX_ASSERT(static_cast<int64_t>(s) + D <= c);
  ValueSet(TkyxVectorOfDouble::CoCreateWindow(output, s, D));
}

// --- Resample (linear) ------------------------------------------------------------------------

TkyxExpression_Resample_VectorOfDouble::TkyxExpression_Resample_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate, double ANewSampleRate)
    : TkyxExpression_Lazy_VectorOfDouble(
          ResampleOperator(ASignal, ASampleRate, ANewSampleRate),
          {IRef<IkyxExpression>(ASignal)}),
      FNewSampleRate(ANewSampleRate),
      FSampleRate(ASampleRate),
      FSignal(ASignal),
      FValueDimention(ResampleDimention(ASignal, ASampleRate, ANewSampleRate)) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Resample_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, double ASampleRate, double ANewSampleRate) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Resample_VectorOfDouble>(ASignal, ASampleRate, ANewSampleRate));
}

void TkyxExpression_Resample_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> signal = FSignal->ValueGet();
  const int64_t n = signal->DimentionGet();
  const double* x = DataOf(signal);
  const double r = FSampleRate / FNewSampleRate;
  std::vector<double> result(FValueDimention);
  for (uint32_t i = 0; i < FValueDimention; ++i) {
    const double q = r * i;
    const double kf = std::floor(q);
    KYX_ASSERT(kf < static_cast<double>(n));
    const int64_t k = static_cast<int64_t>(kf);
    const double phi = q - kf;
    result[i] = (phi == 0.0 || k == n - 1) ? x[k] : x[k] + (x[k + 1] - x[k]) * phi;
  }
  ValueSet(result);
}

// --- ResampleSinc ------------------------------------------------------------------------------

namespace {
// The polyphase filter's reach: half its zero crossings on either side.
constexpr int32_t CSincHalfWidth = CFilterZeroCrossings / 2;
// Table steps per zero crossing. Linear interpolation between them is off
// by about 1e-6 of the largest tap, far below the 80 dB of the window.
constexpr int32_t CSincTableSteps = 1024;
constexpr int32_t CSincTableLast = CSincHalfWidth * CSincTableSteps;

// sinc(u)·kaiser(u/64) at u = i/1024 zero crossings, i = 0 … 65536, scaled
// to unit area, and a zero after the last for the interpolation.
const std::vector<double>& SincKernelTable() {
  static const std::vector<double> table = [] {
    std::vector<double> result(static_cast<size_t>(CSincTableLast) + 2, 0.0);
    const double beta = CPi * CKaiserAlpha;
    const double scale = 1.0 / TkyxWindowFunctionGenerator_Kaiser::BesselI0(beta);
    result[0] = 1.0;
    for (int32_t i = 1; i <= CSincTableLast; ++i) {
      const double u = static_cast<double>(i) / CSincTableSteps;
      const double r = u / CSincHalfWidth;
      const double window =
          scale * TkyxWindowFunctionGenerator_Kaiser::BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r)));
      result[static_cast<size_t>(i)] = std::sin(CPi * u) / (CPi * u) * window;
    }
    // Unit gain at zero frequency, as the polyphase filters sum to L: the
    // window takes 8e-6 off the sinc's area, the trapezoid sum finds it.
    double area = -result[0];
    for (int32_t i = 0; i <= CSincTableLast; ++i) area += 2.0 * result[static_cast<size_t>(i)];
    area /= CSincTableSteps;
    for (double& value : result) value /= area;
    return result;
  }();
  return table;
}

std::string ResampleSincOperator(const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t AFrom, int32_t ATo) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(AFrom >= 1 && ATo >= 1);
  return Format("ResampleSinc{%d->%d}", {AFrom, ATo});
}
}  // namespace

TkyxExpression_ResampleSinc_VectorOfDouble::TkyxExpression_ResampleSinc_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t AFrom, int32_t ATo)
    : TkyxExpression_Lazy_VectorOfDouble(ResampleSincOperator(ASignal, AFrom, ATo), {IRef<IkyxExpression>(ASignal)}),
      FFrom(AFrom),
      FTo(ATo),
      FSignal(ASignal),
      FValueDimention(TrimmedDimention(ASignal, ATo, AFrom, true)) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_ResampleSinc_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, int32_t AFrom, int32_t ATo) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_ResampleSinc_VectorOfDouble>(ASignal, AFrom, ATo));
}

void TkyxExpression_ResampleSinc_VectorOfDouble::Calculate() {
  if (FValueDimention == 0) {
    ValueSet(TkyxVectorOfDouble::Empty());
    return;
  }
  IRef<IkyxVectorOfDouble> signal = FSignal->ValueGet();
  const int64_t n = signal->DimentionGet();
  const double* x = DataOf(signal);
  const std::vector<double>& table = SincKernelTable();
  // The cut-off relative to the input's Nyquist frequency; going down, the
  // kernel stretches over 1/c input samples per zero crossing.
  const double c = std::min(1.0, static_cast<double>(FTo) / FFrom);
  const double reach = CSincHalfWidth / c;
  const double step = c * CSincTableSteps;
  std::vector<double> result(FValueDimention);
  for (uint32_t k = 0; k < FValueDimention; ++k) {
    // Exact in doubles: k·from is an integer below 2^63.
    const double t = static_cast<double>(static_cast<int64_t>(k) * FFrom) / FTo;
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(t - reach)));
    const int64_t last = std::min<int64_t>(n - 1, static_cast<int64_t>(std::floor(t + reach)));
    double sum = 0.0;
    for (int64_t j = first; j <= last; ++j) {
      const double u = std::abs(t - static_cast<double>(j)) * step;
      const size_t i = static_cast<size_t>(u);
      if (i >= static_cast<size_t>(CSincTableLast)) continue;
      const double f = u - static_cast<double>(i);
      sum += x[j] * (table[i] + f * (table[i + 1] - table[i]));
    }
    result[k] = c * sum;
  }
  ValueSet(result);
}

// --- NormalizeBySum ---------------------------------------------------------------------------

TkyxExpression_NormalizeBySum_VectorOfDouble::TkyxExpression_NormalizeBySum_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AX, double ASum)
    : TkyxExpression_Lazy_VectorOfDouble(NormalizeBySumOperator(AX, ASum),
                                         {IRef<IkyxExpression>(AX)}),
      FSum(ASum),
      FX(AX) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AX, double ASum) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<TkyxExpression_NormalizeBySum_VectorOfDouble>(AX, ASum));
}

void TkyxExpression_NormalizeBySum_VectorOfDouble::Calculate_Buffer(const double* ABuffer, double* AResult,
                                                                    int32_t ACount, double ASum) {
  double s = 0.0;
  for (int32_t i = ACount - 1; i >= 0; --i) s += ABuffer[i];
  for (int32_t i = ACount - 1; i >= 0; --i) AResult[i] = (ABuffer[i] * ASum) / s;
}

void TkyxExpression_NormalizeBySum_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> x = FX->ValueGet();
  const int32_t n = x->DimentionGet();
  if (n <= 0) RaiseRangeError();
  std::vector<double> result(static_cast<size_t>(n));
  TFloatGuard guard;
  Calculate_Buffer(DataOf(x), result.data(), n, FSum);
  guard.Check();
  ValueSet(result);
}

// --- Unit routines ------------------------------------------------------------------------------

IRef<IkyxExpression_VectorOfDouble> ResampleExpressionCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                             int32_t AFrom, int32_t ATo) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(AFrom >= 1 && ATo >= 1);
  if (AFrom == ATo) return ASignal;
  const int32_t g = GreatestCommonDivisor(AFrom, ATo);
  if (std::max(AFrom, ATo) / g <= CMaxPolyphaseFactor)
    return TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(ASignal, AFrom, ATo, true);
  // A second-order low-pass and linear interpolation would pass aliases at
  // -2 dB: the same filter as the polyphase path, evaluated at each output.
  return TkyxExpression_ResampleSinc_VectorOfDouble::CoCreate(ASignal, AFrom, ATo);
}

IRef<IkyxExpression_VectorOfDouble> ResamplePolyphaseFilterCreate(int32_t L, int32_t M, int32_t N) {
  KYX_ASSERT(N % 2 == 0 && N >= 2 && N <= 128);
  KYX_ASSERT(L >= 1 && M >= 1);
  const int32_t X = std::max(L, M);
  // Equal factors give the half-band edge 0.5: a plain delay of N/2 samples,
  // which the trimmed operators cut off again.
  return LowPassFilterCreate(CheckedAdd(CheckedMul(N, X), 1), 0.5 / X, L);
}

IRef<IkyxExpression_VectorOfDouble> LowPassFilterCreate(int32_t ALength, double ACutOff, double AGain) {
  IRef<IkyxExpression_VectorOfDouble> sinc = TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(
      TkyxWindowFunctionGenerator::Sinc(ALength, ACutOff, 1.0));
  IRef<IkyxExpression_VectorOfDouble> kaiser = TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(
      TkyxWindowFunctionGenerator::Kaiser(ALength, CKaiserAlpha));
  return TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(
      TkyxExpression_Multiply_VectorOfDouble::CoCreate({sinc, kaiser}), AGain);
}

void LowPassButterworth2Get(TkyxIIRFilterCoefficients& ACoefficients, double AFrequency, double ASampleRate) {
  const double K = std::tan(CPi * AFrequency / ASampleRate);
  const double KK = K * K;
  const double D = 1.0 + std::sqrt(2.0) * K + KK;
  ACoefficients.A = {KK / D, 2.0 * KK / D, KK / D};
  ACoefficients.B = {2.0 * (KK - 1.0) / D, (1.0 - std::sqrt(2.0) * K + KK) / D};
}

IRef<IkyxExpression_VectorOfDouble> TimeAxisCreate(double ASampleRate, int32_t ALength, int32_t AOffset) {
  return TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(
      TkyxWindowFunctionGenerator::Arithmetic(ALength, -static_cast<double>(AOffset) / ASampleRate, 1.0 / ASampleRate));
}

bool IsSortedAsc_Buffer(const double* AValues, int32_t ACount) {
  for (int32_t i = 1; i < ACount; ++i)
    if (AValues[i - 1] > AValues[i]) return false;
  return true;
}

bool IsSortedDesc_Buffer(const double* AValues, int32_t ACount) {
  for (int32_t i = 1; i < ACount; ++i)
    if (AValues[i - 1] < AValues[i]) return false;
  return true;
}

bool IsSorted(const IRef<IkyxExpression_VectorOfDouble>& AVector, bool AAscending) {
  KYX_ASSERT(AVector);
  if (AVector->ValueDimentionGet() < 2) return true;
  IRef<IkyxVectorOfDouble> value = AVector->ValueGet();
  const double* values = DataOf(value);
  return AAscending ? IsSortedAsc_Buffer(values, value->DimentionGet())
                    : IsSortedDesc_Buffer(values, value->DimentionGet());
}

}  // namespace kyx
