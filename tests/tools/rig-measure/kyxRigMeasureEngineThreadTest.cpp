// Measurement tasks end to end through the engine module, on the rig's
// engine mode (kyxRigMeasureEngine.h): the application's sound-card model
// selects the rig's virtual card (48 kHz, a device under test of 123 frames
// and -6 dB), the tasks' controllers take the engine's manager and name its
// template msttMeasurement, the engine's connections stream.
//
// - The distance task's electrical delay, by RMS burst, MLS fronts and the
//   energy-time curve, is the device's 123 frames within one sample, and
//   nothing is reported.
// - A 1 kHz sine at generator volume 0.5 reads RMS 0.5·10^(-6/20)/√2 within
//   0.01 dB, on the virtual and on the real clock (the output turned up and
//   unmuted by the task's start: the rig leaves it at -20 dB and muted).
// - Faults the rig injects: a silent stimulus leaves the level not OK; a
//   lost capture buffer (an overrun) stops the task with the XRUN report
//   1 s later; a stalled card with the time-out report 2 s + 1 s later,
//   each stopping the session and giving the output's controls back (the
//   rig leaves them at -20 dB and muted before the first task); an
//   unplugged card leaves the session stopped and both connections idle; a
//   cancel leaves the task cancelled with no report.
// - Two tasks in a row on the kept-alive session open each pin once, and
//   the session runs on between them; with the finish-on-stop session the
//   stream ends with each task while the pins stay open for the next.
// - On ALSA's "pulse" PCM through the sound server's null sink (when a
//   server answers; under CI=true its absence fails): the level of a sine
//   comes back at unity within 0.1 dB, and an RMS-burst delay is found,
//   with no report.
//
// The program's host configuration follows the hardware for the life of a
// process, so each run happens in a child process of its own, with a
// temporary home; the child writes its results to a file the test reads.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/alsa/KsAlsaProbe.h"
#include "tests/support/kyxSanitizerRuntime.h"
#include "tests/support/kyxTestHomeScope.h"
#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"

