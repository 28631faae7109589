#pragma once
// What all channels of an analysis buffer client share:
// - `_tSpectrumData`, a complex spectrum with, optionally, its own frequency
//   axis (a calibration correction or an impedance reference of one channel);
// - `_tSpectrumDataSet`, channel index → spectrum record, which asks its
//   target to rebuild the channel buffers from scratch after every change;
// - `_tReferenceBuffers`, the immutable parameters and axes every channel's
//   buffers are built from (rates, lengths, time axes, the FFT frequency
//   axes computed once on first demand, the multitone description, the
//   distortion fundamental, the impedance resistors, the running-peak
//   weightings, the impulse-response window).
//
//   _tSpectrumDataSet corrections;
//   corrections.FTarget = &client;              // gets BuffersResetRequest(true)
//   corrections.ItemSet(0, _tSpectrumData::Create(nullptr, spectrum));
//   auto reference = _tReferenceBuffers::Create2(48000, 4800, 9600, 0, &corrections, 1000.0, 600.0, 8.0,
//                                                nullptr, 0, 0, 0, 0);
//   IRef<IkyxVectorOfDouble> f = reference->FrequencyWindow_AcquisionGet();   // 4096 values, 0 Hz left out
//   ...
//   if (!reference->Match(...same arguments...)) reference = _tReferenceBuffers::Create(...);
//
// User-interface thread only; the set's reset request is the one effect that
// reaches another thread, and the target makes it atomic. Refused arguments
// fail the consistency check (EAssertionFailed).

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Interfaces.h"

namespace kyx::BufferClient_RTA {

// Whoever keeps channel buffers built from spectrum data sets (the buffer
// client): told that its channel buffers must be rebuilt.
class _tBuffersResetTarget {
public:
  virtual ~_tBuffersResetTarget() = default;
  // AInit: the rebuild starts from a fresh list, so that no channel buffers
  // made with the previous data survive it.
  virtual void BuffersResetRequest(bool AInit) = 0;
};

// A complex spectrum and, optionally, its own frequency axis in Hz. A record
// without own axis lies on the full acquisition frequency axis.
struct _tSpectrumData {
  // None (nil or the shared empty vector) when the spectrum has no own axis.
  IRef<IkyxVectorOfDouble> Frequencies;
  // None (nil or the shared empty vector) in an empty record.
  IRef<IkyxVectorOfComplex> Spectrum;

  static _tSpectrumData Create(const IRef<IkyxVectorOfDouble>& AFrequencies,
                               const IRef<IkyxVectorOfComplex>& ASpectrum);
  void Empty();
  // No spectrum.
  bool IsEmpty() const;
  // True when Frequencies are set.
  bool HasFrequencies() const;
  // A spectrum with either frequencies of the same length, or no frequencies
  // and a length that is a power of two plus one (2, 3, 5, 9, …: the half
  // spectrum of a power-of-two FFT).
  bool IsValid() const;
};

// Channel index → spectrum record. Created empty; lives with its owner.
class _tSpectrumDataSet {
public:
  using tItems = std::unordered_map<int32_t, _tSpectrumData>;

  _tSpectrumDataSet();
  ~_tSpectrumDataSet();
  _tSpectrumDataSet(const _tSpectrumDataSet&) = delete;
  _tSpectrumDataSet& operator=(const _tSpectrumDataSet&) = delete;

  // The channel's record; an empty record when the channel has none.
  _tSpectrumData ItemGet(int32_t AChannelIndex) const;
  // An empty AValue removes the channel's entry; any other must be valid
  // (consistency check: the set is then unchanged and nobody is told) and
  // replaces or adds the entry. Afterwards FTarget, when set, gets
  // BuffersResetRequest(true).
  void ItemSet(int32_t AChannelIndex, const _tSpectrumData& AValue);

  // The (channel, record) pairs, in no particular order.
  tItems::const_iterator begin() const { return FItems->begin(); }
  tItems::const_iterator end() const { return FItems->end(); }
  int32_t CountGet() const { return static_cast<int32_t>(FItems->size()); }

