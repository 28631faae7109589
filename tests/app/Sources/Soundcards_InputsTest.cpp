// Sound-card inputs: the level-scale builder, the default control settings,
// the set-up of preamp and volume for an expected level without a
// calibration, the choice of calibration behind a channel's scale factor,
// and an input's own wiring (calibrations, lock count, level controller,
// channels, the scaling's "Factor" announcements).

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using TInputLevelControl = TSoundcardDevice::_tLevelControl;

// Turns a level in dB into an amplitude ratio: 20 dB gives 10, -6 dB gives about 0.501. The
// expected factors below are built with it, so the dB differences of a case stay readable.
double InputsDb(double ADb) { return std::pow(10.0, ADb / 20.0); }

// A level control over a fixed range that keeps the values written per
// channel; AFloor stands for hardware that refuses values below it.
struct TInputsFakeControl {
  TSteppedRange<double> Range;
  // The default lies far below the ranges used here, so a fake without an explicit floor stores
  // each value as it was written.
  double Floor = -1e9;
  // An entry appears only when a channel is written. That is how the tests tell "written with 0"
  // from "never touched".
  std::map<int32_t, double> Values;
  std::unique_ptr<TInputLevelControl> Control;

  // The callbacks capture this, so the fake has to stay at its address for as long as Control is
  // used. A write below Floor is stored as Floor, and a read returns the stored value, so the code
  // under test can find out that it did not get what it asked for. A channel never written reads
  // as 0.
  explicit TInputsFakeControl(TSteppedRange<double> ARange, double AFloor = -1e9) : Range(ARange), Floor(AFloor) {
    Control = std::make_unique<TInputLevelControl>(
        [this](double& AMin, double& AMax, double& AStep) {
          AMin = Range.Min;
          AMax = Range.Max;
          AStep = Range.Step;
          return Range.IsValid;
        },
        [this](int32_t AIndex, double AValue) { Values[AIndex] = AValue < Floor ? Floor : AValue; },
        [this](int32_t AIndex) { return Values.count(AIndex) != 0 ? Values[AIndex] : 0.0; });
  }
  // Uses count and not operator[], which would insert an entry and make an untouched channel look
  // written.
  bool Written(int32_t AIndex) const { return Values.count(AIndex) != 0; }
};

TSteppedRange<double> InputsRange(double AMin, double AMax, double AStep) {
  return TSteppedRange<double>::Create(AMin, AMax, AStep);
}

// From 0.8 to 8 is a ratio of 10, so the scale spans 20 dB. This is the 20 that the reductions
// expected below are divided by.
const std::vector<double> CInputsScale = {0.8, 2, 4, 8};

// The expected scale is 4 times 0.2, 0.5, 1 and 2. The rms figures are the same steps divided by
// the square root of 2, as for sines with those peaks.
TEST(VolumeScaleBuilder, ScalesFromTheOneTwoFiveSeries) {
  TVolumeScaleBuilder builder(4);
  EXPECT_EQ(builder.LevelCount(), 4);
  const std::vector<double> peak = builder.MaxLevels__VpeakGet(1.0);
  const std::vector<double> expected = {0.8, 2, 4, 8};
  ASSERT_EQ(peak.size(), expected.size());
  const std::vector<double> rms = builder.MaxLevels__VrmsGet(1.0);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(peak[i], expected[i], 1e-12);
    EXPECT_NEAR(rms[i], expected[i] / std::sqrt(2.0), 1e-12);
  }

  struct TCase {
    double ExpectedPeak;
    double Plain;
    double Avoiding;
  };
  // Each level is judged after division by 4. 3.0 becomes 0.75 and gets 0.5 * 4 = 2; 3.8 becomes
  // 0.95, close enough to 1 to get 4; 0.02 becomes 0.005, which is on the series and stays 0.02.
  // With the second argument true the answer is the next step up, here 4, 8 and 0.04, so it lies
  // above the expected level.
  const TCase cases[] = {
      {3.0, 2.0, 4.0},   // 0.75 lies 0.25 below 1: the series begins at 0.5
      {3.8, 4.0, 8.0},   // 0.95 lies within 10 % below 1
      {4.0, 4.0, 8.0},   // on the series
      {0.02, 0.02, 0.04},
  };
  for (const TCase& t : cases) {
    EXPECT_NEAR(builder.MaxLevel__VpeakGet(t.ExpectedPeak, false), t.Plain, 1e-12) << t.ExpectedPeak;
    EXPECT_NEAR(builder.MaxLevel__VpeakGet(t.ExpectedPeak, true), t.Avoiding, 1e-12) << t.ExpectedPeak;
  }
  // The two calls undo each other when the last two arguments are the same: 0.25 gives 4, and 4
  // gives 0.25 back.
  EXPECT_DOUBLE_EQ(TVolumeScaleBuilder::MaxLevel_ScaleVrmsGet(0.25, 0.5, 2.0), 4.0);
  EXPECT_DOUBLE_EQ(TVolumeScaleBuilder::MaxLevel_SignalRMSGet(4.0, 0.5, 2.0), 0.25);
}

