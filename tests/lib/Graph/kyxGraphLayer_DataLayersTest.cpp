// The graph's curve collection: default captions by collection ID, the
// kinds and the lazy creation of layer and source, the relay of their
// changes, visibility, the look-up by caption, destruction order and the
// nearest-point search with its three passes over real line layers.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphLayer_DataTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// The order in which watched objects went.
class TDataLayersFreeOrder : public TObject {
public:
  void Watch(TkyxPersistent* AObject, std::string AName) {
    FNames.emplace_back(AObject, std::move(AName));
    // The registration is not withdrawn here, so the tests free the watched objects while this
    // recorder still lives.
    AObject->FreeNotificationForce(TNotifyEvent::Of(this, &TDataLayersFreeOrder::Freed));
  }
  void Freed(TObject* Sender) {
    // The sender is only compared by address with the stored pointers. It is not used otherwise,
    // as it is being destroyed at this moment.
    for (auto& [object, name] : FNames)
      if (object == Sender) Order.push_back(name);
  }
  std::vector<std::string> Order;

private:
  std::vector<std::pair<TObject*, std::string>> FNames;
};

// Each test gets a fresh graph and an empty collection, so collection IDs start at 0 in every test
// and the default captions can be written out literally.
class DataLayersTest : public ::testing::Test {
protected:
  DataLayersTest() {
    DataLayerTestKindsRegister();
    // Both axes span 0 to 100, so the positions handed to Nearest are plain data values inside the
    // plot.
    FGraph.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
    FGraph.Graph->Axis_Left()->AxisLineGet()->RangeSet(0, 100, 0);
    FLayers = Create<TkyxGraphLayer_DataLayers>(FGraph.Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
  }
  // The selection is emptied while the selected layers and points still exist. FGraph is a member
  // and goes only after this body, so the graph outlives the collection made for it.
  ~DataLayersTest() override {
    GraphSelectionGet(FGraph.Graph)->Clear();
    delete FLayers;
  }

  // A new item with a test source holding APoints and a layer of AKind.
  TkyxGraphLayer_DataLayersItem* CurveAdd(std::vector<std::pair<double, double>> APoints,
                                          const std::string& AKind = "Line") {
    TkyxGraphLayer_DataLayersItem* item = FLayers->Add();
    // Setting the source kind makes the source at once, which is why SourceOf below already has an
    // object to fill. The kind must be the test one, or the cast there yields nullptr.
    item->DataSourceKindSet(CDataLayerTestSourceKind);
    item->DataLayerKindSet(AKind);
    // The points are stored before the layer is first asked for and without announcing a change,
    // so the layer's first load already finds them.
    SourceOf(item)->Points = std::move(APoints);
    // DataLayerGet runs for every kind, so the layer exists when the item is returned and an ear
    // attached afterwards hears nothing of its creation. Only line layers pass the cast and get
    // the colour.
    if (auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet())) line->ColorSet(clRed);
    return item;
  }
  static TDataLayerTestSource* SourceOf(TkyxGraphLayer_DataLayersItem* AItem) {
    return dynamic_cast<TDataLayerTestSource*>(AItem->DataSourceGet());
  }
  double PixelX(double AX) { return FGraph.Graph->Axis_Bottom()->AxisLineGet()->DataToCoord(AX); }
  double PixelY(double AY) { return FGraph.Graph->Axis_Left()->AxisLineGet()->DataToCoord(AY); }
  // The nearest point to the data position (AX, AY), or nil.
  TkyxGraphLayer_DataPoint* Nearest(double AX, double AY, TkyxGraphLayer_PointKind AKind = kyxglpkData) {
    // The start value is a non-null address that is never dereferenced. If a failed search left
    // its output untouched, found would be false while the pointer is not null, and the check
    // below would report it.
    TkyxGraphLayer_DataPoint* point = reinterpret_cast<TkyxGraphLayer_DataPoint*>(1);
    const bool found = FLayers->NearestPointGet(AKind, PixelX(AX), PixelY(AY), point);
    EXPECT_EQ(found, point != nullptr);
    return point;
  }
  // A missing point gives nullptr, so a failed search shows up as a mismatch in the expectation
  // instead of a crash.
  static TkyxGraphLayer_Data* LayerOf(TkyxGraphLayer_DataPoint* APoint) {
    return APoint != nullptr ? APoint->DataPointsGet()->DataLayer() : nullptr;
  }

