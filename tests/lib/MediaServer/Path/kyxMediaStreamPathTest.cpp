// The path model's parts: scope entries and their stored names, scope
// order, expansion and equality through reference entries, the refusal of
// damaged references, control states taken from and written back to
// controls of virtual cards, and path parts with their control states,
// copied and stored.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/SysUtils.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

using TScope = TkyxSonyxworkPathPartScope;
using TPart = TkyxSonyxworkPathPart;
using TParts = TkyxSonyxworkPathParts;
using TEntry = TkyxSonyxworkPathPartScopeEntry;
using TRef = TkyxSonyxworkPathPartScopeEntry_ref;

// A GUID outside the standard audio property set, with lower-case letters
// in its usual spelling.
constexpr TGUID CPathTest_OtherSet{0x1a2b3c4d, 0xabcd, 0xef01, {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18}};

// Hands the object that Create returns straight to a unique_ptr, so a throwing or failing check in
// a test cannot leak it. It passes no arguments, so it suits classes that can be created without
// any; parts and control states that need a type call Create directly.
template <class T>
std::unique_ptr<T> PathTest_New() {
  return std::unique_ptr<T>(Create<T>());
}

// Adds an entry of class E to AScope and fills it inside AddNewT's callback. TId is deduced from
// the argument, so pins and nodes are passed as unsigned numbers (1u) and device or interface ids
// as std::string. The returned entry belongs to the scope.
template <class E, class TId>
E* PathTest_Add(TScope* AScope, const TId& AId, const std::string& AName = {}) {
  return AScope->AddNewT<E>([&](E*& AEntry) {
    AEntry->IdSet(AId);
    // A reference entry builds its display name from its RefId and Order ("ref#2[3]"), so there is
    // no name to set. E is a template parameter, so the discarded branch is not instantiated for
    // TRef.
    if constexpr (!std::is_same_v<E, TRef>) AEntry->DisplayNameSet(AName);
  });
}

// A control entry, its node, interface and device.
void PathTest_ControlScope(TScope* AScope, const std::string& ACtrlId, uint32_t ANode = 7) {
  // The entries go from the innermost to the outermost, and the tests rely on these positions:
  // control at index 0, node at 1, interface at 2, device last. A reference with Order 3 to such a
  // scope therefore covers node, interface and device, but not the control.
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(AScope, ACtrlId, "Mute");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(AScope, ANode, "Mic Mute");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_intf>(AScope, std::string("\\\\?\\card#topo"), "Topology");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_dev>(AScope, std::string("PCI\\VEN_1"), "Codec");
}

// ARefId is the index of the referenced part in its list and AOrder the number of entries taken
// from the end of that part's scope. RefId 0 with Order 3, against a control scope of four
// entries, stands for the entries at 1, 2 and 3. Neither number is compared with the list here,
// which is how the tests can build damaged references.
TRef* PathTest_AddRef(TScope* AScope, uint32_t ARefId, uint16_t AOrder) {
  return AScope->AddNewT<TRef>([&](TRef*& AEntry) {
    AEntry->RefIdSet(ARefId);
    AEntry->OrderSet(AOrder);
  });
}

// Keeps the order of AEntries, so comparing the result with a list of names checks both which
// entries an expansion yields and where they stand.
std::vector<std::string> PathTest_Names(const std::vector<TEntry*>& AEntries) {
  std::vector<std::string> names;
  for (TEntry* e : AEntries) names.push_back(e->DisplayNameGet());
  return names;
}

// Declared ahead of its body because PathTest_StoreLoad reads the stored file back through it
// before handing the text to AEdit.
std::string PathTest_ReadFile(const std::string& APath);

// Stores AObject as XML (AXml) or plain text, lets AEdit change the stored
// text when given, and loads the file into ALoaded; the file goes
// afterwards, also when loading raises.
void PathTest_StoreLoad(TObject* AObject, TObject* ALoaded, bool AXml, const std::string& AName,
                        const std::function<std::string(const std::string&)>& AEdit = {}) {
  // The extension keeps the XML and the plain text run of one test apart, but two tests that pass
  // the same AName share a file. Give a new caller its own name.
  const std::string path = testing::TempDir() + AName + (AXml ? ".xml" : ".txt");
  // The guard's destructor removes the file on every way out of the function: the normal end, an
  // exception from storing or loading, and the early return of ASSERT_NE below.
  struct TRemove {
    std::string Path;
    ~TRemove() { std::remove(Path.c_str()); }
  } remove{path};
  if (AXml)
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, AObject, "", path, "", false);
  else
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AObject, "", path, "");
  if (AEdit) {
    // The whole file is read before it is reopened, since "wb" truncates it. Binary mode on both
    // sides keeps the line ends as the storage wrote them, so AEdit's change is the sole
    // difference.
    const std::string text = AEdit(PathTest_ReadFile(path));
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE returns from this function, which is why it has to return void. The calling test
    // runs on after that, with ALoaded not loaded, so callers check the count before they index
    // into it.
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // ALoaded stays with the caller when loading raises, so a test can still examine what a refused
  // load left in it.
  if (AXml)
    TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, ALoaded, "", path, "", false);
  else
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, ALoaded, "", path, "");
}

