// Output line levels and output devices: the default mark, the clamping of
// the nominal level (by the setter and after a plain-text load), the
// voltage/volume relations, the headroom limit, the stimulus selection
// against input ranges, and the output's coupling of its line level to its
// level controller.

#include "app/Sources/Soundcards_Outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Calibrations.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// Returns the complete text, so a test can also prove that a property was left out. The text
// object outlives the storage that writes to it.
std::string OutputsSave(TObject* AObject) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "", "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

// Starts from AObject as it stands, and a text with a single line changes a single property.
// Values out of range are corrected by the object when the load ends.
void OutputsLoad(TObject* AObject, const std::string& AText) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "", "");
}

// Counts what an object announces, by name.
class TOutputsTest_Listener : public TkyxPersistent {
  KYX_DECLARE_CLASS(TOutputsTest_Listener, TkyxPersistent)
public:
  // The subscription is made from the listener's side, and the same handler can serve several
  // objects.
  void Watch(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TOutputsTest_Listener::Heard));
  }
  // Counts over the listener's whole life, because Names is not cleared. Tests therefore expect
  // running totals such as 1 and then 2.
  int32_t CountOf(const std::string& AName) const {
    int32_t n = 0;
    for (const std::string& name : Names)
      if (name == AName) ++n;
    return n;
  }
  std::vector<std::string> Names;

private:
  // Only the name is kept, so a change made through the line level counts the same as one made
  // through the output.
  void Heard(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    Names.push_back(APropertyName);
  }
};
KYX_IMPLEMENT_CLASS(TOutputsTest_Listener) {}

// The nominal level sits 2 dB below full scale: 10^(-0.1) = 0.7943. It is worked out here, apart
// from VolumeNominal(), so that the two can be checked against each other.
const double COutputsTest_VolumeNominal = std::pow(10.0, -2.0 / 20.0);

// --- The line level -------------------------------------------------------------------------

TEST(Soundcards_Outputs, ANewOutputHoldsTheMarkedDefaultAndWritesNoNominal) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  TOutputLineLevel* level = output->LineLevel();
  // The extra 1e-7 is a mark that tells the untouched default from a 1 V set by the user. Code
  // that needs the plain number reads it through NominalGetDefaultMarkClear, which gives 1.0.
  EXPECT_EQ(output->LevelNominal(), 1.0000001);
  EXPECT_TRUE(level->IsDefault());
  EXPECT_DOUBLE_EQ(level->NominalGetDefaultMarkClear(), 1.0);
  // Full scale is 2 dB above nominal: 1.0000001 * 10^(2/20) is about 1.2589.
  EXPECT_NEAR(level->NominalMax(), 1.2589255, 1e-6);
  EXPECT_NEAR(output->LevelController()->ReferenceLevel(), level->NominalMax(), 1e-12)
      << "the level scale matches the nominal level from the start";
  EXPECT_NEAR(TOutputLineLevel::VolumeNominal(), 0.7943282, 1e-7);
  // A default nominal is left out of the saved text, so its absence there stands for "never set".
  EXPECT_EQ(OutputsSave(output.get()).find("LevelNominal"), std::string::npos);

  // The user's 1 V is not the untouched default: it is kept and written.
  output->LevelNominalSet(1.0);
  EXPECT_FALSE(level->IsDefault());
  EXPECT_DOUBLE_EQ(level->NominalGetDefaultMarkClear(), 1.0);
  EXPECT_NE(OutputsSave(output.get()).find("LevelNominal=1.0\r\n"), std::string::npos) << OutputsSave(output.get());
}

TEST(Soundcards_Outputs, TheNominalLevelIsClampedToItsRange) {
  struct {
    double Set, Stored;
  } const cases[] = {{0.01, 0.05}, {0.0, 0.05}, {-3, 0.05}, {0.05, 0.05}, {2.5, 2.5}, {50, 50}, {100, 50},
                     {INFINITY, 50}};
  // The setter clamps to 0.05 ... 50 V. Infinity compares as too large and becomes 50, while zero
  // and negative values become 0.05.
  for (const auto& c : cases) {
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    level->NominalSet(c.Set);
    EXPECT_EQ(level->Nominal(), c.Stored) << c.Set;
  }
  std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
  level->NominalSet(2);
  // NaN has no place in the range, so it is ignored and the earlier 2 V stays.
  level->NominalSet(NAN);
  EXPECT_EQ(level->Nominal(), 2);
  // A batch of changes under locked notifications stores the value as given;
  // the conversions still treat it as the least nominal level.
  for (double locked : {0.0, -1.0, 0.01}) {
    level->PropertyChangeNotifications()->Lock();
    level->NominalSet(locked);
    level->PropertyChangeNotifications()->Unlock();
    // The conversions apply the lower limit themselves, which avoids a division by zero: 0.7943 /
    // 0.05 is about 15.89, whichever bad value is stored.
    EXPECT_NEAR(level->VolumeGet(1), COutputsTest_VolumeNominal / 0.05, 1e-9) << locked;
    EXPECT_NEAR(level->V_rmsGet(COutputsTest_VolumeNominal), 0.05, 1e-12) << locked;
  }
  // Without a line level the static form answers with the top of the range.
  EXPECT_EQ(TOutputLineLevel::NominalOf(nullptr), 50);
  EXPECT_EQ(TSoundcardOutput::LineLevelOf(nullptr), nullptr);
}

