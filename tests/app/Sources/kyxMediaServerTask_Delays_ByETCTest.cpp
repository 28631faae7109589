// The energy-time-curve delay method: the onset rule as a table; the lead
// of the reference curve against numpy (tests/reference/make_delays_etc.py);
// Init's Correction__samples on a hand-made reference, with and without the
// engine's services; the detection with its misses and counts; the status
// line.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByETCMLSTestSupport.h"

namespace kyx {
namespace {

using _tETCElement = TkyxMeasurement_DelayByETC::_tElement;
constexpr double CETCNaN = std::numeric_limits<double>::quiet_NaN();

// --- The onset rule -------------------------------------------------------------------

struct OnsetCase {
  const char* name;
  std::vector<double> curve;
  int32_t from;
  int32_t onset;  // -1: none
  double min, max;
  uint64_t minIndex, maxIndex;
};

TEST(DelayByETCOnset, RuleTable) {
  const OnsetCase cases[] = {
      // floor 0 + 0.1 × 10 = 1: 5 rises, 1 does not.
      {"rise", {0, 0, 0, 1, 5, 10, 8, 2}, 0, 4, 0, 10, 0, 5},
      {"rise from the pretrigger", {0, 0, 0, 1, 5, 10, 8, 2}, 3, 4, 0, 10, 0, 5},
      // Above the floor all the way back: the onset is the start index.
      {"rise reaches the start", {0, 0, 3, 4, 5, 10, 8, 2}, 2, 2, 0, 10, 0, 5},
      {"maximum at the start", {0, 0, 10, 4, 2}, 2, 2, 0, 10, 0, 2},
      // A sample exactly on the floor ends the rise.
      {"sample on the floor", {2, 2.8, 4, 10}, 0, 2, 2, 10, 0, 3},
      {"floor above zero", {2, 2, 2, 3, 6, 10, 2}, 0, 3, 2, 10, 0, 5},
      // Equal maxima: the first counts.
      {"equal maxima", {0, 1, 9, 2, 9, 0}, 0, 1, 0, 9, 0, 2},
      {"NaN skipped", {CETCNaN, 0, CETCNaN, 4, 10}, 0, 3, 0, 10, 1, 4},
      // The misses.
      {"negative minimum", {0, -0.001, 1, 5, 10}, 0, -1, -0.001, 10, 1, 4},
      {"maximum not above 4/3 of the minimum", {3, 3.5, 4, 3.9}, 0, -1, 3, 4, 0, 2},
      {"maximum exactly 4/3 of the minimum", {3, 3, 4, 3}, 0, -1, 3, 4, 0, 2},
      {"maximum before the start", {0, 10, 2, 1, 0}, 2, -1, 0, 10, 0, 1},
      {"flat", {1, 1, 1}, 0, -1, 1, 1, 0, 0},
      {"empty", {}, 0, -1, 0, 0, 0, 0},
      {"all NaN", {CETCNaN, CETCNaN}, 0, -1, 0, 0, 0, 0},
  };
  for (const OnsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    _tETCElement lo{-7, 7}, hi{-7, 7};
    EXPECT_EQ(TkyxMeasurement_DelayByETC::ETCOnsetFind(c.curve, c.from, lo, hi), c.onset);
    EXPECT_EQ(double(lo.Value), c.min);
    EXPECT_EQ(double(hi.Value), c.max);
    EXPECT_EQ(uint64_t(lo.Index), c.minIndex);
    EXPECT_EQ(uint64_t(hi.Index), c.maxIndex);
  }
  // 4/3 of the minimum just exceeded: an onset.
  _tETCElement lo, hi;
  EXPECT_EQ(TkyxMeasurement_DelayByETC::ETCOnsetFind(std::vector<double>{3, 3, 4.0001, 3}, 0, lo, hi), 2);
  // A negative start searches from 0, and no further back.
  EXPECT_EQ(TkyxMeasurement_DelayByETC::ETCOnsetFind(std::vector<double>{8, 9, 10, 0}, -3, lo, hi), 0);
}

// --- The reference lead against numpy -----------------------------------------------

struct ReferenceCase {
  int32_t N = 0;
  std::string kind;
  double parameter = 0;
  std::string delay;
  int32_t lead = 0;
};

std::vector<ReferenceCase> ReferenceLoad() {
  std::vector<ReferenceCase> result;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/delays_etc_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string tag;
    ReferenceCase c;
    fields >> tag >> c.N >> c.kind >> c.parameter >> c.delay >> c.lead;
    if (tag == "case" && !fields.fail()) result.push_back(c);
  }
  return result;
}

std::vector<double> ReferenceSignal(const ReferenceCase& c) {
  std::vector<double> x(static_cast<size_t>(c.N), 0.0);
  for (int32_t m = 0; m < c.N; ++m) {
    double& v = x[static_cast<size_t>(m)];
    if (c.kind == "impulse") v = m == 0 ? 1.0 : 0.0;
    else if (c.kind == "onepole") v = std::pow(c.parameter, m);
    else if (c.kind == "hann") v = m <= c.parameter ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * m / c.parameter) : 0.0;
  }
  return x;
}

