// The signal definitions, the pick-list helpers over them and the module's
// registration and start-up (texts with the localizer, the table check).

#include "app/Sources/GeneratorSignalDefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

// One expected record per signal. English is checked both against the caption shown and against
// the default text kept by the localizer, and Key ties the record to its localizer entry.
struct GenSigDefsRow {
  TGeneratorSignal Signal;
  const char* Name;
  const char* GeneratorClass;
  const char* Key;  // nullptr: not localized
  const char* English;
  bool WithoutFrequency;
};

// The index of a row equals the ordinal of its signal, which lets the tests address rows and list
// lines by signal. gsMLS (12) and gsSquareWaveMLS (14) share the caption "MLS"; only the first has
// a key.
const std::vector<GenSigDefsRow> CGenSigDefsRows = {
    {gsSine, "gsSine", "TkyxSignalGenerator_Sine", "SGeneratorSignal_Sine", "Sine", false},
    {gsSineBurst, "gsSineBurst", "TkyxSignalGenerator_Sine", "SGeneratorSignal_SinBurst", "Sine-Burst", false},
    {gsSineBurstRect, "gsSineBurstRect", "TkyxSignalGenerator_SquareWave", "SGeneratorSignal_SinBurstRect",
     "Sine-Burst (Rect)", false},
    {gsRectangle, "gsRectangle", "TkyxSignalGenerator_SquareWave", "SGeneratorSignal_Rectangle", "Rectangle", false},
    {gsRectangleBurst, "gsRectangleBurst", "TkyxSignalGenerator_SquareWave", "SGeneratorSignal_RectangleBurst",
     "Rectangle-Burst", false},
    {gsRectangleBurstSine, "gsRectangleBurstSine", "TkyxSignalGenerator_Sine", "SGeneratorSignal_RectangleBurstSine",
     "Rectangle-Burst (Sine)", false},
    {gsTriangle, "gsTriangle", "TkyxSignalGenerator_Sine", "SGeneratorSignal_Triangle", "Triangle", false},
    {gsStep, "gsStep", "TkyxSignalGenerator_SquareWave", "SGeneratorSignal_Step", "Step", false},
    {gsCosBurst, "gsCosBurst", "TkyxSignalGenerator_CosineBurst", "SGeneratorSignal_CosBurst", "Cosine-Burst", false},
    {gsZUQ, "gsZUQ", "TkyxSignalGenerator_ZUQ", "SGeneratorSignal_ZUQ", "ZUQ", true},
    {gsSineSweep, "gsSineSweep", "TkyxSignalGenerator_SineSweep", "SGeneratorSignal_SineSweep", "Sine-Sweep", true},
    {gsSineSweepReversed, "gsSineSweepReversed", "TkyxSignalGenerator_SineSweep",
     "SGeneratorSignal_SineSweepReversed", "Sine-Sweep (High-to-Low)", true},
    {gsMLS, "gsMLS", "TkyxSignalGenerator_MLS", "SGeneratorSignal_MLS", "MLS", true},
    {gsChirp, "gsChirp", "TkyxSignalGenerator_SineSweep", "SGeneratorSignal_Chirp", "Chirp", false},
    {gsSquareWaveMLS, "gsSquareWaveMLS", "TSignalGenerator_SquareWaveMLS", nullptr, "MLS", false},
};

// The lines of a pick list with their signals.
std::vector<std::pair<std::string, int>> GenSigDefsItems(const TStrings& AList) {
  std::vector<std::pair<std::string, int>> items;
  for (int32_t i = 0; i < AList.Count(); ++i)
    items.emplace_back(AList.Strings(i), TkyxStringUtils::ValueOfObject<int>(AList.Objects(i)));
  return items;
}

// Searches to the end instead of stopping at the first hit, so a second registration is reported.
// Gives nullptr when the module is not registered, which callers must check before using the
// entry.
const TkyxUnitEntry* GenSigDefsEntry() {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  const TkyxUnitEntry* found = nullptr;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() != "GeneratorSignalDefs") continue;
    EXPECT_EQ(found, nullptr) << "registered twice";
    found = entries.ItemGet(i);
  }
  return found;
}