TEST(SoundcardInput, ReferenceDefaultsOfPreampAndVolumeRanges) {
  struct TCase {
    TSteppedRange<double> Range;
    double Preamp;
    double Volume;
  };
  // The preamp default is one step, or a quarter of the span without steps, taken as a value from
  // 0 dB and not from Min, then limited to the range. The volume default backs off from Max by 9
  // dB for a span above 90, by 3 dB for one above 20, otherwise by a twelfth of the span. The step
  // grid counts from 0 too: in -12 ... 12 with step 7, a grid starting at Min would contain 9, but
  // 9 snaps to 7.
  const TCase cases[] = {
      {InputsRange(0, 30, 10), 10, 30},        // one step; a 30 dB span: 3 below the top, on the grid
      {InputsRange(0, 20, 0), 5, 20 - 20.0 / 12},  // a quarter of a continuous range; span / 12
      {InputsRange(-100, 0, 0), 0, -9},        // a quarter is 25, clamped; span above 90
      {InputsRange(-40, 0, 0), 0, -3},         // span above 20
      {InputsRange(-12, 0, 0), 0, -1},         // span / 12
      {InputsRange(-60, 0, 0.5), 0, -3},       // one step of 0.5 limited into the range
      {InputsRange(-95.25, 0, 1.5), 0, -9},    // -9 on the step grid
      {InputsRange(-12, 12, 7), 7, 7},         // 12 - 3 = 9 snaps to 7
      {TSteppedRange<double>(), 0, 0},       // no control
  };
  for (const TCase& t : cases) {
    EXPECT_NEAR(TSoundcardInput::ReferencePreampDefaultOf(t.Range), t.Preamp, 1e-12) << t.Range.Min << ".." << t.Range.Max;
    EXPECT_NEAR(TSoundcardInput::ReferenceVolumeDefaultOf(t.Range), t.Volume, 1e-12) << t.Range.Min << ".." << t.Range.Max;
  }
}

