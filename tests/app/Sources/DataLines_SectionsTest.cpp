// Data-point text blocks: the writer, the cutter and the reader, against
// golden files (byte for byte, as a stored document holds them), tables of
// edge cases, mixed slot counts, a failing read and a seeded round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/DataPointsTestSupport.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// The tests pass these two markers to the writer, the cutter and the reader, while the tables
// further down spell the same texts as literals. The golden files are compared with what is
// written between them, so a changed marker means changing constants, tables and files together.
const std::string CSectionsTest_Begin = "---DATA---";
const std::string CSectionsTest_End = "---END OF DATA---";

// Points with three slots (X, magnitude, phase); a missing phase reads -90.
class TDataPoints_SectionsTest3 : public TDataPoints {
  KYX_DECLARE_CLASS(TDataPoints_SectionsTest3, TDataPoints)
public:
  using TDataPoints::TDataPoints;
  // The count includes X as slot 0, so a line with these points takes two cells of a row: header
  // cells "B,Magnitude" and "B,Phase" for a line named B.
  int32_t DataSlotsCountGet() const override { return 3; }
  // There is no range check, so AIndex must be 0 to 2. Slot 0 is the X value, whose name does not
  // appear in the expected headers; those use the names of slots 1 and 2 after the line's name and
  // a comma.
  std::string DataSlotNameGet(int32_t AIndex) const override {
    static const char* const names[] = {"Frequency", "Magnitude", "Phase"};
    return names[AIndex];
  }
  // The phase default differs from zero on purpose of the checks: the row "1.0", empty, "3.0",
  // empty, "5.0" must give the second line of the reading table {1, 3, -90}, which a reader that
  // merely filled gaps with zeros would miss.
  double ValueGetDefault(int32_t ASlotIndex) const override { return ASlotIndex == 2 ? -90.0 : 0.0; }
};
KYX_IMPLEMENT_CLASS(TDataPoints_SectionsTest3) { DataLinesFactoryDescribe(b); }

// A line of three-slot points, and a plain two-slot line class of its own,
// the two classes of a mixed list.
class TDataLine_SectionsTest3 : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_SectionsTest3, TDataLine)
public:
  using TDataLine::TDataLine;
  // The line's points class settles its slot count, and with it how many cells of each row belong
  // to the line.
  TDataPointsClass DataPointsClassGet() const override { return TDataPoints_SectionsTest3::StaticClass(); }
};
KYX_IMPLEMENT_CLASS(TDataLine_SectionsTest3) { DataLinesFactoryDescribe(b); }

// It overrides nothing and so keeps the slots of TDataLine. What it adds is a class identity of
// its own, which can be registered under a type name and told apart from the three-slot class
// after a reload.
class TDataLine_SectionsTest2 : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_SectionsTest2, TDataLine)
public:
  using TDataLine::TDataLine;
};
KYX_IMPLEMENT_CLASS(TDataLine_SectionsTest2) { DataLinesFactoryDescribe(b); }

// Records the names a list announces.
class TSectionsTest_Recorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TSectionsTest_Recorder, TkyxPersistent)
public:
  // Names are kept in the order of arrival and repeated ones stay, so a test can check both that
  // nothing was announced and how often one name came.
  std::vector<std::string> Names;
  // Can be called for several objects; all of them then feed the one Names vector.
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TSectionsTest_Recorder::Changed));
  }
  // The three object arguments are dropped, so a test that observes two lines can count the
  // announcements but cannot tell which line sent which.
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
};
KYX_IMPLEMENT_CLASS(TSectionsTest_Recorder) {}

using TSectionsTest_Points = std::vector<std::vector<double>>;  // per point: X, Y1, ...

// A line in table form. Each inner vector of Points must be as long as the class has slots, X
// first: two numbers for TDataLine, three for TDataLine_SectionsTest3.
struct TSectionsTest_Line {
  TDataLineClass Class;
  // An empty name means that no explicit name is set, and the line then goes by its automatic one,
  // such as "#3" for the third line.
  std::string Name;
  TSectionsTest_Points Points;
};

// TDataLine is the list's main class; any other class that a test wants to add has to be handed in
// as an alternative when the list is created.
std::unique_ptr<TDataLines> SectionsTest_List(std::vector<TDataLineClass> AAlternatives = {}) {
  return std::unique_ptr<TDataLines>(
      Create<TDataLines>(nullptr, TDataLine::StaticClass(), std::move(AAlternatives)));
}

TDataLine* SectionsTest_Add(TDataLines* AList, const TSectionsTest_Line& ALine) {
  TDataLine* line = AList->Add(TDataLine::CreateOf(ALine.Class, AList));
  // A fixed time stamp keeps the lines equal from run to run, which matters where a stored list is
  // compared byte for byte with a golden file.
  line->TimeStampSet(46000.5);
  // NameSet is skipped for an empty name, so the line stays on its automatic name from the start.
  if (!ALine.Name.empty()) line->NameSet(ALine.Name);
  DataPointsTestSet(line->DataPointsGet(), ALine.Points);
  return line;
}

std::unique_ptr<TDataLines> SectionsTest_ListOf(const std::vector<TSectionsTest_Line>& ALines) {
  std::vector<TDataLineClass> alternatives;
  for (const TSectionsTest_Line& line : ALines) {
    // The main class is left out because SectionsTest_List already gives it. A class used by two
    // lines is pushed twice; nothing here filters repeats.
    if (line.Class != TDataLine::StaticClass()) alternatives.push_back(line.Class);
  }
  auto list = SectionsTest_List(alternatives);
  for (const TSectionsTest_Line& line : ALines) SectionsTest_Add(list.get(), line);
  return list;
}

// A fresh list with the same lines (classes, names), without points: what the
// object store makes before the block is read.
std::unique_ptr<TDataLines> SectionsTest_Shape(const std::vector<TSectionsTest_Line>& ALines) {
  // Works on a copy, so the caller's lines keep their points and can serve as the expected values
  // after the read.
  std::vector<TSectionsTest_Line> empty = ALines;
  // Only the points go. Class and order must stay, because the reader hands the cells of a row to
  // the lines by position and slot count; the header text plays no part in it, as the reading
  // table shows with its header "h".
  for (TSectionsTest_Line& line : empty) line.Points.clear();
  return SectionsTest_ListOf(empty);
}

std::vector<std::string> SectionsTest_Strings(const TStrings& ALines) { return ALines.ToStringArray(); }

// Replaces the content instead of adding to it, so a store that already holds lines ends up with
// exactly AValues.
void SectionsTest_StringsSet(TStrings& ALines, const std::vector<std::string>& AValues) {
  ALines.Clear();
  for (const std::string& value : AValues) ALines.Add(value);
}

// The rows of a block of lines (between header and the closing empty line).
std::vector<std::string> SectionsTest_Rows(const std::vector<std::string>& ABlock) {
  EXPECT_GE(ABlock.size(), 5u);
  // EXPECT_GE only records a failure and goes on, so this return is what keeps the iterators below
  // in order. Five lines are the smallest block: begin marker, empty line, header, empty line, end
  // marker. There begin + 3 equals end - 2 and the result has no rows.
  if (ABlock.size() < 5) return {};
  return std::vector<std::string>(ABlock.begin() + 3, ABlock.end() - 2);
}

// A private folder for the files a test saves.
class TSectionsTest_Folder {
public:
  // Only builds the path below the scope's root; the file itself comes into being when a test
  // saves to it.
  std::string File(const std::string& AName) const { return FScope.Root() + "/" + AName; }

private:
  test::TTestHomeScope FScope;
};

std::string SectionsTest_Golden(const std::string& AName) {
  return DataPointsTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/" + AName);
}

// The example of two lines A and B, both with two slots.
std::vector<TSectionsTest_Line> SectionsTest_Example() {
  // X = 200 occurs in both lines, 100 only in A and 300 only in B. The merged rows therefore show
  // each kind once: "100.0", "1.5", empty; "200.0", "2.0", "-3.25"; "300.0", empty, "4.0".
  return {{TDataLine::StaticClass(), "A", {{100, 1.5}, {200, 2}}},
          {TDataLine::StaticClass(), "B", {{200, -3.25}, {300, 4}}}};
}

