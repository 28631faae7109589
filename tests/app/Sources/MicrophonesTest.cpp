// Microphones: the frequency-response calibration read from a text file
// (points, skipped lines, missing files, reset, validity, equality by load
// time), the microphone with its amplifier limits, copies and equality, the
// stored keys, the limits a load applies, and the "MC" line class.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Microphones.h"
#include "platform/rtl/DateTime.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/PlainTextTestStore.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// Binary mode keeps the line ends as given, so a test decides between \r\n and \n itself. The
// stream closes on return, and the text is complete on disk before a Load reads it.
void MicrophonesFileWrite(const std::string& APath, const std::string& AText) {
  std::ofstream file(APath, std::ios::binary);
  file << AText;
}

// Copies one column of the curve: slot 0 is the frequency, 1 the magnitude, 2 the phase. The
// length comes from the points, not from the slot's buffer.
std::vector<double> MicrophonesSlotValues(TDataLine* ALine, int32_t ASlot) {
  TDataSlot* slot = ALine->DataPointsGet()->DataSlotGet(ASlot);
  const int32_t count = ALine->DataPointsGet()->DimensionGet();
  std::vector<double> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(slot->Buffer->PDataGet()[i]);
  return values;
}

std::unique_ptr<TMicrophone> MicrophoneMake() { return std::unique_ptr<TMicrophone>(Create<TMicrophone>(nullptr)); }

TEST(Microphones, CalibrationFileGivesOneCurve) {
  test::TTestHomeScope home;
  const std::string path = home.Home() + "/mic.txt";
  // Two of these four lines are points. The heading with its numbers inside text and the empty
  // line are skipped, 1000,0 is read with a decimal comma as 1000, and the line without a third
  // number gets phase 0.
  MicrophonesFileWrite(path, "Sens Factor =-1.2dB, SERNO: 1234\r\n\r\n20 -1.5\r\n1000,0 0.0 12\r\n");
  std::unique_ptr<TMicrophoneCalibration> calibration(Create<TMicrophoneCalibration>(nullptr));
  EXPECT_FALSE(calibration->IsValid());
  // Taken before the load so that LoadedAt can be checked between two clock readings without
  // knowing its exact value.
  const TDateTime before = Now();
  calibration->Load(path);
  ASSERT_EQ(calibration->DataLines()->CountGet(), 1);
  TDataLine* line = calibration->DataLines()->ItemGet(0);
  EXPECT_EQ(line->ClassType(), TMicrophoneCalibration_DataLine::StaticClass());
  EXPECT_EQ(line->ColorGet(), static_cast<TColor>(255));
  EXPECT_EQ(MicrophonesSlotValues(line, 0), (std::vector<double>{20, 1000}));
  EXPECT_EQ(MicrophonesSlotValues(line, 1), (std::vector<double>{-1.5, 0}));
  EXPECT_EQ(MicrophonesSlotValues(line, 2), (std::vector<double>{0, 12}));
  TDataPoints* points = line->DataPointsGet();
  ASSERT_EQ(points->DataSlotsCount(), 3);
  EXPECT_EQ(points->DataSlotNameGet(0), "Frequency");
  EXPECT_EQ(points->DataSlotNameGet(1), "Magnitude");
  EXPECT_EQ(points->DataSlotNameGet(2), "Phase");
  for (int32_t i = 0; i < 3; ++i) EXPECT_GE(points->DataSlotGet(i)->TSUpdated(), 0) << "slot " << i;
  EXPECT_TRUE(calibration->IsValid());
  EXPECT_GE(calibration->LoadedAt().Value, before.Value);
  EXPECT_LE(calibration->LoadedAt().Value, Now().Value);

  // A second load replaces the curves.
  MicrophonesFileWrite(path, "10\t1\t2\n");
  // Tabs separate the numbers as well as spaces do. The new file has a single point, so a phase
  // column of just 2 shows that no point of the first load is left.
  calibration->Load(path);
  ASSERT_EQ(calibration->DataLines()->CountGet(), 1);
  EXPECT_EQ(MicrophonesSlotValues(calibration->DataLines()->ItemGet(0), 2), std::vector<double>{2});
}

