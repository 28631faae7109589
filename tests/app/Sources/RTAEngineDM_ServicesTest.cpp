// The engine module's services for tools: the transfer function of a data
// line (analytic values); the electronics calibration per signal; the
// per-channel spectrum corrections against numpy
// (tests/reference/make_engine_corrections.py); the calibrated signal delay
// and the relative delay as tables, with the manual delay factors they set;
// the output level; the scale factors, the volts-to-pascals factor showing
// which way it goes (pascals per volt); and the energy-time-curve delay
// method reaching the services through its slot while the module exists.
//
// The services read the process-wide application entry, which lives in a
// child process: each case runs there with the modules started and a
// module made, and its expectations print from the child; the parent sees
// "ok" or what failed.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/Acoustics.h"
#include "app/Sources/Adapters.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/MicrophoneSensitivity.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Graphics.h"
#include "tests/app/Sources/ApplicationSettingsTestSupport.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByETCMLSTestSupport.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

using tServicesFunc = TkyxMath::tComplex::tFunc;
using tServicesComplex = std::complex<double>;

// ABody in a child process with the modules started, a manual clock that
// never moves and the engine module made, AAfter once the module is gone.
// The child's failed expectations print from the child; here the case
// fails with what went wrong.
void ServicesRunInChild(const std::function<void(TdmRTAEngine*)>& ABody, const std::function<void()>& AAfter = {}) {
  test::TTestHomeScope home;
  TApplicationFoldersCacheScope folders;
  const std::string report = ApplicationSettingsTestInChild(home.Root() + "/report", [&] {
    CommandLineArgsSet({"test_sources"});
    if (!TkyxUnitController::Instance()->InitializeUnits()) throw Exception("units failed");
    std::string out;
    try {
      IRef<TManualTimersClockService> clock{MakeRef<TManualTimersClockService>(
          MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
      TClockServiceScope scope{IRef<IClockService>(clock.get())};
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      ABody(engine.get());
      engine.reset();
      if (AAfter) AAfter();
      out = ::testing::Test::HasFailure() ? "expectations failed" : "ok";
    } catch (...) {
      // The child ends without flushing: what its expectations printed must go out first.
      std::fflush(stdout);
      throw;
    }
    std::fflush(stdout);
    TkyxUnitController::Instance()->FinalizeUnits();
    return out;
  });
  EXPECT_EQ(report, "ok");
}

TElectronicsCalibration* ServicesCalibration() { return ApplicationEntryGet()->Calibration(); }

TMicrophone* ServicesMicrophone() { return ApplicationEntryGet()->Settings()->Acoustics()->Microphone(); }

// The settings' microphone becomes a new microphone's copy.
void ServicesMicrophoneReset() {
  std::unique_ptr<TMicrophone> fresh(Create<TMicrophone>(nullptr));
  ApplicationEntryGet()->Settings()->Acoustics()->MicrophoneSet(fresh.get());
}

// A card with an input of AChannels channels, of which the first two are
// connected (stereo mask), and an output; both selected.
struct ServicesCards {
  TSoundcardInput* input = nullptr;
  TSoundcardOutput* output = nullptr;
};

ServicesCards ServicesCardsSelect(int32_t AChannels) {
  TSoundcardDeviceChannels* channels =
      SoundcardsTestCardSelect(ApplicationEntryGet()->Settings()->Electronics()).Input->Channels();
  channels->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
  for (int32_t i = 0; i < AChannels; ++i) channels->AddNew();
  return {ApplicationEntryGet()->SoundcardInput(), ApplicationEntryGet()->SoundcardOutput()};
}

IRef<IkyxVectorOfDouble> ServicesVector(const std::vector<double>& AValues) {
  return TkyxVectorOfDouble::CoCreate(AValues);
}

std::vector<tServicesComplex> ServicesValues(const IRef<IkyxVectorOfComplex>& AVector) {
  std::vector<tServicesComplex> out;
  for (int32_t k = 0; AVector && k < AVector->DimentionGet(); ++k) {
    const TkyxComplexRecord c = AVector->ElementGet(k);
    out.emplace_back(c.Re, c.Im);
  }
  return out;
}

tServicesFunc ServicesFuncOf(const std::vector<double>& AFrequencies, const std::vector<tServicesComplex>& AValues) {
  std::vector<TkyxComplexRecord> z;
  for (const tServicesComplex& c : AValues) z.push_back(TkyxComplexRecord(c.real(), c.imag()));
  return TkyxMath::f(TkyxMath::v("services.f", AFrequencies).v,
                     TkyxMath::v("services.z", std::span<const TkyxComplexRecord>(z)).v);
}

// Relative closeness of two complex vectors, element by element.
void ServicesExpectNear(const std::vector<tServicesComplex>& AActual, const std::vector<tServicesComplex>& AExpected,
                        double ATolerance) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t k = 0; k < AExpected.size(); ++k)
    EXPECT_LE(std::abs(AActual[k] - AExpected[k]), ATolerance * std::abs(AExpected[k])) << "bin " << k;
}