// Follows one reduction through both controls. The level's place on the scale (V of A dB) decides
// how much of the available control range is given up; the preamp takes its part first, and the
// volume takes the rest, counted down from its default.
TEST(SoundcardInput, DefaultSetupSharesTheReductionBetweenPreampAndVolume) {
  struct TCase {
    const char* Name;
    TSteppedRange<double> Preamp;
    double PreampFloor;
    TSteppedRange<double> Volume;
    double Expected__Vrms;
    double V, Reduction, Share, Taken;  // dB; NaN: not checked
    bool PreampWritten;
    double PreampSet;
    double ReductionLeft;
    bool VolumeWritten;
    double VolumeSet;
  };
  // Marks a figure that a case leaves unchecked. It has to be tested with isnan, since NaN
  // compares unequal even to itself.
  const double nan = std::nan("");
  // The peak of a 1 V rms sine over the lowest scale value, 1.414 / 0.8 = 1.768, in dB.
  const double v1 = 20 * std::log10(std::sqrt(2.0) / 0.8);  // 4.95 dB
  // Codec case: V / A = 4.95 / 20 of 64 dB is a reduction of 15.84 dB. The preamp's share is 30 /
  // (30 + 60) of it, 5.28 dB, but a whole step of 10 is taken, from the default 10 down to 0. The
  // remaining 5.84 dB bring the volume from -3 to -8.84, which the 0.5 dB grid makes -9. Without a
  // preamp its 10 dB drop out of the 64, leaving 54.
  const TCase cases[] = {
      // 0 ... 30 dB in 10 dB steps, -60 ... 0 dB in 0.5 dB steps, 1 V rms.
      {"codec", InputsRange(0, 30, 10), -1e9, InputsRange(-60, 0, 0.5), 1.0, v1, 64 * v1 / 20, 64 * v1 / 60, 10,
       true, 0, 64 * v1 / 20 - 10, true, -9},
      // A larger level: the preamp's share exceeds one step.
      {"loud", InputsRange(0, 30, 10), -1e9, InputsRange(-60, 0, 0.5), 3.0, nan, nan, nan, nan, true, 0, nan, true,
       -39.5},
      // The preamp refuses to go below 5 dB: the volume takes what is left.
      {"preamp floor", InputsRange(0, 30, 10), 5, InputsRange(-60, 0, 0.5), 1.0, v1, nan, nan, 10, true, 5,
       64 * v1 / 20 - 5, true, -14},
      // No preamp: the volume alone.
      {"no preamp", TSteppedRange<double>(), -1e9, InputsRange(-60, 0, 0.5), 1.0, v1, 54 * v1 / 20, 0, 0, false, 0,
       54 * v1 / 20, true, -16.5},
      // A quiet level asks for no reduction of the volume.
      {"quiet", TSteppedRange<double>(), -1e9, InputsRange(-60, 0, 0.5), 0.5, nan, nan, nan, nan, false, 0, nan, true,
       -3},
      // Neither control: nothing is written.
      {"none", TSteppedRange<double>(), -1e9, TSteppedRange<double>(), 1.0, v1, 0, 0, 0, false, 0, 0, false, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // Both fakes are made anew for each case, so no value written by an earlier case can satisfy a
    // check. A range that is not valid makes its control report that it has none.
    TInputsFakeControl preamp(t.Preamp, t.PreampFloor);
    TInputsFakeControl volume(t.Volume);
    const TSoundcardInput::_tDefaultSetup r = TSoundcardInput::LevelControlsSetupDefaultApply(
        t.Expected__Vrms, 0, CInputsScale, preamp.Control.get(), volume.Control.get());
    EXPECT_NEAR(r.A, 20.0, 1e-12);
    if (!std::isnan(t.V)) {
      EXPECT_NEAR(r.V, t.V, 1e-12);
    }
    if (!std::isnan(t.Reduction)) {
      EXPECT_NEAR(r.Reduction, t.Reduction, 1e-12);
    }
    if (!std::isnan(t.Share)) {
      EXPECT_NEAR(r.Share, t.Share, 1e-12);
    }
    // Taken is what the preamp was asked to give up, not what it gave: in the floor case it stays
    // 10 although the preamp stops at 5.
    if (!std::isnan(t.Taken)) {
      EXPECT_NEAR(r.Taken, t.Taken, 1e-12);
    }
    // What is left follows from the value the preamp really holds. With the floor at 5 only 5 of
    // the 15.84 dB are gained, so 10.84 remain and the volume goes to -13.84, rounded to -14.
    if (!std::isnan(t.ReductionLeft)) {
      EXPECT_NEAR(r.ReductionLeft, t.ReductionLeft, 1e-12);
    }
    EXPECT_EQ(preamp.Written(0), t.PreampWritten);
    // The value is looked at only where a write is expected, because operator[] on the map would
    // insert channel 0 and upset the count of entries checked below.
    if (t.PreampWritten) {
      EXPECT_EQ(preamp.Values[0], t.PreampSet);
    }
    EXPECT_EQ(volume.Written(0), t.VolumeWritten);
    if (t.VolumeWritten) {
      EXPECT_EQ(volume.Values[0], t.VolumeSet);
    }
    // One entry per written control and none besides: a write to a second channel would raise the
    // sum.
    EXPECT_EQ(preamp.Values.size() + volume.Values.size(), size_t(t.PreampWritten) + size_t(t.VolumeWritten))
        << "only channel 0 is touched";
  }
}

TEST(SoundcardInput, DefaultSetupFiguresOfTheReferenceCodec) {
  // The worked example, in the rounded figures it is quoted with.
  TInputsFakeControl preamp(InputsRange(0, 30, 10));
  TInputsFakeControl volume(InputsRange(-60, 0, 0.5));
  const TSoundcardInput::_tDefaultSetup r =
      TSoundcardInput::LevelControlsSetupDefaultApply(1.0, -1, CInputsScale, preamp.Control.get(), volume.Control.get());
  // The tolerance of 0.005 is half of the last quoted digit, so the figures have to round to the
  // ones given.
  EXPECT_NEAR(r.V, 4.95, 0.005);
  EXPECT_NEAR(r.A, 20, 1e-12);
  EXPECT_NEAR(r.Reduction, 15.84, 0.005);
  EXPECT_NEAR(r.Share, 5.28, 0.005);
  EXPECT_EQ(r.Taken, 10);
  EXPECT_NEAR(r.ReductionLeft, 5.84, 0.005);
  // The set-up was called with channel index -1, and the values are found under -1: the index
  // reaches both controls unchanged.
  EXPECT_EQ(preamp.Values.at(-1), 0.0);
  EXPECT_EQ(volume.Values.at(-1), -9.0);
}

// The expected level has to be above 0, and the scale must be non-empty and start above 0, since
// both go into a ratio and a logarithm.
TEST(SoundcardInput, DefaultSetupRefusesLevelsAndScalesItCannotUse) {
  TInputsFakeControl preamp(InputsRange(0, 30, 10));
  TInputsFakeControl volume(InputsRange(-60, 0, 0.5));
  EXPECT_THROW(TSoundcardInput::LevelControlsSetupDefaultApply(0, 0, CInputsScale, preamp.Control.get(),
                                                               volume.Control.get()),
               EAssertionFailed);
  EXPECT_THROW(TSoundcardInput::LevelControlsSetupDefaultApply(-1, 0, CInputsScale, preamp.Control.get(),
                                                               volume.Control.get()),
               EAssertionFailed);
  EXPECT_THROW(TSoundcardInput::LevelControlsSetupDefaultApply(1, 0, {}, preamp.Control.get(), volume.Control.get()),
               EAssertionFailed);
  EXPECT_THROW(TSoundcardInput::LevelControlsSetupDefaultApply(1, 0, {0, 1}, preamp.Control.get(),
                                                               volume.Control.get()),
               EAssertionFailed);
  // The refusals come before the first write, so a rejected call leaves both controls as they
  // were.
  EXPECT_TRUE(preamp.Values.empty());
  EXPECT_TRUE(volume.Values.empty());
  // A scale of one value spans nothing: the defaults, no reduction.
  TSoundcardInput::LevelControlsSetupDefaultApply(1, 0, {0.8}, preamp.Control.get(), volume.Control.get());
  // With the single value 0.8 the span is 20 * log10(0.8 / 0.8) = 0 dB, which must not end up as a
  // divisor. The preamp still goes one step of 10 below its default of 10, while the volume stays
  // at its default of -3.
  EXPECT_EQ(preamp.Values.at(0), 0.0);
  EXPECT_EQ(volume.Values.at(0), -3.0);
}

// Calibrations at these (preamp, volume) references, each 1 V per
// full-scale unit with a DC offset naming it.
std::unique_ptr<TSoundcardInputCalibrations> InputsCalibrationsAt(const std::vector<std::pair<double, double>>& ARefs) {
  // The list is made without an owner and handed to the caller, who must keep it alive while using
  // the items. With measured and reference level equal, a factor shows nothing but the correction
  // for the controls.
  std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
  int i = 0;
  for (const auto& [p, v] : ARefs) {
    TSoundcardInputCalibration* c = list->Add();
    c->MeasuredLevelSet(0.5);
    c->ReferenceLevelSet(0.5);
    c->ReferencePreampSet(p);
    c->ReferenceVolumeSet(v);
    // Counting starts at 1, so item 0 has an offset of 0.001 and item 1 one of 0.002. None of them
    // has 0, which is what an unset nominal calibration yields.
    c->MeasuredDCSet(0.001 * ++i);
  }
  return list;
}

TEST(SoundcardInputScaling, ChoiceOfCalibrationByControlDistances) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<double, double>> Refs;
    int32_t Direction;
    double PreampNow, VolumeNow;
    int32_t Chosen;
  };
  // The preamp decides first: an equal reference wins, then one below the present value, even if
  // one above is nearer, and on the same side the nearest. The volume counts only when the preamps
  // tie. At volume -3 with references 0 and -6, direction 1 prefers the lower -6, direction -1 the
  // 0, and with direction 0 the tie remains and the first item keeps its place.
  const TCase cases[] = {
      {"same preamp wins", {{-3, 0}, {2, 0}, {0, -20}}, 1, 0, 0, 2},
      {"3 dB below beats 2 dB above", {{2, 0}, {-3, 0}}, 1, 0, 0, 1},
      {"nearest of two above", {{5, 0}, {2, 0}}, 1, 0, 0, 1},
      {"nearest of two below", {{-6, 0}, {-1, 0}}, 1, 0, 0, 1},
      {"preamp before volume", {{0, -3}, {3, -12}}, 1, 3, -3, 1},
      {"volume breaks a preamp tie", {{0, 0}, {0, -6}}, 1, 0, -3, 1},
      {"inverted volume", {{0, 0}, {0, -6}}, -1, 0, -3, 0},
      {"volume ignored", {{0, 0}, {0, -6}}, 0, 0, -3, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    std::unique_ptr<TSoundcardInputCalibrations> list = InputsCalibrationsAt(t.Refs);
    list->VolumeDirectionSet(t.Direction);
    // The last two arguments are the default preamp and volume. They matter for a nominal
    // calibration that is not valid; the items here bring their own references.
    const TSoundcardInputScaling::_tFactorChoice choice =
        TSoundcardInputScaling::FactorChoose(list.get(), t.PreampNow, t.VolumeNow, 10, -3);
    EXPECT_EQ(list->IndexOf(choice.Calibration), t.Chosen);
    // The addendum is the negated DC offset, so it confirms the chosen item independently of its
    // index: item 2 must give -0.003.
    EXPECT_DOUBLE_EQ(choice.Factor.Addendum, -0.001 * (t.Chosen + 1));
  }
}