  // True when every entry of this set and of AItems has, for its channel,
  // the very same Frequencies object on the other side (a channel missing on
  // one side counts as having none). Only the axes' identities count, not
  // their contents and not the spectra. A nil AItems matches.
  bool Match(const tItems* AItems) const;
  // The same for a set that may be absent: an absent set matches exactly an
  // absent or empty AItems.
  static bool Match(const _tSpectrumDataSet* ASet, const tItems* AItems);

  // Told about every change; not owned. Set by the owner after creation.
  _tBuffersResetTarget* FTarget = nullptr;

private:
  std::unique_ptr<tItems> FItems;
};

// The parameters and axes all channel buffers of one buffer client are built
// from. Everything is fixed at creation; the frequency axes and the
// multitone description are computed on first demand and kept, the
// `_Acquision`, `_Scope` and `_AcquisionTHD` axes as views of their full axes.
class _tReferenceBuffers {
public:
  // Consistency check: ASampleRate__Hz above 0, both lengths at least 1, an
  // IRW pretrigger only with an IRW window of at least 1 sample (and then
  // not negative). Only the records of the two sets that carry their own
  // axis are kept. An IRW window below 1 keeps no IRW axis and pretrigger.
  static std::unique_ptr<_tReferenceBuffers> Create(
      uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples, int32_t APretrigger__samples,
      const _tSpectrumDataSet* ASpectrumCorrections, double ATHD_MainFrequency__Hz,
      const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
      double AImpedance_R_sense__Ohm, const _tSpectrumDataSet* AImpedanceRefs, int32_t AIRW_TimeWindow__samples,
      int32_t AIRW_Pretriggering__samples, int32_t APeakAbsFSTimeWeighting__samples,
      int32_t APeakAbsTimeWeighting__samples);
  // Create with the unset fundamental range.
  static std::unique_ptr<_tReferenceBuffers> Create2(
      uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples, int32_t APretrigger__samples,
      const _tSpectrumDataSet* ASpectrumCorrections, double ATHD_MainFrequency__Hz,
      double AImpedance_R_cal_input__Ohm, double AImpedance_R_sense__Ohm, const _tSpectrumDataSet* AImpedanceRefs,
      int32_t AIRW_TimeWindow__samples, int32_t AIRW_Pretriggering__samples,
      int32_t APeakAbsFSTimeWeighting__samples, int32_t APeakAbsTimeWeighting__samples);

  ~_tReferenceBuffers();
  _tReferenceBuffers(const _tReferenceBuffers&) = delete;
  _tReferenceBuffers& operator=(const _tReferenceBuffers&) = delete;

  // True when a set created from these arguments would equal this one: equal
  // rate, lengths, pretriggers and weightings, fundamental and resistors
  // within 1e-12, the same range (bounds and flags), and both spectrum sets
  // matching the kept records by axis identity (_tSpectrumDataSet::Match).
  bool Match(uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples,
             int32_t APretrigger__samples, const _tSpectrumDataSet* ASpectrumCorrections,
             double ATHD_MainFrequency__Hz, const TkyxRange<double>& ATHD_MainFrequency__HzRange,
             double AImpedance_R_cal_input__Ohm, double AImpedance_R_sense__Ohm,
             const _tSpectrumDataSet* AImpedanceRefs, int32_t AIRW_TimeWindow__samples,
             int32_t AIRW_Pretriggering__samples, int32_t APeakAbsFSTimeWeighting__samples,
             int32_t APeakAbsTimeWeighting__samples) const;

