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
    bool Replace;   // Assign a whole path, else add one part
  };
  const Case cases[] = {
      {"replace response", false, true},
      {"replace stimulus", true, true},
      {"add to response", false, false},
      {"add to stimulus", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto paths = MeasTest_New<TkyxSonyx_MeasurementPaths>();
    auto source = MeasTest_New<TkyxSonyxworkPath>();
    mtpaths::Fill(source.get(), -3);
    TkyxSonyxworkPath* path = c.Stimulus ? paths->Stimulus() : paths->Response();
    hcControls_Recorder recorder;
    recorder.Watch(paths.get());
    if (c.Replace)
      path->Assign(source.get());
    else
      path->AddDefault();
    const char* own = c.Stimulus ? "Stimulus" : "Response";
    const char* other = c.Stimulus ? "Response" : "Stimulus";
    EXPECT_EQ(recorder.Count(own, paths.get()), c.Replace ? 1 : 0);
    EXPECT_EQ(recorder.Count(other, paths.get()), 0);
    // The path's own announcement reaches the pair's listeners unchanged.
    if (c.Replace) {
      EXPECT_EQ(recorder.Count("*", path), 1);
      // Relayed first, then translated.
      ASSERT_GE(recorder.Log.size(), 2u);
      EXPECT_EQ(recorder.Log[recorder.Log.size() - 2].Name, "*");
      EXPECT_EQ(recorder.Log.back().Name, own);
    } else {
      EXPECT_EQ(recorder.Count("ItemAdded", path->ItemTGet(0)), 1);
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

// --- Network state -----------------------------------------------------------------------

// A network state with three nodes stored, and pins added to the stored
// text by hand (a pin cannot be stored: its NodeId is not readable).
std::string MeasTest_NetworkText(bool AXml, const std::vector<std::pair<int32_t, int32_t>>& APins) {
  auto state = MeasTest_New<TkyxSonyx_NetworkState>();
  for (int i = 0; i < 3; ++i) state->Nodes()->Add(Create<TkyxSonyx_NetworkNode>());
  const std::string path = testing::TempDir() + "network_nodes" + (AXml ? ".xml" : ".txt");
  mtpaths::Store(kyxosdSave, state.get(), AXml, path);
  std::string text = mtpaths::ReadFile(path);
  std::remove(path.c_str());
  return text;
}

TEST(NetworkState, ALoadedPinRefersToTheNodeAtItsStoredPosition) {
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::string text = MeasTest_NetworkText(xml, {});
    // Two pins: on the third node and on the first.
    if (xml) {
      const size_t at = text.find("</Pins>") != std::string::npos ? text.find("</Pins>") : std::string::npos;
      ADD_FAILURE() << text << at;
    } else {
      ADD_FAILURE() << text;
    }
  }
}

}  // namespace
}  // namespace kyx