namespace kyx {
namespace {

struct TRigEngineRun {
  // Empty when the child ran; otherwise what went wrong.
  std::string Error;
  // What the child told of each task (the fields RigEngine_Line writes).
  std::vector<TkyxRigMeasureEngineTaskResult> Tasks;
};

// One line per task: the fields a test reads, tab separated; a report's
// line feeds written as "\n".
std::string RigEngine_Line(const TkyxRigMeasureEngineTaskResult& AResult) {
  std::string report;
  for (char c : AResult.Report) report += c == '\n' ? std::string("\\n") : std::string(1, c == '\t' ? ' ' : c);
  std::ostringstream out;
  out.precision(17);
  out << AResult.Status << '\t' << report << '\t' << AResult.Fault__ms << '\t' << AResult.Report__ms << '\t'
      << AResult.PinsOpened << '\t' << AResult.SessionRunning << '\t' << AResult.ConnectionsIdle << '\t'
      << AResult.EndpointStateRestored << '\t' << AResult.Level.RMS << '\t' << AResult.Level.LevelOK << '\t'
      << AResult.Delay.Delay__ms << '\t' << AResult.Delay.Detected << '\n';
  return out.str();
}

TkyxRigMeasureEngineTaskResult RigEngine_Parse(const std::string& ALine) {
  std::vector<std::string> f;
  std::istringstream in(ALine);
  for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
  f.resize(12);
  TkyxRigMeasureEngineTaskResult o;
  o.Status = f[0];
  o.Report = f[1];
  o.Fault__ms = f[2].empty() ? -1 : std::stod(f[2]);
  o.Report__ms = f[3].empty() ? -1 : std::stod(f[3]);
  o.PinsOpened = f[4].empty() ? 0 : uint32_t(std::stoul(f[4]));
  o.SessionRunning = f[5] == "1";
  o.ConnectionsIdle = f[6] == "1";
  o.EndpointStateRestored = f[7] == "1";
  o.Level.RMS = f[8].empty() ? 0 : std::stod(f[8]);
  o.Level.LevelOK = f[9] == "1";
  o.Delay.Delay__ms = f[10].empty() ? 0 : std::stod(f[10]);
  o.Delay.Detected = f[11] == "1";
  return o;
}

// Runs ATasks on an engine rig of ASetup in a child process with a home of
// its own.
TRigEngineRun RigEngine_Run(const TkyxRigMeasureSetup& ASetup, const std::vector<TkyxRigMeasureEngineTask>& ATasks) {
  const test::TRigEngineChild child = test::RigEngine_ChildRun(ASetup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    kyxRigMeasure_EngineRun(ARig, ATasks, [&](const TkyxRigMeasureEngineTaskResult& AResult) {
      AOut << RigEngine_Line(AResult);
      AOut.flush();
    });
  });
  TRigEngineRun run;
  run.Error = child.Error;
  for (const std::string& line : child.Lines) run.Tasks.push_back(RigEngine_Parse(line));
  return run;
}

TkyxRigMeasureSetup RigEngine_Setup(TkyxRigMeasureClock AClock = TkyxRigMeasureClock::Virtual) {
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.DUT = "delay=123,gain_db=-6";
  setup.Clock = AClock;
  return setup;
}

TkyxRigMeasureEngineTask RigEngine_Level(TkyxRigMeasureFault AFault = TkyxRigMeasureFault::None) {
  TkyxRigMeasureEngineTask task;
  task.Kind = TkyxRigMeasureTaskKind::Level;
  task.Level.Frequency = 1000;
  task.Level.Volume = 0.5;
  task.Fault = AFault;
  return task;
}

// A level series of 30 items (some 28 s): long enough for every fault to
// come and take its course while it runs.
TkyxRigMeasureEngineTask RigEngine_LongLevel(TkyxRigMeasureFault AFault) {
  TkyxRigMeasureEngineTask task = RigEngine_Level(AFault);
  task.Level.Measurements = 30;
  return task;
}

TkyxRigMeasureEngineTask RigEngine_Delay(TGeneratorSignal ASignal,
                                         TkyxRigMeasureFault AFault = TkyxRigMeasureFault::None) {
  TkyxRigMeasureEngineTask task;
  task.Kind = TkyxRigMeasureTaskKind::Delay;
  task.Delay.Signal = ASignal;
  task.Fault = AFault;
  return task;
}

double RigEngine_dB(double AValue, double AReference) { return 20 * std::log10(AValue / AReference); }

// --- The electrical delay by each method ------------------------------------------------

// On the real clock the task's delay calculator relates the two streams
// through timings fitted to positions read while the card thread moves
// frames in steps of about a millisecond: the delay still comes out within
// a frame. (Not under a sanitizer, as the real clock's level.)
struct TRigEngineMethodCase {
  const char* Name;
  TGeneratorSignal Signal;
  TkyxRigMeasureClock Clock = TkyxRigMeasureClock::Virtual;
  friend void PrintTo(const TRigEngineMethodCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineDelayThread : public ::testing::TestWithParam<TRigEngineMethodCase> {};

TEST_P(RigMeasureEngineDelayThread, TheElectricalDelayIsTheDevicesFramesWithoutAReport) {
  if (GetParam().Clock == TkyxRigMeasureClock::Real && KyxSanitizerRuntimeLoaded())
    GTEST_SKIP() << "real-time pacing under a sanitizer";
  const TRigEngineRun run = RigEngine_Run(RigEngine_Setup(GetParam().Clock), {RigEngine_Delay(GetParam().Signal)});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 1u);
  const TkyxRigMeasureEngineTaskResult& r = run.Tasks[0];
  EXPECT_EQ(r.Status, "done");
  EXPECT_EQ(r.Report, "");
  EXPECT_TRUE(r.Delay.Detected);
  EXPECT_NEAR(r.Delay.Delay__ms * 48, 123, 1) << r.Delay.Delay__ms;
  EXPECT_EQ(r.PinsOpened, 2u);
}

INSTANTIATE_TEST_SUITE_P(Methods, RigMeasureEngineDelayThread,
                         ::testing::Values(TRigEngineMethodCase{"RMS", gsRectangleBurst},
                                           TRigEngineMethodCase{"MLS", gsSquareWaveMLS},
                                           TRigEngineMethodCase{"ETC", gsChirp},
                                           TRigEngineMethodCase{"RMSOnTheRealClock", gsRectangleBurst,
                                                                TkyxRigMeasureClock::Real}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- The level of a sine ----------------------------------------------------------------------

// The virtual card's level; RigEngine_LevelCheck asserts it.
void RigEngine_LevelCheck(const TRigEngineRun& ARun) {
  ASSERT_EQ(ARun.Error, "");
  ASSERT_EQ(ARun.Tasks.size(), 1u);
  const TkyxRigMeasureEngineTaskResult& r = ARun.Tasks[0];
  EXPECT_EQ(r.Status, "done");
  EXPECT_EQ(r.Report, "");
  EXPECT_TRUE(r.Level.LevelOK);
  ASSERT_GT(r.Level.RMS, 0);
  EXPECT_NEAR(RigEngine_dB(r.Level.RMS, 0.5 * std::pow(10.0, -6.0 / 20) / std::sqrt(2.0)), 0, 0.01) << r.Level.RMS;
}

TEST(RigMeasureEngineLevelThread, ASineThroughMinus6dBGivesItsRMS) {
  RigEngine_LevelCheck(RigEngine_Run(RigEngine_Setup(), {RigEngine_Level()}));
}

// On the card's real-time clock the rig only serves the main thread while
// time passes. Not under a sanitizer, whose slowness a real-time stream
// cannot wait for: beside other tests on two cores the main thread falls a
// buffer behind and the card reports the overrun it is built to report.
TEST(RigMeasureEngineRealClock, ASineThroughMinus6dBGivesItsRMS) {
  if (KyxSanitizerRuntimeLoaded()) GTEST_SKIP() << "real-time pacing under a sanitizer";
  RigEngine_LevelCheck(RigEngine_Run(RigEngine_Setup(TkyxRigMeasureClock::Real), {RigEngine_Level()}));
}

// --- Faults ------------------------------------------------------------------------------------

TEST(RigMeasureEngineFaultThread, ASilentStimulusLeavesTheLevelNotOK) {
  const TRigEngineRun run = RigEngine_Run(RigEngine_Setup(), {RigEngine_Level(TkyxRigMeasureFault::Silent)});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 1u);
  EXPECT_FALSE(run.Tasks[0].Level.LevelOK);
  EXPECT_LT(run.Tasks[0].Level.RMS, 1e-6);
  EXPECT_EQ(run.Tasks[0].Report, "");
}

// The stop report of a fault and how long after the fault it came.
struct TRigEngineReportCase {
  const char* Name;
  TkyxRigMeasureFault Fault;
  // The device reported (an overrun of the recording; a time-out of both
  // streams, of which the playback's comes first) and the status text.
  const char* Device;
  const char* Status;
  double After__ms;
  friend void PrintTo(const TRigEngineReportCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineReportThread : public ::testing::TestWithParam<TRigEngineReportCase> {};

TEST_P(RigMeasureEngineReportThread, TheTaskStopsWithTheReportAfterItsDelay) {
  const TRigEngineReportCase& c = GetParam();
  const TRigEngineRun run = RigEngine_Run(RigEngine_Setup(), {RigEngine_LongLevel(c.Fault)});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 1u);
  const TkyxRigMeasureEngineTaskResult& r = run.Tasks[0];
  EXPECT_EQ(r.Status, "failed");
  EXPECT_EQ(r.Report, std::string("Measurement has been stopped: \"") + c.Device + "\" - " + c.Status) << r.Report;
  ASSERT_GE(r.Fault__ms, 0);
  ASSERT_GE(r.Report__ms, 0);
  // The status timer looks every 100 ms, the time-out watch every 250 ms,
  // and the stream's news come with a buffer (64 ms).
  EXPECT_GE(r.Report__ms - r.Fault__ms, c.After__ms);
  EXPECT_LE(r.Report__ms - r.Fault__ms, c.After__ms + 500);
  // The report stopped the default session, which gave the output's
  // controls back.
  EXPECT_FALSE(r.SessionRunning);
  EXPECT_TRUE(r.ConnectionsIdle);
  EXPECT_TRUE(r.EndpointStateRestored);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RigMeasureEngineReportThread,
    ::testing::Values(TRigEngineReportCase{"Drop", TkyxRigMeasureFault::Drop, "Line In",
                                           "An XRUN occurred, please re-calibrate, or try lower Sampling (Rate/Bits)",
                                           1000},
                      TRigEngineReportCase{"Stall", TkyxRigMeasureFault::Stall, "Speakers",
                                           "A streaming connection timeout occurred, please try another Sampling "
                                           "(for example, 16/24)",
                                           2000 + 1000}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The card is gone: nothing of it is written back.
TEST(RigMeasureEngineFaultThread, AnUnpluggedCardLeavesTheSessionStoppedAndTheConnectionsIdle) {
  const TRigEngineRun run = RigEngine_Run(RigEngine_Setup(), {RigEngine_LongLevel(TkyxRigMeasureFault::Unplug)});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 1u);
  const TkyxRigMeasureEngineTaskResult& r = run.Tasks[0];
  EXPECT_NE(r.Status, "done");
  EXPECT_FALSE(r.SessionRunning);
  EXPECT_TRUE(r.ConnectionsIdle);
}

TEST(RigMeasureEngineFaultThread, ACancelledTaskReportsNothing) {
  const TRigEngineRun run = RigEngine_Run(RigEngine_Setup(), {RigEngine_LongLevel(TkyxRigMeasureFault::Cancel)});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 1u);
  EXPECT_EQ(run.Tasks[0].Status, "cancelled");
  EXPECT_EQ(run.Tasks[0].Report, "");
  EXPECT_GE(run.Tasks[0].Fault__ms, 0);
}

// --- Tasks in a row on one session -------------------------------------------------------

struct TRigEngineSessionCase {
  const char* Name;
  bool FinishOnStop;
  // Pins opened after the first and after the second task; the session
  // running between them.
  uint32_t PinsFirst;
  uint32_t PinsSecond;
  bool RunsBetween;
  friend void PrintTo(const TRigEngineSessionCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class RigMeasureEngineSessionThread : public ::testing::TestWithParam<TRigEngineSessionCase> {};

TEST_P(RigMeasureEngineSessionThread, TwoTasksInARowOpenThePinsAsTheSessionKeepsThem) {
  const TRigEngineSessionCase& c = GetParam();
  TkyxRigMeasureSetup setup = RigEngine_Setup();
  setup.FinishOnStop = c.FinishOnStop;
  const TRigEngineRun run = RigEngine_Run(setup, {RigEngine_Delay(gsRectangleBurst), RigEngine_Level()});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 2u);
  EXPECT_EQ(run.Tasks[0].PinsOpened, c.PinsFirst);
  EXPECT_EQ(run.Tasks[1].PinsOpened, c.PinsSecond);
  EXPECT_EQ(run.Tasks[0].SessionRunning, c.RunsBetween);
  for (const TkyxRigMeasureEngineTaskResult& t : run.Tasks) {
    EXPECT_EQ(t.Status, "done");
    EXPECT_EQ(t.Report, "");
  }
  // The second task measures as well as a first one does.
  EXPECT_NEAR(run.Tasks[0].Delay.Delay__ms * 48, 123, 1);
  EXPECT_NEAR(RigEngine_dB(run.Tasks[1].Level.RMS, 0.5 * std::pow(10.0, -6.0 / 20) / std::sqrt(2.0)), 0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RigMeasureEngineSessionThread,
                         ::testing::Values(TRigEngineSessionCase{"KeptAlive", false, 2, 2, true},
                                           TRigEngineSessionCase{"FinishOnStop", true, 2, 2, false}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- The real clock's steps ------------------------------------------------------------------
// On the real clock a step ends when its buffer period is due, counted from
// when the rig is ready: the set-up before (on ALSA's "pulse" the sound-card
// model opens every format it checks, for seconds) is no stream time. Were
// it counted, every step of a task's budget would be due at once and the
// task would end "stalled" a few milliseconds after its pins reached RUN.

TEST(RigMeasureEngineRealClockThread, TheFirstStepsTakeTheirBufferPeriodsAfterASlowSetUp) {
  test::TTestHomeScope home;
  const std::string reportPath = home.Root() + "/steps.txt";
  constexpr uint32_t CSteps = 3;
  const TkyxRigMeasureSetup setup = RigEngine_Setup(TkyxRigMeasureClock::Real);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = test::RigEngine_Fork(setup, reportPath, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    const double period__ms = ARig.BufferFramesGet() * 1000.0 / setup.Rate;
    // A set-up slower than the steps it is then asked for.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double, std::milli>(4 * CSteps * period__ms))
      ARig.Serve();
    const auto t1 = std::chrono::steady_clock::now();
    ARig.StepsRun(CSteps);
    const auto t2 = std::chrono::steady_clock::now();
    AOut << period__ms << " " << std::chrono::duration<double, std::milli>(t2 - t1).count() << "\n";
  });
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream in(reportPath, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_FALSE(line.starts_with("failed: ")) << line;
  std::istringstream fields(line);
  double period__ms = 0, took__ms = 0;
  fields >> period__ms >> took__ms;
  ASSERT_GT(period__ms, 0);
  // The steps' periods from the rig's readiness on, less the time the rig
  // took from being ready to the first step.
  EXPECT_GE(took__ms, (CSteps - 1) * period__ms) << "period " << period__ms << " ms";
}

// --- ALSA's "pulse" PCM -----------------------------------------------------------------------
// Not under ThreadSanitizer: ALSA and the sound server's client are not
// built with it.
// The sound server's null sink renders two-second blocks while no client
// asks for less, and a stream that joins it cannot cut such a block short:
// the server lowers how far it may go back together with the latency, so
// the new streams stand still until the block ends. A silent stream of
// 10 ms latency, played into the sink for as long as this lives, keeps it
// from idling and its blocks short, as a sound card's periods are.
class TPulseSinkAwake {
public:
  TPulseSinkAwake() {
    const char* sink = std::getenv("PULSE_SINK");
    const std::string device = sink != nullptr && *sink != 0 ? sink : "loop";
    FPid = ::fork();
    if (FPid == 0) {
      const int zero = ::open("/dev/zero", O_RDONLY);
      if (zero < 0 || ::dup2(zero, STDIN_FILENO) < 0) std::_Exit(127);
      ::execlp("pacat", "pacat", "--playback", ("--device=" + device).c_str(), "--latency-msec=10",
               "--format=s16le", "--rate=48000", "--channels=2", "--client-name=kyx-sink-awake", nullptr);
      std::_Exit(127);
    }
    // The sink takes the stream's latency on at the end of its block.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  ~TPulseSinkAwake() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }
  TPulseSinkAwake(const TPulseSinkAwake&) = delete;
  TPulseSinkAwake& operator=(const TPulseSinkAwake&) = delete;

private:
  pid_t FPid = -1;
};

// Whether ALSA's "pulse" PCM opens, asked in a child process: the sound
// server's client library refuses every call in a process forked from one
// that has used it, so the test process itself must not (its engine rig runs
// in a child).
bool RigEngine_PulseOpens() {
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(KsAlsaPcmOpens("pulse", false) ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// On the sink kept on short blocks the level of the sine comes back at unity
// and the RMS burst is found within a millisecond or so of the expected
// point, on either side: inside the acquisition's 3 ms pretrigger it is a
// delay below 0. (On the idle sink the streams stand still for a second or
// more after RUN, which the endpoints' statistics wait out, but now and
// then a run still missed every burst, and on a busy machine the capture
// overran at times, which the engine rightly reports.)
TEST(RigMeasureEnginePulse, AUnityLevelAndAnRMSBurstDelayWithoutAReport) {
  if (!RigEngine_PulseOpens()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no sound server answers behind ALSA's \"pulse\"";
    GTEST_SKIP() << "no sound server answers behind ALSA's \"pulse\"";
  }
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.Card = "alsa:pulse";
  setup.Clock = TkyxRigMeasureClock::Real;
  const TPulseSinkAwake awake;
  TkyxRigMeasureEngineTask delay = RigEngine_Delay(gsRectangleBurst);
  delay.Delay.MissedCountMax = 5;
  const TRigEngineRun run = RigEngine_Run(setup, {RigEngine_Level(), delay});
  ASSERT_EQ(run.Error, "");
  ASSERT_EQ(run.Tasks.size(), 2u);
  const TkyxRigMeasureEngineTaskResult& level = run.Tasks[0];
  EXPECT_EQ(level.Status, "done");
  EXPECT_EQ(level.Report, "");
  EXPECT_TRUE(level.Level.LevelOK);
  EXPECT_NEAR(RigEngine_dB(level.Level.RMS, 0.5 / std::sqrt(2.0)), 0, 0.1) << level.Level.RMS;
  const TkyxRigMeasureEngineTaskResult& d = run.Tasks[1];
  EXPECT_EQ(d.Report, "");
  EXPECT_EQ(d.Status, "done") << d.Delay.Delay__ms << " ms";
  EXPECT_TRUE(d.Delay.Detected);
  EXPECT_GT(d.Delay.Delay__ms, -3);
}

}  // namespace
}  // namespace kyx
