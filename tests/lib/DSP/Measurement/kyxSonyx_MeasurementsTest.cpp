// The persisted measurement model: measurement paths relaying the
// replacement of a path as "Response" / "Stimulus", measurements with their
// identifiers (new, loaded, copied, looked up), paths with reference
// entries through both text forms of the object storage, and the network
// state with its pins bound to nodes on load.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "tests/lib/DSP/Measurement/kyxMeasurementTestPaths.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

using TPart = TkyxSonyxworkPathPart;

template <class T>
std::unique_ptr<T> MeasTest_New() {
  return std::unique_ptr<T>(Create<T>());
}

// A measurement whose Id is set the only way the model allows: as a load.
TkyxSonyx_Measurement* MeasTest_WithId(const std::string& AId) {
  TkyxSonyx_Measurement* m = Create<TkyxSonyx_Measurement>();
  m->StateSet(kyxposLoading);
  m->IdSet(AId);
  m->StateSet(kyxposReady);
  return m;
}

// The storage creates the measurement classes by name: the program's
// start-up (this test program's main) registered them.
TEST(Measurements, TheClassesAreRegisteredByName) {
  const std::vector<TClass> classes = {
      TkyxSonyx_Measurements::StaticClass(), TkyxSonyx_Measurement::StaticClass(),
      TkyxSonyx_NetworkState::StaticClass(), TkyxSonyx_NetworkNodes::StaticClass(),
      TkyxSonyx_NetworkNode::StaticClass(),  TkyxSonyx_NetworkPins::StaticClass(),
      TkyxSonyx_NetworkPin::StaticClass()};
  for (TClass c : classes) EXPECT_EQ(GetClass(c->Name()), c) << c->Name();
  kyxSonyx_Measurements_Register();
  for (TClass c : classes) EXPECT_EQ(GetClass(c->Name()), c) << c->Name();
}

// --- Measurement paths ---------------------------------------------------------------------

TEST(MeasurementPaths, BothPathsExistFromTheStartAndAreNeverReplaced) {
  auto paths = MeasTest_New<TkyxSonyx_MeasurementPaths>();
  ASSERT_NE(paths->Response(), nullptr);
  ASSERT_NE(paths->Stimulus(), nullptr);
  EXPECT_NE(paths->Response(), paths->Stimulus());
  TkyxSonyxworkPath* response = paths->Response();
  auto other = MeasTest_New<TkyxSonyx_MeasurementPaths>();
  mtpaths::Fill(other->Response(), -6);
  paths->Assign(other.get());
  EXPECT_EQ(paths->Response(), response);
  EXPECT_EQ(paths->PartsCount(), 3);
}

