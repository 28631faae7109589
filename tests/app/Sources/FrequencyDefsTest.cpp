/*
 * Checks how sample rates and octave fractions are turned into text, snapped to the nearest
 * allowed value, listed for picking and laid out as frequency grids, and how a stored octave
 * setting behaves. Octave values pass through one map of captions and fractions, so the lookup
 * tests come first and the later ones build on their results. The unit and None words are global
 * variables that some tests replace, and a guard object puts them back so that tests do not affect
 * each other. The last tests save and load the setting as plain text, in memory and then through a
 * file.
 */
#include "app/Sources/FrequencyDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace frequencydefs_test {

// Settings holding an octave setting as a sub-object, as the tools do.
class TOctaveOwner : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TOctaveOwner, TkyxRTTI_Object_Default)
public:
  explicit TOctaveOwner(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    // The sub-object is built here, with a default of a third, so it exists before a load reaches
    // it. This class owns the raw pointer and deletes it in the destructor.
    FOctave = Create<TOctaveWrapper>(this, 1.0 / 3, std::vector<double>{});
  }
  ~TOctaveOwner() override { delete FOctave; }
  TOctaveWrapper* Octave() const { return FOctave; }
  double Gain() const { return FGain; }
  void GainSet(double A) { FGain = A; }

private:
  TOctaveWrapper* FOctave = nullptr;
  double FGain = 0;
};

}  // namespace frequencydefs_test

using namespace frequencydefs_test;

KYX_IMPLEMENT_CLASS(TOctaveOwner) {
  b.Prop("Gain", &TOctaveOwner::Gain, &TOctaveOwner::GainSet);
  // No setter is given, so a load has to change the existing sub-object and cannot swap in another
  // one. The settings file test expects the lines in the order of these two calls.
  b.Prop("Octave", &TOctaveOwner::Octave);
}