TEST(SoundcardInputScaling, CorrectionFollowsTheControlsAwayFromTheReference) {
  struct TCase {
    int32_t Direction;
    double PreampNow, VolumeNow;
    double Correction;
  };
  // The correction is 10 to the power of -(preamp change + direction * volume change) / 20. For
  // preamp +6 and volume -3 this is -3 dB, or 0.708, with direction 1, and -9 dB, or 0.355, with
  // direction -1.
  const TCase cases[] = {
      {1, 0, 0, 1},
      {1, 6, 0, InputsDb(-6)},                  // 6 dB more preamp: 6 dB fewer volts per unit
      {1, 6, -3, InputsDb(-6) * InputsDb(3)},   // less volume: more volts per unit
      {-1, 6, -3, InputsDb(-6) * InputsDb(-3)},  // the volume acts the other way
      {0, 6, -3, InputsDb(-6)},                 // the volume does nothing
  };
  for (const TCase& t : cases) {
    std::unique_ptr<TSoundcardInputCalibrations> list = InputsCalibrationsAt({{0, 0}});
    // The measured level stays 0.5, so the uncorrected multiplier is 0.8 / 0.5 = 1.6.
    list->ItemGet(0)->ReferenceLevelSet(0.8);  // 1.6 V per full-scale unit
    list->VolumeDirectionSet(t.Direction);
    const TSoundcardInputScaling::_tFactorChoice choice =
        TSoundcardInputScaling::FactorChoose(list.get(), t.PreampNow, t.VolumeNow, 10, -3);
    EXPECT_EQ(choice.Calibration, list->ItemGet(0));
    EXPECT_NEAR(choice.Correction, t.Correction, 1e-12) << t.Direction << " " << t.PreampNow << " " << t.VolumeNow;
    EXPECT_NEAR(choice.Factor.Multiplier, 1.6 * t.Correction, 1e-12);
    // The DC offset is not scaled with the controls: the addendum is the same in all cases.
    EXPECT_DOUBLE_EQ(choice.Factor.Addendum, -0.001);
  }
}

TEST(SoundcardInputScaling, NominalAndInvalidCalibrations) {
  // No items, invalid nominal: 1 V rms for a full-scale sine at the defaults.
  std::unique_ptr<TSoundcardInputCalibrations> empty(Create<TSoundcardInputCalibrations>(nullptr));
  // With no item to choose, the nominal calibration is the answer even though it is not valid.
  // Preamp and volume stand at the defaults passed in, so no correction is added.
  TSoundcardInputScaling::_tFactorChoice choice = TSoundcardInputScaling::FactorChoose(empty.get(), 10, -3, 10, -3);
  EXPECT_EQ(choice.Calibration, empty->Nominal());
  EXPECT_EQ(choice.Factor.Addendum, 0.0);
  EXPECT_DOUBLE_EQ(choice.Factor.Multiplier, std::sqrt(2.0));
  choice = TSoundcardInputScaling::FactorChoose(empty.get(), 0, 0, 10, -3);
  // The defaults 10 and -3 serve as the references here. The preamp is 10 dB lower, giving more
  // volts per unit, and the volume 3 dB higher, giving fewer: 1.414 * 3.162 * 0.708 is about 3.17.
  EXPECT_NEAR(choice.Factor.Multiplier, std::sqrt(2.0) * InputsDb(10) * InputsDb(-3), 1e-12);

  // The nominal calibration is weighed after the items.
  std::unique_ptr<TSoundcardInputCalibrations> list = InputsCalibrationsAt({{-3, 0}});
  // Once it has both levels the nominal calibration competes like an item. Its references are
  // still 0 and 0, which match the present controls exactly, while the item lies 3 dB away; the
  // multiplier is 0.5 / 0.25 = 2.
  list->Nominal()->MeasuredLevelSet(0.25);
  list->Nominal()->ReferenceLevelSet(0.5);
  choice = TSoundcardInputScaling::FactorChoose(list.get(), 0, 0, 10, -3);
  EXPECT_EQ(choice.Calibration, list->Nominal());
  EXPECT_DOUBLE_EQ(choice.Factor.Multiplier, 2.0);

  // An invalid first item is only where the weighing starts.
  std::unique_ptr<TSoundcardInputCalibrations> withEmptyFirst = InputsCalibrationsAt({{5, 0}, {-3, 0}});
  // A measured level of 0 makes the item invalid, as it would be the divisor of the factor. The
  // item at -3 has to replace it, and with the preamp 3 dB above that reference the multiplier is
  // 0.708.
  withEmptyFirst->ItemGet(0)->MeasuredLevelSet(0);
  choice = TSoundcardInputScaling::FactorChoose(withEmptyFirst.get(), 0, 0, 10, -3);
  EXPECT_EQ(choice.Calibration, withEmptyFirst->ItemGet(1));
  EXPECT_DOUBLE_EQ(choice.Factor.Multiplier, InputsDb(-3));
}