// Returns an empty string when the file cannot be opened; a caller then notices because the text
// it searches for is not found. Reading goes in blocks until fread returns 0: a file of 5000 bytes
// takes one block of 4096, one of 904 and a last empty read.
std::string PathTest_ReadFile(const std::string& APath) {
  std::string text;
  if (FILE* f = std::fopen(APath.c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// --- Scope entries ---------------------------------------------------------------------------

TEST(PathScopeEntries, StoredNamesAreAliasesRegisteredInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TkyxSonyxworkPathPartScopeEntry_ref", "qz-pps-ref"},   {"TkyxSonyxworkPathPartScopeEntry_dev", "qz-pps-dev"},
      {"TkyxSonyxworkPathPartScopeEntry_intf", "qz-pps-intf"}, {"TkyxSonyxworkPathPartScopeEntry_node", "qz-pps-node"},
      {"TkyxSonyxworkPathPartScopeEntry_pin", "qz-pps-pin"},   {"TkyxSonyxworkPathPartScopeEntry_ctrl", "qz-pps-ctrl"}};
  // The position in this list is part of what is checked, since classes[i] is compared with
  // expected[i]. A new entry class needs its line in the table at the place where it is
  // registered.
  const std::vector<TClass> classes = kyxMediaStreamPath_ScopeEntryClasses();
  // Has to stop the test on a mismatch, because the loop uses the index of classes for expected as
  // well and would otherwise read past its end.
  ASSERT_EQ(classes.size(), expected.size());
  for (size_t i = 0; i < classes.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(classes[i]->Name(), expected[i].first);
    EXPECT_EQ(TEntry::ClassStorageNameDefaultGet(classes[i]), expected[i].second);
    // Asked through the more general base class, the stored name must be the same, so that it does
    // not depend on which class the caller goes through.
    EXPECT_EQ(TkyxSonyx_Persistent::ClassStorageNameDefaultGet(classes[i]), expected[i].second);
    // Both the short stored name and the full class name lead to the same class. Text that holds
    // either of them can therefore be matched to its class.
    EXPECT_EQ(GetClass(expected[i].second), classes[i]);
    EXPECT_EQ(GetClass(expected[i].first), classes[i]);
  }
  // Registering again changes nothing.
  kyxMediaStreamPath_Register();
  for (size_t i = 0; i < classes.size(); ++i) EXPECT_EQ(GetClass(expected[i].second), classes[i]);
}

TEST(PathScopeEntries, ControlIdsNameThePropertyAndAForeignSet) {
  struct Case {
    uint32_t PropId;
    TGUID SetId;
    std::string Id;
  };
  const std::vector<Case> cases = {
      {5, KSPROPSETID_Audio, "5"},
      {5, CPathTest_OtherSet, "5|{1A2B3C4D-ABCD-EF01-A1B2-C3D4E5F60718}"},
      {4294967295u, KSPROPSETID_Audio, "4294967295"},
      {0, CPathTest_OtherSet, "0|{1A2B3C4D-ABCD-EF01-A1B2-C3D4E5F60718}"},
  };
  // Each id is built from its two numbers and then taken apart again. The set appears behind a "|"
  // when it is not the standard audio set, so plain "5" reads back as property 5 of
  // KSPROPSETID_Audio. The second half matters even for property 0, whose number is still written:
  // "0|{...}".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(c.PropId, c.SetId), c.Id);
    auto entry = PathTest_New<TkyxSonyxworkPathPartScopeEntry_ctrl>();
    entry->IdSet(c.Id);
    EXPECT_EQ(entry->PropIdGet(), c.PropId);
    EXPECT_TRUE(entry->SetIdGet() == c.SetId);
  }
  auto bad = PathTest_New<TkyxSonyxworkPathPartScopeEntry_ctrl>();
  // IdSet takes the text as it is; the errors come from the getters that parse it. "x5" is not a
  // number and raises a conversion error, while 4294967296 is a number but one more than 32 bits
  // can hold, hence the range error below.
  bad->IdSet("x5");
  EXPECT_THROW(bad->PropIdGet(), EConvertError);
  bad->IdSet("4294967296");
  EXPECT_THROW(bad->PropIdGet(), ERangeError);
  // The property number in front of the bar is fine here. It is the set's getter that has to raise
  // on the malformed GUID.
  bad->IdSet("5|{not a guid}");
  EXPECT_THROW(bad->SetIdGet(), EConvertError);
  // Ids compare ignoring letter case.
  auto lower = PathTest_New<TkyxSonyxworkPathPartScopeEntry_ctrl>();
  // IdOf writes the GUID in capitals, so an id spelled in lower case would stop matching a freshly
  // built one if the comparison looked at letter case.
  lower->IdSet("5|{1a2b3c4d-abcd-ef01-a1b2-c3d4e5f60718}");
  auto upper = PathTest_New<TkyxSonyxworkPathPartScopeEntry_ctrl>();
  upper->IdSet(TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(5, CPathTest_OtherSet));
  EXPECT_TRUE(lower->Match(upper.get()));
}

TEST(PathScopeEntries, MatchWantsTheSameClassAndId) {
  auto dev = PathTest_New<TkyxSonyxworkPathPartScopeEntry_dev>();
  auto devOtherCase = PathTest_New<TkyxSonyxworkPathPartScopeEntry_dev>();
  auto intf = PathTest_New<TkyxSonyxworkPathPartScopeEntry_intf>();
  auto node = PathTest_New<TkyxSonyxworkPathPartScopeEntry_node>();
  auto pin = PathTest_New<TkyxSonyxworkPathPartScopeEntry_pin>();
  dev->IdSet("usb\\vid_1234&pid_00ab");
  devOtherCase->IdSet("USB\\VID_1234&PID_00AB");
  // The same text as in the device entry, and the same number 3 in node and pin below: equal ids
  // in entries of different classes must not match.
  intf->IdSet("usb\\vid_1234&pid_00ab");
  node->IdSet(3);
  pin->IdSet(3);
  EXPECT_TRUE(dev->Match(devOtherCase.get()));
  EXPECT_FALSE(dev->Match(intf.get()));
  EXPECT_FALSE(node->Match(pin.get()));
  // Differs from the first id in its last digit alone (AB against AC), so letter case may be
  // ignored but nothing else.
  devOtherCase->IdSet("USB\\VID_1234&PID_00AC");
  EXPECT_FALSE(dev->Match(devOtherCase.get()));
  // A null entry is a caller's mistake and raises an assertion; it is not answered with false.
  EXPECT_THROW(dev->Match(nullptr), EAssertionFailed);
}

TEST(PathScopeEntries, ReferenceIdPacksRefIdAndOrder) {
  auto ref = PathTest_New<TRef>();
  ref->RefIdSet(2);
  ref->OrderSet(3);
  // The order takes the low eight bits and the part index the bits above them: 2 * 256 + 3 = 515.
  EXPECT_EQ(ref->IdGet(), (2u << 8) | 3u);
  EXPECT_EQ(ref->DisplayNameGet(), "ref#2[3]");
  // 300 is 256 + 44, and eight bits keep 44. The surplus bit is dropped and must not spill into
  // the part index, which the check on RefId 2 below confirms.
  ref->OrderSet(300);
  EXPECT_EQ(ref->OrderGet(), 44);
  EXPECT_EQ(ref->RefIdGet(), 2u);
  ref->RefIdSet(TRef::CRefIdMax);
  EXPECT_EQ(ref->RefIdGet(), TRef::CRefIdMax);
  // One more than the maximum is refused before anything is stored, so the entry still holds the
  // former index afterwards.
  EXPECT_THROW(ref->RefIdSet(TRef::CRefIdMax + 1), EAssertionFailed);
  EXPECT_EQ(ref->RefIdGet(), TRef::CRefIdMax);
  // Detached: no referenced scope.
  EXPECT_THROW(ref->RefScopeGet(), EAssertionFailed);
}

// --- Scopes ----------------------------------------------------------------------------------

TEST(PathScopes, AControlScopeHasOrderFourAndExpandsToItself) {
  auto scope = PathTest_New<TScope>();
  PathTest_ControlScope(scope.get(), "13");
  EXPECT_EQ(scope->OrderGet(), 4);
  // Without a reference in the scope the expansion yields the scope's own entry objects, not
  // copies, which is why the loop compares pointers.
  const auto expanded = scope->RefsExpand();
  ASSERT_EQ(expanded.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(expanded[static_cast<size_t>(i)], scope->ItemTGet(i));
  TEntry* found = nullptr;
  // The lookup reports a hit through its return value and the entry through found. The last
  // argument switches on the assertion that at most one entry fits the class; it is off here.
  EXPECT_TRUE(scope->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass(), found, 0, false));
  EXPECT_EQ(found, scope->ItemTGet(0));
  // Cleared first, or the pointer from the lookup above would remain and the check for null after
  // the miss would prove nothing. With 1 as the third argument, the control entry at index 0 is
  // out of the search.
  found = nullptr;
  EXPECT_FALSE(scope->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass(), found, 1, false));
  EXPECT_EQ(found, nullptr);
  // Every entry is an entry: the single assertion refuses more than one.
  EXPECT_THROW(scope->EntryCompatibleLookup(TEntry::StaticClass(), found, 0, true), EAssertionFailed);
}

TEST(PathScopes, OrderDecidesBeforeTheEntriesAreCompared) {
  auto a = PathTest_New<TScope>();
  auto b = PathTest_New<TScope>();
  // Two scopes without entries count as equal, so an empty scope needs no special handling by
  // callers.
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  PathTest_ControlScope(a.get(), "13");
  PathTest_ControlScope(b.get(), "13");
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  b->ItemTGet(1)->AssignTo(b->ItemTGet(1));  // no change
  // Both scopes still have Order 4, so the difference has to be found by comparing the entries:
  // node 8 against node 7.
  static_cast<TkyxSonyxworkPathPartScopeEntry_node*>(b->ItemTGet(1))->IdSet(8);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // Now the sizes differ, 4 against 3, and the Order alone settles the comparison.
  b->Delete(0);
  EXPECT_EQ(b->OrderGet(), 3);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // A detached reference cannot be expanded; a different Order decides first.
  auto detached = PathTest_New<TScope>();
  PathTest_AddRef(detached.get(), 0, 2);
  // A reference counts with its own Order, here 2, without being looked up. The Order can
  // therefore be asked of a detached scope, while expanding it raises an assertion.
  EXPECT_EQ(detached->OrderGet(), 2);
  EXPECT_THROW(detached->RefsExpand(), EAssertionFailed);
  // Order 4 against 2 answers the question before either side is expanded. If the comparison
  // expanded first, the detached reference would raise instead of giving false, in both
  // directions.
  EXPECT_FALSE(a->IsEqualTo(detached.get()));
  EXPECT_FALSE(detached->IsEqualTo(a.get()));
}

// Part 0: control, node, interface, device. Part 1: a pin and a reference
// to the last three entries of part 0. Part 2: a pin and a reference to
// the last three entries of part 1 (which reach through part 1's reference).
class PathReferences : public testing::Test {
public:
  void SetUp() override {
    // The parts must be added in this order because a reference names a part by its index. Part 1
    // has Order 1 + 3 = 4, and so has part 2, though each holds just two entries.
    FParts.reset(Create<TParts>());
    PathTest_ControlScope(FParts->AddDefault()->Scope(), "13");
    TScope* s1 = FParts->AddDefault()->Scope();
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s1, 1u, "Mic");
    PathTest_AddRef(s1, 0, 3);
    TScope* s2 = FParts->AddDefault()->Scope();
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s2, 4u, "Line");
    PathTest_AddRef(s2, 1, 3);
  }
  std::unique_ptr<TParts> FParts;
};