TEST(Microphones, FilesWithoutPointsAndReset) {
  test::TTestHomeScope home;
  std::unique_ptr<TMicrophoneCalibration> calibration(Create<TMicrophoneCalibration>(nullptr));
  const std::string path = home.Home() + "/mic.txt";
  MicrophonesFileWrite(path, "20 -1.5\n");
  calibration->Load(path);
  const TDateTime loadedAt = calibration->LoadedAt();
  // A time of 0 would make the comparison after the failed load meaningless, hence the ASSERT.
  ASSERT_NE(loadedAt.Value, 0);

  // A missing file: the curves go, the time stays.
  calibration->Load(home.Home() + "/none.txt");
  // Load does not throw for a missing file. Since the old time stays while the curves go, a
  // LoadedAt other than 0 does not prove that there is a curve; IsValid has to be asked.
  EXPECT_EQ(calibration->DataLines()->CountGet(), 0);
  EXPECT_FALSE(calibration->IsValid());
  EXPECT_EQ(calibration->LoadedAt().Value, loadedAt.Value);

  // A file of text only: no curve, but loaded.
  MicrophonesFileWrite(path, "Frequency Magnitude\nnone here\n1 2 3 4\n");
  // The last line holds numbers only, but four of them, and is no point either: two or three make
  // one.
  calibration->Load(path);
  EXPECT_EQ(calibration->DataLines()->CountGet(), 0);
  EXPECT_FALSE(calibration->IsValid());

  MicrophonesFileWrite(path, "20 -1.5\n");
  calibration->Load(path);
  EXPECT_TRUE(calibration->IsValid());
  // Unlike a load that fails, Reset also clears the time, which returns the calibration to its
  // state before any load.
  calibration->Reset();
  EXPECT_EQ(calibration->DataLines()->CountGet(), 0);
  EXPECT_EQ(calibration->LoadedAt().Value, 0);
  EXPECT_FALSE(calibration->IsValid());
}

TEST(Microphones, NewMicrophoneAndAmplifierLimits) {
  auto mic = MicrophoneMake();
  EXPECT_EQ(mic->Amplifier(), 0);
  EXPECT_EQ(mic->Sensitivity()->Value(), -35);
  EXPECT_NEAR(mic->Sensitivity()->ValueAsGet(msu_mV), 17.78, 0.005);
  EXPECT_EQ(mic->Calibration()->LoadedAt().Value, 0);
  EXPECT_EQ(mic->SensitivityCalibration()->CalibratorLevel(), 94);
  // The sensitivity is written even at its default, while the amplifier and both calibrations stay
  // out of the file until they differ from theirs.
  EXPECT_EQ(PlainTextTestSave(mic.get(), "Mic"), std::vector<std::string>{"Mic.Sensitivity=-35.0 dBV/Pa"});

  struct TCase {
    double Set;
    double Stored;
  };
  // The amplifier is limited to 0 to 99. NaN leaves the 0 of a new microphone.
  const TCase cases[] = {{20, 20}, {-6, 0}, {120, 99}, {99, 99}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Set);
    auto m = MicrophoneMake();
    m->AmplifierSet(c.Set);
    EXPECT_EQ(m->Amplifier(), c.Stored);
  }
}

TEST(Microphones, StoredMicrophoneReloadsEqual) {
  auto mic = MicrophoneMake();
  mic->AmplifierSet(20);
  mic->Sensitivity()->ValueAsSet(msu_mV, 12.5);
  mic->SensitivityCalibration()->DeviceSet(mscdCalibrator);
  mic->SensitivityCalibration()->ReferenceLevelSet(0.1);
  // The time is set by hand, without a curve. It has whole seconds because the stored text ends at
  // seconds; a fraction would be missing from the line and could make the reloaded microphone
  // unequal.
  mic->Calibration()->LoadedAtSet(EncodeDateTime(2026, 12, 15, 10, 30, 0, 0));
  const std::vector<std::string> lines = PlainTextTestSave(mic.get(), "Mic");
  EXPECT_EQ(lines, (std::vector<std::string>{"Mic.Amplifier=20.0", "Mic.Calibration.LoadedAt=2026-12-15-10:30:00",
                                             "Mic.Sensitivity=12.5 mV/Pa",
                                             "Mic.SensitivityCalibration.Device=Calibrator",
                                             "Mic.SensitivityCalibration.ReferenceLevel=0.1"}));
  auto back = MicrophoneMake();
  PlainTextTestLoad(lines, back.get(), "Mic");
  EXPECT_TRUE(back->IsEqualTo(mic.get()));
  EXPECT_EQ(back->Sensitivity()->ValueUnit(), msu_mV);

  struct TCase {
    std::vector<std::string> Lines;
    double Amplifier;
    double Sensitivity;
  };
  // A load applies the limits of each part in its own unit. The upper limit of -10 dBV/Pa is 1000
  // * 10^(-10 / 20) = 316.23 in mV/Pa, so 1000 mV/Pa is cut to that. The -95.5 without a unit
  // counts as dBV/Pa and ends at -90.
  const TCase cases[] = {
      {{"Mic.Amplifier=150", "Mic.Sensitivity=-5 dBV/Pa"}, 99, -10},
      {{"Mic.Amplifier=-3", "Mic.Sensitivity=1000 mV/Pa"}, 0, 316.22776601683796},
      {{"Mic.Amplifier=NAN", "Mic.Sensitivity=-95.5"}, 0, -90},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines[0]);
    auto loaded = MicrophoneMake();
    PlainTextTestLoad(c.Lines, loaded.get(), "Mic");
    EXPECT_EQ(loaded->Amplifier(), c.Amplifier);
    EXPECT_NEAR(loaded->Sensitivity()->Value(), c.Sensitivity, 1e-9);
  }
}

