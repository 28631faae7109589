#pragma once
// The program's own fast Fourier transform: a radix-2 decimation-in-time FFT
// of power-of-two size N for real blocks (TkyxTransform_FFTr) and a plain
// in-place complex FFT (FFTInPlace).
//
// A transform object owns one work buffer of N complex values and borrows
// the tables that depend only on N (bit-reversal tables, twiddles, butterfly
// schedule) from a process-wide cache, so creating many transforms of one
// size is cheap and the tables are built once. A transform is used by one
// thread at a time; the shared tables are read-only and serve every thread.
//
//   TkyxTransform_FFTr fft(1024, 1, 1);
//   std::vector<TkyxComplexRecord> spectrum(513);
//   fft.Process(int32_t(signal.size()), signal.data(), spectrum.data(), 513, 0);
//   fft.ProcessInverse(spectrum.data(), signal.data(), 1024, 513, 0);
//
// Conventions. Forward: X[k] = sum over n of y[n]·exp(−2πi·k·n/N), unscaled,
// where y is the loaded block (the samples zero-padded to N, optionally
// rotated, reversed, windowed, mean removed or periodically extended).
// AFFTSize, the number of bins written, is −1 (meaning N), N/2+1 or N.
// Inverse: x[n] = (AScaleFactor/N)·sum over k of X[k]·exp(+2πi·k·n/N), from
// N bins or from N/2+1 bins (the rest by conjugate symmetry); ASignalLength
// samples are written (−1 means N; 1 < ASignalLength ≤ N). A circular shift s
// of an inverse (|s| ≤ N/2) makes output i hold x[(i − s) mod N]; a shift of a
// forward load (−N/2 ≤ s ≤ N/2) places input i at position (i + s) mod N.
// With more than one channel the signal or spectrum lives interleaved: value
// i of the channel is read or written at index i·ChannelCount.
//
// Work-buffer convention: every value z is stored with its parts exchanged,
// (Im z, Re z); the butterflies use twiddles exp(+iθ) on stored values, which
// amounts to the negative exponent of the forward transform. Violated
// preconditions fail assertions (module kyxFFTUtils).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "lib/Common/kyxTypes.h"

namespace kyx {

// The per-stage constants of the butterfly schedule; the stage with group
// length L has half length h = L/2.
struct TkyxFFTransformStepData {
  // (−2·sin²(θ/2), sin θ) with θ = 2π/L: the twiddle recurrence's factor.
  TkyxComplexRecord wp;
  // h+1 twiddles; w[0] = (0, 0) is never used, w[j] ≈ exp(+2πi(j−1)/L).
  std::vector<TkyxComplexRecordT<double>> w;
  // Distance between group starts, in real values (2L).
  int32_t Step = 0;
  // Number of twiddles of the stage (h).
  int32_t wIndexMax = 0;
  // Distance between a butterfly's inputs, in real values (L).
  int32_t IndexOffset = 0;
};

// One butterfly of the schedule.
struct TkyxFFTransformInstruction_TExtended {
  const TkyxComplexRecord* pW = nullptr;
  int32_t Index1 = 0;  // upper input, in complex values
  int32_t Index2 = 0;  // lower input, Index1 + h

  // AIndex1 and AOffset are counted in real values (two per complex value).
  static TkyxFFTransformInstruction_TExtended Of_(const TkyxComplexRecord* ApW, int32_t AIndex1, int32_t AOffset);
  // a' = a + w·b, b' = a − w·b on ABuffer[Index1], ABuffer[Index2].
  void Process(TkyxComplexRecord* ABuffer) const;
  // The same with the conjugate twiddle.
  void ProcessInverse(TkyxComplexRecord* ABuffer) const;
};

// The four helpers of the exchanged work-buffer layout.
void ReImSwap(const TkyxComplexRecord& ASrc, TkyxComplexRecord& ADst);
void ReImSwap_Re(double ASrc, TkyxComplexRecord& ADst);
void ReImSwap_Symmetric(const TkyxComplexRecord& ASrc, TkyxComplexRecord& ADst, TkyxComplexRecord& ADst_Conjugate);
void ReImSwap_Symmetric_Re(double ASrc, TkyxComplexRecord& ADst, TkyxComplexRecord& ADst_Conjugate);

class TkyxTransform_FFTr {
public:
  // The tables of one FFT size, shared by every transform of that size.
  class _tProcessor;
  // Interleaved positions of one channel among ChannelCount channels.
  class _tIndicesMapping;

  // A process-wide, reference-counted cache of shared objects keyed by an
  // integer (the FFT size for processors, the channel count for mappings).
  template <class T>
  class _tObjectCache {
  public:
    using _tItemCreateFunc = std::function<T*(int32_t AKey)>;
    // The cached item of AKey, created by ACreateFunc (under the cache's
    // lock) when there is none; each call takes one reference.
    static T* ItemGetForce(int32_t AKey, const _tItemCreateFunc& ACreateFunc);
    // Gives back one reference to AItem (which must be the item cached under
    // AKey) and clears AItem; the last reference frees the item. Nothing
    // when AItem is empty.
    static void ItemRelease(int32_t AKey, T*& AItem);
    // The number of holders of AKey's item, 0 when none is cached.
    static int32_t RefCountGet(int32_t AKey);
  };