namespace {

// A text variable set for one test and restored after it.
class FreqDefsTextOverride {
public:
  // FSaved copies the text in the initializer list, before the body overwrites it through the
  // reference. Saving inside the body after the assignment would keep the new value and lose the
  // old one.
  FreqDefsTextOverride(std::string& AText, const std::string& AValue) : FText(AText), FSaved(AText) { FText = AValue; }
  // Runs also when a test leaves early through a failed ASSERT or an exception, so the replaced
  // word cannot leak into the next test.
  ~FreqDefsTextOverride() { FText = FSaved; }

private:
  std::string& FText;
  std::string FSaved;
};

// Counts the changes it is told of.
class TFreqDefsChangeCounter : public TkyxPersistent {
public:
  int32_t Count = 0;
  void Changed(TObject*) { ++Count; }
  // The event is bound to this counter, which therefore has to be alive whenever a notification is
  // sent.
  TNotifyEvent Handler() { return TNotifyEvent::Of(this, &TFreqDefsChangeCounter::Changed); }
};

std::vector<std::string> FreqDefsItems(const TStringList& AList) {
  std::vector<std::string> items;
  for (int32_t i = 0; i < AList.Count(); ++i) items.push_back(AList.Strings(i));
  return items;
}

// The object slots of these lists carry plain integers instead of real objects. This unpacks them,
// the reverse of ObjectOfValue.
std::vector<intptr_t> FreqDefsObjects(const TStringList& AList) {
  std::vector<intptr_t> objects;
  for (int32_t i = 0; i < AList.Count(); ++i)
    objects.push_back(TkyxStringUtils::ValueOfObject<intptr_t>(AList.Objects(i)));
  return objects;
}

std::string FreqDefsSave(TObject* AObject, const std::string& AName) {
  TPlainText text;
  // The storage works on the text through a pointer. Being declared after it, the storage is
  // destroyed first and never outlives what it points to.
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, AName, "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

void FreqDefsLoad(TObject* AObject, const std::string& AName, const std::string& ALines) {
  TPlainText text;
  text.Lines()->SetText(ALines);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, AName, "");
}

std::unique_ptr<TOctaveWrapper> FreqDefsWrapper(double ADefault, const std::vector<double>& ASupported) {
  // With a null owner the unique_ptr is the one that deletes the wrapper.
  return std::unique_ptr<TOctaveWrapper>(Create<TOctaveWrapper>(nullptr, ADefault, ASupported));
}

// ---- Frequencies -----------------------------------------------------------------------------------

TEST(FrequencyDefs, FrequencyTexts) {
  struct Case {
    int32_t Frequency;
    bool Unit;
    const char* Text;
  };
  // With a unit, the cases from 1000 up use kHz when the value is a multiple of 100, so one
  // decimal is enough: 44100 gives 44.1 kHz, but 22050 would need two and stays in Hz. Values from
  // 1 to 900 stay in Hz, while 0 is written in kHz.
  const Case cases[] = {
      {48000, true, "48 kHz"},  {44100, true, "44.1 kHz"}, {22050, true, "22050 Hz"}, {1000, true, "1 kHz"},
      {900, true, "900 Hz"},    {44100, false, "44100"},   {0, true, "0 kHz"},        {1500, true, "1.5 kHz"},
      {1100, true, "1.1 kHz"},  {2050, true, "2050 Hz"},   {192000, true, "192 kHz"}, {1, true, "1 Hz"},
      {100, true, "100 Hz"},    {96100, true, "96.1 kHz"}, {-500, false, "-500"},
  };
  for (const Case& c : cases) {
    const TAcousticFrequencyToStrOptions options = c.Unit ? TAcousticFrequencyToStrOptions{aftsoUnit}
                                                          : TAcousticFrequencyToStrOptions{};
    EXPECT_EQ(AcousticFrequencyToStr(c.Frequency, options), c.Text) << c.Frequency;
  }
  // The unit words have to be looked up at each call, otherwise replacing them here would not show
  // in the next two texts.
  FreqDefsTextOverride kHz(SFrequencyUnit_kHz, "кГц");
  FreqDefsTextOverride Hz(SFrequencyUnit_Hz, "Гц");
  EXPECT_EQ(AcousticFrequencyToStr(44100, {aftsoUnit}), "44.1 кГц");
  EXPECT_EQ(AcousticFrequencyToStr(500, {aftsoUnit}), "500 Гц");
}

TEST(FrequencyDefs, LimitAndNearest) {
  const std::pair<int32_t, int32_t> limits[] = {{-5, 1},        {0, 1},          {1, 1},
                                                {23999, 23999}, {24000, 24000}, {96000, 24000}};
  for (const auto& [f, limited] : limits) EXPECT_EQ(AcousticFrequencyLimit(f), limited) << f;

  EXPECT_EQ(AcousticFrequencyNearestGet(150, {100, 200}), 100);  // a tie: the first wins
  EXPECT_EQ(AcousticFrequencyNearestGet(150, {200, 100}), 200);
  EXPECT_EQ(AcousticFrequencyNearestGet(151, {100, 200}), 200);
  // Without a list to choose from, the frequency is just limited to 1 ... 24000.
  EXPECT_EQ(AcousticFrequencyNearestGet(30000, {}), 24000);
  EXPECT_EQ(AcousticFrequencyNearestGet(-3, {}), 1);
  // Distances beyond the 32-bit range.
  EXPECT_EQ(AcousticFrequencyNearestGet(INT32_MAX, {INT32_MIN, 0}), 0);
  EXPECT_EQ(AcousticFrequencyNearestGet(INT32_MIN, {INT32_MAX, -1}), -1);
}

TEST(FrequencyDefs, FrequencyPickList) {
  TStringList list;
  // An entry left from earlier use has to vanish: filling replaces the content and does not
  // append.
  list.Add("stale");
  AcousticFrequenciesToStrings({100, 1000, 44100}, &list, {aftsoUnit});
  EXPECT_EQ(FreqDefsItems(list), (std::vector<std::string>{"44.1 kHz", "1 kHz", "100 Hz"}));
  EXPECT_EQ(FreqDefsObjects(list), (std::vector<intptr_t>{44100, 1000, 100}));
  EXPECT_EQ(AcousticFrequenciesStringsIndexOf(100, &list), 2);
  EXPECT_EQ(AcousticFrequenciesStringsIndexOf(44100, &list), 0);
  // 48000 is not in the list, yet an index comes back, that of 44100. OctaveStringsIndexOf differs
  // here and gives -1 for a missing value.
  EXPECT_EQ(AcousticFrequenciesStringsIndexOf(48000, &list), 0);

  AcousticFrequenciesToStrings({}, &list, {});
  EXPECT_EQ(list.Count(), 0);
}

// ---- Octaves ----------------------------------------------------------------------------------------------

TEST(FrequencyDefs, OctaveMapLookups) {
  struct Case {
    double X;
    int32_t Index;
  };
  // Index is the place in the map, which runs 0 (None), 1, 1/2, 1/3, 1/6, 1/12, 1/24, 1/48, 1/96.
  // The smallest absolute distance decides: 0.006 is 0.0044 away from 1/96 but 0.006 away from 0,
  // so it gives 8.
  const Case cases[] = {
      {0.3, 3},       {0.75, 1},  // 0.75 lies as near to 1 as to 1/2: the earlier entry
      {0.0, 0},       {2.0, 1},        {-1.0, 0},     {1.0 / 96, 8}, {1.0 / 192, 0},  // tie between 0 and 1/96
      {0.006, 8},     {0.45, 2},       {1.0 / 6, 4},  {0.1, 5},      {1.0 / 24 + 1e-3, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OctaveMapIndexGet(c.X), c.Index) << c.X;
    EXPECT_EQ(OctaveNearestGet(c.X), OctaveMap()[static_cast<size_t>(c.Index)].Octave) << c.X;
    EXPECT_STREQ(OctaveMapGet(c.X).Caption, OctaveMap()[static_cast<size_t>(c.Index)].Caption) << c.X;
  }
  EXPECT_EQ(OctaveNearestGet(0.3), 1.0 / 3);

  EXPECT_EQ(OctaveSupportedNearestGet(0.3, {}), 1.0 / 3);
  EXPECT_EQ(OctaveSupportedNearestGet(0.3, {1.0, 1.0 / 12}), 1.0 / 12);
  // 0.25 is not in the map, so the entry of the given list is returned as it stands, without a
  // second snap.
  EXPECT_EQ(OctaveSupportedNearestGet(0.5, {0.25, 0.75}), 0.25);  // tie: the first

  EXPECT_EQ(OctaveFractionsGet({}), (std::vector<double>{0, 1, 1.0 / 2, 1.0 / 3, 1.0 / 6, 1.0 / 12, 1.0 / 24,
                                                         1.0 / 48, 1.0 / 96}));
  EXPECT_EQ(OctaveFractionsGet({0.3, 0.75, 0.0}), (std::vector<double>{1.0 / 3, 1.0, 0.0}));
}

TEST(FrequencyDefs, OctaveTexts) {
  struct Case {
    double X;
    bool Unit;
    const char* Text;
  };
  // The value is snapped before it is written, so 0.3 reads as 1/3. None takes no unit even when
  // one is asked for.
  const Case cases[] = {
      {1.0 / 3, true, "1/3 octave"}, {1.0, true, "1 octave"}, {0.0, true, "None"},     {0.0, false, "None"},
      {1.0 / 12, false, "1/12"},     {0.3, true, "1/3 octave"}, {1.0 / 96, true, "1/96 octave"},
  };
  for (const Case& c : cases) {
    const TAcousticFrequencyToStrOptions options = c.Unit ? TAcousticFrequencyToStrOptions{aftsoUnit}
                                                          : TAcousticFrequencyToStrOptions{};
    EXPECT_EQ(OctaveToStr(c.X, options), c.Text) << c.X;
  }
  // The whole octave and its parts take different words in some languages.
  FreqDefsTextOverride one(SOctave_Units_One, "октава");
  FreqDefsTextOverride part(SOctave_Units_Part, "октавы");
  FreqDefsTextOverride none(SOctave_None, "Нет");
  EXPECT_EQ(OctaveToStr(1.0, {aftsoUnit}), "1 октава");
  EXPECT_EQ(OctaveToStr(0.5, {aftsoUnit}), "1/2 октавы");
  EXPECT_EQ(OctaveToStr(0.0, {aftsoUnit}), "Нет");
}

TEST(FrequencyDefs, OctavePickList) {
  TStringList list;
  list.Add("stale");
  OctaveFractionsToStrings({1.0, 0.3, 0.0, 1.0 / 12}, &list, {aftsoUnit});
  EXPECT_EQ(FreqDefsItems(list), (std::vector<std::string>{"1 octave", "1/3 octave", "None", "1/12 octave"}));
  // The objects hold indexes into the octave map, not positions in this list: 0.3 snaps to 1/3,
  // map index 3, and 1/12 has index 5. The order of the input is kept, unlike in the frequency
  // list.
  EXPECT_EQ(FreqDefsObjects(list), (std::vector<intptr_t>{1, 3, 0, 5}));

  // 0.34 is snapped to 1/3 first and then looked for. 1/96 below snaps to itself, and as the list
  // lacks it the result is -1.
  EXPECT_EQ(OctaveStringsIndexOf(0.34, &list), 1);
  EXPECT_EQ(OctaveStringsIndexOf(0.0, &list), 2);
  EXPECT_EQ(OctaveStringsIndexOf(1.0 / 96, &list), -1);
  EXPECT_EQ(OctaveStringsValueGet(&list, 1), 1.0 / 3);
  EXPECT_EQ(OctaveStringsValueGet(&list, 3), 1.0 / 12);

  // The map has indexes 0 to 8, so 9 and -1 are the first values outside it on either side.
  // Reading such an entry has to fail and not index past the map.
  list.SetObjects(0, TkyxStringUtils::ObjectOfValue(9));
  EXPECT_THROW(OctaveStringsValueGet(&list, 0), EAssertionFailed);
  list.SetObjects(0, TkyxStringUtils::ObjectOfValue(-1));
  EXPECT_THROW(OctaveStringsValueGet(&list, 0), EAssertionFailed);

  OctaveFractionsToStrings({}, &list, {});
  EXPECT_EQ(list.Count(), 0);
}

// ---- Frequencies by octave -------------------------------------------------------------------------------

void FreqDefsExpectNear(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
  // A size mismatch returns from this helper before the loop could read past the shorter vector;
  // the calling test goes on. The tolerance below is relative, 1e-6 at 1000, so the expected
  // values must be positive.
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AExpected.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], 1e-9 * AExpected[i]) << i;
}

