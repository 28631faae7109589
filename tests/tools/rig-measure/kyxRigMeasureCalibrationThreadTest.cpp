// The input calibration end to end on the rig's engine mode: the virtual
// card at 48 kHz with a device under test of D = 123 frames and g = -6 dB
// (flat), the input's level controls one of the card's calibration fixtures,
// the task run by the engine's calibration template as the dialog runs it.
//
// - A whole calibration: every stage done, the code scOK, IsDone; the
//   control directions as the fixture wires them; every delay (bursts, MLS,
//   both transfer functions, the default one) D / 48 ms within one sample;
//   every input calibration's measured level within 0.05 dB of what the
//   chain gives: v·g·G/√2, v the output volume of its reference level, G the
//   gain of its control settings; an input without level controls calibrates
//   at its fixed gain.
// - Faults and what they are called: no signal through the device (g = 0),
//   a dropped capture buffer, a stalled clock, the card unplugged, the user's
//   cancel and stop in the middle of a stage.
// - A calibration on a session an earlier task kept alive (the dialog
//   calibrates again on the same session): it stops the default session,
//   which gives the devices back, and still calibrates on an output the
//   start has prepared (the rig leaves the output muted and turned down, as
//   a user may have left it), with the first run's delays and levels; once
//   the engine lets the devices go, they are as the rig left them.
// - The live input peak: the task's PeakAbsHold after a whole calibration is
//   the largest full-scale sample the processor's scope carried, and at
//   least stage 1's peak at the volume it selected.
//
// Each run happens in a child process (one engine rig per process) that
// writes the figures a test reads as lines "key<TAB>value".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"

namespace kyx {
namespace {

constexpr double CCalibrationRate = 48000;
constexpr double CCalibrationDelay__frames = 123;
constexpr double CCalibrationGain__dB = -6;

// The figures of one calibration run, by key; several values of a key in
// the order written.
struct TCalibrationRun {
  std::string Error;
  std::map<std::string, std::vector<std::string>> Values;

