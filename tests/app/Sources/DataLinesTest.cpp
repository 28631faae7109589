// Data points, data lines and their lists: automatic names, explicit names,
// the count text in English and in the Slavic plural rules, the registry's
// refusals, the points' slots and their text form (read back exactly), the
// list's factory for mixed classes through the plain-text storage, and the
// stored count that a damaged file overstates.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Clipboard.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace datalines_test {

// Points with three named slots; the phase slot defaults to -90.
class TDlPoints3 : public TDataPoints {
  // Pairs with the KYX_IMPLEMENT_CLASS line further down. StaticClass() is how the tests hand
  // these classes to lists, lines and the registry, none of which sees the C++ type itself.
  KYX_DECLARE_CLASS(TDlPoints3, TDataPoints)
public:
  using TDataPoints::TDataPoints;
  std::string DataSlotNameGet(int32_t AIndex) const override {
    // The base's result is dropped: the call is here for its index check, which has to run before
    // names[] is read. An index of 3 must raise EAssertionFailed, as a later test expects, and not
    // read past the three names.
    TDataPoints::DataSlotNameGet(AIndex);
    static const char* const names[] = {"Frequency", "Magnitude", "Phase"};
    return names[AIndex];
  }
  // Has to agree with the length of names[] above. It also sets how many vectors Init and Update
  // accept for a line with these points.
  int32_t DataSlotsCountGet() const override { return 3; }
  // DimensionSet fills new slots with these values. A default other than zero in slot 2 lets the
  // tests tell "filled with the slot's default" from "filled with zero".
  double ValueGetDefault(int32_t ASlotIndex) const override { return ASlotIndex == 2 ? -90.0 : 0.0; }
};

// A tool's line: three slots, name parts set by the test.
class TDataLine_DlMagnitude : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_DlMagnitude, TDataLine)
public:
  using TDataLine::TDataLine;
  // Makes the line's points three-slotted. A line class that leaves this alone gets the two
  // unnamed slots of the base, as TDlLineOther does.
  TDataPointsClass DataPointsClassGet() const override { return TDlPoints3::StaticClass(); }
  // Hands over the parts in the order of Parts, which is also the order in which they appear in a
  // joined name such as "48 kHz, L".
  void AutoNameFill(TDataLine_AutoName* AAutoName) override {
    for (const auto& [id, value] : Parts) AAutoName->ValueSet(id, value);
  }
  // Pairs of part ID and value. A change here does not reach the line's name by itself: the test
  // has to call AutoNameRefresh on the list afterwards.
  std::vector<std::pair<std::string, std::string>> Parts;
};

// Another line class for mixed lists (two slots).
class TDlLineOther : public TDataLine {
  KYX_DECLARE_CLASS(TDlLineOther, TDataLine)
public:
  using TDataLine::TDataLine;
};

// Registered, but accepted by no list of these tests.
class TDlLineStray : public TDataLine {
  KYX_DECLARE_CLASS(TDlLineStray, TDataLine)
public:
  using TDataLine::TDataLine;
};

// Derives from the list's item class: not accepted by it.
class TDlLineDerived : public TDataLine_DlMagnitude {
  KYX_DECLARE_CLASS(TDlLineDerived, TDataLine_DlMagnitude)
public:
  using TDataLine_DlMagnitude::TDataLine_DlMagnitude;
};

// Counts the announcements it was subscribed to.
class TDlRecorder : public TObject {
public:
  // A running total that is not reset between steps, so a test's second check expects the sum of
  // both announcements.
  int32_t Calls = 0;
  // The sender is ignored; the parameter is there because TNotifyEvent passes one. A test that
  // must know which object announced something uses one recorder per object.
  void Hit(TObject*) { ++Calls; }
};

// Takes the place of the clipboard service during a test, so that the text can be inspected
// without touching the desktop's clipboard. It keeps every text put there, which also lets a test
// count the calls.
class TDlRecordingClipboard : public TInterfacedObject, public IClipboardService {
public:
  std::vector<std::string> Texts;
  void TextSet(const std::string& AText) override { Texts.push_back(AText); }
  // Answers with the latest text, and with an empty one before the first TextSet, where back() on
  // the empty vector would be undefined.
  std::string TextGet() override { return Texts.empty() ? std::string() : Texts.back(); }
};

}  // namespace datalines_test

using namespace datalines_test;

// The tests create lines and points from class references, so each test class goes through the
// same DataLinesFactoryDescribe call; b comes from the macro. A new test class needs both this
// line and its KYX_DECLARE_CLASS.
KYX_IMPLEMENT_CLASS(TDlPoints3) { DataLinesFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TDataLine_DlMagnitude) { DataLinesFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TDlLineOther) { DataLinesFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TDlLineStray) { DataLinesFactoryDescribe(b); }
KYX_IMPLEMENT_CLASS(TDlLineDerived) { DataLinesFactoryDescribe(b); }