TEST(FrequencyDefs, FrequenciesByOctaveLieOnTheGridThrough1kHz) {
  // The grid is 1000·2^k: 1000/32 = 31.25 is its first value above 20, and the one after 16000
  // would be 32000.
  FreqDefsExpectNear(FrequenciesByOctaveGet(20, 20000, 1),
                     {31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000});
  // 0.3 snaps to a third of an octave: 1000·2^(k/3).
  const double third = std::pow(2.0, 1.0 / 3);
  // 1000/third is 793.7, slightly under the lower bound of 800, and is still expected: a grid
  // value just outside the range counts as belonging to it.
  FreqDefsExpectNear(FrequenciesByOctaveGet(800, 1300, 0.3), {1000 / third, 1000, 1000 * third});
}

TEST(FrequencyDefs, BoundedSequenceAddsTheBoundsOffTheGrid) {
  // The factor is about 1.26, which puts the grid values around these ranges at 793.7, 1000,
  // 1259.9 and 1587.4.
  const double third = std::pow(2.0, 1.0 / 3);
  // 793.7 lies within a tenth of a step below 800; 1300 lies beyond 1259.9.
  FreqDefsExpectNear(FrequenciesByOctaveBoundedGet(800, 1300, 1.0 / 3), {1000 / third, 1000, 1000 * third, 1300});
  // 850 lies more than a tenth of a step below 1000; the last grid value is cut to 1250.
  FreqDefsExpectNear(FrequenciesByOctaveBoundedGet(850, 1250, 1.0 / 3), {850, 1000, 1250});
  // The bounds lying on the grid are not repeated.
  FreqDefsExpectNear(FrequenciesByOctaveBoundedGet(250, 4000, 1), {250, 500, 1000, 2000, 4000});
  // The bound test takes 0.3 as given, not its snapped third: 1000·2^(-0.03) = 979.4 lies above 978, while
  // 1000·2^(-1/30) = 977.2 would not.
  FreqDefsExpectNear(FrequenciesByOctaveBoundedGet(978, 1300, 0.3), {978, 1000, 1000 * third, 1300});
}