// --- Golden files -----------------------------------------------------------------------

// The example block saved as a stored document saves it: after a text whose
// last line is not empty (the writer adds the empty line) and after a text
// that ends with an empty line (it adds none), the file is the same.
TEST(DataLines_Sections, ExampleBlockMatchesTheGoldenFileAfterTextAndAfterABlankLine) {
  const std::string golden = SectionsTest_Golden("DataLines_Sections_Example.txt");
  // Stops here if the golden text came back empty, so that the comparisons below always have real
  // content to check against.
  ASSERT_FALSE(golden.empty());
  for (const bool blankBefore : {false, true}) {
    SCOPED_TRACE(blankBefore ? "after a blank line" : "after text");
    auto list = SectionsTest_ListOf(SectionsTest_Example());
    TPlainText text;
    text.Lines()->Add("Example.Caption=Two lines");
    // With this line the text already ends blank. Both rounds must give the same bytes, so the
    // writer has to look at the last line before it adds a separator.
    if (blankBefore) text.Lines()->Add("");
    DataLinesSectionWrite(list.get(), text.Lines(), CSectionsTest_Begin, CSectionsTest_End);
    TSectionsTest_Folder folder;
    text.Save(folder.File("example.txt"));
    EXPECT_EQ(DataPointsTestFileRead(folder.File("example.txt")), golden);
  }
}

// The golden file read back: each line gets exactly its own points, the
// empty cells of the other line's X values giving it none.
TEST(DataLines_Sections, ExampleGoldenFileReadsBackIntoEachLinesOwnPoints) {
  TPlainText text;
  text.Load(std::string(KYX_TEST_DATA_DIR) + "/DataLines_Sections_Example.txt");
  TStringList block;
  SectionExtract(text.Lines(), &block, CSectionsTest_Begin, CSectionsTest_End);
  // The cut starts at the begin marker and not at the blank line before it, so that separator
  // stays behind with the property lines.
  EXPECT_EQ(SectionsTest_Strings(*text.Lines()), (std::vector<std::string>{"Example.Caption=Two lines", ""}));
  auto list = SectionsTest_Shape(SectionsTest_Example());
  // The block still carries its markers; the reader finds them itself and needs no trimmed text.
  DataLinesSectionRead(list.get(), &block, CSectionsTest_Begin, CSectionsTest_End);
  EXPECT_EQ(DataPointsTestGet(list->ItemGet(0)->DataPointsGet()), (TSectionsTest_Points{{100, 1.5}, {200, 2}}));
  EXPECT_EQ(DataPointsTestGet(list->ItemGet(1)->DataPointsGet()), (TSectionsTest_Points{{200, -3.25}, {300, 4}}));
}

// A block stored in a document file (CR LF line ends, property lines
// before and after it) and read back through a plain-text store gives every
// value to the bit: 17 significant digits, long decimals beyond 2^53 as an
// integer, a denormal, the ends of the normal range, large and small
// exponents; the property lines stay found where the block left them.
TEST(DataLines_Sections, BlockInADocumentFileReadsBackEveryValueToTheBit) {
  const double values[] = {20.271662666681316,     -19.989999999999998, 4503599627370497.5, 9007199254740994.0,
                           123456789012345680.0,   0.1,                 0.30000000000000004, 1.0 / 3.0,
                           1e-12,                  5e-324,              2.2250738585072014e-308,
                           1.7976931348623157e308, -1e300,              1e21};
  TSectionsTest_Points a;
  TSectionsTest_Points b;
  for (size_t i = 0; i < std::size(values); ++i) {
    // Both lines use the same X values 0.5, 1.5, 2.5 and so on, so every row is full and each
    // value has to survive in both columns.
    a.push_back({static_cast<double>(i) + 0.5, values[i]});
    // The second line takes the values from the back with the sign turned. With 14 values its
    // first point is {0.5, -1e21}, so each number is tested in both signs and beside a different
    // neighbour.
    b.push_back({static_cast<double>(i) + 0.5, -values[std::size(values) - 1 - i]});
  }
  const std::vector<TSectionsTest_Line> lines = {{TDataLine::StaticClass(), "A", a},
                                                 {TDataLine::StaticClass(), "B", b}};
  auto list = SectionsTest_ListOf(lines);
  TPlainText text;
  text.Lines()->Add("Doc.Name=values");
  DataLinesSectionWrite(list.get(), text.Lines(), CSectionsTest_Begin, CSectionsTest_End);
  // Added after the block, so that the cut has to close a gap in the middle of the text and not
  // just shorten its end.
  text.Lines()->Add("Doc.Tail=after");
  TSectionsTest_Folder folder;
  text.Save(folder.File("values.txt"));
  // Looks at the raw bytes: an empty line, the end marker and the next property line, all ended by
  // CR LF. A check through Load alone would not show which line ends were written.
  EXPECT_NE(DataPointsTestFileRead(folder.File("values.txt")).find("\r\n\r\n---END OF DATA---\r\nDoc.Tail"),
            std::string::npos);

  TPlainText loaded;
  loaded.Load(folder.File("values.txt"));
  // This lookup runs before the cut and the same one runs again after it. The key sits behind the
  // block, so its line number changes in between and a remembered position would no longer fit.
  EXPECT_EQ(loaded.ReadString("Doc", "Tail", "none"), "after");
  TStringList block;
  SectionExtract(loaded.Lines(), &block, CSectionsTest_Begin, CSectionsTest_End);
  EXPECT_EQ(SectionsTest_Strings(*loaded.Lines()),
            (std::vector<std::string>{"Doc.Name=values", "", "Doc.Tail=after"}));
  EXPECT_EQ(loaded.ReadString("Doc", "Tail", "none"), "after");
  EXPECT_EQ(loaded.ReadString("Doc", "Name", "none"), "values");
  auto back = SectionsTest_Shape(lines);
  DataLinesSectionRead(back.get(), &block, CSectionsTest_Begin, CSectionsTest_End);
  // Compares with plain equality and no tolerance, unlike the random round trip at the end, so a
  // single lost digit in the text fails here.
  EXPECT_EQ(DataPointsTestGet(back->ItemGet(0)->DataPointsGet()), a);
  EXPECT_EQ(DataPointsTestGet(back->ItemGet(1)->DataPointsGet()), b);
}

// Stored types are names such as "SectTwo", so both classes need a registration before a mixed
// list is saved or loaded. The registry outlives a single test, hence the IndexOf checks: a second
// call in the same process adds nothing twice.
void SectionsTest_RegisterClasses() {
  TDataLineRegistrations* registry = DataLineRegistrationsGet();
  if (registry->IndexOf(TDataLine_SectionsTest2::StaticClass()) < 0)
    registry->Add(TDataLine_SectionsTest2::StaticClass(), "SectTwo");
  if (registry->IndexOf(TDataLine_SectionsTest3::StaticClass()) < 0)
    registry->Add(TDataLine_SectionsTest3::StaticClass(), "SectThree");
}

// Saving and loading both start from a list made here, so that the two sides agree on the main
// class and on the alternative. The three-slot class is the alternative, and plain TDataLine is
// not among the classes named.
std::unique_ptr<TDataLines> SectionsTest_MixedList() {
  return std::unique_ptr<TDataLines>(Create<TDataLines>(
      nullptr, TDataLine_SectionsTest2::StaticClass(),
      std::vector<TDataLineClass>{TDataLine_SectionsTest3::StaticClass()}));
}