// --- The transfer function of a data line -------------------------------------------------

// Levels in dB and phases in degrees become complex values: 20 dB at 90°
// is 10i, -6.0206 dB at 180° about -0.5; the frequencies stay.
TEST(RTAEngineServicesTFOf, LevelAndPhaseBecomeComplexValues) {
  ApplicationSettingsTestModulesStart();
  std::unique_ptr<TElectronicsCalibration> calibration(Create<TElectronicsCalibration>(nullptr));
  const std::vector<double> f = {100, 1000, 5000, 9000};
  const std::vector<double> db = {0, 20, -20 * std::log10(2.0), -3};
  const std::vector<double> deg = {0, 90, 180, -45};
  TDataLine* line = calibration->SignalSpectrum()->ZUQ()->AddNew(
      clRed, 0, {ServicesVector(f), ServicesVector(db), ServicesVector(deg)}, {});
  const tServicesFunc tf = TdmRTAEngine::TFOf(line, 0, 1, 2);
  EXPECT_EQ(tf.x.ToArray(), f);
  const std::vector<tServicesComplex> expected = {
      {1, 0}, {0, 10}, {-0.5, 0}, std::polar(std::pow(10.0, -3 / 20.0), -std::numbers::pi / 4)};
  const std::vector<tServicesComplex> actual = ServicesValues(tf.z.Value());
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_LT(std::abs(actual[k] - expected[k]), 1e-12) << k;
  // The slots are named by the caller: magnitude and phase swapped read
  // the phases as levels.
  EXPECT_NEAR(std::abs(ServicesValues(TdmRTAEngine::TFOf(line, 0, 2, 1).z.Value())[1]), std::pow(10.0, 90 / 20.0),
              1e-9);
  EXPECT_THROW(TdmRTAEngine::TFOf(nullptr, 0, 1, 2), EAssertionFailed);
}

// --- Electronics calibration and spectrum corrections -------------------------------------

// The reference of make_engine_corrections.py.
struct ServicesCorrectionsReference {
  std::map<std::string, std::vector<double>> rows;
  std::vector<tServicesComplex> stimulus;
  // By "<microphone> <calibration>".
  std::map<std::string, std::vector<tServicesComplex>> corrections;

  static std::vector<tServicesComplex> Pairs(const std::vector<double>& AValues) {
    std::vector<tServicesComplex> out;
    for (size_t k = 0; k + 1 < AValues.size(); k += 2) out.emplace_back(AValues[k], AValues[k + 1]);
    return out;
  }