// The real FFT of AX as a function over its bins at 48 kHz.
TkyxMath::tComplex::tFunc TransformOf(const std::vector<double>& AX) {
  return TkyxMath::f(TkyxMath::FFTFrequencies(48000, static_cast<uint32_t>(AX.size())).v,
                     TkyxMath::FFT(TkyxMath::v("x", AX).v).v);
}

// A delay of ADelay samples on the bins of an AN-point transform, times AScale.
TkyxMath::tComplex::tFunc DelayOf(int32_t AN, double ADelay, const std::vector<std::complex<double>>& AScale = {}) {
  const int32_t n = AN / 2 + 1;
  std::vector<TkyxComplexRecord> z(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    std::complex<double> c = std::polar(1.0, -2 * std::numbers::pi * k * ADelay / AN);
    if (!AScale.empty()) c *= AScale[static_cast<size_t>(k)];
    z[static_cast<size_t>(k)].Re = c.real();
    z[static_cast<size_t>(k)].Im = c.imag();
  }
  return TkyxMath::f(TkyxMath::FFTFrequencies(48000, static_cast<uint32_t>(AN)).v, TkyxMath::v("c", z).v);
}

TEST(DelayByETCReference, LeadMatchesNumpy) {
  const std::vector<ReferenceCase> cases = ReferenceLoad();
  ASSERT_GE(cases.size(), 30u) << "reference data missing";
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.N) + " " + c.kind + " " + std::to_string(c.parameter) + " D=" + c.delay);
    const TkyxMath::tComplex::tFunc correction =
        c.delay == "none" ? TkyxMath::tComplex::tFunc::Empty() : DelayOf(c.N, std::stod(c.delay));
    EXPECT_EQ(TkyxMeasurement_DelayByETC::ReferenceCorrection__samplesGet(TransformOf(ReferenceSignal(c)), correction),
              c.lead);
  }
}

TEST(DelayByETCReference, NoTransformNoLead) {
  const TkyxMath::tComplex::tFunc empty = TkyxMath::tComplex::tFunc::Empty();
  EXPECT_EQ(TkyxMeasurement_DelayByETC::ReferenceCorrection__samplesGet(empty, DelayOf(64, 3)), 0);
  // Two bins are not the 2^k + 1 bins of an FFT with k >= 1.
  EXPECT_EQ(TkyxMeasurement_DelayByETC::ReferenceCorrection__samplesGet(DelayOf(2, 0), empty), 0);
}

// --- The activity ----------------------------------------------------------------------

// A chirp stimulus source and a processor at 48 kHz, and the activity.
class DelayByETCActivity : public ::testing::Test {
protected:
  void SetUp() override {
    FGen = FRig.gen;
    FProcessor = FRig.processor;
    FETC.reset(Create<TkyxMeasurement_DelayByETC>());
    FETC->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
    FETC->GeneratorInit(FGen);
  }
  void TearDown() override { DelayByETC_EngineServices() = TkyxMeasurement_DelayByETC_EngineServices{}; }

