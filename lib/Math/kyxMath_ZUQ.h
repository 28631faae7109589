#pragma once
// The multitone test signal BMH: its description for one sample rate
// (TkyxZUQ_BMH, handed out as TkyxMath::tZUQ::iBMH) and the expressions behind
// it.
//
// The stored period of the signal is read by the stored-signal module of the
// signal generators (kyxSignalGenerator_ZUQ), which stands above this layer:
// that module installs the loader (an interface declared here), and a
// description's signal asks for it through ZUQ_StoredSignalLoad.

#include <cstdint>
#include <vector>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

// One loaded stored period: the first channel scaled to +-1 and the rate of
// the stored data that was found (0: nothing loaded).
struct TkyxZUQ_StoredSignal {
  std::vector<double> Samples;
  uint32_t SampleRate = 0;
};

class IkyxZUQ_StoredSignalLoader : public virtual IInterface {
public:
  // Loads the stored BMH period for a preferred rate: the variant stored for
  // that rate when there is one, else the 48000 Hz data. Raises on damaged
  // or missing data.
  virtual TkyxZUQ_StoredSignal Load(uint32_t ASampleRatePreferred) = 0;
};

// The installed loader; no default. Safe from any thread.
extern TServiceSlot<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderSlot;
// Installs ALoader (an empty reference removes it) and returns the previous.
IRef<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderSet(IRef<IkyxZUQ_StoredSignalLoader> ALoader);
IRef<IkyxZUQ_StoredSignalLoader> ZUQ_StoredSignalLoaderGet();
// Runs the installed loader; EkyxNotSupported when none is installed.
TkyxZUQ_StoredSignal ZUQ_StoredSignalLoad(uint32_t ASampleRatePreferred);

}  // namespace kyx

// --- Description and expressions -------------------------------------------------------
//
//   IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
//   bmh->Period__samplesGet();                        // 30720
//   TkyxMath::tComplex::tVector h = bmh->SpectrumOf(response);   // one value per tone
//
// A description is shared by every user of its rate, also across threads:
// its lazily made values are each made once, under a lock of their own, and
// are computed (value and cache id) before they are handed out, so the trees
// that several threads build over them only read them.

#include <memory>
#include <mutex>
#include <span>

#include "lib/Math/kyxMathTypes.h"

namespace kyx {

class TkyxSampleRate;

// The 406 tone bins of a 65536-point FFT at 48000 Hz, ascending.
std::span<const uint32_t> ZUQ_BMH_ToneBins48k();

class TkyxZUQ_BMH final : public TInterfacedObject, public virtual TkyxMath::tZUQ::iBMH {
public:
  // Raises EkyxNotSupported for a rate that is neither a multiple nor a
  // divisor of 48000 or 44100 Hz.
  explicit TkyxZUQ_BMH(uint32_t ASampleRate__Hz);
  ~TkyxZUQ_BMH() override;

  static IRef<TkyxMath::tZUQ::iBMH> CoCreate(uint32_t ASampleRate__Hz);

  // The period and FFT size the description of a rate has (the period raises
  // as the constructor does).
  static int32_t Period__samplesOf(uint32_t ASampleRate__Hz);
  static int32_t FFTSizeOf(uint32_t ASampleRate__Hz, int32_t APeriod__samples);

  TkyxMath::tZUQ::tIndices FFTBinIndicesGet() override;
  TkyxMath::tDouble::tVector FFTFrequenciesGet() override;
  int32_t FFTSizeGet() override { return FFFTSize; }
  TkyxMath::tDouble::tVector FrequenciesGet() override;
  int32_t Period__samplesGet() override { return FPeriod__samples; }
  TkyxSampleRate* SampleRateGet() override { return FSampleRate.get(); }
  // The stored period when it was stored for this rate, else the period of
  // the stored rate adapted to this one. Loader errors pass through.
  TkyxMath::tDouble::tVector SignalGet() override;
  TkyxMath::tDouble::tVector Adapt(const TkyxMath::tDouble::tVector& ASignal, uint32_t ASignalSampleRate__Hz) override;
  TkyxMath::tComplex::tVector SpectrumOf(const TkyxMath::tDouble::tVector& ASignal) override;
  // FFTSize / 2 + 1 bins (the one-sided spectrum of the real FFT) whatever
  // the length of ASignal.
  TkyxMath::tComplex::tVector SpectrumRawOf(const TkyxMath::tDouble::tVector& ASignal) override;

