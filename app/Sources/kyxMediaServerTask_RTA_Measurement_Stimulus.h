#pragma once
// The stimulus set-up helpers of the real-time measurement task: four
// routines that every measurement uses to prepare its stimulus on the task's
// generator stream source. They configure the source for a signal kind,
// frequency and period; give the default period length of a kind in
// samples; render the stimulus into a vector (the reference the response is
// compared with); and give the stimulus spectrum as a function of frequency.
//
//   GeneratorSignalSetup(gen, gsSine, 1000, 0, 48000, true);
//   IRef<IkyxVectorOfDouble> s = StimulusVectorGet(gen);          // one period
//   TkyxMath::tComplex::tFunc S = StimulusSpectrumFuncGet(gen, s, processor);
//   int32_t n = RTAGeneratorPeriodDurationDefault__samplesGet(gen, gsZUQ, 1, 48000);
//
// The rate R of a routine is the source's sample rate, or the given default
// while the source has none. Durations become sample counts by the rate's
// rule (TkyxSampleRate::SampleCountOf__msC). Broken contracts (a missing
// object, a zero frequency, a rate not above 0, an empty stimulus) fail
// internal consistency checks (EAssertionFailed).
//
// User-interface thread only: the routines change the source's generator
// properties in place and hand them to the generator (PropertiesUpdate).

#include <cstdint>

#include "app/Sources/GeneratorSignalDefs.h"
#include "lib/Math/kyxMathTypes.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxVectorOfDouble;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSource_RTAClient_Generator;

// Configures ARTAGenerator for AGeneratorSignal: the kind's generator class
// from the signal table, the generator's SampleRate R, the kind's own
// properties (duty cycle and staircase of the rectangles, sweep law, range
// and direction, phase π for the sine burst), the frequency limited to
// 1 .. 24000 Hz (the cosine burst's base frequency with ratio 5 instead),
// SampleCount = the samples of APeriodDuration__ms when there are any, and
// the source's PeriodDuration__ms: APeriodDuration__ms, raised to 1.5 signal
// periods for the sine bursts and to whole signal periods covering 20 ms for
// the rectangle bursts; the generator's own period for ZUQ, the sweeps and
// the chirp (the default period when APeriodDuration__ms gives no samples);
// the default period for the square-wave MLS. For gsMLS the MLS generator
// (the source's, or the one its wrapper holds) gets the polynomial degree
// whose sequence covers one period of AFrequency (ERangeError outside 3..29)
// and the period is the generator's. With ASilenceSampleCountReset every
// kind except the sweeps and the chirp loses its silence between periods.
// A source without a stream rate takes R first. AFrequency 0 (or NaN) and
// R not above 0 fail consistency checks before the source is touched.
void GeneratorSignalSetup(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator, TGeneratorSignal AGeneratorSignal,
                          double AFrequency, double APeriodDuration__ms, int32_t ASampleRateDefault,
                          bool ASilenceSampleCountReset);

// The default period length of AGeneratorSignal in samples at R (the
// source's rate, or ASampleRateDefault while it has none or there is no
// source): one signal period for the sines and rectangles and five base
// periods for the cosine burst (AFrequency in 1 .. R/2, else consistency
// checks); the BMH multitone period for gsZUQ; that period raised to a
// power of two for the sweeps and the chirp; the square-wave MLS period for
// AFrequency. gsTriangle, gsStep and gsMLS raise EkyxCaseExpressionNotHandled
// ("RTAGeneratorPeriodDurationDefault__samplesGet", "Invalid Signal Kind").
int32_t RTAGeneratorPeriodDurationDefault__samplesGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator,
                                                      TGeneratorSignal AGeneratorSignal, double AFrequency,
                                                      int32_t ASampleRateDefault);

// ACount samples of the source's signal from its start, in a new vector
// made as "stimulus"; the generator is reset before and after. ACount below
// 1 means the samples of the source's PeriodDuration__ms (when the source
// has a rate), else the generator's period. Source and generator must exist
// and the count must come out at least 1 (consistency checks).
IRef<IkyxVectorOfDouble> StimulusVectorGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator,
                                           int32_t ACount = 0);

// The spectrum of AStimulus (rendered from ARTAGenerator's signal) as a
// function of frequency, at the processor's rate (the generator's SampleRate
// while the processor has none): for a ZUQ generator the BMH multitone
// description's frequencies and its complex spectrum of AStimulus at its
// tones; for any other generator the real FFT of AStimulus zero-padded to
// the next power of two (at least 2) over the bin frequencies. Source,
// generator, processor and a non-empty AStimulus are required (consistency
// checks).
TkyxMath::tComplex::tFunc StimulusSpectrumFuncGet(TkyxMediaStreamSource_RTAClient_Generator* ARTAGenerator,
                                                  const IRef<IkyxVectorOfDouble>& AStimulus,
                                                  TkyxMediaStreamSink_BufferClient_RTA* AProcessor);

}  // namespace kyx