TEST(GeneratorSignalDefs, TableHoldsEachSignalInOrdinalOrder) {
  const TGeneratorSignalDefs& defs = GeneratorSignalDefsGet();
  ASSERT_EQ(defs.size(), CGenSigDefsRows.size());
  const TTypeInfo* info = TypeInfo<TGeneratorSignal>();
  for (size_t i = 0; i < CGenSigDefsRows.size(); ++i) {
    const GenSigDefsRow& row = CGenSigDefsRows[i];
    SCOPED_TRACE(row.Name);
    // The definitions are read by position, so ordinal, record kind and enum name all have to
    // agree with the index.
    EXPECT_EQ(static_cast<size_t>(row.Signal), i);
    EXPECT_EQ(GetEnumName(info, static_cast<int>(i)), row.Name);
    EXPECT_EQ(defs[i].Kind, row.Signal);
    // Ends the test on a null class, because the next lines use it.
    ASSERT_NE(defs[i].GeneratorClass, nullptr);
    EXPECT_EQ(defs[i].GeneratorClass->Name(), row.GeneratorClass);
    EXPECT_EQ(GeneratorSignalCaptionGet(row.Signal), row.English);
    EXPECT_EQ(GeneratorSignalsWithoutFrequency.Contains(row.Signal), row.WithoutFrequency);
    // The measurement side makes the generator from the class alone.
    std::unique_ptr<TkyxSignalGeneratorBase> generator(TkyxSignalGeneratorBase::CreateOf(defs[i].GeneratorClass));
    EXPECT_EQ(generator->ClassType(), defs[i].GeneratorClass);
  }
  // Fifteen members fit the two bytes a stored set of them takes.
  EXPECT_EQ(TypeInfo<TGeneratorSignals>()->OrdType, otUWord);
}

TEST(GeneratorSignalDefs, StartUpCheckFailsForARecordOutOfPlace) {
  EXPECT_NO_THROW(GeneratorSignalDefsCheck(GeneratorSignalDefsGet()));
  // Works on a copy, so the program's own table keeps its order. After the swap, index 12 holds
  // the gsChirp record and index 13 the gsMLS one.
  TGeneratorSignalDefs swapped = GeneratorSignalDefsGet();
  std::swap(swapped[gsMLS], swapped[gsChirp]);
  try {
    GeneratorSignalDefsCheck(swapped);
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    const std::string message = e.Message();
    EXPECT_NE(message.find("Assertion failure"), std::string::npos) << message;
    EXPECT_NE(message.find("GeneratorSignalDefs"), std::string::npos) << message;
  }
}

// An allowed signal is returned as it is, otherwise the allowed one with the lowest ordinal:
// gsSquareWaveMLS with {gsChirp, gsStep} gives gsStep, since 7 comes before 13. An empty set does
// not restrict, so the signal given comes back.
TEST(GeneratorSignalDefs, ValidSignalFallsBackToTheLowestAllowed) {
  struct Case {
    TGeneratorSignal Signal;
    TGeneratorSignals Allowed;
    TGeneratorSignal Expected;
  };
  const Case cases[] = {
      {gsSine, {gsSineSweep, gsMLS}, gsSineSweep},
      {gsMLS, {gsSineSweep, gsMLS}, gsMLS},
      {gsChirp, {}, gsChirp},
      {gsSquareWaveMLS, {gsChirp, gsSquareWaveMLS}, gsSquareWaveMLS},
      {gsSquareWaveMLS, {gsChirp, gsStep}, gsStep},
      {gsSine, {gsSquareWaveMLS}, gsSquareWaveMLS},
      // A stored set with only bits beyond the signals has none to offer.
      {gsTriangle, TGeneratorSignals::FromBits(1u << 15), gsTriangle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GeneratorSignalValidGet(c.Signal, c.Allowed), c.Expected)
        << int(c.Signal) << " in " << c.Allowed.Bits();
  }
}

