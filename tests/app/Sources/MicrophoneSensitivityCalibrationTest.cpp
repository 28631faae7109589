// Sensitivity calibration: the sensitivity each reference gives, the limits
// of the calibrator and meter levels while set and after a load, the
// recalculation on every change (not on changes of the sensitivity or the
// channel), equality, what is stored, and the registration.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/MicrophoneSensitivityCalibration.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "tests/app/Sources/PlainTextTestStore.h"

namespace kyx {
namespace {

// The unique_ptr owns what Create returns, so a table row can start from a new calibration with
// nothing left from the row before.
std::unique_ptr<TMicrophoneSensitivityCalibration> SensitivityCalibrationMake() {
  return std::unique_ptr<TMicrophoneSensitivityCalibration>(Create<TMicrophoneSensitivityCalibration>(nullptr));
}

TEST(MicrophoneSensitivityCalibration, NewCalibration) {
  auto c = SensitivityCalibrationMake();
  EXPECT_EQ(c->CalibratorLevel(), 94);
  EXPECT_EQ(c->Device(), mscdSPLMeter);
  EXPECT_EQ(c->ReferenceLevel(), 0);
  EXPECT_EQ(c->SoundPressureLevel(), 94);
  ASSERT_NE(c->InputChannel(), nullptr);
  EXPECT_EQ(c->InputChannel()->ChannelIndex(), 0);
  // Nothing was announced yet: the sensitivity keeps its own default.
  EXPECT_EQ(c->Sensitivity()->Value(), -35);
  EXPECT_EQ(c->Sensitivity()->ValueUnit(), msu_dBV);
  // A calibration still at its defaults writes no line, so reloading one relies on the default
  // values checked above.
  EXPECT_EQ(PlainTextTestSave(c.get(), "Cal"), std::vector<std::string>{});
}

TEST(MicrophoneSensitivityCalibration, SensitivityFromTheReference) {
  struct TCase {
    TMicrophoneSensitivityCalibrationDevice Device;
    int32_t CalibratorLevel;
    double SoundPressureLevel;
    double ReferenceLevel;
    double Sensitivity;
  };
  // Expected is 20 * log10(reference in V) + 94 - level, where the level is CalibratorLevel for
  // mscdCalibrator and SoundPressureLevel for mscdSPLMeter; the other level has no effect. First
  // row: -20 + 94 - 114 = -40. Third row: -26.02 + 94 - 100 = -32.02. A reference of 0 or below
  // has no logarithm and gives the lower limit, -90. The row with 40 dB comes to 0 + 94 - 40 = 54
  // and is cut to -10.
  const TCase cases[] = {
      {mscdCalibrator, 114, 94, 0.1, -40},
      {mscdSPLMeter, 114, 94, 0.02, -33.979400086720375},
      {mscdSPLMeter, 94, 100, 0.05, -32.020599913279625},
      {mscdCalibrator, 94, 120, 0.0178, -34.99159995382212},
      {mscdSPLMeter, 94, 94, 0, -90},
      {mscdCalibrator, 94, 94, -0.5, -90},
      {mscdSPLMeter, 94, 94, std::numeric_limits<double>::denorm_min(), -90},
      // Beyond the sensitivity's own limits.
      {mscdSPLMeter, 94, 40, 1, -10},
      {mscdCalibrator, 114, 94, 1e-6, -90},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::to_string(t.ReferenceLevel) + " V");
    auto c = SensitivityCalibrationMake();
    c->DeviceSet(t.Device);
    c->CalibratorLevelSet(t.CalibratorLevel);
    c->SoundPressureLevelSet(t.SoundPressureLevel);
    // Setting 1 V first makes the next call a real change even in the row with reference 0. That
    // row otherwise equals a new calibration, whose sensitivity still reads -35.
    c->ReferenceLevelSet(1);
    c->ReferenceLevelSet(t.ReferenceLevel);
    EXPECT_NEAR(c->Sensitivity()->Value(), t.Sensitivity, 1e-12);
    EXPECT_EQ(c->Sensitivity()->ValueUnit(), msu_dBV);
  }
}

// The steps build on one another with the reference kept at 0.1 V, which is -20 dBV. At 100 dB on
// the meter the result is -20 + 94 - 100 = -26; the switch to the calibrator replaces those 100 dB
// by its own 94 and gives -20; 114 then gives -40.
TEST(MicrophoneSensitivityCalibration, EveryChangeOfTheCalibrationRecalculates) {
  auto c = SensitivityCalibrationMake();
  c->ReferenceLevelSet(0.1);
  EXPECT_NEAR(c->Sensitivity()->Value(), -20, 1e-12);
  // The unit serves as a marker: a recalculation writes dBV, so a unit still in mV shows that none
  // has run.
  c->Sensitivity()->ValueUnitSet(msu_mV);
  // The sensitivity's own change is no change of the calibration ...
  EXPECT_EQ(c->Sensitivity()->ValueUnit(), msu_mV);
  c->InputChannel()->ChannelIndexSet(2);
  EXPECT_EQ(c->Sensitivity()->ValueUnit(), msu_mV);
  // ... a change of the calibration gives dBV again.
  c->SoundPressureLevelSet(100);
  EXPECT_EQ(c->Sensitivity()->ValueUnit(), msu_dBV);
  EXPECT_NEAR(c->Sensitivity()->Value(), -26, 1e-12);
  c->DeviceSet(mscdCalibrator);
  EXPECT_NEAR(c->Sensitivity()->Value(), -20, 1e-12);
  c->CalibratorLevelSet(114);
  EXPECT_NEAR(c->Sensitivity()->Value(), -40, 1e-12);

  // A device outside the type cannot give a level.
  try {
    // The recalculation runs within the setter, so its exception reaches this caller. The try
    // block is there to compare the message, which EXPECT_THROW would not do.
    c->DeviceSet(static_cast<TMicrophoneSensitivityCalibrationDevice>(7));
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_EQ(e.Message(),
              "TMicrophoneSensitivityCalibration.SensitivityCalculate: Invalid device "
              "{TMicrophoneSensitivityCalibrationDevice(!!invalid: 7)}");
  }
}

TEST(MicrophoneSensitivityCalibration, LevelsAreLimited) {
  struct TCase {
    int32_t Set;
    int32_t Stored;
  };
  // Two levels exist, 94 and 114, and other input goes to the nearer one. The midpoint 104 goes
  // down to 94, while 105 goes up to 114.
  const TCase calibrator[] = {{100, 94}, {105, 114}, {104, 94}, {0, 94}, {-200, 94}, {114, 114}, {1000, 114}};
  for (const TCase& t : calibrator) {
    SCOPED_TRACE(t.Set);
    auto c = SensitivityCalibrationMake();
    c->CalibratorLevelSet(t.Set);
    EXPECT_EQ(c->CalibratorLevel(), t.Stored);
  }
  auto c = SensitivityCalibrationMake();
  c->SoundPressureLevelSet(-5);
  EXPECT_EQ(c->SoundPressureLevel(), 0);
  c->SoundPressureLevelSet(200);
  EXPECT_EQ(c->SoundPressureLevel(), 140);
  // NaN does not get through: the level still reads 140 from the step before. The reference below
  // has no such limit and keeps -1; the calculation deals with negative references.
  c->SoundPressureLevelSet(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(c->SoundPressureLevel(), 140);
  c->ReferenceLevelSet(-1);
  EXPECT_EQ(c->ReferenceLevel(), -1);
}

TEST(MicrophoneSensitivityCalibration, StoredKeysAndLoadLimits) {
  auto c = SensitivityCalibrationMake();
  c->DeviceSet(mscdCalibrator);
  c->CalibratorLevelSet(114);
  c->ReferenceLevelSet(0.1);
  c->SoundPressureLevelSet(90);
  c->InputChannel()->ChannelIndexSet(1);
  const std::vector<std::string> lines = PlainTextTestSave(c.get(), "Cal");
  // The sensitivity is derived, not stored.
  EXPECT_EQ(lines, (std::vector<std::string>{"Cal.CalibratorLevel=114", "Cal.Device=Calibrator",
                                             "Cal.InputChannel.ChannelIndex=1", "Cal.ReferenceLevel=0.1",
                                             "Cal.SoundPressureLevel=90.0"}));
  auto back = SensitivityCalibrationMake();
  PlainTextTestLoad(lines, back.get(), "Cal");
  // IsEqualTo leaves the channel out, so the channel needs its own check on the next line.
  EXPECT_TRUE(back->IsEqualTo(c.get()));
  EXPECT_EQ(back->InputChannel()->ChannelIndex(), 1);
  // The loaded calibration gives its sensitivity at once.
  EXPECT_NEAR(back->Sensitivity()->Value(), -40, 1e-12);

  struct TCase {
    std::vector<std::string> Lines;
    int32_t CalibratorLevel;
    double SoundPressureLevel;
    double Sensitivity;
  };
  // Levels are limited before the sensitivity is calculated. In the row with 500 the level becomes
  // 140 and the result -20 + 94 - 140 = -66; the unlimited 500 would have ended at -90. A NaN
  // level leaves the default 94, and a NaN reference gives -90 like a reference of 0.
  const TCase cases[] = {
      {{"Cal.CalibratorLevel=100", "Cal.Device=Calibrator", "Cal.ReferenceLevel=1"}, 94, 94, -10},
      {{"Cal.CalibratorLevel=2000000000", "Cal.Device=Calibrator", "Cal.ReferenceLevel=0.1"}, 114, 94, -40},
      {{"Cal.SoundPressureLevel=500", "Cal.ReferenceLevel=0.1"}, 94, 140, -66},
      {{"Cal.SoundPressureLevel=-20", "Cal.ReferenceLevel=0.01"}, 94, 0, -10},
      {{"Cal.SoundPressureLevel=NAN", "Cal.ReferenceLevel=0.01"}, 94, 94, -40},
      {{"Cal.ReferenceLevel=NAN"}, 94, 94, -90},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Lines[0]);
    auto loaded = SensitivityCalibrationMake();
    PlainTextTestLoad(t.Lines, loaded.get(), "Cal");
    EXPECT_EQ(loaded->CalibratorLevel(), t.CalibratorLevel);
    EXPECT_EQ(loaded->SoundPressureLevel(), t.SoundPressureLevel);
    EXPECT_NEAR(loaded->Sensitivity()->Value(), t.Sensitivity, 1e-12);
  }
}

TEST(MicrophoneSensitivityCalibration, EqualityAndCopy) {
  auto a = SensitivityCalibrationMake();
  auto b = SensitivityCalibrationMake();
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->ReferenceLevelSet(0.02);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // The channel is not part of the comparison.
  a->ReferenceLevelSet(0.02);
  a->InputChannel()->ChannelIndexSet(3);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  b->DeviceSet(mscdCalibrator);
  EXPECT_FALSE(a->IsEqualTo(b.get()));

  b->CalibratorLevelSet(114);
  b->InputChannel()->ChannelIndexSet(5);
  // Assign copies the channel although equality ignores it: 3 becomes 5. The sensitivity then fits
  // the copied calibrator level, 20 * log10(0.02) + 94 - 114, about -53.98.
  a->Assign(b.get());
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_EQ(a->InputChannel()->ChannelIndex(), 5);
  EXPECT_NEAR(a->Sensitivity()->Value(), 20 * std::log10(0.02) - 20, 1e-12);
}

TEST(MicrophoneSensitivityCalibration, RegistersWithNothingToStart) {
  // The second call must not add a second entry; the count at the end proves it. The loop goes by
  // name because the controller is one shared instance that can hold other modules too.
  MicrophoneSensitivityCalibration_UnitRegister();
  MicrophoneSensitivityCalibration_UnitRegister();
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  int32_t found = 0;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    const TkyxUnitEntry* entry = entries.ItemGet(i);
    if (entry->Name() != "MicrophoneSensitivityCalibration") continue;
    ++found;
    EXPECT_EQ(entry->GroupID(), 2);
    EXPECT_FALSE(static_cast<bool>(entry->InitializeProc()));
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace kyx
