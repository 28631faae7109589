// The storage of a graph's comments and of the links of block comments:
// the keys against a committed plain-text file, round trips through the
// plain-text and XML back ends, the limits on stored counts, comments that
// cannot be read or written, and unknown classes.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Graph/kyxGraphComment_Range.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_ClassHandlers.h"
#include "lib/Graph/kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {

// A block comment that refuses to be written while Refuse is set, and to
// be read with a Refusal other than 0.
class TStorageTestRefusingComment : public TkyxGraphComment_BlockFloat {
  KYX_DECLARE_CLASS(TStorageTestRefusingComment, TkyxGraphComment_BlockFloat)
public:
  explicit TStorageTestRefusingComment(TPersistent* AOwner) : TkyxGraphComment_BlockFloat(AOwner) {}
  int32_t Refusal() const {
    if (Refuse) throw Exception("Refused to be stored");
    return 0;
  }
  void RefusalSet(int32_t AValue) {
    if (AValue != 0) throw Exception("Refused to be read");
  }
  bool Refuse = false;
};

KYX_IMPLEMENT_CLASS(TStorageTestRefusingComment) {
  b.Prop("Refusal", &TStorageTestRefusingComment::Refusal, &TStorageTestRefusingComment::RefusalSet);
}

namespace {

constexpr const char* CListName = "Comments";

class GraphStorageTest : public ::testing::Test {
protected:
  // Stored block comments are made by their registered class name.
  static void SetUpTestSuite() { GraphTestUnitInitialize("kyxGraphComment_BlockFloat"); }

  GraphStorageTest() {
    FGraph = Create<TkyxGraph>(nullptr);
    FGraph->IDSet("G1");
    FOther = Create<TkyxGraph>(nullptr);
  }
  ~GraphStorageTest() override {
    delete FOther;
    delete FGraph;
  }

  static TkyxGraphComments* CommentsOf(TkyxGraph* AGraph) { return AGraph->Comments()->GraphCommentsGet(); }

  template <class T = TkyxGraphComment_BlockFloat>
  static T* BlockAdd(TkyxGraph* AGraph, const std::string& AText, double AX, double AY, const std::string& AGraphID) {
    auto* block = Create<T>(AGraph);
    CommentsOf(AGraph)->Append(block, AGraphID);
    block->TextSet(AText);
    block->Data_XSet(AX);
    block->Data_YSet(AY);
    return block;
  }
  static TkyxGraphComment_Link* LinkAdd(TkyxGraphComment_BlockFloat* ABlock, double AX, double AY) {
    auto* link = Create<TkyxGraphComment_Link>(ABlock->Owner());
    link->LinksSet(ABlock->LinksGet());
    ABlock->LinksGet()->Append(link);
    link->LinkEndXSet(AX);
    link->LinkEndYSet(AY);
    return link;
  }

  // The list as plain-text lines (unsorted, as the handlers wrote them).
  static std::vector<std::string> PlainLines(TObject* AList, const std::string& AName = CListName) {
    TPlainText text;
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, AList, AName, "");
    std::vector<std::string> lines;
    for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
    return lines;
  }
  static void PlainLoad(const std::vector<std::string>& ALines, TObject* AList, const std::string& AName = CListName) {
    TPlainText text;
    for (const std::string& line : ALines) text.Lines()->Add(line);
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, AList, AName, "");
  }
  // The lines with the value of the line whose key is AKey replaced.
  static std::vector<std::string> LineSet(std::vector<std::string> ALines, const std::string& AKey,
                                          const std::string& AValue) {
    bool found = false;
    for (std::string& line : ALines)
      if (line.compare(0, AKey.size() + 1, AKey + "=") == 0) {
        line = AKey + "=" + AValue;
        found = true;
      }
    if (!found) ALines.push_back(AKey + "=" + AValue);
    return ALines;
  }

  // Two block comments, the second with two links.
  void TwoCommentsMake() {
    BlockAdd(FGraph, "Low end", 40, -20, "G1");
    auto* peak = BlockAdd(FGraph, "Resonance", 1000, -6, "G7");
    peak->WidthSet(120);
    LinkAdd(peak, 2000, -12);
    LinkAdd(peak, 500, 3.25);
  }

  TkyxGraph* FGraph = nullptr;
  TkyxGraph* FOther = nullptr;
};

