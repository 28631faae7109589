// Millimetres at the screen's density and the interface zoom with its steps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/rtl/Screen.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {
namespace {

// A screen whose density the test changes and whose readings it counts.
class TCountingScreenService : public TInterfacedObject, public IScreenService {
public:
  explicit TCountingScreenService(int32_t ADpi) : Dpi(ADpi) {}
  int32_t PixelsPerInchX() override { ++Reads; return Dpi; }
  int32_t PixelsPerInchY() override { ++Reads; return Dpi; }
  int32_t Dpi;
  int32_t Reads = 0;
};

class kyxMillimeters : public ::testing::Test {
protected:
  void SetUp() override { kyxMillimeters_StateReset(); }
  void TearDown() override { kyxMillimeters_StateReset(); }
};

TEST_F(kyxMillimeters, DensityIsDpiOver25_4KeptToFourDecimals) {
  struct TCase {
    int32_t Dpi;
    double PixelsPerMillimeter;
  };
  // The figures every form computes with.
  for (const TCase& c : {TCase{96, 3.7795}, TCase{120, 4.7244}, TCase{144, 5.6693}}) {
    SCOPED_TRACE(c.Dpi);
    TScreenDensityScope density(c.Dpi);
    PixelsPerMillimeterClear();
    EXPECT_EQ(PixelsPerMillimeterGet(), c.PixelsPerMillimeter);
    EXPECT_NEAR(PixelsPerMillimeterGet(), c.Dpi / 25.4, 0.00005);
  }
}

// In a run of this program whose Qt application shows on an offscreen
// screen of ADpi: the density as the forms get it. Exits with 0 or 1.
[[noreturn]] void MillimetersOnScreenRun(int32_t ADpi, double APixelsPerMillimeter) {
  kyxMillimeters_StateReset();
  const bool density = PixelsPerMillimeterGet() == APixelsPerMillimeter;
  const bool pixels = MillimetersToPixelsZoomed(100, 100) == int32_t(std::nearbyint(100 * APixelsPerMillimeter));
  std::_Exit(density && pixels && ScreenPixelsPerInchY() == ADpi ? 0 : 1);
}

TEST(kyxMillimetersOnQt, TheDensityComesFromTheScreenOfTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool wasSet = platform != nullptr;
  const std::string saved = wasSet ? platform : "";
  struct TCase {
    int32_t Dpi;
    double PixelsPerMillimeter;
  };
  for (const TCase& c : {TCase{96, 3.7795}, TCase{120, 4.7244}, TCase{144, 5.6693}}) {
    const std::string config = ::testing::TempDir() + "kyx-millimeters-" + std::to_string(c.Dpi) + ".json";
    std::ofstream(config) << "{\"screens\": [{\"name\": \"kyx\", \"x\": 0, \"y\": 0, \"width\": 1280, "
                             "\"height\": 800, \"logicalDpi\": "
                          << c.Dpi << ", \"logicalBaseDpi\": " << c.Dpi << ", \"dpr\": 1}]}\n";
    // The child's own Qt application starts on this screen.
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    EXPECT_EXIT(MillimetersOnScreenRun(c.Dpi, c.PixelsPerMillimeter), ::testing::ExitedWithCode(0), "")
        << c.Dpi << " dpi";
  }
  if (wasSet)
    ::setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
  else
    ::unsetenv("QT_QPA_PLATFORM");
}

TEST_F(kyxMillimeters, ConversionRoundsHalvesToEvenAtTheGivenZoom) {
  TScreenDensityScope density(96);
  struct TCase {
    TMillimeters Millimeters;
    double Zoom;
    int32_t Pixels;
  };
  const TCase cases[] = {
      {2, 100, 8},     // 7.559
      {9, 100, 34},    // 34.0155
      {10, 100, 38},   // 37.795
      {10, 150, 57},   // 56.6925
      {0, 300, 0},
      {10000, 300, 113385},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Millimeters << " mm at " << c.Zoom << " %");
    EXPECT_EQ(MillimetersToPixelsZoomed(c.Millimeters, c.Zoom), c.Pixels);
  }
}

TEST_F(kyxMillimeters, ExactHalvesGoToTheEvenPixel) {
  // 25.4 dpi gives exactly 1 pixel per millimetre, so halves are exact.
  TScreenDensityScope density(254);
  PixelsPerMillimeterClear();
  ASSERT_EQ(PixelsPerMillimeterGet(), 10.0);
  // 10 px/mm: 1 mm at 25 % = 2.5 -> 2; 3 mm at 25 % = 7.5 -> 8; 1 mm at 35 % = 3.5 -> 4.
  EXPECT_EQ(MillimetersToPixelsZoomed(1, 25), 2);
  EXPECT_EQ(MillimetersToPixelsZoomed(3, 25), 8);
  EXPECT_EQ(MillimetersToPixelsZoomed(1, 35), 4);
  EXPECT_EQ(MillimetersToPixelsZoomed(1, 45), 4);
}

