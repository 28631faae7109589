// Input calibrations: the full-scale level of a calibration, headroom and
// level limits, the selection of a range for an expected level and of the
// neighbouring ranges, the equality rules, the selection information, and
// the stored keys through the plain-text storage.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// A calibration list whose items have these maxima (V rms); a maximum of 0
// makes an invalid item.
std::unique_ptr<TSoundcardInputCalibrations> CalibrationsWithMaxima(const std::vector<double>& AMaxima) {
  std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
  for (double maximum : AMaxima) {
    TSoundcardInputCalibration* c = list->Add();
    // A maximum of 0 leaves both levels at their initial 0, so the item exists and counts but is
    // not valid.
    if (maximum > 0) {
      c->MeasuredLevelSet(0.5);
      // Inverts the full-scale formula, reference / measured / sqrt(2). For a maximum of 2 the
      // reference level becomes 2 * 0.5 * 1.4142 = 1.4142, and 1.4142 / 0.5 / 1.4142 gives 2
      // again.
      c->ReferenceLevelSet(maximum * 0.5 * std::sqrt(2.0));
    }
  }
  return list;
}

double CalibrationMaxOf(const TSoundcardInputCalibration* ACalibration) { return ACalibration->_MaxLevel__Vrms(); }

// Saves the object under the name "Calibrations" into a fresh text and returns its lines, so two
// saves can be compared line by line. The storage works on the text handed to it at creation;
// being declared later, it is also destroyed before that text.
std::vector<std::string> CalibrationsPlainLines(TObject* AObject) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "Calibrations", "");
  text.FormatAdjust();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  return lines;
}

// Counterpart of CalibrationsPlainLines. The name passed to ObjectStore has to be the one used for
// saving, because it is the prefix of the keys, as in "Calibrations.Count".
void CalibrationsPlainLoad(const std::vector<std::string>& ALines, TObject* AObject) {
  TPlainText text;
  for (const std::string& line : ALines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "Calibrations", "");
}