// A replaced path (its parts as a whole: "*") is a new Response or
// Stimulus; any other change of a path is relayed as it is and not
// translated.
TEST(MeasurementPaths, ReplacingAPathAnnouncesItsSideOtherChangesAreOnlyRelayed) {
  struct Case {
    const char* Name;
    bool Stimulus;  // which path is changed
    int Action;     // 0: assign a whole path, 1: add one part, 2: the path announces another name itself
  };
  const Case cases[] = {
      {"replace response", false, 0}, {"replace stimulus", true, 0}, {"add to response", false, 1},
      {"add to stimulus", true, 1},   {"other response", false, 2},  {"other stimulus", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto paths = MeasTest_New<TkyxSonyx_MeasurementPaths>();
    auto source = MeasTest_New<TkyxSonyxworkPath>();
    mtpaths::Fill(source.get(), -3);
    TkyxSonyxworkPath* path = c.Stimulus ? paths->Stimulus() : paths->Response();
    hcControls_Recorder recorder;
    recorder.Watch(paths.get());
    if (c.Action == 0)
      path->Assign(source.get());
    else if (c.Action == 1)
      path->AddDefault();
    else
      path->PropertyChanged("Count");
    const char* own = c.Stimulus ? "Stimulus" : "Response";
    const char* other = c.Stimulus ? "Response" : "Stimulus";
    EXPECT_EQ(recorder.Count(own, paths.get()), c.Action == 0 ? 1 : 0);
    EXPECT_EQ(recorder.Count(other, paths.get()), 0);
    // The path's own announcement reaches the pair's listeners unchanged.
    if (c.Action == 0) {
      EXPECT_EQ(recorder.Count("*", path), 1);
      // Relayed first, then translated.
      ASSERT_GE(recorder.Log.size(), 2u);
      EXPECT_EQ(recorder.Log[recorder.Log.size() - 2].Name, "*");
      EXPECT_EQ(recorder.Log.back().Name, own);
    } else if (c.Action == 1) {
      EXPECT_EQ(recorder.Count("ItemAdded", path->ItemTGet(0)), 1);
    } else {
      EXPECT_EQ(recorder.Count("Count", path), 1);
    }
    recorder.Unwatch();
  }
}

TEST(MeasurementPaths, ACopyTakesStimulusThenResponseAsCopiesOfTheParts) {
  auto source = MeasTest_New<TkyxSonyx_MeasurementPaths>();
  mtpaths::Fill(source->Response(), -6);
  mtpaths::Fill(source->Stimulus(), -20, 5);
  auto dest = MeasTest_New<TkyxSonyx_MeasurementPaths>();
  dest->Response()->AddDefault();  // replaced, not kept
  hcControls_Recorder recorder;
  recorder.Watch(dest.get());
  dest->Assign(source.get());
  EXPECT_TRUE(dest->Response()->IsEqualTo(source->Response(), qzppccsoRequired));
  EXPECT_TRUE(dest->Stimulus()->IsEqualTo(source->Stimulus(), qzppccsoRequired));
  EXPECT_FALSE(dest->Response()->IsEqualTo(source->Stimulus(), qzppccsoIgnore));
  EXPECT_NE(dest->Response()->ItemTGet(0), source->Response()->ItemTGet(0));
  std::vector<std::string> sides;
  for (const auto& e : recorder.Log)
    if (e.Initiator == dest.get() && (e.Name == "Response" || e.Name == "Stimulus")) sides.push_back(e.Name);
  EXPECT_EQ(sides, (std::vector<std::string>{"Stimulus", "Response"}));
  // The copied references point into the copy, not into the source.
  auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(dest->Response()->ItemTGet(2)->Scope()->Last());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->RefParts(), dest->Response());
  recorder.Unwatch();
}

// Listens to an object that is freed while listened to: keeps no handle on
// it and never unsubscribes.
class MeasTest_LastWords : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  std::vector<std::string> Names;
};

// The pair's paths are freed after the pair's own part of the object is
// gone; their clearing must not be relayed by it any more (nor reach a
// measurement's listeners through it).
TEST(MeasurementPaths, FreeingAPairWithPartsRelaysNothingOfItsPathsGoing) {
  for (bool inMeasurement : {false, true}) {
    SCOPED_TRACE(inMeasurement ? "measurement" : "pair");
    MeasTest_LastWords listener;
    TkyxSonyx_Measurement* measurement = inMeasurement ? Create<TkyxSonyx_Measurement>() : nullptr;
    TkyxSonyx_MeasurementPaths* paths =
        inMeasurement ? measurement->Paths() : Create<TkyxSonyx_MeasurementPaths>();
    mtpaths::Fill(paths->Response(), -6);
    mtpaths::Fill(paths->Stimulus(), -20, 5);
    TkyxSonyx_Persistent* owner = inMeasurement ? static_cast<TkyxSonyx_Persistent*>(measurement) : paths;
    owner->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&listener, &MeasTest_LastWords::Changed));
    delete owner;
    EXPECT_EQ(listener.Names, std::vector<std::string>{});
  }
}

// Loads AObject from the text AText in the given form.
void MeasTest_Load(TObject* AObject, bool AXml, const std::string& AText) {
  // Named after the running test: test programs run their cases side by side.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string path = testing::TempDir() + "meas_load_" + test->test_suite_name() + "_" + test->name() +
                           (AXml ? ".xml" : ".txt");
  struct TRemove {
    std::string Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } remove{path};
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(AText.data(), 1, AText.size(), f);
  std::fclose(f);
  mtpaths::Store(kyxosdLoad, AObject, AXml, path);
}

// --- Measurements --------------------------------------------------------------------------