TEST(Soundcards_Outputs, VoltageAndVolumeConvertBothWays) {
  for (double nominal : {0.05, 1.0, 2.5, 50.0}) {
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    level->NominalSet(nominal);
    SCOPED_TRACE(nominal);
    // The voltage is nominal * volume / 0.7943. Volume 0.7943 therefore gives the nominal level,
    // and volume 1 gives NominalMax.
    EXPECT_NEAR(level->V_rmsGet(TOutputLineLevel::VolumeNominal()), nominal, 1e-12 * nominal);
    EXPECT_NEAR(level->V_rmsGet(1), level->NominalMax(), 1e-12 * nominal);
    EXPECT_NEAR(level->V_rmsGet(1), nominal * std::pow(10.0, 2.0 / 20.0), 1e-12 * nominal);
    // Volume 2 is included because the relation stays linear above full scale; these conversions
    // do not limit the volume.
    for (double volume : {1e-4, 0.1, 0.5, 1.0, 2.0}) {
      const double v = level->V_rmsGet(volume);
      EXPECT_NEAR(level->V_peakGet(volume), v * std::sqrt(2.0), 1e-12 * v);
      EXPECT_NEAR(level->VolumeGet(v), volume, 1e-12 * volume);
      // Peak volts per unit of amplitude do not depend on the volume.
      EXPECT_NEAR(level->ScaleFactorGet(volume), nominal * std::sqrt(2.0) / COutputsTest_VolumeNominal,
                  1e-12 * nominal);
      EXPECT_NEAR(level->ScaleFactorGet(volume), 1.7804 * nominal, 1e-4 * nominal);
    }
  }
}

TEST(Soundcards_Outputs, TheLimitToNominalHonoursTheHeadroom) {
  std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
  level->NominalSet(1);
  struct {
    double Vrms, Headroom, Expected;
  } const cases[] = {{2, 0, 1}, {0.3, 6, 0.3}, {0.8, 6, 0.50118723}, {1, 0, 1}, {0.5, -6, 0.5}, {2.5, -6, 1.9952623}};
  // The limit is the nominal level lowered by the headroom, and smaller voltages pass unchanged.
  // With 6 dB it is 1 / 1.99526 = 0.50119 V, so 0.8 V is cut and 0.3 V is kept. A negative
  // headroom raises the limit to 1.99526 V.
  for (const auto& c : cases)
    EXPECT_NEAR(level->LimitToNominal(c.Vrms, c.Headroom), c.Expected, 1e-7) << c.Vrms << " V, " << c.Headroom << " dB";
}

TEST(Soundcards_Outputs, ConsistencyChecksRefuseImpossibleArguments) {
  std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
  EXPECT_THROW(level->V_rmsGet(-0.1), EAssertionFailed);
  EXPECT_THROW(level->V_peakGet(-0.1), EAssertionFailed);
  // Zero volume is refused here although V_rmsGet accepts it and returns 0 V, because peak volts
  // per unit of volume have no value at zero.
  EXPECT_THROW(level->ScaleFactorGet(0), EAssertionFailed);
  EXPECT_THROW(level->Select_MaxResolution(nullptr, 0), EAssertionFailed);
  EXPECT_THROW(level->Select_BestResolution(nullptr, 0), EAssertionFailed);
  EXPECT_EQ(level->V_rmsGet(0), 0);
}

TEST(Soundcards_Outputs, EqualityAndDefaultUseTheMarkAsTolerance) {
  std::unique_ptr<TOutputLineLevel> a(Create<TOutputLineLevel>(nullptr));
  std::unique_ptr<TOutputLineLevel> b(Create<TOutputLineLevel>(nullptr));
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  // Half the mark away still counts as equal and as default, while the 2e-7 below does not. Both
  // checks must use the same tolerance.
  b->NominalSet(1.0000001 + 0.5e-7);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_TRUE(b->IsDefault());
  b->NominalSet(1.0000001 + 2e-7);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(b->IsDefault());
}