  bool Load() {
    std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/engine_corrections_reference.txt");
    std::string line, pending;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "case") {
        std::string m, c;
        words >> m >> c;
        pending = m + " " + c;
        continue;
      }
      std::vector<double> values;
      for (double v; words >> v;) values.push_back(v);
      if (key == "C")
        corrections[pending] = Pairs(values);
      else if (key == "stimulus")
        stimulus = Pairs(values);
      else
        rows[key] = values;
    }
    return !stimulus.empty() && corrections.size() == 4;
  }
};

// The calibration's line for gsSineSweep and the microphone's curve (read
// from its file, as the microphone settings load it).
void ServicesCurvesPut(const ServicesCorrectionsReference& AReference, const std::string& AFolder) {
  const auto& r = AReference.rows;
  ServicesCalibration()->SignalSpectrum()->SineSweep()->AddNew(
      clRed, 0,
      {ServicesVector(r.at("calibration_f")), ServicesVector(r.at("calibration_db")),
       ServicesVector(r.at("calibration_deg"))},
      {});
  const std::string path = AFolder + "/microphone.txt";
  {
    std::ofstream out(path);
    out.precision(17);
    for (size_t k = 0; k < r.at("microphone_f").size(); ++k)
      out << r.at("microphone_f")[k] << "\t" << r.at("microphone_db")[k] << "\t" << r.at("microphone_deg")[k] << "\n";
  }
  ServicesMicrophone()->Calibration()->Load(path);
}

// The calibration's transfer function for a signal: none without a line for
// it (other signals, an empty list, an empty line), else the line's.
TEST(RTAEngineServicesCalibration, OnlyASignalWithAMeasuredLine) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    tServicesFunc k;
    EXPECT_FALSE(AEngine->CalibrationGet(gsSineSweep, k));
    ServicesCalibration()->SignalSpectrum()->SineSweep()->AddNew(clRed, 0);
    EXPECT_FALSE(AEngine->CalibrationGet(gsSineSweep, k)) << "an empty line";
    ServicesCalibration()->SignalSpectrum()->Clear();
    ServicesCalibration()->SignalSpectrum()->ZUQ()->AddNew(
        clRed, 0, {ServicesVector({100, 200}), ServicesVector({6, 0}), ServicesVector({0, 90})}, {});
    ASSERT_TRUE(AEngine->CalibrationGet(gsZUQ, k));
    EXPECT_EQ(k.x.ToArray(), (std::vector<double>{100, 200}));
    EXPECT_NEAR(ServicesValues(k.z.Value())[0].real(), std::pow(10.0, 6 / 20.0), 1e-12);
    EXPECT_FALSE(AEngine->CalibrationGet(gsSineSweep, k));
    EXPECT_FALSE(AEngine->CalibrationGet(gsSine, k));
  });
}

// The numpy reference, and a folder for the microphone's file.
class RTAEngineServicesCorrections : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(reference.Load()); }
  tServicesFunc Stimulus() const { return ServicesFuncOf(reference.rows.at("stimulus_f"), reference.stimulus); }

  ServicesCorrectionsReference reference;
  test::TTestHomeScope files;
  const std::string folder = files.Root();
};