  struct TIndicesMappings {
    _tIndicesMapping* Signal = nullptr;
    _tIndicesMapping* Spectrum = nullptr;
  };

  // AFFTSize must be a power of two; channel counts above 1 select
  // interleaved signal or spectrum arrays.
  TkyxTransform_FFTr(int32_t AFFTSize, int32_t ASignalChannelCount = 1, int32_t ASpectrumChannelCount = 1);
  ~TkyxTransform_FFTr();
  TkyxTransform_FFTr(const TkyxTransform_FFTr&) = delete;
  TkyxTransform_FFTr& operator=(const TkyxTransform_FFTr&) = delete;

  int32_t Dimention() const;
  const _tProcessor& Processor() const { return *FProcessor; }
  const TIndicesMappings& IndicesMapping() const { return FIndicesMapping; }

  // Forward transforms. ALength (and AWindowLength) must not exceed N.
  void Process(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1,
               int32_t ACircularShift = 0);
  // The loaded block sums to zero: m = sum/N is taken from every position,
  // the zero padding included.
  void Process_RemoveDC(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1,
                        int32_t ACircularShift = 0);
  // The block read backwards: y[N−1−i] = x[i].
  void ProcessReversed(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1);
  void ProcessReversed_RemoveDC(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT,
                                int32_t AFFTSize = -1);
  // y[i] = x[i]·w[i] for i < min(ALength, AWindowLength). With
  // APadding_PeriodLength P > 0 the block is first extended to the window
  // length by repeating its last P samples (ALength < AWindowLength and
  // ALength ≥ P are required).
  void ProcessWindowed(int32_t ALength, const double* ASignal, int32_t AWindowLength, const double* AWindow,
                       int32_t APadding_PeriodLength, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1);
  void ProcessWindowed_RemoveDC(int32_t ALength, const double* ASignal, int32_t AWindowLength, const double* AWindow,
                                int32_t APadding_PeriodLength, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1);
  // y[N−1−i] = x[i]·w[i]; the window itself is not reversed.
  void ProcessReversedWindowed(int32_t ALength, const double* ASignal, int32_t AWindowLength, const double* AWindow,
                               TkyxComplexRecord* AFFT, int32_t AFFTSize = -1);
  void ProcessReversedWindowed_RemoveDC(int32_t ALength, const double* ASignal, int32_t AWindowLength,
                                        const double* AWindow, TkyxComplexRecord* AFFT, int32_t AFFTSize = -1);

  // Inverse transforms; the real-output forms keep the real part.
  void ProcessInverse(const TkyxComplexRecord* AFFT, double* ASignal, int32_t ASignalLength = -1,
                      int32_t AFFTSize = -1, int32_t ACircularShift = 0);
  void ProcessInverseScale(double AScaleFactor, const TkyxComplexRecord* AFFT, double* ASignal,
                           int32_t ASignalLength = -1, int32_t AFFTSize = -1, int32_t ACircularShift = 0);
  void ProcessInverseScaleC(double AScaleFactor, const TkyxComplexRecord* AFFT, TkyxComplexRecord* ASignal,
                            int32_t ASignalLength = -1, int32_t AFFTSize = -1, int32_t ACircularShift = 0);
  // The inverse of the real-valued (zero-phase) spectrum AFFT_Re.
  void ProcessInverseScale_ZeroPhase(double AScaleFactor, const double* AFFT_Re, double* ASignal,
                                     int32_t ASignalLength = -1, int32_t AFFTSize = -1, int32_t ACircularShift = 0);

  // The bit-reversal permutation of size N, in place (AData holds N values).
  void Shuffle_(TkyxComplexRecord* AData) const;
  void Shuffle_(double* AData) const;

  // The memory this object holds: its own size plus the work buffer (the
  // shared tables are not counted); 0 for no object.
  static size_t MemSizeCalculate(const TkyxTransform_FFTr* ATransform);
  size_t MemSizeCalculate() const { return MemSizeCalculate(this); }

private:
  void Release() noexcept;

  std::vector<TkyxComplexRecord> FBuffer;
  _tProcessor* FProcessor = nullptr;
  TIndicesMappings FIndicesMapping;
};

class TkyxTransform_FFTr::_tProcessor {
public:
  // AFFTSize must be a power of two (assertion).
  explicit _tProcessor(int32_t AFFTSize);
  _tProcessor(const _tProcessor&) = delete;
  _tProcessor& operator=(const _tProcessor&) = delete;

  int32_t Dimention() const { return FDimention; }
  int32_t StepCount() const { return FStepCount; }
  const std::vector<TkyxFFTransformInstruction_TExtended>& Instructions() const { return FInstructions; }
  // (r, i) for every i < r = bit reversal of i, in ascending i.
  const std::vector<std::pair<int32_t, int32_t>>& ShuffleIndices() const { return FShuffleIndices; }
  // The work-buffer index of logical position p (its bit reversal).
  const std::vector<int32_t>& ShuffleIndices2() const { return FShuffleIndices2; }
  // The positions equal to their own bit reversal, ascending.
  const std::vector<int32_t>& NoShuffleIndices() const { return FNoShuffleIndices; }
  const std::vector<TkyxFFTransformStepData>& StepData() const { return FStepData; }