// A list of two line classes stored as a document is: the store's property
// lines (sorted), then the block. Read into a fresh list, the classes come
// from Types, the names from the property lines and the points, each line's
// slot count its class's, from the block.
TEST(DataLines_Sections, MixedClassListStoresAsPropertyLinesPlusBlockAndReloadsIntoAFreshList) {
  SectionsTest_RegisterClasses();
  auto list = SectionsTest_MixedList();
  // The alternative class comes first and the main class second, so a load that gave lines the
  // main class, or sorted them by class, would be noticed.
  SectionsTest_Add(list.get(), {TDataLine_SectionsTest3::StaticClass(), "Left", {{20, -1.5, 45}, {1000, 0, 90}}});
  SectionsTest_Add(list.get(), {TDataLine_SectionsTest2::StaticClass(), "Right", {{20, 2.25}, {20000, 1e-12}}});
  // A property that has nothing to do with the block. Finding it again after the load shows that
  // the property lines were applied to the right line.
  list->ItemGet(1)->ColorSet(static_cast<TColor>(0x0000FF));

  TSectionsTest_Folder folder;
  const std::string path = folder.File("mixed.txt");
  {
    TPlainText text;
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, list.get(), "Lines", "");
    // Has to run while the text holds nothing but property lines. The block is appended
    // afterwards, so its rows, whose order carries meaning, are not touched by this step.
    text.FormatAdjust();
    DataLinesSectionWrite(list.get(), text.Lines(), CSectionsTest_Begin, CSectionsTest_End);
    text.Save(path);
  }
  EXPECT_EQ(DataPointsTestFileRead(path), SectionsTest_Golden("DataLines_Sections_Mixed.txt"));

  auto fresh = SectionsTest_MixedList();
  {
    TPlainText text;
    text.Load(path);
    TStringList block;
    // Cut first, then load: the object store then works on property lines alone and does not meet
    // rows or markers.
    SectionExtract(text.Lines(), &block, CSectionsTest_Begin, CSectionsTest_End);
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    // The load creates the lines with their classes, and the read below fills them. The other
    // order would find an empty list with no lines to give the cells to.
    storage->ObjectStore(kyxosdLoad, fresh.get(), "Lines", "");
    DataLinesSectionRead(fresh.get(), &block, CSectionsTest_Begin, CSectionsTest_End);
  }
  // Ends the test on a wrong count, because the checks below fetch items 0 and 1 without asking
  // again.
  ASSERT_EQ(fresh->CountGet(), 2);
  EXPECT_EQ(fresh->ItemGet(0)->ClassType(), TDataLine_SectionsTest3::StaticClass());
  EXPECT_EQ(fresh->ItemGet(1)->ClassType(), TDataLine_SectionsTest2::StaticClass());
  EXPECT_EQ(fresh->ItemGet(0)->NameGet(), "Left");
  EXPECT_EQ(fresh->ItemGet(1)->NameGet(), "Right");
  EXPECT_EQ(fresh->ItemGet(1)->ColorGet(), static_cast<TColor>(0x0000FF));
  EXPECT_EQ(DataPointsTestGet(fresh->ItemGet(0)->DataPointsGet()), (TSectionsTest_Points{{20, -1.5, 45}, {1000, 0, 90}}));
  EXPECT_EQ(DataPointsTestGet(fresh->ItemGet(1)->DataPointsGet()), (TSectionsTest_Points{{20, 2.25}, {20000, 1e-12}}));
}

// Saves a list as a document holds it (property lines, then the block) and
// loads that text into AInto.
void SectionsTest_DocumentCopy(TDataLines* AFrom, TDataLines* AInto) {
  // Takes the same steps as the golden-file test but in memory. AInto should be a list that can
  // hold the classes of AFrom, and it gets its lines from the load.
  TPlainText saved;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> save(Create<TkyxRTTI_ObjectStorage_PlainText>(&saved));
  save->ObjectStore(kyxosdSave, AFrom, "Lines", "");
  // Done before the block is written, for the same reason as in a saved document: only property
  // lines may be in the text at this point.
  saved.FormatAdjust();
  DataLinesSectionWrite(AFrom, saved.Lines(), CSectionsTest_Begin, CSectionsTest_End);
  TPlainText loaded;
  // Passing through one single string splits the text into lines anew, as loading a file would,
  // instead of handing over the line store as it is.
  loaded.Lines()->SetText(saved.Lines()->Text());
  TStringList block;
  SectionExtract(loaded.Lines(), &block, CSectionsTest_Begin, CSectionsTest_End);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> load(Create<TkyxRTTI_ObjectStorage_PlainText>(&loaded));
  load->ObjectStore(kyxosdLoad, AInto, "Lines", "");
  DataLinesSectionRead(AInto, &block, CSectionsTest_Begin, CSectionsTest_End);
}

// Lines reordered after their types were asked for (a save does) are stored
// in their new order: each comes back with its own class and points, by a
// move of the list and by a sort of its items alike.
TEST(DataLines_Sections, AReorderedMixedListReloadsEachLineWithItsOwnClassAndPoints) {
  SectionsTest_RegisterClasses();
  const TDataLineClass two = TDataLine_SectionsTest2::StaticClass();
  const TDataLineClass three = TDataLine_SectionsTest3::StaticClass();
  // Keyed by name, so that after each reordering the expected class and points are looked up by
  // the name that should stand at a position. A name missing here makes at() throw.
  const std::map<std::string, std::pair<TDataLineClass, TSectionsTest_Points>> lines = {
      {"Left", {three, {{20, -1.5, 45}, {1000, 0, 90}}}},
      {"Mid", {two, {{30, 1}}}},
      {"Right", {two, {{20, 2.25}, {20000, 1e-12}}}}};
  // A failed ASSERT inside leaves only this lambda; the test goes on with the next reordering.
  // Each call also saves the list, which is how its types come to be asked for between two
  // changes.
  const auto check = [&](TDataLines* AList, const std::vector<std::string>& AOrder) {
    auto fresh = SectionsTest_MixedList();
    SectionsTest_DocumentCopy(AList, fresh.get());
    ASSERT_EQ(fresh->CountGet(), static_cast<int32_t>(AOrder.size()));
    for (int32_t i = 0; i < fresh->CountGet(); ++i) {
      const auto& [cls, points] = lines.at(AOrder[static_cast<size_t>(i)]);
      SCOPED_TRACE(AOrder[static_cast<size_t>(i)]);
      EXPECT_EQ(fresh->ItemGet(i)->NameGet(), AOrder[static_cast<size_t>(i)]);
      EXPECT_EQ(fresh->ItemGet(i)->ClassType(), cls);
      EXPECT_EQ(DataPointsTestGet(fresh->ItemGet(i)->DataPointsGet()), points);
    }
  };

  auto list = SectionsTest_MixedList();
  for (const char* name : {"Left", "Mid", "Right"})
    SectionsTest_Add(list.get(), {lines.at(name).first, name, lines.at(name).second});
  check(list.get(), {"Left", "Mid", "Right"});
  // Takes the first line to the end: Left, Mid, Right becomes Mid, Right, Left.
  list->Move(0, 2);
  // The types must follow the move although the save in the check before has already asked for
  // them; an answer kept from that time would still begin with "SectThree".
  EXPECT_EQ(list->TypesGet(), "SectTwo,SectTwo,SectThree");
  check(list.get(), {"Mid", "Right", "Left"});
  // The arguments are compared the wrong way round, B with A, which sorts the names downwards:
  // Mid, Right, Left becomes Right, Mid, Left. It sorts the items directly and so bypasses the
  // list's own Move.
  list->Items()->Sort([](TkyxRTTI_Object_Default* A, TkyxRTTI_Object_Default* B) {
    return static_cast<TDataLine*>(B)->NameGet().compare(static_cast<TDataLine*>(A)->NameGet());
  });
  // The text is the same as before the sort, since two lines of the same class changed places.
  // Only the check after it, by name and points, can show that the new order was stored.
  EXPECT_EQ(list->TypesGet(), "SectTwo,SectTwo,SectThree");
  check(list.get(), {"Right", "Mid", "Left"});
  // Brings the last line to the front: Right, Mid, Left becomes Left, Right, Mid, and the types
  // change with it.
  list->Move(2, 0);
  EXPECT_EQ(list->TypesGet(), "SectThree,SectTwo,SectTwo");
  check(list.get(), {"Left", "Right", "Mid"});
}

// --- Writing ------------------------------------------------------------------------------

struct TSectionsTest_WriteCase {
  const char* What;
  std::vector<TSectionsTest_Line> Lines;
  // Starts with the cell above the X column, which is empty except where all the names are blank.
  std::vector<std::string> Header;  // the header cells
  std::vector<std::string> Rows;
};

