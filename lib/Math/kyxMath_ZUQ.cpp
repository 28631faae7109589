/*
 * Describes a multitone test signal for one sample rate and reduces recorded signals to one
 * complex value per tone. Building a description fixes its period and FFT size; bins, frequencies
 * and the signal are made on first request and cached under separate locks. A signal passes
 * through a Blackman-windowed FFT, averaged over frames when it is longer than the FFT, and
 * TonesOf then condenses the bins around each tone into level and phase. The signal's own samples
 * come from a loader that must be installed before SignalGet runs. If it answers with another
 * rate, that rate's description supplies the signal and Adapt resamples it.
 */
#include "lib/Math/kyxMath_ZUQ.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMathUtils_Multitone.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// constinit makes the slot ready before any dynamic initialiser runs, so code that installs a
// loader during static initialisation finds it already constructed.
constinit TServiceSlot<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderSlot;

IRef<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderSet(IRef<IkyxZUQ_StoredSignalLoader> ALoader) {
  return ZUQ_StoredSignalLoaderSlot.Set(std::move(ALoader));
}

IRef<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderGet() { return ZUQ_StoredSignalLoaderSlot.Get(); }

TkyxZUQ_StoredSignal ZUQ_StoredSignalLoad(uint32_t ASampleRatePreferred) {
  // The local reference is taken once and used for both the test and the call, so a loader
  // replaced in between by another thread cannot turn the tested reference into an empty one.
  const IRef<IkyxZUQ_StoredSignalLoader> loader = ZUQ_StoredSignalLoaderGet();
  if (!loader) throw EkyxNotSupported(nullptr, "ZUQ_StoredSignalLoad");
  return loader->Load(ASampleRatePreferred);
}

// --- Tone table --------------------------------------------------------------------------