// Each connected channel gets 1 / (stimulus · calibration · microphone) at
// the stimulus's frequencies, the calibration and the microphone only when
// asked; channels that are not connected keep what they had.
TEST_F(RTAEngineServicesCorrections, PerConnectedChannelAgainstNumpy) {
  ServicesRunInChild([&](TdmRTAEngine* AEngine) {
    ServicesCardsSelect(3);
    ServicesCurvesPut(reference, folder);
    const tServicesFunc stimulus = Stimulus();
    for (const auto& [parts, expected] : reference.corrections) {
      SCOPED_TRACE("microphone, calibration: " + parts);
      const bool microphone = parts[0] == '1', calibration = parts[2] == '1';
      std::unique_ptr<TkyxMediaStreamSink_BufferClient_RTA> processor(
          Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr));
      BufferClient_RTA::_tSpectrumDataSet* set = processor->AcquisionSpectrumCorrectionsGet();
      std::vector<TkyxComplexRecord> mark = {TkyxComplexRecord(7, 0), TkyxComplexRecord(8, 0)};
      const BufferClient_RTA::_tSpectrumData marker = BufferClient_RTA::_tSpectrumData::Create(
          ServicesVector({1, 2}), TkyxMath::v("mark", std::span<const TkyxComplexRecord>(mark)).Value());
      set->ItemSet(2, marker);
      AEngine->SpectrumCorrectionsApply(processor.get(), gsSineSweep, stimulus, microphone, calibration);
      for (int32_t channel : {0, 1}) {
        const BufferClient_RTA::_tSpectrumData record = set->ItemGet(channel);
        ASSERT_FALSE(record.IsEmpty()) << channel;
        EXPECT_EQ(record.Frequencies->ToArray(), reference.rows.at("stimulus_f"));
        ServicesExpectNear(ServicesValues(record.Spectrum), expected, 1e-12);
      }
      EXPECT_EQ(set->CountGet(), 3);
      EXPECT_EQ(set->ItemGet(2).Spectrum.get(), marker.Spectrum.get()) << "not connected: untouched";
    }
  });
}

// Nothing happens without an input device or without a stimulus; the
// calibration of another signal is not used.
TEST_F(RTAEngineServicesCorrections, NothingWithoutInputOrStimulus) {
  ServicesRunInChild([&](TdmRTAEngine* AEngine) {
    ServicesCurvesPut(reference, folder);
    const tServicesFunc stimulus = Stimulus();
    std::unique_ptr<TkyxMediaStreamSink_BufferClient_RTA> processor(
        Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr));
    BufferClient_RTA::_tSpectrumDataSet* set = processor->AcquisionSpectrumCorrectionsGet();
    AEngine->SpectrumCorrectionsApply(processor.get(), gsSineSweep, stimulus, true, true);
    EXPECT_EQ(set->CountGet(), 0) << "no input device";
    ServicesCardsSelect(2);
    AEngine->SpectrumCorrectionsApply(processor.get(), gsSineSweep, tServicesFunc::Empty(), true, true);
    EXPECT_EQ(set->CountGet(), 0) << "no stimulus";
    // gsZUQ has no calibration line here: stimulus and microphone only.
    AEngine->SpectrumCorrectionsApply(processor.get(), gsZUQ, stimulus, true, true);
    ServicesExpectNear(ServicesValues(set->ItemGet(1).Spectrum), reference.corrections.at("1 0"), 1e-12);
  });
}

// --- Calibrated delays -------------------------------------------------------------------