TEST_F(GraphStorageTest, AListWithoutCommentsWritesNothingAndLoadingNoCountEmptiesTheList) {
  EXPECT_TRUE(PlainLines(CommentsOf(FGraph)).empty());
  BlockAdd(FOther, "Old", 1, 1, "G2");
  PlainLoad({}, CommentsOf(FOther));
  EXPECT_EQ(CommentsOf(FOther)->Count(), 0);
}

// The keys of a block comment with two links, against the committed file
// (sorted, as the plain-text back end writes files).
TEST_F(GraphStorageTest, ABlockCommentWithTwoLinksIsWrittenUnderTheCommittedKeys) {
  auto* block = BlockAdd(FGraph, "Resonance", 1000, -6, "G1");
  block->WidthSet(120);
  // In pixels, so that the file does not follow the screen's resolution.
  block->FontGet()->SetHeight(-11);
  LinkAdd(block, 2000, -12);
  LinkAdd(block, 500, 3.25);
  test::TTestTempFolder folder;
  const std::string path = folder / "comments.txt";
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, CommentsOf(FGraph), CListName, path, "");
  std::ifstream written(path, std::ios::binary);
  std::ifstream golden(std::string(KYX_TEST_DATA_DIR) + "/graph_comments_block_two_links.txt", std::ios::binary);
  ASSERT_TRUE(golden.good());
  const std::string writtenText{std::istreambuf_iterator<char>(written), {}};
  const std::string goldenText{std::istreambuf_iterator<char>(golden), {}};
  EXPECT_EQ(writtenText, goldenText);
}

TEST_F(GraphStorageTest, RoundTripsKeepClassesOrderGraphIdsAndLinksInBothBackEnds) {
  TwoCommentsMake();
  for (const bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    // What the target held before is replaced.
    BlockAdd(FOther, "Old", 1, 1, "G2");
    test::TTestTempFolder folder;
    if (xml) {
      const std::string path = folder / "comments.xml";
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, CommentsOf(FGraph), CListName, path, "", false);
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, CommentsOf(FOther), CListName, path, "", false);
    } else {
      const std::string path = folder / "comments.txt";
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, CommentsOf(FGraph), CListName, path, "");
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, CommentsOf(FOther), CListName, path, "");
    }
    TkyxGraphComments* loaded = CommentsOf(FOther);
    ASSERT_EQ(loaded->Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      auto* source = static_cast<TkyxGraphComment_BlockFloat*>(CommentsOf(FGraph)->ItemGet(i));
      auto* made = dynamic_cast<TkyxGraphComment_BlockFloat*>(loaded->ItemGet(i));
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->Owner(), FOther);
      EXPECT_EQ(made->Text(), source->Text());
      EXPECT_EQ(made->GraphID(), source->GraphID());
      EXPECT_EQ(made->Data_XGet(), source->Data_XGet());
      EXPECT_EQ(made->Data_YGet(), source->Data_YGet());
      EXPECT_EQ(made->WidthGet(), source->WidthGet());
      ASSERT_EQ(made->LinksGet()->Count(), source->LinksGet()->Count());
      for (int32_t k = 0; k < made->LinksGet()->Count(); ++k) {
        TkyxGraphComment_Link* link = made->LinksGet()->ItemGet(k);
        EXPECT_EQ(link->Owner(), FOther);
        EXPECT_EQ(link->LinksGet(), made->LinksGet());
        EXPECT_EQ(link->LinkEndXGet(), source->LinksGet()->ItemGet(k)->LinkEndXGet());
        EXPECT_EQ(link->LinkEndYGet(), source->LinksGet()->ItemGet(k)->LinkEndYGet());
      }
    }
    // A loaded comment's changes reach the list like an appended one's.
    bool heard = false;
    struct TEar : TObject {
      bool* Flag;
      void Changed(TObject*, TObject*, TObject*, const std::string&) { *Flag = true; }
    } ear;
    ear.Flag = &heard;
    loaded->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&ear, &TEar::Changed));
    loaded->ItemGet(1)->TextSet("Changed");
    EXPECT_TRUE(heard);
    loaded->PropertyChangeNotificationRemove(&ear);
  }
}