TEST(FrequencyDefs, RangeWithoutGridPointGivesTheBoundsAlone) {
  // Bounded is the expected result as given, in the order From, To, even when To is the smaller
  // one; equal bounds collapse into one value. 1/200 = 0.005 lies below 1/192, the midpoint
  // between 0 and 1/96, so it snaps to None.
  const struct {
    double From, To, Fraction;
    std::vector<double> Bounded;
  } cases[] = {
      // No third-octave frequency lies within 1030 ... 1040.
      {1030, 1040, 1.0 / 3, {1030, 1040}},
      {1100, 1100, 1.0 / 3, {1100}},
      // Fractions that snap to None: no banding.
      {20, 20000, 0, {20, 20000}},
      {20, 20000, 1.0 / 200, {20, 20000}},
      {20, 20000, -1.0 / 3, {20, 20000}},
      // Bounds no positive grid frequency can reach.
      {0, 20000, 1.0 / 3, {0, 20000}},
      {20, 0, 1.0 / 3, {20, 0}},
      {20, -100, 1, {20, -100}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(FrequenciesByOctaveGet(c.From, c.To, c.Fraction).empty()) << c.From << ".." << c.To << " " << c.Fraction;
    // Exact comparison works because the bounds are passed through without calculation.
    EXPECT_EQ(FrequenciesByOctaveBoundedGet(c.From, c.To, c.Fraction), c.Bounded)
        << c.From << ".." << c.To << " " << c.Fraction;
  }
}

// ---- The octave setting --------------------------------------------------------------------------------

TEST(FrequencyDefs, OctaveSettingSnapsToItsSupportedValues) {
  auto all = FreqDefsWrapper(0.3, {});
  EXPECT_EQ(all->Value(), 1.0 / 3);
  EXPECT_EQ(all->SupportedValues().size(), 9u);
  EXPECT_EQ(all->DefaultGet("Value").AsDouble(), 1.0 / 3);

  // The default 0.0 is not among the supported values, so the setting starts at the nearest one,
  // 1/12. The list itself is snapped too: 0.08 becomes 1/12.
  auto some = FreqDefsWrapper(0.0, {1.0, 0.3, 0.08});
  EXPECT_EQ(some->SupportedValues(), (std::vector<double>{1.0, 1.0 / 3, 1.0 / 12}));
  EXPECT_EQ(some->Value(), 1.0 / 12);
  EXPECT_EQ(some->TextGet(), "1/12");

  TFreqDefsChangeCounter changes;
  some->ChangeNotificationsGet()->Add({"Value"}, changes.Handler());
  // 0.5 is 0.167 away from 1/3 and 0.5 away from 1, so 1/3 is taken. A change is reported by
  // comparing snapped values, which is why 0.4 below stays silent.
  some->ValueSet(0.5);
  EXPECT_EQ(some->Value(), 1.0 / 3);
  EXPECT_EQ(changes.Count, 1);
  some->ValueSet(0.4);  // the same supported value
  EXPECT_EQ(changes.Count, 1);
}

TEST(FrequencyDefs, OctaveSettingText) {
  struct Case {
    std::vector<double> Supported;
    double Start;
    const char* Text;
    double Value;
  };
  // Text is matched against the captions, case included, and not read as a number: 1/5 taken as
  // 0.2 would snap to 1/6, but the result is the first supported value.
  const Case cases[] = {
      {{}, 1.0 / 3, "1/12", 1.0 / 12},
      {{}, 1.0 / 3, "None", 0.0},
      {{}, 1.0 / 3, "none", 0.0},  // not a caption: the first supported value
      {{}, 1.0 / 3, "1/5", 0.0},
      {{1.0, 1.0 / 3}, 1.0 / 3, "none", 1.0},
      {{1.0, 1.0 / 3}, 1.0, "1/6", 1.0 / 3},  // a caption that is not supported: the nearest supported
      {{1.0, 1.0 / 3}, 1.0, "1/3", 1.0 / 3},
  };
  for (const Case& c : cases) {
    auto w = FreqDefsWrapper(c.Start, c.Supported);
    w->TextSet(c.Text);
    EXPECT_EQ(w->Value(), c.Value) << c.Text;
  }
  // The current text changes nothing, also when a caption would.
  auto w = FreqDefsWrapper(0.0, {0.0, 1.0});
  // Now both 0 and a whole octave are captioned "1". The setting stands at 0 and already shows
  // that text, so setting it must stop there and not move the value to 1.
  FreqDefsTextOverride none(SOctave_None, "1");
  w->TextSet("1");
  EXPECT_EQ(w->Value(), 0.0);
}

TEST(FrequencyDefs, OctaveSettingStoresItsCaptionOnOneLine) {
  auto w = FreqDefsWrapper(1.0 / 3, {});
  // Written also when it equals the default.
  EXPECT_EQ(FreqDefsSave(w.get(), "P"), "P=1/3\r\n");
  w->ValueSet(1.0 / 96);
  EXPECT_EQ(FreqDefsSave(w.get(), "P"), "P=1/96\r\n");

  FreqDefsLoad(w.get(), "P", "P=1/12");
  EXPECT_EQ(w->Value(), 1.0 / 12);
  FreqDefsLoad(w.get(), "P", "P=None");
  EXPECT_EQ(w->Value(), 0.0);
  FreqDefsLoad(w.get(), "P", "P=1/2\r\nP.Value=1");  // the property itself is not read
  EXPECT_EQ(w->Value(), 0.5);
  FreqDefsLoad(w.get(), "P", "Q=1");  // no line: the value stays
  EXPECT_EQ(w->Value(), 0.5);
  // A line with an unknown caption is not the same as a missing line: it resets the setting to the
  // first supported value, here 0.
  FreqDefsLoad(w.get(), "P", "P=octave");
  EXPECT_EQ(w->Value(), 0.0);
}

TEST(FrequencyDefs, OctaveSettingStoresTheFixedNoneWhateverTheCulture) {
  FreqDefsTextOverride none(SOctave_None, "Нет");
  auto w = FreqDefsWrapper(0.0, {});
  EXPECT_EQ(w->TextGet(), "Нет");
  // The display text follows the replaced word, but the stored one does not, so a file does not
  // depend on the language it was saved under.
  EXPECT_EQ(FreqDefsSave(w.get(), "P"), "P=None\r\n");

  // Files written with the translated None read back as None.
  w->ValueSet(1);
  FreqDefsLoad(w.get(), "P", "P=Нет");
  EXPECT_EQ(w->Value(), 0.0);
  w->ValueSet(1);
  FreqDefsLoad(w.get(), "P", "P=None");
  EXPECT_EQ(w->Value(), 0.0);
}

TEST(FrequencyDefs, OctaveSettingInsideSettingsFile) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kyx-freqdefs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "settings.txt").string();

  std::unique_ptr<TOctaveOwner> owner(Create<TOctaveOwner>());
  owner->GainSet(2);
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, owner.get(), "", path, "");
  // The file starts with the UTF-8 byte order mark, and the octave setting takes one line with its
  // caption instead of a line for its Value property.
  EXPECT_EQ(FileReadAll(path), "\xEF\xBB\xBFGain=2.0\r\nOctave=1/3\r\n");

  // A fresh object, and file values that differ both from the saved ones and from the defaults 1/3
  // and 0, show that the load really read the file.
  std::unique_ptr<TOctaveOwner> loaded(Create<TOctaveOwner>());
  FileWriteAtomic(path, "\xEF\xBB\xBFGain=0.5\r\nOctave=1/24\r\n");
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
  EXPECT_EQ(loaded->Octave()->Value(), 1.0 / 24);
  EXPECT_EQ(loaded->Gain(), 0.5);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kyx