// The delay to use: a given one as it is; a calibrated one unless it
// rounds to no sample at the processor's rate (else the generator's), or,
// without a rate, unless it is 0 ms within 1e-6 ms.
TEST(RTAEngineServicesDelays, CheckDefaultTable) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    TElectronicsSignalDelays* delays = ServicesCalibration()->SignalDelays();
    delays->DelaySet(gsSine, 1000, 5e-6);   // 0.24 samples at 48 kHz
    delays->DelaySet(gsSine, 2000, 10e-6);  // 0.48 samples: Ceil(2.4) / 5 = 0.6
    delays->DelaySet(gsSine, 3000, 0);
    delays->DelaySet(gsSine, 4000, 0.9e-9);  // 0.9e-6 ms
    delays->DelaySet(gsSine, 5000, 1.1e-9);  // 1.1e-6 ms
    test::DelaysTestRig at48(false);
    test::DelaysTestRig at96(false);
    at96.gen->SampleRate__HzSet(96000);
    std::unique_ptr<TkyxMediaStreamSink_BufferClient_RTA> unset(Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr));
    std::unique_ptr<TElectronicsSignalDelay> given(Create<TElectronicsSignalDelay>(nullptr));
    given->ValueSet(0);

    struct Case {
      const char* name;
      TElectronicsSignalDelay* delay;
      TkyxMediaStreamSink_BufferClient_RTA* processor;
      TkyxMediaStreamSource_RTAClient_Generator* generator;
      TGeneratorSignal signal;
      int32_t frequency;
      bool found;
    };
    const Case cases[] = {
        {"5 us, processor at 48 kHz", nullptr, at48.processor, nullptr, gsSine, 1000, false},
        {"5 us, no rate: not 0 ms", nullptr, nullptr, nullptr, gsSine, 1000, true},
        {"5 us, processor unset, generator at 48 kHz", nullptr, unset.get(), at48.gen, gsSine, 1000, false},
        {"5 us, processor unset, generator at 96 kHz", nullptr, unset.get(), at96.gen, gsSine, 1000, true},
        {"5 us, processor at 48 kHz before the generator", nullptr, at48.processor, at96.gen, gsSine, 1000, false},
        {"10 us, processor at 48 kHz", nullptr, at48.processor, nullptr, gsSine, 2000, true},
        {"0, no rate", nullptr, nullptr, nullptr, gsSine, 3000, false},
        {"0.9e-6 ms, no rate", nullptr, nullptr, nullptr, gsSine, 4000, false},
        {"1.1e-6 ms, no rate", nullptr, nullptr, nullptr, gsSine, 5000, true},
        {"not calibrated", nullptr, at48.processor, nullptr, gsSineBurst, 1000, false},
        {"given", given.get(), at48.processor, nullptr, gsSineBurst, 1000, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      TElectronicsSignalDelay* expected = nullptr;
      if (c.delay != nullptr) {
        expected = c.delay;
      } else if (c.found) {
        ASSERT_TRUE(delays->Find(c.signal, c.frequency, expected));
      }
      EXPECT_EQ(AEngine->DelayCheckDefaultGet(c.delay, c.processor, c.generator, c.signal, c.frequency), expected);
    }
    ServicesCalibration()->Reset();
    EXPECT_EQ(AEngine->DelayCheckDefaultGet(nullptr, nullptr, nullptr, gsSine, 1000), nullptr);
    EXPECT_EQ(AEngine->DelayCheckDefaultGet(given.get(), nullptr, nullptr, gsSine, 1000), given.get());
  });
}

// Two delays are equal within 1e-6 ms; NaN equals nothing.
TEST(RTAEngineServicesDelays, EqualsWithin1e6ms) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(AEngine->DelayEquals(0, 1e-6));
    EXPECT_TRUE(AEngine->DelayEquals(-1e-6, 0));
    EXPECT_TRUE(AEngine->DelayEquals(123.25, 123.25));
    EXPECT_FALSE(AEngine->DelayEquals(0, 1.1e-6));
    EXPECT_FALSE(AEngine->DelayEquals(5, 4));
    EXPECT_FALSE(AEngine->DelayEquals(nan, nan));
  });
}