// Each case gives the lines, the header cells and the finished rows. In the falling case Q has X
// 2, 1.5, 0.5 and 3: 2 shares the row of P, 1.5 and 0.5 get new rows right after it because a line
// does not go back to earlier rows, and 3 joins P's row again.
TEST(DataLines_Sections, WriterRowsAndHeaderTable) {
  const TDataLineClass two = TDataLine::StaticClass();
  const TDataLineClass three = TDataLine_SectionsTest3::StaticClass();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // In the tolerance case 100 + 5e-11 differs from 100 by less than 1e-10, so Q's 3 goes into the
  // row "100.0" and the slightly different X is not kept. 200.5 is far enough from 200 and gets a
  // row with an empty cell for P.
  const TSectionsTest_WriteCase cases[] = {
      {"the example: missing X values give empty cells",
       SectionsTest_Example(),
       {"", "A", "B"},
       {"100.0\t1.5\t", "200.0\t2.0\t-3.25", "300.0\t\t4.0"}},
      {"the mask's texts, and exact texts where the mask would lose the value",
       {{two, "V", {{1, 1}, {2, 0.5}, {3, -1234.56789}, {4, 0.000000000001}, {5, 0}, {6, -4.7e-12},
                    {7, 1234.56789012345}, {8, 1e300}}}},
       {"", "V"},
       {"1.0\t1.0", "2.0\t0.5", "3.0\t-1234.56789", "4.0\t1E-12", "5.0\t0.0", "6.0\t-4.7E-12",
        "7.0\t1234.56789012345", "8.0\t1" + std::string(300, '0') + ".0"}},
      {"not-a-number and the infinities",
       {{two, "V", {{1, nan}, {2, inf}, {3, -inf}}}},
       {"", "V"},
       {"1.0\tNAN", "2.0\tINF", "3.0\t-INF"}},
      {"a stored missing-value mark is an empty cell",
       {{two, "V", {{1, -2147483647.0}, {2, 2147483647.0}}}, {three, "W", {{1, -2147483647.0, 3}}}},
       {"", "V", "W,Magnitude", "W,Phase"},
       {"1.0\t\t\t3.0", "2.0\t2147483647.0\t\t"}},
      {"X values closer than 1e-10 share the row of the first",
       {{two, "P", {{100, 1}, {200, 2}}}, {two, "Q", {{100 + 5e-11, 3}, {200 - 5e-11, 4}, {200.5, 5}}}},
       {"", "P", "Q"},
       {"100.0\t1.0\t3.0", "200.0\t2.0\t4.0", "200.5\t\t5.0"}},
      {"a line whose X values fall gets rows after its previous target",
       {{two, "P", {{1, 1}, {2, 2}, {3, 3}}}, {two, "Q", {{2, 20}, {1.5, 15}, {0.5, 5}, {3, 30}}}},
       {"", "P", "Q"},
       {"1.0\t1.0\t", "2.0\t2.0\t20.0", "1.5\t\t15.0", "0.5\t\t5.0", "3.0\t3.0\t30.0"}},
      {"two- and three-slot lines side by side; a line without explicit name goes by its automatic name",
       {{two, "A", {{10, 1}}}, {three, "B", {{10, 2, 30}, {20, 3, 40}}}, {three, "", {{20, 4, 50}}}},
       {"", "A", "B,Magnitude", "B,Phase", "#3,Magnitude", "#3,Phase"},
       {"10.0\t1.0\t2.0\t30.0\t\t", "20.0\t\t3.0\t40.0\t4.0\t50.0"}},
      {"a name with CR and LF stays on the header line, so it cannot forge a marker",
       {{two, "x\r\n---END OF DATA---\ny", {{1, 1}}}},
       {"", "x  ---END OF DATA--- y"},
       {"1.0\t1.0"}},
      {"a name with a TAB or a quote is quoted",
       {{two, "a\tb", {{1, 1}}}, {two, "say \"hi\"", {{1, 2}}}},
       {"", "\"a\tb\"", "\"say \"\"hi\"\"\""},
       {"1.0\t1.0\t2.0"}},
      {"lines on interleaved grids: each X gets one row, in order",
       {{two, "P", {{1, 10}, {2, 20}, {3, 30}}}, {two, "Q", {{1.5, 15}, {2.5, 25}}},
        {two, "R", {{0.5, 5}, {2, 22}, {3.5, 35}}}},
       {"", "P", "Q", "R"},
       {"0.5\t\t\t5.0", "1.0\t10.0\t\t", "1.5\t\t15.0\t", "2.0\t20.0\t\t22.0", "2.5\t\t25.0\t",
        "3.0\t30.0\t\t", "3.5\t\t\t35.0"}},
      {"a falling line between rising ones on another grid",
       {{two, "P", {{1, 1}, {3, 3}, {5, 5}}}, {two, "Q", {{4, 40}, {2, 20}, {6, 60}}}, {two, "R", {{2, 200}, {4, 400}}}},
       {"", "P", "Q", "R"},
       {"1.0\t1.0\t\t", "2.0\t\t\t200.0", "3.0\t3.0\t\t", "4.0\t\t40.0\t400.0", "2.0\t\t20.0\t",
        "5.0\t5.0\t\t", "6.0\t\t60.0\t"}},
      {"a header blank after trimming gets a quoted X cell, so that it is not read as a blank line",
       {{two, " ", {{1, 1}}}, {two, "\r\n", {{1, 2}}}},
       {"\"\"", " ", "  "},
       {"1.0\t1.0\t2.0"}},
      {"a line without points has empty cells in every row",
       {{two, "A", {{1, 1}}}, {two, "B", {}}},
       {"", "A", "B"},
       {"1.0\t1.0\t"}},
  };
  for (const TSectionsTest_WriteCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto list = SectionsTest_ListOf(c.Lines);
    // Starts without any text, so no separating empty line is due and the begin marker is expected
    // at index 0.
    TStringList text;
    DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
    const std::vector<std::string> block = SectionsTest_Strings(text);
    // The checks below index from both ends of the block and need at least these five lines.
    ASSERT_GE(block.size(), 5u);
    EXPECT_EQ(block[0], CSectionsTest_Begin);
    EXPECT_EQ(block[1], "");
    std::string header;
    // Joins the cells with TABs: the cells "", "A" and "B" become a line that starts with a TAB,
    // which is how an empty X cell looks.
    for (size_t i = 0; i < c.Header.size(); ++i) header += (i > 0 ? "\t" : "") + c.Header[i];
    EXPECT_EQ(block[2], header);
    // The rows are compared as whole lines, so a missing trailing TAB counts as a difference: a
    // line without points still needs its empty cell in every row.
    EXPECT_EQ(SectionsTest_Rows(block), c.Rows);
    EXPECT_EQ(block[block.size() - 2], "");
    EXPECT_EQ(block.back(), CSectionsTest_End);
  }
}

// The rows the writer gives, merged as simply as possible: per line a cursor
// walks forward through a plain array of rows, and a new row is inserted
// where the scan stopped.
std::vector<std::string> SectionsTest_RowsByInsertion(const std::vector<TSectionsTest_Line>& ALines) {
  struct TRow {
    double X;
    std::vector<std::string> Cells;
  };
  size_t columns = 0;
  // Counts Y cells only: one for a two-slot line and two for anything else. That holds for the two
  // classes used with this function; a line of four slots would need another count here and in the
  // step below.
  for (const TSectionsTest_Line& line : ALines) columns += line.Class == TDataLine::StaticClass() ? 1 : 2;
  std::vector<TRow> rows;
  // Index of the current line's first Y cell within a row's Cells, moved on by one or two after
  // each line.
  size_t column = 0;
  for (const TSectionsTest_Line& line : ALines) {
    // Each line starts again at the first row, so its points can fall into rows that earlier lines
    // made.
    size_t cursor = 0;
    for (const std::vector<double>& point : line.Points) {
      size_t at = cursor;
      while (at < rows.size() && std::fabs(rows[at].X - point[0]) > CDataLinesSectionXTolerance &&
             rows[at].X <= point[0])
        ++at;
      // The scan can also stop because the next X is larger, so the distance is tested again to
      // tell a match from a place to insert. A new row begins with empty cells for all the lines.
      if (at == rows.size() || std::fabs(rows[at].X - point[0]) > CDataLinesSectionXTolerance)
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), TRow{point[0], std::vector<std::string>(columns)});
      // Slot 0 is the X value, so slot 1 goes to the line's first cell. The number texts come from
      // the shared DataPointValueToText; what this function checks independently is the placing,
      // not the formatting.
      for (size_t s = 1; s < point.size(); ++s) rows[at].Cells[column + s - 1] = DataPointValueToText(point[s]);
      // Moves past the row just used, so two points of one line never share a row, not even with
      // equal X values, and the points keep their order.
      cursor = at + 1;
    }
    column += line.Class == TDataLine::StaticClass() ? 1 : 2;
  }
  std::vector<std::string> out;
  for (const TRow& row : rows) {
    std::string text = DataPointValueToText(row.X);
    for (const std::string& cell : row.Cells) text += "\t" + cell;
    out.push_back(text);
  }
  return out;
}