// An input with three channels, not bound to hardware.
class SoundcardInputFixture : public ::testing::Test {
protected:
  // The speaker mask 3 has two bits set, so the layout has two places for the three channels. The
  // third channel therefore exists but is not connected, which the tests of the factors rely on.
  void SetUp() override {
    Input.reset(Create<TSoundcardInput>(nullptr));
    for (int i = 0; i < 3; ++i) Input->Channels()->AddNew();
    Input->Channels()->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
  }
  TSoundcardInputChannel* Channel(int32_t AIndex) const {
    // The cast is unchecked and relies on the channel list of an input creating input channels.
    return static_cast<TSoundcardInputChannel*>(Input->Channels()->ItemGet(AIndex));
  }
  std::unique_ptr<TSoundcardInput> Input;
};

// Counts "Factor" announcements of a scaling.
class TInputsFactorLog : public TkyxPersistent {
public:
  // Only "Factor" is counted, but the initiator is kept for any property. A LastInitiator that is
  // still null thus means that no notification came at all. A test has to remove its log from the
  // sender before the log goes out of scope, since the fixture's input lives longer.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    if (APropertyName == "Factor") ++Count;
    LastInitiator = AInitiator;
  }
  int32_t Count = 0;
  TObject* LastInitiator = nullptr;
};

TEST_F(SoundcardInputFixture, UncalibratedFactorIsRecordedAsDefault) {
  TSoundcardInputScaling* scaling = Input->Calibrations()->Scaling();
  EXPECT_EQ(scaling->Input(), Input.get());
  const TkyxScaleFactor f = scaling->_FactorGet(1);
  EXPECT_EQ(f.Addendum, 0.0);
  EXPECT_DOUBLE_EQ(f.Multiplier, std::sqrt(2.0));
  // The record has one line per channel up to the highest one asked for. Channel 0 was not asked
  // for and shows "-"; channel 1 shows N for the nominal calibration, and its default levels 1 and
  // 0.707 give the multiplier 1.414214.
  EXPECT_EQ(Input->Calibrations()->Selected_ByControl(),
            "-\n1:N:[default]r1.000:m0.707:c1.000{pA0.00:V0.00}:>(0.000000)*1.414214\n");

  const std::vector<TkyxScaleFactor> all = scaling->FactorsGetAll();
  EXPECT_EQ(all.size(), 2u) << "the two connected channels of three";
}

TEST_F(SoundcardInputFixture, CalibratedFactorIsRecordedWithItsIndex) {
  TSoundcardInputCalibration* c = Input->Calibrations()->Add();
  c->MeasuredLevelSet(0.25);
  c->ReferenceLevelSet(0.5);
  c->MeasuredDCSet(0.01);
  const TkyxScaleFactor f = Input->Calibrations()->Scaling()->_FactorGet(0);
  EXPECT_DOUBLE_EQ(f.Addendum, -0.01);
  EXPECT_DOUBLE_EQ(f.Multiplier, 2.0);
  // The second field is the index of the chosen item, where the nominal calibration would show N.
  // The multiplier is 0.5 / 0.25 = 2, and the addendum is the DC offset with its sign turned.
  EXPECT_EQ(Input->Calibrations()->Selected_ByControl(),
            "0:0:r0.500:m0.250:c1.000{pA0.00:V0.00}:>(-0.010000)*2.000000\n");
}

TEST_F(SoundcardInputFixture, AllFactorsBelongToTheConnectedChannels) {
  // The stream's two channels sit at list positions 0 and 2; position 1
  // carries a stream index the stereo layout has no place for.
  Channel(1)->ChannelIndexSet(2);
  Channel(2)->ChannelIndexSet(1);
  // Makes sure that the connected channels have a gap between them. With neighbours 0 and 1, an
  // implementation that merely counted up from 0 would pass as well.
  ASSERT_EQ(Input->Channels()->Indices_Connected(), (std::vector<int32_t>{0, 2}));
  TSoundcardInputCalibration* nominal = Input->Calibrations()->Nominal();
  nominal->MeasuredLevelSet(0.25);
  nominal->ReferenceLevelSet(0.5);
  nominal->MeasuredDCSet(0.01);
  const std::vector<TkyxScaleFactor> all = Input->Calibrations()->Scaling()->FactorsGetAll();
  // The result has one entry per connected channel, not per list position, so its second entry
  // belongs to channel 2.
  ASSERT_EQ(all.size(), 2u) << "channels 0 and 2 of three";
  for (const TkyxScaleFactor& f : all) {
    EXPECT_DOUBLE_EQ(f.Addendum, -0.01);
    EXPECT_DOUBLE_EQ(f.Multiplier, 2.0);
  }
  // The choice is recorded per channel: the unconnected channel 1 stays a gap.
  EXPECT_EQ(Input->Calibrations()->Selected_ByControl(),
            "0:N:r0.500:m0.250:c1.000{pA0.00:V0.00}:>(-0.010000)*2.000000\n"
            "-\n"
            "2:N:r0.500:m0.250:c1.000{pA0.00:V0.00}:>(-0.010000)*2.000000\n");
}