  std::string Text(const std::string& AKey) const {
    const auto it = Values.find(AKey);
    return it == Values.end() || it->second.empty() ? std::string("<none>") : it->second.front();
  }
  std::vector<double> Numbers(const std::string& AKey) const {
    std::vector<double> result;
    const auto it = Values.find(AKey);
    if (it != Values.end())
      for (const std::string& v : it->second) result.push_back(std::stod(v));
    return result;
  }
};

// Writes what the tests read of AResult.
void CalibrationRun_Write(const TkyxRigMeasureEngineTaskResult& AResult, std::ostream& AOut) {
  const TkyxRigMeasureCalibrationResult& c = AResult.Calibration;
  AOut.precision(17);
  AOut << "status\t" << AResult.Status << "\n";
  AOut << "code\t" << c.StatusCode << "\n";
  AOut << "done\t" << (c.IsDone ? 1 : 0) << "\n";
  AOut << "report\t" << (AResult.Report.empty() ? "-" : "reported") << "\n";
  for (const std::string& s : c.Statements) AOut << "statement\t" << s << "\n";
  for (const TkyxRigMeasureCalibrationDelay& d : c.SignalDelays)
    AOut << "delay." << d.Signal << "\t" << d.Value__ms << "\n";
  AOut << "delayDefault\t" << c.DelayElectricalDefault__ms << "\n";
  for (int32_t d : c.Directions) AOut << "direction\t" << d << "\n";
  AOut << "volumeDirection\t" << c.VolumeDirection << "\n";
  for (const TkyxRigMeasureCalibrationInput& i : c.InputCalibrations) {
    AOut << "cal.nominal\t" << (i.Nominal ? 1 : 0) << "\n";
    AOut << "cal.reference\t" << i.ReferenceLevel__Vrms << "\n";
    AOut << "cal.preamp\t" << i.ReferencePreamp__dB << "\n";
    AOut << "cal.volume\t" << i.ReferenceVolume__dB << "\n";
    AOut << "cal.measured\t" << i.MeasuredLevel << "\n";
  }
  AOut << "spectrum.zuq\t" << (c.SpectrumZUQ.Present ? 1 : 0) << "\n";
  AOut << "spectrum.sweep\t" << (c.SpectrumSweep.Present ? 1 : 0) << "\n";
  AOut << "progress\t" << c.Progress << "\n";
}

// Runs ATasks one after the other on one engine rig (one kept-alive
// session) with the device under test ADUT; the figures of each task apart.
// With AGiveBack the engine stops its default session afterwards, and the
// last task's figures tell ("restored") whether the card's controls are
// back where the rig left them before the first task.
std::vector<TCalibrationRun> SessionRun(const std::string& AInputControls, const std::string& ADUT,
                                        const std::vector<TkyxRigMeasureEngineTask>& ATasks, std::string& AError,
                                        bool AGiveBack = false) {
  TkyxRigMeasureSetup setup;
  setup.Rate = static_cast<uint32_t>(CCalibrationRate);
  setup.InputControls = AInputControls;
  setup.DUT = ADUT;
  const test::TRigEngineChild child = test::RigEngine_ChildRun(setup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    for (const TkyxRigMeasureEngineTaskResult& r : kyxRigMeasure_EngineRun(ARig, ATasks)) {
      AOut << "task\t" << (r.Kind == TkyxRigMeasureTaskKind::Calibration ? "calibration" : "other") << "\n";
      if (r.Kind == TkyxRigMeasureTaskKind::Delay) {
        AOut.precision(17);
        AOut << "status\t" << r.Status << "\n";
        AOut << "delay.task\t" << r.Delay.Delay__ms << "\n";
      } else {
        CalibrationRun_Write(r, AOut);
      }
    }
    if (AGiveBack) {
      ARig.EngineGet()->EngineGet()->RTADefaultStop();
      ARig.Serve();
      AOut << "restored\t" << (ARig.EngineGet()->EndpointStateRestoredGet() ? 1 : 0) << "\n";
    }
  });
  AError = child.Error;
  std::vector<TCalibrationRun> runs;
  for (const std::string& line : child.Lines) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.substr(0, tab) == "task") runs.emplace_back();
    if (runs.empty()) continue;
    runs.back().Values[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return runs;
}

TCalibrationRun CalibrationRun(const std::string& AInputControls, const TkyxRigMeasureCalibrationDUT& ADUT,
                               TkyxRigMeasureFault AFault = TkyxRigMeasureFault::None,
                               const std::string& ADUTText = std::string()) {
  TkyxRigMeasureEngineTask task;
  task.Kind = TkyxRigMeasureTaskKind::Calibration;
  task.Fault = AFault;
  std::string error;
  const std::vector<TCalibrationRun> runs = SessionRun(
      AInputControls, ADUTText.empty() ? kyxRigMeasure_CalibrationDUTText(ADUT, CCalibrationRate) : ADUTText, {task},
      error);
  TCalibrationRun run = runs.empty() ? TCalibrationRun() : runs.front();
  run.Error = error;
  return run;
}

TkyxRigMeasureCalibrationDUT CalibrationDUT() {
  TkyxRigMeasureCalibrationDUT dut;
  dut.Delay__frames = CCalibrationDelay__frames;
  dut.Gain__dB = CCalibrationGain__dB;
  return dut;
}

// The device's delay in ms and one sample of the rig.
constexpr double CCalibrationDelay__ms = CCalibrationDelay__frames / (CCalibrationRate / 1000);
constexpr double CCalibrationSample__ms = 1000 / CCalibrationRate;

// Every delay of ARun (bursts, MLS, both transfer functions, the default
// one) is the device's, within one sample.
void CalibrationDelays_Check(const TCalibrationRun& ARun) {
  for (const char* key : {"delay.gsRectangleBurst", "delay.gsSquareWaveMLS", "delay.gsZUQ", "delay.gsSineSweep",
                          "delayDefault"}) {
    SCOPED_TRACE(key);
    const std::vector<double> values = ARun.Numbers(key);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], CCalibrationDelay__ms, CCalibrationSample__ms);
  }
}

// --- A whole calibration -------------------------------------------------------------------------