  // The butterfly passes over a loaded (bit-reversed) work buffer of N
  // values; they give exactly the results of running Instructions() in
  // order through TkyxFFTransformInstruction_TExtended::Process (or
  // ProcessInverse).
  void InstructionsProcess(TkyxComplexRecord* ABuffer) const;
  void InstructionsProcessInverse(TkyxComplexRecord* ABuffer) const;

  // Loaders: every one writes all N positions of ABuffer.
  void SignalToBuffer(const double* ASignal, int32_t ALength, TkyxComplexRecord* ABuffer,
                      const _tIndicesMapping* AIndices, bool ARemoveDC, int32_t ACircularShift) const;
  void SignalToBufferReversed(const double* ASignal, int32_t ALength, TkyxComplexRecord* ABuffer,
                              const _tIndicesMapping* AIndices, bool ARemoveDC) const;
  void SignalToBufferWindowed(const double* ASignal, int32_t ALength, const double* AWindow, int32_t AWindowLength,
                              TkyxComplexRecord* ABuffer, const _tIndicesMapping* AIndices, bool ARemoveDC,
                              int32_t APadding_PeriodLength, int32_t ACircularShift) const;
  void SignalToBufferReversedWindowed(const double* ASignal, int32_t ALength, const double* AWindow,
                                      int32_t AWindowLength, TkyxComplexRecord* ABuffer,
                                      const _tIndicesMapping* AIndices, bool ARemoveDC) const;
  // ALength is N (full spectrum) or N/2+1 (half, completed by symmetry).
  void SpectrumToBuffer(const TkyxComplexRecord* ASpectrum, int32_t ALength, TkyxComplexRecord* ABuffer,
                        const _tIndicesMapping* AIndices) const;
  void SpectrumReToBuffer(const double* ASpectrum_Re, int32_t ALength, TkyxComplexRecord* ABuffer,
                          const _tIndicesMapping* AIndices) const;

  // Unloaders.
  void SpectrumFromBuffer(const TkyxComplexRecord* ABuffer, int32_t ALength, TkyxComplexRecord* ASpectrum,
                          const _tIndicesMapping* AIndices) const;
  void SignalFromBuffer(const TkyxComplexRecord* ABuffer, double* ASignal, int32_t ALength, double AScaleFactor,
                        const _tIndicesMapping* AIndices, int32_t ACircularShift) const;
  void SignalFromBufferC(const TkyxComplexRecord* ABuffer, TkyxComplexRecord* ASignal, int32_t ALength,
                         double AScaleFactor, const _tIndicesMapping* AIndices, int32_t ACircularShift) const;

private:
  // SignalToBuffer's plain case: samples (minus AMean) then APadding, in
  // bit-reversed order.
  void LoadBitReversed(const double* ASignal, int32_t ALength, double AMean, double APadding,
                       TkyxComplexRecord* ABuffer) const;

  int32_t FDimention = 0;
  std::vector<TkyxFFTransformInstruction_TExtended> FInstructions;
  std::vector<std::pair<int32_t, int32_t>> FShuffleIndices;
  std::vector<int32_t> FShuffleIndices2;
  std::vector<int32_t> FNoShuffleIndices;
  int32_t FStepCount = 0;
  std::vector<TkyxFFTransformStepData> FStepData;
  // Per stage, the twiddles w[1..h] laid out for the vector passes:
  // 2h doubles (Re, Re) followed by 2h doubles (−Im, Im).
  std::vector<std::vector<double>> FTwiddleSplit;
};

class TkyxTransform_FFTr::_tIndicesMapping {
public:
  // AChannelCount > 1 and ASize ≥ 1 (assertions).
  _tIndicesMapping(int32_t AChannelCount, int32_t ASize);

  // 1 when asked of no mapping.
  static int32_t ChannelCountOf(const _tIndicesMapping* AMapping) { return AMapping ? AMapping->FChannelCount : 1; }
  int32_t ChannelCount() const { return FChannelCount; }
  int32_t Size() const { return FSize; }
  // AIndex·ChannelCount, from the table below Size and computed beyond.
  int32_t PositionGet(int32_t AIndex) const;

private:
  int32_t FChannelCount = 0;
  int32_t FSize = 0;
  std::vector<int32_t> FPositions;
};

// Power-of-two test of the FFT sizes: log2 taken in single precision and
// rounded, compared back in double precision.
bool FFTSizeIsPowerOf2(int32_t ASize, int32_t* AExponent = nullptr);

// In-place forward transform of ACount complex values stored as 2·ACount
// doubles (real, imaginary, ...): X[k] = sum of x[n]·exp(−2πi·k·n/N),
// unscaled. A count that is not a power of two raises Exception("FFT size
// should be power of 2") and leaves the data untouched.
void FFTInPlace(int32_t ACount, double* AData);

}  // namespace kyx
