// The input calibration's log row and report text. The task runs without
// streams: the tests take its stage handlers off and move the statements
// into the states a run would leave, fit the two stream timings from known
// position logs, and read the start time from a manual clock (UTC).
// The rows go through the table-to-file logger, as the calibration dialog
// writes them, so that the test also sees whether rows of different runs
// line up under one header.

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "lib/Common/kyxLogger.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/app/Sources/kyxMediaServerTask_RTA_Measurement_XCorrTestSignals.h"
#include "tests/support/kyxEnvironmentScope.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

using TStatement = TkyxMediaServerTask_Statement;

// 2026-12-16 17:23:45.678 UTC as a file time.
constexpr int64_t CLogTestStartFileTime = FileTimeUnixEpoch + int64_t{1797441825} * 10000000 + 6780000;

std::string LogTestGolden(const std::string& AName) {
  return SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/" + AName);
}

// A stream of 4 bytes per frame at 48 kHz, seen five times 4, 4, 5 and 3 ms
// apart on a 1 GHz counter, the first time at AFirst__ns with 192 frames
// played: the fit gives 48 kHz, positions 192 to 960 (mean 576) and a start
// 4 ms before the first sighting.
void LogTestTimingFit(TkyxMediaStreamTimingData* ATiming, int64_t AFirst__ns) {
  const int64_t since__ms[] = {0, 4, 4, 5, 3};
  TkyxMediaStreamPositionLogEntry entries[5];
  for (int32_t i = 0; i < 5; ++i) {
    entries[i].TimeStamp_SinceUpdated = since__ms[i] * 1000000;
    entries[i].Position = 768 * (i + 1);
    entries[i].TimeStamp_PC_After = AFirst__ns + int64_t{4000000} * i;
    entries[i].TimeStamp_PC_Before = entries[i].TimeStamp_PC_After - 20000;
  }
  TkyxMediaStreamStatisticsAnalyser analyser;
  ASSERT_TRUE(analyser.ProcessLogEntries(entries, 5, 48000, 4, TkyxTimeCounter_PerformanceCounter::ClassRef(), 1e9));
  ATiming->UpdateFrom(&analyser);
}

// A fit of the variant AName at 48 kHz that started at AStart__sec.
// An empty AName forgets the fit.
void LogTestTimingNamed(TkyxMediaStreamTimingData* ATiming, const std::string& AName, double AStart__sec) {
  if (AName.empty()) {
    ATiming->Reset();
    return;
  }
  TkyxMediaStreamStatisticsAnalyser analyser;
  TkyxMediaStreamTimingParameters* variant = analyser.TimingParameterForce(AName);
  variant->Update(100, 48000, 48000, TkyxTimeCounter_PerformanceCounter::ClassRef(), AStart__sec, 0.5);
  ATiming->UpdateFrom(variant, nullptr);
}

// The rows of a table log file: the header's names and each row's values.
struct TLogTestTable {
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Rows;
};

std::vector<std::string> LogTestSplit(const std::string& AText, const std::string& ADelimiter) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = AText.find(ADelimiter); at != std::string::npos; at = AText.find(ADelimiter, from)) {
    parts.push_back(AText.substr(from, at - from));
    from = at + ADelimiter.size();
  }
  parts.push_back(AText.substr(from));
  return parts;
}

class InputCalibrationLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    FEnvironment.emplace();
    FEnvironment->Set("TZ", "UTC");
    tzset();
    FOwner.reset(Create<TComponent>(nullptr));
    TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
    FTask = MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_InputCalibration>(FOwner.get(), processor,
                                                                                          stimulus);
    // The tests set the states a run leaves; the stages themselves do not run.
    for (int32_t i = 0; i < TkyxMediaServerTask_InputCalibration::CStatementCount; ++i) {
      TStatement* statement = Statement(i);
      statement->OnRunSet({});
      statement->OnDoneSet({});
      statement->OnFailSet({});
    }
  }
  void TearDown() override {
    if (FTask->IsRunningGet()) FTask->Stop();
    FOwner.reset();
    FEnvironment.reset();
    tzset();
  }

  TkyxMediaStreamDelayCalculator* Calculator() const { return FTask->msdcDelaysGet()->CalculatorGet(); }
  TStatement* Statement(int32_t AIndex) const { return FTask->StatementGetForce(AIndex); }

  // Starts a run (statement 0 running) and fits both stream timings: the
  // input's first sighting at 10 s, the output's at 10.25 s.
  void RunStart() {
    FTask->Run();
    ASSERT_TRUE(FTask->IsRunningGet());
    LogTestTimingFit(Calculator()->InputStarted(), 10000000000);
    LogTestTimingFit(Calculator()->OutputStarted(), 10250000000);
  }
  // Statements 0 .. ACount - 1 Done; each hands over to the next.
  void StatementsDone(int32_t ACount) {
    for (int32_t i = 0; i < ACount; ++i) Statement(i)->Done();
  }

  // Writes one row per run of ARuns (each prepares the task before its row
  // is taken) into a new log file and reads the file back.
  TLogTestTable LogRows(const std::vector<std::function<void()>>& ARuns) {
    const std::string folder = FHome.Root() + "/log" + std::to_string(++FLogCount);
    IRef<IkyxLogger_Table> log = TkyxLogger_TableToFile::CoCreate(folder, "Calibration.txt", '\t');
    for (const auto& run : ARuns) {
      run();
      log->LogAdd([&](const IRef<IkyxValueListBuilder>& AList) { FTask->LogDataAddAll(AList); });
    }
    const std::vector<std::string> lines = LogTestSplit(SourcesTestFileRead(folder + "/Calibration.txt"), "\r\n");
    TLogTestTable table;
    table.Names = LogTestSplit(lines.at(0), "\t");
    for (size_t i = 1; i < lines.size(); ++i) table.Rows.push_back(LogTestSplit(lines[i], "\t"));
    return table;
  }
  // The row the task writes now, by column name.
  std::map<std::string, std::string> LogRowNow() {
    const TLogTestTable table = LogRows({[] {}});
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < table.Names.size() && i < table.Rows.at(0).size(); ++i)
      row[table.Names[i]] = table.Rows[0][i];
    return row;
  }
  // The block of statement AIndex in the report: from its name line to the
  // next block.
  std::string ReportBlock(int32_t AIndex) {
    const std::string report = FTask->StatusDescriptionGet();
    const std::string head = "\r\n-- " + Statement(AIndex)->DisplayName() + "\r\n";
    const size_t from = report.find(head);
    if (from == std::string::npos) return "(no block)";
    const size_t to = report.find("\r\n-- ", from + head.size());
    return report.substr(from + head.size(), to == std::string::npos ? std::string::npos : to - from - head.size());
  }

  std::optional<test::TEnvironmentScope> FEnvironment;
  test::TTestHomeScope FHome;
  int32_t FLogCount = 0;
  // Readings (the start time) from a manual clock; waits in real time.
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(0, CLogTestStartFileTime), TManualTimersClockService::TReadings::Manual)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  std::unique_ptr<TComponent> FOwner;
  TkyxMediaServerTask_InputCalibration* FTask = nullptr;
};

// --- Log row ---------------------------------------------------------------------------

// Rows of different runs line up: a run that failed in its first stage
// writes every column of every group (the later stages' empty), a run that
// went through writes the same columns; the energy-time-curve group is
// always empty. The golden file lists per column its name and both values.
TEST_F(InputCalibrationLogTest, RowsOfAFailedAndADoneRunLineUpUnderOneHeader) {
  const TLogTestTable table = LogRows({
      [&] {
        RunStart();
        Statement(0)->Fail();
        ASSERT_FALSE(FTask->IsRunningGet());
      },
      [&] {
        FClock->ManualGet()->Advance(std::chrono::milliseconds(61250));
        RunStart();
        FTask->msdfDelayMinGet()->Update(1.25, true);
        StatementsDone(TkyxMediaServerTask_InputCalibration::CStatementCount);
        ASSERT_FALSE(FTask->IsRunningGet());
      },
  });
  ASSERT_EQ(table.Rows.size(), 2u);
  std::string text;
  for (size_t i = 0; i < table.Names.size(); ++i) {
    EXPECT_EQ(table.Rows[0].size(), table.Names.size());
    EXPECT_EQ(table.Rows[1].size(), table.Names.size());
    text += table.Names[i] + "\t" + table.Rows[0].at(i) + "\t" + table.Rows[1].at(i) + "\r\n";
  }
  EXPECT_EQ(text, LogTestGolden("kyxMediaServerTask_InputCalibration_Log_Rows.txt"));
}

// "T.AlgId" names the output's fit, and the input's after " @ " only when
// it differs; without any fit the base time and both timing groups stay
// empty.
TEST_F(InputCalibrationLogTest, AlgorithmIdNamesTheInputsFitOnlyWhenItDiffers) {
  const struct {
    const char* Output;
    const char* Input;
    const char* AlgId;
    const char* Base;
    const char* InputRate;
    const char* OutputRate;
  } cases[] = {
      {"LinearFit", "LinearFit", "LinearFit", "1.500", "48000.0", "48000.0"},
      {"LinearFit", "MeanFit", "LinearFit @ MeanFit", "1.500", "48000.0", "48000.0"},
      // A stream without a fit counts as started at 0.
      {"", "MeanFit", " @ MeanFit", ".000", "48000.0", ""},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Output) + " / " + c.Input);
    LogTestTimingNamed(Calculator()->OutputStarted(), c.Output, 2.0);
    LogTestTimingNamed(Calculator()->InputStarted(), c.Input, 1.5);
    std::map<std::string, std::string> row = LogRowNow();
    EXPECT_EQ(row["T.AlgId"], c.AlgId);
    EXPECT_EQ(row["T.Base, sec"], c.Base);
    EXPECT_EQ(row["T.In.FS(act)"], c.InputRate);
    EXPECT_EQ(row["T.Out.FS(act)"], c.OutputRate);
  }
}