TEST_F(SoundcardInputFixture, ScalingAnnouncesFactorOnlyForChangesThatMoveIt) {
  TSoundcardInputCalibrations* list = Input->Calibrations();
  TSoundcardInputScaling* scaling = list->Scaling();
  TInputsFactorLog log;
  scaling->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TInputsFactorLog::Changed));

  list->Add();
  EXPECT_EQ(log.Count, 1) << "an item came";
  EXPECT_EQ(log.LastInitiator, scaling);
  list->Nominal()->PeakAbsSet(0.5);
  EXPECT_EQ(log.Count, 1) << "a value of a calibration is no list change";
  std::unique_ptr<TSoundcardInputCalibrations> other(Create<TSoundcardInputCalibrations>(nullptr));
  // The input's list has one item by now too, so the two lists differ in a value and not in their
  // length.
  other->Add()->MeasuredLevelSet(0.1);
  Input->CalibrationsSet(other.get());
  // Only a lower bound, because the test does not fix how many announcements one copy makes. The
  // count is therefore read again before the equal list is set.
  EXPECT_GE(log.Count, 2) << "a copied list";
  EXPECT_TRUE(list->IsEqualTo(other.get()));
  const int32_t count = log.Count;
  Input->CalibrationsSet(other.get());
  EXPECT_EQ(log.Count, count) << "an equal list is not copied";
  scaling->PropertyChangeNotificationRemove(&log);
  // Null is refused rather than taken as an empty list.
  EXPECT_THROW(Input->CalibrationsSet(nullptr), EAssertionFailed);
}

TEST_F(SoundcardInputFixture, ScalingNeedsAListOwnedByAnInput) {
  // An input as owner is enough for a scaling, even if the list is not the one the input itself
  // uses.
  std::unique_ptr<TSoundcardInputCalibrations> own(Create<TSoundcardInputCalibrations>(Input.get()));
  TSoundcardInputScaling* scaling = own->Scaling();
  EXPECT_EQ(scaling->Calibrations(), own.get());
  // A scaling over a list that is not owned by an input fails.
  std::unique_ptr<TSoundcardInputCalibrations> loose(Create<TSoundcardInputCalibrations>(nullptr));
  // The factor depends on the input behind the list, so without an owner the call fails instead of
  // assuming default controls.
  EXPECT_THROW(loose->Scaling()->_FactorGet(0), EAssertionFailed);
  EXPECT_THROW(Create<TSoundcardInputScaling>(static_cast<TSoundcardInputCalibrations*>(nullptr)), EAssertionFailed);
}

TEST_F(SoundcardInputFixture, LevelControllerFollowsTheNominalCalibration) {
  TSoundcardDeviceLevelController* controller = Input->LevelController();
  EXPECT_EQ(controller->AlignFactor(), 4);
  EXPECT_TRUE(controller->IsStrictToScale());
  EXPECT_EQ(controller->ScaleType(), sva125_PreMin);
  EXPECT_EQ(controller->ScaleSize(), 4);
  const std::vector<double> scale = controller->ScaleValuesGet(sdlu_V);
  ASSERT_EQ(scale.size(), 4u);
  EXPECT_NEAR(scale[0], 0.8, 1e-12);
  EXPECT_NEAR(scale[3], 8, 1e-12);

  TSoundcardInputCalibration* nominal = Input->Calibrations()->Nominal();
  nominal->MeasuredLevelSet(0.25);
  nominal->ReferenceLevelSet(0.5);
  // The reference level is the peak of a sine at the calibration's reference level, raised by 2
  // dB: 0.5 * 1.259 * 1.414 is about 0.890.
  EXPECT_NEAR(controller->ReferenceLevel(), 0.5 * InputsDb(2) * std::sqrt(2.0), 1e-12);
  nominal->Reset();
  // Compared exactly, since a reset has to bring back the default itself and not a value computed
  // from the former calibration.
  EXPECT_EQ(controller->ReferenceLevel(), 1.0000001);

  // Held-back notifications: the reference level still follows at once.
  nominal->MeasuredLevelSet(0.25);
  // While the lock is held, listeners are not told. The controller must not depend on them, or it
  // would keep a scale that belongs to the old 0.5; the new value is about 0.445.
  nominal->PropertyChangeNotifications()->Lock();
  nominal->ReferenceLevelSet(0.25);
  EXPECT_NEAR(controller->ReferenceLevel(), 0.25 * InputsDb(2) * std::sqrt(2.0), 1e-12);
  nominal->PropertyChangeNotifications()->Unlock();

  // An item of a list of its own (a calibration task's) changes nothing.
  std::unique_ptr<TSoundcardInputCalibrations> task(Create<TSoundcardInputCalibrations>(Input.get()));
  // The task's list has the same input as owner, so ownership alone must not decide whose changes
  // count. If they got through, the reference level would be 4 * 1.259 * 1.414, about 7.12,
  // instead of 0.445.
  task->Nominal()->MeasuredLevelSet(0.5);
  task->Nominal()->PropertyChangeNotifications()->Lock();
  task->Nominal()->ReferenceLevelSet(4);
  task->Nominal()->PropertyChangeNotifications()->Unlock();
  EXPECT_NEAR(controller->ReferenceLevel(), 0.25 * InputsDb(2) * std::sqrt(2.0), 1e-12);
}