  // The stimulus transform as Init makes it: one period, padded to the
  // default chirp period, scaled by √2 / volume.
  TkyxMath::tComplex::tFunc StimulusTransform() const {
    std::vector<double> x = StimulusVectorGet(FGen)->ToArray();
    const int32_t period = RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsChirp, 1000, 48000);
    if (static_cast<int32_t>(x.size()) < period / 2) x.resize(static_cast<size_t>(period), 0.0);
    for (double& v : x) v *= std::numbers::sqrt2 / FGen->VolumeGet();
    return StimulusSpectrumFuncGet(FGen, TkyxVectorOfDouble::CoCreate(x), FProcessor);
  }
  // The correction of an engine that divides the stimulus out, with a delay
  // of ADelay samples on top: the reference becomes a delayed impulse.
  void CorrectionSet(double ADelay) {
    const TkyxMath::tComplex::tFunc s = StimulusTransform();
    const IRef<IkyxVectorOfComplex> z = s.z.Value();
    const int32_t n = z->DimentionGet();
    std::vector<std::complex<double>> inverse(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      const TkyxComplexRecord c = z->ElementGet(k);
      inverse[static_cast<size_t>(k)] = 1.0 / std::complex<double>(c.Re, c.Im);
    }
    const TkyxMath::tComplex::tFunc correction = DelayOf(2 * (n - 1), ADelay, inverse);
    FProcessor->AcquisionSpectrumCorrectionsGet()->ItemSet(
        0, BufferClient_RTA::_tSpectrumData::Create(correction.x.Value(), correction.z.Value()));
  }
  // A curve slot on the processor's sETC binding.
  TkyxDataSlotVectorOfDouble* Curve(const std::vector<double>& AValues) {
    FSlot.reset(test::DelaysTestSlotOf(AValues));
    return FSlot.get();
  }
  TkyxMediaStreamSink_RTAClientDataSlotBinding* Binding() {
    TkyxMediaStreamSink_RTAClientDataSlotBinding* binding = FETC->ETCInputGet()->sETCGet();
    binding->DataSourceSet(FProcessor);
    return binding;
  }

  test::DelaysTestRig FRig{false};
  TkyxMediaStreamSource_RTAClient_Generator* FGen = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  std::unique_ptr<TkyxMeasurement_DelayByETC> FETC;
  std::unique_ptr<TkyxDataSlotVectorOfDouble> FSlot;
};

TEST_F(DelayByETCActivity, InitCorrectionOnHandMadeReference) {
  EXPECT_EQ(FETC->Correction__samplesGet(), 0);
  // An impulse's analytic curve rises one sample early (numpy: impulse, lead
  // 1); delayed by D it leads by 1 − D; too late to be searched, 0.
  for (const auto& [delay, lead] : std::vector<std::pair<double, int32_t>>{{0, 1}, {3, -2}, {-4, 5}, {-30, 0}}) {
    SCOPED_TRACE(delay);
    CorrectionSet(delay);
    FETC->Init(FProcessor, FGen);
    EXPECT_EQ(FETC->Correction__samplesGet(), lead);
  }
}

// The engine's services (here a stand-in) are called with the
// stimulus transform, gsSineSweep and no microphone outside a delay task.
struct EngineCall {
  int32_t count = 0;
  TGeneratorSignal signal = gsSine;
  bool microphone = true, calibration = true;
  int32_t bins = 0;
} GEngineCall;

void EngineCorrectionsApply(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, TGeneratorSignal ASignal,
                            const TkyxMath::tComplex::tFunc& AStimulus, bool AMicrophoneInclude,
                            bool ACalibrationInclude) {
  ++GEngineCall.count;
  GEngineCall.signal = ASignal;
  GEngineCall.microphone = AMicrophoneInclude;
  GEngineCall.calibration = ACalibrationInclude;
  GEngineCall.bins = AStimulus.z.ValueDimention();
  // As the engine does: the stimulus divided out.
  const TkyxMath::tComplex::tFunc inverse = 1.0 / AStimulus;
  AProcessor->AcquisionSpectrumCorrectionsGet()->ItemSet(
      0, BufferClient_RTA::_tSpectrumData::Create(inverse.x.Value(), inverse.z.Value()));
}

TEST_F(DelayByETCActivity, InitCallsTheEngineServices) {
  CorrectionSet(3);  // what the engine replaces
  DelayByETC_EngineServices().SpectrumCorrectionsApply = &EngineCorrectionsApply;
  GEngineCall = EngineCall{};
  FETC->Init(FProcessor, FGen);
  EXPECT_EQ(GEngineCall.count, 1);
  EXPECT_EQ(GEngineCall.signal, gsSineSweep);
  EXPECT_FALSE(GEngineCall.microphone);
  EXPECT_FALSE(GEngineCall.calibration);
  EXPECT_EQ(GEngineCall.bins, StimulusTransform().z.ValueDimention());
  EXPECT_EQ(FETC->Correction__samplesGet(), 1);
}