// Relative to the smallest calibrated delay (sine 2.0 ms, cosine burst
// 1.5 ms): the sine 0.5 ms switches its factor on, the cosine burst's 0
// switches it off in both places, as does a signal without a delay; a given
// delay is measured from the smallest too; without delays all is 0.
TEST(RTAEngineServicesDelays, RelativeSetsTheManualFactor) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    TElectronicsSignalDelays* delays = ServicesCalibration()->SignalDelays();
    delays->DelaySet(gsSine, 1000, 2.0e-3);
    delays->DelaySet(gsCosBurst, 1000, 1.5e-3);
    delays->DelaySet(gsSine, 2000, 1.5e-3);
    std::unique_ptr<TElectronicsSignalDelay> given(Create<TElectronicsSignalDelay>(nullptr));
    given->Value__msSet(3.25);
    TkyxMediaStreamDelayFactor_Manual* manual = AEngine->msdfElectricalDefault;
    TkyxMediaStreamDelayCalculatorFactor* entry = AEngine->msDelayCalculator_Electrical->FactorsGet()->ByFactor(manual);

    struct Case {
      const char* name;
      TElectronicsSignalDelay* delay;
      TGeneratorSignal signal;
      int32_t frequency;
      double relative__ms;
    };
    const Case cases[] = {
        {"sine", nullptr, gsSine, 1000, 0.5},
        {"cosine burst", nullptr, gsCosBurst, 1000, 0},
        {"not calibrated", nullptr, gsSineBurst, 1000, 0},
        {"given", given.get(), gsSineBurst, 1000, 1.75},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_NEAR(AEngine->DelayRelativeGet(c.delay, c.signal, c.frequency), c.relative__ms, 1e-12);
      // Start from the opposite state.
      manual->Duration__msSet(7);
      manual->ActiveSet(c.relative__ms == 0);
      entry->ActiveSet(c.relative__ms == 0);
      AEngine->DelayRelativeSetup(c.delay, entry, c.signal, c.frequency);
      EXPECT_NEAR(manual->Duration__msGet(), c.relative__ms, 1e-12);
      EXPECT_EQ(manual->ActiveGet(), c.relative__ms != 0);
      EXPECT_EQ(entry->ActiveGet(), c.relative__ms != 0);
    }
    delays->Clear();
    EXPECT_EQ(AEngine->DelayRelativeGet(given.get(), gsSine, 1000), 0) << "no reference";
  });
}

// The distance (the sender when it is one, else the default) and the
// system delay set the manual factor in ms, switched off when 0 or absent;
// an entry whose factor is not manual is an invalid cast, a missing entry a
// consistency failure.
TEST(RTAEngineServicesDelays, DistanceAndSystemDelaySetTheManualFactor) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    std::unique_ptr<TAcousticalDistance> sender(Create<TAcousticalDistance>(nullptr));
    std::unique_ptr<TAcousticalDistance> fallback(Create<TAcousticalDistance>(nullptr));
    std::unique_ptr<TAcousticalDistance> zero(Create<TAcousticalDistance>(nullptr));
    std::unique_ptr<TElectronicsDelay> system(Create<TElectronicsDelay>(nullptr));
    std::unique_ptr<TElectronicsDelay> systemZero(Create<TElectronicsDelay>(nullptr));
    sender->ValueSet(2);
    fallback->ValueSet(5);
    system->ValueSet(1.25);
    std::unique_ptr<TComponent> other(Create<TComponent>(nullptr));
    TkyxMediaStreamDelayFactor_Manual* manual = AEngine->msdfAcousticalDefault;
    TkyxMediaStreamDelayCalculatorFactor* entry = AEngine->msDelayCalculator_Acoustical->FactorsGet()->ByFactor(manual);

    struct Case {
      const char* name;
      std::function<void()> setup;
      double duration__ms;  // 0: switched off
    };
    const Case cases[] = {
        {"sender", [&] { AEngine->DelayByDistanceSetup(sender.get(), fallback.get(), entry); },
         sender->ValueAsGet(adu_ms)},
        {"other sender", [&] { AEngine->DelayByDistanceSetup(other.get(), fallback.get(), entry); },
         fallback->ValueAsGet(adu_ms)},
        {"zero distance", [&] { AEngine->DelayByDistanceSetup(zero.get(), fallback.get(), entry); }, 0},
        {"no distance", [&] { AEngine->DelayByDistanceSetup(nullptr, nullptr, entry); }, 0},
        {"system delay", [&] { AEngine->DelaySystemSetup(system.get(), entry); }, 1.25},
        {"zero system delay", [&] { AEngine->DelaySystemSetup(systemZero.get(), entry); }, 0},
        {"no system delay", [&] { AEngine->DelaySystemSetup(nullptr, entry); }, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      manual->Duration__msSet(9);
      manual->ActiveSet(c.duration__ms == 0);
      entry->ActiveSet(c.duration__ms == 0);
      c.setup();
      EXPECT_DOUBLE_EQ(manual->Duration__msGet(), c.duration__ms);
      EXPECT_EQ(manual->ActiveGet(), c.duration__ms != 0);
      EXPECT_EQ(entry->ActiveGet(), c.duration__ms != 0);
    }
    EXPECT_NEAR(sender->ValueAsGet(adu_ms), 2, 1e-9);

    TkyxMediaStreamDelayCalculatorFactor* systemEntry =
        AEngine->msDelayCalculator_Acoustical->FactorsGet()->ByFactor(AEngine->msdfSystem_InputDefault);
    EXPECT_THROW(AEngine->DelaySystemSetup(system.get(), systemEntry), EInvalidCast);
    EXPECT_THROW(AEngine->DelayByDistanceSetup(sender.get(), nullptr, nullptr), EAssertionFailed);
  });
}