TEST_F(SoundcardInputFixture, ForeignCalibrationListsAreAbsorbed) {
  std::unique_ptr<TSoundcardInputCalibrations> task(Create<TSoundcardInputCalibrations>(Input.get()));
  TInputsFactorLog log;
  Input->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TInputsFactorLog::Changed));
  // Covers both ways a change can arise, a new value in the nominal calibration and a new item.
  // Neither may reach the listeners of the input.
  task->Nominal()->ReferenceVolumeSet(-6);
  task->Add();
  EXPECT_EQ(log.LastInitiator, nullptr) << "a calibration task's list is not the input's";
  // The same change in the input's own list is the counter-check: it shows that the log is
  // connected and that the silence before meant something.
  Input->Calibrations()->Nominal()->ReferenceVolumeSet(-6);
  EXPECT_EQ(log.LastInitiator, Input->Calibrations()->Nominal());
  Input->PropertyChangeNotificationRemove(&log);
}

TEST_F(SoundcardInputFixture, ChannelsStartWithTheFirstActiveAndFollowTheController) {
  // Only the first channel added to the list starts active; those added after it do not.
  EXPECT_TRUE(Channel(0)->Active());
  EXPECT_FALSE(Channel(1)->Active());
  EXPECT_FALSE(Channel(2)->Active());
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Channel(i)->Input(), Input.get());
    EXPECT_EQ(Channel(i)->Level()->Controller(), Input->LevelController());
  }
  EXPECT_NEAR(Channel(0)->Level()->Value(), 2.0, 1e-12) << "the controller's default level";

  std::unique_ptr<TSoundcardDeviceLevel> given(Create<TSoundcardDeviceLevel>(nullptr));
  // The level has no controller and so keeps a value off the scale. It is snapped only when given
  // to a channel whose controller is strict, where 3.9 goes to 4 among 0.8, 2, 4 and 8.
  given->ValueSet(3.9);
  Channel(1)->LevelSet(given.get());
  EXPECT_NEAR(Channel(1)->Level()->Value(), 4.0, 1e-12) << "snapped to the scale";
  std::unique_ptr<TSoundcardDeviceLevel> unset(Create<TSoundcardDeviceLevel>(nullptr));
  Channel(1)->LevelSet(unset.get());
  // Channel 1 held 4 before, so 2 shows that a default level replaces the old value and does not
  // leave it in place.
  EXPECT_NEAR(Channel(1)->Level()->Value(), 2.0, 1e-12) << "a default level takes the controller's default";

  std::unique_ptr<TSoundcardInputChannel> loose(Create<TSoundcardInputChannel>(nullptr));
  EXPECT_EQ(loose->Input(), nullptr);
  // A channel without a list has no first one to yield to and starts active.
  EXPECT_TRUE(loose->Active());
}

TEST_F(SoundcardInputFixture, CalibrationLockCount) {
  EXPECT_FALSE(Input->Calibrating());
  // An unlock without a lock is accepted and has no effect.
  Input->CalibrationsUnlock();
  EXPECT_FALSE(Input->Calibrating());
  Input->CalibrationsLock();
  Input->CalibrationsLock();
  EXPECT_TRUE(Input->Calibrating());
  Input->CalibrationsUnlock();
  EXPECT_TRUE(Input->Calibrating());
  Input->CalibrationsUnlock();
  EXPECT_FALSE(Input->Calibrating());
  Input->CalibrationsUnlock();
  Input->CalibrationsLock();
  // Had the surplus unlock taken the count to -1, this lock would only have brought it back to 0
  // and Calibrating would be false.
  EXPECT_TRUE(Input->Calibrating()) << "the count never went below 0";
  EXPECT_FALSE(Input->LevelsCalibrated());
  Input->Calibrations()->Add();
  // An item in the list is enough; this one has not been given any levels.
  EXPECT_TRUE(Input->LevelsCalibrated());
}

TEST_F(SoundcardInputFixture, WithoutHardwareNoControlIsThere) {
  EXPECT_FALSE(Input->VolumeRange_PreampGet().IsValid);
  // Preset to 1 so that the 0 expected in mn proves that the outputs are written even when the
  // answer is false.
  double mn = 1, mx = 1, st = 1;
  EXPECT_FALSE(Input->VolumeScale_PreampGet(mn, mx, st));
  EXPECT_EQ(mn, 0.0);
  EXPECT_EQ(Input->ReferencePreampDefault(), 0.0);
  EXPECT_EQ(Input->ReferenceVolumeDefault(), 0.0);
  EXPECT_FALSE(TSoundcardDevice::_tSwitchControl::IsValidOf(Input->AGC()));
  EXPECT_FALSE(Input->AGC()->ValueGet(0));
  const std::vector<TSoundcardDevice::_tLevelControl*> controls = Input->VolumeControlsGet();
  ASSERT_EQ(controls.size(), 1u);
  // The volume control object is listed even without hardware behind it, so its presence does not
  // mean that it can be used.
  EXPECT_EQ(controls[0], Input->Volume());
  EXPECT_EQ(Input->Sensitivity()->LevelCount(), 4);
  // Not ready: the set-up by level touches nothing and answers the factor.
  const TkyxScaleFactor f = Input->Calibrations()->Scaling()->LevelControlsSetup(0.5, 0);
  // The factor is that of the default nominal calibration, the square root of 2, just as when
  // asking for it without a set-up.
  EXPECT_DOUBLE_EQ(f.Multiplier, std::sqrt(2.0));
  EXPECT_EQ(Input->Calibrations()->Selected_ByLevel(), "N/A");
}