TEST_F(kyxMillimeters, ZeroMillimetresNeverMeasureAndTheDensityIsKeptUntilAZoomChange) {
  auto screen = MakeRef<TCountingScreenService>(96);
  TServiceScope<IScreenService> installed(ScreenServiceSlot, screen);
  EXPECT_EQ(MillimetersToPixels(0), 0);
  EXPECT_EQ(screen->Reads, 0);

  ZoomSet(100);
  EXPECT_EQ(MillimetersToPixels(10), 38);
  EXPECT_EQ(screen->Reads, 1);
  // The screen changes: not followed until the zoom changes.
  screen->Dpi = 144;
  EXPECT_EQ(MillimetersToPixels(10), 38);
  EXPECT_EQ(screen->Reads, 1);
  ZoomSet(100);  // unchanged: nothing happens
  EXPECT_EQ(MillimetersToPixels(10), 38);
  ZoomSet(150);
  EXPECT_EQ(MillimetersToPixels(10), int32_t(std::nearbyint(10 * 5.6693 * 1.5)));
  EXPECT_EQ(screen->Reads, 2);
}

TEST_F(kyxMillimeters, ZoomStartsAt90AndIsClampedNeverRefused) {
  EXPECT_EQ(ZoomGet(), 90.0);
  EXPECT_EQ(ZoomStepIndexGet(), -1);
  ZoomSet(20);
  EXPECT_EQ(ZoomGet(), 50.0);
  EXPECT_TRUE(ZoomAtFirstStep());
  ZoomSet(1000);
  EXPECT_EQ(ZoomGet(), 300.0);
  EXPECT_TRUE(ZoomAtLastStep());
  ZoomSet(std::nan(""));
  EXPECT_EQ(ZoomGet(), 300.0);
  // Without steps the step index stays where it was.
  EXPECT_EQ(ZoomStepIndexGet(), -1);

  ZoomStepsSet({60, 75, 100, 150});
  ZoomSet(20);  // 50 snaps to the first step
  EXPECT_EQ(ZoomGet(), 60.0);
  EXPECT_EQ(ZoomStepIndexGet(), 0);
  ZoomSet(1000);  // above the last step: not snapped, but at the last index
  EXPECT_EQ(ZoomGet(), 300.0);
  EXPECT_EQ(ZoomStepIndexGet(), 3);
  EXPECT_FALSE(ZoomAtLastStep());
}

TEST_F(kyxMillimeters, SnappingGoesToTheStepBelowWithinATolerance) {
  ZoomStepsSet({50, 75, 100, 150});
  struct TCase {
    double Zoom;
    double Snapped;
    int32_t Index;
  };
  const TCase cases[] = {
      {20, 50, 0},         {50, 50, 0},    {74.9995, 75, 1},  // within 0.001 of a step counts as on it
      {74.998, 50, 0},     {80, 75, 1},    {149.5, 100, 2},
      {150, 150, 3},       {200, 200, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Zoom);
    EXPECT_EQ(ZoomStepSnap(c.Zoom), c.Snapped);
    EXPECT_EQ(ZoomStepIndexGet(), c.Index);
  }
  ZoomStepsSet({});
  EXPECT_EQ(ZoomStepSnap(80), 80.0);
  EXPECT_EQ(ZoomStepIndexGet(), 3);
}

TEST_F(kyxMillimeters, SteppingMovesOneStepAndStopsAtTheEnds) {
  ZoomStepsSet({50, 75, 100, 150});
  ZoomNext();  // no step index yet
  ZoomPrevious();
  EXPECT_EQ(ZoomGet(), 90.0);

  ZoomSet(100);
  ZoomNext();
  EXPECT_EQ(ZoomGet(), 150.0);
  EXPECT_TRUE(ZoomAtLastStep());
  ZoomNext();
  EXPECT_EQ(ZoomGet(), 150.0);
  ZoomPrevious();
  EXPECT_EQ(ZoomGet(), 100.0);
  ZoomPrevious();
  ZoomPrevious();
  EXPECT_EQ(ZoomGet(), 50.0);
  EXPECT_TRUE(ZoomAtFirstStep());
  ZoomPrevious();
  EXPECT_EQ(ZoomGet(), 50.0);
}

TEST_F(kyxMillimeters, ReplacingTheStepsKeepsTheZoomAndAStaleIndexReadsNoStep) {
  ZoomStepsSet({50, 75, 100, 150});
  ZoomSet(150);
  ASSERT_EQ(ZoomStepIndexGet(), 3);
  ZoomStepsSet({50, 75});
  EXPECT_EQ(ZoomGet(), 150.0);
  EXPECT_EQ(ZoomStepIndexGet(), 3);
  // The index points past the new steps: neither direction reads outside.
  ZoomPrevious();
  ZoomNext();
  EXPECT_EQ(ZoomGet(), 150.0);
}

TEST_F(kyxMillimeters, AnEffectiveZoomChangeFiresOnActivateOfActiveLayoutsOnly) {
  struct TReceiver : TObject {
    int32_t Calls = 0;
    void Activated(TObject*) { ++Calls; }
  } receiver;
  TComponent owner(nullptr);
  auto* active = new TkyxControlsLayout(&owner);
  auto* inactive = new TkyxControlsLayout(&owner);
  active->OnActivateSet(TNotifyEvent::Of(&receiver, &TReceiver::Activated));
  inactive->OnActivateSet(TNotifyEvent::Of(&receiver, &TReceiver::Activated));
  active->ActiveSet(true);
  ASSERT_EQ(receiver.Calls, 1);

  ZoomSet(ZoomGet());
  EXPECT_EQ(receiver.Calls, 1);
  active->ZoomSet(400);  // through the layout: clamped to 300
  EXPECT_EQ(ZoomGet(), 300.0);
  EXPECT_EQ(active->Zoom(), 300.0);
  EXPECT_EQ(receiver.Calls, 2);
  ZoomSet(300);
  EXPECT_EQ(receiver.Calls, 2);
}

}  // namespace
}  // namespace kyx