TEST(Microphones, CopiesAndEquality) {
  test::TTestHomeScope home;
  const std::string path = home.Home() + "/mic.txt";
  MicrophonesFileWrite(path, "20 -1.5\n1000 0 12\n");
  auto source = MicrophoneMake();
  source->AmplifierSet(30);
  source->Sensitivity()->ValueSet(-40);
  // Calibrating does not touch the microphone's own sensitivity. This reference gives about -33.98
  // within the calibration object, yet the copy below still reads -40.
  source->SensitivityCalibration()->ReferenceLevelSet(0.02);
  source->Calibration()->Load(path);

  auto copy = MicrophoneMake();
  EXPECT_FALSE(copy->IsEqualTo(source.get()));
  copy->Assign(source.get());
  EXPECT_TRUE(copy->IsEqualTo(source.get()));
  EXPECT_EQ(copy->Amplifier(), 30);
  EXPECT_EQ(copy->Sensitivity()->Value(), -40);
  ASSERT_EQ(copy->Calibration()->DataLines()->CountGet(), 1);
  // The curve's points come along with the copy, not just the load time. The first phase is 0
  // because the file's first line has no third number.
  EXPECT_EQ(MicrophonesSlotValues(copy->Calibration()->DataLines()->ItemGet(0), 2), (std::vector<double>{0, 12}));
  EXPECT_TRUE(copy->Calibration()->IsValid());

  // The setters copy; the microphone keeps its own objects.
  auto other = MicrophoneMake();
  // The pointer is kept to show that SensitivitySet copies the values into the existing object.
  // Code that holds such a pointer can go on using it after the call.
  TMicrophoneSensitivity* own = other->Sensitivity();
  other->SensitivitySet(source->Sensitivity());
  EXPECT_EQ(other->Sensitivity(), own);
  EXPECT_EQ(other->Sensitivity()->Value(), -40);
  other->CalibrationSet(source->Calibration());
  EXPECT_TRUE(other->Calibration()->IsEqualTo(source->Calibration()));
  other->SensitivityCalibrationSet(source->SensitivityCalibration());
  EXPECT_TRUE(other->SensitivityCalibration()->IsEqualTo(source->SensitivityCalibration()));
  EXPECT_FALSE(other->IsEqualTo(source.get()));  // the amplifier differs
  other->AmplifierSet(30);
  EXPECT_TRUE(other->IsEqualTo(source.get()));
  EXPECT_FALSE(other->IsEqualTo(nullptr));

  // Each part counts.
  other->Sensitivity()->ValueSet(-41);
  EXPECT_FALSE(other->IsEqualTo(source.get()));
  other->Sensitivity()->ValueSet(-40);
  other->SensitivityCalibration()->SoundPressureLevelSet(100);
  EXPECT_FALSE(other->IsEqualTo(source.get()));
  other->SensitivityCalibration()->SoundPressureLevelSet(94);
  other->Calibration()->Reset();
  EXPECT_FALSE(other->IsEqualTo(source.get()));
}

TEST(Microphones, ModuleRegistersTheCalibrationLineClass) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("Microphones", &Microphones_UnitRegister));
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  // ASSERT_GE below stops the test on a negative index before ItemGet uses it. The search by text
  // with mc finds the class registered as MC, so case does not matter there.
  const int32_t index = registry->IndexOf(TMicrophoneCalibration_DataLine::StaticClass());
  ASSERT_GE(index, 0);
  EXPECT_EQ(registry->ItemGet(index)->TypeShortcut, "MC");
  EXPECT_EQ(registry->IndexOf("mc"), index);

  // The microphone modules start after the acoustical ones they build on.
  std::vector<std::string> order;
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  for (int32_t i = 0; i < entries.Count(); ++i) {
    const std::string& name = entries.ItemGet(i)->Name();
    // rfind with position 0 is a test for the prefix, so any registered module whose name starts
    // with Microphone is collected. A new one of that kind in this process needs its place in the
    // expected list, which also fixes that Anechoic comes between the definitions and the
    // sensitivity.
    if (name == "DataLines" || name == "Anechoic" || name.rfind("Microphone", 0) == 0) order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"DataLines", "MicrophoneSensitivityDefs", "Anechoic",
                                             "MicrophoneSensitivity", "MicrophoneSensitivityCalibration",
                                             "Microphones"}));
}

}  // namespace
}  // namespace kyx