// A file may ask for at most 10 000 comments and 1 000 links per comment;
// above that the load fails with the key, in each back end, also when the
// links lie inside a comment (a hostile file is refused, not half-read).
TEST_F(GraphStorageTest, StoredCountsAboveTheLimitsFailTheLoadNamingTheKey) {
  TwoCommentsMake();
  const std::vector<std::string> lines = PlainLines(CommentsOf(FGraph));
  const std::string links = "Comments.GraphComment.1.Links";
  struct TCase {
    const char* Key;
    const char* Count;
  } cases[] = {{"Comments.Count", "10001"}, {"Comments.Count", "2000000000"}, {"Comments.GraphComment.1.Links.Count", "1001"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Count);
    std::string message;
    try {
      PlainLoad(LineSet(lines, c.Key, c.Count), CommentsOf(FOther));
      ADD_FAILURE() << "the count was taken";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      message = E.Message();
    }
    EXPECT_NE(message.find(std::string("\"") + c.Key + "\""), std::string::npos) << message;
  }
  // The links list alone, in XML.
  const std::string xml = std::string("<?xml version=\"1.0\"?>\n<Links Count=\"1001\"/>\n");
  auto* block = BlockAdd(FOther, "Target", 1, 1, "G2");
  try {
    TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, block->LinksGet(), "Links", "");
    ADD_FAILURE() << "1001 links were taken";
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    EXPECT_NE(E.Message().find("1000"), std::string::npos) << E.Message();
  }
}