TEST(Measurements, ANewMeasurementGetsABracedGuidItsIdIsWrittenOnlyByALoad) {
  const std::regex guid("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$");
  auto a = MeasTest_New<TkyxSonyx_Measurement>();
  auto b = MeasTest_New<TkyxSonyx_Measurement>();
  EXPECT_TRUE(std::regex_match(a->IdGet(), guid)) << a->IdGet();
  EXPECT_TRUE(std::regex_match(b->IdGet(), guid)) << b->IdGet();
  EXPECT_NE(a->IdGet(), b->IdGet());
  ASSERT_NE(a->Paths(), nullptr);
  const std::string before = a->IdGet();
  EXPECT_THROW(a->IdSet("{other}"), EAssertionFailed);
  EXPECT_EQ(a->IdGet(), before);
}

TEST(Measurements, ByIdGetFindsTheFirstExactMatch) {
  auto list = MeasTest_New<TkyxSonyx_Measurements>();
  TkyxSonyx_Measurement* lower = MeasTest_WithId("{abc}");
  TkyxSonyx_Measurement* upper = MeasTest_WithId("{ABC}");
  TkyxSonyx_Measurement* again = MeasTest_WithId("{abc}");
  list->Add(lower);
  list->Add(upper);
  list->Add(again);
  struct Case {
    const char* Id;
    TkyxSonyx_Measurement* Expected;  // none: not found
  };
  const Case cases[] = {{"{abc}", lower}, {"{ABC}", upper}, {"{Abc}", nullptr}, {"abc", nullptr}, {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    if (c.Expected != nullptr) {
      EXPECT_EQ(list->ByIdGet(c.Id), c.Expected);
      continue;
    }
    try {
      list->ByIdGet(c.Id);
      ADD_FAILURE() << "found";
    } catch (const EListError& E) {
      EXPECT_EQ(E.Message(), std::string("Invalid Measurement ID: ") + c.Id);
    }
  }
  // The list's order decides, not the order of creation.
  list->Extract(lower);
  EXPECT_EQ(list->ByIdGet("{abc}"), again);
  delete lower;
}

TEST(Measurements, ACopyTakesTheIdAndTheirPaths) {
  auto source = MeasTest_New<TkyxSonyx_Measurement>();
  mtpaths::Fill(source->Paths()->Response(), -6);
  auto dest = MeasTest_New<TkyxSonyx_Measurement>();
  hcControls_Recorder recorder;
  recorder.Watch(dest.get());
  dest->Assign(source.get());
  EXPECT_EQ(dest->IdGet(), source->IdGet());
  EXPECT_TRUE(dest->Paths()->Response()->IsEqualTo(source->Paths()->Response(), qzppccsoRequired));
  EXPECT_EQ(dest->Paths()->Stimulus()->Count(), 0);
  // The paths' change reaches the measurement's listeners.
  EXPECT_EQ(recorder.Count("Response", dest->Paths()), 1);
  recorder.Unwatch();
}

// Stored measurements keep their identifiers and their paths, references
// included, in both text forms.
TEST(Measurements, ListsRoundTripWithIdsAndPathsInBothTextForms) {
  auto list = MeasTest_New<TkyxSonyx_Measurements>();
  list->Add(MeasTest_WithId("{5A0C1E2D-0000-4000-8000-00000000ABCD}"));
  list->Add(Create<TkyxSonyx_Measurement>());
  mtpaths::Fill(list->ItemTGet(0)->Paths()->Response(), -6.5);
  mtpaths::Fill(list->ItemTGet(0)->Paths()->Stimulus(), -20, 4);
  mtpaths::Fill(list->ItemTGet(1)->Paths()->Stimulus(), 0, 7);
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    auto loaded = MeasTest_New<TkyxSonyx_Measurements>();
    const std::string text = mtpaths::StoreLoad(list.get(), loaded.get(), xml, "measurements");
    EXPECT_EQ(text.find("TkyxSonyx_Measurement\""), std::string::npos) << "default item class not named";
    ASSERT_EQ(loaded->Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      TkyxSonyx_Measurement* a = list->ItemTGet(i);
      TkyxSonyx_Measurement* b = loaded->ItemTGet(i);
      EXPECT_EQ(b->IdGet(), a->IdGet());
      EXPECT_TRUE(b->Paths()->Response()->IsEqualTo(a->Paths()->Response(), qzppccsoRequired));
      EXPECT_TRUE(b->Paths()->Stimulus()->IsEqualTo(a->Paths()->Stimulus(), qzppccsoRequired));
    }
    EXPECT_EQ(loaded->ByIdGet("{5A0C1E2D-0000-4000-8000-00000000ABCD}"), loaded->ItemTGet(0));
    // The loaded references belong to the loaded paths.
    TkyxSonyxworkPath* response = loaded->ItemTGet(0)->Paths()->Response();
    auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(response->ItemTGet(1)->Scope()->Last());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->RefParts(), response);
    EXPECT_EQ(ref->RefScopeGet(), response->ItemTGet(0)->Scope());
  }
}