struct TFixtureCase {
  const char* Name;
  const char* InputControls;
  // The direction of each level control, in the device's order (preamp, volume).
  std::vector<int32_t> Directions;
  int32_t VolumeDirection;
  friend void PrintTo(const TFixtureCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineCalibrationThread : public ::testing::TestWithParam<TFixtureCase> {};

TEST_P(RigMeasureEngineCalibrationThread, AWholeCalibrationFindsTheDevicesDelayAndTheChainsLevels) {
  const TFixtureCase& fixture = GetParam();
  const TCalibrationRun run = CalibrationRun(fixture.InputControls, CalibrationDUT());
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(run.Text("status"), "done");
  EXPECT_EQ(run.Text("code"), "scOK");
  EXPECT_EQ(run.Text("done"), "1");
  EXPECT_EQ(run.Text("report"), "-");
  const auto statements = run.Values.find("statement");
  ASSERT_NE(statements, run.Values.end());
  EXPECT_EQ(statements->second, std::vector<std::string>(8, "mstssDone"));
  EXPECT_EQ(run.Text("progress"), "100");

  // The directions as the fixture wires its controls.
  std::vector<int32_t> directions;
  for (double d : run.Numbers("direction")) directions.push_back(static_cast<int32_t>(d));
  EXPECT_EQ(directions, fixture.Directions);
  EXPECT_EQ(run.Text("volumeDirection"), std::to_string(fixture.VolumeDirection));

  CalibrationDelays_Check(run);
  EXPECT_EQ(run.Text("spectrum.zuq"), "1");
  EXPECT_EQ(run.Text("spectrum.sweep"), "1");

  // Each calibration's level is what the chain gives its reference level:
  // the output volume v of the level (nominal 1 V rms at volume 10^(-2/20)),
  // the device's gain g and the controls' gain G, as a sine's RMS.
  const std::vector<double> reference = run.Numbers("cal.reference");
  const std::vector<double> preamp = run.Numbers("cal.preamp");
  const std::vector<double> volume = run.Numbers("cal.volume");
  const std::vector<double> measured = run.Numbers("cal.measured");
  ASSERT_GE(measured.size(), 2u) << "the nominal calibration and at least one scaled one";
  ASSERT_EQ(reference.size(), measured.size());
  for (size_t i = 0; i < measured.size(); ++i) {
    SCOPED_TRACE(i);
    const double v = reference[i] * std::pow(10.0, -2.0 / 20) / 1.0;
    const double g = std::pow(10.0, CCalibrationGain__dB / 20);
    const double controls__dB = fixture.Directions.size() == 2
                                    ? fixture.Directions[0] * preamp[i] + fixture.Directions[1] * volume[i]
                                    : fixture.Directions[0] * volume[i];
    const double expected = v * g * std::pow(10.0, controls__dB / 20) / std::sqrt(2.0);
    ASSERT_GT(measured[i], 0);
    EXPECT_NEAR(20 * std::log10(measured[i] / expected), 0, 0.05)
        << "measured " << measured[i] << ", expected " << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RigMeasureEngineCalibrationThread,
    ::testing::Values(TFixtureCase{"PreampVolume", "preamp-volume", {1, 1}, 1},
                      TFixtureCase{"PreampVolumeInverted", "preamp-volume-inverted", {1, -1}, -1},
                      // No level controls: the model still lists the main volume, without a
                      // range, which moves nothing; the input calibrates at its fixed gain.
                      TFixtureCase{"NoInputControls", "none", {0}, 0}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- The live input peak ------------------------------------------------------------------------

// The task's peak hold against the scope's full-scale samples, watched by a
// binding of the test's own on the same processor and channel for the whole
// run. At every flush the hold lies between the largest magnitude the scope
// carried up to the flush before and the one up to this flush (the order in
// which the two bindings hear a flush is not fixed); it grows while the
// level is still below full scale and ends at the largest magnitude, at least
// stage 1's peak at the volume it selected.
TEST(RigMeasureEngineCalibrationPeakThread, ThePeakHoldFollowsTheRecordedInput) {
  TkyxRigMeasureSetup setup;
  setup.Rate = static_cast<uint32_t>(CCalibrationRate);
  setup.InputControls = "preamp-volume";
  setup.DUT = kyxRigMeasure_CalibrationDUTText(CalibrationDUT(), CCalibrationRate);
  const test::TRigEngineChild child = test::RigEngine_ChildRun(setup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    TkyxMediaStreamSink_RTAClientDataSlotBinding* scope = nullptr;
    TkyxMediaServerTask_InputCalibration* calibration = nullptr;
    double scopePeak = 0;
    int64_t updates = 0, outside = 0, rising = 0;
    std::string firstOutside = "-";
    TkyxRigMeasureEngineTask task;
    task.Kind = TkyxRigMeasureTaskKind::Calibration;
    task.Calibration.OnPrepared = [&](TkyxMediaServerTask_InputCalibration* ATask) {
      calibration = ATask;
      scope = Create<TkyxMediaStreamSink_RTAClientDataSlotBinding>(nullptr);
      scope->ChannelSet(ATask->InputChannelGet());
      scope->SlotKindSet(BufferClient_RTA::dsbskScopeFS);
      scope->OnDataUpdatedRefSet([&](TkyxMediaStreamSink_RTAClientDataSlotBinding*, TkyxDataSlotVectorOfDouble* ASlot) {
        const double before = scopePeak;
        for (int32_t i = 0; i < ASlot->Dimention(); ++i)
          scopePeak = std::max(scopePeak, std::fabs(ASlot->Vector->ElementGet(i)));
        const double hold = calibration->PeakAbsHoldGet();
        ++updates;
        if (hold < before - 1e-12 || hold > scopePeak + 1e-12) {
          if (outside++ == 0)
            firstOutside = std::to_string(updates) + ": " + std::to_string(before) + " <= " + std::to_string(hold) +
                           " <= " + std::to_string(scopePeak);
        }
        if (scopePeak > before && scopePeak < 0.99) ++rising;
      });
      scope->DataSourceSet(ATask->ProcessorGet());
    };
    task.Calibration.OnStopped = [&](TkyxMediaServerTask_InputCalibration* ATask) {
      AOut.precision(17);
      AOut << "hold\t" << ATask->PeakAbsHoldGet() << "\n";
      AOut << "peak\t" << ATask->PeakAbsGet() << "\n";
      AOut << "scopePeak\t" << scopePeak << "\n";
      AOut << "updates\t" << updates << "\n";
      AOut << "outside\t" << outside << "\n";
      AOut << "firstOutside\t" << firstOutside << "\n";
      AOut << "rising\t" << rising << "\n";
      delete scope;
      scope = nullptr;
    };
    for (const TkyxRigMeasureEngineTaskResult& r : kyxRigMeasure_EngineRun(ARig, {task})) {
      AOut << "code\t" << r.Calibration.StatusCode << "\n";
      AOut << "peakAtSelected\t" << r.Calibration.PeakAtSelected << "\n";
    }
  });
  ASSERT_EQ(child.Error, "");
  std::map<std::string, std::string> values;
  for (const std::string& line : child.Lines) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  for (const char* key :
       {"code", "hold", "peak", "scopePeak", "updates", "outside", "firstOutside", "rising", "peakAtSelected"}) {
    ASSERT_EQ(values.count(key), 1u) << key;
    ::testing::Test::RecordProperty(key, values[key]);
  }
  EXPECT_EQ(values["code"], "scOK");
  const double hold = std::stod(values["hold"]);
  const double scopePeak = std::stod(values["scopePeak"]);
  EXPECT_GT(hold, 0.5);
  ASSERT_GT(std::stoll(values["updates"]), 0);
  EXPECT_EQ(values["outside"], "0") << "first at flush " << values["firstOutside"];
  EXPECT_GT(std::stoll(values["rising"]), 0) << "the level never rose below full scale";
  EXPECT_LE(scopePeak, 1.0);
  EXPECT_NEAR(hold, scopePeak, 1e-12);
  EXPECT_GE(hold, std::stod(values["peakAtSelected"]) - 1e-3);
  const double peak = std::stod(values["peak"]);
  EXPECT_GE(peak, 0);
  EXPECT_LE(peak, hold);
}

// --- Faults -------------------------------------------------------------------------------------

struct TFaultCase {
  const char* Name;
  const char* InputControls;
  TkyxRigMeasureFault Fault;
  // A device under test in the card's own syntax; empty: the default one.
  const char* DUT;
  const char* Code;
  friend void PrintTo(const TFaultCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineCalibrationFaultThread : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(RigMeasureEngineCalibrationFaultThread, AFailedCalibrationSaysWhy) {
  const TFaultCase& c = GetParam();
  const TCalibrationRun run = CalibrationRun(c.InputControls, CalibrationDUT(), c.Fault, c.DUT);
  ASSERT_EQ(run.Error, "");
  EXPECT_EQ(run.Text("code"), c.Code);
  EXPECT_EQ(run.Text("done"), "0");
  EXPECT_NE(run.Text("status"), "done");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RigMeasureEngineCalibrationFaultThread,
    ::testing::Values(
        TFaultCase{"NoSignalThroughTheDevice", "preamp-volume", TkyxRigMeasureFault::None, "delay=123,poly=0.0001:0,noise_dbfs=-100",
                   "scLevelTooLow"},
        TFaultCase{"ADroppedCaptureBuffer", "preamp-volume", TkyxRigMeasureFault::Drop, "", "scDataDiscontinuity"},
        TFaultCase{"AStalledClock", "preamp-volume", TkyxRigMeasureFault::Stall, "", "scStreamingTimeout"},
        TFaultCase{"TheCardUnplugged", "preamp-volume", TkyxRigMeasureFault::Unplug, "", "scDeviceDisconnected"},
        TFaultCase{"CancelAndStopInAStage", "preamp-volume", TkyxRigMeasureFault::Cancel, "", "scCancelled"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- Again on the same session ------------------------------------------------------------------

struct TSessionCase {
  const char* Name;
  // The task before the second calibration.
  TkyxRigMeasureTaskKind First;
  friend void PrintTo(const TSessionCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineCalibrationSessionThread : public ::testing::TestWithParam<TSessionCase> {};

TEST_P(RigMeasureEngineCalibrationSessionThread, ACalibrationOnAKeptAliveSessionCalibratesAsTheFirstDid) {
  TkyxRigMeasureEngineTask first;
  first.Kind = GetParam().First;
  TkyxRigMeasureEngineTask calibration;
  calibration.Kind = TkyxRigMeasureTaskKind::Calibration;
  std::string error;
  const std::vector<TCalibrationRun> runs =
      SessionRun("preamp-volume", kyxRigMeasure_CalibrationDUTText(CalibrationDUT(), CCalibrationRate),
                 {first, calibration}, error, true);
  ASSERT_EQ(error, "");
  ASSERT_EQ(runs.size(), 2u);
  // The devices' state that the stop of the second calibration's start gave
  // back was stored again: the end gives back the one from before the first
  // task, not the one the starts made (unmuted, turned up).
  EXPECT_EQ(runs[1].Text("restored"), "1");

  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    const TCalibrationRun& run = runs[r];
    EXPECT_EQ(run.Text("status"), "done");
    if (run.Text("task") != "calibration") {
      const std::vector<double> delay = run.Numbers("delay.task");
      ASSERT_EQ(delay.size(), 1u);
      EXPECT_NEAR(delay[0], CCalibrationDelay__ms, CCalibrationSample__ms);
      continue;
    }
    EXPECT_EQ(run.Text("code"), "scOK");
    EXPECT_EQ(run.Text("done"), "1");
    const auto statements = run.Values.find("statement");
    ASSERT_NE(statements, run.Values.end());
    EXPECT_EQ(statements->second, std::vector<std::string>(8, "mstssDone"));
    CalibrationDelays_Check(run);
    std::vector<double> directions = run.Numbers("direction");
    EXPECT_EQ(directions, std::vector<double>({1, 1}));
  }
  // Two calibrations of one chain: the second measures the first's levels
  // at the first's settings.
  if (runs[0].Text("task") == "calibration") {
    for (const char* key : {"cal.reference", "cal.preamp", "cal.volume"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(runs[1].Numbers(key), runs[0].Numbers(key));
    }
    const std::vector<double> before = runs[0].Numbers("cal.measured");
    const std::vector<double> after = runs[1].Numbers("cal.measured");
    ASSERT_EQ(after.size(), before.size());
    ASSERT_GE(after.size(), 2u);
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_GT(before[i], 0);
      EXPECT_NEAR(20 * std::log10(after[i] / before[i]), 0, 0.01);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Session, RigMeasureEngineCalibrationSessionThread,
                         ::testing::Values(TSessionCase{"TwoCalibrations", TkyxRigMeasureTaskKind::Calibration},
                                           TSessionCase{"ADelayTaskThenACalibration", TkyxRigMeasureTaskKind::Delay}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace kyx