namespace {

// Bins of a 65536-point FFT at 48000 Hz (0.732421875 Hz apart): about four
// bins between tones at the bottom, about 1/50 octave at the top.
constexpr uint32_t CToneBins48k[] = {
    26, 30, 34, 38, 43, 47, 51, 55, 60, 64, 68, 73, 77, 81, 85, 90,
    94, 98, 102, 107, 111, 115, 119, 124, 128, 132, 137, 141, 145, 149, 154, 158,
    162, 166, 171, 175, 179, 183, 188, 192, 196, 201, 205, 209, 213, 218, 222, 226,
    230, 235, 239, 243, 247, 252, 256, 260, 264, 269, 273, 277, 282, 286, 290, 294,
    299, 303, 307, 311, 316, 320, 324, 328, 333, 337, 341, 350, 354, 358, 363, 367,
    371, 375, 384, 388, 392, 401, 405, 410, 418, 422, 427, 435, 439, 444, 452, 456,
    461, 469, 478, 486, 491, 495, 503, 512, 520, 525, 529, 538, 546, 555, 563, 572,
    580, 589, 597, 602, 606, 614, 623, 631, 648, 657, 665, 674, 683, 691, 700, 708,
    717, 734, 742, 751, 759, 768, 785, 793, 802, 811, 828, 836, 845, 862, 870, 887,
    896, 913, 921, 939, 947, 964, 973, 990, 998, 1015, 1032, 1041, 1058, 1075, 1084, 1101,
    1118, 1135, 1152, 1169, 1177, 1194, 1212, 1229, 1246, 1263, 1280, 1297, 1314, 1340, 1357, 1374,
    1391, 1408, 1433, 1450, 1468, 1493, 1510, 1536, 1553, 1578, 1595, 1621, 1638, 1664, 1689, 1715,
    1732, 1758, 1783, 1809, 1834, 1860, 1886, 1911, 1937, 1962, 1988, 2014, 2048, 2073, 2099, 2133,
    2159, 2193, 2218, 2252, 2287, 2312, 2346, 2380, 2415, 2449, 2483, 2517, 2551, 2585, 2619, 2653,
    2688, 2730, 2764, 2807, 2841, 2884, 2918, 2961, 3003, 3046, 3089, 3131, 3174, 3217, 3259, 3302,
    3353, 3396, 3447, 3490, 3541, 3592, 3643, 3686, 3737, 3788, 3848, 3899, 3950, 4010, 4061, 4121,
    4172, 4232, 4292, 4351, 4411, 4471, 4530, 4590, 4658, 4718, 4786, 4855, 4923, 4991, 5059, 5128,
    5196, 5273, 5341, 5418, 5495, 5563, 5640, 5725, 5802, 5879, 5964, 6041, 6126, 6211, 6297, 6382,
    6476, 6561, 6655, 6740, 6834, 6928, 7030, 7124, 7218, 7320, 7423, 7525, 7628, 7739, 7841, 7952,
    8063, 8174, 8285, 8395, 8515, 8634, 8745, 8873, 8993, 9121, 9240, 9368, 9496, 9633, 9761, 9897,
    10034, 10170, 10315, 10452, 10597, 10742, 10895, 11040, 11194, 11348, 11510, 11663, 11825, 11987, 12158, 12320,
    12491, 12670, 12841, 13020, 13199, 13378, 13566, 13754, 13941, 14138, 14325, 14530, 14726, 14931, 15136, 15341,
    15554, 15767, 15989, 16211, 16433, 16663, 16885, 17124, 17354, 17602, 17840, 18088, 18335, 18591, 18847, 19103,
    19368, 19632, 19905, 20178, 20460, 20741, 21031, 21321, 21612, 21910, 22209, 22516, 22832, 23147, 23463, 23787,
    24111, 24444, 24785, 25127, 25477, 25826, 26176, 26543, 26910, 27277, 27652, 28036, 28420, 28813, 29214, 29615,
    30024, 30442, 30860, 31287, 31722, 32157,
};
// The header and the callers' documentation promise 406 tones. The entries must also stay
// ascending, because BinsOf stops at the first one that does not fit.
static_assert(std::size(CToneBins48k) == 406);

constexpr uint32_t CTableRate__Hz = 48000;
constexpr uint32_t CTableFFTSize = 65536;
constexpr int32_t CPeriod48k__samples = 30720;  // 0.64 s
constexpr uint32_t CRate44k__Hz = 44100;
constexpr int32_t CPeriod44k__samples = 56449;
constexpr double CBlackmanAlpha = 0.16;

// Gives 2 for 0 and 1, keeps a power of two as it is and otherwise rounds up: 30720 gives 32768,
// 65536 stays 65536.
uint32_t NextPow2AtLeast2(uint64_t AN) {
  uint64_t result = 2;
  while (AN > result) result *= 2;
  return CheckedCast<uint32_t>(result);
}

// A rate of 0 counts as a multiple, since 0 % ABase is 0; the short circuit then also keeps ABase
// % ARate from dividing by zero.
bool IsMultipleOrDivisorOf(uint32_t ARate, uint32_t ABase) {
  return ARate % ABase == 0 || ABase % ARate == 0;
}

using tDoubleVector = TkyxMath::tDouble::tVector;
using tComplexVector = TkyxMath::tComplex::tVector;
using tCardinalVector = TkyxMath::tCardinal::tVector;

IRef<IkyxExpression_VectorOfDouble> BlackmanOf(uint32_t ALength) {
  return TkyxMath::v(TkyxWindowFunctionGenerator::Blackman(CheckedCast<int32_t>(ALength), CBlackmanAlpha)).v;
}

// The Blackman-windowed one-sided spectra of the whole frames of a signal
// that start every hop samples, averaged as complex values. The frames of a
// periodic signal advanced by whole periods are equal, so for it the average
// is the spectrum of any one frame; noise averages out.
class TkyxExpression_ZUQ_FFTAvg_VectorOfComplex final : public TkyxExpression_Lazy_VectorOfComplex {
public:
  // Frame size and hop go into the text handed to the base class because they are the two inputs
  // that are not operands.
  TkyxExpression_ZUQ_FFTAvg_VectorOfComplex(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                            const IRef<IkyxExpression_VectorOfDouble>& AWindow, uint32_t ANFFT,
                                            uint32_t AHop)
      : TkyxExpression_Lazy_VectorOfComplex(Format("ZUQ-FFT_AVG{N:%d; hop:%d}", {ANFFT, AHop}),
                                            {IRef<IkyxExpression>(ASignal), IRef<IkyxExpression>(AWindow)}),
        FHop(AHop),
        FNFFT(ANFFT),
        FSignal(ASignal),
        FWindow(AWindow) {}