// Records the names a settings object announces.
class TCalibrationsChangeLog : public TkyxPersistent {
public:
  // The parameter list has to fit TkyxPropertyChangeNotifyEvent. Names are appended as they
  // arrive, so order and repetitions stay visible to the comparison.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

TEST(SoundcardInputCalibration, FullScaleLevelAndValidity) {
  std::unique_ptr<TSoundcardInputCalibration> c(Create<TSoundcardInputCalibration>(nullptr));
  EXPECT_FALSE(c->IsValid());
  EXPECT_EQ(c->_MaxLevel__Vrms(), 0.0);
  // The value is kept although it reads as 0 for now: the 2.0 shows up further down, once the
  // levels are valid, without being set again.
  c->ScaleMaxLevel_VrmsSet(2.0);
  EXPECT_EQ(c->ScaleMaxLevel_Vrms(), 0.0) << "an invalid calibration reads no scale maximum";

  // Full scale is 0.5 / 0.25 = 2 V peak, which is 2 / sqrt(2) = 1.4142 V rms. The total volume is
  // the preamp plus the volume, 10 + (-3) = 7 dB; neither of them enters the full-scale level.
  c->ReferenceLevelSet(0.5);
  c->MeasuredLevelSet(0.25);
  c->ReferencePreampSet(10);
  c->ReferenceVolumeSet(-3);
  EXPECT_TRUE(c->IsValid());
  EXPECT_NEAR(c->_MaxLevel__Vrms(), std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(c->_MaxLevel__Vpeak(), 2.0, 1e-15);
  EXPECT_EQ(c->ScaleMaxLevel_Vrms(), 2.0);
  EXPECT_EQ(c->VolumeLevelTotal__dB(), 7.0);

  c->MeasuredLevelSet(-0.25);
  EXPECT_FALSE(c->IsValid()) << "a negative measured level is no calibration";
  EXPECT_EQ(c->_MaxLevel__Vrms(), 0.0);
  // The static form takes a null pointer and answers false, so a caller need not check for one
  // first.
  EXPECT_FALSE(TSoundcardInputCalibration::IsValidOf(nullptr));
}

TEST(SoundcardInputCalibration, HeadroomAndLevelLimit) {
  // Maximum, Expected and Limit are in V rms, HeadroomRequired is in dB. The limit is the smaller
  // of the expected level and the range lowered by the headroom: 6 dB below 1 V is 0.501 V, so 2.0
  // is cut to 0.501 while 0.3 passes unchanged.
  struct TCase {
    double Maximum;  // 0: invalid calibration (range 1.0000001 V)
    double Expected;
    double HeadroomRequired;
    double Limit;
  };
  const TCase cases[] = {
      {1.0, 2.0, 6.0, 1.0 / std::pow(10.0, 6.0 / 20.0)},  // cut to the range, then by the headroom
      {1.0, 0.3, 6.0, 0.3},                               // below the headroom's limit
      {1.0, 2.0, 0.0, 1.0},                               // no headroom: cut to the range
      {1.0, 0.7, -3.0, 0.7},                              // a negative headroom asks for nothing
      {0.0, 2.0, 0.0, 1.0000001},                         // uncalibrated: 1 V rms
      {0.0, 0.9, 20.0, 0.10000001},
  };
  for (const TCase& t : cases) {
    std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima({t.Maximum});
    const TSoundcardInputCalibration* c = list->ItemGet(0);
    const double range = t.Maximum > 0 ? t.Maximum : 1.0000001;
    // HeadroomCalculate gives a difference in volts, not a ratio in dB, and goes negative when the
    // expected level exceeds the range: 1.0 - 2.0 = -1.0.
    EXPECT_NEAR(c->HeadroomCalculate(t.Expected), range - t.Expected, 1e-12);
    EXPECT_NEAR(c->LevelLimit(t.Expected, t.HeadroomRequired), t.Limit, 1e-9)
        << t.Maximum << " " << t.Expected << " " << t.HeadroomRequired;
  }
}

TEST(SoundcardInputCalibration, EqualityAndReferenceMatch) {
  std::unique_ptr<TSoundcardInputCalibration> a(Create<TSoundcardInputCalibration>(nullptr));
  std::unique_ptr<TSoundcardInputCalibration> b(Create<TSoundcardInputCalibration>(nullptr));
  // Both objects get the same values here, so each later difference comes from a single setter.
  for (TSoundcardInputCalibration* c : {a.get(), b.get()}) {
    c->MeasuredLevelSet(0.3);
    c->ReferenceLevelSet(0.2);
    c->ReferencePreampSet(10);
    c->ReferenceVolumeSet(-6);
  }
  a->ErrorLevelSet(0.01);
  a->PeakAbsSet(0.5);
  a->Q_KSet(2);
  a->Q_R_squaredSet(0.9);
  a->ScaleMaxLevel_VrmsSet(1);
  EXPECT_TRUE(a->IsEqualTo(b.get())) << "error, peak, quality and scale maximum are not compared";
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  // Even a DC difference of 1e-9 counts, so equality must not be loosened to the tolerance that
  // ReferenceMatch uses.
  b->MeasuredDCSet(1e-9);
  EXPECT_FALSE(a->IsEqualTo(b.get()));

  // The volume comes first, the preamp second. A deviation of 5e-7 dB still matches and one of
  // 2e-6 dB does not, for each of the two values on its own.
  EXPECT_TRUE(a->ReferenceMatch(-6 + 5e-7, 10 - 5e-7));
  EXPECT_FALSE(a->ReferenceMatch(-6 + 2e-6, 10));
  EXPECT_FALSE(a->ReferenceMatch(-6, 10 + 2e-6));
  // Volume and preamp still agree with the arguments; the zero measured level alone makes the
  // match fail.
  a->MeasuredLevelSet(0);
  EXPECT_FALSE(a->ReferenceMatch(-6, 10)) << "an invalid calibration matches nothing";
}

TEST(SoundcardInputCalibration, ResetClearsAndAnnouncesEveryStoredValue) {
  std::unique_ptr<TSoundcardInputCalibration> c(Create<TSoundcardInputCalibration>(nullptr));
  c->MeasuredLevelSet(0.3);
  c->ReferenceLevelSet(0.2);
  c->ReferencePreampSet(10);
  c->ErrorLevelSet(1);
  TCalibrationsChangeLog log;
  // Attached after the setters above, so the log holds just what Reset announces.
  c->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TCalibrationsChangeLog::Changed));
  c->Reset();
  EXPECT_FALSE(c->IsValid());
  EXPECT_EQ(c->ReferenceLevel(), 0.0);
  EXPECT_EQ(c->ReferencePreamp(), 0.0);
  EXPECT_EQ(c->ErrorLevel(), 0.0);
  // Values that were already 0, such as PeakAbs, are announced as well. The comparison includes
  // the order, so reordering the assignments in Reset changes the result.
  const std::vector<std::string> expected = {"ErrorLevel",      "MeasuredDC",      "MeasuredLevel",     "PeakAbs",
                                             "Q_R_squared",     "Q_K",             "ReferenceLevel",    "ReferencePreamp",
                                             "ReferenceVolume", "ScaleMaxLevel_Vrms"};
  EXPECT_EQ(log.Names, expected);
  // The log is declared after the calibration and therefore destroyed first; without the removal
  // the calibration would keep an event pointing to a dead object while it is being destroyed
  // itself.
  c->PropertyChangeNotificationRemove(&log);
}