std::vector<std::string> InputsPlainLines(TObject* AObject) {
  // The text is declared before the storage that works on it, so it is destroyed after it.
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "Input", "");
  text.FormatAdjust();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  return lines;
}

TEST_F(SoundcardInputFixture, CalibrationsAndChannelsRoundTripThroughTheInputsStorage) {
  TSoundcardInputCalibrations* list = Input->Calibrations();
  // Direction, levels and preamp reference are set to values other than the defaults, so a
  // property lost on the way shows up in the comparison after loading.
  list->VolumeDirectionSet(-1);
  list->Nominal()->MeasuredLevelSet(0.25);
  list->Nominal()->ReferenceLevelSet(0.5);
  TSoundcardInputCalibration* item = list->Add();
  item->MeasuredLevelSet(0.125);
  item->ReferenceLevelSet(0.2);
  item->ReferencePreampSet(10);
  const std::vector<std::string> lines = InputsPlainLines(Input.get());
  bool calibrationWritten = false;
  for (const std::string& line : lines) {
    calibrationWritten = calibrationWritten || line.find("Calibrations") != std::string::npos;
    // The default follows from the hardware's range and can be computed again, so a stored copy
    // could contradict another device.
    EXPECT_EQ(line.find("ReferencePreampDefault"), std::string::npos) << line;
    EXPECT_EQ(line.find("Level.Value"), std::string::npos) << "a channel's level is not stored: " << line;
  }
  EXPECT_TRUE(calibrationWritten);

  std::unique_ptr<TSoundcardInput> loaded(Create<TSoundcardInput>(nullptr));
  TPlainText text;
  for (const std::string& line : lines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, loaded.get(), "Input", "");
  EXPECT_TRUE(loaded->Calibrations()->IsEqualTo(list));
  EXPECT_EQ(loaded->Calibrations()->VolumeDirection(), -1);
  // The loaded input started with no channels; all three come from the text.
  EXPECT_EQ(loaded->Channels()->Count(), 3);
  EXPECT_NEAR(loaded->LevelController()->ReferenceLevel(), 0.5 * InputsDb(2) * std::sqrt(2.0), 1e-12)
      << "the loaded nominal calibration sets the level scale";
  // Saving again has to give the same lines, which also covers properties that the comparison of
  // the calibrations does not look at.
  EXPECT_EQ(InputsPlainLines(loaded.get()), lines);
}

// A nominal calibration that a load or a copy voids (one value is no number)
// leaves the level scale at its default, as for an input never calibrated.
TEST_F(SoundcardInputFixture, AVoidedNominalCalibrationResetsTheLevelScale) {
  // Both levels come first and would be a usable calibration on their own. The NAN after them
  // makes the whole calibration invalid, so a level scale that already followed the 0.5 has to be
  // taken back.
  const std::vector<std::string> lines = {"Input.Calibrations.Nominal.MeasuredLevel=0.5",
                                          "Input.Calibrations.Nominal.ReferenceLevel=0.5",
                                          "Input.Calibrations.Nominal.MeasuredDC=NAN"};
  std::unique_ptr<TSoundcardInput> loaded(Create<TSoundcardInput>(nullptr));
  TPlainText text;
  for (const std::string& line : lines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, loaded.get(), "Input", "");
  EXPECT_FALSE(loaded->Calibrations()->Nominal()->IsValid());
  EXPECT_EQ(loaded->LevelController()->ReferenceLevel(), 1.0000001) << "after a load";

  // The input first gets a valid calibration, which moves its reference level to about 0.890.
  // Without this step the default expected after the copy would be there from the start and prove
  // nothing.
  Input->Calibrations()->Nominal()->MeasuredLevelSet(0.25);
  Input->Calibrations()->Nominal()->ReferenceLevelSet(0.5);
  std::unique_ptr<TSoundcardInputCalibrations> damaged(Create<TSoundcardInputCalibrations>(nullptr));
  damaged->Nominal()->MeasuredLevelSet(0.5);
  damaged->Nominal()->ReferenceLevelSet(0.5);
  // Only the offset is no number; both levels are fine. One such value is enough to void the
  // calibration.
  damaged->Nominal()->MeasuredDCSet(std::nan(""));
  Input->CalibrationsSet(damaged.get());
  EXPECT_FALSE(Input->Calibrations()->Nominal()->IsValid());
  EXPECT_EQ(Input->LevelController()->ReferenceLevel(), 1.0000001) << "after a copy";
}

TEST(SoundcardInputs, ItemsAreInputs) {
  std::unique_ptr<TSoundcardInputs> inputs(Create<TSoundcardInputs>(nullptr));
  TSoundcardDevice* device = inputs->Add();
  // Add returns the general device type, so the cast at run time is what shows that the list
  // creates inputs.
  ASSERT_NE(dynamic_cast<TSoundcardInput*>(device), nullptr);
  EXPECT_EQ(inputs->Item(0), device);
  // The device's channel list in turn creates input channels, which the unchecked cast in the
  // fixture depends on.
  EXPECT_EQ(dynamic_cast<TSoundcardInputChannel*>(device->Channels()->AddNew()) != nullptr, true);
  // The list has one item, so index 1 is the first one past the end and raises an error instead of
  // returning null.
  EXPECT_THROW(inputs->Item(1), EListError);
}

}  // namespace
}  // namespace kyx