TEST_F(PathReferences, AReferenceExpandsIntoTheEarlierScope) {
  TScope* s1 = FParts->ItemTGet(1)->Scope();
  TScope* s2 = FParts->ItemTGet(2)->Scope();
  EXPECT_EQ(s1->OrderGet(), 4);
  EXPECT_EQ(PathTest_Names(s1->RefsExpand()), (std::vector<std::string>{"Mic", "Mic Mute", "Topology", "Codec"}));
  EXPECT_EQ(s2->OrderGet(), 4);
  // The last three of part 1's four places all lie in its reference, so the walk goes on to part 0
  // and ends at the same node, interface and device. The pin "Mic" is the first place and stays
  // out.
  EXPECT_EQ(PathTest_Names(s2->RefsExpand()), (std::vector<std::string>{"Line", "Mic Mute", "Topology", "Codec"}));
  EXPECT_NO_THROW(FParts->RefsCheck());
  // The attached name lists in braces what the reference covers, one level at a time: the next
  // line shows part 1's reference as an entry of its own, with its own braces, rather than
  // flattened.
  EXPECT_EQ(static_cast<TRef*>(s1->Last())->DisplayNameGet(), "ref#0[3] {[Mic Mute]@[Topology]@[Codec]}");
  EXPECT_EQ(static_cast<TRef*>(s2->Last())->DisplayNameGet(), "ref#1[3] {[ref#0[3] {[Mic Mute]@[Topology]@[Codec]}]}");

  // Spelled out, the same scope.
  auto spelled = PathTest_New<TScope>();
  // Display names play no part in equality, hence "other name" for the pin, and the interface path
  // is written in capitals to show that its letter case does not count either.
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(spelled.get(), 1u, "other name");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(spelled.get(), 7u);
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_intf>(spelled.get(), std::string("\\\\?\\CARD#TOPO"));
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_dev>(spelled.get(), std::string("PCI\\VEN_1"));
  // Checked both ways round, because the scope with the reference may be on either side and both
  // must be expanded before the entries are paired.
  EXPECT_TRUE(s1->IsEqualTo(spelled.get()));
  EXPECT_TRUE(spelled->IsEqualTo(s1));
  static_cast<TkyxSonyxworkPathPartScopeEntry_node*>(spelled->ItemTGet(1))->IdSet(6);
  EXPECT_FALSE(s1->IsEqualTo(spelled.get()));

  // The control entry is found through the reference only when it is
  // within reach: part 1 reaches the node, not the control.
  TEntry* found = nullptr;
  EXPECT_FALSE(s1->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass(), found, 0, false));
  EXPECT_TRUE(s1->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_node::StaticClass(), found, 0, false));
  // What the lookup returns is the entry inside part 0's scope itself. It belongs to that part, so
  // it must not be used after part 0 is gone.
  EXPECT_EQ(found, FParts->ItemTGet(0)->Scope()->ItemTGet(1));
}

// Reference entries follow their part: attached while it belongs to a
// list, whichever way it got there, and detached once it has left, so that
// a part that outlives its list never reaches into the freed list.
TRef* PathTest_LastRef(TParts* AParts, int32_t AIndex) {
  // Gives null when the part's last entry is not a reference. The callers use the result at once,
  // so AIndex has to name a part that ends with one.
  return dynamic_cast<TRef*>(AParts->ItemTGet(AIndex)->Scope()->Last());
}

// Parts 0..2 as in PathReferences, built without attaching by hand.
std::unique_ptr<TParts> PathTest_ThreeParts() {
  // Reaches the list in three ways on purpose: part 0 is filled after AddDefault, part 1 is made
  // by a factory and filled once it is in the list, and part 2 is complete before it is added.
  // References must end up attached in all three cases.
  std::unique_ptr<TParts> parts(Create<TParts>());
  PathTest_ControlScope(parts->AddDefault()->Scope(), "13");
  // AddNew returns the index of the new part, which is why the part is fetched again through
  // ItemTGet before its scope is filled.
  TScope* s1 = parts->ItemTGet(parts->AddNew([] { return Create<TPart>(kyxqzpptConnect); }))->Scope();
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s1, 1u, "Mic");
  PathTest_AddRef(s1, 0, 3);
  // Scope filled before the part joins the list.
  TPart* p2 = Create<TPart>(kyxqzpptSource);
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(p2->Scope(), 4u, "Line");
  PathTest_AddRef(p2->Scope(), 1, 3);
  // Add takes over ownership of the part and attaches the references its scope already holds.
  parts->Add(p2);
  return parts;
}

TEST(PathRefAttachment, EntriesAreAttachedWhileTheirPartBelongsToTheList) {
  auto parts = PathTest_ThreeParts();
  EXPECT_EQ(PathTest_LastRef(parts.get(), 1)->RefParts(), parts.get());
  EXPECT_EQ(PathTest_LastRef(parts.get(), 2)->RefParts(), parts.get());
  EXPECT_EQ(PathTest_Names(parts->ItemTGet(2)->Scope()->RefsExpand()),
            (std::vector<std::string>{"Line", "Mic Mute", "Topology", "Codec"}));

  // An entry taken out of its scope is detached; put back, attached again.
  TScope* s1 = parts->ItemTGet(1)->Scope();
  // Extract hands the entry over without freeing it. Until it is added again below, the test holds
  // it by a plain pointer.
  auto* ref1 = static_cast<TRef*>(s1->Extract(s1->Last()));
  EXPECT_EQ(ref1->RefParts(), nullptr);
  // Without a list the name falls back to the bare index and order, with no braces, since there is
  // nothing to look the covered entries up in.
  EXPECT_EQ(ref1->DisplayNameGet(), "ref#0[3]");
  s1->Add(ref1);
  EXPECT_EQ(ref1->RefParts(), parts.get());

  // A part taken out keeps working as a detached part, and outlives the list.
  std::unique_ptr<TPart> taken(static_cast<TPart*>(parts->Extract(parts->ItemTGet(2))));
  auto* ref2 = static_cast<TRef*>(taken->Scope()->Last());
  EXPECT_EQ(ref2->RefParts(), nullptr);
  // The list goes first on purpose: the checks below would read freed memory if the part taken out
  // still pointed to it.
  parts.reset();
  EXPECT_EQ(ref2->DisplayNameGet(), "ref#1[3]");
  // A detached reference answers null here, even with no parent object to resolve against, and the
  // lookup below finds nothing. Expanding such a scope raises an assertion instead, so callers
  // that need the full entries must have an attached part.
  EXPECT_EQ(ref2->Resolve(nullptr), nullptr);
  TEntry* found = nullptr;
  EXPECT_FALSE(taken->Scope()->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_node::StaticClass(), found, 0,
                                                     false));
}

TEST(PathRefAttachment, APartTakenOutOfALoadedListOutlivesIt) {
  auto parts = PathTest_ThreeParts();
  for (bool xml : {true, false}) {
    // The attachment has to work for parts that came in through the storage as well as for parts
    // added by code, and both text forms are read by different classes.
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TParts> loaded(Create<TParts>());
    PathTest_StoreLoad(parts.get(), loaded.get(), xml, "path_ref_outlives");
    ASSERT_EQ(loaded->Count(), 3);
    EXPECT_EQ(PathTest_LastRef(loaded.get(), 2)->DisplayNameGet(),
              "ref#1[3] {[ref#0[3] {[Mic Mute]@[Topology]@[Codec]}]}");
    // Taken from the end: removing part 1 first would move part 2 down to index 1, and the next
    // line would ask for the wrong one.
    std::unique_ptr<TPart> taken(static_cast<TPart*>(loaded->Extract(loaded->ItemTGet(2))));
    std::unique_ptr<TPart> second(static_cast<TPart*>(loaded->Extract(loaded->ItemTGet(1))));
    loaded.reset();
    for (TPart* p : {taken.get(), second.get()}) {
      auto* ref = static_cast<TRef*>(p->Scope()->Last());
      EXPECT_EQ(ref->RefParts(), nullptr);
      EXPECT_EQ(ref->Resolve(nullptr), nullptr);
      // The opening brace appears only in names that were looked up in a list, so its absence
      // shows that neither part reaches into the list just freed.
      EXPECT_EQ(ref->DisplayNameGet().find('{'), std::string::npos);
    }
    // Put into another list, the part is attached there.
    std::unique_ptr<TParts> other(Create<TParts>());
    TPart* first = Create<TPart>();
    // The reference in the part to be added names index 0, so a copy of part 0 has to be there
    // first. It is a copy because the original stays in parts for the comparison below.
    first->Assign(parts->ItemTGet(0));
    other->Add(first);
    // Ownership passes from the unique_ptr to the list; with get() both would free the part.
    other->Add(second.release());
    EXPECT_EQ(PathTest_LastRef(other.get(), 1)->RefParts(), other.get());
    EXPECT_TRUE(other->ItemTGet(1)->IsEqualTo(parts->ItemTGet(1), qzppccsoRequired));
  }
}

TEST(PathRefAttachment, AnAssignedListComparesAndExpandsLikeItsSource) {
  auto parts = PathTest_ThreeParts();
  std::unique_ptr<TParts> copy(Create<TParts>());
  copy->Assign(parts.get());
  ASSERT_EQ(copy->Count(), 3);
  // Compares equality and the expanded names separately, as equality ignores display names and
  // would not notice if the copy had lost them.
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(copy->ItemTGet(i)->IsEqualTo(parts->ItemTGet(i), qzppccsoRequired));
    EXPECT_EQ(PathTest_Names(copy->ItemTGet(i)->Scope()->RefsExpand()),
              PathTest_Names(parts->ItemTGet(i)->Scope()->RefsExpand()));
  }
  // The copy walks its own parts, not the source's.
  EXPECT_EQ(PathTest_LastRef(copy.get(), 2)->RefParts(), copy.get());
  TEntry* found = nullptr;
  ASSERT_TRUE(copy->ItemTGet(1)->Scope()->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_node::StaticClass(),
                                                                found, 0, false));
  // The references hold an index and not a pointer to a part, so in the copy they must lead to the
  // copy's own part 0.
  EXPECT_EQ(found, copy->ItemTGet(0)->Scope()->ItemTGet(1));
  // With the source freed, the full nested name can come from the copy's parts alone. A reference
  // still bound to the source would reach into freed memory here.
  parts.reset();
  EXPECT_EQ(PathTest_LastRef(copy.get(), 2)->DisplayNameGet(), "ref#1[3] {[ref#0[3] {[Mic Mute]@[Topology]@[Codec]}]}");
}