  TkyxGraphTestGraph FGraph;
  TkyxGraphLayer_DataLayers* FLayers = nullptr;
};

TEST_F(DataLayersTest, DefaultCaptionsFollowTheCollectionIdNeverReused) {
  TkyxGraphLayer_DataLayersItem* first = FLayers->Add();
  EXPECT_EQ(first->CaptionGet(), "Curve 0");
  EXPECT_EQ(first->DisplayName(), "Curve 0");
  delete first;
  // The collection is empty again, yet the new item gets 1 and not 0: the number comes from a
  // running ID, not from the position or the count.
  TkyxGraphLayer_DataLayersItem* next = FLayers->Add();
  EXPECT_EQ(next->CaptionGet(), "Curve 1");
  EXPECT_EQ(FLayers->Add()->CaptionGet(), "Curve 2");
}

TEST_F(DataLayersTest, CaptionIsAnnouncedWhenItChangesAndEmptyReturnsToTheDefault) {
  TkyxGraphLayer_DataLayersItem* item = FLayers->Add();
  TDataLayerTestEar ear(FLayers);
  item->CaptionSet("Left");
  item->CaptionSet("Left");
  EXPECT_EQ(item->CaptionGet(), "Left");
  EXPECT_EQ(item->DisplayName(), "Left");
  item->CaptionSet("");
  EXPECT_EQ(item->CaptionGet(), "Curve 0");
  item->CaptionSet("");
  // Storing the default text is a change, from an empty field.
  item->CaptionSet("Curve 0");
  // Three of the five calls are heard: the first "Left", the first empty text and "Curve 0". The
  // two repeats store what is already there.
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"Caption", "Caption", "Caption"}));
  EXPECT_EQ(ear.Initiators.front(), item);
  ear.Forget();
}

TEST_F(DataLayersTest, KindsComeFirstInPropertyOrder) {
  std::vector<std::string> names;
  // An item without kinds has neither layer nor source. Whatever writes the properties in this
  // order has set the kinds before it reaches the two objects.
  for (const TPropInfo* prop : GetPropInfos(TkyxGraphLayer_DataLayersItem::StaticClass())) names.push_back(prop->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"DataSourceKind", "DataLayerKind", "Caption", "DataLayer", "DataSource"}));
}

TEST_F(DataLayersTest, ANewItemHoldsNothingAndMakesNothingWithoutKinds) {
  TkyxGraphLayer_DataLayersItem* item = FLayers->Add();
  EXPECT_EQ(item->DataLayerKindGet(), "");
  EXPECT_EQ(item->DataSourceKindGet(), "");
  // An empty kind gives nullptr without an exception, unlike an unknown kind, which raises.
  EXPECT_EQ(item->DataLayerGet(), nullptr);
  EXPECT_EQ(item->DataSourceGet(), nullptr);
  EXPECT_EQ(item->GraphGet(), FGraph.Graph);
}

TEST_F(DataLayersTest, TheSourceIsMadeWithItsKindAndTheLayerOnFirstUse) {
  TkyxGraphLayer_DataLayersItem* item = FLayers->Add();
  TDataLayerTestEar ear(FLayers);
  item->DataSourceKindSet(CDataLayerTestSourceKind);
  ASSERT_NE(item->DataSourceExisting(), nullptr);
  EXPECT_EQ(item->DataSourceExisting()->Owner(), FGraph.Graph);
  item->DataLayerKindSet("Line");
  // DataLayerExisting only looks, while DataLayerGet makes the layer when there is none. Asking
  // with the latter here would hide that setting the kind creates nothing.
  EXPECT_EQ(item->DataLayerExisting(), nullptr);
  TkyxGraphLayer_Data* layer = item->DataLayerGet();
  ASSERT_NE(dynamic_cast<TkyxGraphLayer_Data_Line_ReadOnly*>(layer), nullptr);
  EXPECT_EQ(layer->NameGet(), "Data Line");
  EXPECT_EQ(layer->DataLayersItem(), item);
  EXPECT_EQ(layer->Owner(), FGraph.Graph);
  EXPECT_EQ(layer->DataSourceGet(), item->DataSourceExisting());
  // The layer's naming is heard through the item, which listens from the start.
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"DataSourceKind", "DataLayerKind", "Name"}));
  // The initiator is the layer itself, although the ear listens to the collection.
  EXPECT_EQ(ear.Initiators.back(), layer);
  ear.Forget();
}