// Input ranges of the given maxima (volts rms), as calibrations of a list.
std::unique_ptr<TSoundcardInputCalibrations> OutputsRanges(const std::vector<double>& AMaxima) {
  std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
  for (double maximum : AMaxima) {
    TSoundcardInputCalibration* c = list->Add();
    c->ReferenceLevelSet(maximum);
    // 1 / sqrt(2) is the rms value of a sine with amplitude 1. With that as the measured level,
    // the range's maximum equals its reference level, which the next test confirms for 4 V.
    c->MeasuredLevelSet(1 / std::sqrt(2.0));
  }
  return list;
}

TEST(Soundcards_Outputs, TheStimulusFollowsTheInputRangeAndTheHeadroom) {
  std::unique_ptr<TSoundcardInputCalibrations> ranges = OutputsRanges({0.5, 1, 2, 4});
  // Checks the helper first, because the expected voltages below depend on ranges with exactly
  // these maxima.
  ASSERT_NEAR(ranges->Select_MaxRange()->_MaxLevel__Vrms(), 4, 1e-12);
  struct {
    double Nominal;
    bool Best;
    double Range, Vrms;
  } const cases[] = {
      // 3 V (3.78 V at full scale): the 4 V range is the largest, so the best
      // resolution uses the 2 V range, less 6 dB.
      {3, true, 2, 1.0023744672545447},
      // The maximum resolution stays in the 4 V range, limited to the
      // nominal level less 6 dB.
      {3, false, 4, 1.503561700881817},
      // 0.5 V (0.63 V at full scale): the 1 V range either way.
      {0.5, true, 1, 0.2505936168136362},
      {0.5, false, 1, 0.2505936168136362},
  };
  // 6 dB is a factor of 1.99526. The best resolution for 3 V gives 2 / 1.99526 = 1.00237 V,
  // limited by the range; the maximum resolution gives 3 / 1.99526 = 1.50356 V, limited by the
  // nominal level. For 0.5 V the nominal level limits both, at 0.25059 V.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Nominal) + (c.Best ? " best" : " max"));
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    level->NominalSet(c.Nominal);
    const TLevelSettings settings =
        c.Best ? level->Select_BestResolution(ranges.get(), 6) : level->Select_MaxResolution(ranges.get(), 6);
    ASSERT_NE(settings.Input, nullptr);
    // The settings refer to the level itself and not to a copy, so Volume() below works with the
    // nominal level set above.
    EXPECT_EQ(settings.Output, level.get());
    EXPECT_NEAR(settings.Input->_MaxLevel__Vrms(), c.Range, 1e-12);
    EXPECT_NEAR(settings.V_rms, c.Vrms, 1e-12);
    EXPECT_LE(settings.V_rms, c.Range / std::pow(10.0, 6.0 / 20.0) + 1e-12);
    EXPECT_NEAR(settings.V_peak(), c.Vrms * std::sqrt(2.0), 1e-12);
    // The volume follows from the chosen voltage: for 1.00237 V at 3 V nominal it is 0.7943 *
    // 1.00237 / 3, about 0.2654.
    EXPECT_NEAR(settings.Volume(), COutputsTest_VolumeNominal * c.Vrms / c.Nominal, 1e-12);
  }
}

// --- Loads ----------------------------------------------------------------------------------

TEST(Soundcards_Outputs, ALoadedNominalIsBroughtIntoRange) {
  struct {
    const char* Text;
    double Nominal;
  } const cases[] = {{"Nominal=0\r\n", 0.05}, {"Nominal=-2\r\n", 0.05}, {"Nominal=1000\r\n", 50}, {"Nominal=3.5\r\n", 3.5}};
  for (const auto& c : cases) {
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    OutputsLoad(level.get(), c.Text);
    EXPECT_EQ(level->Nominal(), c.Nominal) << c.Text;
    // A stored nominal of 0 would make this division infinite, so a finite result shows that the
    // load really corrected the value.
    EXPECT_TRUE(std::isfinite(level->VolumeGet(1.0))) << c.Text;
  }
}

TEST(Soundcards_Outputs, AnOutputLoadedWithAZeroNominalStaysUsable) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  OutputsLoad(output.get(), "LevelNominal=0\r\n");
  EXPECT_EQ(output->LevelNominal(), 0.05);
  EXPECT_TRUE(std::isfinite(output->LineLevel()->VolumeGet(0.5)));
  // The correction has to reach the controller as well. Its reference must follow the corrected
  // 0.05 V, at about 0.0629 V, and not the loaded 0.
  EXPECT_NEAR(output->LevelController()->ReferenceLevel(), output->LineLevel()->NominalMax(), 1e-12);

  std::unique_ptr<TSoundcardOutput> high(Create<TSoundcardOutput>(nullptr));
  // The upper side of the same rule: 1E9 is cut to 50 V, and the controller's reference becomes
  // about 62.95 V.
  OutputsLoad(high.get(), "LevelNominal=1E9\r\n");
  EXPECT_EQ(high->LevelNominal(), 50);
  EXPECT_NEAR(high->LevelController()->ReferenceLevel(), high->LineLevel()->NominalMax(), 1e-9);
}