// Tasks need the clock service's timers: a manual clock that never moves.
class DelayByETCTask : public ::testing::Test {
protected:
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
};

// The microphone is included for the acoustical measurement of a delay
// task, and only for it.
TEST_F(DelayByETCTask, MicrophoneForTheAcousticalMeasurementOfADelayTask) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_Delays>(owner.get(), "mstDelays",
                                                                                          nullptr);
  task->ProcessorGet()->SampleRate__HzSet(48000);
  task->StimulusGet()->SampleRate__HzSet(48000);
  task->Params_AcousticalGet()->GeneratorGet()->SignalSet(gsChirp);
  task->Params_ElectricalGet()->GeneratorGet()->SignalSet(gsChirp);
  DelayByETC_EngineServices().SpectrumCorrectionsApply = &EngineCorrectionsApply;
  for (const bool acoustical : {false, true}) {
    SCOPED_TRACE(acoustical);
    auto* etc = dynamic_cast<TkyxMeasurement_DelayByETC*>(
        acoustical ? task->Measurement_AcousticalGet() : task->Measurement_ElectricalGet());
    ASSERT_NE(etc, nullptr);
    etc->GeneratorInit(task->StimulusGet());
    GEngineCall = EngineCall{};
    etc->Init(task->ProcessorGet(), task->StimulusGet());
    EXPECT_EQ(GEngineCall.count, 1);
    EXPECT_EQ(GEngineCall.microphone, acoustical);
    EXPECT_EQ(GEngineCall.calibration, acoustical);
  }
  DelayByETC_EngineServices() = TkyxMeasurement_DelayByETC_EngineServices{};
}

// The stimulus the engine's StimulusSpectrumGet receives.
std::vector<double> GStimulusSeen;

TkyxMath::tComplex::tFunc EngineStimulusSpectrumGet(TkyxMediaStreamSource_RTAClient_Generator* AStimulus,
                                                    const IRef<IkyxVectorOfDouble>& ASignal,
                                                    TkyxMediaStreamSink_BufferClient_RTA* AProcessor) {
  GStimulusSeen = ASignal->ToArray();
  return StimulusSpectrumFuncGet(AStimulus, ASignal, AProcessor);
}

// One period of the chirp, padded to the default period (32768 samples at
// 48 kHz) only when shorter than half of its transform size (also 32768),
// scaled by √2 / Volume; longer than the transform size is refused.
TEST_F(DelayByETCActivity, InitStimulusPaddedAndScaled) {
  struct Case {
    double period__ms, volume;
    size_t samples;  // of one period
    size_t padded;   // what the engine receives; 0: refused
    double scale;
  };
  const double r2 = std::numbers::sqrt2;
  const Case cases[] = {
      {20, 0.5, 960, 32768, r2 / 0.5},
      {341, 1, 16368, 32768, r2},       // 16 samples short of half
      {341.5, 1, 16392, 16392, r2},     // past half: as it is
      {682.5, 0.25, 32760, 32760, r2 / 0.25},
      {683, 1, 32784, 0, 0},            // longer than the transform
      {20, 0, 960, 32768, 1},           // silent: nothing to scale back
  };
  DelayByETC_EngineServices().StimulusSpectrumGet = &EngineStimulusSpectrumGet;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period__ms) + " ms, volume " + std::to_string(c.volume));
    GeneratorSignalSetup(FGen, gsChirp, 1000, c.period__ms, 48000, false);
    FGen->VolumeSet(c.volume);
    const std::vector<double> period = StimulusVectorGet(FGen)->ToArray();
    ASSERT_EQ(period.size(), c.samples);
    GStimulusSeen.clear();
    if (c.padded == 0) {
      EXPECT_THROW(FETC->Init(FProcessor, FGen), EAssertionFailed);
      continue;
    }
    FETC->Init(FProcessor, FGen);
    ASSERT_EQ(GStimulusSeen.size(), c.padded);
    for (size_t i = 0; i < c.padded; ++i) {
      const double expected = i < period.size() ? period[i] * c.scale : 0.0;
      if (std::abs(GStimulusSeen[i] - expected) > 1e-12) {
        ADD_FAILURE() << "at " << i << ": " << GStimulusSeen[i] << " for " << expected;
        break;
      }
    }
  }
}