  // Known from the frame size alone, so asking for the dimension does not run the transforms:
  // 65536 points give 32769 bins.
  int32_t ValueDimentionGet() override { return CheckedCast<int32_t>(FNFFT / 2 + 1); }

protected:
  void Calculate() override {
    IRef<IkyxVectorOfDouble> signal = FSignal->ValueGet();
    IRef<IkyxVectorOfDouble> window = FWindow->ValueGet();
    const int32_t n = CheckedCast<int32_t>(FNFFT);
    const int32_t bins = n / 2 + 1;
    const int64_t length = signal->DimentionGet();
    KYX_ASSERT(window->DimentionGet() == n);
    // The frame count below does not catch a short signal by itself: a length slightly under n
    // divides to 0 and still yields one frame, which would read past the end of the samples.
    KYX_ASSERT(length >= n);
    // Whole frames only; the division drops an incomplete tail. With n 65536 and hop 30720, 126976
    // samples give 61440 / 30720 + 1 = 3 frames.
    const int64_t frames = (length - n) / FHop + 1;
    const double* x = TkyxMath::PData(signal);
    const double* w = TkyxMath::PData(window);
    IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(bins);
    TkyxComplexRecord* out = TkyxMath::PData(result);
    std::vector<TkyxComplexRecord> frame(static_cast<size_t>(bins));
    TkyxTransform_FFTr fft(n, 1, 1);
    for (int64_t k = 0; k < frames; ++k) {
      // The first frame is transformed straight into the result, which therefore needs no clearing
      // first. Later frames go to the scratch buffer and are added to it.
      TkyxComplexRecord* target = k == 0 ? out : frame.data();
      fft.ProcessWindowed(n, x + k * FHop, n, w, 0, target, bins);
      if (k > 0) {
        for (int32_t j = 0; j < bins; ++j) {
          // Real and imaginary parts are summed separately, so phase counts: equal frames add up
          // fully, while parts whose phase changes from frame to frame cancel.
          out[j].Re += frame[static_cast<size_t>(j)].Re;
          out[j].Im += frame[static_cast<size_t>(j)].Im;
        }
      }
    }
    if (frames > 1) {
      const double scale = 1.0 / static_cast<double>(frames);
      for (int32_t j = 0; j < bins; ++j) {
        out[j].Re *= scale;
        out[j].Im *= scale;
      }
    }
    ValueSet(result);
  }

private:
  uint32_t FHop;
  uint32_t FNFFT;
  IRef<IkyxExpression_VectorOfDouble> FSignal;
  IRef<IkyxExpression_VectorOfDouble> FWindow;
};

// How many descriptions on this thread are deriving their signal from the
// description of the stored rate.
thread_local int32_t GAdaptingSignal = 0;

// Computes a value that is to be shared, and its cache id, which expressions
// otherwise make on first use: the trees that threads build over it then
// only read it.
void Prepared(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  AExpression->ValueGet();
  AExpression->CacheIdGet();
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const uint32_t> ZUQ_BMH_ToneBins48k() { return std::span<const uint32_t>(CToneBins48k); }

// --- TkyxZUQ_BMH ---------------------------------------------------------------------------

TkyxZUQ_BMH::TkyxZUQ_BMH(uint32_t ASampleRate__Hz)
    : FFFTSize(0), FPeriod__samples(Period__samplesOf(ASampleRate__Hz)) {
  // Set in the body, not in the initialiser list: FFFTSize is declared before FPeriod__samples, so
  // an initialiser would read the period before it has a value. An unsupported rate has already
  // thrown by this point.
  FFFTSize = FFTSizeOf(ASampleRate__Hz, FPeriod__samples);
  FSampleRate = std::make_unique<TkyxSampleRate>(ASampleRate__Hz);
}

// Defined here because the header only forward-declares TkyxSampleRate, and unique_ptr needs the
// complete type to delete it.
TkyxZUQ_BMH::~TkyxZUQ_BMH() = default;

// Makes a new description on each call, with empty caches of its own.
IRef<TkyxMath::tZUQ::iBMH> TkyxZUQ_BMH::CoCreate(uint32_t ASampleRate__Hz) {
  return IRef<TkyxMath::tZUQ::iBMH>(Create<TkyxZUQ_BMH>(ASampleRate__Hz));
}

// Tries the 48000 Hz family before the 44100 Hz one, and FFTSizeOf decides by the same 48000 Hz
// test. The two must agree for rates that fit both: 300 Hz divides either base and is treated as
// 48000 / 160, giving 30720 / 160 = 192 samples.
int32_t TkyxZUQ_BMH::Period__samplesOf(uint32_t ASampleRate__Hz) {
  const uint32_t r = ASampleRate__Hz;
  // 0 Hz would pass as a multiple of both rates and describe a signal of no
  // samples.
  if (r != 0) {
    // Multiples lengthen the period in proportion: 96000 Hz gives 2 * 30720 = 61440 samples.
    if (r % CTableRate__Hz == 0) return CheckedMul(CheckedCast<int32_t>(r / CTableRate__Hz), CPeriod48k__samples);
    if (r % CRate44k__Hz == 0) return CheckedMul(CheckedCast<int32_t>(r / CRate44k__Hz), CPeriod44k__samples);
    if (CTableRate__Hz % r == 0) return CPeriod48k__samples / CheckedCast<int32_t>(CTableRate__Hz / r);
    // Divisors shorten the period, and the integer division drops a fraction: 22050 Hz gives 56449
    // / 2 = 28224.
    if (CRate44k__Hz % r == 0) return CPeriod44k__samples / CheckedCast<int32_t>(CRate44k__Hz / r);
  }
  throw EkyxNotSupported(Format("%s.%s %s", {"TkyxZUQ_BMH", "Period__samplesGet", Format("Fs: %dHz", {r})}));
}

int32_t TkyxZUQ_BMH::FFTSizeOf(uint32_t ASampleRate__Hz, int32_t APeriod__samples) {
  uint64_t size = NextPow2AtLeast2(CheckedCast<uint64_t>(APeriod__samples));
  // The doubling makes the FFT span more than two periods in the 48000 Hz family: 30720 rounds up
  // to 32768 and becomes 65536. At 44100 Hz the period of 56449 already rounds up to 65536 and
  // stays there.
  if (IsMultipleOrDivisorOf(ASampleRate__Hz, CTableRate__Hz)) size *= 2;
  return CheckedCast<int32_t>(size);
}

TkyxMath::tZUQ::tIndices TkyxZUQ_BMH::FFTBinIndicesGet() {
  std::lock_guard<std::mutex> lock(FFFTBinIndicesLock);
  if (!FFFTBinIndices.v) {
    const uint32_t rate = FSampleRate->Value__Hz();
    // The period length whose power of two is this description's FFT size.
    const uint32_t length = IsMultipleOrDivisorOf(rate, CTableRate__Hz)
                                ? CheckedMul(CheckedCast<uint32_t>(FPeriod__samples), 2u)
                                : CheckedCast<uint32_t>(FPeriod__samples);
    IRef<IkyxExpression_VectorOfCardinal> bins =
        TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::CoCreate(rate, length);
    // Computed, value and cache id, before it is published: trees that other
    // threads build over it later only read it.
    bins->ValueGet();
    bins->CacheIdGet();
    FFFTBinIndices = TkyxMath::tZUQ::tIndices(bins);
  }
  return FFFTBinIndices;
}

TkyxMath::tDouble::tVector TkyxZUQ_BMH::FFTFrequenciesGet() {
  std::lock_guard<std::mutex> lock(FFFTFrequenciesLock);
  if (!FFFTFrequencies.v) {
    tDoubleVector frequencies =
        TkyxMath::FFTFrequencies(FSampleRate->Value__Hz(), CheckedCast<uint32_t>(FFFTSize));
    Prepared(frequencies.v);
    FFFTFrequencies = frequencies;
  }
  return FFFTFrequencies;
}

TkyxMath::tDouble::tVector TkyxZUQ_BMH::FrequenciesGet() {
  std::lock_guard<std::mutex> lock(FFrequenciesLock);
  if (!FFrequencies.v) {
    // Takes the locks of the two other getters while holding its own. They never call back into
    // this one, so the order is fixed and cannot deadlock; a call in the other direction would
    // break that. Frequencies come out in the order of the bins, one per tone.
    tDoubleVector frequencies = FFTFrequenciesGet().Select(tCardinalVector(FFTBinIndicesGet()));
    Prepared(frequencies.v);
    FFrequencies = frequencies;
  }
  return FFrequencies;
}

// The lock is held through loading and resampling, so concurrent callers wait for one result. If
// the loader or the resampling throws, FSignal stays empty and the next call tries again.
TkyxMath::tDouble::tVector TkyxZUQ_BMH::SignalGet() {
  std::lock_guard<std::mutex> lock(FSignalLock);
  if (!FSignal.v) {
    const uint32_t rate = FSampleRate->Value__Hz();
    TkyxZUQ_StoredSignal stored = ZUQ_StoredSignalLoad(rate);
    KYX_ASSERT_MSG(stored.SampleRate != 0 && !stored.Samples.empty(), "No stored BMH period");
    tDoubleVector signal;
    if (stored.SampleRate == rate) {
      signal = TkyxMath::v(Format("ZUQ::kyxzuqskBMH@%dHz", {rate}), stored.Samples);
    } else {
      // Asked at the stored rate, the loader must find that rate's own data;
      // a loader that sent the rates round in a circle would otherwise come
      // back to a description whose lock this thread holds.
      KYX_ASSERT_MSG(GAdaptingSignal == 0, "Stored BMH period of another rate than asked for");
      // Counts down in a destructor so that an exception from the nested load restores the counter
      // too. Otherwise one failure would make later adaptations on this thread hit the assertion
      // above.
      struct TAdapting {
        TAdapting() { ++GAdaptingSignal; }
        ~TAdapting() { --GAdaptingSignal; }
      } adapting;
      // The nested SignalGet runs inside the counter's scope and locks a different description.
      // For 96000 Hz with only 48000 Hz data, the 48000 Hz description loads its own period and
      // this one resamples it.
      signal = Adapt(TkyxMath::tZUQ::BMH(stored.SampleRate)->SignalGet(), stored.SampleRate);
    }
    Prepared(signal.v);
    FSignal = signal;
  }
  return FSignal;
}

TkyxMath::tDouble::tVector TkyxZUQ_BMH::Adapt(const TkyxMath::tDouble::tVector& ASignal,
                                              uint32_t ASignalSampleRate__Hz) {
  const uint32_t rate = FSampleRate->Value__Hz();
  IRef<TkyxMath::tZUQ::iBMH> source = TkyxMath::tZUQ::BMH(ASignalSampleRate__Hz);
  if (source->SampleRateGet()->Value__Hz() == rate) return ASignal;
  KYX_ASSERT(ASignal.v);
  const uint32_t length = CheckedCast<uint32_t>(ASignal.ValueDimention());
  // Nothing to repeat or resample.
  if (length == 0) return ASignal;
  const double s = ASignalSampleRate__Hz;
  const double signal__ms = TkyxSampleRate::Duration__msOfC(s, int64_t(length));
  const double period__ms = FPeriod__samples / (rate / 1000.0);
  // The longer of the two durations wins, so a long signal is not cut and a short one is repeated
  // until it covers one period at this rate. From 48000 to 44100 Hz, 56449 / 44.1 is about 1280.02
  // ms, so a stored period of 640 ms has to be repeated.
  const double duration__ms = std::max(signal__ms, period__ms);
  const int64_t needed = TkyxSampleRate::SampleCountOf__msC(s, duration__ms);
  const uint32_t sourcePeriod = CheckedCast<uint32_t>(source->Period__samplesGet());
  tDoubleVector signal = ASignal;
  if (int64_t(length) < needed) {
    // A signal shorter than one source period can only repeat itself.
    signal = ASignal.PAdd_periodic(CheckedCast<uint32_t>(needed), std::min(sourcePeriod, length));
  }
  tDoubleVector result = signal.resample(CheckedCast<int32_t>(ASignalSampleRate__Hz), CheckedCast<int32_t>(rate));
  // Trimming applies only to an input of exactly one source period. Signals of other lengths, such
  // as a longer recording, keep their tail. From 44100 to 48000 Hz, 56449 samples become about
  // 61441, and the cut leaves two periods, 61440.
  if (length == sourcePeriod) {
    const uint32_t period = CheckedCast<uint32_t>(FPeriod__samples);
    const uint32_t count = CheckedCast<uint32_t>(result.ValueDimention());
    // Whole periods only; a result just short of one period (the 44.1 kHz
    // period is not a whole number of 48 kHz samples) is kept rather than
    // cut to nothing.
    if (count % period != 0 && count >= period) result = result.Select(0, count / period * period, 1);
  }
  return result;
}

TkyxMath::tComplex::tVector TkyxZUQ_BMH::SpectrumRawOf(const TkyxMath::tDouble::tVector& ASignal) {
  KYX_ASSERT(ASignal.v);
  const uint32_t n = CheckedCast<uint32_t>(FFFTSize);
  const uint32_t p = CheckedCast<uint32_t>(FPeriod__samples);
  const uint32_t length = CheckedCast<uint32_t>(ASignal.ValueDimention());
  if (length > n) {
    // Adds enough hops for the extended length to pass the end of the input, so no input sample is
    // lost to an incomplete frame. At 48000 Hz, 100000 samples give (34464 + 30720) / 30720 = 2
    // hops, hence 126976 samples and 3 frames.
    const uint64_t periods = (uint64_t(length) - n + p) / p;
    const uint32_t extended = CheckedCast<uint32_t>(uint64_t(n) + uint64_t(p) * periods);
    // A hop of one period makes each frame start at the same point of the signal, which the
    // complex averaging relies on; another hop would rotate the tones' phases between frames.
    return SpectrumAveragedOf(ASignal.PAdd_periodic(extended, p), n, p);
  }
  // Less than one period cannot be continued periodically, so it is filled with zeros. From one
  // period up to n samples, the signal is repeated with the period: at 48000 Hz, that is 30720 to
  // 65536 samples.
  tDoubleVector frame = length < p ? ASignal.PAdd(n, 0.0, false) : ASignal.PAdd_periodic(n, p);
  return TkyxMath::FFT((frame.center(0.0) * tDoubleVector(BlackmanOf(n))).v);
}

TkyxMath::tComplex::tVector TkyxZUQ_BMH::SpectrumOf(const TkyxMath::tDouble::tVector& ASignal) {
  return TonesOf(SpectrumRawOf(ASignal), tCardinalVector(FFTBinIndicesGet()));
}

TkyxMath::tComplex::tVector TkyxZUQ_BMH::TonesOf(const TkyxMath::tComplex::tVector& ASpectrum,
                                                 const TkyxMath::tCardinal::tVector& ABins) {
  KYX_ASSERT(ASpectrum.v);
  KYX_ASSERT(ABins.v);
  // The same peak positions feed both level and phase, so the two vectors match tone by tone when
  // they are combined.
  IRef<IkyxExpression_VectorOfCardinal> peaks =
      TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(ASpectrum.v, ABins.v, 0.005, kyxduRelative);
  const tDoubleVector magnitude = ASpectrum.magnitude();
  // A Blackman window has three cosine terms, so a tone centred on a bin spreads essentially over
  // that bin and two on either side; the norm gathers them all. At the bottom of the table, tones
  // 26 and 30 lie four bins apart, so their groups share just bin 28.
  const tDoubleVector level(TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(magnitude.v, peaks, 2));
  // The phase is unwrapped over the whole spectrum before tones are picked. Between neighbouring
  // tones, often many bins apart, it can turn by more than half a circle, which unwrapping the
  // picked values could not resolve.
  const tDoubleVector phase(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(
      ASpectrum.arg().unwrap().v, peaks, magnitude.v, 2));
  return TkyxMath::tComplex::FromPolar(level, phase);
}

TkyxMath::tComplex::tVector TkyxZUQ_BMH::SpectrumAveragedOf(const TkyxMath::tDouble::tVector& ASignal, uint32_t ANFFT,
                                                            uint32_t AHop) {
  KYX_ASSERT(ASignal.v);
  // The frame count divides by the hop, so 0 must not get that far.
  KYX_ASSERT(AHop >= 1);
  KYX_ASSERT(ANFFT >= 2 && (ANFFT & (ANFFT - 1)) == 0);
  // Nothing is transformed here. Whether the signal holds at least ANFFT samples is checked when
  // the expression is evaluated, so a short signal fails there and not in this call.
  return tComplexVector(IRef<IkyxExpression_VectorOfComplex>(
      Create<TkyxExpression_ZUQ_FFTAvg_VectorOfComplex>(ASignal.v, BlackmanOf(ANFFT), ANFFT, AHop)));
}

// --- Tone bins -------------------------------------------------------------------------------

TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal(
    uint32_t ASampleRate__Hz, uint32_t APeriodLength)
    : TkyxExpression_Lazy_VectorOfCardinal(Format("L_DVD{sf:%d; lP:%d}", {ASampleRate__Hz, APeriodLength}),
                                           std::span<const IRef<IkyxExpression>>()),
      FPeriodLength(APeriodLength),
      FSampleRate__Hz(ASampleRate__Hz) {}

IRef<IkyxExpression_VectorOfCardinal> TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::CoCreate(
    uint32_t ASampleRate__Hz, uint32_t APeriodLength) {
  KYX_ASSERT(ASampleRate__Hz > 0);
  return IRef<IkyxExpression_VectorOfCardinal>(
      Create<TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal>(ASampleRate__Hz, APeriodLength));
}

// Converts the 48 kHz table to a rate and FFT size, rounding down and stopping at half the FFT
// size. At 44100 Hz with 65536 points, entry 26 gives 28.3 and so bin 28. At 24000 Hz with 32768
// points the bin width is unchanged, so entries keep their value and the list ends at 16211, as
// 16433 exceeds 16384.
std::vector<uint32_t> TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::BinsOf(uint32_t ASampleRate__Hz,
                                                                                  uint32_t AFFTSize) {
  KYX_ASSERT(ASampleRate__Hz > 0);
  const uint32_t half = AFFTSize / 2;
  std::vector<uint32_t> bins;
  bins.reserve(std::size(CToneBins48k));
  for (const uint32_t entry : CToneBins48k) {
    uint32_t bin = entry;
    if (ASampleRate__Hz != CTableRate__Hz) {
      // The tone's frequency at 48 kHz on this rate's FFT grid.
      const double scaled = entry * (double(CTableRate__Hz) / ASampleRate__Hz) * AFFTSize / CTableFFTSize;
      const double floored = std::floor(scaled);
      // Below half the FFT size, so within 32 bits; anything else ends the list.
      if (!(floored <= double(half))) break;
      bin = uint32_t(floored);
    }
    // Stopping, not skipping, is enough because the table ascends: no later entry could fit.
    // Scaled entries have passed this limit already, so it matters for those taken unchanged.
    if (bin > half) break;
    bins.push_back(bin);
  }
  return bins;
}

int32_t TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::ValueDimentionGet() { return ValueGet()->DimentionGet(); }

void TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::Calculate() {
  // The length is rounded up to the FFT size first, so different lengths can share one result:
  // 56449 and 61440 both give 65536.
  ValueSet(std::span<const uint32_t>(BinsOf(FSampleRate__Hz, NextPow2AtLeast2(FPeriodLength))));
}

// --- Smoothing groups ----------------------------------------------------------------------------

TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal(
    const IRef<IkyxExpression_VectorOfCardinal>& AIndices, uint32_t ASampleRate__Hz, uint32_t AFFTSize,
    double ASmoothingStep__oct)
    : TkyxExpression_Lazy_MapOfCardinal(
          Format("ZUQ-Smoothing[%d Hz, %d FFT, %g oct]", {ASampleRate__Hz, AFFTSize, ASmoothingStep__oct}),
          {IRef<IkyxExpression>(AIndices)}),
      FFFTSize(AFFTSize),
      FIndices(AIndices),
      FSampleRate__Hz(ASampleRate__Hz),
      FSmoothingStep__oct(ASmoothingStep__oct) {}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfCardinal>& AIndices, uint32_t ASampleRate__Hz, uint32_t AFFTSize,
    double ASmoothingStep__oct) {
  KYX_ASSERT(AIndices);
  return IRef<IkyxExpression_MapOfCardinal>(Create<TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal>(
      AIndices, ASampleRate__Hz, AFFTSize, ASmoothingStep__oct));
}

// One group per tone, so the count comes from the tone list without computing the map.
int32_t TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::ValueElementCountGet() {
  return FIndices->ValueDimentionGet();
}

void TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::Calculate() {
  IRef<IkyxVectorOfCardinal> indices = FIndices->ValueGet();
  const int32_t count = indices->DimentionGet();
  IRef<IkyxMapOfCardinal> map = TkyxMapOfCardinal::CoCreateBuffer(count);
  if (count > 0) {
    Calculate_Buffer(TkyxMath::PData(indices), uint32_t(count), FSampleRate__Hz, FFFTSize, FSmoothingStep__oct,
                     TkyxMath::PData(map), uint32_t(count));
  }
  ValueSet(map);
}

void TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::Calculate_Buffer(
    const uint32_t* AIndices, uint32_t ACount, uint32_t ASampleRate__Hz, uint32_t AFFTSize, double ASmoothingStep__oct,
    TkyxMapOfCardinalRecord* AResult, uint32_t AResultCount) {
  // Four bins of the 48 kHz tone table (4 × 0.732421875 Hz): the neighbour
  // spacing at the bottom of the tone table.
  constexpr double CToneSpacing__Hz = 2.9297;
  KYX_ASSERT(AFFTSize >= 2);
  // A one-sided bin count 2^m + 1 stands for the FFT size 2^(m+1).
  uint64_t fftSize = AFFTSize;
  // The first test leaves real powers of two alone; the second recognises a power of two plus one.
  // 32769 becomes 65536, while 65536 stays. The 64-bit type leaves room for the doubling.
  if ((AFFTSize & (AFFTSize - 1)) != 0 && ((AFFTSize - 1) & (AFFTSize - 2)) == 0) fftSize = uint64_t(AFFTSize - 1) * 2;
  // The two factors give nearly equal spans in Hz on both sides: for one octave, f - f / 1.5 is
  // 0.333 f and f * 1.33 - f is 0.33 f. A step of 0 makes both spans 0, so each tone stands alone.
  const double below__factor = std::pow(1.5, ASmoothingStep__oct);
  const double above__factor = std::pow(1.33, ASmoothingStep__oct);
  // Caps the neighbours per side, because the spans are divided by the narrow spacing at the
  // bottom of the table although tones higher up lie further apart. For one octave at 23552 Hz,
  // the division asks for about 2680 tones below; the cap allows 25.
  const int64_t neighboursMax = Round(25.0 * ASmoothingStep__oct);
  const double binWidth__Hz = double(ASampleRate__Hz) / double(fftSize);
  // Limits only how many groups are written. The upper clamp below still uses ACount, so a shorter
  // result describes groups over the full tone list.
  const uint32_t count = std::min(ACount, AResultCount);
  for (uint32_t i = 0; i < count; ++i) {
    const double f = AIndices[i] * binWidth__Hz;
    int64_t below = Round((f - f / below__factor) / CToneSpacing__Hz);
    // The index i is the number of tones before this one, so the first tone gets 0 and i - below
    // cannot go negative.
    below = std::clamp<int64_t>(below, 0, std::min<int64_t>(neighboursMax, i));
    int64_t above = Round((f * above__factor - f) / CToneSpacing__Hz);
    // Up to the last tone: a group past it would read beyond the tones.
    above = std::clamp<int64_t>(above, 0, std::min<int64_t>(neighboursMax, int64_t(ACount) - 1 - i));
    // For one octave at 48000 Hz and 65536 points, tone 17 is bin 98, 71.78 Hz: 23.93 / 2.9297
    // rounds to 8 below and 23.69 / 2.9297 to 8 above. The record is Arg 9, Value 17.
    AResult[i].Arg = uint32_t(i - below);
    AResult[i].Value = uint32_t(below + above + 1);
  }
}

// --- Per-tone spectrum of a signal -----------------------------------------------------------------

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_ZUQ_FFT_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& ASignal, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    uint32_t) {
  KYX_ASSERT(ASignal);
  KYX_ASSERT(AIndexes);
  // The bins are evaluated right here, while the expression is being built, because the FFT size
  // depends on the highest one.
  IRef<IkyxVectorOfCardinal> indexes = AIndexes->ValueGet();
  const int32_t count = indexes->DimentionGet();
  // Takes the last bin as the highest, so the indexes must be ascending. An empty list counts as 0
  // and keeps the default size.
  const uint32_t last = count > 0 ? TkyxMath::PData(indexes)[count - 1] : 0;
  uint32_t n = CTableFFTSize;
  // A 65536-point FFT ends at bin 32768. Beyond that, the size grows until half of it reaches the
  // last bin: 40000 rounds up to 65536 and is doubled to 131072.
  if (last >= 32769) n = CheckedMul(NextPow2AtLeast2(last), 2u);
  const tDoubleVector signal(ASignal);
  const uint32_t length = CheckedCast<uint32_t>(signal.ValueDimention());
  tComplexVector spectrum;
  if (length > n) {
    // No period is known here, so frames follow each other without overlap and the signal is not
    // extended. A tail shorter than n is ignored: of 200000 samples, three frames of 65536 use
    // 196608.
    spectrum = TkyxZUQ_BMH::SpectrumAveragedOf(signal, n, n);
  } else {
    // Signals of up to n samples are filled with zeros, never repeated, unlike in SpectrumRawOf,
    // where a signal of one period or more is continued periodically.
    spectrum = TkyxMath::FFT((signal.PAdd(n, 0.0, false).center(0.0) * tDoubleVector(BlackmanOf(n))).v);
  }
  return TkyxZUQ_BMH::TonesOf(spectrum, tCardinalVector(AIndexes)).v;
}

}  // namespace kyx