// Lines on many different grids, rising, falling and with X values within
// the tolerance of another line's: the rows are those of merging by
// insertion.
TEST(DataLines_Sections, InterleavedGridsGiveTheRowsOfMergingByInsertion) {
  // The fixed seed gives the same lists in each run, so a reported round can be repeated.
  std::mt19937_64 random(51);
  std::uniform_int_distribution<int32_t> lineCount(1, 8);
  std::uniform_int_distribution<int32_t> pointCount(0, 30);
  std::uniform_int_distribution<int32_t> step(1, 7);
  // Drawn twice per line: a zero makes it a three-slot line, one in six, and a second draw picks
  // the order of its X values. The draws 0, 4 and 5 leave them rising.
  std::uniform_int_distribution<int32_t> kind(0, 5);
  for (int round = 0; round < 40; ++round) {
    std::vector<TSectionsTest_Line> lines;
    const int32_t n = lineCount(random);
    for (int32_t i = 0; i < n; ++i) {
      const bool three = kind(random) == 0;
      TSectionsTest_Line line{three ? TDataLine_SectionsTest3::StaticClass() : TDataLine::StaticClass(),
                              "L" + std::to_string(i), {}};
      const int32_t points = pointCount(random);
      const int32_t lineStep = step(random);
      const int32_t order = kind(random);
      for (int32_t k = 0; k < points; ++k) {
        double x = static_cast<double>(k * lineStep) + 0.25 * static_cast<double>(i % 4);
        if (order == 1) x = -x;                          // falling
        if (order == 2) x += (k % 2 == 0 ? 3e-11 : 0);   // within the tolerance of another line's X
        // Whole numbers from 0 to 19 in no order and with repeats, which brings in equal X values
        // within one line.
        if (order == 3) x = static_cast<double>(random() % 20);  // anywhere
        std::vector<double> point{x, static_cast<double>(i * 1000 + k)};
        if (three) point.push_back(static_cast<double>(-k));
        line.Points.push_back(point);
      }
      lines.push_back(line);
    }
    SCOPED_TRACE(round);
    auto list = SectionsTest_ListOf(lines);
    TStringList text;
    DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
    EXPECT_EQ(SectionsTest_Rows(SectionsTest_Strings(text)), SectionsTest_RowsByInsertion(lines));
  }
}

