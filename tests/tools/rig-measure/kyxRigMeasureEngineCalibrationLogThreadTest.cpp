// The input calibration's log row and report of a whole run on the rig's
// engine mode (the virtual card at 48 kHz, the "preamp-volume" controls, the
// calibration's default device under test), as the calibration dialog takes
// them when the run is done: the same columns, in the same order, as the
// row of a run that failed at once (the app model tests' golden file),
// every measuring stage's group filled and agreeing with the task's
// results, and the report's blocks from the last statement back to the
// first, each done.
//
// The run happens in a child process (one engine rig per process) that
// writes the row as lines "row<TAB>name<TAB>value", the figures it is
// compared with as "key<TAB>value" and the report as "report<TAB>line".

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/rtl/Format.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"

namespace kyx {
namespace {

struct TCalibrationLogRun {
  std::string Error;
  std::vector<std::pair<std::string, std::string>> Row;
  std::map<std::string, std::string> Figures;
  std::vector<std::string> Report;

  std::string Value(const std::string& AName) const {
    for (const auto& [name, value] : Row)
      if (name == AName) return value;
    return "<none>";
  }
};

// Splits ALine at its first two tabs.
std::vector<std::string> CalibrationLogFields(const std::string& ALine) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (int32_t i = 0; i < 2; ++i) {
    const size_t at = ALine.find('\t', from);
    if (at == std::string::npos) break;
    fields.push_back(ALine.substr(from, at - from));
    from = at + 1;
  }
  fields.push_back(ALine.substr(from));
  return fields;
}

TCalibrationLogRun CalibrationLogRun() {
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.InputControls = "preamp-volume";
  setup.DUT = kyxRigMeasure_CalibrationDUTText({}, 48000);
  const test::TRigEngineChild child =
      test::RigEngine_ChildRun(setup, [](TkyxRigMeasure& ARig, std::ostream& AOut) {
        const TkyxRigMeasureCalibrationResult r = kyxRigMeasure_CalibrationRun(ARig, {});
        AOut << "figure\tstatus\t" << r.Status << "\n";
        AOut << "figure\tcode\t" << r.StatusCode << "\n";
        AOut << "figure\tdelayDefault\t" << FormatFloat("###.000", r.DelayElectricalDefault__ms) << "\n";
        AOut << "figure\tzuqCount\t" << r.SpectrumZUQ.Q_Count << "\n";
        AOut << "figure\tzuqRatio\t" << FormatFloat("##.0", r.RatioZUQ__percents) << "\n";
        AOut << "figure\tsweepCount\t" << r.SpectrumSweep.Q_Count << "\n";
        AOut << "figure\tsweepRatio\t" << FormatFloat("##.0", r.RatioSweep__percents) << "\n";
        for (const auto& [name, value] : r.LogRow) AOut << "row\t" << name << "\t" << value << "\n";
        size_t from = 0;
        for (size_t at = r.Report.find("\r\n"); at != std::string::npos; at = r.Report.find("\r\n", from)) {
          AOut << "report\t" << r.Report.substr(from, at - from) << "\n";
          from = at + 2;
        }
        AOut << "report\t" << r.Report.substr(from) << "\n";
      });
  TCalibrationLogRun run;
  run.Error = child.Error;
  for (const std::string& line : child.Lines) {
    const std::vector<std::string> fields = CalibrationLogFields(line);
    if (fields[0] == "row" && fields.size() == 3)
      run.Row.emplace_back(fields[1], fields[2]);
    else if (fields[0] == "figure" && fields.size() == 3)
      run.Figures[fields[1]] = fields[2];
    else if (fields[0] == "report")
      run.Report.push_back(line.substr(7));
  }
  return run;
}

TEST(RigMeasureEngineCalibrationLog, DoneRunFillsEveryMeasuringGroupInTheFailedRunsLayout) {
  const TCalibrationLogRun run = CalibrationLogRun();
  ASSERT_EQ(run.Error, "");
  std::string report;
  for (const std::string& line : run.Report) report += line + "\n";
  ASSERT_EQ(run.Figures.at("status"), "done") << report;

  // The layout: the names of the golden row of a run failed in stage 0.
  const std::string golden = SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) +
                                                 "/../../../app/Sources/data/"
                                                 "kyxMediaServerTask_InputCalibration_Log_Rows.txt");
  ASSERT_FALSE(golden.empty());
  std::vector<std::string> names;
  for (size_t from = 0, at = golden.find("\r\n"); at != std::string::npos;
       from = at + 2, at = golden.find("\r\n", from))
    names.push_back(golden.substr(from, golden.find('\t', from) - from));
  std::vector<std::string> rowNames;
  for (const auto& column : run.Row) rowNames.push_back(column.first);
  EXPECT_EQ(rowNames, names);

  for (const auto& [name, value] : run.Row) {
    SCOPED_TRACE(name);
    if (name.starts_with("DelayByETC.") || name == "FailedOn")
      EXPECT_EQ(value, "");
    else
      EXPECT_NE(value, "");
  }
  EXPECT_EQ(run.Value("Status"), run.Figures.at("code"));
  EXPECT_EQ(run.Value("Status"), "scOK");
  // The default electrical delay is the smallest delay, here above 0.
  EXPECT_EQ(run.Value("D.Min, ms"), run.Figures.at("delayDefault"));
  EXPECT_EQ(run.Value("DVCM.D.OK"), "*");
  EXPECT_EQ(run.Value("ZUQ.#"), run.Figures.at("zuqCount"));
  EXPECT_EQ(run.Value("ZUQ.R, %"), run.Figures.at("zuqRatio"));
  EXPECT_EQ(run.Value("SineSweep.#"), run.Figures.at("sweepCount"));
  EXPECT_EQ(run.Value("SineSweep.R, %"), run.Figures.at("sweepRatio"));
  EXPECT_EQ(run.Value("T.In.FS(act)").substr(0, 3), "480");

  // The report: the timing of both streams, then the blocks from statement
  // 7 back to 0, each done, then the profiling.
  ASSERT_GE(run.Report.size(), 6u);
  EXPECT_TRUE(run.Report[0].starts_with("-- started ")) << run.Report[0];
  EXPECT_EQ(run.Report[1], "-- timing --");
  EXPECT_TRUE(run.Report[2].starts_with("  Input: ") && run.Report[2].find("; R^2: ") != std::string::npos)
      << run.Report[2];
  EXPECT_TRUE(run.Report[3].starts_with("  Output: ") && run.Report[3].find("; R^2: ") != std::string::npos)
      << run.Report[3];
  EXPECT_EQ(run.Report[4], "-- log --");
  std::vector<std::string> blocks;
  bool profiling = false;
  for (size_t i = 5; i + 1 < run.Report.size(); ++i) {
    if (run.Report[i] == "-- profiling --") profiling = true;
    if (!profiling && run.Report[i].starts_with("-- ")) blocks.push_back(run.Report[i] + "|" + run.Report[i + 1]);
  }
  EXPECT_TRUE(profiling);
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "-- SineSweep|   .. done", "-- ZUQ|   .. done",
                        "-- DelayElectricalDefault_SquareWaveMLS|   .. done",
                        "-- DelayElectricalDefault|   .. done", "-- Scaling|   .. done",
                        "-- InputSensitivitySelect|   .. done", "-- OutputVolumeSelect|   .. done",
                        "-- DelayAndVolumeControlMode|   .. done"}));
}

}  // namespace
}  // namespace kyx