TEST_F(DataLayersTest, TheSameLayerKindKeepsTheLayerAndAnotherReplacesIt) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  TkyxGraphLayer_Data* layer = item->DataLayerGet();
  // The shift marks the old layer, so that a replacement carrying over its values would be noticed
  // further down.
  layer->ShiftXSet(5);
  TDataLayersFreeOrder gone;
  gone.Watch(layer, "line");
  TDataLayerTestEar ear(FLayers);
  item->DataLayerKindSet("Line");
  EXPECT_EQ(item->DataLayerGet(), layer);
  EXPECT_TRUE(ear.Heard.empty());
  item->DataLayerKindSet("Line (editable)");
  // The old layer is freed inside the kind setter, before anyone asks for the new one. Pointers to
  // the layer do not survive a change of kind.
  EXPECT_EQ(gone.Order, (std::vector<std::string>{"line"}));
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"DataLayerKind"}));
  TkyxGraphLayer_Data* editable = item->DataLayerGet();
  ASSERT_NE(dynamic_cast<TkyxGraphLayer_Data_Line_Editable*>(editable), nullptr);
  EXPECT_EQ(editable->NameGet(), "Data Line (editable)");
  EXPECT_EQ(editable->ShiftX(), 0);  // the new layer starts from its defaults
  ear.Forget();
}

TEST_F(DataLayersTest, UnknownKindsRaiseWhenTheObjectIsToBeMade) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  TDataLayerTestEar ear(FLayers);
  EXPECT_THROW(item->DataSourceKindSet("No Such Source"), Exception);
  // The setter stores the kind and drops the old source before the creation fails. After the
  // exception the item therefore keeps the unknown kind with no source, and no change has been
  // announced.
  EXPECT_EQ(item->DataSourceKindGet(), "No Such Source");
  EXPECT_EQ(item->DataSourceExisting(), nullptr);
  EXPECT_TRUE(ear.Heard.empty());
  ear.Forget();
  // An unknown layer kind fails only when the layer is to be made.
  item->DataLayerKindSet("No Such Layer");
  EXPECT_EQ(item->DataLayerExisting(), nullptr);
  EXPECT_THROW(item->DataLayerGet(), Exception);
}

TEST_F(DataLayersTest, ASourceChangeReloadsTheLayerAndIsRelayedUnchanged) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  TkyxGraphLayer_Data* layer = item->DataLayerGet();
  EXPECT_EQ(layer->DataPointsGet()->Count(), 1);
  TDataLayerTestEar ear(FLayers);
  TDataLayerTestSource* source = SourceOf(item);
  // Replacing the points is silent; the layer learns of it only through DataChanged.
  source->Points = {{1, 1}, {2, 2}, {3, 3}};
  source->DataChanged();
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"Data"}));
  EXPECT_EQ(ear.Initiators, (std::vector<TObject*>{source}));
  // The single load so far came from the first Count. The announcement only marks the layer's
  // points as outdated, and the next request for them causes load number two.
  EXPECT_EQ(source->Loads, 1);
  EXPECT_EQ(layer->DataPointsGet()->Count(), 3);
  EXPECT_EQ(source->Loads, 2);
  ear.Forget();
}

TEST_F(DataLayersTest, LayerChangesAreRelayedAsTheItemsOwn) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  TDataLayerTestEar ear(FLayers);
  item->DataLayerGet()->ShiftYSet(3);
  ASSERT_FALSE(ear.Heard.empty());
  EXPECT_EQ(ear.Heard.front(), "ShiftY");
  // The layer stays the initiator; the relay does not put the item in its place.
  EXPECT_EQ(ear.Initiators.front(), item->DataLayerGet());
  ear.Forget();
}