TEST(Soundcards_Outputs, ASavedOutputLoadsBackItsNominal) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  // 2.25 has an exact binary form, so it can be compared exactly after its way through the text.
  output->LevelNominalSet(2.25);
  const std::string text = OutputsSave(output.get());
  std::unique_ptr<TSoundcardOutput> copy(Create<TSoundcardOutput>(nullptr));
  OutputsLoad(copy.get(), text);
  EXPECT_EQ(copy->LevelNominal(), 2.25);
  // The reference is derived again from the loaded nominal: 2.25 * 10^0.1 is about 2.8326 V.
  EXPECT_NEAR(copy->LevelController()->ReferenceLevel(), 2.25 * std::pow(10.0, 0.1), 1e-12);
}

// --- The output device ----------------------------------------------------------------------

TEST(Soundcards_Outputs, TheNominalLevelDrivesTheControllerAndIsAnnounced) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  TSoundcardDeviceLevelController* controller = output->LevelController();
  // The output sets up its own controller: nine steps ending at or below the reference, with the
  // uniform level already bound to it.
  EXPECT_EQ(controller->ScaleSize(), 9);
  EXPECT_EQ(controller->ScaleType(), sva125_Max);
  EXPECT_EQ(output->LevelUniform()->Controller(), controller);

  TOutputsTest_Listener listener;
  // Listening starts after construction, so the output's own setup does not enter the counts.
  listener.Watch(output.get());
  output->LevelNominalSet(4);
  // The controller works with the full-scale voltage, not the nominal one: 4 V nominal gives a
  // reference of about 5.0357 V.
  EXPECT_NEAR(controller->ReferenceLevel(), 4 * std::pow(10.0, 0.1), 1e-12);
  EXPECT_EQ(listener.CountOf("LevelNominal"), 1);
  // Through the line level itself, too.
  output->LineLevel()->NominalSet(0.5);
  EXPECT_NEAR(controller->ReferenceLevel(), 0.5 * std::pow(10.0, 0.1), 1e-12);
  EXPECT_EQ(listener.CountOf("LevelNominal"), 2);
  // An equal value announces nothing.
  output->LevelNominalSet(0.5);
  EXPECT_EQ(listener.CountOf("LevelNominal"), 2);
}

TEST(Soundcards_Outputs, AssigningLevelsCopiesValues) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  std::unique_ptr<TOutputLineLevel> line(Create<TOutputLineLevel>(nullptr));
  line->NominalSet(7);
  output->LineLevelSet(line.get());
  EXPECT_EQ(output->LevelNominal(), 7);
  // Assigning copies the nominal level into the output's own object. The caller keeps the object
  // it passed and remains its owner.
  EXPECT_NE(output->LineLevel(), line.get());

  TSoundcardDeviceLevelController* controller = output->LevelController();
  std::unique_ptr<TSoundcardDeviceLevel> given(Create<TSoundcardDeviceLevel>(nullptr));
  given->ValueSet(2.0);
  output->LevelUniformSet(given.get());
  // The assigned value still passes the controller's limits. The expectation asks the controller
  // instead of naming a number, since 2 V lies above the reference of about 1.2589 V.
  EXPECT_NEAR(output->LevelUniform()->Value(), controller->LevelSafeGet(2.0), 1e-12);
  // A default level takes the controller's default.
  std::unique_ptr<TSoundcardDeviceLevel> untouched(Create<TSoundcardDeviceLevel>(nullptr));
  output->LevelUniformSet(untouched.get());
  EXPECT_NEAR(output->LevelUniform()->Value(), controller->LevelDefaultGet(sdlu_V), 1e-12);
}

TEST(Soundcards_Outputs, AnOutputWithoutEndpointHasNoMute) {
  std::unique_ptr<TSoundcardOutput> output(Create<TSoundcardOutput>(nullptr));
  // The mute object exists even when there is no endpoint, so callers need IsValid rather than a
  // null test. Its reads then answer false instead of throwing.
  ASSERT_NE(output->Mute(), nullptr);
  EXPECT_FALSE(output->Mute()->IsValid());
  EXPECT_FALSE(output->Mute()->Uniform());
  EXPECT_FALSE(output->Mute()->ValueGet(1));

  TSoundcardDeviceChannels* channels = output->Channels();
  TSoundcardDeviceChannel* channel = channels->AddNew();
  // AddNew returns the base type, but an output's list has to create output channels, each linked
  // back to that output.
  auto* typed = dynamic_cast<TSoundcardOutputChannel*>(channel);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Output(), output.get());
}

}  // namespace
}  // namespace kyx