// A stored reference that names its own or a later part, or reaches beyond
// the referenced scope, would send the walks round for ever; the walks
// refuse it instead, and so does loading.
// By default part 1 holds the damaged reference; with InPart2 part 1 holds
// ref#0[3] and part 2 the damaged one.
struct PathDamageCase {
  const char* Name;
  // The part index and the order written into the damaged reference. Whether they are wrong
  // depends on the part that holds it: RefId 1 is damage in part 1, while in part 2 it is fine by
  // itself.
  uint32_t RefId;
  uint16_t Order;
  // Puts a node entry behind the reference. A reference has to be the last entry of its scope, and
  // loading and RefsCheck refuse a scope where it is not.
  bool RefNotLast;
  bool InPart2 = false;
  // Only loading is checked: the walks do not see this damage as a list error.
  bool LoadOnly = false;
};

// By name: gtest would otherwise dump the bytes, padding included.
void PrintTo(const PathDamageCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class PathDamagedReferences : public testing::TestWithParam<PathDamageCase> {};

TEST_P(PathDamagedReferences, WalksRaiseAndLoadingRefusesThePath) {
  const PathDamageCase& c = GetParam();
  std::unique_ptr<TParts> parts(Create<TParts>());
  PathTest_ControlScope(parts->AddDefault()->Scope(), "13");
  TScope* s1 = parts->AddDefault()->Scope();
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s1, 1u, "Mic");
  // For the cases aimed at part 2, part 1 gets the intact reference ref#0[3], so that the damage
  // in part 2 is the one thing to be found.
  PathTest_AddRef(s1, c.InPart2 ? 0 : c.RefId, c.InPart2 ? 3 : c.Order);
  if (c.RefNotLast) PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(s1, 2u, "after");
  TScope* s2 = parts->AddDefault()->Scope();
  if (c.InPart2) {
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s2, 2u, "Line");
    PathTest_AddRef(s2, c.RefId, c.Order);
    // From here on s1 means the scope with the damage, whichever part it is in, so the walks below
    // need no second version.
    s1 = s2;
  } else {
    // Part 2 has to exist and be sound, or a reference to a later part would be wrong merely
    // because there is no such part. Node 9 sets it apart from part 0.
    PathTest_ControlScope(s2, "13", 9);
  }

  EXPECT_THROW(parts->RefsCheck(), EkyxRTTI_ObjectStorageError);
  if (!c.RefNotLast && !c.LoadOnly) {
    auto other = PathTest_New<TScope>();
    EXPECT_THROW(s1->RefsExpand(), EListError);
    // Comparing a scope with itself still expands it, so the damage shows even when both sides are
    // the same object.
    EXPECT_THROW(s1->IsEqualTo(s1), EListError);
    TEntry* found = nullptr;
    // Part 1 has two entries but Order 1 + 3 = 4, so a tail of one begins at place 3, inside its
    // reference. The lookup gives up quietly there, while RefsExpand above raises for the same
    // scope.
    if (c.InPart2) {
      // Its tail starts past the end of part 1's entries: nothing is in reach.
      EXPECT_FALSE(s1->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_node::StaticClass(), found, 0, false));
    } else {
      // Asks for a control entry because part 1 has none of its own: the lookup cannot stop early
      // and has to go through the damaged reference.
      EXPECT_THROW(s1->EntryCompatibleLookup(TkyxSonyxworkPathPartScopeEntry_ctrl::StaticClass(), found, 0, false),
                   EListError);
    }
  }

  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TParts> loaded(Create<TParts>());
    EXPECT_THROW(PathTest_StoreLoad(parts.get(), loaded.get(), xml, std::string("path_damaged_") + c.Name),
                 EkyxRTTI_ObjectStorageError);
    // A refused load must not leave some of the parts behind, since their references would count
    // on parts that are no longer in the list.
    EXPECT_EQ(loaded->Count(), 0);
  }
}

// Seen from part 1, ref#1[2] names itself and ref#2[2] a part behind it. ref#0[5] wants five of
// part 0's four entries. The last case sits in part 2: ref#1[1] would take a single entry out of
// the middle of part 1's ref#0[3], although a tail may only begin where an entry begins.
INSTANTIATE_TEST_SUITE_P(Cases, PathDamagedReferences,
                         testing::Values(PathDamageCase{"OwnPart", 1, 2, false}, PathDamageCase{"LaterPart", 2, 2, false},
                                         PathDamageCase{"OrderBeyondScope", 0, 5, false},
                                         PathDamageCase{"NotLast", 0, 3, true},
                                         PathDamageCase{"OrderZero", 0, 0, false, false, true},
                                         PathDamageCase{"InsideTheReferencedReference", 1, 1, false, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- Resolving against a host configuration ----------------------------------------------------

class PathResolve : public testing::Test {
public:
  void SetUp() override {
    FCards = std::make_unique<TkyxHostConfigTestCards>(1, "pathres");
    FConfig = FCards->ConfigurationConnect();
    FParts.reset(Create<TParts>());
  }
  // Released in reverse order of creation: the configuration was connected through the test cards,
  // so it goes before them.
  void TearDown() override {
    FParts.reset();
    FConfig.reset();
    FCards.reset();
  }
  // The card's master mute: control, node, interface, device.
  void MuteScope(TScope* AScope, const std::string& AInstanceId) {
    // The ids of interface and node are those of the test card, so the scope can be resolved
    // against FConfig. The device's instance id is passed in, which lets a test name a device that
    // does not exist.
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(
        AScope, TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio), "Mute");
    // The cast makes the deduced id type that of a node id, whatever type the constant has.
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(AScope, uint32_t(CkyxHostTestCard_TopoNodeMasterMute));
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_intf>(AScope,
                                                        FCards->DevicePathGet(0, CkyxHostTestCard_TopologyFilter));
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_dev>(AScope, AInstanceId);
  }
  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  std::unique_ptr<TParts> FParts;
};

TEST_F(PathResolve, AControlScopeResolvesToItsControlDirectlyAndThroughAReference) {
  TScope* s0 = FParts->AddDefault()->Scope();
  MuteScope(s0, FCards->InstanceIdGet(0));
  // Resolve works from the device towards the control, each entry looking in the object found for
  // the entry after it. It returns the general object type, hence the cast and the check for null.
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(s0->Resolve(FConfig.get()));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->NodeId(), uint32_t(CkyxHostTestCard_TopoNodeMasterMute));
  EXPECT_TRUE(control->PropMatchT(KSPROPERTY_AUDIO_MUTE));
  // Its display name names the control and its node.
  const std::string caption = control->PropDescriptionGet()->CaptionGet();
  // Guards the check that follows: if the name and the caption were the same text, that check
  // could not tell which of the two stands where.
  ASSERT_NE(control->Name(), caption);
  EXPECT_EQ(TkyxSonyxworkPathPartScopeEntry_ctrl::DisplayNameOf(control),
            control->Name() + " {#" + std::to_string(CkyxHostTestCard_TopoNodeMasterMute) + ", " + caption + "}");

  // A control entry before a reference to the node, interface and device.
  TScope* s1 = FParts->AddDefault()->Scope();
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(
      s1, TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio), "Mute");
  // Four places again, but the node, interface and device come out of part 0, so the control has
  // to be found through the reference.
  PathTest_AddRef(s1, 0, 3);
  // A pin before the same reference resolves to nothing.
  TScope* s2 = FParts->AddDefault()->Scope();
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(s2, 1u);
  PathTest_AddRef(s2, 0, 3);
  // Taken out of the list, the reference resolves to nothing and the
  // control has no parent; put back, it resolves again.
  std::unique_ptr<TPart> taken(static_cast<TPart*>(FParts->Extract(FParts->ItemTGet(1))));
  // s1 stays valid because taken now owns its part. The control entry is still there, but the
  // detached reference gives it no node to look in, which raises an assertion rather than
  // returning null.
  EXPECT_THROW(s1->Resolve(FConfig.get()), EAssertionFailed);
  // The part comes back at the end of the list, at index 2 instead of 1. That does no harm, since
  // its reference names part 0, which is still in front of it.
  FParts->Add(taken.release());
  EXPECT_EQ(s1->Resolve(FConfig.get()), control);
  EXPECT_EQ(s2->Resolve(FConfig.get()), nullptr);
  // A property the node lacks resolves to nothing.
  static_cast<TkyxSonyxworkPathPartScopeEntry_ctrl*>(s0->ItemTGet(0))
      ->IdSet(TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio));
  // A property the node does not have gives null and no exception, unlike a missing device or node
  // in the next test. Callers have to handle both.
  EXPECT_EQ(s0->Resolve(FConfig.get()), nullptr);
  EXPECT_EQ(PathTest_New<TScope>()->Resolve(FConfig.get()), nullptr);
}