// Names that are blank, or become blank on the header line, leave every
// line its first row when the block is read back.
TEST(DataLines_Sections, BlankNamesKeepEveryRowThroughARoundTrip) {
  const TDataLineClass two = TDataLine::StaticClass();
  const std::vector<TSectionsTest_Line> lines = {{two, "   ", {{1, 10}, {2, 20}, {3, 30}}},
                                                 {two, "\r\n", {{1, 5}, {3, 7}}}};
  // All names are blank here, so the header would be too. The reader skips blank lines before the
  // header; without the writer's quoted X cell it would skip this one and take the first row, X =
  // 1, for the header.
  auto list = SectionsTest_ListOf(lines);
  TStringList text;
  DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  auto back = SectionsTest_Shape(lines);
  // The text is read straight from the writer, without the cutter in between.
  DataLinesSectionRead(back.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(DataPointsTestGet(back->ItemGet(static_cast<int32_t>(i))->DataPointsGet()), lines[i].Points) << i;
}

// An empty list writes nothing, not even the markers; reading that text
// keeps the lines' points and runs no name refresh.
TEST(DataLines_Sections, EmptyListWritesNothingAndReadingThatTextChangesNothing) {
  auto empty = SectionsTest_List();
  TStringList text;
  // Some text to begin with, so that an added separator line would show as well as added markers.
  text.Add("Tool.Caption=x");
  DataLinesSectionWrite(empty.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  EXPECT_EQ(SectionsTest_Strings(text), std::vector<std::string>{"Tool.Caption=x"});

  auto list = SectionsTest_ListOf(SectionsTest_Example());
  // Without an explicit name the line would announce "Name" in a refresh, so the recorder would
  // notice if the read ran one.
  list->ItemGet(0)->NameSet("");
  std::unique_ptr<TSectionsTest_Recorder> recorder(Create<TSectionsTest_Recorder>());
  recorder->Observe(list.get());
  recorder->Observe(list->ItemGet(0));
  DataLinesSectionRead(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  TStringList nothing;
  // The second way to have no block: a text without any lines, after one that merely lacks the
  // begin marker.
  DataLinesSectionRead(list.get(), &nothing, CSectionsTest_Begin, CSectionsTest_End);
  EXPECT_TRUE(recorder->Names.empty());
  EXPECT_FALSE(list->PropertyChangeNotifications()->Locked());
  EXPECT_EQ(DataPointsTestGet(list->ItemGet(0)->DataPointsGet()), (TSectionsTest_Points{{100, 1.5}, {200, 2}}));
}

// A selector stores and fills a second set of points of each line, and
// leaves the lines' own points alone.
TEST(DataLines_Sections, SelectorWritesAndReadsTheSelectedPoints) {
  auto list = SectionsTest_ListOf(SectionsTest_Example());
  // The second sets are created without an owner and held by this vector; the lines know nothing
  // of them.
  std::vector<std::unique_ptr<TDataPoints>> second;
  for (int32_t i = 0; i < list->CountGet(); ++i) second.emplace_back(Create<TDataPoints>(nullptr));
  DataPointsTestSet(second[0].get(), {{1, 10}});
  DataPointsTestSet(second[1].get(), {{2, 20}});
  // Finds the set by the line's place in the list and captures by reference, so list and vector
  // must live as long as the selector and the order must not change.
  const TDataLinesDataPointsSelector select = [&](TDataLine* ALine) {
    return second[static_cast<size_t>(list->IndexOf(ALine))].get();
  };
  TStringList text;
  DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End, select);
  EXPECT_EQ(SectionsTest_Rows(SectionsTest_Strings(text)), (std::vector<std::string>{"1.0\t10.0\t", "2.0\t\t20.0"}));

  // Emptied first, so that the points found after the read can only come from the text.
  DataPointsTestSet(second[0].get(), {});
  DataPointsTestSet(second[1].get(), {});
  DataLinesSectionRead(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End, select);
  EXPECT_EQ(DataPointsTestGet(second[0].get()), (TSectionsTest_Points{{1, 10}}));
  EXPECT_EQ(DataPointsTestGet(second[1].get()), (TSectionsTest_Points{{2, 20}}));
  // The points of the line itself are those of the example still, although {1, 10} was read for it
  // through the selector.
  EXPECT_EQ(DataPointsTestGet(list->ItemGet(0)->DataPointsGet()), (TSectionsTest_Points{{100, 1.5}, {200, 2}}));
}

// --- Cutting ---------------------------------------------------------------------------------

struct TSectionsTest_ExtractCase {
  const char* What;
  std::vector<std::string> Text;
  // What must remain in the text, and after it what must have moved, markers included.
  std::vector<std::string> Left;
  std::vector<std::string> Moved;
};

TEST(DataLines_Sections, SectionExtractTable) {
  // Two cases look alike but differ. Without an end marker the block runs to the end of the text.
  // With an end marker that stands before the begin marker nothing moves, although no end marker
  // follows: its presence earlier in the text decides.
  const TSectionsTest_ExtractCase cases[] = {
      {"a block between other lines",
       {"a=1", "", "---DATA---", "", "\tA", "1.0\t2.0", "", "---END OF DATA---", "b=2"},
       {"a=1", "", "b=2"},
       {"---DATA---", "", "\tA", "1.0\t2.0", "", "---END OF DATA---"}},
      {"markers in another letter case",
       {"x", "---data---", "1.0", "---End Of Data---"},
       {"x"},
       {"---data---", "1.0", "---End Of Data---"}},
      {"no end marker: to the end of the text",
       {"x", "---DATA---", "1.0\t2.0", ""},
       {"x"},
       {"---DATA---", "1.0\t2.0", ""}},
      {"no begin marker: nothing moves", {"x", "1.0", "---END OF DATA---"}, {"x", "1.0", "---END OF DATA---"}, {}},
      {"the end marker before the begin marker: nothing moves",
       {"---END OF DATA---", "x", "---DATA---", "1.0"},
       {"---END OF DATA---", "x", "---DATA---", "1.0"},
       {}},
      {"only the first block moves",
       {"---DATA---", "1", "---END OF DATA---", "---DATA---", "2", "---END OF DATA---"},
       {"---DATA---", "2", "---END OF DATA---"},
       {"---DATA---", "1", "---END OF DATA---"}},
  };
  for (const TSectionsTest_ExtractCase& c : cases) {
    SCOPED_TRACE(c.What);
    TStringList text;
    SectionsTest_StringsSet(text, c.Text);
    TStringList moved;
    // Content from before must be gone after the call, even in the cases where nothing moves and
    // the expected result is empty.
    moved.Add("old content");
    SectionExtract(&text, &moved, CSectionsTest_Begin, CSectionsTest_End);
    EXPECT_EQ(SectionsTest_Strings(text), c.Left);
    EXPECT_EQ(SectionsTest_Strings(moved), c.Moved);
    TStringList again;
    SectionsTest_StringsSet(again, c.Text);
    // With no target the block is simply dropped; the text left over must be the same as when the
    // lines are moved.
    SectionExtract(&again, nullptr, CSectionsTest_Begin, CSectionsTest_End);
    EXPECT_EQ(SectionsTest_Strings(again), c.Left);
  }
}

// Cutting the block out of a plain-text store's lines, after a lookup that
// indexed the keys: the keys after the block are found at their new places
// and a write replaces the right line.
TEST(DataLines_Sections, SectionExtractFromAPlainTextStoreKeepsItsKeysFound) {
  TPlainText text;
  SectionsTest_StringsSet(*text.Lines(), {"a=1", "---DATA---", "", "h", "1.0\t2.0", "", "---END OF DATA---", "b=2",
                                          "c=3"});
  // Looks up the last key, which stands behind the block at index 8 and has to be found at index 2
  // after the cut.
  EXPECT_EQ(text.ReadString("", "c", "none"), "3");
  TStringList moved;
  SectionExtract(text.Lines(), &moved, CSectionsTest_Begin, CSectionsTest_End);
  EXPECT_EQ(SectionsTest_Strings(moved),
            (std::vector<std::string>{"---DATA---", "", "h", "1.0\t2.0", "", "---END OF DATA---"}));
  EXPECT_EQ(text.ReadString("", "b", "none"), "2");
  EXPECT_EQ(text.ReadString("", "c", "none"), "3");
  // Before the cut this key stood at index 7, now it stands at index 1. Writing through the old
  // position would miss the line, so the whole text is compared afterwards.
  text.WriteString("", "b", "22");
  EXPECT_EQ(SectionsTest_Strings(*text.Lines()), (std::vector<std::string>{"a=1", "b=22", "c=3"}));
}

// --- Reading ---------------------------------------------------------------------------------

struct TSectionsTest_ReadCase {
  const char* What;
  std::vector<std::string> Text;
  // One entry for each of the three lines in order; an empty entry means that the line ends with
  // no points.
  std::vector<TSectionsTest_Points> Expected;  // per line of the fixture
};

// A line store that is no string list: the reader takes copies of its
// lines instead of reading them in place.
class TSectionsTest_Lines : public TStrings {
public:
  explicit TSectionsTest_Lines(std::vector<std::string> ALines) : FLines(std::move(ALines)) {}
  int32_t Count() const override { return static_cast<int32_t>(FLines.size()); }
  // The at() call throws for an index outside the lines, so a reader that runs past the end fails
  // the test.
  std::string Strings(int32_t AIndex) const override { return FLines.at(static_cast<size_t>(AIndex)); }
  void Insert(int32_t AIndex, const std::string& AValue) override {
    FLines.insert(FLines.begin() + AIndex, AValue);
  }
  void Delete(int32_t AIndex) override { FLines.erase(FLines.begin() + AIndex); }
  void Clear() override { FLines.clear(); }

private:
  std::vector<std::string> FLines;
};

// Several blocks removed in one pass against the same blocks cut out one
// after the other: hand cases where the order matters, then seeded texts of
// marker lines (letter case varied) and other lines, from a string list and
// from another line store. The last block shares its markers with the
// first two.
TEST(DataLines_Sections, SectionsExtractAgreesWithExtractingInTurn) {
  // The order of this array is the order of removal. The last entry begins like the second and
  // ends like the first, so what it finds depends on what those two have taken away already.
  const TSectionMarkers blocks[] = {{"<A", "A>"}, {"<B", "B>"}, {"<C", "C>"}, {"<B", "A>"}};
  // The reference result: one SectionExtract per block, each working on what the one before left.
  // The text is taken by value because the line store moves it in.
  const auto inTurn = [&](std::vector<std::string> AText) {
    TSectionsTest_Lines lines(std::move(AText));
    for (const TSectionMarkers& block : blocks)
      SectionExtract(&lines, nullptr, std::string(block.Begin), std::string(block.End));
    return SectionsTest_Strings(lines);
  };
  const auto onePass = [&](const std::vector<std::string>& AText, bool AStringList) {
    TStringList list;
    TSectionsTest_Lines other(AText);
    // Only chooses which of the two stores is used; both are filled so that one check can serve a
    // string list and the other store.
    TStrings& lines = AStringList ? static_cast<TStrings&>(list) : other;
    if (AStringList) SectionsTest_StringsSet(list, AText);
    SectionsExtract(&lines, blocks);
    return SectionsTest_Strings(lines);
  };
  struct TCase {
    const char* What;
    std::vector<std::string> Text;
    std::vector<std::string> Left;
  };
  // In the third case the first removal takes "<A", "B>" and "A>", which leaves "<B", "x" and "y".
  // The second block has lost its end marker by then and runs to the end, so nothing remains. A
  // single pass that used the original position of "B>" would leave too much.
  const TCase cases[] = {
      {"blocks in another order than removed", {"x", "<C", "3", "C>", "<a", "1", "a>", "<B", "B>", "y"}, {"x", "y"}},
      {"a block inside an earlier one goes with it", {"<A", "<B", "2", "B>", "A>", "<B", "3", "B>", "z"}, {"z"}},
      {"an end marker removed with an earlier block: the later block runs to the end",
       {"<B", "x", "<A", "B>", "A>", "y"},
       {}},
      {"the end marker before the begin marker leaves the block",
       {"C>", "<C", "c", "<A", "A>"},
       {"C>", "<C", "c"}},
      {"no marker at all", {"a", "", "b"}, {"a", "", "b"}},
      {"an empty text", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The expected text is also checked against the removal in turn, so the hand-written cases and
    // the reference used for the random texts confirm each other.
    EXPECT_EQ(inTurn(c.Text), c.Left);
    EXPECT_EQ(onePass(c.Text, true), c.Left);
    EXPECT_EQ(onePass(c.Text, false), c.Left);
  }
  // Most pieces are markers, some in the other letter case; "<D" belongs to no block and must be
  // treated like ordinary text. So few different pieces make nested, crossing and missing markers
  // frequent.
  const char* const pieces[] = {"<A", "A>", "<b", "b>", "<C", "c>", "<a", "B>", "x", "", "<D"};
  std::mt19937 random(17);
  for (int32_t round = 0; round < 3000; ++round) {
    // Lengths from 0 to 13, so the empty text comes up as well.
    std::vector<std::string> text(random() % 14);
    for (std::string& line : text) line = pieces[random() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::vector<std::string> expected = inTurn(text);
    // ASSERT ends the test at the first difference, and the trace above prints the text that
    // caused it.
    ASSERT_EQ(onePass(text, true), expected);
    ASSERT_EQ(onePass(text, false), expected);
  }
}

// The fixture of the reading table: a two-slot line, a three-slot line
// (missing phase -90), a two-slot line. Each text is read from a string
// list and from another line store.
TEST(DataLines_Sections, ReaderTable) {
  const TDataLineClass two = TDataLine::StaticClass();
  const TDataLineClass three = TDataLine_SectionsTest3::StaticClass();
  // A full row has five cells: X, one for A, two for B and one for C. The reader must know the
  // slot counts from these lines, as most headers in the table are just "h".
  const std::vector<TSectionsTest_Line> shape = {{two, "A", {}}, {three, "B", {}}, {two, "C", {}}};
  // In the row "1.0", empty, "3.0", empty, "5.0", line A gets no point as its only Y cell is
  // empty, B gets {1, 3, -90} with the phase default, and C gets {1, 5}. In "3.0", empty, empty,
  // "8.0" B gets {3, 0, 8}, and C, whose cell is missing altogether, gets none.
  const TSectionsTest_ReadCase cases[] = {
      {"every cell given",
       {"---DATA---", "", "\tA\tB,Magnitude\tB,Phase\tC", "1.0\t2.0\t3.0\t4.0\t5.0", "", "---END OF DATA---"},
       {{{1, 2}}, {{1, 3, 4}}, {{1, 5}}}},
      {"empty cells: no point where all of a line's Y cells are empty, defaults where some are",
       {"---DATA---", "", "h", "1.0\t\t3.0\t\t5.0", "2.0\t7.0\t\t\t", "3.0\t\t\t8.0", "", "---END OF DATA---"},
       {{{2, 7}}, {{1, 3, -90}, {3, 0, 8}}, {{1, 5}}}},
      {"short rows: the missing cells are missing values",
       {"---DATA---", "", "h", "1.0\t2.0", "2.0\t2.0\t3.0", "", "---END OF DATA---"},
       {{{1, 2}, {2, 2}}, {{2, 3, -90}}, {}}},
      {"NAN, INF, the missing-value mark and text read as missing; -2147483647 is a value",
       {"---DATA---", "", "h", "1.0\tNAN\tINF\t-INF\t2147483647", "2.0\tabc\t-2147483647\t1E-12\t2147483647.0",
        "", "---END OF DATA---"},
       {{}, {{2, -2147483647, 1e-12}}, {}}},
      {"no end marker: rows to the end of the text, empty lines there skipped",
       {"x=1", "---DATA---", "", "h", "1.0\t2.0\t3.0\t4.0\t5.0", "", "", "2.0\t6.0"},
       {{{1, 2}, {2, 6}}, {{1, 3, 4}}, {{1, 5}}}},
      {"blank lines and a repeated begin marker before the header; blanks before the end marker",
       {"---DATA---", "  ", "---DATA---", "", "h", "1.0\t2.0", " ", "\t", "---end of data---", "9.0\t9.0"},
       {{{1, 2}}, {}, {}}},
      {"a header only gives every line no points", {"---DATA---", "", "h", "", "---END OF DATA---"}, {{}, {}, {}}},
      {"no header: the block ends at its end marker, the line after it is no row",
       {"---DATA---", "", "---END OF DATA---", "5.0\t6.0\t7.0\t8.0\t9.0", "6.0\t1.0"},
       {{}, {}, {}}},
      {"a trailing TAB, a CR left at a row's end, an empty line between rows",
       {"---DATA---", "", "h", "1.0\t2.0\t\t\t", "2.0\t3.0\t4.0\t5.0\t6.0\r", "", "3.0\t7.0", "",
        "---END OF DATA---"},
       {{{1, 2}, {2, 3}, {3, 7}}, {{2, 4, 5}}, {{2, 6}}}},
      {"17 significant digits, exponents, a denormal, the largest double; nan and inf in small letters",
       {"---DATA---", "", "h",
        "20.271662666681316\t-19.989999999999998\t1E-12\t4.9406564584124654E-324\t1.7976931348623157E308",
        "30\tnan\t-inf\t1e5\t-1.5e-3", "", "---END OF DATA---"},
       {{{20.271662666681316, -19.989999999999998}},
        {{20.271662666681316, 1e-12, 4.9406564584124654e-324}, {30, 0, 1e5}},
        {{20.271662666681316, 1.7976931348623157e308}, {30, -1.5e-3}}}},
      {"quoted cells and blanks around numbers",
       {"---DATA---", "", "h", " 1.5 \t\"2.0\"\t\"x\"\"y\"\t 4.0", "", "---END OF DATA---"},
       {{{1.5, 2}}, {{1.5, 0, 4}}, {}}},
  };
  for (const TSectionsTest_ReadCase& c : cases) {
    for (const bool stringList : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (stringList ? " (string list)" : " (other line store)"));
      auto list = SectionsTest_Shape(shape);
      // The third line starts with points of its own. The read must replace them, also by nothing,
      // so the cases that expect no points for C check that old ones do not survive.
      DataPointsTestSet(list->ItemGet(2)->DataPointsGet(), {{99, 99}, {98, 98}, {97, 97}});
      TStringList text;
      SectionsTest_StringsSet(text, c.Text);
      TSectionsTest_Lines lines(c.Text);
      DataLinesSectionRead(list.get(), stringList ? static_cast<TStrings*>(&text) : &lines, CSectionsTest_Begin,
                           CSectionsTest_End);
      for (int32_t i = 0; i < list->CountGet(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DataPointsTestGet(list->ItemGet(i)->DataPointsGet()), c.Expected[static_cast<size_t>(i)]);
        // The line's own answer about being empty must agree with the points found, also after
        // points were taken away by the read.
        EXPECT_EQ(list->ItemGet(i)->IsEmptyGet(), c.Expected[static_cast<size_t>(i)].empty());
      }
      // Checked in each case, since a lock left behind would silence later changes of the list.
      EXPECT_FALSE(list->PropertyChangeNotifications()->Locked());
    }
  }
}

// A successful read ends with the automatic-name refresh: "Name" from each
// line without an explicit name, once the list is unlocked.
TEST(DataLines_Sections, ReadEndsWithAnAutomaticNameRefresh) {
  auto list = SectionsTest_ListOf({{TDataLine::StaticClass(), "", {{1, 1}}}, {TDataLine::StaticClass(), "", {{2, 2}}}});
  TStringList text;
  DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  // Created only after the lines are set up and written, so it records what the read announces and
  // nothing earlier.
  std::unique_ptr<TSectionsTest_Recorder> recorder(Create<TSectionsTest_Recorder>());
  recorder->Observe(list->ItemGet(0));
  recorder->Observe(list->ItemGet(1));
  DataLinesSectionRead(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
  int names = 0;
  // A read may announce other properties too, so only "Name" is counted. The recorder does not
  // keep the sender; the two expected are a total over both lines.
  for (const std::string& name : recorder->Names) names += name == "Name" ? 1 : 0;
  EXPECT_EQ(names, 2);
  EXPECT_EQ(list->ItemGet(0)->NameGet(), "#1");
  EXPECT_EQ(list->ItemGet(1)->NameGet(), "#2");
  EXPECT_FALSE(list->PropertyChangeNotifications()->Locked());
}

// A row whose X is no number fails the read: every line keeps its points,
// nothing is announced and the list's notifications work again afterwards.
TEST(DataLines_Sections, NonNumberXFailsAndKeepsEveryLinesPointsAndTheNotifications) {
  // Each text fails in its own way: letters, an empty cell, a comma as decimal sign, a second
  // point, a number with a letter behind it and an exponent without digits. A number that is only
  // good at its start must not be accepted in part.
  for (const char* badX : {"abc", "", "1,5", "1.5.5", "9007199254740993.5x", "1e"}) {
    SCOPED_TRACE(badX);
    auto list = SectionsTest_ListOf({{TDataLine::StaticClass(), "A", {{5, 50}}},
                                     {TDataLine_SectionsTest3::StaticClass(), "B", {{6, 60, 600}, {7, 70, 700}}}});
    std::unique_ptr<TSectionsTest_Recorder> recorder(Create<TSectionsTest_Recorder>());
    recorder->Observe(list.get());
    for (int32_t i = 0; i < list->CountGet(); ++i) recorder->Observe(list->ItemGet(i));
    TStringList text;
    // The first row is valid and the bad one comes second. A reader that stored points row by row
    // would already have changed the lines when it fails, which the comparisons below would show.
    SectionsTest_StringsSet(text, {"---DATA---", "", "h", "1.0\t2.0\t3.0\t4.0", std::string(badX) + "\t2.0\t3.0\t4.0",
                                   "", "---END OF DATA---"});
    EXPECT_THROW(DataLinesSectionRead(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End), EConvertError);
    EXPECT_EQ(DataPointsTestGet(list->ItemGet(0)->DataPointsGet()), (TSectionsTest_Points{{5, 50}}));
    EXPECT_EQ(DataPointsTestGet(list->ItemGet(1)->DataPointsGet()),
              (TSectionsTest_Points{{6, 60, 600}, {7, 70, 700}}));
    // The read failed, so neither the list nor a line may have announced anything, including when
    // the lock was released.
    EXPECT_TRUE(recorder->Names.empty());
    EXPECT_FALSE(list->PropertyChangeNotifications()->Locked());
    // Announces a made-up property to prove that the lock is really gone. The recorder must then
    // hold just this name, so nothing held back during the failed read arrives with it.
    list->PropertyChanged("Probe");
    EXPECT_EQ(recorder->Names, std::vector<std::string>{"Probe"});
  }
}

// --- Round trip --------------------------------------------------------------------------------

// Random lists (1-6 lines of 2-4 slots, random subsets of shared X values,
// values from 1e-300 to 1e300 of either sign, zeros, NaN and infinities):
// read back, a finite value lies within max(5e-11, 1e-15 |x|) of the
// written one (zero only from zero), not-a-number and the infinities are
// missing values, and a line gets no point where all its Y values are.
class TDataPoints_SectionsTest4 : public TDataPoints {
  KYX_DECLARE_CLASS(TDataPoints_SectionsTest4, TDataPoints)
public:
  using TDataPoints::TDataPoints;
  // Three Y cells per line, more than the other classes here have; slot names and defaults stay
  // those of TDataPoints.
  int32_t DataSlotsCountGet() const override { return 4; }
};
KYX_IMPLEMENT_CLASS(TDataPoints_SectionsTest4) { DataLinesFactoryDescribe(b); }

class TDataLine_SectionsTest4 : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_SectionsTest4, TDataLine)
public:
  using TDataLine::TDataLine;
  TDataPointsClass DataPointsClassGet() const override { return TDataPoints_SectionsTest4::StaticClass(); }
};
KYX_IMPLEMENT_CLASS(TDataLine_SectionsTest4) { DataLinesFactoryDescribe(b); }

// One draw in twenty each gives not-a-number, plus infinity, minus infinity and zero. The other
// sixteen give ordinary numbers, so rows with some missing cells are common, and two-slot lines
// also lose whole points.
double SectionsTest_RandomValue(std::mt19937_64& ARandom) {
  std::uniform_int_distribution<int> kind(0, 19);
  switch (kind(ARandom)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return std::numeric_limits<double>::infinity();
    case 2:
      return -std::numeric_limits<double>::infinity();
    case 3:
      return 0.0;
    default: {
      // The exponent is drawn evenly, not the value; otherwise nearly all numbers would lie close
      // to 1e300. An exponent of 2.5, for example, gives about 316.2.
      std::uniform_real_distribution<double> exponent(-300, 300);
      std::uniform_int_distribution<int> sign(0, 1);
      return (sign(ARandom) ? -1.0 : 1.0) * std::pow(10.0, exponent(ARandom));
    }
  }
}

// AWritten must be finite; the caller has put defaults in place of other values. The zero tests
// come first because 1e-300 read as 0 would lie well within the absolute limit.
bool SectionsTest_ValueClose(double AWritten, double ARead) {
  if (AWritten == 0) return ARead == 0;
  if (ARead == 0) return false;
  // The absolute limit counts up to about 50000, where 1e-15 times the value reaches 5e-11; above
  // that the relative one takes over. For 1 the allowance is 5e-11, for 1e300 it is 1e285.
  return std::fabs(ARead - AWritten) <= std::max(5e-11, 1e-15 * std::fabs(AWritten));
}

TEST(DataLines_Sections, RoundTripOfRandomListsKeepsEveryFiniteValue) {
  // The order matters below: an index from 0 to 2 picks the class, and the comparisons with the
  // first two entries give 2, 3 or 4 slots.
  const TDataLineClass classes[] = {TDataLine::StaticClass(), TDataLine_SectionsTest3::StaticClass(),
                                    TDataLine_SectionsTest4::StaticClass()};
  std::mt19937_64 random(20261215);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    // Shared X values, ascending and more than 1e-10 apart.
    std::vector<double> xs;
    // The smallest step, 1e-6, is far above the row tolerance of 1e-10, so two different X values
    // cannot fall into one row.
    std::uniform_real_distribution<double> step(1e-6, 1e3);
    double x = std::uniform_real_distribution<double>(-1e3, 1e3)(random);
    for (int k = 0; k < 40; ++k) xs.push_back(x += step(random));
    std::vector<TSectionsTest_Line> lines(std::uniform_int_distribution<size_t>(1, 6)(random));
    for (TSectionsTest_Line& line : lines) {
      line.Class = classes[std::uniform_int_distribution<int>(0, 2)(random)];
      const size_t slots = line.Class == classes[0] ? 2 : line.Class == classes[1] ? 3 : 4;
      for (double px : xs) {
        // Leaves out about a third of the X values for each line, so the lines have different
        // grids and the rows get empty cells.
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0) continue;
        std::vector<double> point{px};
        for (size_t s = 1; s < slots; ++s) point.push_back(SectionsTest_RandomValue(random));
        line.Points.push_back(point);
      }
    }
    auto list = SectionsTest_ListOf(lines);
    TStringList text;
    DataLinesSectionWrite(list.get(), &text, CSectionsTest_Begin, CSectionsTest_End);
    auto back = SectionsTest_Shape(lines);
    DataLinesSectionRead(back.get(), &text, CSectionsTest_Begin, CSectionsTest_End);

    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      // Taken from the loaded line, as the expected values need the slot defaults of its own
      // points class.
      const TDataPoints* points = back->ItemGet(static_cast<int32_t>(i))->DataPointsGet();
      // The expected points: rows where the line has at least one finite Y.
      TSectionsTest_Points expected;
      for (const std::vector<double>& point : lines[i].Points) {
        std::vector<double> e{point[0]};
        bool any = false;
        for (size_t s = 1; s < point.size(); ++s) {
          const bool finite = std::isfinite(point[s]);
          any = any || finite;
          // A missing value beside a finite one comes back as the slot's default. A three-slot
          // point with 5 and an infinity is expected as {x, 5, -90}, and one with NaN and 5 as {x,
          // 0, 5}.
          e.push_back(finite ? point[s] : points->ValueGetDefault(static_cast<int32_t>(s)));
        }
        // A point whose Y values are all missing leaves only empty cells, which the reader cannot
        // tell from a line that has no point at that X, so none is expected.
        if (any) expected.push_back(e);
      }
      const TSectionsTest_Points got = DataPointsTestGet(points);
      // Must stop on a difference, since the loop below uses one index for both vectors.
      ASSERT_EQ(got.size(), expected.size());
      for (size_t k = 0; k < got.size(); ++k) {
        // Starts at slot 0, so the X values are held to the same closeness as the Y values.
        for (size_t s = 0; s < got[k].size(); ++s) {
          EXPECT_TRUE(SectionsTest_ValueClose(expected[k][s], got[k][s]))
              << "point " << k << " slot " << s << ": " << expected[k][s] << " read as " << got[k][s];
        }
      }
    }
  }
}

}  // namespace
}  // namespace kyx