  // The per-tone spectrum of a raw one-sided spectrum around nominal bins:
  // the peak bin within 0.5 % of each nominal bin, the norm of the magnitude
  // within ±2 bins of it and the unwrapped phase where the magnitude peaks
  // there.
  static TkyxMath::tComplex::tVector TonesOf(const TkyxMath::tComplex::tVector& ASpectrum,
                                             const TkyxMath::tCardinal::tVector& ABins);
  // The one-sided spectrum (ANFFT / 2 + 1 bins) of ASignal under the Blackman
  // window (alpha 0.16) of ANFFT points, averaged over the whole frames that
  // start every AHop samples; ASignal holds at least ANFFT samples.
  static TkyxMath::tComplex::tVector SpectrumAveragedOf(const TkyxMath::tDouble::tVector& ASignal, uint32_t ANFFT,
                                                        uint32_t AHop);

private:
  std::mutex FFFTBinIndicesLock;
  TkyxMath::tZUQ::tIndices FFFTBinIndices;
  std::mutex FFFTFrequenciesLock;
  TkyxMath::tDouble::tVector FFFTFrequencies;
  int32_t FFFTSize;
  std::mutex FFrequenciesLock;
  TkyxMath::tDouble::tVector FFrequencies;
  int32_t FPeriod__samples;
  std::unique_ptr<TkyxSampleRate> FSampleRate;
  std::mutex FSignalLock;
  TkyxMath::tDouble::tVector FSignal;
};

// "L_DVD{sf:<rate>; lP:<period length>}": the tone bins for an FFT of the
// smallest power of two (at least 2) not below the period length, at the
// rate; tones above half that FFT size are dropped.
class TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal final : public TkyxExpression_Lazy_VectorOfCardinal {
public:
  TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal(uint32_t ASampleRate__Hz, uint32_t APeriodLength);
  // ASampleRate__Hz above 0 (assertion).
  static IRef<IkyxExpression_VectorOfCardinal> CoCreate(uint32_t ASampleRate__Hz, uint32_t APeriodLength);

  // The bins for a rate and FFT size.
  static std::vector<uint32_t> BinsOf(uint32_t ASampleRate__Hz, uint32_t AFFTSize);
  // Computes the value: the count is only known then.
  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FPeriodLength;
  uint32_t FSampleRate__Hz;
};

// "ZUQ-Smoothing[<rate> Hz, <FFT size> FFT, <step> oct]": for every tone the
// group of neighbouring tones that a smoothing over ASmoothingStep__oct
// octaves takes: one record per tone, Arg the first tone, Value the count.
class TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal final : public TkyxExpression_Lazy_MapOfCardinal {
public:
  TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal(const IRef<IkyxExpression_VectorOfCardinal>& AIndices,
                                                           uint32_t ASampleRate__Hz, uint32_t AFFTSize,
                                                           double ASmoothingStep__oct);
  // AIndices given (assertion).
  static IRef<IkyxExpression_MapOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfCardinal>& AIndices,
                                                     uint32_t ASampleRate__Hz, uint32_t AFFTSize,
                                                     double ASmoothingStep__oct);

  int32_t ValueElementCountGet() override;

  // The kernel: min(ACount, AResultCount) groups of the tones at the bins
  // AIndices. AFFTSize is the FFT size or a one-sided bin count 2^m + 1.
  // Groups never reach before the first or past the last tone.
  static void Calculate_Buffer(const uint32_t* AIndices, uint32_t ACount, uint32_t ASampleRate__Hz, uint32_t AFFTSize,
                               double ASmoothingStep__oct, TkyxMapOfCardinalRecord* AResult, uint32_t AResultCount);

protected:
  void Calculate() override;

private:
  uint32_t FFFTSize;
  IRef<IkyxExpression_VectorOfCardinal> FIndices;
  uint32_t FSampleRate__Hz;
  double FSmoothingStep__oct;
};

// The per-tone spectrum of a signal at given bins (TkyxMath::tZUQ::_FFT).
class TkyxExpression_ZUQ_FFT_VectorOfComplex final {
public:
  TkyxExpression_ZUQ_FFT_VectorOfComplex() = delete;
  // Both given (assertions); APeriodLength is not used.
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& ASignal,
                                                       const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                       uint32_t APeriodLength);
};

}  // namespace kyx