TEST_F(PathResolve, AMissingDeviceInterfaceOrNodeRaisesTheListsError) {
  TScope* scope = FParts->AddDefault()->Scope();
  MuteScope(scope, "PCI\\GONE");
  // Caught by hand because the text of the message is checked too; ADD_FAILURE reports the case in
  // which nothing was raised.
  try {
    scope->Resolve(FConfig.get());
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(std::string(e.what()), "Device \"PCI\\GONE\" could not be found.");
  }
  // With the device valid again, resolving gets as far as the node, and number 77, which the card
  // does not have, is what fails.
  static_cast<TkyxSonyxworkPathPartScopeEntry_dev*>(scope->Last())->IdSet(FCards->InstanceIdGet(0));
  static_cast<TkyxSonyxworkPathPartScopeEntry_node*>(scope->ItemTGet(1))->IdSet(77);
  EXPECT_THROW(scope->Resolve(FConfig.get()), EListError);
  // The wrong parent class is refused.
  EXPECT_THROW(scope->ItemTGet(1)->Resolve(FConfig.get()), EAssertionFailed);
}

// --- Control states --------------------------------------------------------------------------

TEST(PathControlStates, TheValueClassFollowsTheValueKind) {
  // A hand-made type description with just a kind and a name. Records have no value class of their
  // own and end up with the NA class in the table.
  TTypeInfo record;
  record.Kind = tkRecord;
  record.Name = "TSomeRecord";
  struct Case {
    const TTypeInfo* Type;
    const char* ClassName;
  };
  const std::vector<Case> cases = {
      {TypeInfo<double>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Double"},
      {TypeInfo<float>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Single"},
      {TypeInfo<uint32_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Cardinal"},
      {TypeInfo<int32_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Integer"},
      {TypeInfo<int16_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_SmallInt"},
      {TypeInfo<uint8_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Byte"},
      {TypeInfo<bool>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Boolean"},
      {TypeInfo<char16_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Char"},
      {TypeInfo<std::string>(), "TkyxSonyxworkPathPartControlState_tParameterValue_string"},
      {TypeInfo<int64_t>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Int64"},
      {TypeInfo<Variant>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Variant"},
      {TypeInfo<TDateTime>(), "TkyxSonyxworkPathPartControlState_tParameterValue_TDateTime"},
      // An enumeration other than Boolean goes by its ordinal size.
      {TypeInfo<TkyxSonyxworkPathPartType>(), "TkyxSonyxworkPathPartControlState_tParameterValue_Byte"},
      {&record, "TkyxSonyxworkPathPartControlState_tParameterValue_NA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type->Name);
    EXPECT_EQ(TkyxSonyxworkPathPartControlState::ValueClassOf(c.Type)->Name(), c.ClassName);
  }
  // A pointer to an object is no value that could be stored, so it raises an assertion instead of
  // falling back to the NA class. A state without a value type is refused too.
  EXPECT_THROW(TkyxSonyxworkPathPartControlState::ValueClassOf(TypeInfo<TkyxSonyxworkPathPart*>()), EAssertionFailed);
  EXPECT_THROW(Create<TkyxSonyxworkPathPartControlState>(nullptr), EAssertionFailed);
}

// The values are added in the order given, with one channel mask each: CChannelsMaster or a single
// bit, 1 for the first channel, 2 for the second. AddDefault creates the value class that fits
// AType, and the Variant is converted to it.
std::unique_ptr<TkyxSonyxworkPathPartControlState> PathTest_State(const TTypeInfo* AType,
                                                                   const std::vector<std::pair<uint32_t, Variant>>& AValues) {
  std::unique_ptr<TkyxSonyxworkPathPartControlState> state(Create<TkyxSonyxworkPathPartControlState>(AType));
  for (const auto& [channels, value] : AValues) {
    auto* v = state->Values()->AddDefault();
    v->ChannelsSet(channels);
    v->ValueVariantSet(value);
  }
  return state;
}

TEST(PathControlStates, EqualityComparesValuesInOrder) {
  using V = std::vector<std::pair<uint32_t, Variant>>;
  const uint32_t M = TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster;
  struct Case {
    const char* Name;
    const TTypeInfo* Type;
    V A;
    V B;
    bool Equal;
  };
  const std::vector<Case> cases = {
      {"same", TypeInfo<double>(), {{1, -3.0}, {2, -4.5}}, {{1, -3.0}, {2, -4.5}}, true},
      {"other order", TypeInfo<double>(), {{1, -3.0}, {2, -4.5}}, {{2, -4.5}, {1, -3.0}}, false},
      {"fewer", TypeInfo<double>(), {{M, 0.0}, {1, -3.0}}, {{M, 0.0}}, false},
      {"zero signs", TypeInfo<double>(), {{1, 0.0}}, {{1, -0.0}}, true},
      {"other channel", TypeInfo<double>(), {{1, 1.0}}, {{2, 1.0}}, false},
      {"text case", TypeInfo<std::string>(), {{M, std::string("Stereo")}}, {{M, std::string("stereo")}}, false},
      {"texts", TypeInfo<std::string>(), {{M, std::string("Stereo")}}, {{M, std::string("Stereo")}}, true},
      {"mux", TypeInfo<uint32_t>(), {{M, 1u}}, {{M, 2u}}, false},
      {"empty", TypeInfo<bool>(), {}, {}, true},
  };
  // Run in both directions, because a comparison that walks just the first list would miss the
  // additional value in "fewer" one way round. The order of the values counts as well: the same
  // two channels swapped make unequal states.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = PathTest_State(c.Type, c.A);
    auto b = PathTest_State(c.Type, c.B);
    EXPECT_EQ(TkyxSonyxworkPathPartControlState::IsEqualTo(a.get(), b.get()), c.Equal);
    EXPECT_EQ(TkyxSonyxworkPathPartControlState::IsEqualTo(b.get(), a.get()), c.Equal);
    // A state without values still differs from no state at all; two nulls, checked after the
    // loop, are equal.
    EXPECT_FALSE(TkyxSonyxworkPathPartControlState::IsEqualTo(a.get(), nullptr));
  }
  EXPECT_TRUE(TkyxSonyxworkPathPartControlState::IsEqualTo(nullptr, nullptr));
  // Not a number is unequal to itself, also here where both sides are the same object. Such a
  // state therefore never compares as unchanged, while 0.0 and -0.0 do count as the same value.
  auto nan = PathTest_State(TypeInfo<double>(), {{1, std::nan("")}});
  EXPECT_FALSE(TkyxSonyxworkPathPartControlState::IsEqualTo(nan.get(), nan.get()));
}

TEST(PathControlStates, DisplayTextsNameTheChannels) {
  const uint32_t M = TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster;
  // One value for each kind of mask: the master shows as [*], bit 2 as the speaker name FR, and a
  // mask without any bit as an empty name, which leaves the blank before the equals sign.
  auto state = PathTest_State(TypeInfo<int32_t>(), {{M, 3}, {2, 7}, {0, 9}});
  std::string text;
  EXPECT_TRUE(TkyxSonyxworkPathPartControlStateParameterValueBase::ToDisplayString(state->Values()->ItemTGet(0), text));
  EXPECT_EQ(text, "[*] = 3");
  EXPECT_TRUE(TkyxSonyxworkPathPartControlStateParameterValueBase::ToDisplayString(state->Values()->ItemTGet(1), text));
  EXPECT_EQ(text, "FR = 7");
  EXPECT_TRUE(TkyxSonyxworkPathPartControlStateParameterValueBase::ToDisplayString(state->Values()->ItemTGet(2), text));
  EXPECT_EQ(text, " = 9");
  TTypeInfo record;
  record.Kind = tkRecord;
  std::unique_ptr<TkyxSonyxworkPathPartControlState> na(Create<TkyxSonyxworkPathPartControlState>(&record));
  auto* v = na->Values()->AddDefault();
  EXPECT_EQ(v->ValueToString(), "(? n/a)");
  // The published property has to give the same placeholder text as the method, because the
  // property is what generic code that walks the properties gets to see.
  EXPECT_EQ(GetPropValue(v, "Value", false), Variant("(? n/a)"));
}

// Currency amounts keep all four decimals over the whole 64-bit range, compare
// exactly and are stored as exact decimal text that reads back unchanged.
TEST(PathControlStates, CurrencyValuesAreHeldExactly) {
  // Currency is a float kind to the type system, told apart by its float type. ValueClassOf must
  // look at that before it picks a class, or amounts would be held as doubles and lose decimals.
  TTypeInfo currency;
  currency.Kind = tkFloat;
  currency.FloatType = ftCurr;
  currency.Name = "Currency";
  EXPECT_EQ(TkyxSonyxworkPathPartControlState::ValueClassOf(&currency)->Name(),
            "TkyxSonyxworkPathPartControlState_tParameterValue_Currency");
  const uint32_t M = TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster;
  // Amounts at the edge are given as text because a double could not carry them. 0.1 + 0.2 comes
  // as a double on purpose: it is slightly more than 0.3 and must be rounded to four decimals.
  auto state = PathTest_State(&currency, {{M, Variant("922337203685477.5807")},
                                          {1, Variant(0.1 + 0.2)},
                                          {2, Variant("-0.0001")}});
  auto* top = state->Values()->ItemTGet(0);
  EXPECT_EQ(VarType(top->ValueVariantGet()), varCurrency);
  // The raw integer is the amount in ten-thousandths, so 922337203685477.5807 is exactly the
  // largest 64-bit value.
  EXPECT_EQ(top->ValueVariantGet().RawInt(), INT64_MAX);
  EXPECT_EQ(top->ValueToString(), "922337203685477.5807");
  EXPECT_EQ(state->Values()->ItemTGet(1)->ValueToString(), "0.3");
  EXPECT_EQ(state->Values()->ItemTGet(2)->ValueToString(), "-0.0001");
  // An amount one ten-thousandth away is another amount; 0.1 + 0.2 is 0.3.
  auto near = PathTest_State(&currency, {{M, Variant("922337203685477.5806")}, {1, Variant(0.3)},
                                         {2, Variant("-0.0001")}});
  // The master values differ by 0.0001. Around this size doubles lie 0.125 apart, so a comparison
  // by way of double would call them equal.
  EXPECT_FALSE(TkyxSonyxworkPathPartControlState::IsEqualTo(state.get(), near.get()));
  near->Values()->ItemTGet(0)->ValueVariantSet(Variant("922337203685477.5807"));
  EXPECT_TRUE(TkyxSonyxworkPathPartControlState::IsEqualTo(state.get(), near.get()));
  // 1e16 would need 1e20 ten-thousandths, far more than 64 bits hold, and must raise instead of
  // wrapping round.
  EXPECT_THROW(near->Values()->ItemTGet(0)->ValueVariantSet(Variant(1e16)), EVariantOverflowError);

  // Both range ends and an amount beyond a float's exact reach.
  const std::vector<std::pair<const char*, int64_t>> amounts = {{"-1.2345", -12345},
                                                                {"123456789.0001", 1234567890001},
                                                                {"922337203685477.5807", INT64_MAX},
                                                                {"-922337203685477.5808", INT64_MIN},
                                                                {"1000000000000.0001", 10000000000000001}};
  std::vector<std::pair<uint32_t, Variant>> values;
  // The first amount goes to the master and the others to single bits: index 1 gets mask 1, index
  // 2 mask 2, index 3 mask 4 and index 4 mask 8. The last amount matters because its raw value
  // 10000000000000001 is odd and above 2^53, where a double has no odd integers.
  for (size_t i = 0; i < amounts.size(); ++i)
    values.push_back({i == 0 ? M : 1u << (i - 1), Variant(amounts[i].first)});
  auto stored = PathTest_State(&currency, values);
  const std::string textPath = testing::TempDir() + "path_currency.txt";
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, stored.get(), "", textPath, "");
  const std::string text = PathTest_ReadFile(textPath);
  std::remove(textPath.c_str());
  // Looks at the stored text itself. A round trip alone would also succeed if the amounts were
  // written in some other form.
  for (const auto& a : amounts) EXPECT_NE(text.find(std::string("Value=") + a.first), std::string::npos) << text;
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TkyxSonyxworkPathPartControlState> loaded(Create<TkyxSonyxworkPathPartControlState>(&currency));
    PathTest_StoreLoad(stored.get(), loaded.get(), xml, "path_currency");
    ASSERT_EQ(loaded->Values()->Count(), static_cast<int32_t>(amounts.size()));
    EXPECT_TRUE(TkyxSonyxworkPathPartControlState::IsEqualTo(loaded.get(), stored.get()));
    // Compares the raw integers in addition, so that an error made alike in storing and in
    // comparing cannot hide.
    for (size_t i = 0; i < amounts.size(); ++i)
      EXPECT_EQ(loaded->Values()->ItemTGet(static_cast<int32_t>(i))->ValueVariantGet().RawInt(), amounts[i].second)
          << amounts[i].first;
  }

  // Amounts stored as floats by earlier versions still load, rounded to
  // four decimals.
  const std::vector<std::pair<const char*, int64_t>> floats = {
      {"5.0", 50000}, {"-6.25", -62500}, {"1.5E8", 1500000000000}, {"2.00006", 20001}, {"1E12", 10000000000000000}};
  // A state with the short value 7 serves as a template whose stored text is then replaced by each
  // float spelling. 2.00006, for example, is 20000.6 ten-thousandths and has to load as 20001.
  auto seven = PathTest_State(&currency, {{M, Variant("7")}});
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    for (const auto& f : floats) {
      SCOPED_TRACE(f.first);
      std::unique_ptr<TkyxSonyxworkPathPartControlState> loaded(Create<TkyxSonyxworkPathPartControlState>(&currency));
      PathTest_StoreLoad(seven.get(), loaded.get(), xml, "path_currency_float", [&](const std::string& AText) {
        const std::string from = xml ? "Value=\"7\"" : "Value=7";
        const size_t at = AText.find(from);
        EXPECT_NE(at, std::string::npos) << AText;
        // The lambda returns a string, so ASSERT_NE cannot be used in it. The failure is recorded
        // by EXPECT_NE and the text goes back unchanged, which avoids cutting it at an invalid
        // position.
        if (at == std::string::npos) return AText;
        return AText.substr(0, at) + (xml ? "Value=\"" + std::string(f.first) + "\"" : "Value=" + std::string(f.first)) +
               AText.substr(at + from.size());
      });
      ASSERT_EQ(loaded->Values()->Count(), 1);
      EXPECT_EQ(loaded->Values()->ItemTGet(0)->ValueVariantGet().RawInt(), f.second);
    }
  }
}

// Controls of a virtual card: a stereo volume (channels, no master), a mux
// (master only) and a stereo mute.
class PathControlCards : public testing::Test {
public:
  void SetUp() override {
    // The order of the nodes fixes their numbers: the volume is FNode and the multiplexer FNode +
    // 1. Insert a new node at the end, or the tests will address the wrong control.
    TkyxVirtualCardDescription desc = hcControls_CardDescription(
        "pathstate", {hcControls_VolumeNode({-10 * CkyxVirtualCard_dB, -20 * CkyxVirtualCard_dB}),
                      hcControls_MuxNode(1), hcControls_BoolNode(KSPROPERTY_AUDIO_MUTE, {0, 1})});
    FNode = hcControls_FirstNode(desc);
    FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{desc});
  }
  void TearDown() override { FCards.reset(); }
  // Reads the card's own value rather than asking the control, so a test sees what has arrived in
  // the hardware. The start value is returned if the read fails, because EXPECT_TRUE does not
  // leave the function.
  int32_t Raw(uint32_t ANode, uint32_t AProp, int32_t AChannel) {
    int32_t raw = 0x7EADBEEF;
    EXPECT_TRUE(FCards->Card(0)->NodeValueGet(CkyxVirtualCard_TopologyFilter, ANode, KSPROPSETID_Audio, AProp,
                                              AChannel, raw));
    return raw;
  }
  std::unique_ptr<hcControls_Cards> FCards;
  uint32_t FNode = 0;
};

TEST_F(PathControlCards, SaveTakesMasterAndChannelsInOrder) {
  hcControls_ControlPtr volume = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr mux = FCards->ControlCreate(0, FNode + 1, 0);
  ASSERT_TRUE(volume && mux);

  // The state has to be created with the value type of the control it is to save: double for a
  // volume, uint32_t for the multiplexer further down.
  std::unique_ptr<TkyxSonyxworkPathPartControlState> v(Create<TkyxSonyxworkPathPartControlState>(TypeInfo<double>()));
  v->Save(volume.get());
  // The volume has no master, so there are two values, one per channel, with the masks 1 and 2.
  // They hold decibels, -10.0 and -20.0, not the card's scaled numbers.
  ASSERT_EQ(v->Values()->Count(), 2);
  EXPECT_EQ(v->Values()->ItemTGet(0)->ChannelsGet(), 1u);
  EXPECT_EQ(v->Values()->ItemTGet(1)->ChannelsGet(), 2u);
  EXPECT_EQ(v->Values()->ItemTGet(0)->ValueVariantGet(), Variant(-10.0));
  EXPECT_EQ(v->Values()->ItemTGet(1)->ValueVariantGet(), Variant(-20.0));

  std::unique_ptr<TkyxSonyxworkPathPartControlState> m(Create<TkyxSonyxworkPathPartControlState>(TypeInfo<uint32_t>()));
  m->Save(mux.get());
  ASSERT_EQ(m->Values()->Count(), 1);
  EXPECT_TRUE(m->Values()->ItemTGet(0)->IsMaster());
  EXPECT_EQ(m->Values()->ItemTGet(0)->ValueVariantGet(), Variant(1u));
  // Saving again replaces the values.
  m->Save(mux.get());
  EXPECT_EQ(m->Values()->Count(), 1);
}

TEST_F(PathControlCards, UpdateWritesOnlyWhatDiffersSkipsAMissingMasterAndRefusesAMissingChannel) {
  hcControls_ControlPtr volume = FCards->ControlCreate(0, FNode, 0);
  ASSERT_TRUE(volume);
  std::unique_ptr<TkyxSonyxworkPathPartControlState> v(Create<TkyxSonyxworkPathPartControlState>(TypeInfo<double>()));
  v->Save(volume.get());
  // Changes the second channel and leaves the first as it was saved, so that Update has one value
  // to write and one to leave alone.
  static_cast<TkyxSonyxworkPathPartControlState_tParameterValue_Double*>(v->Values()->ItemTGet(1))->ValueSet(-7.0);
  v->Update(volume.get());
  EXPECT_EQ(Raw(FNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), -10 * CkyxVirtualCard_dB);
  EXPECT_EQ(Raw(FNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), -7 * CkyxVirtualCard_dB);

  // Unbound, any write would fail: equal values write nothing.
  const IRef<IkyxKSFilterNode> node = volume->KSNodeBindings().Item(0)->KSNode();
  volume->KSNodeBind(node, false);
  EXPECT_NO_THROW(v->Update(volume.get()));
  // The counterpart to the line before: -9 differs from the -7 in the hardware, so Update has to
  // write and fails on the unbound control. Without it, an Update that does nothing would pass as
  // well.
  static_cast<TkyxSonyxworkPathPartControlState_tParameterValue_Double*>(v->Values()->ItemTGet(1))->ValueSet(-9.0);
  EXPECT_ANY_THROW(v->Update(volume.get()));
  // Bound again, because the remaining checks write to the card and read the result back.
  volume->KSNodeBind(node, true);

  // A snapshot taken while the control had a master: the control has none now.
  ASSERT_EQ(volume->Master(), nullptr);
  const uint32_t M = TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster;
  // The master value finds nothing to go to and is skipped without an error. The channels after it
  // are still restored: the first goes from -10 to -3, the second is at -7 already.
  auto withMaster = PathTest_State(TypeInfo<double>(), {{M, -1.0}, {1, -3.0}, {2, -7.0}});
  EXPECT_NO_THROW(withMaster->Update(volume.get()));
  EXPECT_EQ(Raw(FNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), -3 * CkyxVirtualCard_dB);

  // A snapshot of a control that had a third channel: the values before it are
  // written, the third channel is the channel list's index error.
  auto wider = PathTest_State(TypeInfo<double>(), {{1, -5.0}, {4, -6.0}, {2, -8.0}});
  try {
    wider->Update(volume.get());
    ADD_FAILURE() << "a channel beyond the control's channels was skipped";
  } catch (const EListError& e) {
    EXPECT_EQ(std::string(e.what()), "List index out of bounds (2)");
  }
  EXPECT_EQ(Raw(FNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0), -5 * CkyxVirtualCard_dB);
  // Nothing is undone and nothing goes on: the first channel keeps the -5 written before the
  // error, and the -8 behind it was not reached, so the second is still at -7.
  EXPECT_EQ(Raw(FNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), -7 * CkyxVirtualCard_dB);
  // Channel index 31, far beyond the list, is refused the same way.
  auto far = PathTest_State(TypeInfo<double>(), {{0x80000000u, -1.0}});
  EXPECT_THROW(far->Update(volume.get()), EListError);
}

// --- Path parts ------------------------------------------------------------------------------

std::unique_ptr<TPart> PathTest_Part(TkyxSonyxworkPathPartType AType, const std::string& ACtrlId) {
  // The type is given on creation because PartTypeSet refuses a change once the part is ready. The
  // control entry put into the scope afterwards is what gives a part of type kyxqzpptControl its
  // control state.
  std::unique_ptr<TPart> part(Create<TPart>(AType));
  PathTest_ControlScope(part->Scope(), ACtrlId);
  return part;
}

TEST(PathParts, OnlyControlPartsWithAControlIdHaveAState) {
  const std::string mute = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio);
  const std::string volume = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio);
  const std::string mux = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPSETID_Audio);
  struct Case {
    TkyxSonyxworkPathPartType Type;
    std::string CtrlId;
    const TTypeInfo* ValueType;
  };
  // Both conditions are needed. A source with a proper mute id has no state, and neither has a
  // control part whose id is empty. Where both hold, the property decides the value type: bool for
  // mute, double for volume, uint32_t for the multiplexer.
  const std::vector<Case> cases = {
      {kyxqzpptSource, mute, nullptr},        {kyxqzpptConnect, volume, nullptr},
      {kyxqzpptControl, "", nullptr},         {kyxqzpptControl, mute, TypeInfo<bool>()},
      {kyxqzpptControl, volume, TypeInfo<double>()}, {kyxqzpptControl, mux, TypeInfo<uint32_t>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + " " + c.CtrlId);
    auto part = PathTest_Part(c.Type, c.CtrlId);
    EXPECT_EQ(part->ValueTypeGet(), c.ValueType);
    TkyxSonyxworkPathPartControlState* state = part->ControlStateGet();
    EXPECT_EQ(state != nullptr, c.ValueType != nullptr);
    if (state != nullptr) {
      EXPECT_EQ(state->ValueType(), c.ValueType);
    }
  }
}

TEST(PathParts, AddingAControlEntryCreatesTheStateAndAnnouncesIt) {
  std::unique_ptr<TPart> part(Create<TPart>(kyxqzpptControl));
  // A node entry by itself must not create a state, which makes the control entry added below the
  // sole cause of what the recorder sees.
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(part->Scope(), 7u);
  EXPECT_EQ(part->ControlStateGet(), nullptr);
  hcControls_Recorder recorder;
  recorder.Watch(part.get());
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(
      part->Scope(), TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_MUTE, KSPROPSETID_Audio), "Mic Mute");
  std::vector<std::string> names;
  for (const auto& e : recorder.Log)
    if (e.Initiator == part.get()) names.push_back(e.Name);
  // The order matters to observers: the scope change comes first, and the new state is announced
  // after it. The filter on the initiator leaves out messages started by the objects inside the
  // part.
  EXPECT_EQ(names, (std::vector<std::string>{"Scope", "ControlState"}));
  ASSERT_NE(part->ControlStateGet(), nullptr);
  EXPECT_EQ(part->ControlStateGet()->ValueType(), TypeInfo<bool>());
  // The recorder was declared after the part and is destroyed before it, so it stops watching
  // while both still exist.
  recorder.Unwatch();
}

TEST(PathParts, EqualityWithAndWithoutControlStates) {
  const std::string volume = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio);
  auto a = PathTest_Part(kyxqzpptControl, volume);
  auto b = PathTest_Part(kyxqzpptControl, volume);
  a->ControlStateGet()->Values()->AddDefault()->ChannelsSet(1);
  b->ControlStateGet()->Values()->AddDefault()->ChannelsSet(1);
  EXPECT_TRUE(a->IsEqualTo(b.get(), qzppccsoRequired));
  b->ControlStateGet()->Values()->ItemTGet(0)->ValueVariantSet(Variant(-6.0));
  EXPECT_TRUE(a->IsEqualTo(b.get(), qzppccsoIgnore));
  EXPECT_FALSE(a->IsEqualTo(b.get(), qzppccsoRequired));
  // Connect parts have no control state, even with a volume id in their scope. Two missing states
  // are equal, which is why qzppccsoRequired gives true here too.
  auto c = PathTest_Part(kyxqzpptConnect, volume);
  auto d = PathTest_Part(kyxqzpptConnect, volume);
  EXPECT_TRUE(c->IsEqualTo(d.get(), qzppccsoIgnore));
  EXPECT_TRUE(c->IsEqualTo(d.get(), qzppccsoRequired));
  EXPECT_FALSE(c->IsEqualTo(nullptr, qzppccsoIgnore));
  auto e = PathTest_Part(kyxqzpptSink, volume);
  EXPECT_FALSE(c->IsEqualTo(e.get(), qzppccsoIgnore));
}

TEST(PathParts, TheKindIsFixedOnceReady) {
  std::unique_ptr<TPart> part(Create<TPart>(kyxqzpptSink));
  EXPECT_THROW(part->PartTypeSet(kyxqzpptSource), EAssertionFailed);
  EXPECT_EQ(part->PartTypeGet(), kyxqzpptSink);
  // Assigning sets it.
  auto source = PathTest_Part(kyxqzpptControl, "13");
  source->ControlStateGet()->Values()->AddDefault()->ChannelsSet(2);
  // Takes over the type along with the scope and the control state; the ban on changing the type
  // applies to PartTypeSet, not to Assign.
  part->Assign(source.get());
  EXPECT_EQ(part->PartTypeGet(), kyxqzpptControl);
  EXPECT_TRUE(part->IsEqualTo(source.get(), qzppccsoRequired));
}

// The parts of a path with a reference and control states, stored and
// loaded again in both text forms.
TEST(PathParts, PartsWithReferencesAndStatesRoundTrip) {
  std::unique_ptr<TParts> parts(Create<TParts>());
  const std::string volume = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio);
  const std::string foreign = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(1, KSPROPSETID_TopologyNode);
  TPart* sink = parts->AddDefault();
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_pin>(sink->Scope(), 0u, "Capture");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_intf>(sink->Scope(), std::string("\\\\?\\card#wave"), "Wave");
  PathTest_Add<TkyxSonyxworkPathPartScopeEntry_dev>(sink->Scope(), std::string("PCI\\VEN_1"), "Codec");
  // The factory returns a finished part, filled before it joins the list. Its reference ref#0[2]
  // covers interface and device of part 0, whose pin is left out, so this part has Order 2 + 2 =
  // 4.
  parts->AddNew([&] {
    TPart* p = Create<TPart>(kyxqzpptControl);
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(p->Scope(), volume, "Volume");
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_node>(p->Scope(), 3u, "Capture Volume");
    PathTest_AddRef(p->Scope(), 0, 2);
    // Works because the control entry was added above; before that ControlStateGet returns null
    // and this line would fail.
    auto* left = p->ControlStateGet()->Values()->AddDefault();
    left->ChannelsSet(1);
    left->ValueVariantSet(Variant(-12.5));
    auto* right = p->ControlStateGet()->Values()->AddDefault();
    right->ChannelsSet(2);
    right->ValueVariantSet(Variant(-0.0));
    return p;
  });
  parts->AddNew([&] {
    TPart* p = Create<TPart>(kyxqzpptControl);
    PathTest_Add<TkyxSonyxworkPathPartScopeEntry_ctrl>(p->Scope(), foreign, "Enable");
    // The last three of part 1's four places are its node and the two behind ref#0[2]. This tail
    // begins exactly at an entry, which makes it a valid reference through a reference.
    PathTest_AddRef(p->Scope(), 1, 3);
    auto* v = p->ControlStateGet()->Values()->AddDefault();
    v->ChannelsSet(TkyxSonyxworkPathPartControlStateParameterValueBase::CChannelsMaster);
    v->ValueVariantSet(Variant(true));
    return p;
  });
  // Makes sure the parts are sound before they are stored, so that a later failure can be put down
  // to storing or loading.
  ASSERT_NO_THROW(parts->RefsCheck());

  // Entries are stored under their short names, parts and values without class names.
  const std::string textPath = testing::TempDir() + "path_parts_names.txt";
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, parts.get(), "", textPath, "");
  const std::string text = PathTest_ReadFile(textPath);
  std::remove(textPath.c_str());
  for (const char* name : {"qz-pps-pin", "qz-pps-intf", "qz-pps-dev", "qz-pps-ctrl", "qz-pps-node", "qz-pps-ref"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  // No full class name may show up anywhere in the text. Files that hold just the short names do
  // not depend on how the classes are called.
  EXPECT_EQ(text.find("TkyxSonyxworkPath"), std::string::npos) << text;
  EXPECT_EQ(text.find("qz-pps-entry"), std::string::npos);

  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TParts> loaded(Create<TParts>());
    PathTest_StoreLoad(parts.get(), loaded.get(), xml, "path_parts");
    ASSERT_EQ(loaded->Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(loaded->ItemTGet(i)->IsEqualTo(parts->ItemTGet(i), qzppccsoRequired));
      EXPECT_EQ(loaded->ItemTGet(i)->PartTypeGet(), parts->ItemTGet(i)->PartTypeGet());
    }
    TkyxSonyxworkPathPartControlState* state = loaded->ItemTGet(2)->ControlStateGet();
    // The state of a loaded part has to be there with the right type, although the type follows
    // from the control id in the scope: property 1 of the topology set gives a bool.
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->ValueType(), TypeInfo<bool>());
    EXPECT_EQ(static_cast<TRef*>(loaded->ItemTGet(2)->Scope()->Last())->DisplayNameGet(),
              "ref#1[3] {[Capture Volume]@[ref#0[2] {[Wave]@[Codec]}]}");
    EXPECT_EQ(PathTest_Names(loaded->ItemTGet(2)->Scope()->RefsExpand()),
              (std::vector<std::string>{"Enable", "Capture Volume", "Wave", "Codec"}));
    // A changed value makes the loaded part differ only when states count.
    static_cast<TkyxSonyxworkPathPartControlState_tParameterValue_Double*>(
        loaded->ItemTGet(1)->ControlStateGet()->Values()->ItemTGet(0))
        ->ValueSet(-12.0);
    // Shows that the comparison after loading really looks at the values: -12.0 instead of -12.5
    // goes unnoticed with qzppccsoIgnore and is found with qzppccsoRequired.
    EXPECT_TRUE(loaded->ItemTGet(1)->IsEqualTo(parts->ItemTGet(1), qzppccsoIgnore));
    EXPECT_FALSE(loaded->ItemTGet(1)->IsEqualTo(parts->ItemTGet(1), qzppccsoRequired));
  }
}