// --- Report text -----------------------------------------------------------------------

// While statement 3 runs the report lists the blocks of statements 3, 2, 1
// and 0, newest first, and the stream timing is pending; after the stop the
// timing and the profiling follow.
TEST_F(InputCalibrationLogTest, ReportListsTheStatementsFromTheCurrentBackToTheFirst) {
  RunStart();
  FTask->msdfDelayMinGet()->Update(2.5, true);
  FTask->StimulusGet()->VolumeSet(0.25);
  StatementsDone(3);
  const std::string running = FTask->StatusDescriptionGet();
  Statement(3)->Fail();
  ASSERT_FALSE(FTask->IsRunningGet());
  const std::string stopped = FTask->StatusDescriptionGet();
  EXPECT_EQ(running + "\r\n====\r\n" + stopped, LogTestGolden("kyxMediaServerTask_InputCalibration_Log_Report.txt"));
}

// The transfer-function statements show the active delay factors (their
// duration and the duration last scheduled) and the input's correlator:
// its delay once when the bounded search and the whole correlation agree,
// both delays and both ratios when they do not, then the threshold.
TEST_F(InputCalibrationLogTest, TransferFunctionBlocksShowTheDelayFactorsAndTheCorrelator) {
  RunStart();
  StatementsDone(6);
  ASSERT_TRUE(Statement(6)->IsRunningGet());
  EXPECT_EQ(ReportBlock(6), "   .. \r\n(n/a)");

  FTask->msdfCalibrationGet()->Update(12.5, true);
  EXPECT_EQ(ReportBlock(6), "   .. \r\nD{cal}: 12.50/0.00\r\n(n/a)");
  FTask->msdfXCorrGet()->Update(-0.3, true);
  EXPECT_EQ(ReportBlock(6), "   .. \r\nD{cal}: 12.50/0.00; D{x-corr}: -0.30/0.00\r\n(n/a)");
  FTask->msdfCalibrationGet()->ActiveSet(false);

  // A correlator that has a stimulus, bounded to -50 .. 100 samples.
  const std::vector<double> stimulus = test::XCorrStream(5, 1000);
  TkyxMediaServerTask_InputCalibration::_tXCorr* xcorr = FTask->XCorrGet(FTask->InputChannelGet());
  xcorr->Setup(TkyxVectorOfDouble::CoCreate(stimulus), true);
  xcorr->DelayMaxSet(100);
  xcorr->DelayMinSet(-50);
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(Create<TkyxDataSlotVectorOfDouble>(1000));
  const auto process = [&](int32_t AShift) {
    const std::vector<double> response = test::XCorrShifted(stimulus, AShift, 0.8);
    std::copy(response.begin(), response.end(), slot->Buffer->PDataGet());
    slot->Updated(1000);
    xcorr->Process(slot.get());
  };
  EXPECT_EQ(ReportBlock(6), "   .. \r\nD{x-corr}: -0.30/0.00; XCorr: -2147483647 (0.00%)); TH: 25.00%\r\n(n/a)");
  process(40);
  EXPECT_EQ(ReportBlock(6), "   .. \r\nD{x-corr}: -0.30/0.00; XCorr: 40 (80.00%)); TH: 25.00%\r\n(n/a)");
  process(150);
  xcorr->RatioThreshold__percentsSet(12.5);
  EXPECT_EQ(ReportBlock(6),
            Format("   .. \r\nD{x-corr}: -0.30/0.00; XCorr: %d/150 (%.2f%%/80.00%%)); TH: 12.50%%\r\n(n/a)",
                   {xcorr->Delay().Samples, xcorr->Delay().Ratio__percents}));
}

// A finished statement keeps showing what the report saw while it ran,
// even when the factors have moved on since; one that no report saw
// running shows what there is now.
TEST_F(InputCalibrationLogTest, FinishedStatementShowsWhatWasSeenWhileItRan) {
  RunStart();
  StatementsDone(6);
  FTask->msdfCalibrationGet()->Update(12.5, true);
  EXPECT_EQ(ReportBlock(6), "   .. \r\nD{cal}: 12.50/0.00\r\n(n/a)");
  FTask->msdfCalibrationGet()->Update(7.5, true);
  Statement(6)->Done();
  ASSERT_TRUE(Statement(7)->IsRunningGet());
  Statement(7)->Fail();
  ASSERT_FALSE(FTask->IsRunningGet());
  EXPECT_EQ(ReportBlock(6), "   .. done\r\nD{cal}: 12.50/0.00\r\n(n/a)");
  EXPECT_EQ(ReportBlock(7), "   .! failed\r\nD{cal}: 7.50/0.00\r\n(n/a)");
}

}  // namespace
}  // namespace kyx