TEST_F(DataLayersTest, AssigningALayerOrSourceCopiesIntoTheItemsOwn) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{1, 1}});
  TkyxGraphLayer_DataLayersItem* b = CurveAdd({{1, 1}});
  TkyxGraphLayer_Data* own = b->DataLayerGet();
  a->DataLayerGet()->ShiftXSet(9);
  // The setter copies values and takes over no pointer, so b keeps its own layer and a's layer
  // still belongs to a.
  b->DataLayerSet(a->DataLayerGet());
  EXPECT_EQ(b->DataLayerGet(), own);
  EXPECT_EQ(own->ShiftX(), 9);
  TkyxGraphDataSource* ownSource = b->DataSourceGet();
  b->DataSourceSet(a->DataSourceGet());
  EXPECT_EQ(b->DataSourceGet(), ownSource);
}

TEST_F(DataLayersTest, ACollectionIsCopiedCurveByCurve) {
  TkyxGraphLayer_DataLayersItem* left = CurveAdd({{1, 1}});
  left->CaptionSet("Left");
  left->DataLayerGet()->ShiftYSet(6);
  CurveAdd({{2, 2}}, "Line (editable)");
  auto* copy = Create<TkyxGraphLayer_DataLayers>(FGraph.Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
  // This item uses up ID 0 of the new collection. The two copied curves get 1 and 2, so the second
  // one reads "Curve 2" although its original is "Curve 1".
  copy->Add();  // replaced by the copy
  copy->Assign(FLayers);
  ASSERT_EQ(copy->Count(), 2);
  TkyxGraphLayer_DataLayersItem* a = copy->ItemGet(0);
  TkyxGraphLayer_DataLayersItem* b = copy->ItemGet(1);
  EXPECT_EQ(a->CaptionGet(), "Left");
  EXPECT_EQ(a->DataSourceKindGet(), CDataLayerTestSourceKind);
  EXPECT_EQ(a->DataLayerKindGet(), "Line");
  EXPECT_EQ(a->DataLayerGet()->ShiftY(), 6);
  EXPECT_NE(a->DataLayerGet(), left->DataLayerGet());
  EXPECT_NE(dynamic_cast<TkyxGraphLayer_Data_Line_Editable*>(b->DataLayerGet()), nullptr);
  // A default caption stays a default: the copy's own collection ID.
  EXPECT_EQ(b->CaptionGet(), "Curve 2");
  delete copy;
}

TEST_F(DataLayersTest, VisibilityNeedsALayerAndASource) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  EXPECT_TRUE(item->VisibleGet());
  TDataLayerTestEar ear(FLayers);
  item->VisibleSet(true);
  EXPECT_TRUE(ear.Heard.empty());
  item->VisibleSet(false);
  EXPECT_FALSE(item->DataLayerGet()->Visible());
  // The item's own announcement is the last one heard, after the flag has reached the layer.
  EXPECT_EQ(ear.Heard.back(), "Visible");
  EXPECT_EQ(ear.Initiators.back(), item);
  ear.Forget();
  EXPECT_FALSE(item->VisibleToUserGet());
  item->VisibleSet(true);
  item->DataLayerGet()->SelectedSet(true);
  EXPECT_TRUE(item->VisibleToUserGet());

  TkyxGraphLayer_DataLayersItem* noSource = FLayers->Add();
  noSource->DataLayerKindSet("Line");
  // The layer alone counts as visible, but the item also requires a source and so answers false.
  EXPECT_TRUE(noSource->DataLayerGet()->Visible());
  EXPECT_FALSE(noSource->VisibleGet());
}

TEST_F(DataLayersTest, LayersAreFoundByCaptionIgnoringCase) {
  TkyxGraphLayer_DataLayersItem* left = CurveAdd({{1, 1}});
  TkyxGraphLayer_DataLayersItem* right = CurveAdd({{1, 1}});
  left->CaptionSet("Left");
  right->CaptionSet("Right");
  TkyxGraphLayer_Data* found = nullptr;
  ASSERT_TRUE(FLayers->LayerByCaptionGet("RIGHT", found));
  EXPECT_EQ(found, right->DataLayerGet());
  EXPECT_FALSE(FLayers->LayerByCaptionGet("Centre", found));
  // The caption is set on the layer this time, not on the item, and the look-up finds it as well.
  right->DataLayerGet()->CaptionSet("Centre");
  ASSERT_TRUE(FLayers->LayerByCaptionGet("centre", found));
  EXPECT_EQ(found, right->DataLayerGet());
  // The first match in item order wins.
  left->CaptionSet("Centre");
  // Left matches by its item caption and right by its layer caption; the earlier item is returned.
  ASSERT_TRUE(FLayers->LayerByCaptionGet("Centre", found));
  EXPECT_EQ(found, left->DataLayerGet());
}