TEST_F(DelayByETCActivity, InitRequiresAChirp) {
  FETC->ParamsGet()->GeneratorGet()->SignalSet(gsSine);
  EXPECT_THROW(FETC->Init(FProcessor, FGen), EAssertionFailed);
}

TEST_F(DelayByETCActivity, DetectionAndMisses) {
  CorrectionSet(3);
  FETC->Init(FProcessor, FGen);
  ASSERT_EQ(FETC->Correction__samplesGet(), -2);
  FProcessor->PropertiesGet()->IRW_Pretriggering__msSet(1);  // i0 = 48
  FProcessor->PropertiesGet()->TriggerGet()->Pretriggering__msSet(3);
  FProcessor->TriggerGet()->_Reset(48000);  // the trigger's pretrigger: 144
  ASSERT_EQ(FProcessor->IRW_Pretriggering__samplesGet(), 48);
  ASSERT_EQ(FProcessor->TriggerGet()->DurationPretrigger__samplesGet(), 144);
  TkyxMediaStreamDelayFactor_Manual* factor = FETC->DelayFactorOrStubGet();

  // A curve whose rise starts at 48 + 144 + 250: 250 + (−2) samples.
  std::vector<double> curve(1000, 0.01);
  for (int32_t i = 442; i < 460; ++i) curve[static_cast<size_t>(i)] = 0.9;
  double delay = -5;
  factor->ActiveSet(true);
  EXPECT_TRUE(FETC->DelayDetect(Binding(), Curve(curve), delay));
  EXPECT_DOUBLE_EQ(delay, 248.0 / 48);
  EXPECT_DOUBLE_EQ(FETC->DelayByETC__msGet(), 248.0 / 48);
  EXPECT_EQ(uint64_t(FETC->ETCMaxGet().Index), 442u);
  EXPECT_EQ(FETC->MissedCountGet(), 0);
  EXPECT_EQ(FETC->ResponseCountGet(), 1);
  EXPECT_TRUE(factor->ActiveGet());

  struct Miss {
    const char* name;
    std::vector<double> curve;
  };
  std::vector<double> negative = curve;
  negative[10] = -1e-9;
  std::vector<double> floorHigh(1000, 0.7);
  floorHigh[500] = 0.9;  // 0.75 × 0.9 is below 0.7
  std::vector<double> early(1000, 0.01);
  early[47] = 0.9;  // before i0
  // Found, but before the trigger: a negative delay is a miss too.
  std::vector<double> beforeTrigger(1000, 0.01);
  beforeTrigger[100] = 0.9;
  const Miss misses[] = {{"negative minimum", negative},
                         {"maximum not above 4/3 of the minimum", floorHigh},
                         {"maximum before the IRW pretrigger", early},
                         {"before the trigger", beforeTrigger}};
  int32_t missed = 0;
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.name);
    factor->ActiveSet(true);
    EXPECT_FALSE(FETC->DelayDetect(Binding(), Curve(m.curve), delay));
    EXPECT_EQ(FETC->MissedCountGet(), ++missed);
    EXPECT_FALSE(factor->ActiveGet());
    EXPECT_LT(FETC->DelayByETC__msGet(), 0);
  }
  EXPECT_EQ(FETC->DelayByETC__msGet(), (100.0 - 144 - 48 - 2) / 48);
  EXPECT_EQ(FETC->ResponseCountGet(), 5);
  // The extremes of the missed curve are kept.
  EXPECT_EQ(uint64_t(FETC->ETCMaxGet().Index), 100u);
  // A detection clears the misses again.
  EXPECT_TRUE(FETC->DelayDetect(Binding(), Curve(curve), delay));
  EXPECT_EQ(FETC->MissedCountGet(), 0);
}

TEST_F(DelayByETCActivity, StatusLine) {
  EXPECT_EQ(FETC->StatusDetailsGet(), "ByETC: -1.000 (Min .. Max: 0.000 .. 0.000); Corr: 0");
  CorrectionSet(3);
  FETC->Init(FProcessor, FGen);
  std::vector<double> curve(200, 0.0126);
  curve[60] = 0.5;
  double delay = 0;
  FETC->DelayDetect(Binding(), Curve(curve), delay);  // i0 and the trigger's pretrigger are 0 here
  EXPECT_EQ(FETC->StatusDetailsGet(), "ByETC: 1.208 (Min .. Max: 0.013 .. 0.500); Corr: -2");
  FETC->Reset();
  EXPECT_EQ(FETC->StatusDetailsGet(), "ByETC: -1.000 (Min .. Max: 0.000 .. 0.000); Corr: -2");
}

