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
// - The output volume stage: below the nominal volume, the peak it read at
//   the volume it selected lies less than two fine steps (0.375 dB) under
//   its limit, 0.95 of full scale.
// - Both transfer functions through the device's Butterworth low-pass at
//   20 kHz: every spectrum point between 20 Hz and 16 kHz is the biquad's
//   H(e^jw) relative to 1 kHz, within 0.05 dB and 0.5 degrees, once an
//   integer-sample delay is taken off the phase.
//
// Each run happens in a child process (one engine rig per process) that
// writes the figures a test reads as lines "key<TAB>value".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <map>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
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
  AOut << "volumeSelected\t" << c.VolumeSelected << "\n";
  AOut << "peakAtSelected\t" << c.PeakAtSelected << "\n";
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

// The output's nominal volume: its nominal level, 1 V rms, plays 2 dB under
// full scale.
const double COutputVolumeNominal = std::pow(10.0, -2.0 / 20);
// The output volume stage's limit (full scale) and its two fine steps (dB).
constexpr double COutputVolumeLimit = 0.95;
constexpr double COutputVolumeSettle__dB = 2 * 0.1875;

// Stage 1 of ARun kept the nominal start volume, or settled just under its
// limit: 0 <= 20·log10(limit / peak) < two fine steps.
void OutputVolumeSelected_Check(const TCalibrationRun& ARun) {
  const std::vector<double> selected = ARun.Numbers("volumeSelected");
  const std::vector<double> peak = ARun.Numbers("peakAtSelected");
  ASSERT_EQ(selected.size(), 1u);
  ASSERT_EQ(peak.size(), 1u);
  ASSERT_GT(selected[0], 0);
  ASSERT_GT(peak[0], 0);
  EXPECT_LE(selected[0], COutputVolumeNominal * (1 + 1e-9));
  const double room__dB = 20 * std::log10(COutputVolumeLimit / peak[0]);
  std::cout << "output volume selected " << selected[0] << " (nominal " << COutputVolumeNominal << "), peak "
            << peak[0] << ", " << room__dB << " dB under the limit\n";
  if (selected[0] < COutputVolumeNominal * (1 - 1e-9)) {
    EXPECT_GE(room__dB, 0) << "volume " << selected[0] << ", peak " << peak[0];
    EXPECT_LT(room__dB, COutputVolumeSettle__dB) << "volume " << selected[0] << ", peak " << peak[0];
  } else {
    // The start volume fits: its peak stays under the limit.
    EXPECT_GE(room__dB, 0) << "volume " << selected[0] << ", peak " << peak[0];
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
  OutputVolumeSelected_Check(run);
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

// --- The transfer functions through a low-pass --------------------------------------------------

// H(e^jw) of the biquad AB at AFrequency for the calibration's rate.
std::complex<double> LowPass_Response(const TkyxVirtualCardDUTBiquad& AB, double AFrequency) {
  const double w = 2 * std::numbers::pi * AFrequency / CCalibrationRate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  return (AB.b0 + AB.b1 * z1 + AB.b2 * z2) / (1.0 + AB.a1 * z1 + AB.a2 * z2);
}

// A in (-180, 180].
double LowPass_PhaseWrap(double A__deg) {
  double r = std::fmod(A__deg, 360.0);
  if (r <= -180) r += 360;
  if (r > 180) r -= 360;
  return r;
}

// The calibration with the device's low-pass at 20 kHz: both spectrum lines
// (frequency, magnitude dB, phase degrees) against the rig's own biquad,
// whose coefficients scipy checks. The magnitude is relative to the point
// nearest 1 kHz (the device's gain and the calibration's levels cancel);
// the phase is taken modulo 360 after the integer-sample delay that fits it
// best.
TEST(RigMeasureEngineCalibrationLowPassThread, BothTransferFunctionsAreTheLowPasssResponse) {
  constexpr double CLowPass__Hz = 20000;
  TkyxRigMeasureCalibrationDUT device = CalibrationDUT();
  device.LowPass__Hz = CLowPass__Hz;
  TkyxRigMeasureSetup setup;
  setup.Rate = static_cast<uint32_t>(CCalibrationRate);
  setup.InputControls = "preamp-volume";
  setup.DUT = kyxRigMeasure_CalibrationDUTText(device, CCalibrationRate);
  const test::TRigEngineChild child = test::RigEngine_ChildRun(setup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    TkyxRigMeasureEngineTask task;
    task.Kind = TkyxRigMeasureTaskKind::Calibration;
    task.Calibration.OnStopped = [&](TkyxMediaServerTask_InputCalibration* ATask) {
      AOut.precision(17);
      TElectronicsSignalSpectrum* spectrum = ATask->SignalCalibrationsGet()->SignalSpectrum();
      for (const auto& [key, lines] : {std::pair{"zuq", spectrum->ZUQ()}, {"sweep", spectrum->SineSweep()}}) {
        if (lines == nullptr || lines->Count() == 0) continue;
        TDataPoints* points = lines->ItemGet(lines->Count() - 1)->DataPointsGet();
        if (points->DataSlotsCount() < 3) continue;
        for (int32_t i = 0; i < points->DimensionGet(); ++i)
          AOut << key << "\t" << points->DataSlotGet(0)->Vector->ElementGet(i) << " "
               << points->DataSlotGet(1)->Vector->ElementGet(i) << " "
               << points->DataSlotGet(2)->Vector->ElementGet(i) << "\n";
      }
    };
    for (const TkyxRigMeasureEngineTaskResult& r : kyxRigMeasure_EngineRun(ARig, {task}))
      AOut << "code\t" << r.Calibration.StatusCode << "\n";
  });
  ASSERT_EQ(child.Error, "");
  std::map<std::string, std::vector<std::string>> values;
  for (const std::string& line : child.Lines) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) values[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  ASSERT_EQ(values["code"], std::vector<std::string>{"scOK"});

  const TkyxVirtualCardDUTBiquad biquad = kyxRigMeasure_ButterworthLowPass2(CLowPass__Hz, CCalibrationRate);
  for (const char* key : {"zuq", "sweep"}) {
    SCOPED_TRACE(key);
    struct TPoint {
      double Frequency, Magnitude__dB, Phase__deg;
    };
    std::vector<TPoint> points;
    for (const std::string& text : values[key]) {
      std::istringstream words(text);
      TPoint p{};
      ASSERT_TRUE(words >> p.Frequency >> p.Magnitude__dB >> p.Phase__deg) << text;
      points.push_back(p);
    }
    ASSERT_GT(points.size(), 10u);
    const auto reference = std::min_element(points.begin(), points.end(), [](const TPoint& A, const TPoint& B) {
      return std::fabs(A.Frequency - 1000) < std::fabs(B.Frequency - 1000);
    });
    ASSERT_LT(std::fabs(reference->Frequency - 1000), 100) << reference->Frequency;
    const double reference__dB = 20 * std::log10(std::abs(LowPass_Response(biquad, reference->Frequency)));

    // The integer delay (frames) that fits the phase best, near none and
    // near the device's.
    auto phaseError = [&](const TPoint& AP, int32_t ADelay) {
      const double expected = std::arg(LowPass_Response(biquad, AP.Frequency)) * 180 / std::numbers::pi -
                              360 * AP.Frequency * ADelay / CCalibrationRate;
      return LowPass_PhaseWrap(AP.Phase__deg - expected);
    };
    int32_t delay = 0;
    double delayWorst = INFINITY;
    std::vector<int32_t> candidates;
    for (int32_t k = -8; k <= 8; ++k) candidates.push_back(k);
    for (int32_t k = -8; k <= 8; ++k) candidates.push_back(int32_t(CCalibrationDelay__frames) + k);
    for (int32_t k : candidates) {
      double worst = 0;
      for (const TPoint& p : points)
        if (p.Frequency >= 20 && p.Frequency <= 16000) worst = std::max(worst, std::fabs(phaseError(p, k)));
      if (worst < delayWorst) {
        delayWorst = worst;
        delay = k;
      }
    }

    int32_t checked = 0;
    double magnitudeWorst = 0, magnitudeAt = 0, phaseWorst = 0, phaseAt = 0;
    for (const TPoint& p : points) {
      if (p.Frequency < 20 || p.Frequency > 16000) continue;
      ++checked;
      const double expected__dB = 20 * std::log10(std::abs(LowPass_Response(biquad, p.Frequency))) - reference__dB;
      const double magnitude = (p.Magnitude__dB - reference->Magnitude__dB) - expected__dB;
      const double phase = phaseError(p, delay);
      if (std::fabs(magnitude) > std::fabs(magnitudeWorst)) {
        magnitudeWorst = magnitude;
        magnitudeAt = p.Frequency;
      }
      if (std::fabs(phase) > std::fabs(phaseWorst)) {
        phaseWorst = phase;
        phaseAt = p.Frequency;
      }
    }
    std::cout << key << ": " << checked << " points of " << points.size() << ", delay " << delay
              << " frames, largest magnitude error " << magnitudeWorst << " dB at " << magnitudeAt
              << " Hz, largest phase error " << phaseWorst << " deg at " << phaseAt << " Hz\n";
    ::testing::Test::RecordProperty(std::string(key) + ".magnitudeWorst__dB", std::to_string(magnitudeWorst));
    ::testing::Test::RecordProperty(std::string(key) + ".phaseWorst__deg", std::to_string(phaseWorst));
    EXPECT_GT(checked, 10);
    EXPECT_LT(std::fabs(magnitudeWorst), 0.05) << "at " << magnitudeAt << " Hz";
    EXPECT_LT(std::fabs(phaseWorst), 0.5) << "at " << phaseAt << " Hz, delay " << delay << " frames";
  }
}

}  // namespace
}  // namespace kyx