// --- Output level --------------------------------------------------------------------------

// The current output's uniform level unless a level is given (or is the
// sender); nil without an output device.
TEST(RTAEngineServicesOutputLevel, GivenLevelElseTheOutputsUniformLevel) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    std::unique_ptr<TSoundcardDeviceLevel> level(Create<TSoundcardDeviceLevel>(nullptr));
    std::unique_ptr<TComponent> notALevel(Create<TComponent>(nullptr));
    EXPECT_EQ(AEngine->OutputLevelDefaultGet(), nullptr);
    EXPECT_EQ(AEngine->OutputLevelGetForce(nullptr), nullptr);
    EXPECT_EQ(AEngine->OutputLevelGetForce2(notALevel.get()), nullptr);
    EXPECT_EQ(AEngine->OutputLevelGetForce(level.get()), level.get());
    EXPECT_EQ(AEngine->OutputLevelGetForce2(level.get()), level.get());

    TSoundcardDeviceLevel* uniform = ServicesCardsSelect(2).output->LevelUniform();
    ASSERT_NE(uniform, nullptr);
    EXPECT_EQ(AEngine->OutputLevelDefaultGet(), uniform);
    EXPECT_EQ(AEngine->OutputLevelGetForce(nullptr), uniform);
    EXPECT_EQ(AEngine->OutputLevelGetForce(level.get()), level.get());
    EXPECT_EQ(AEngine->OutputLevelGetForce2(notALevel.get()), uniform);
    EXPECT_EQ(AEngine->OutputLevelGetForce2(nullptr), uniform);
    EXPECT_EQ(AEngine->OutputLevelGetForce2(level.get()), level.get());
  });
}

// --- Scale factors --------------------------------------------------------------------------