// A measurement stored without an Id, or with an empty one, is told apart
// from the others once loaded: it gets a new braced GUID like a new one; a
// stored Id is kept.
TEST(Measurements, ALoadedMeasurementWithoutAnIdGetsANewGuid) {
  const std::regex guid("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$");
  struct Case {
    const char* Name;
    bool Xml;
    const char* Text;  // three measurements: no Id, an empty Id, the Id "{kept}"
  };
  const Case cases[] = {
      {"plain text", false, ".item_0.Paths.Response.Count=0\r\n.item_1.Id=\r\n.item_2.Id={kept}\r\nCount=3\r\n"},
      {"XML", true,
       "<TkyxSonyx_Measurements Count=\"3\"><item Name=\".item_0\"><Paths/></item>"
       "<item Name=\".item_1\"><Id></Id></item><item Name=\".item_2\"><Id>{kept}</Id></item></TkyxSonyx_Measurements>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto list = MeasTest_New<TkyxSonyx_Measurements>();
    MeasTest_Load(list.get(), c.Xml, c.Text);
    ASSERT_EQ(list->Count(), 3);
    EXPECT_TRUE(std::regex_match(list->ItemTGet(0)->IdGet(), guid)) << list->ItemTGet(0)->IdGet();
    EXPECT_TRUE(std::regex_match(list->ItemTGet(1)->IdGet(), guid)) << list->ItemTGet(1)->IdGet();
    EXPECT_NE(list->ItemTGet(0)->IdGet(), list->ItemTGet(1)->IdGet());
    EXPECT_EQ(list->ItemTGet(2)->IdGet(), "{kept}");
    EXPECT_EQ(list->ByIdGet(list->ItemTGet(1)->IdGet()), list->ItemTGet(1));
  }
}

// --- Network state -----------------------------------------------------------------------

// The stored text of a network state with three nodes and the given pins
// (node position as stored, pin id). Pins are written by hand: a pin cannot
// be stored.
std::string MeasTest_NetworkText(bool AXml, const std::vector<std::pair<std::string, int32_t>>& APins) {
  std::string text;
  if (AXml) {
    text = "<TkyxSonyx_NetworkState><Nodes Count=\"3\"><item Name=\"item_0\"/><item Name=\"item_1\"/>"
           "<item Name=\"item_2\"/></Nodes><Pins Count=\"" + std::to_string(APins.size()) + "\">";
    for (size_t i = 0; i < APins.size(); ++i)
      text += "<item Name=\"item_" + std::to_string(i) + "\" Id=\"" + std::to_string(APins[i].second) +
              "\" NodeId=\"" + APins[i].first + "\"/>";
    return text + "</Pins></TkyxSonyx_NetworkState>";
  }
  text = "Nodes.Count=3\r\nPins.Count=" + std::to_string(APins.size()) + "\r\n";
  for (size_t i = 0; i < APins.size(); ++i) {
    const std::string item = "Pins.item_" + std::to_string(i);
    text += item + ".Id=" + std::to_string(APins[i].second) + "\r\n" + item + ".NodeId=" + APins[i].first + "\r\n";
  }
  return text;
}


TEST(NetworkState, ALoadedPinRefersToTheNodeAtItsStoredPosition) {
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    auto state = MeasTest_New<TkyxSonyx_NetworkState>();
    MeasTest_Load(state.get(), xml, MeasTest_NetworkText(xml, {{"2", 7}, {"0", 9}}));
    ASSERT_EQ(state->Nodes()->Count(), 3);
    ASSERT_EQ(state->Pins()->Count(), 2);
    EXPECT_EQ(state->Pins()->ItemGet(0)->Node(), state->Nodes()->ItemGet(2));
    EXPECT_EQ(state->Pins()->ItemGet(0)->IdGet(), 7);
    EXPECT_EQ(state->Pins()->ItemGet(1)->Node(), state->Nodes()->ItemGet(0));
    EXPECT_EQ(state->Pins()->ItemGet(1)->IdGet(), 9);
    EXPECT_THROW(state->Pins()->ItemGet(2), EListError);
    EXPECT_THROW(state->Nodes()->ItemGet(-1), EListError);
  }
}

