// A card unplugged while a task runs through the engine module: the rig
// tells the host configuration of the change at once, and the driver posts
// the card's removal to the device-notification windows as well. The
// removal's Begin disables the endpoints' I/O through media-server requests,
// which hold the notifications and release them at their end; the removal
// the windows heard waits for the rig's three phases instead of arriving
// inside their Begin (where it met a removal still pending and failed the
// host configuration's consistency check). Nothing reaches the
// application's exception handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/ApplicationException.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/tools/rig-measure/kyxRigMeasureEngineChild.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"

namespace kyx {
namespace {

TEST(RigMeasureEngineUnplugThread, TheRemovalIsHandledOnceWithoutAnExceptionReport) {
  TkyxRigMeasureSetup setup;
  setup.Rate = 48000;
  setup.DUT = "delay=123,gain_db=-6";
  TkyxRigMeasureEngineTask task;
  task.Kind = TkyxRigMeasureTaskKind::Level;
  task.Level.Frequency = 1000;
  task.Level.Volume = 0.5;
  task.Level.Measurements = 30;
  task.Fault = TkyxRigMeasureFault::Unplug;
  const test::TRigEngineChild run = test::RigEngine_ChildRun(setup, [&](TkyxRigMeasure& ARig, std::ostream& AOut) {
    IRef<test::TApplicationExceptionRecorder> recorder(new test::TApplicationExceptionRecorder());
    IRef<IkyxApplicationExceptionHandler> previous = ApplicationExceptionHandlerSet(recorder);
    const std::vector<TkyxRigMeasureEngineTaskResult> results = kyxRigMeasure_EngineRun(ARig, {task});
    ApplicationExceptionHandlerSet(previous);
    for (const TkyxRigMeasureEngineTaskResult& r : results)
      AOut << "task " << (r.Status == "done" ? "done" : "ended") << " fault " << (r.Fault__ms >= 0 ? "injected" : "none") << " session "
           << (r.SessionRunning ? "running" : "stopped") << " connections " << (r.ConnectionsIdle ? "idle" : "busy")
           << "\n";
    for (const std::string& m : recorder->Messages()) AOut << "exception " << m << "\n";
  });
  ASSERT_EQ(run.Error, "");
  ASSERT_FALSE(run.Lines.empty());
  EXPECT_EQ(run.Lines[0], "task ended fault injected session stopped connections idle");
  EXPECT_EQ(run.Lines.size(), 1u) << run.Lines.back();
}

}  // namespace
}  // namespace kyx