// A comment whose own settings cannot be read is left out; the comments
// before and after it load.
TEST_F(GraphStorageTest, ACommentThatCannotBeReadIsDroppedAndTheOthersLoad) {
  RegisterClass(TStorageTestRefusingComment::StaticClass());
  BlockAdd(FGraph, "First", 10, 1, "G1");
  LinkAdd(BlockAdd<TStorageTestRefusingComment>(FGraph, "Second", 20, 2, "G1"), 30, 3);
  BlockAdd(FGraph, "Third", 40, 4, "G1");
  const std::vector<std::string> lines = PlainLines(CommentsOf(FGraph));
  const struct {
    const char* Key;
    const char* Value;
    int32_t Loaded;
  } cases[] = {{"Comments.GraphComment.1.Refusal", "0", 3},
               {"Comments.GraphComment.1.Refusal", "7", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    PlainLoad(LineSet(lines, c.Key, c.Value), CommentsOf(FOther));
    TkyxGraphComments* loaded = CommentsOf(FOther);
    ASSERT_EQ(loaded->Count(), c.Loaded);
    EXPECT_EQ(loaded->ItemGet(0)->Text(), "First");
    EXPECT_EQ(loaded->ItemGet(c.Loaded - 1)->Text(), "Third");
  }
  UnRegisterClass(TStorageTestRefusingComment::StaticClass());
}

TEST_F(GraphStorageTest, AnUnknownClassStopsTheLoadAndKeepsTheCommentsBeforeIt) {
  TwoCommentsMake();
  BlockAdd(FGraph, "Third", 40, 4, "G1");
  const std::vector<std::string> lines =
      LineSet(PlainLines(CommentsOf(FGraph)), "Comments.Comments.GraphComment.1.Class", "TkyxNoSuchComment");
  try {
    PlainLoad(lines, CommentsOf(FOther));
    ADD_FAILURE() << "an unknown class loaded";
  } catch (const EAssertionFailed& E) {
    // The consistency check of the comments' storage module.
    EXPECT_EQ(E.Message().rfind("Assertion failure", 0), 0u) << E.Message();
    EXPECT_NE(E.Message().find("kyxGraph_RTTI_ObjectStorage_CommentsClassHandlers"), std::string::npos)
        << E.Message();
  }
  ASSERT_EQ(CommentsOf(FOther)->Count(), 1);
  EXPECT_EQ(CommentsOf(FOther)->ItemGet(0)->Text(), "Low end");
}

// Leaving a comment out of a file would make it look complete: the save
// fails instead.
TEST_F(GraphStorageTest, ACommentThatCannotBeWrittenFailsTheSave) {
  RegisterClass(TStorageTestRefusingComment::StaticClass());
  BlockAdd(FGraph, "First", 10, 1, "G1");
  auto* refusing = BlockAdd<TStorageTestRefusingComment>(FGraph, "Refusing", 20, 2, "G1");
  // Written and read back while it lets itself be stored.
  const std::vector<std::string> lines = PlainLines(CommentsOf(FGraph));
  PlainLoad(lines, CommentsOf(FOther));
  ASSERT_EQ(CommentsOf(FOther)->Count(), 2);
  EXPECT_NE(dynamic_cast<TStorageTestRefusingComment*>(CommentsOf(FOther)->ItemGet(1)), nullptr);

  refusing->Refuse = true;
  EXPECT_THROW(PlainLines(CommentsOf(FGraph)), Exception);
  UnRegisterClass(TStorageTestRefusingComment::StaticClass());
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// --- Curves --------------------------------------------------------------------------

// The points of a graph's curves: a count and one object per point, without
// the values the axes derive.
class GraphCurveStorageTest : public GraphStorageTest {
protected:
  GraphCurveStorageTest() { GraphDataLayersRegister(); }

  // A line without a source whose points are (X, 10 X), named "P<i>".
  static TkyxGraphLayer_Data* CurveAdd(TkyxGraph* AGraph, const std::vector<double>& AX) {
    TkyxGraphLayer_DataLayersItem* item = AGraph->DataLayers()->Add();
    item->DataLayerKindSet("Line");
    TkyxGraphLayer_Data* layer = item->DataLayerGet();
    TkyxGraphLayer_DataPoints* points = layer->DataPointsGet();
    for (size_t i = 0; i < AX.size(); ++i) {
      points->DataInsert(AX[i], 10 * AX[i], static_cast<int32_t>(i));
      points->PointGet(static_cast<int32_t>(i))->NameSet("P" + std::to_string(i));
    }
    return layer;
  }

  static bool AnyLineHas(const std::vector<std::string>& ALines, const std::string& APart) {
    return std::any_of(ALines.begin(), ALines.end(),
                       [&](const std::string& ALine) { return ALine.find(APart) != std::string::npos; });
  }
};

TEST_F(GraphCurveStorageTest, ACurvesPointsRoundTripAsACountAndPointObjectsWithoutDisplayValues) {
  TkyxGraphLayer_Data* layer = CurveAdd(FGraph, {1, 2, 3});
  layer->DataPointsGet()->PointGet(1)->VisibleSet(false);
  const std::vector<std::string> lines = PlainLines(layer, "Curve");
  // The count, and the three points under their own names.
  EXPECT_TRUE(AnyLineHas(lines, "Count=3")) << ::testing::PrintToString(lines);
  for (const char* name : {"Point0.Name=P0", "Point1.Name=P1", "Point2.Name=P2", "Point2.DataIndex=2"})
    EXPECT_TRUE(AnyLineHas(lines, name)) << name << " in " << ::testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHas(lines, "Point3")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHas(lines, "DisplayData")) << ::testing::PrintToString(lines);

  // Read back into a curve that held more points: the stored ones replace
  // them, names and visibility included.
  TkyxGraphLayer_Data* other = CurveAdd(FOther, {5, 6, 7, 8, 9});
  PlainLoad(lines, other, "Curve");
  TkyxGraphLayer_DataPoints* loaded = other->DataPointsGet();
  ASSERT_EQ(loaded->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TkyxGraphLayer_DataPoint* point = loaded->PointGet(i);
    EXPECT_EQ(point->DataIndexGet(), i);
    EXPECT_EQ(point->DataGet()->Name, "P" + std::to_string(i));
    EXPECT_EQ(point->DataGet()->Visible, i != 1);
  }

  // A curve without points stores its count of 0, and reading that empties
  // a curve.
  TkyxGraphLayer_Data* empty = CurveAdd(FGraph, {});
  const std::vector<std::string> emptyLines = PlainLines(empty, "Curve");
  EXPECT_TRUE(AnyLineHas(emptyLines, "Count=0")) << ::testing::PrintToString(emptyLines);
  PlainLoad(emptyLines, other, "Curve");
  EXPECT_EQ(other->DataPointsGet()->Count(), 0);
}

TEST_F(GraphCurveStorageTest, TheCollectionStoresNothingOfItsOwnInAGraphRoundTrip) {
  CurveAdd(FGraph, {1, 2, 3});
  EXPECT_TRUE(PlainLines(FGraph->DataLayers(), "DataLayers").empty());

  // The graph's own settings travel; its curves are its owner's to make.
  FGraph->HeaderText()->CaptionSet("Stored");
  const std::vector<std::string> lines = PlainLines(FGraph, "Graph");
  EXPECT_TRUE(AnyLineHas(lines, "Stored")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHas(lines, "Point")) << ::testing::PrintToString(lines);
  TkyxGraphLayer_Data* kept = CurveAdd(FOther, {4, 5});
  PlainLoad(lines, FOther, "Graph");
  EXPECT_EQ(FOther->HeaderText()->CaptionGet(), "Stored");
  ASSERT_EQ(FOther->DataLayers()->Count(), 1);
  EXPECT_EQ(FOther->DataLayers()->ItemGet(0)->DataLayerGet(), kept);
  EXPECT_EQ(kept->DataPointsGet()->Count(), 2);
}

// Range comments go through the comments list as the block comments do:
// classes, order and bounds come back, each stored class made by its name.
// The graph's own settings carry its cross lines.
TEST_F(GraphStorageTest, RangeCommentsAndTheCrossLinesRoundTripWithTheGraph) {
  GraphTestUnitInitialize("kyxGraphComment_Range");
  BlockAdd(FGraph, "Note", 40, -20, "G1");
  const std::pair<const char*, double> ranges[] = {
      {"TkyxGraphComment_RangeX", 2},      {"TkyxGraphComment_RangeX_Left", 3},
      {"TkyxGraphComment_RangeX_Right", 4}, {"TkyxGraphComment_RangeY", 5},
      {"TkyxGraphComment_RangeY_Bottom", 6}, {"TkyxGraphComment_RangeY_Top", 7},
  };
  for (const auto& [name, to] : ranges) {
    TkyxGraphComment* made = GraphStoredCommentCreate(name, FGraph);
    ASSERT_NE(made, nullptr) << name;
    CommentsOf(FGraph)->Append(made, "G1");
    auto* range = dynamic_cast<TkyxGraphComment_Range*>(made);
    ASSERT_NE(range, nullptr) << name;
    // An open bound follows its axis; the other one is stored.
    range->Range_BoundSet(gcrbidFrom, to - 1);
    range->Range_BoundSet(gcrbidTo, to);
  }
  FGraph->CrossLines()->ColorSet(clFuchsia);
  FGraph->CrossLines()->BehaviorSet(glclbFree);

  PlainLoad(PlainLines(CommentsOf(FGraph)), CommentsOf(FOther));
  TkyxGraphComments* loaded = CommentsOf(FOther);
  ASSERT_EQ(loaded->Count(), 7);
  EXPECT_NE(dynamic_cast<TkyxGraphComment_BlockFloat*>(loaded->ItemGet(0)), nullptr);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(ranges[i].first);
    EXPECT_EQ(loaded->ItemGet(i + 1)->ClassType()->Name(), ranges[i].first);
    auto* range = dynamic_cast<TkyxGraphComment_Range*>(loaded->ItemGet(i + 1));
    ASSERT_NE(range, nullptr);
    auto* source = static_cast<TkyxGraphComment_Range*>(CommentsOf(FGraph)->ItemGet(i + 1));
    for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo})
      EXPECT_EQ(double(range->Range_BoundGet(id)), double(source->Range_BoundGet(id)));
    EXPECT_TRUE(double(range->Range_BoundGet(gcrbidFrom)) == ranges[i].second - 1 ||
                double(range->Range_BoundGet(gcrbidTo)) == ranges[i].second);
  }

  std::unique_ptr<TkyxGraph> copy(Create<TkyxGraph>(nullptr));
  PlainLoad(PlainLines(FGraph, "Graph"), copy.get(), "Graph");
  EXPECT_EQ(copy->CrossLines()->ColorGet(), clFuchsia);
  EXPECT_EQ(copy->CrossLines()->BehaviorGet(), glclbFree);
}

}  // namespace
}  // namespace kyx