TEST(SoundcardInputCalibrations, SelectTakesTheTightestRangeUnlessASmallerOneIsBarelyShort) {
  struct TCase {
    std::vector<double> Maxima;
    double Expected;
    double Chosen;  // the maximum of the chosen calibration; 0: the invalid one
  };
  // Spare is 20 * log10(maximum / expected). For 0.6 V the 1.5 V range has 7.96 dB to spare, and a
  // smaller range replaces it only if it misses the level by very little: 0.15 dB is accepted,
  // 0.29 dB is not. With a small spare, as for 0.7 V at 0.69 V, the tightest holding range stays.
  const TCase cases[] = {
      {{0.5, 1, 2, 4}, 0.9, 1.0},        // 0.92 dB spare
      {{4, 2, 1, 0.5}, 0.9, 1.0},        // order does not matter
      {{0.5, 1.5, 4}, 0.6, 1.5},         // 7.96 dB spare, but 0.5 V misses by 1.58 dB
      {{0.595, 1.5}, 0.6, 0.595},        // 0.595 V misses by 0.07 dB only
      {{0.59, 1.5}, 0.6, 0.59},          // 0.59 V misses by 0.15 dB only ...
      {{0.58, 1.5}, 0.6, 1.5},           // ... 0.58 V by 0.29 dB: too much
      {{0.5, 0.59}, 0.6, 0.59},          // nothing holds the level: the nearest short range
      {{0.5, 1, 2}, 0.1, 0.5},           // everything holds it: the tightest
      {{0.5, 0.7}, 0.69, 0.7},           // spare below 2.5 dB
      {{0, 4}, 0.95, 0.0},               // an invalid item stands for 1.0000001 V
      {{0.5, 4}, 0.5, 0.5},              // exactly at the range
  };
  for (const TCase& t : cases) {
    std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima(t.Maxima);
    const TSoundcardInputCalibration* chosen = list->Select(t.Expected);
    ASSERT_NE(chosen, nullptr);
    // Compares maxima instead of indexes, so the same range is expected whatever its place in the
    // list. An invalid item reads 0 here, although the selection rates it as 1.0000001 V.
    EXPECT_NEAR(CalibrationMaxOf(chosen), t.Chosen, 1e-12) << "expected " << t.Expected << ", first " << t.Maxima[0];
  }
}

TEST(SoundcardInputCalibrations, RangesOfAListWithoutItemsAreTheNominal) {
  std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
  // The nominal calibration belongs to the list without being one of its items. It is returned
  // here even though it is not valid, and also for a level as high as 100 V, so callers get a
  // usable pointer instead of null.
  TSoundcardInputCalibration* nominal = list->Nominal();
  EXPECT_EQ(list->Select(0.5), nominal);
  EXPECT_EQ(list->Select(100), nominal);
  EXPECT_EQ(list->Select_MaxRange(), nominal);
  EXPECT_EQ(list->Select_MinRange(), nominal);
  EXPECT_EQ(list->Select_HigherRange(nominal), nominal);
  EXPECT_EQ(list->Select_LowerRange(nominal), nominal);
}