TEST_F(DelayByETCActivity, AcquisitionFitsTheChirpTransform) {
  const int32_t period = RTAGeneratorPeriodDurationDefault__samplesGet(FGen, gsChirp, 1000, 48000);
  int32_t size = 2;
  while (size < period) size *= 2;
  std::unique_ptr<TkyxMeasurement_CustomDelay::_tTiming> timing(Create<TkyxMeasurement_CustomDelay::_tTiming>());
  FETC->TimingSet(timing.get());
  // The class defaults give 440 ms, within the transform.
  EXPECT_DOUBLE_EQ(FETC->AcquisitionDuration__msGet(FGen), std::min(440.0, size / 48.0));
  // The task's 1020 ms are more than the transform holds.
  timing->HardwareDelayHeadroom__msSet(500);
  timing->AcousticalDelayMax__msSet(200);
  ASSERT_GT(1020.0, size / 48.0);
  EXPECT_DOUBLE_EQ(FETC->AcquisitionDuration__msGet(FGen), size / 48.0);
  timing->HardwareDelayHeadroom__msSet(0);
  timing->AcousticalDelayMax__msSet(0);
  timing->ImpulseDurationMax__msSet(1);
  EXPECT_DOUBLE_EQ(FETC->AcquisitionDuration__msGet(FGen), (size / 2 + 1) / 48.0);
  FETC->TimingSet(nullptr);
}

// The processor set-up of one impulse, on a running task without
// endpoints: no weightings, the impulse-response window over the
// acquisition and centred in its transform.
TEST_F(DelayByETCTask, ProcessorSetUpForTheImpulseResponse) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
  auto* task = MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_RTA_Measurement>(owner.get(), processor,
                                                                                         stimulus);
  processor->SampleRate__HzSet(48000);
  stimulus->SampleRate__HzSet(48000);
  processor->BuffersInitializedNotify(960, 2);
  processor->StreamFormatChangedNotify(2, 48000, TkyxMediaFormat_WaveData::CoCreate<float>(2, 0));
  processor->StreamActiveNotify(true);
  std::unique_ptr<TkyxMeasurement_CustomDelay::_tTiming> timing(Create<TkyxMeasurement_CustomDelay::_tTiming>());
  // The default chirp at 48 kHz fills 32768 samples; 100 + 20 + 392 ms =
  // 24576 samples lie within its transform, whose centre leaves 4096 on
  // either side.
  ASSERT_EQ(RTAGeneratorPeriodDurationDefault__samplesGet(stimulus, gsChirp, 1000, 48000), 32768);
  timing->ImpulseDurationMax__msSet(392);
  std::unique_ptr<TkyxMeasurement_DelayByETC> etc(Create<TkyxMeasurement_DelayByETC>());
  etc->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
  etc->TimingSet(timing.get());
  TkyxMediaStreamRTAProperties* properties = processor->PropertiesGet();
  properties->RMSTimeWeighting__msSet(25);
  properties->PeakAbsTimeWeighting__msSet(5);
  properties->DCTimeWeighting__msSet(25);

  etc->Start(task, nullptr);
  processor->OnFlushGet()(processor);  // the first impulse
  EXPECT_EQ(properties->TriggerGet()->Acquision__msGet(), 512);
  EXPECT_EQ(properties->RMSTimeWeighting__msGet(), 0);
  EXPECT_EQ(properties->PeakAbsTimeWeighting__msGet(), 0);
  EXPECT_EQ(properties->DCTimeWeighting__msGet(), 0);
  EXPECT_EQ(properties->IRW_TimeWindow__msGet(), 512);
  EXPECT_DOUBLE_EQ(properties->IRW_Pretriggering__msGet(), 4096 / 48.0);
  EXPECT_EQ(processor->IRW_Pretriggering__samplesGet(), 4096);
  EXPECT_EQ(etc->ETCInputGet()->DataSourceGet(), processor);
  etc->Cancel();
  processor->StreamActiveNotify(false);
  etc->TimingSet(nullptr);
}

}  // namespace
}  // namespace kyx