TEST(GeneratorSignalDefs, PickListHoldsTheAllowedSignalsInOrdinalOrder) {
  TStringList list;
  // The fill has to remove this line. It is added before the change handler is attached, so the
  // count starts at zero for the fill alone.
  list.AddObject("stale", nullptr);
  int changes = 0;
  list.SetOnChange([&](TObject*) { ++changes; });

  // An empty set stands for no restriction and lists all fifteen signals, in line with
  // GeneratorSignalValidGet.
  GeneratorSignalsToStrings({}, &list);
  EXPECT_EQ(changes, 1) << "one update for the whole fill";
  const auto all = GenSigDefsItems(list);
  ASSERT_EQ(all.size(), 15u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].first, CGenSigDefsRows[i].English);
    EXPECT_EQ(all[i].second, int(i));
  }
  // The base sequence and the square-wave one share the caption.
  EXPECT_EQ(all[gsMLS].first + "," + all[gsSquareWaveMLS].first, "MLS,MLS");

  // The order inside the braces does not matter: the lines follow the ordinals 0, 9, 13 and 14,
  // each with its signal as the object.
  GeneratorSignalsToStrings({gsSquareWaveMLS, gsChirp, gsSine, gsZUQ}, &list);
  EXPECT_EQ(GenSigDefsItems(list), (std::vector<std::pair<std::string, int>>{
                                       {"Sine", gsSine}, {"ZUQ", gsZUQ}, {"Chirp", gsChirp}, {"MLS", gsSquareWaveMLS}}));
  EXPECT_EQ(GeneratorSignalStringsIndexOf(gsChirp, &list), 2);
  EXPECT_EQ(GeneratorSignalStringsIndexOf(gsSquareWaveMLS, &list), 3);
  // The base sequence shares the caption but is not in the list.
  EXPECT_EQ(GeneratorSignalStringsIndexOf(gsMLS, &list), 0);
  // A signal that is absent gives index 0, the same as the first line, and so does an empty list
  // further down. The result alone therefore does not prove that the signal is in the list.
  EXPECT_EQ(GeneratorSignalStringsIndexOf(gsTriangle, &list), 0);
  list.Clear();
  EXPECT_EQ(GeneratorSignalStringsIndexOf(gsSine, &list), 0);
}

TEST(GeneratorSignalDefs, ModuleRegistersOnceAndItsStartUpRegistersTheFourteenTexts) {
  const TkyxUnitEntry* entry = GenSigDefsEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GroupID(), 2);
  // The ID must survive another registration call; a changed one would mean that the module had
  // been entered anew.
  const int32_t id = entry->ID();
  kyxSources_Register();
  entry = GenSigDefsEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ID(), id);

  // Started twice, as after a shut-down: no duplicate key.
  ASSERT_TRUE(entry->InitializeProc());
  ASSERT_NO_THROW(entry->InitializeProc()());
  ASSERT_NO_THROW(entry->InitializeProc()());

  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  // Collects every localizer name with the prefix, so the comparison after the loop also finds
  // keys the table does not know. As a set it ignores the order of registration.
  std::set<std::string> registered;
  for (int32_t i = 0; i < localizer->Count(); ++i) {
    TkyxLocalizerItem* item = localizer->ItemGet(i);
    if (item->Name.rfind("SGeneratorSignal_", 0) == 0) registered.insert(item->Name);
  }
  std::set<std::string> expected;
  for (const GenSigDefsRow& row : CGenSigDefsRows) {
    // Skips only gsSquareWaveMLS, which leaves fourteen keys from fifteen rows.
    if (row.Key == nullptr) continue;
    expected.insert(row.Key);
    TkyxLocalizerItem* item = nullptr;
    ASSERT_TRUE(localizer->Find(row.Key, item)) << row.Key;
    EXPECT_EQ(item->TextDefault(), row.English) << row.Key;
    // A translation written into the text shows in the captions.
    auto* text = static_cast<std::string*>(item->Address);
    // The localizer and the signal's definition must point to the same string. The test stops if
    // they do not, since the lines below write through this pointer.
    ASSERT_EQ(text, GeneratorSignalDefGet(row.Signal).Caption) << row.Key;
    // The text is a global one that other tests read too, so the old value is kept and put back.
    const std::string kept = *text;
    *text = std::string("~") + row.English;
    EXPECT_EQ(GeneratorSignalCaptionGet(row.Signal), *text);
    *text = kept;
  }
  EXPECT_EQ(registered, expected);

  TkyxLocalizerItem* mls = nullptr;
  ASSERT_TRUE(localizer->Find("SGeneratorSignal_MLS", mls));
  auto* mlsText = static_cast<std::string*>(mls->Address);
  const std::string kept = *mlsText;
  *mlsText = "Folge";
  TStringList list;
  // The caption is restored before the list is compared, so the lines must hold their own copy of
  // the text. Only gsMLS shows the changed one, although both signals read "MLS" by default.
  GeneratorSignalsToStrings({gsMLS, gsSquareWaveMLS}, &list);
  *mlsText = kept;
  EXPECT_EQ(list.Strings(0) + "," + list.Strings(1), "Folge,MLS") << "the square-wave caption is fixed";
}

}  // namespace
}  // namespace kyx