TEST(SoundcardInputCalibrations, NeighbouringRanges) {
  // Maxima in index order; 0 is an invalid item (maximum read as 0).
  std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima({2, 0.5, 4, 1, 4, 0});
  struct TCase {
    int32_t From;
    int32_t Higher;
    int32_t Lower;
  };
  // Neighbours are strictly larger or smaller, and among equal maxima the lowest index wins. From
  // index 4 the higher range is therefore index 2, another object with the same 4 V, and the lower
  // one is index 0 with 2 V. The invalid item counts as 0 here, unlike in Select; taken as
  // 1.0000001 V it would be the next range above index 3.
  const TCase cases[] = {
      {1, 3, 5},  // 0.5: next larger 1, next smaller the invalid item (0)
      {3, 0, 1},  // 1
      {0, 2, 3},  // 2: the largest is the first 4
      {2, 2, 0},  // the largest stays the largest
      {4, 2, 0},  // an equal largest: the first of them
      {5, 1, 5},  // the smallest stays the smallest
  };
  EXPECT_EQ(list->Select_MaxRange(), list->ItemGet(2));
  EXPECT_EQ(list->Select_MinRange(), list->ItemGet(5));
  for (const TCase& t : cases) {
    EXPECT_EQ(list->IndexOf(list->Select_HigherRange(list->ItemGet(t.From))), t.Higher) << "from " << t.From;
    EXPECT_EQ(list->IndexOf(list->Select_LowerRange(list->ItemGet(t.From))), t.Lower) << "from " << t.From;
  }
  // A null starting point is a caller's error and raises an assertion; it is not treated as "no
  // neighbour".
  EXPECT_THROW(list->Select_HigherRange(nullptr), EAssertionFailed);
  EXPECT_THROW(list->Select_LowerRange(nullptr), EAssertionFailed);
}

TEST(SoundcardInputCalibrations, FindItemsAndClear) {
  std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima({1, 2, 2});
  list->ItemGet(1)->ReferencePreampSet(10);
  list->ItemGet(2)->ReferencePreampSet(10);
  EXPECT_EQ(list->Find(0, 10), list->ItemGet(1)) << "the first matching item";
  // Volume and preamp of the nominal calibration are 0 too, but it has no measured level yet, so
  // it is passed over and the first item is found.
  EXPECT_EQ(list->Find(0, 0), list->ItemGet(0));
  EXPECT_EQ(list->Find(-3, 0), nullptr);
  // A positive measured level is enough to make the nominal calibration take part; its reference
  // level is still 0. From now on it hides the item at index 1, which has the same volume and
  // preamp.
  list->Nominal()->MeasuredLevelSet(0.5);
  list->Nominal()->ReferencePreampSet(10);
  EXPECT_EQ(list->Find(0, 10), list->Nominal()) << "the nominal calibration first";
  // The nominal calibration is not counted, so the valid indexes run from 0 to 2.
  EXPECT_EQ(list->Count(), 3);
  EXPECT_THROW(list->ItemGet(3), EListError);
  EXPECT_THROW(list->ItemGet(-1), EListError);

  // Clear empties the list and also resets the nominal calibration, which stays available as an
  // object. Otherwise the last Find would still return it.
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_FALSE(list->Nominal()->IsValid());
  EXPECT_EQ(list->Find(0, 10), nullptr);
}

TEST(SoundcardInputCalibrations, EqualityIgnoresTheVolumeDirection) {
  std::unique_ptr<TSoundcardInputCalibrations> a = CalibrationsWithMaxima({1, 2});
  std::unique_ptr<TSoundcardInputCalibrations> b = CalibrationsWithMaxima({1, 2});
  // The direction stays at -1 for the rest of the test, while each following difference is undone
  // before the next one, so that every check depends on one change.
  b->VolumeDirectionSet(-1);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->AGCSet(true);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  b->AGCSet(false);
  b->Nominal()->ReferenceVolumeSet(-1);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  b->Nominal()->ReferenceVolumeSet(0);
  b->ItemGet(1)->MeasuredDCSet(0.001);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  b->ItemGet(1)->MeasuredDCSet(0);
  // An added item without any values still makes the lists differ, because their counts no longer
  // agree.
  b->Add();
  EXPECT_FALSE(a->IsEqualTo(b.get()));
}