  // The multitone description of the sample rate (computed once).
  IRef<TkyxMath::tZUQ::iBMH> ZUQ_BMHGet() const;
  uint32_t SampleRate__HzGet() const { return FSampleRate__Hz; }
  // (i − pretrigger)/fs for the acquisition's N samples, in seconds.
  IRef<IkyxVectorOfDouble> TimeWindow_AcquisionGet() const { return FTimeWindow_Acquision; }
  // (i − (S − 1))/fs for the scope's S samples: the newest sample at 0 s.
  IRef<IkyxVectorOfDouble> TimeWindow_ScopeGet() const { return FTimeWindow_Scope; }
  // The bin frequencies k·fs/M, k = 0 … M/2, of the acquisition FFT (M the
  // smallest power of two at least N, at least 2), and the view without 0 Hz.
  IRef<IkyxVectorOfDouble> FrequencyWindow_AcquisionFullGet() const;
  IRef<IkyxVectorOfDouble> FrequencyWindow_AcquisionGet() const;
  // The tone frequencies of the multitone description, a new vector on each
  // call.
  IRef<IkyxVectorOfDouble> FrequencyWindow_ZUQGet() const;
  // As the acquisition axes, for the scope length.
  IRef<IkyxVectorOfDouble> FrequencyWindow_ScopeGet() const;
  IRef<IkyxVectorOfDouble> FrequencyWindow_ScopeFullGet() const;
  double THD_MainFrequency__HzGet() const { return FTHD_MainFrequency__Hz; }
  const TkyxRange<double>& THD_MainFrequency__HzRangeGet() const { return FTHD_MainFrequency__HzRange; }
  // The bin frequencies of the distortion FFT (M = FFTSizeOf(N)), without and
  // with 0 Hz.
  IRef<IkyxVectorOfDouble> FrequencyWindow_AcquisionTHDGet() const;
  IRef<IkyxVectorOfDouble> FrequencyWindow_AcquisionTHDFullGet() const;
  double Impedance_R_cal_input__OhmGet() const { return FImpedance_R_cal_input__Ohm; }
  double Impedance_R_sense__OhmGet() const { return FImpedance_R_sense__Ohm; }
  int32_t PeakAbsFSTimeWeighting__samplesGet() const { return FPeakAbsFSTimeWeighting__samples; }
  int32_t PeakAbsTimeWeighting__samplesGet() const { return FPeakAbsTimeWeighting__samples; }
  int32_t IRW_Pretriggering__samplesGet() const { return FIRW_Pretriggering__samples; }
  // (i − IRW pretrigger)/fs for IRW window plus IRW pretrigger samples; empty
  // without an IRW window.
  IRef<IkyxVectorOfDouble> IRW_TimeWindowGet() const { return FIRW_TimeWindow; }

  // The kept correction axis of the channel, or the empty vector.
  IRef<IkyxVectorOfDouble> _FrequencyWindow_AcquisionCorrectedGet(int32_t AChannelIndex) const;

  // The instance and the axes computed so far, in bytes (the dictionaries
  // and the multitone description are not counted).
  int64_t MemSizeCalculate() const;

private:
  _tReferenceBuffers() = default;

  mutable IRef<TkyxMath::tZUQ::iBMH> FZUQ_BMH;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_AcquisionFull;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_Acquision;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_Scope;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_ScopeFull;
  int32_t FPretrigger__samples = 0;
  uint32_t FSampleRate__Hz = 0;
  IRef<IkyxVectorOfDouble> FTimeWindow_Acquision;
  IRef<IkyxVectorOfDouble> FTimeWindow_Scope;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_AcquisionTHD;
  mutable IRef<IkyxVectorOfDouble> FFrequencyWindow_AcquisionTHDFull;
  double FTHD_MainFrequency__Hz = 0.0;
  TkyxRange<double> FTHD_MainFrequency__HzRange;
  double FImpedance_R_sense__Ohm = 0.0;
  double FImpedance_R_cal_input__Ohm = 0.0;
  _tSpectrumDataSet::tItems FSpectrumCorrections;
  _tSpectrumDataSet::tItems FImpedanceRefs;
  int32_t FPeakAbsFSTimeWeighting__samples = 0;
  int32_t FPeakAbsTimeWeighting__samples = 0;
  int32_t FIRW_Pretriggering__samples = 0;
  IRef<IkyxVectorOfDouble> FIRW_TimeWindow;
};

}  // namespace kyx::BufferClient_RTA