namespace datalines_test {
namespace {

using TDlVectors = std::vector<IRef<IkyxVectorOfDouble>>;

// One inner list per slot, not per point: {{1, 2}, {3, 4}, {5, 6}} gives two points in three
// slots, (1, 3, 5) and (2, 4, 6). Lengths are not checked here, so tests can also build the uneven
// sets that Init must refuse.
TDlVectors DlVectors(std::initializer_list<std::vector<double>> AColumns) {
  TDlVectors vectors;
  for (const std::vector<double>& column : AColumns) vectors.push_back(TkyxVectorOfDouble::CoCreate(column));
  return vectors;
}

// Reads the values as an array, so that comparisons go by content and not by the identity of the
// vector. A slot index out of range raises EArgumentOutOfRangeException from DataSlotGet.
std::vector<double> DlSlotValues(TDataPoints* APoints, int32_t ASlot) {
  return APoints->DataSlotGet(ASlot)->Vector->ToArray();
}

// Accepts a single line class. That is why the tests may static_cast what AddNew returns to
// TDataLine_DlMagnitude in order to set its Parts.
std::unique_ptr<TDataLines> DlMagnitudeList() {
  return std::unique_ptr<TDataLines>(Create<TDataLines>(nullptr, TDataLine_DlMagnitude::StaticClass()));
}

// The second argument is the item class, which AddNew creates; the vector holds the further
// classes the list accepts. Lines of TDlLineOther get in through AddCopy, Assign or the stored
// types. Having such alternatives is also what makes the list store a Types key.
std::unique_ptr<TDataLines> DlMixedList() {
  return std::unique_ptr<TDataLines>(Create<TDataLines>(
      nullptr, TDataLine_DlMagnitude::StaticClass(), std::vector<TDataLineClass>{TDlLineOther::StaticClass()}));
}

// The process-wide registrations these tests rely on (registered once).
void DlRegistrationsEnsure() {
  // This registry is shared by the whole process, so what is added stays for the tests that
  // follow. Add refuses a class it already knows, hence the IndexOf check before it: each storage
  // test can call this function in any order.
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  // TDlLineStray is registered on purpose although no list takes it: its shortcut is then known to
  // the registry, and a list must still turn it down. TDlLineDerived stays unregistered.
  const std::pair<TDataLineClass, const char*> entries[] = {{TDataLine_DlMagnitude::StaticClass(), "dlmag"},
                                                            {TDlLineOther::StaticClass(), "dlother"},
                                                            {TDlLineStray::StaticClass(), "dlstray"}};
  for (const auto& [cls, shortcut] : entries)
    if (registry->IndexOf(cls) < 0) registry->Add(cls, shortcut);
}

// Turns a refusal into its text, so that one EXPECT_EQ checks both that something was raised and
// what it says. Exceptions of other types pass through to the test framework.
std::string DlExceptionMessage(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  // Differs from every expected message, so a missing exception shows up as a readable mismatch.
  return "(nothing raised)";
}

// --- Automatic names ------------------------------------------------------------------

TEST(DataLinesAutoNames, LinesAreNamedByThePartsInWhichTheyDiffer) {
  using TParts = std::vector<std::pair<std::string, std::string>>;
  // Lines holds one set of parts per line to add, and Names the expected name of each line in the
  // same order.
  struct TCase {
    const char* What;
    std::vector<TParts> Lines;
    std::vector<std::string> Names;
  };
  // In "a shared value" the rate tells lines apart, but 48 kHz occurs twice, so those two get (#1)
  // and (#2) while 44.1 kHz stands alone. In the letter-case row "rate" and "RATE" are one part
  // with one value and drop out, which leaves Ch, where "L" and "l" count as different. A single
  // line has nothing to differ from and becomes "#1".
  const TCase cases[] = {
      {"no parts", {{}, {}}, {"#1", "#2"}},
      {"one differing part", {{{"Rate", "48 kHz"}}, {{"Rate", "44.1 kHz"}}}, {"48 kHz", "44.1 kHz"}},
      {"a shared value",
       {{{"Rate", "48 kHz"}}, {{"Rate", "48 kHz"}}, {{"Rate", "44.1 kHz"}}},
       {"48 kHz (#1)", "48 kHz (#2)", "44.1 kHz"}},
      {"a part every line shares is left out",
       {{{"Mode", "Sweep"}, {"Rate", "48 kHz"}}, {{"Mode", "Sweep"}, {"Rate", "44.1 kHz"}}},
       {"48 kHz", "44.1 kHz"}},
      {"blanks around the parts go", {{{"Rate", " 48 kHz "}}, {{"Rate", "44.1 kHz"}}}, {"48 kHz", "44.1 kHz"}},
      {"a single line has no distinguishing part", {{{"Rate", "48 kHz"}}}, {"#1"}},
      {"IDs match without letter case, values with it",
       {{{"rate", "48 kHz"}, {"Ch", "L"}}, {{"RATE", "48 kHz"}, {"Ch", "l"}}},
       {"L", "l"}},
      {"a part one line lacks",
       {{{"Rate", "48 kHz"}, {"Ch", "L"}}, {{"Rate", "44.1 kHz"}}},
       {"48 kHz, L", "44.1 kHz"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto lines = DlMagnitudeList();
    // The parts have to be in place on all lines before the refresh, because a name depends on the
    // parts of the other lines as well as its own.
    for (const TParts& parts : c.Lines)
      static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = parts;
    lines->AutoNameRefresh();
    ASSERT_EQ(lines->CountGet(), static_cast<int32_t>(c.Names.size()));
    for (int32_t i = 0; i < lines->CountGet(); ++i) {
      EXPECT_EQ(lines->ItemGet(i)->NameGet(), c.Names[static_cast<size_t>(i)]) << "line " << i;
      // An automatic name must not be taken for one of the line's own; otherwise it would be
      // written to storage and stop following the parts.
      EXPECT_FALSE(lines->ItemGet(i)->IsNameStored());
    }
  }
}

// Lines whose parts were never gathered (added after the last refresh, or
// in a list never refreshed) have no distinguishing parts: they are told
// apart by their place among such lines, until a refresh gathers them.
TEST(DataLinesAutoNames, LinesNotYetRefreshedAreNumberedAmongThemselves) {
  // Names is checked before the final refresh and NamesRefreshed after it, so each case shows both
  // the provisional numbers and the names that replace them.
  struct TCase {
    const char* What;
    std::vector<const char*> RefreshedRates;  // lines added, then a refresh
    std::vector<const char*> LaterRates;      // lines added after it
    std::vector<std::string> Names;
    std::vector<std::string> NamesRefreshed;  // after one more refresh
  };
  // In the second case the lines with 96 kHz and 48 kHz come after the refresh and are called "#1"
  // and "#2", although they are third and fourth in the list. The last refresh gathers their
  // rates: 48 kHz now occurs first and fourth, so these become "48 kHz (#1)" and "48 kHz (#2)".
  const TCase cases[] = {
      {"a list never refreshed", {}, {"48 kHz", "44.1 kHz", "48 kHz"}, {"#1", "#2", "#3"},
       {"48 kHz (#1)", "44.1 kHz", "48 kHz (#2)"}},
      {"lines added after a refresh", {"48 kHz", "44.1 kHz"}, {"96 kHz", "48 kHz"},
       {"48 kHz", "44.1 kHz", "#1", "#2"}, {"48 kHz (#1)", "44.1 kHz", "96 kHz", "48 kHz (#2)"}},
      {"one line added after a refresh", {"48 kHz", "44.1 kHz"}, {"96 kHz"}, {"48 kHz", "44.1 kHz", "#1"},
       {"48 kHz", "44.1 kHz", "96 kHz"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto lines = DlMagnitudeList();
    for (const char* rate : c.RefreshedRates)
      static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = {{"Rate", rate}};
    // Skipped when there are no early lines, so that the first case really runs on a list that has
    // never been refreshed.
    if (!c.RefreshedRates.empty()) lines->AutoNameRefresh();
    for (const char* rate : c.LaterRates)
      static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = {{"Rate", rate}};
    ASSERT_EQ(lines->CountGet(), static_cast<int32_t>(c.Names.size()));
    for (int32_t i = 0; i < lines->CountGet(); ++i) {
      EXPECT_EQ(lines->ItemGet(i)->NameGet(), c.Names[static_cast<size_t>(i)]) << "line " << i;
      EXPECT_FALSE(lines->ItemGet(i)->IsNameStored());
    }
    // Gathers the parts of the late lines too. The early lines may be renamed by it, as 48 kHz
    // becomes "48 kHz (#1)" once a second line has that rate.
    lines->AutoNameRefresh();
    for (int32_t i = 0; i < lines->CountGet(); ++i)
      EXPECT_EQ(lines->ItemGet(i)->NameGet(), c.NamesRefreshed[static_cast<size_t>(i)]) << "line " << i;
  }
}

// Removing a line must work out the automatic names again without an explicit refresh, and
// announce "Name" just where the visible name changes.
TEST(DataLinesAutoNames, RefreshAnnouncesFollowersAndRemovingALineRenamesTheRest) {
  auto lines = DlMagnitudeList();
  for (const char* rate : {"48 kHz", "48 kHz", "44.1 kHz"})
    static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = {{"Rate", rate}};
  lines->ItemGet(1)->NameSet("Mine");
  lines->AutoNameRefresh();
  TDlRecorder follower, named;
  // Subscribed after the refresh, so that the counts below cover the removal and nothing earlier.
  lines->ItemGet(0)->ChangeNotificationsGet()->Add({"Name"}, TNotifyEvent::Of(&follower, &TDlRecorder::Hit));
  lines->ItemGet(1)->ChangeNotificationsGet()->Add({"Name"}, TNotifyEvent::Of(&named, &TDlRecorder::Hit));
  // The line called "Mine" still takes part in the numbering: its automatic name would also be 48
  // kHz, so this line needs its (#1).
  EXPECT_EQ(lines->ItemGet(0)->NameGet(), "48 kHz (#1)");

  lines->Remove(lines->ItemGet(2));  // only 48 kHz lines are left: the rate tells nothing apart
  EXPECT_EQ(lines->ItemGet(0)->NameGet(), "#1");
  EXPECT_EQ(lines->ItemGet(1)->NameGet(), "Mine");
  EXPECT_EQ(follower.Calls, 1);
  // The automatic name behind "Mine" changed as well, but NameGet still returns the explicit name,
  // so there is nothing to announce.
  EXPECT_EQ(named.Calls, 0);
  // The recorders are declared after the list and so are destroyed before it. Their subscriptions
  // are taken back while they still exist, or the list would be left with events that point at
  // dead objects.
  lines->ItemGet(0)->ChangeNotificationsRemove(&follower);
  lines->ItemGet(1)->ChangeNotificationsRemove(&named);
}

// Two lines with different rates are needed here: with a single line the rate would distinguish
// nothing and the automatic name would be "#1".
TEST(DataLinesNames, TheAutomaticNameClearsTheExplicitOneAndLongNamesAreCut) {
  auto lines = DlMagnitudeList();
  for (const char* rate : {"48 kHz", "44.1 kHz"})
    static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = {{"Rate", rate}};
  lines->AutoNameRefresh();
  TDataLine* line = lines->ItemGet(0);

  line->NameSet("Left");
  EXPECT_EQ(line->NameGet(), "Left");
  EXPECT_TRUE(line->IsNameStored());
  line->NameSet("48 kHz");  // the current automatic name: the line follows it again
  EXPECT_FALSE(line->IsNameStored());
  // Shows that the explicit name is really gone and not just equal by chance: once the rate
  // changes, the name changes with it.
  static_cast<TDataLine_DlMagnitude*>(line)->Parts = {{"Rate", "96 kHz"}};
  lines->AutoNameRefresh();
  EXPECT_EQ(line->NameGet(), "96 kHz");

  // Names are cut to 250 characters without an error; the caller is not told that the rest was
  // dropped.
  line->NameSet(std::string(300, 'x'));
  EXPECT_EQ(line->NameGet(), std::string(250, 'x'));
  // Characters, not bytes: a two-byte letter is never split.
  std::string umlauts;
  // Each letter takes two bytes in UTF-8, so the text is 600 bytes long. The 250 characters that
  // remain are 500 bytes, hence substr(0, 500) in the check below.
  for (int i = 0; i < 300; ++i) umlauts += "\xC3\xA4";
  line->NameSet(umlauts);
  EXPECT_EQ(line->NameGet(), umlauts.substr(0, 500));
}

// A name is stored only when the line has one of its own that differs from
// its automatic name, whatever the automatic name became since it was set.
TEST(DataLinesNames, OnlyAnExplicitNameOtherThanTheAutomaticOneIsStored) {
  struct TCase {
    const char* What;
    const char* Explicit;  // nullptr: none set
    const char* RateAfter;  // the first line's rate once the name is set
    bool Stored;
  };
  // All cases start from the automatic name "48 kHz". In the third, "96 kHz" is set as a name of
  // its own, then the rate becomes 96 kHz and both agree, so nothing is stored. In the fourth the
  // rate goes to 192 kHz, the two differ, and the name is stored.
  const TCase cases[] = {
      {"no explicit name", nullptr, "48 kHz", false},
      {"an explicit name", "Left", "48 kHz", true},
      {"an explicit name the automatic one became", "96 kHz", "96 kHz", false},
      {"an explicit name the automatic one left", "96 kHz", "192 kHz", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto lines = DlMagnitudeList();
    // The second line keeps 44.1 kHz throughout, so the rate goes on telling the two apart and the
    // first line's automatic name is its rate.
    for (const char* rate : {"48 kHz", "44.1 kHz"})
      static_cast<TDataLine_DlMagnitude*>(lines->AddNew(clBlack, 0))->Parts = {{"Rate", rate}};
    lines->AutoNameRefresh();
    TDataLine* line = lines->ItemGet(0);
    // Has to come before the rate changes: a name equal to the automatic one at this moment would
    // clear the explicit name instead of setting it.
    if (c.Explicit != nullptr) line->NameSet(c.Explicit);
    static_cast<TDataLine_DlMagnitude*>(line)->Parts = {{"Rate", c.RateAfter}};
    lines->AutoNameRefresh();
    EXPECT_EQ(line->IsNameStored(), c.Stored) << line->NameGet() << " / " << line->NameDefaultGet();
  }
  // A line of no list has no automatic name: only an explicit name is stored.
  std::unique_ptr<TDataLine> alone(Create<TDataLine_DlMagnitude>(nullptr));
  EXPECT_FALSE(alone->IsNameStored());
  alone->NameSet("Alone");
  EXPECT_TRUE(alone->IsNameStored());
}

// --- Count text ---------------------------------------------------------------------------

class DataLinesCountText : public ::testing::Test {
protected:
  // The count texts are process-wide variables which the test overwrites. They are saved here so
  // that later tests see them as they were.
  void SetUp() override {
    FSaved = {SDataLinesCount_None, SDataLinesCount_One, SDataLinesCount_Few, SDataLinesCount_Many};
  }
  // Runs even when a check fails halfway through a culture. The culture is set back before the
  // texts, so whatever that change does to them, the saved ones stand at the end.
  void TearDown() override {
    TkyxLocalizer::Instance()->CultureNameSet("en");
    SDataLinesCount_None = FSaved[0];
    SDataLinesCount_One = FSaved[1];
    SDataLinesCount_Few = FSaved[2];
    SDataLinesCount_Many = FSaved[3];
  }
  // Saved in the order None, One, Few, Many; TearDown puts them back by index, so both functions
  // must keep the same order.
  std::vector<std::string> FSaved;
};

// English has one form for 1 and another for the rest, so 21 gives "21 lines". The Slavic rules
// look at the last digits, and the same 21 takes the form for one.
TEST_F(DataLinesCountText, EnglishAndTheSlavicPluralForms) {
  EXPECT_EQ(DataLinesCountTextGet(0), "<no lines>");
  EXPECT_EQ(DataLinesCountTextGet(1), "1 line");
  EXPECT_EQ(DataLinesCountTextGet(5), "5 lines");
  EXPECT_EQ(DataLinesCountTextGet(21), "21 lines");

  for (const char* culture : {"ru", "uk"}) {
    SCOPED_TRACE(culture);
    // The culture is chosen before the texts are replaced, so that the change of culture cannot
    // undo the marked texts.
    TkyxLocalizer::Instance()->CultureNameSet(culture);
    // Texts that tell the forms apart (a translation would).
    SDataLinesCount_One = "%d one";
    SDataLinesCount_Few = "%d few";
    SDataLinesCount_Many = "%d many";
    // The last digit decides: 1 takes "one", 2 to 4 take "few", the rest "many". Numbers whose
    // last two digits are 11 to 14 are the exception and take "many". So 101 is "one" and 122 is
    // "few", but 111, 112 and 1011 are "many".
    const std::pair<int32_t, const char*> cases[] = {
        {1, "1 one"},      {2, "2 few"},      {4, "4 few"},       {5, "5 many"},      {10, "10 many"},
        {11, "11 many"},   {12, "12 many"},   {13, "13 many"},    {14, "14 many"},    {15, "15 many"},
        {21, "21 one"},    {22, "22 few"},    {25, "25 many"},    {101, "101 one"},   {111, "111 many"},
        {112, "112 many"}, {114, "114 many"}, {122, "122 few"},   {1011, "1011 many"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(DataLinesCountTextGet(count), text) << count;
    TkyxLocalizer::Instance()->CultureNameSet("en");
  }
}

// --- Module -------------------------------------------------------------------------------

TEST(DataLinesModule, RegistersOnceInGroupTwoAndItsInitialisationRegistersTheTexts) {
  // Called here so that the entry is there whatever ran before. The count below then shows that
  // repeated registration leaves a single entry.
  DataLines_UnitRegister();
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  TkyxUnitEntry* entry = nullptr;
  int32_t found = 0;
  // Goes through the whole list instead of stopping at the first match, since a second entry of
  // the same name is just what the test looks for.
  for (int32_t i = 0; i < entries.Count(); ++i) {
    if (entries.ItemGet(i)->Name() != "DataLines") continue;
    entry = entries.ItemGet(i);
    ++found;
  }
  // Has to stop the test on failure: with no match entry is still null and is used on the next
  // line.
  ASSERT_EQ(found, 1);
  EXPECT_EQ(entry->GroupID(), 2);
  ASSERT_TRUE(static_cast<bool>(entry->InitializeProc()));
  entry->InitializeProc()();
  // Counted after the first run, not before it. The localizer belongs to the process and may
  // already hold these texts, so the one firm statement is that a second run adds nothing.
  const int32_t registered = TkyxLocalizer::Instance()->Count();
  entry->InitializeProc()();
  EXPECT_EQ(TkyxLocalizer::Instance()->Count(), registered) << "a second run registers nothing twice";

  const std::pair<const char*, std::string*> texts[] = {{"SDataLinesCaption", &SDataLinesCaption},
                                                        {"SDataLinesCount_None", &SDataLinesCount_None},
                                                        {"SDataLinesCount_One", &SDataLinesCount_One},
                                                        {"SDataLinesCount_Few", &SDataLinesCount_Few},
                                                        {"SDataLinesCount_Many", &SDataLinesCount_Many}};
  for (const auto& [key, variable] : texts) {
    TkyxLocalizerItem* item = nullptr;
    ASSERT_TRUE(TkyxLocalizer::Instance()->Find(key, item)) << key;
    // Compares addresses, not texts: the localizer must refer to this very variable, or a
    // translation would never reach the code that reads it.
    EXPECT_EQ(item->Address, variable) << key;
    // Of these five texts, one carries a note for translators. The expected wording is compared
    // letter for letter, spelling included.
    const bool few = std::string(key) == "SDataLinesCount_Few";
    EXPECT_EQ(item->Comment, few ? "used for Cirilic numbers ended by 2,3,4" : "");
  }
  EXPECT_EQ(SDataLinesCaption, "Data lines");
}

// --- Registry -------------------------------------------------------------------------------

TEST(DataLinesRegistry, RefusalsNameTheClashAndLeaveTheRegistryAsItWas) {
  // A registry of its own, not the process-wide one, so that counts and positions here do not
  // depend on what other tests registered.
  TDataLineRegistrations registry;
  registry.Add(TDataLine_DlMagnitude::StaticClass(), "MC");
  // The class alone causes the refusal; the shortcut "other" is still free.
  EXPECT_EQ(DlExceptionMessage([&] { registry.Add(TDataLine_DlMagnitude::StaticClass(), "other"); }),
            "Class TDataLine_DlMagnitude already registered");
  // Shortcuts clash without regard to letter case: "mc" is refused because "MC" is taken. The
  // message repeats the name as it was passed and names the class that holds it.
  EXPECT_EQ(DlExceptionMessage([&] { registry.Add(TDlLineOther::StaticClass(), "mc"); }),
            "Storage name mc already used by TDataLine_DlMagnitude");
  EXPECT_EQ(DlExceptionMessage([&] { registry.ItemByClassGet(TDlLineOther::StaticClass()); }),
            "Class TDlLineOther is not registered");
  // None of the refusals above may leave half an entry behind.
  ASSERT_EQ(registry.CountGet(), 1);
  // IndexOf takes either a shortcut or a class; the std::string makes plain that the shortcut is
  // meant. The lookup ignores letter case as Add does, and a miss gives -1, not an exception.
  EXPECT_EQ(registry.IndexOf(std::string("mC")), 0);
  EXPECT_EQ(registry.IndexOf(std::string("ESS")), -1);
  EXPECT_EQ(registry.IndexOf(TDlLineOther::StaticClass()), -1);

  // TDlLineOther was refused under "mc" and is accepted now, so the failed attempt did not mark
  // the class as registered.
  registry.Add(TDlLineOther::StaticClass(), "ESS");
  EXPECT_EQ(registry.ItemByClassGet(TDlLineOther::StaticClass())->TypeShortcut, "ESS");
  EXPECT_EQ(registry.ItemGet(1)->DataLineClass, TDlLineOther::StaticClass());
  EXPECT_THROW(registry.ItemGet(2), EListError);
}

// --- Data points --------------------------------------------------------------------------

TEST(DataLinesPoints, ANewLineIsEmptyAndTheDimensionRecreatesSlotsWithTheirDefaults) {
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 0);
  // Asked before the points are first fetched and again afterwards: fetching them must not make
  // the line count as filled.
  EXPECT_TRUE(line->IsEmptyGet());
  TDataPoints* points = line->DataPointsGet();
  EXPECT_TRUE(line->IsEmptyGet());
  ASSERT_EQ(points->DataSlotsCount(), 3);
  EXPECT_EQ(points->DimensionGet(), 0);

  // A change in the number of points gives each slot fresh values, zeros in slots 0 and 1 and -90
  // in slot 2.
  points->DimensionSet(4);
  EXPECT_FALSE(line->IsEmptyGet());
  EXPECT_EQ(DlSlotValues(points, 0), std::vector<double>(4, 0.0));
  EXPECT_EQ(DlSlotValues(points, 2), std::vector<double>(4, -90.0));
  // The pointer is kept to show that the slot object itself survives an unchanged dimension. After
  // a change of dimension, code must not rely on a slot pointer it took earlier.
  TDataSlot* kept = points->DataSlotGet(1);
  points->DimensionSet(4);  // the same number of points keeps the slots
  EXPECT_EQ(points->DataSlotGet(1), kept);
  points->DimensionSet(0);
  EXPECT_TRUE(line->IsEmptyGet());

  // Two different exceptions: fetching a slot by a bad index raises EArgumentOutOfRangeException,
  // while asking for its name fails an assertion.
  EXPECT_THROW(points->DataSlotGet(3), EArgumentOutOfRangeException);
  EXPECT_THROW(points->DataSlotGet(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(points->DataSlotNameGet(3), EAssertionFailed);
}

// The two ways of filling differ in who holds the values afterwards. After Init the caller may
// change its vectors freely; after Update such a change shows in the points, and without any
// announcement.
TEST(DataLinesPoints, InitCopiesUpdateSharesAndBothAnnounceTheChange) {
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 0);
  TDataPoints* points = line->DataPointsGet();
  TDlRecorder changed;
  points->ChangeNotificationsGet()->Add({"Changed"}, TNotifyEvent::Of(&changed, &TDlRecorder::Hit));

  TDlVectors vectors = DlVectors({{100, 200}, {1, 2}, {10, 20}});
  line->Init(vectors);
  // One announcement for the whole fill, not one per slot.
  EXPECT_EQ(changed.Calls, 1);
  EXPECT_FALSE(line->IsEmptyGet());
  // Writes straight into the caller's vector through its buffer. Had Init kept the vector, slot 1
  // would now start with 7.
  vectors[1].As<IkyxVectorOfDouble_Buffer>()->PDataGet()[0] = 7;
  EXPECT_EQ(DlSlotValues(points, 1), (std::vector<double>{1, 2}));  // copied

  TDlVectors shared = DlVectors({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  points->Update(shared);
  EXPECT_EQ(changed.Calls, 2);
  EXPECT_EQ(points->DimensionGet(), 3);
  // The same kind of write as above, but here the points must show it: slot 2 reads 7, -1, 9.
  shared[2].As<IkyxVectorOfDouble_Buffer>()->PDataGet()[1] = -1;
  EXPECT_EQ(DlSlotValues(points, 2), (std::vector<double>{7, -1, 9}));  // shared

  // Three refusals: two vectors for three slots, vectors of lengths 2, 1 and 2, and a null vector
  // among good ones.
  EXPECT_THROW(line->Init(DlVectors({{1}, {2}})), EAssertionFailed);
  EXPECT_THROW(line->Init(DlVectors({{1, 2}, {3}, {4, 5}})), EAssertionFailed);
  EXPECT_THROW(points->Update({shared[0], nullptr, shared[2]}), EAssertionFailed);
  // The points still hold the values from Update, so a refused fill must be detected before the
  // first slot is touched.
  EXPECT_EQ(DlSlotValues(points, 0), (std::vector<double>{1, 2, 3}));
  points->ChangeNotificationsRemove(&changed);
}

// A fill that copies values in, with as many points as the shared vectors
// hold, leaves the vectors given to Update as they were.
TEST(DataLinesPoints, CopyingFillsAfterUpdateLeaveTheSharedVectorsAlone) {
  // Each fill ends with the same two points: slot 0 holds 7 and 9, slot 1 holds 70 and 90, slot 2
  // holds -7 and -9. Two is also the length of the shared vectors, and an equal dimension normally
  // keeps the slots. Without a separate step for shared vectors, the new values would be written
  // into the caller's data.
  const std::vector<std::pair<const char*, std::function<void(TDataLines*, TDataLine*)>>> fills = {
      {"Init", [](TDataLines*, TDataLine* ALine) { ALine->Init(DlVectors({{7, 9}, {70, 90}, {-7, -9}})); }},
      {"Assign",
       [](TDataLines* AList, TDataLine* ALine) {
         // The source is a second line of the same list; its points are copied and the line itself
         // is left alone.
         TDataLine* source = AList->AddNew(clBlack, 0, DlVectors({{7, 9}, {70, 90}, {-7, -9}}), {});
         ALine->DataPointsGet()->Assign(source->DataPointsGet());
       }},
      {"AsStringSet", [](TDataLines*, TDataLine* ALine) { ALine->AsStringSet("h\r\n7\t70\t-7\r\n9\t90\t-9\r\n"); }},
      {"block read",
       [](TDataLines* AList, TDataLine*) {
         // The block lies between the markers "B" and "E", with a blank line after the first and
         // before the last. Inside are a header and one row per point. The list has a single line
         // at this time, so the three columns are its three slots.
         TStringList text;
         text.SetText("B\r\n\r\nh\r\n7.0\t70.0\t-7.0\r\n9.0\t90.0\t-9.0\r\n\r\nE\r\n");
         DataLinesSectionRead(AList, &text, "B", "E");
       }},
  };
  for (const auto& [what, fill] : fills) {
    SCOPED_TRACE(what);
    auto lines = DlMagnitudeList();
    TDataLine* line = lines->AddNew(clBlack, 0);
    const TDlVectors shared = DlVectors({{1, 2}, {10, 20}, {100, 200}});
    // From here on the line's slots are the test's own vectors, the state each fill has to cope
    // with.
    line->DataPointsGet()->Update(shared);
    fill(lines.get(), line);
    EXPECT_EQ(shared[0]->ToArray(), (std::vector<double>{1, 2}));
    EXPECT_EQ(shared[1]->ToArray(), (std::vector<double>{10, 20}));
    EXPECT_EQ(shared[2]->ToArray(), (std::vector<double>{100, 200}));
    EXPECT_EQ(DlSlotValues(line->DataPointsGet(), 0), (std::vector<double>{7, 9}));
    EXPECT_EQ(DlSlotValues(line->DataPointsGet(), 2), (std::vector<double>{-7, -9}));
    // The points own their slots now: a second fill keeps them.
    const TDataSlot* own = line->DataPointsGet()->DataSlotGet(1);
    line->DataPointsGet()->DimensionSet(2);
    EXPECT_EQ(line->DataPointsGet()->DataSlotGet(1), own);
  }
}

// Slots are recognised by identity and frequencies by closeness, and a slot handed out as a vector
// carries a descriptive name made from the line.
TEST(DataLinesPoints, FrequencyIndexSlotNamesAndNamedSlotVectors) {
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 0, DlVectors({{20, 1000, 20000}, {1, 2, 3}, {0, 0, 0}}), {});
  TDataPoints* points = line->DataPointsGet();
  TDataSlot* x = points->DataSlotGet(0);
  // The match allows for a small difference: 1000.0009 is 0.0009 away from 1000 and is found at
  // index 1, while 1000.002 is 0.002 away and fails an assertion. The limit lies between the two.
  EXPECT_EQ(points->FrequencySlot_FrequecyIndexGet(x, 1000.0009), 1);
  EXPECT_EQ(points->FrequencySlot_FrequecyIndexGet(x, 19999.9995), 2);
  EXPECT_THROW(points->FrequencySlot_FrequecyIndexGet(x, 1000.002), EAssertionFailed);

  std::string name;
  EXPECT_TRUE(points->DataSlotNameFind(points->DataSlotGet(2), name));
  EXPECT_EQ(name, "Phase");
  EXPECT_EQ(line->DataSlotNameOf(points->DataSlotGet(1)), "Magnitude");
  TDataLine* other = lines->AddNew(clBlack, 0);
  // The other line has a slot at the same index with the same name, yet it is not found: the
  // search goes by the slot object.
  EXPECT_FALSE(points->DataSlotNameFind(other->DataPointsGet()->DataSlotGet(1), name));

  line->NameSet("Left");
  TkyxMath::tDouble::tVector slot = line->SlotGet(1);
  // rfind with position 0 tests for a beginning; the rest of the text is left open. The beginning
  // is made of the class name without "TDataLine_", the line's name and the slot's name.
  EXPECT_EQ(slot.v->ToString().rfind("Assign{DlMagnitude::Left-Magnitude=", 0), 0u) << slot.v->ToString();
  EXPECT_EQ(slot.ToArray(), (std::vector<double>{1, 2, 3}));

  std::unique_ptr<TDataLine> plain(Create<TDataLine>(nullptr));
  plain->NameSet("P");
  // Without a suffix after "TDataLine" the whole class name is used, and the unnamed slot leaves
  // nothing between "-" and "=".
  EXPECT_EQ(plain->SlotGet(0).v->ToString().rfind("Assign{TDataLine::P-=", 0), 0u);
}

// The number of points may differ and is taken over from the source; the number of slots must
// agree.
TEST(DataLinesPoints, AssignCopiesPointsBetweenEqualSlotCountsOnly) {
  auto lines = DlMagnitudeList();
  TDataLine* source = lines->AddNew(clRed, 0, DlVectors({{1, 2}, {3, 4}, {5, 6}}), {});
  TDataLine* target = lines->AddNew(clBlack, 0, DlVectors({{9}, {9}, {9}}), {});
  target->DataPointsGet()->Assign(source->DataPointsGet());
  EXPECT_EQ(DlSlotValues(target->DataPointsGet(), 2), (std::vector<double>{5, 6}));
  // An empty source is a valid one: assigning it empties the target and does not leave its old
  // points in place.
  source->DataPointsGet()->DimensionSet(0);
  target->DataPointsGet()->Assign(source->DataPointsGet());
  EXPECT_EQ(target->DataPointsGet()->DimensionGet(), 0);
  EXPECT_TRUE(target->IsEmptyGet());

  // A plain TDataLine has two slots. The source has no points at this time, so the refusal comes
  // from the slot count alone.
  std::unique_ptr<TDataLine> twoSlots(Create<TDataLine>(nullptr));
  EXPECT_THROW(twoSlots->DataPointsGet()->Assign(source->DataPointsGet()), EAssertionFailed);
}

// --- Text form ----------------------------------------------------------------------------

TEST(DataLinesTextForm, CellsAndValues) {
  // The text must read back to the same double. That is why 0.1 + 0.2 is written with all its
  // digits and not as 0.3, and why whole numbers still get ".0". NAN and the infinities can be
  // written but are refused on reading.
  const std::pair<double, const char*> values[] = {
      {1, "1.0"},
      {0.5, "0.5"},
      {-1234.56789, "-1234.56789"},
      {100, "100.0"},
      {0, "0.0"},
      // Below the mask's ten decimals the exact text: a zero would fail a logarithm later.
      {0.000000000001, "1E-12"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-4.7e-12, "-4.7E-12"},
      {1234.56789012345, "1234.56789012345"},
      {1e20, "100000000000000000000.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& [value, text] : values) {
    EXPECT_EQ(DataPointValueToText(value), text);
    // A mark that no expected value equals. It shows that a failed read leaves the caller's
    // variable untouched.
    double back = 12345;
    const bool read = DataPointValueFromText(text, back);
    EXPECT_EQ(read, std::isfinite(value)) << text;
    EXPECT_EQ(back, std::isfinite(value) ? value : 12345.0) << text;
  }
  double value = 0;
  // The whole text has to be a finite number with a decimal point: a comma, trailing letters and a
  // doubled sign are refused, and so is 1e999, which exceeds the range of a double.
  for (const char* bad : {"", "abc", "1,5", "1.5x", "--1", "1e999"})
    EXPECT_FALSE(DataPointValueFromText(bad, value)) << bad;
  EXPECT_TRUE(DataPointValueFromText(" 2.5 ", value));
  EXPECT_EQ(value, 2.5);

  // A cell with a tab or a quote is put in quotes, and quotes inside are doubled. A row of one
  // empty cell is written as two quotes, because an empty text already stands for a row without
  // cells.
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"", "A", "B"}, "\tA\tB"},
      {{""}, "\"\""},
      {{"a\tb", "c"}, "\"a\tb\"\tc"},
      {{"say \"hi\"", ""}, "\"say \"\"hi\"\"\"\t"},
      {{"x"}, "x"},
  };
  for (const auto& [cells, row] : rows) {
    EXPECT_EQ(DataPointCellsJoin(cells), row);
    EXPECT_EQ(DataPointCellsSplit(row), cells) << row;
  }
  EXPECT_TRUE(DataPointCellsSplit("").empty());
}

// The vectors are given per slot while the text goes by point: 100, 1.5 and -3.25, the first value
// of each slot, make up the first row.
TEST(DataLinesTextForm, AsStringWritesHeaderAndRowsEndedByCrLf) {
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 0, DlVectors({{100, 200}, {1.5, 0.000000000001}, {-3.25, 0}}), {});
  EXPECT_EQ(line->AsStringGet(),
            "Frequency\tMagnitude\tPhase\r\n"
            "100.0\t1.5\t-3.25\r\n"
            "200.0\t1E-12\t0.0\r\n");
  std::unique_ptr<TDataLine> plain(Create<TDataLine>(nullptr));
  // Two unnamed slots and no points: the header is two empty cells with a tab between them, and no
  // row follows.
  EXPECT_EQ(plain->AsStringGet(), "\t\r\n");
}

// Compares with exact equality, with no tolerance, so a single lost digit in the text form fails
// the test.
TEST(DataLinesTextForm, AsStringReadsBackIntoTheSamePoints) {
  // A fixed seed makes the random numbers repeatable from run to run, so a failure can be
  // reproduced.
  std::mt19937_64 random(33);
  // Powers from -300 to 300 cover nearly the whole range of a double while staying clear of
  // overflow and of the denormal numbers near zero.
  std::uniform_real_distribution<double> exponent(-300, 300);
  // Zero is included, so lines without points take part in the round trip too.
  std::uniform_int_distribution<int32_t> count(0, 40);
  for (int round = 0; round < 50; ++round) {
    auto lines = DlMagnitudeList();
    const int32_t n = count(random);
    // Indexed by slot first and by point second, the layout AddNew expects.
    std::vector<std::vector<double>> columns(3, std::vector<double>(static_cast<size_t>(n)));
    for (auto& column : columns)
      for (double& v : column) v = (random() % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
    TDataLine* line = lines->AddNew(clBlack, 0, {TkyxVectorOfDouble::CoCreate(columns[0]),
                                                 TkyxVectorOfDouble::CoCreate(columns[1]),
                                                 TkyxVectorOfDouble::CoCreate(columns[2])},
                                    {});
    TDataLine* copy = lines->AddNew(clBlack, 0);
    copy->AsStringSet(line->AsStringGet());
    ASSERT_EQ(copy->DataPointsGet()->DimensionGet(), n) << "the final line break is no point";
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(DlSlotValues(copy->DataPointsGet(), s), columns[static_cast<size_t>(s)]);
  }
}

TEST(DataLinesTextForm, AsStringSetTakesAnyLineBreakAndFillsWhatARowLacksWithZero) {
  struct TCase {
    const char* What;
    const char* Text;
    std::vector<std::vector<double>> Slots;
  };
  // The first line counts as the header whatever it says, so "h" will do. In "short rows" the
  // three lines after it give three points: (1, 2, 0), (0, 0, 0) for the empty line and (7, 0, 0).
  // The missing phase becomes 0 and not the slot's default of -90. A cell that cannot be read also
  // becomes 0.
  const TCase cases[] = {
      {"CR LF, no final break", "h\r\n1\t2\t3\r\n4\t5\t6", {{1, 4}, {2, 5}, {3, 6}}},
      {"LF and CR", "h\n1\t2\t3\r4\t5\t6\n", {{1, 4}, {2, 5}, {3, 6}}},
      {"short rows and an empty one", "h\r\n1\t2\r\n\r\n7\r\n", {{1, 0, 7}, {2, 0, 0}, {0, 0, 0}}},
      {"cells that are no finite number", "h\r\nNAN\tx\t-INF\r\n", {{0}, {0}, {0}}},
      {"a header alone", "Frequency\tMagnitude\tPhase\r\n", {{}, {}, {}}},
      {"nothing at all", "", {{}, {}, {}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto lines = DlMagnitudeList();
    // Starts with one point of nines, so that values left over from before would show, above all
    // in the cases that must end empty.
    TDataLine* line = lines->AddNew(clBlack, 0, DlVectors({{9}, {9}, {9}}), {});
    line->AsStringSet(c.Text);
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(DlSlotValues(line->DataPointsGet(), s), c.Slots[static_cast<size_t>(s)]);
    EXPECT_EQ(line->IsEmptyGet(), c.Slots[0].empty());
  }
}

TEST(DataLinesTextForm, CopyToClipboardPutsTheTextFormThere) {
  auto clipboard = MakeRef<TDlRecordingClipboard>();
  // The service is process-wide. The call returns the one in use before, which has to be put back.
  IRef<IClipboardService> previous = ClipboardServiceSet(IRef<IClipboardService>(clipboard));
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 0, DlVectors({{1}, {2}, {3}}), {});
  line->CopyToClipboard();
  // Put back before the first check: a failing ASSERT leaves the test at once and would otherwise
  // leave the recorder in place for later tests.
  ClipboardServiceSet(previous);
  ASSERT_EQ(clipboard->Texts.size(), 1u);
  EXPECT_EQ(clipboard->Texts[0], "Frequency\tMagnitude\tPhase\r\n1.0\t2.0\t3.0\r\n");
}

// --- Lists --------------------------------------------------------------------------------

TEST(DataLinesList, NewAddAndCopyFollowTheAcceptedClasses) {
  auto lines = DlMixedList();
  TDlRecorder valueChanges;
  // Subscribed at the list for a line class and property names, so it also covers lines that are
  // added later.
  lines->ChangeNotificationsGet()->Add(TDataLine::StaticClass(), {"Color", "TimeStamp"},
                                       TNotifyEvent::Of(&valueChanges, &TDlRecorder::Hit));
  const TDateTime before = Now();
  TDataLine* line = lines->AddNew(clRed, 3);
  EXPECT_EQ(line->ColorGet(), clRed);
  // The time of creation is not known exactly, so it is held between two readings of the clock.
  EXPECT_GE(line->TimeStampGet().Value, before.Value);
  EXPECT_LE(line->TimeStampGet().Value, Now().Value);
  EXPECT_EQ(line->OwnerGet(), lines.get());
  EXPECT_EQ(valueChanges.Calls, 0);  // set while the line was made
  line->ColorSet(clBlue);
  EXPECT_EQ(valueChanges.Calls, 1);
  lines->ChangeNotificationsRemove(&valueChanges);

  std::unique_ptr<TDataLine> derived(Create<TDlLineDerived>(nullptr));
  std::unique_ptr<TDataLine> stray(Create<TDlLineStray>(nullptr));
  // Acceptance goes by the exact class. A derived class is turned down even though its base is the
  // list's item class.
  EXPECT_FALSE(lines->ItemClassAccepted(TDlLineDerived::StaticClass()));
  // A refused line stays with the caller, which goes on to delete it through its unique_ptr; the
  // list must not have kept it.
  EXPECT_THROW(lines->Add(derived.get()), EAssertionFailed);
  EXPECT_THROW(lines->AddCopy(stray.get()), EAssertionFailed);
  EXPECT_THROW(lines->AddCopy(nullptr), EAssertionFailed);
  EXPECT_EQ(lines->CountGet(), 1);
  // A list needs an item class; the refusal leaves nothing allocated (the
  // address-sanitizer build reports a leak on this path).
  EXPECT_THROW(Create<TDataLines>(nullptr, static_cast<TDataLineClass>(nullptr)), EAssertionFailed);

  std::unique_ptr<TDataLine> other(Create<TDlLineOther>(nullptr));
  other->Init(DlVectors({{1, 2}, {3, 4}}));
  other->NameSet("Reference");
  other->VisibleSet(false);
  other->_CPUStatsSet("cpu 12%");
  // A fixed time far from the moment of the test, so the check below can tell a copied time stamp
  // from one set while copying.
  other->TimeStampSet(EncodeDateTime(2026, 12, 15, 10, 30, 0, 0));
  // The copy is made in the class of its source, TDlLineOther, not in the list's item class.
  TDataLine* copy = lines->AddCopy(other.get());
  EXPECT_EQ(copy->ClassType(), TDlLineOther::StaticClass());
  EXPECT_EQ(copy->NameGet(), "Reference");
  EXPECT_FALSE(copy->VisibleGet());
  EXPECT_EQ(copy->_CPUStatsGet(), "cpu 12%");
  EXPECT_EQ(copy->TimeStampGet().Value, other->TimeStampGet().Value);
  EXPECT_EQ(DlSlotValues(copy->DataPointsGet(), 1), (std::vector<double>{3, 4}));
  EXPECT_EQ(lines->IndexOf(copy), 1);
}

TEST(DataLinesList, NewRunsTheInitEventWithTheChannel) {
  struct TDlInit : TObject {
    TDataLine* Line = nullptr;
    int32_t Channel = -1;
    // Starts at -1, so that a dimension of 0 seen in the event can be told from an event that
    // never ran.
    int32_t DimensionSeen = -1;
    void Run(TDataLine* ALine, int32_t AChannel) {
      Line = ALine;
      Channel = AChannel;
      DimensionSeen = ALine->DataPointsGet()->DimensionGet();
    }
  } init;
  auto lines = DlMagnitudeList();
  TDataLine* line = lines->AddNew(clBlack, 5, DlVectors({{1, 2}, {3, 4}, {5, 6}}),
                                  TDataLineInitEvent::Of(&init, &TDlInit::Run));
  EXPECT_EQ(init.Line, line);
  EXPECT_EQ(init.Channel, 5);
  EXPECT_EQ(init.DimensionSeen, 0);  // the event runs before the points are filled
  // New hands the line over without putting it into the list, so the unique_ptr has to delete it.
  std::unique_ptr<TDataLine> alone(lines->New(clBlack, 7, TDataLineInitEvent::Of(&init, &TDlInit::Run)));
  EXPECT_EQ(init.Channel, 7);
  EXPECT_EQ(lines->CountGet(), 1);  // New adds nothing
}

TEST(DataLinesList, CaptionOrderVisibilityAndMeans) {
  auto lines = DlMagnitudeList();
  TDlRecorder caption;
  // The caption contains the number of lines, so adding a line changes it and has to announce it:
  // three additions, three calls.
  lines->ChangeNotificationsGet()->Add({"Caption"}, TNotifyEvent::Of(&caption, &TDlRecorder::Hit));
  EXPECT_EQ(lines->CaptionGet(), "Data lines");
  TDataLine* a = lines->AddNew(clBlack, 0);
  TDataLine* b = lines->AddNew(clBlack, 0);
  TDataLine* c = lines->AddNew(clBlack, 0);
  EXPECT_EQ(lines->CaptionGet(), "Data lines (3)");
  EXPECT_EQ(caption.Calls, 3);

  // The last visible line is the last one in list order. With c hidden the search goes back to b.
  TDataLine* last = nullptr;
  ASSERT_TRUE(lines->LastVisibleGetCheck(last));
  EXPECT_EQ(last, c);
  c->VisibleSet(false);
  ASSERT_TRUE(lines->LastVisibleGetCheck(last));
  EXPECT_EQ(last, b);

  TDlRecorder moved;
  lines->ChangeNotificationsGet()->Add(TDataLine::StaticClass(), {"ItemMoved"},
                                       TNotifyEvent::Of(&moved, &TDlRecorder::Hit));
  // The line is taken out and put in at index 2, so a, b, c becomes b, c, a. The whole move is one
  // announcement.
  lines->Move(0, 2);
  EXPECT_EQ(moved.Calls, 1);
  EXPECT_EQ(lines->ItemGet(0), b);
  EXPECT_EQ(lines->ItemGet(2), a);
  EXPECT_THROW(lines->ItemGet(3), EListError);

  // A mean needs more than one line. MeanAllowed being true does not promise a result: the
  // creating functions return null for this list, so callers have to check.
  EXPECT_FALSE(lines->MeanAllowed({a}));
  EXPECT_TRUE(lines->MeanAllowed({a, b, c}));
  EXPECT_EQ(lines->MeanLineCreate({a, b}), nullptr);
  EXPECT_EQ(lines->MeanAbsLineCreate({a, b}), nullptr);

  lines->Remove(b);
  EXPECT_EQ(lines->CaptionGet(), "Data lines (2)");
  lines->Clear();
  EXPECT_EQ(lines->CaptionGet(), "Data lines");
  // With no visible line the function returns false and also sets the variable to null, so the
  // pointer to a removed line does not stay in it.
  EXPECT_FALSE(lines->LastVisibleGetCheck(last));
  EXPECT_EQ(last, nullptr);
  lines->ChangeNotificationsRemove(&caption);
  lines->ChangeNotificationsRemove(&moved);
}

// --- Storage of lists ----------------------------------------------------------------------

std::string DlStored(TDataLines* ALines) {
  // Saves the list under the prefix "Lines" and returns the resulting text, so that a test can
  // compare the complete stored form.
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, ALines, "Lines", "");
  text.FormatAdjust();
  // Sets the line break explicitly, so that the expected texts with CR LF hold whatever the
  // platform's own line break is.
  text.Lines()->SetLineBreak("\r\n");
  return text.Lines()->Text();
}

// Loads into a list that already exists and may hold lines. Errors of the storage pass through to
// the caller, which the test with the overstated count relies on.
void DlLoad(TDataLines* ALines, const std::string& AText) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, ALines, "Lines", "");
}

TEST(DataLinesStorage, AMixedListStoresItsTypesAndComesBackWithTheSameClasses) {
  DlRegistrationsEnsure();
  auto lines = DlMixedList();
  // A whole second on purpose: the stored form ends with the seconds, so fractions would be lost
  // and the loaded time would not compare equal.
  const TDateTime stamp = EncodeDateTime(2026, 12, 15, 10, 30, 0, 0);
  // A TColor keeps red in its lowest byte, so 0x0000FF is pure red and is stored as #FF0000.
  TDataLine* first = lines->AddNew(static_cast<TColor>(0x0000FF), 0, DlVectors({{1}, {2}, {3}}), {});
  first->TimeStampSet(stamp);
  std::unique_ptr<TDataLine> other(Create<TDlLineOther>(nullptr));
  other->NameSet("Reference");
  other->VisibleSet(false);
  TDataLine* second = lines->AddCopy(other.get());
  second->TimeStampSet(stamp);
  TDataLine* third = lines->AddNew(clBlack, 0);
  third->TimeStampSet(stamp);
  third->_CPUStatsSet("cpu 3%");
  lines->AutoNameRefresh();
  EXPECT_EQ(lines->TypesGet(), "dlmag,dlother,dlmag");

  // No key for the points, IsEmpty or the caption; Name only where it is explicit.
  const std::string stored = DlStored(lines.get());
  // Values at their default are left out: the black lines have no Color key, and Visible appears
  // just for the hidden line. Types lists one shortcut per line in list order, from which loading
  // finds the class of each line.
  EXPECT_EQ(stored,
            "Lines.0.Color=#FF0000\r\n"
            "Lines.0.TimeStamp=2026-12-15-10:30:00\r\n"
            "Lines.1.Name=Reference\r\n"
            "Lines.1.TimeStamp=2026-12-15-10:30:00\r\n"
            "Lines.1.Visible=No\r\n"
            "Lines.2.TimeStamp=2026-12-15-10:30:00\r\n"
            "Lines.2._CPUStats=cpu 3%\r\n"
            "Lines.Count=3\r\n"
            "Lines.Types=dlmag,dlother,dlmag\r\n");

  auto fresh = DlMixedList();
  DlLoad(fresh.get(), stored);
  ASSERT_EQ(fresh->CountGet(), 3);
  const TDataLineClass classes[] = {TDataLine_DlMagnitude::StaticClass(), TDlLineOther::StaticClass(),
                                    TDataLine_DlMagnitude::StaticClass()};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh->ItemGet(i)->ClassType(), classes[i]) << i;
    EXPECT_EQ(fresh->ItemGet(i)->OwnerGet(), fresh.get());
    EXPECT_EQ(fresh->ItemGet(i)->TimeStampGet().Value, stamp.Value);
    EXPECT_TRUE(fresh->ItemGet(i)->IsEmptyGet());  // the points come from the data block
  }
  EXPECT_EQ(fresh->ItemGet(0)->ColorGet(), static_cast<TColor>(0x0000FF));
  EXPECT_EQ(fresh->ItemGet(1)->NameGet(), "Reference");
  EXPECT_FALSE(fresh->ItemGet(1)->VisibleGet());
  EXPECT_EQ(fresh->ItemGet(2)->_CPUStatsGet(), "cpu 3%");
  EXPECT_EQ(fresh->TypesGet(), "dlmag,dlother,dlmag");
  // A second save after loading must give the same text. This would also uncover an automatic name
  // that loading had turned into an explicit one.
  fresh->AutoNameRefresh();
  EXPECT_EQ(DlStored(fresh.get()), stored);
}

TEST(DataLinesStorage, AssigningAMixedListKeepsEachLinesClass) {
  DlRegistrationsEnsure();
  auto source = DlMixedList();
  source->AddNew(clBlack, 0);
  std::unique_ptr<TDataLine> other(Create<TDlLineOther>(nullptr));
  other->Init(DlVectors({{1, 2}, {3, 4}}));
  source->AddCopy(other.get())->NameSet("Reference");
  auto target = DlMixedList();
  // Both classes are accepted by the target as well. The points are copied here too, unlike in
  // storage, where they are kept apart from the properties.
  target->Assign(source.get());
  ASSERT_EQ(target->CountGet(), 2);
  EXPECT_EQ(target->ItemGet(0)->ClassType(), TDataLine_DlMagnitude::StaticClass());
  EXPECT_EQ(target->ItemGet(1)->ClassType(), TDlLineOther::StaticClass());
  EXPECT_EQ(target->ItemGet(1)->NameGet(), "Reference");
  EXPECT_EQ(DlSlotValues(target->ItemGet(1)->DataPointsGet(), 1), (std::vector<double>{3, 4}));
  EXPECT_EQ(target->TypesGet(), "dlmag,dlother");
}

TEST(DataLinesStorage, TheItemFactoryFallsBackToTheItemClass) {
  DlRegistrationsEnsure();
  auto mixed = DlMixedList();
  // The entries in turn: a known shortcut in other letter case, an unknown one, a registered class
  // this list does not accept, and the item class itself. The loop also asks for index 4, for
  // which there is no entry. Apart from the first, each gives the item class.
  mixed->TypesSet("DLOTHER,unknown,dlstray,dlmag");
  const TDataLineClass expected[] = {TDlLineOther::StaticClass(), TDataLine_DlMagnitude::StaticClass(),
                                     TDataLine_DlMagnitude::StaticClass(), TDataLine_DlMagnitude::StaticClass(),
                                     TDataLine_DlMagnitude::StaticClass()};
  for (int32_t i = 0; i < 5; ++i) {
    // ItemCreate returns a line that names the list as its owner but has not been added to it, so
    // the test has to delete it.
    std::unique_ptr<TkyxRTTI_Object_Default> item(mixed->ItemCreate(mixed.get(), i));
    EXPECT_EQ(item->ClassType(), expected[i]) << i;
    EXPECT_EQ(static_cast<TDataLine*>(item.get())->OwnerGet(), mixed.get());
  }

  // A list without alternatives ignores stored types and stores none.
  auto single = DlMagnitudeList();
  // Both stored types name a registered class, so it is the list's lack of alternatives that makes
  // it create its own item class.
  DlLoad(single.get(), "Lines.Count=2\r\nLines.Types=dlother,dlother\r\n");
  ASSERT_EQ(single->CountGet(), 2);
  EXPECT_EQ(single->ItemGet(1)->ClassType(), TDataLine_DlMagnitude::StaticClass());
  EXPECT_EQ(single->TypesGet(), "");
  EXPECT_EQ(DlStored(single.get()), "Lines.Count=2\r\n");
}

TEST(DataLinesStorage, AnOverstatedCountFailsAtOnceAndLeavesTheLinesAsTheyWere) {
  DlRegistrationsEnsure();
  // The two named lines are there to show that a failed load does not clear or replace what the
  // list held before.
  auto lines = DlMixedList();
  lines->AddNew(clBlack, 0)->NameSet("One");
  lines->AddNew(clBlack, 0)->NameSet("Two");
  // A steady clock, so that a change of the system time during the test cannot distort the
  // measured duration.
  const auto start = std::chrono::steady_clock::now();
  // Two billion lines are announced but the text has data for none of them. The load has to notice
  // this from the text and raise its error, not create lines until the memory runs out.
  EXPECT_THROW(DlLoad(lines.get(), "Lines.Count=2000000000\r\nLines.Types=dlmag\r\n"), EkyxRTTI_ObjectStorageError);
  // Generous for a stalled machine; reading two billion lines would take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(lines->CountGet(), 2);
  EXPECT_EQ(lines->ItemGet(0)->NameGet(), "One");
  EXPECT_EQ(lines->ItemGet(1)->NameGet(), "Two");
}

}  // namespace
}  // namespace datalines_test
}  // namespace kyx
