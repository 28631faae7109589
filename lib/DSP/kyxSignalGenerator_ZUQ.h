#pragma once
// The product's own stored test signals: short WAV recordings compiled into
// the program as raw-data resources ("ZUQ1" to "ZUQ6", and "ZUQ1_44100", the
// multitone BMH stored for 44100 Hz), and the generator that plays one of
// them in an endless loop at the properties' sample rate.
//
//   auto* g = Create<TkyxSignalGenerator_ZUQ>();
//   g->PropertiesGet()->SampleRateSet(48000);
//   g->SignalKindSet(kyxzuqskRB_high);
//   g->PropertiesUpdate(g->PropertiesGet());   // loads here, off the render path
//   g->PeriodLength();                          // 638
//   g->SamplesGet(block, 960, false);           // loops the period, allocates nothing
//
// At 48000 Hz the stored data play as they are; for another rate a variant
// stored for that rate is used when there is one, else the multitone BMH
// comes from its description for the rate (kyxMath_ZUQ) and every other kind
// is resampled from the 48 kHz data. A loaded signal stays until the kind or
// the whole-hertz rate differs from what it was made for: changes in the
// properties take effect at the next PropertiesUpdate or Reset, a change
// through SignalKindSet at once.
//
// Loading the module installs the loader through which the multitone
// description reads the stored BMH period (ZUQ_StoredSignalLoaderSlot).
// Reading resources is safe from any thread; a generator, like every
// generator, is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/DSP/kyxSignalGenerators.h"

namespace kyx {

// A stored WAV resource as the reader delivers it: always 16-bit stereo.
struct TkyxZUQWaveData {
  // FrameCount × 2 interleaved samples: a mono or multichannel resource
  // carries its first channel on both channels.
  std::vector<int16_t> Frames;
  uint32_t FrameCount = 0;
  // The resource's own rate (nSamplesPerSec).
  uint32_t SampleRate = 0;
};

// One loaded stored signal.
struct TkyxZUQSignalRC {
  // The kind loaded; 255 when reset.
  TkyxZUQSignalKind SignalKind = TkyxZUQSignalKind(255);
  // The rate of the resource that was loaded; 0: nothing loaded.
  uint32_t SampleRate = 0;
  // The first channel scaled by 1 / 32767 (-32768 becomes -1.0000305).
  // Shared, never changed once made: a generator plays it without a copy.
  std::shared_ptr<const std::vector<double>> Samples;

  // Reads the kind's resource for the preferred rate (ResourceRead) and
  // scales its first channel. Raises what ResourceRead raises.
  static TkyxZUQSignalRC Create(TkyxZUQSignalKind ASignalKind, uint32_t ASampleRatePreferred);
  // SampleRate is not 0 and there is at least one sample.
  bool IsLoaded() const;
  void Reset();
  // The number of samples (0 when there are none).
  size_t SamplesCount() const { return Samples ? Samples->size() : 0; }

  // The resource name of a kind: "ZUQ1" for kyxzuqskBMH to "ZUQ6" for
  // kyxzuqskRB_high. A value outside the kinds raises
  // EkyxCaseExpressionNotHandled.
  static std::string ResourceNameGet(TkyxZUQSignalKind ASignalKind);
  // The kind's resource for a preferred rate: for a rate other than 48000
  // the variant "<name>_<rate>" when it exists, else the kind's own
  // resource, which must exist (EResNotFound "Resource %s not found").
  static TkyxZUQWaveData ResourceRead(TkyxZUQSignalKind ASignalKind, uint32_t ASampleRatePreferred);
  // The resource of that name (EResNotFound when there is none), read by
  // WaveRead.
  static TkyxZUQWaveData ResourceRead(std::string_view AResourceName);
  // Reads a WAV image. The RIFF reader's own errors pass unchanged; then
  // EReadError "Invalid resource: " followed by the first failed check of:
  // "Not a WAVE file", "Chunk 'fmt' could not be found.", "The 'fmt' chunk
  // size is not yet supported.", "The file's SubFormat <GUID>is not yet
  // supported.", "Format Tag is not yet supported.", "Chunk 'data' could not
  // be found.", "Invalid size of 'data' chunk." (also for a block align of
  // 0), "The 'fact' chunk data encountered are not yet supported.". Data
  // that is not 16-bit stereo PCM goes through the sample converters:
  // EReadError "Failed to initialize converter" when no converter exists or
  // the block align disagrees with the format's frame size, "Failed to
  // convert samples" when converting fails (no prefix on these two).
  static TkyxZUQWaveData WaveRead(std::string_view ABytes);
};

// Plays one stored signal in an endless loop (see the top of this file).
class TkyxSignalGenerator_ZUQ : public TkyxSignalGeneratorBase {
  KYX_DECLARE_CLASS(TkyxSignalGenerator_ZUQ, TkyxSignalGeneratorBase)
public:
  TkyxSignalGenerator_ZUQ();
  ~TkyxSignalGenerator_ZUQ() override;

  // The length of one period at the playing rate; loads the signal first
  // when none is loaded (a loaded signal holds at least one sample:
  // assertion).
  int32_t PeriodDuration_samplesGet() override;
  // The base's, then drops a signal that no longer matches the properties
  // and loads the signal when none is loaded.
  void PropertiesUpdate(TkyxSignalGeneratorProperties* AProperties) override;
  // Restarts at the first sample and drops a signal that no longer matches
  // the properties (the next PeriodLength or fill loads it again).
  void Reset() override;

  // The properties' ZUQSignalKind; setting a different kind drops the
  // loaded signal at once.
  TkyxZUQSignalKind SignalKind() { return PropertiesGet()->ZUQSignalKind(); }
  void SignalKindSet(TkyxZUQSignalKind AValue);
  int32_t PeriodLengthGet();
  int32_t PeriodLength() { return PeriodLengthGet(); }

  // The signal as loaded from its resource.
  const TkyxZUQSignalRC& RCSignal() const { return FRCSignal; }
  // One period at the playing rate (FRCSignal's samples themselves when the
  // rates agree); empty while nothing is loaded.
  const std::shared_ptr<const std::vector<double>>& Samples() const { return FSamples; }
  // The rate Samples was made for.
  int32_t Samples_SampleRate() const { return FSamples_SampleRate; }

protected:
  // Sample j of the block is Volume × Samples[(SamplesProcessed + j) mod
  // PeriodLength]. Loads first when nothing is loaded; otherwise allocates
  // nothing.
  void SamplesGenerate(double* ASamples, uint32_t ACount) override;

private:
  void ReleaseCheck();
  void LoadCheck();

  TkyxZUQSignalRC FRCSignal;
  // Shared ownership with FRCSignal.Samples: dropping either never leaves
  // the other without its data.
  std::shared_ptr<const std::vector<double>> FSamples;
  int32_t FSamples_SampleRate = 0;
};

}  // namespace kyx