// A path file is outside data: a control id that names no control property,
// or a value whose Channels is neither the master nor one channel, is
// refused as a storage error and leaves the list empty.
struct PathStoredDamageCase {
  const char* Name;
  const char* Text;  // the stored text that is damaged (plain text, XML)
  const char* Xml;
  // What the found text is replaced with, in the spelling of the respective form. Both members of
  // a pair must describe the same damage.
  const char* Damaged;
  const char* DamagedXml;
};

void PrintTo(const PathStoredDamageCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class PathStoredDamage : public testing::TestWithParam<PathStoredDamageCase> {};

TEST_P(PathStoredDamage, LoadingRefusesTheFileWithAStorageError) {
  const PathStoredDamageCase& c = GetParam();
  std::unique_ptr<TParts> parts(Create<TParts>());
  const std::string volume = TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPSETID_Audio);
  // The damage cases search for the literal "Id=4", so the test depends on this number and stops
  // at once if the id is formed differently.
  ASSERT_EQ(volume, "4");
  parts->AddNew([&] {
    TPart* p = Create<TPart>(kyxqzpptControl);
    PathTest_ControlScope(p->Scope(), volume);
    auto* value = p->ControlStateGet()->Values()->AddDefault();
    value->ChannelsSet(2);
    value->ValueVariantSet(Variant(-12.5));
    return p;
  });
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    const std::string path = testing::TempDir() + "path_stored_damage_" + c.Name + (xml ? ".xml" : ".txt");
    // Saving and loading share the path but happen apart, so the text can be damaged in between
    // and the expected exception can be tied to the load alone.
    auto store = [&](TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject) {
      if (xml)
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(ADirection, AObject, "", path, "", false);
      else
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(ADirection, AObject, "", path, "");
    };
    store(kyxosdSave, parts.get());
    std::string text = PathTest_ReadFile(path);
    const std::string from = xml ? c.Xml : c.Text;
    const size_t at = text.find(from);
    // If the storage spelled its text differently, nothing would be damaged and the load would
    // succeed for the wrong reason. The test stops here and prints the text instead.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), xml ? c.DamagedXml : c.Damaged);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::unique_ptr<TParts> loaded(Create<TParts>());
    EXPECT_THROW(store(kyxosdLoad, loaded.get()), EkyxRTTI_ObjectStorageError);
    // Reached even if the expectation above fails, as EXPECT_THROW does not end the test.
    std::remove(path.c_str());
    // The loaded list must be empty, so a caller that catches the error cannot go on with half a
    // path.
    EXPECT_EQ(loaded->Count(), 0);
  }
}

// A mask must be the master or exactly one bit. 0 has none, 3 is 1 + 2, and 2147483649 is the
// highest bit plus 1, which a check that looked at the top bit alone would let through. In the
// first case id 999 is well-formed but names no control property.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathStoredDamage,
    testing::Values(
        PathStoredDamageCase{"ControlIdWithoutControl", "Scope.item_0.Id=4", "Name=\"Scope.item_0\" Id=\"4\"",
                             "Scope.item_0.Id=999", "Name=\"Scope.item_0\" Id=\"999\""},
        PathStoredDamageCase{"NoChannel", "Channels=2", "Channels=\"2\"", "Channels=0", "Channels=\"0\""},
        PathStoredDamageCase{"TwoChannels", "Channels=2", "Channels=\"2\"", "Channels=3", "Channels=\"3\""},
        PathStoredDamageCase{"HighestBitAndMore", "Channels=2", "Channels=\"2\"", "Channels=2147483649",
                             "Channels=\"2147483649\""}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace kyx