TEST_F(DataLayersTest, AnItemGoesWithItsLayerFirstAndThenItsSource) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{1, 1}});
  TDataLayersFreeOrder gone;
  gone.Watch(item->DataLayerGet(), "layer");
  gone.Watch(item->DataSourceGet(), "source");
  // The layer refers to the source, so it has to go while the source is still alive.
  delete item;
  EXPECT_EQ(gone.Order, (std::vector<std::string>{"layer", "source"}));
  EXPECT_EQ(FLayers->Count(), 0);
}

TEST_F(DataLayersTest, DeletingASelectedCurveWithASelectedPointEmptiesTheSelection) {
  TkyxGraphLayer_DataLayersItem* item = CurveAdd({{10, 10}, {20, 20}});
  TkyxGraphLayer_Data* layer = item->DataLayerGet();
  // Editing mode is switched on before the editing points are asked for and selected.
  layer->EditingSet(true);
  layer->EditingPointsGet()->PointGet(1)->SelectedSet(true);
  layer->DataPointsGet()->PointGet(0)->SelectedSet(true);
  layer->SelectedSet(true);
  // The three elements are one editing point, one data point and the layer itself. Deleting the
  // item must take out all of them, or the selection would keep pointers to freed elements.
  ASSERT_EQ(GraphSelectionGet(FGraph.Graph)->Count(), 3);
  delete item;
  EXPECT_EQ(GraphSelectionGet(FGraph.Graph)->Count(), 0);
}

TEST_F(DataLayersTest, AnItemOutsideADataLayersCollectionHasNoGraph) {
  // The item class is the right one, but the collection is not a TkyxGraphLayer_DataLayers. The
  // item's way to its graph ends in a failed cast, not in nullptr.
  auto* plain = Create<TkyxCollectionT<TkyxGraphLayer_DataLayersItem>>();
  TkyxGraphLayer_DataLayersItem* item = plain->Add();
  EXPECT_THROW(item->GraphGet(), EInvalidCast);
  delete plain;
}

TEST_F(DataLayersTest, TheCollectionIsMadeForTheItemClassOrADescendant) {
  EXPECT_EQ(FLayers->ItemClass(), TkyxGraphLayer_DataLayersItem::StaticClass());
  EXPECT_EQ(FLayers->Graph(), FGraph.Graph);
  EXPECT_THROW(Create<TkyxGraphLayer_DataLayers>(FGraph.Graph, TkyxCollectionItem::StaticClass()), EAssertionFailed);
}

TEST_F(DataLayersTest, TheItemFilterPicksOneItemByCaption) {
  CurveAdd({{1, 1}})->CaptionSet("Left");
  TkyxGraphLayer_DataLayersItem* right = CurveAdd({{1, 1}});
  right->CaptionSet("Right");
  // The caption is captured by value, so the returned predicate does not depend on the argument's
  // lifetime. The target is filled for refused items too; only the returned flag decides whether
  // it counts.
  auto byCaption = [](const std::string& ACaption) {
    return [ACaption](TkyxGraphLayer_DataLayersItem* const& AItem, TkyxGraphLayer_DataLayersItem*& ATarget) {
      ATarget = AItem;
      return AItem->CaptionGet() == ACaption;
    };
  };
  auto items = [this](int32_t AIndex) { return FLayers->ItemGet(AIndex); };
  EXPECT_EQ(TkyxGraphLayer_DataLayersItemFilter::Single(byCaption("Right"), items, FLayers->Count()), right);
  // No match raises an exception instead of returning nullptr.
  EXPECT_THROW(TkyxGraphLayer_DataLayersItemFilter::Single(byCaption("None"), items, FLayers->Count()), EListError);
}

// --- Nearest point

TEST_F(DataLayersTest, WithoutSelectionTheLaterItemWinsAmongEqualDistances) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{40, 50}});
  TkyxGraphLayer_DataLayersItem* b = CurveAdd({{60, 50}});
  // Both points are 10 units from 50, so the tie goes to b. At 45 the distances are 5 and 15, and
  // the earlier item wins because it is really nearer.
  EXPECT_EQ(LayerOf(Nearest(50, 50)), b->DataLayerGet());
  EXPECT_EQ(LayerOf(Nearest(45, 50)), a->DataLayerGet());
}

