// The calibration's device cut on the rig's engine mode: once the MLS delay
// stage (statement 5) is done the device under test gives only its DC and
// noise. The multitone transfer function then finds no correlation worth the
// name (its best ratio stays far below the half percent it asks for), fails
// on level, and the task says scLevelTooLow with every stage before it done
// and the sweep cancelled.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"

namespace kyx {
namespace {

TEST(RigMeasureEngineCutThread, ADeviceCutAfterTheDelaysLeavesTheTransferFunctionTooLow) {
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.InputControls = "preamp-volume";
  setup.DUT = kyxRigMeasure_CalibrationDUTText({}, setup.Rate);
  const test::TRigEngineChild child = test::RigEngine_ChildRun(setup, [](TkyxRigMeasure& ARig, std::ostream& AOut) {
    TkyxRigMeasureCalibrationSetup calibration;
    calibration.DUTCutAfterStatement = 5;
    const TkyxRigMeasureCalibrationResult r = kyxRigMeasure_CalibrationRun(ARig, calibration);
    AOut.precision(17);
    AOut << r.StatusCode << ' ' << r.Status << ' ' << r.RatioBestZUQ__percents << '\n';
    for (const std::string& state : r.Statements) AOut << state << '\n';
  });
  ASSERT_EQ(child.Error, "");
  ASSERT_EQ(child.Lines.size(), 9u);
  std::istringstream first(child.Lines[0]);
  std::string code, status;
  double ratio = -1;
  first >> code >> status >> ratio;
  EXPECT_EQ(code, "scLevelTooLow");
  EXPECT_EQ(status, "failed");
  EXPECT_GE(ratio, 0);
  EXPECT_LT(ratio, 0.05) << "the noise's best correlation ratio, %";
  const std::vector<std::string> states(child.Lines.begin() + 1, child.Lines.end());
  EXPECT_EQ(states, (std::vector<std::string>{"mstssDone", "mstssDone", "mstssDone", "mstssDone", "mstssDone",
                                              "mstssDone", "mstssFailed", "mstssCancelled"}));
}

}  // namespace
}  // namespace kyx