// The pre-amplifier's 36 dB; the adapter's R2 / (R1 + R2); and the input's
// volts in pascals at the microphone: the adapter's ratio over the chain's
// gain in V/Pa. A microphone of 50 mV/Pa behind an adapter of about 1 gives
// about 20, twice the sensitivity half the factor: the factor is pascals per
// volt, not volts per pascal. The settings' default microphone is the
// -35 dB re 1 V/Pa that is assumed without one: with R1 = R2 that gives
// 0.5 · 10^(35/20) ≈ 28.12.
TEST(RTAEngineServicesScaleFactors, PascalsPerVolt) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    EXPECT_NEAR(AEngine->ScaleFactor_PreAmp(), std::pow(10.0, 36 / 20.0), 1e-12);
    EXPECT_NEAR(AEngine->ScaleFactor_PreAmp(), 63.0957, 1e-4);
    TAdapter* adapter = ApplicationEntryGet()->Settings()->Electronics()->Adapter();
    TMicrophone* microphone = ServicesMicrophone();

    struct Case {
      const char* name;
      double r1, r2;
      double sensitivity__mV;  // 0: the settings' default microphone
      double amplifier__dB;
      double vmic, vtopa;
    };
    const double divider = 50000.0 / 50001.0;
    const Case cases[] = {
        {"default microphone, R1 = R2", 470, 470, 0, 0, 0.5, 0.5 * std::pow(10.0, 35 / 20.0)},
        {"50 mV/Pa, adapter of about 1", 1, 50000, 50, 0, divider, 20 * divider},
        {"100 mV/Pa, adapter of about 1", 1, 50000, 100, 0, divider, 10 * divider},
        {"50 mV/Pa and 20 dB, R1 = R2", 1000, 1000, 50, 20, 0.5, 1},
        {"default adapter, 10 mV/Pa", 1000, 50, 10, 0, 50.0 / 1050, 100 * 50.0 / 1050},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      adapter->R1Set(c.r1);
      adapter->R2Set(c.r2);
      ServicesMicrophoneReset();
      if (c.sensitivity__mV > 0) microphone->Sensitivity()->ValueAsSet(msu_mV, c.sensitivity__mV);
      microphone->AmplifierSet(c.amplifier__dB);
      EXPECT_NEAR(AEngine->ScaleFactor_VmicGet(), c.vmic, 1e-12);
      EXPECT_NEAR(AEngine->ScaleFactor_VtoPaGet(), c.vtopa, 1e-9 * c.vtopa);
    }
    adapter->R1Set(470);
    adapter->R2Set(470);
    ServicesMicrophoneReset();
    EXPECT_NEAR(AEngine->ScaleFactor_VtoPaGet(), 28.12, 0.005);
  });
}

// --- The energy-time-curve delay method --------------------------------------------------

// While the module exists the method's Init reaches its services: the
// connected channels get the stimulus divided out (the reference response
// is then an impulse, whose curve leads by one sample); the slot is empty
// again once the module is gone.
TEST(RTAEngineServicesETC, InitReachesTheServicesWhileTheModuleExists) {
  ServicesRunInChild(
      [](TdmRTAEngine* AEngine) {
        ASSERT_EQ(dmRTAEngine, AEngine);
        EXPECT_NE(DelayByETC_EngineServices().StimulusSpectrumGet, nullptr);
        EXPECT_NE(DelayByETC_EngineServices().SpectrumCorrectionsApply, nullptr);
        ServicesCardsSelect(3);
        test::DelaysTestRig rig(false);
        std::unique_ptr<TkyxMeasurement_DelayByETC> etc(Create<TkyxMeasurement_DelayByETC>());
        etc->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
        etc->GeneratorInit(rig.gen);
        etc->Init(rig.processor, rig.gen);
        BufferClient_RTA::_tSpectrumDataSet* set = rig.processor->AcquisionSpectrumCorrectionsGet();
        EXPECT_EQ(set->CountGet(), 2);
        ASSERT_FALSE(set->ItemGet(0).IsEmpty());
        EXPECT_EQ(set->ItemGet(1).Spectrum.get(), set->ItemGet(0).Spectrum.get());
        EXPECT_EQ(etc->Correction__samplesGet(), 1);
      },
      [] {
        EXPECT_EQ(dmRTAEngine, nullptr);
        EXPECT_EQ(DelayByETC_EngineServices().StimulusSpectrumGet, nullptr);
        EXPECT_EQ(DelayByETC_EngineServices().SpectrumCorrectionsApply, nullptr);
      });
}

// The slot follows the module that is dmRTAEngine: a second module neither
// fills nor empties it.
TEST(RTAEngineServicesETC, TheSlotFollowsTheProcessWideModule) {
  ServicesRunInChild([](TdmRTAEngine* AEngine) {
    ASSERT_EQ(dmRTAEngine, AEngine);
    {
      std::unique_ptr<TdmRTAEngine> second(Create<TdmRTAEngine>(nullptr));
      EXPECT_EQ(dmRTAEngine, AEngine);
    }
    EXPECT_NE(DelayByETC_EngineServices().SpectrumCorrectionsApply, nullptr);
  });
}

}  // namespace
}  // namespace kyx