TEST_F(DataLayersTest, ASelectedCurveWinsOverANearerOne) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{40, 50}});
  CurveAdd({{60, 50}});
  a->DataLayerGet()->SelectedSet(true);
  // The selected curve's point is 18 units away and the other only 2, but a hit on a selected
  // curve ends the search before the others are compared.
  TkyxGraphLayer_DataPoint* point = Nearest(58, 50);
  EXPECT_EQ(LayerOf(point), a->DataLayerGet());
  EXPECT_EQ(point->DataGet()->X, 40);
}

TEST_F(DataLayersTest, TheCurveOfASelectedPointIsSearchedBeforeTheOthers) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{40, 50}, {42, 50}});
  CurveAdd({{60, 50}});
  a->DataLayerGet()->DataPointsGet()->PointGet(0)->SelectedSet(true);
  ASSERT_FALSE(a->DataLayerGet()->SelectedGet());
  TkyxGraphLayer_DataPoint* point = Nearest(58, 50);
  EXPECT_EQ(LayerOf(point), a->DataLayerGet());
  // The selected point only decides which curve is searched first. Within that curve the nearest
  // point counts, so 42 is returned and not the selected 40.
  EXPECT_EQ(point->DataGet()->X, 42);
}

TEST_F(DataLayersTest, HiddenCurvesAndLayersThatAreNoLinesAreNotSearched) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{40, 50}});
  TkyxGraphLayer_DataLayersItem* b = CurveAdd({{60, 50}});
  // This point lies exactly on the searched position and would win at distance 0 if its layer took
  // part.
  CurveAdd({{55, 50}}, CDataLayerTestLayerKind);
  b->DataLayerGet()->VisibleSet(false);
  // With b hidden, a's point is returned although it is 15 units away and b's only 5.
  EXPECT_EQ(LayerOf(Nearest(55, 50)), a->DataLayerGet());
  a->DataLayerGet()->VisibleSet(false);
  EXPECT_EQ(Nearest(55, 50), nullptr);
}

TEST_F(DataLayersTest, EditingPointsAreSearchedOnlyOnCurvesInEditingMode) {
  TkyxGraphLayer_DataLayersItem* a = CurveAdd({{40, 50}, {60, 70}});
  TkyxGraphLayer_Data* layer = a->DataLayerGet();
  // A data point lies exactly here, but the curve is not in editing mode, so a search for editing
  // points finds nothing.
  EXPECT_EQ(Nearest(40, 50, kyxglpkEditing), nullptr);
  layer->EditingSet(true);
  TkyxGraphLayer_DataPoint* point = Nearest(58, 68, kyxglpkEditing);
  ASSERT_NE(point, nullptr);
  // The point comes from the layer's separate editing list, not from its data points, and sits on
  // the same pixel as the data point at X 60.
  EXPECT_EQ(point->DataPointsGet(), layer->EditingPointsGet());
  EXPECT_NEAR(point->CoordXGet(), PixelX(60), 1e-9);
}

TEST_F(DataLayersTest, AYOfMaxIntSearchesByXAlone) {
  CurveAdd({{48, 0}, {55, 50}});
  TkyxGraphLayer_DataPoint* point = nullptr;
  ASSERT_TRUE(FLayers->NearestPointGet(kyxglpkData, PixelX(50), PixelY(50), point));
  // In both directions 55 wins: it is 5 units off in X and level in Y, while 48 is 2 off in X but
  // 50 in Y. By X alone, 2 beats 5 and the result below changes to 48.
  EXPECT_EQ(point->DataGet()->X, 55);
  ASSERT_TRUE(FLayers->NearestPointGet(kyxglpkData, PixelX(50), 2147483647.0, point));
  EXPECT_EQ(point->DataGet()->X, 48);
}

TEST_F(DataLayersTest, AnEmptyCollectionFindsNothing) {
  EXPECT_EQ(Nearest(50, 50), nullptr);
  // A curve without points is a different case from no curve at all: its layer is searched but has
  // nothing to offer.
  CurveAdd({});
  EXPECT_EQ(Nearest(50, 50), nullptr);
}

}  // namespace
}  // namespace kyx