// A stored node position is outside data: one that names no node, or is no
// whole decimal number within range, refuses the load with the storage's
// load error instead of leaving a pin without node or binding it to the
// first one.
TEST(NetworkState, APinWhoseNodeIsNotThereRefusesTheLoad) {
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    for (const char* node : {"3", "-1", "abc", "1.5", "1x", "+1", "0x1", "99999999999", "2147483648", ""}) {
      SCOPED_TRACE(std::string("NodeId \"") + node + "\"");
      auto state = MeasTest_New<TkyxSonyx_NetworkState>();
      EXPECT_THROW(MeasTest_Load(state.get(), xml, MeasTest_NetworkText(xml, {{node, 1}})),
                   EkyxRTTI_ObjectStorageError);
    }
  }
}

TEST(NetworkState, PinsCanBeLoadedButNeitherStoredNorCopied) {
  auto state = MeasTest_New<TkyxSonyx_NetworkState>();
  MeasTest_Load(state.get(), true, MeasTest_NetworkText(true, {{"1", 4}}));
  ASSERT_EQ(state->Pins()->Count(), 1);
  TkyxSonyx_NetworkPin* pin = state->Pins()->ItemGet(0);
  try {
    pin->NodeIdGet();
    ADD_FAILURE() << "read";
  } catch (const EkyxNotImplemented& E) {
    EXPECT_NE(E.Message().find("NodeIdGet"), std::string::npos) << E.Message();
  }
  const std::string path = testing::TempDir() + "network_state_store.xml";
  EXPECT_THROW(mtpaths::Store(kyxosdSave, state.get(), true, path), EkyxNotImplemented);
  std::remove(path.c_str());
  auto copy = MeasTest_New<TkyxSonyx_NetworkState>();
  EXPECT_THROW(copy->Assign(state.get()), EkyxNotSupported);
  EXPECT_THROW(Create<TkyxSonyx_NetworkPin>(nullptr, 1), EAssertionFailed);
}

// Nodes are equal only to themselves; pins when their nodes and ids are;
// states when both lists are.
TEST(NetworkState, EqualityFollowsNodeIdentityAndPinIds) {
  auto a = MeasTest_New<TkyxSonyx_NetworkState>();
  MeasTest_Load(a.get(), true, MeasTest_NetworkText(true, {{"1", 4}, {"2", 5}}));
  auto b = MeasTest_New<TkyxSonyx_NetworkState>();
  MeasTest_Load(b.get(), true, MeasTest_NetworkText(true, {{"1", 4}, {"2", 5}}));
  EXPECT_TRUE(a->Equals(a.get()));
  EXPECT_FALSE(a->Equals(b.get())) << "the nodes of two states are different objects";
  TkyxSonyx_NetworkNode* node = a->Nodes()->ItemGet(1);
  EXPECT_TRUE(node->Equals(node));
  EXPECT_FALSE(node->Equals(a->Nodes()->ItemGet(2)));
  std::unique_ptr<TkyxSonyx_NetworkPin> same(Create<TkyxSonyx_NetworkPin>(node, 4));
  std::unique_ptr<TkyxSonyx_NetworkPin> otherId(Create<TkyxSonyx_NetworkPin>(node, 5));
  std::unique_ptr<TkyxSonyx_NetworkPin> otherNode(Create<TkyxSonyx_NetworkPin>(b->Nodes()->ItemGet(1), 4));
  EXPECT_TRUE(a->Pins()->ItemGet(0)->Equals(same.get()));
  EXPECT_FALSE(a->Pins()->ItemGet(0)->Equals(otherId.get()));
  EXPECT_FALSE(a->Pins()->ItemGet(0)->Equals(otherNode.get()));
  // Without pins or nodes two states are equal.
  auto e1 = MeasTest_New<TkyxSonyx_NetworkState>();
  auto e2 = MeasTest_New<TkyxSonyx_NetworkState>();
  EXPECT_TRUE(e1->Equals(e2.get()));
  e1->Nodes()->Add(Create<TkyxSonyx_NetworkNode>());
  EXPECT_FALSE(e1->Equals(e2.get()));
}

}  // namespace
}  // namespace kyx