TEST(SoundcardInputCalibrations, SelectionInformationPerChannel) {
  std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima({1, 2});
  EXPECT_EQ(list->Selected_ByLevel(), "N/A");
  EXPECT_EQ(list->Selected_ByControl(), "N/A");

  // Each line reads channel:index:text, with the text passed through as given. Selecting for
  // channel 2 extends the record to three lines, and channels without a selection show "-".
  list->Select_ByLevel(2, list->ItemGet(1), "p1.000:v-3.000:s1.0000");
  EXPECT_EQ(list->Selected_ByLevel(), "-\n-\n2:1:p1.000:v-3.000:s1.0000\n");
  list->Select_ByLevel(0, list->Nominal(), "x");
  EXPECT_EQ(list->Selected_ByLevel(), "0:N:x\n-\n2:1:p1.000:v-3.000:s1.0000\n");
  // "N" marks the nominal calibration. One that belongs to neither the list nor its nominal is
  // recorded with index -1, as IndexOf reports it, and is not rejected.
  std::unique_ptr<TSoundcardInputCalibration> foreign(Create<TSoundcardInputCalibration>(nullptr));
  list->Select_ByControl(1, foreign.get(), "y");
  EXPECT_EQ(list->Selected_ByControl(), "-\n1:-1:y\n");
  EXPECT_EQ(list->Selected_ByLevel(), "0:N:x\n-\n2:1:p1.000:v-3.000:s1.0000\n") << "the two records are apart";
  // Channels below -1 are ignored silently. -1 stands for all channels of the device, whose number
  // only an owning input can tell; this list was created without one.
  list->Select_ByControl(-2, foreign.get(), "z");
  EXPECT_EQ(list->Selected_ByControl(), "-\n1:-1:y\n") << "no channel below -1";
  EXPECT_THROW(list->Select_ByControl(-1, foreign.get(), "z"), EAssertionFailed) << "-1 needs an owning device";
}

TEST(SoundcardInputCalibrations, SelectionInformationForEveryChannelOfTheDevice) {
  std::unique_ptr<TSoundcardInput> input(Create<TSoundcardInput>(nullptr));
  for (int i = 0; i < 3; ++i) input->Channels()->AddNew();
  // The list is owned by the input, hence the plain pointer. The three channels have to exist
  // before the selection, since -1 is expanded to the channels 0 to 2.
  TSoundcardInputCalibrations* list = input->Calibrations();
  list->Select_ByLevel(-1, list->Nominal(), "all");
  EXPECT_EQ(list->Selected_ByLevel(), "0:N:all\n1:N:all\n2:N:all\n");
}

TEST(SoundcardInputCalibrations, StoredKeysAndRoundTrip) {
  std::unique_ptr<TSoundcardInputCalibrations> list = CalibrationsWithMaxima({1, 2});
  std::vector<std::string> lines = CalibrationsPlainLines(list.get());
  // Zeros and the default AGC and direction are not written.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("VolumeDirection"), std::string::npos) << line;
    EXPECT_EQ(line.find("AGC"), std::string::npos) << line;
    EXPECT_EQ(line.find("ReferencePreamp"), std::string::npos) << line;
    EXPECT_EQ(line.find("_MaxLevel__Vrms"), std::string::npos) << line;
    EXPECT_EQ(line.find("Nominal"), std::string::npos) << line;
  }

  // Gives values to the keys that the first save left out, so the second save has to write them
  // and the load has to bring them back.
  list->VolumeDirectionSet(0);
  list->AGCSet(true);
  list->Nominal()->MeasuredLevelSet(0.125);
  list->Nominal()->ReferenceLevelSet(0.1);
  list->Nominal()->ReferencePreampSet(-6.5);
  list->ItemGet(1)->ReferenceVolumeSet(-12.25);
  list->ItemGet(1)->ScaleMaxLevel_VrmsSet(1.5);
  lines = CalibrationsPlainLines(list.get());

  std::unique_ptr<TSoundcardInputCalibrations> loaded(Create<TSoundcardInputCalibrations>(nullptr));
  // Three items against the two stored ones: loading must replace the content, down to the smaller
  // count, and not append to it.
  loaded->Add();
  loaded->Add();
  loaded->Add();
  CalibrationsPlainLoad(lines, loaded.get());
  EXPECT_TRUE(loaded->IsEqualTo(list.get()));
  EXPECT_EQ(loaded->Count(), 2);
  // Direction and scale maximum are left out by IsEqualTo, so they need checks of their own.
  EXPECT_EQ(loaded->VolumeDirection(), 0);
  EXPECT_TRUE(loaded->AGC());
  EXPECT_EQ(loaded->ItemGet(1)->ScaleMaxLevel_Vrms(), 1.5);
  EXPECT_EQ(loaded->ItemGet(1)->Owner(), loaded.get()) << "items are owned by the list they were loaded into";
  // Saving the loaded list again must give identical lines, which also covers values that the
  // equality ignores.
  EXPECT_EQ(CalibrationsPlainLines(loaded.get()), lines);
}

