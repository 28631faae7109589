/*
 * Plays one pseudo-random sequence out of a render pin, takes back what a capture pin recorded and
 * reports the delay and gain between the two for each channel. The options are parsed first, the
 * card description is then made from them, and the run generates the sequence, converts it to the
 * pin's sample format and hands the bytes to ksDumpLoopback_Stream. The captured bytes are
 * converted back to doubles and split by channel for the correlation. Both directions share one
 * table of converters, whose container sizes must agree with ksDumpLoopback_BytesPerSample.
 */
#include "tools/kyx-ksdump/ksDumpLoopback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/Math/kyxFFTUtils.h"
#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tools/kyx-ksdump/ksDumpLoopbackStream.h"
#include "tools/rig/kyxRigCorrelation.h"
#include "tools/rig/kyxRigOptions.h"

namespace kyx {

namespace {

// −6 dBFS: room for up to +6 dB of gain in the device under test before the
// capture clips.
constexpr double CksDumpLoopback_Volume = 0.5;
// The --seconds message repeats this limit as text, so the two change together. At 768000 Hz it
// allows 46,080,000 frames, which fits the 32-bit count given to SamplesGet.
constexpr double CksDumpLoopback_SecondsMax = 60;

// Both buffer descriptions are made for one channel, and AToPin picks the direction. AFormat must
// be one of the four cases: for another value both class references would stay null and be
// dereferenced at the end.
std::unique_ptr<TkyxMediaFormatConverter_OrdinalToOrdinal> ksDumpLoopback_Converter(TksDumpLoopbackFormat AFormat,
                                                                                    bool AToPin) {
  const TkyxMediaFormat_Fixed_BufferInfo doubles =
      TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(TypeInfo<double>(), 1, 0);
  TkyxMediaFormat_Fixed_BufferInfo pin{};
  TkyxMediaFormatConverterClass toPin = nullptr;
  TkyxMediaFormatConverterClass fromPin = nullptr;
  switch (AFormat) {
    case ksdlfPCM16:
      pin = TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(16, 1, 2, 0);
      toPin = TkyxMediaFormatConverter_IEEEbin64_To_Int16PCM::ClassRef();
      fromPin = TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64::ClassRef();
      break;
    case ksdlfPCM24:
      // The 3 is the container size and must match what ksDumpLoopback_BytesPerSample returns for
      // this format, because the callers size their buffers from that function.
      pin = TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(24, 1, 3, 0);
      toPin = TkyxMediaFormatConverter_IEEEbin64_To_Int24PCM::ClassRef();
      fromPin = TkyxMediaFormatConverter_Int24PCM_To_IEEEbin64::ClassRef();
      break;
    case ksdlfPCM32:
      pin = TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(32, 1, 4, 0);
      toPin = TkyxMediaFormatConverter_IEEEbin64_To_Int32PCM::ClassRef();
      fromPin = TkyxMediaFormatConverter_Int32PCM_To_IEEEbin64::ClassRef();
      break;
    case ksdlfFloat32:
      // Takes up 4 bytes just as pcm32 does, so the size cannot tell the two apart; the type
      // information and the converter classes do.
      pin = TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(TypeInfo<float>(), 1, 0);
      toPin = TkyxMediaFormatConverter_IEEEbin64_to_IEEEbin32::ClassRef();
      fromPin = TkyxMediaFormatConverter_IEEEbin32_to_IEEEbin64::ClassRef();
      break;
  }
  return std::unique_ptr<TkyxMediaFormatConverter_OrdinalToOrdinal>(AToPin ? toPin->Create(doubles, pin)
                                                                           : fromPin->Create(pin, doubles));
}

// Samples, interleaved, as the pin carries them; the converters treat the
// run as one channel, which is the same sample for sample.
std::vector<uint8_t> ksDumpLoopback_ToPin(TksDumpLoopbackFormat AFormat, const std::vector<double>& ASamples) {
  const uint32_t bytes = ksDumpLoopback_BytesPerSample(AFormat);
  std::vector<uint8_t> result(ASamples.size() * bytes);
  // An empty vector may have a null data pointer, so the converter is not called with it.
  if (ASamples.empty()) return result;
  OleCheck(ksDumpLoopback_Converter(AFormat, true)
               ->Convert(ASamples.data(), uint32_t(ASamples.size() * sizeof(double)), result.data(),
                         uint32_t(result.size())));
  return result;
}

// The division drops an incomplete sample at the end: 7 bytes of pcm24 give 2 samples, and 6 bytes
// are passed to the converter.
std::vector<double> ksDumpLoopback_FromPin(TksDumpLoopbackFormat AFormat, const std::vector<uint8_t>& ABytes) {
  const uint32_t bytes = ksDumpLoopback_BytesPerSample(AFormat);
  std::vector<double> result(ABytes.size() / bytes);
  if (result.empty()) return result;
  OleCheck(ksDumpLoopback_Converter(AFormat, false)
               ->Convert(ABytes.data(), uint32_t(result.size() * bytes), result.data(),
                         uint32_t(result.size() * sizeof(double))));
  return result;
}

// Takes every AChannels-th sample, starting at AChannel: channel 1 of 2 is read from indexes 1, 3,
// 5 and so on. AChannels must not be 0, and AChannel must be below it.
std::vector<double> ksDumpLoopback_Channel(const std::vector<double>& AInterleaved, uint32_t AChannels,
                                           uint32_t AChannel) {
  std::vector<double> result(AInterleaved.size() / AChannels);
  for (size_t i = 0; i < result.size(); ++i) result[i] = AInterleaved[i * AChannels + AChannel];
  return result;
}

// Turns a linear factor into decibels with two decimals: 0.5 gives "-6.02". A factor of 0.9997 is
// about -0.0026 dB and would print with a minus sign, so it is set to 0 first. The factor must be
// above 0 for the logarithm.
std::string ksDumpLoopback_Gain(double AGain) {
  double dB = 20 * std::log10(AGain);
  // "-0.00" says nothing a "0.00" does not.
  if (std::fabs(dB) < 0.005) dB = 0;
  return Format("%.2f", {dB});
}

}  // namespace

// A new format needs a case here: the 0 for an unknown value would become a divisor in
// ksDumpLoopback_FromPin.
uint32_t ksDumpLoopback_BytesPerSample(TksDumpLoopbackFormat AFormat) {
  switch (AFormat) {
    case ksdlfPCM16: return 2;
    case ksdlfPCM24: return 3;
    case ksdlfPCM32:
    case ksdlfFloat32: return 4;
  }
  return 0;
}

// Holds because each format fills its container, pcm24 being packed into 3 bytes. A format with
// padding bits would need a table of its own.
uint32_t ksDumpLoopback_ValidBits(TksDumpLoopbackFormat AFormat) { return ksDumpLoopback_BytesPerSample(AFormat) * 8; }

// Reads the arguments as pairs of name and value and writes each into AOptions as it goes. A
// repeated option overwrites the earlier one, and after an error the pairs before it remain
// stored, so AOptions is to be used only after an empty answer.
std::string ksDumpLoopback_OptionsParse(const std::vector<std::string>& AArguments, TksDumpLoopbackOptions& AOptions) {
  for (size_t i = 0; i < AArguments.size(); ++i) {
    const std::string& name = AArguments[i];
    if (name.rfind("--", 0) != 0) return "unexpected argument " + name;
    if (i + 1 >= AArguments.size()) return name + " needs a value";
    // Steps over the value, so that the loop goes on with the next name. The value is taken as it
    // stands, even when it begins with "--".
    const std::string& value = AArguments[++i];
    if (name == "--render") {
      AOptions.Render = value;
    } else if (name == "--capture") {
      AOptions.Capture = value;
    } else if (name == "--rate") {
      if (!kyxRig_NumberParse(value, AOptions.Rate) || AOptions.Rate < 1000 || AOptions.Rate > 768000)
        return "--rate takes a sample rate in Hz from 1000 to 768000, not " + value;
    } else if (name == "--channels") {
      if (!kyxRig_NumberParse(value, AOptions.Channels) || AOptions.Channels < 1 || AOptions.Channels > 32)
        return "--channels takes a count from 1 to 32, not " + value;
    } else if (name == "--format") {
      if (value == "pcm16") AOptions.Format = ksdlfPCM16;
      else if (value == "pcm24") AOptions.Format = ksdlfPCM24;
      else if (value == "pcm32") AOptions.Format = ksdlfPCM32;
      else if (value == "float32") AOptions.Format = ksdlfFloat32;
      else return "--format takes pcm16, pcm24, pcm32 or float32, not " + value;
    } else if (name == "--mode") {
      if (value == "block") AOptions.Mode = ksdlmBlock;
      else if (value == "rt") AOptions.Mode = ksdlmRealTime;
      else return "--mode takes block or rt, not " + value;
    } else if (name == "--clock") {
      if (value == "manual") AOptions.Clock = ksdlcManual;
      else if (value == "real") AOptions.Clock = ksdlcReal;
      else return "--clock takes manual or real, not " + value;
    } else if (name == "--dut") {
      // Parsed here just to report a bad description before anything is opened. The text itself is
      // kept, and ksDumpLoopback_Stream parses it again.
      try {
        (void)kyxVirtualCardDUT_Parse(value);
      } catch (const Exception& e) {
        return "--dut: " + e.Message();
      }
      AOptions.DUT = value;
    } else if (name == "--seconds") {
      // The negated comparison also refuses a NaN, which a test for "<= 0" would let through.
      if (!kyxRig_NumberParse(value, AOptions.Seconds) || !(AOptions.Seconds > 0) ||
          AOptions.Seconds > CksDumpLoopback_SecondsMax)
        return "--seconds takes a duration above 0 and up to 60, not " + value;
    } else if (name == "--dump") {
      AOptions.DumpPath = value;
    } else {
      return "unknown option " + name;
    }
  }
  // Checked after the loop because it needs both values, whichever came first: 0.001 s at 1000 Hz
  // is 1 frame and is refused, 0.002 s is 2 and passes.
  if (uint64_t(std::llround(AOptions.Seconds * AOptions.Rate)) < 2)
    return "--seconds gives fewer than two frames at this rate";
  return {};
}

// Of the options, the mode alone shapes the description; ksDumpLoopback_Stream sets the clock and
// the device under test on the card itself.
TkyxVirtualCardDescription ksDumpLoopback_CardDescription(const TksDumpLoopbackOptions& AOptions) {
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription();
  // A pin that lists looped streaming gets the real-time pin I/O; without
  // it the pin streams in parts.
  if (AOptions.Mode == ksdlmBlock)
    kyxVirtualCard_LoopedStreamingRemove(description);
  return description;
}

int ksDumpLoopback_Run(const TksDumpLoopbackOptions& AOptions, TkyxVirtualCard& ACard) {
  // Rounds the same way as the check in ksDumpLoopback_OptionsParse, so options accepted there
  // give at least two frames.
  const uint64_t frames = uint64_t(std::llround(AOptions.Seconds * AOptions.Rate));
  const uint32_t channels = AOptions.Channels;
  // Every channel plays the same sequence, from the all-ones start state.
  TkyxSignalGenerator_MLS mls;
  mls.Init(TkyxMLSPolynomDegree(kyxRig_MLSDegree(frames)));
  mls.VolumeSet(CksDumpLoopback_Volume);
  std::vector<double> sequence(frames);
  mls.SamplesGet(sequence.data(), uint32_t(frames), false);
  std::vector<double> interleaved(frames * channels);
  // Frame i starts at i * channels: with 2 channels, frame 3 fills indexes 6 and 7.
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = sequence[i];
  const std::vector<uint8_t> render = ksDumpLoopback_ToPin(AOptions.Format, interleaved);

  TksDumpLoopbackStreamResult stream;
  if (!ksDumpLoopback_Stream(AOptions, ACard, render, frames, stream)) {
    std::fprintf(stderr, "kyx-ksdump: %s\n", stream.Error.c_str());
    return 1;
  }
  if (!AOptions.DumpPath.empty()) {
    // Written before the analysis, so a capture without any trace of the sequence can still be
    // examined. Binary mode keeps bytes that look like line ends unchanged.
    FILE* f = std::fopen(AOptions.DumpPath.c_str(), "wb");
    if (f == nullptr || std::fwrite(stream.Captured.data(), 1, stream.Captured.size(), f) != stream.Captured.size()) {
      if (f != nullptr) std::fclose(f);
      std::fprintf(stderr, "kyx-ksdump: cannot write %s\n", AOptions.DumpPath.c_str());
      return 1;
    }
    std::fclose(f);
  }

  // What the card was given, read back as the card reads it.
  const std::vector<double> rendered = ksDumpLoopback_FromPin(AOptions.Format, render);
  // A successful stream returns exactly the requested frames, so rendered and captured have equal
  // length and split into channels of equal length.
  const std::vector<double> captured = ksDumpLoopback_FromPin(AOptions.Format, stream.Captured);
  std::vector<TkyxRigEstimate> estimates;
  // Holds the transform's shared tables for every channel's estimate.
  const TkyxTransform_FFTr tables(kyxRig_EstimateSize(frames));
  for (uint32_t c = 0; c < channels; ++c)
    estimates.push_back(kyxRig_Estimate(ksDumpLoopback_Channel(rendered, channels, c),
                                        ksDumpLoopback_Channel(captured, channels, c)));
  std::string text;
  // Writes two lines whether or not a delay was found, so the number of output lines depends on
  // the channel count alone.
  auto estimateLines = [&text](const std::string& APrefix, const TkyxRigEstimate& AEstimate) {
    if (AEstimate.Found) {
      text += APrefix + Format("delay %d frames\n", {AEstimate.Delay});
      text += APrefix + "gain " + ksDumpLoopback_Gain(AEstimate.Gain) + " dB\n";
    } else {
      text += APrefix + "delay none\n";
      text += APrefix + "gain none\n";
    }
  };
  estimateLines("", estimates[0]);
  text += Format("overruns %d\n", {stream.Overruns});
  text += Format("discontinuities %d\n", {stream.Discontinuities});
  for (uint32_t c = 1; c < channels; ++c) estimateLines(Format("channel %d ", {c}), estimates[c]);
  std::fputs(text.c_str(), stdout);
  // Channel 0 decides the exit code. A further channel without a match prints "none" and leaves
  // the code at 0.
  if (!estimates[0].Found) {
    std::fprintf(stderr, "kyx-ksdump: the capture holds no trace of the rendered sequence\n");
    return 1;
  }
  return 0;
}

}  // namespace kyx