TEST(SoundcardInputCalibrations, LoadedValuesThatAreNoNumbersMakeNoCalibration) {
  struct TCase {
    const char* Key;
    const char* Value;
    bool Valid;
  };
  // A value that is not finite in a level, the DC, the preamp or the volume makes the calibration
  // invalid; in the error or peak level it does not. The last row is an ordinary number and shows
  // that replacing a value is harmless in itself.
  const TCase cases[] = {
      {"ReferenceLevel", "NAN", false},  {"ReferenceLevel", "INF", false}, {"MeasuredLevel", "INF", false},
      {"MeasuredDC", "-INF", false},     {"ReferencePreamp", "NAN", false}, {"ReferenceVolume", "-INF", false},
      {"ErrorLevel", "NAN", true},       {"PeakAbs", "INF", true},          {"ReferencePreamp", "6", true},
  };
  for (const TCase& t : cases) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"MeasuredLevel", "0.5"},    {"ReferenceLevel", "0.5"},  {"MeasuredDC", "0.01"}, {"ReferencePreamp", "3"},
        {"ReferenceVolume", "-3"},   {"ErrorLevel", "0.1"},      {"PeakAbs", "0.7"}};
    std::vector<std::string> lines = {"Calibrations.Count=1"};
    // Builds a complete valid item and swaps in the value under test for the one matching key, for
    // example "Calibrations.0.MeasuredDC=-INF". The comparison is by content, as the key is a
    // std::string.
    for (auto& [key, value] : values) lines.push_back("Calibrations.0." + key + "=" + (key == t.Key ? t.Value : value));
    std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
    CalibrationsPlainLoad(lines, list.get());
    // The item must be kept even when its values are unusable; stopping here also avoids reading
    // index 0 of an empty list.
    ASSERT_EQ(list->Count(), 1) << t.Key << "=" << t.Value;
    const TSoundcardInputCalibration* c = list->ItemGet(0);
    EXPECT_EQ(c->IsValid(), t.Valid) << t.Key << "=" << t.Value;
    // Holds for invalid items as well: no getter, nor the derived maximum, may hand NaN or
    // infinity on to later calculations.
    for (double value : {c->ErrorLevel(), c->MeasuredDC(), c->MeasuredLevel(), c->PeakAbs(), c->ReferenceLevel(),
                         c->ReferencePreamp(), c->ReferenceVolume(), c->_MaxLevel__Vrms()}) {
      EXPECT_TRUE(std::isfinite(value)) << t.Key << "=" << t.Value;
    }
    if (t.Valid) {
      // Measured and reference level are both 0.5, so full scale is 1 V peak or 0.7071 V rms. The
      // unusable error or peak level must not disturb the other values.
      EXPECT_NEAR(c->_MaxLevel__Vrms(), 1 / std::sqrt(2.0), 1e-12);
      EXPECT_EQ(c->MeasuredDC(), 0.01);
    }
  }
}

TEST(SoundcardInputCalibrations, ItemsAreOwnedByTheList) {
  std::unique_ptr<TSoundcardInputCalibrations> list(Create<TSoundcardInputCalibrations>(nullptr));
  TSoundcardInputCalibration* item = list->Add();
  EXPECT_EQ(item->OwnerList(), list.get());
  EXPECT_EQ(list->Nominal()->OwnerList(), list.get());
  EXPECT_EQ(list->IndexOf(item), 0);
  // The nominal calibration has the list as its owner but no index, so an index of -1 does not
  // prove that a calibration is foreign to the list.
  EXPECT_EQ(list->IndexOf(list->Nominal()), -1);
  EXPECT_EQ(list->Item(0), item);
}

}  // namespace
}  // namespace kyx
