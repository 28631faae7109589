// The persisted family of the hardware model: item lists in both storages,
// the stored class names and what a file may make the program create,
// assignment, and the configurable and frequency properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxXMLUtils.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace sonyx_test {

// Raised by the constructors of the endpoint, the sibling and the unrelated class, and by the
// special endpoint through its base. A test sets it to zero just before a load to see whether that
// load built one of them.
int GConstructed = 0;

class TTestEndpoint : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TTestEndpoint, TkyxSonyx_Persistent)
public:
  TTestEndpoint() { ++GConstructed; }
  int32_t Level() const { return FLevel; }
  // Goes through PropertyUpdate so that listeners hear of the change. The view tests depend on
  // this, because a view re-examines an item when its level changes.
  void LevelSet(int32_t A) { PropertyUpdate("Level", FLevel, A); }
  std::string Caption() const { return FCaption; }
  void CaptionSet(const std::string& A) { PropertyUpdate("Caption", FCaption, A); }
  void DefaultsApply() override {
    inherited::DefaultsApply();
    // Written straight to the field, without the PropertyUpdate call that LevelSet makes.
    FLevel = 10;
  }

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    // The cast is unchecked, so the caller must have made sure that the destination is an
    // endpoint.
    auto* dest = static_cast<TTestEndpoint*>(ADest);
    dest->FLevel = FLevel;
    dest->FCaption = FCaption;
  }

private:
  int32_t FLevel = 0;
  std::string FCaption;
};
KYX_IMPLEMENT_CLASS(TTestEndpoint) {
  b.Prop("Level", &TTestEndpoint::Level, &TTestEndpoint::LevelSet);
  b.Prop("Caption", &TTestEndpoint::Caption, &TTestEndpoint::CaptionSet);
}

// The stored name of this class has "qz-" where the class name has "TkyxSonyx_", which gives
// "qz-TestEndpointSpecial". The tests expect a load to take either form.
class TkyxSonyx_TestEndpointSpecial : public TTestEndpoint {
  KYX_DECLARE_CLASS(TkyxSonyx_TestEndpointSpecial, TTestEndpoint)
public:
  int32_t Extra() const { return FExtra; }
  void ExtraSet(int32_t A) { FExtra = A; }

protected:
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override {
    // Copies level and caption. Without this call an assigned special endpoint would carry over
    // just its extra value.
    inherited::AssignToInternal(ADest);
    static_cast<TkyxSonyx_TestEndpointSpecial*>(ADest)->FExtra = FExtra;
  }

private:
  int32_t FExtra = 0;
};
KYX_IMPLEMENT_CLASS(TkyxSonyx_TestEndpointSpecial) {
  b.Prop("Extra", &TkyxSonyx_TestEndpointSpecial::Extra, &TkyxSonyx_TestEndpointSpecial::ExtraSet);
}

// A family class that is not an endpoint, and a class outside the family.
class TkyxSonyx_TestSibling : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TkyxSonyx_TestSibling, TkyxSonyx_Persistent)
public:
  TkyxSonyx_TestSibling() { ++GConstructed; }
};
KYX_IMPLEMENT_CLASS(TkyxSonyx_TestSibling) {}

// Derives from TkyxPersistent directly, so it is persistent without belonging to the family. It
// serves as the wrong destination of an assignment and as a registered class that a list must
// refuse.
class TTestUnrelated : public TkyxPersistent {
  KYX_DECLARE_CLASS(TTestUnrelated, TkyxPersistent)
public:
  TTestUnrelated() { ++GConstructed; }
};
KYX_IMPLEMENT_CLASS(TTestUnrelated) {}

using TTestEndpoints = TkyxSonyx_PersistentItemsT<TTestEndpoint>;

// A list whose handler leaves out items with a negative level.
class TTestSkippingEndpoints : public TkyxSonyx_PersistentItemsT<TTestEndpoint> {
  // The C++ base is the typed list, while the ancestor declared for the class information is the
  // untyped one.
  KYX_DECLARE_CLASS(TTestSkippingEndpoints, TkyxSonyx_PersistentItems)
};
KYX_IMPLEMENT_CLASS(TTestSkippingEndpoints) {}

class TTestSkipHandler : public TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler {
  KYX_DECLARE_CLASS(TTestSkipHandler, TkyxRTTI_ObjectStorage_Sonyx_PersistentItemsClassHandler)
public:
  // Level 0 is still stored, as only levels below zero are left out. The cast relies on the list
  // holding nothing but endpoints.
  bool ItemStoreSkip(TkyxSonyx_Persistent* AItem) override {
    return static_cast<TTestEndpoint*>(AItem)->Level() < 0;
  }
};
KYX_IMPLEMENT_CLASS(TTestSkipHandler) {}

class TTestHost : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TTestHost, TkyxSonyx_Persistent)
public:
  // The host owns both lists and deletes them in its destructor. They are of different classes, so
  // that one of them can have a storage handler of its own.
  TTestHost() : FEndpoints(Create<TTestEndpoints>()), FSkipping(Create<TTestSkippingEndpoints>()) {}
  ~TTestHost() override {
    delete FEndpoints;
    delete FSkipping;
  }
  TTestEndpoints* Endpoints() const { return FEndpoints; }
  TTestSkippingEndpoints* Skipping() const { return FSkipping; }
  TkyxSonyx_PersistentItems* EndpointsP() const { return FEndpoints; }

private:
  TTestEndpoints* FEndpoints;
  TTestSkippingEndpoints* FSkipping;
};
KYX_IMPLEMENT_CLASS(TTestHost) {
  // Neither list has a setter, so loading works on the existing list objects, and pointers and
  // listeners attached to them stay valid.
  b.Prop("Endpoints", &TTestHost::EndpointsP);
  b.Prop("Skipping", &TTestHost::Skipping);
}

// Make calls this for each object it creates, so a test can run alone or in any order. The flag
// keeps the registrations to one per process.
void Registrations() {
  static bool done = false;
  if (done) return;
  done = true;
  // The sibling and the unrelated class are registered too. Their names can then be resolved, and
  // a refusal comes from the list's own check and not from an unknown name.
  for (TClass c : {TTestEndpoint::StaticClass(), TkyxSonyx_TestEndpointSpecial::StaticClass(),
                   TkyxSonyx_TestSibling::StaticClass(), TTestUnrelated::StaticClass()})
    RegisterClass(c);
  kyxSonyx_Persistent_Register();
  // Ties the skip handler to the class of the skipping list, which is why the count saved for that
  // list can be smaller than its Count().
  TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->ClassRegister(TTestSkippingEndpoints::StaticClass(),
                                                                  TTestSkipHandler::StaticClass());
}


template <class T, class... A>
std::unique_ptr<T> Make(A... AArgs) {
  // Must come before the object is created, so that the class handlers are in place by the time
  // the object is stored or loaded.
  Registrations();
  return std::unique_ptr<T>(Create<T>(AArgs...));
}

// The plain-text lines of an object, sorted.
std::string PlainSave(TObject* AObject) {
  TPlainText text;
  // Created after the text it points to, and so destroyed before it.
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "", "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

// The empty names mean that the keys in the lines begin at the object's own properties, as in
// "Endpoints.Count".
void PlainLoad(const std::string& ALines, TObject* AObject) {
  TPlainText text;
  text.Lines()->SetText(ALines);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "", "");
}

std::string XmlSave(TObject* AObject) {
  IRef<IXmlDocument> doc = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(AObject, "", "");
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string. The next line therefore has to cope with a null document itself.
  EXPECT_TRUE(static_cast<bool>(doc));
  return doc ? doc->SaveToText(true, "") : std::string();
}

void XmlLoad(const std::string& AText, TObject* AObject) {
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(AText, AObject, "", "");
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// AClass must be TTestEndpoint or derived from it, as the cast is unchecked. Level and caption are
// set before the item is added, so a view on the list filters and wraps a finished item. The list
// keeps the item, and the returned pointer is for looking at it or for deleting it on purpose.
TTestEndpoint* AddEndpoint(TkyxSonyx_PersistentItems* AList, TClass AClass, int32_t ALevel, const std::string& ACaption) {
  auto* e = static_cast<TTestEndpoint*>(AClass->Create(nullptr));
  e->LevelSet(ALevel);
  e->CaptionSet(ACaption);
  AList->Add(e);
  return e;
}

// Saves three items of the default class in both storages and loads them back. Their class goes
// without saying, so neither output may contain a class key, and yet the loaded items must have
// that class again.
TEST(kyxSonyx_PersistentItems, DefaultClassItemsAreStoredWithoutClassKeys) {
  auto host = Make<TTestHost>();
  for (int i = 0; i < 3; ++i) AddEndpoint(host->Endpoints(), TTestEndpoint::StaticClass(), i, "e" + std::to_string(i));
  const std::string lines = PlainSave(host.get());
  EXPECT_TRUE(Contains(lines, "Endpoints.Count=3\r\n")) << lines;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Contains(lines, "Endpoints.item_" + std::to_string(i) + ".Level=" + std::to_string(i))) << lines;
  EXPECT_FALSE(Contains(lines, "_class")) << lines;
  EXPECT_FALSE(Contains(lines, "Skipping.Count")) << "an empty list writes no count: " << lines;

  const std::string xml = XmlSave(host.get());
  EXPECT_TRUE(Contains(xml, "<Endpoints Count=\"3\">")) << xml;
  EXPECT_TRUE(Contains(xml, "<item Name=\"Endpoints.item_2\" Level=\"2\" Caption=\"e2\"/>")) << xml;
  EXPECT_FALSE(Contains(xml, "_class")) << xml;

  for (const bool useXml : {false, true}) {
    auto back = Make<TTestHost>();
    // An item that was there before the load. Loading replaces the content, so the count must be 3
    // and not 4.
    AddEndpoint(back->Endpoints(), TTestEndpoint::StaticClass(), 77, "old");
    if (useXml) XmlLoad(xml, back.get());
    else PlainLoad(lines, back.get());
    // Stops the test when the count is wrong, before the loop asks for items that are not there.
    ASSERT_EQ(back->Endpoints()->Count(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(back->Endpoints()->ItemTGet(i)->Level(), i);
      EXPECT_EQ(back->Endpoints()->ItemTGet(i)->Caption(), "e" + std::to_string(i));
      EXPECT_EQ(back->Endpoints()->ItemTGet(i)->ClassType(), TTestEndpoint::StaticClass());
    }
    EXPECT_EQ(back->Skipping()->Count(), 0);
  }
}

// The first item is of the default class and the second of a derived one, so just the second may
// carry a class. Plain text writes it as an extra key, XML uses it as the element name in place of
// "item".
TEST(kyxSonyx_PersistentItems, OtherClassesAreStoredUnderTheirMappedName) {
  auto host = Make<TTestHost>();
  AddEndpoint(host->Endpoints(), TTestEndpoint::StaticClass(), 1, "a");
  auto* special = static_cast<TkyxSonyx_TestEndpointSpecial*>(
      AddEndpoint(host->Endpoints(), TkyxSonyx_TestEndpointSpecial::StaticClass(), 2, "b"));
  // Extra exists in the derived class alone, so it survives the round trip only if the item is
  // created again with its real class.
  special->ExtraSet(5);
  const std::string lines = PlainSave(host.get());
  // The class key is a value of the list (path "Endpoints") named after the item ("Endpoints.item_1").
  EXPECT_TRUE(Contains(lines, "\nEndpoints.Endpoints.item_1_class=qz-TestEndpointSpecial\r\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Endpoints.item_1.Extra=5\r\n")) << lines;
  EXPECT_FALSE(Contains(lines, "item_0_class")) << lines;
  const std::string xml = XmlSave(host.get());
  EXPECT_TRUE(Contains(xml, "<qz-TestEndpointSpecial Name=\"Endpoints.item_1\"")) << xml;

  for (const bool useXml : {false, true}) {
    auto back = Make<TTestHost>();
    if (useXml) XmlLoad(xml, back.get());
    else PlainLoad(lines, back.get());
    ASSERT_EQ(back->Endpoints()->Count(), 2);
    // Null if the item came back as a plain endpoint, in which case reading Extra through an
    // unchecked cast would be wrong.
    auto* loaded = dynamic_cast<TkyxSonyx_TestEndpointSpecial*>(back->Endpoints()->ItemTGet(1));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Extra(), 5);
    EXPECT_EQ(loaded->Caption(), "b");
  }
}

// The class name comes from the file, so the list must judge the class before an object of it is
// built. Each case stores one item under another name and checks three things: whether the load
// succeeds, whether something was constructed, and that the list ends up ready.
TEST(kyxSonyx_PersistentItems, AStoredClassNameCreatesOnlyWhatTheListTakes) {
  struct TCase {
    std::string StoredClass;
    bool Loads;
    bool Constructs;
  };
  // The accepted names lead to the default class or to one derived from it. The refused ones
  // differ in how far they get: some are registered but unsuitable, one cannot be resolved.
  const TCase cases[] = {
      {"item", true, true},                      // the default class
      {"qz-TestEndpointSpecial", true, true},    // a class derived from it
      {"TkyxSonyx_TestEndpointSpecial", true, true},
      {"qz-TestSibling", false, false},          // family, but not an endpoint
      {"TTestUnrelated", false, false},          // outside the family
      {"TTestHost", false, false},
      {"qz-NoSuchClass", false, false},          // not registered
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.StoredClass);
    auto host = Make<TTestHost>();
    const std::string lines =
        "Endpoints.Count=1\r\nEndpoints.Endpoints.item_0_class=" + c.StoredClass + "\r\nEndpoints.item_0.Level=4\r\n";
    // Reset after the host is made, so that what is counted comes from the load.
    GConstructed = 0;
    if (c.Loads) {
      PlainLoad(lines, host.get());
      ASSERT_EQ(host->Endpoints()->Count(), 1);
      EXPECT_EQ(host->Endpoints()->ItemTGet(0)->Level(), 4);
    } else {
      // Checked against the common base class, so the test does not depend on which exception a
      // particular refusal raises.
      EXPECT_THROW(PlainLoad(lines, host.get()), Exception);
      // A refused item leaves no empty or half-made entry behind.
      EXPECT_EQ(host->Endpoints()->Count(), 0);
    }
    EXPECT_EQ(GConstructed > 0, c.Constructs) << "nothing is built for a class the list refuses";
    EXPECT_EQ(host->Endpoints()->State(), kyxposReady);
  }
}

TEST(kyxSonyx_PersistentItems, SkippedItemsLeaveNoGapsAndAnEmptyListLoadsEmpty) {
  auto host = Make<TTestHost>();
  // Of the levels 1, -1, 2, -2 and 3 the handler drops the negative ones. The rest are stored as
  // item_0, item_1 and item_2 with a count of 3, so numbers are given to stored items and not to
  // positions in the list.
  for (int level : {1, -1, 2, -2, 3}) AddEndpoint(host->Skipping(), TTestEndpoint::StaticClass(), level, "s");
  const std::string lines = PlainSave(host.get());
  EXPECT_TRUE(Contains(lines, "Skipping.Count=3\r\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Skipping.item_2.Level=3\r\n")) << lines;
  EXPECT_FALSE(Contains(lines, "Skipping.item_3")) << lines;
  auto back = Make<TTestHost>();
  PlainLoad(lines, back.get());
  ASSERT_EQ(back->Skipping()->Count(), 3);
  // Level 2 was at index 2 in the saved list and is at index 1 after loading, because the skipped
  // item before it has no place in the text.
  EXPECT_EQ(back->Skipping()->ItemTGet(1)->Level(), 2);
  // Nothing stored: the list is emptied.
  PlainLoad("", back.get());
  EXPECT_EQ(back->Skipping()->Count(), 0);
  // A negative count in a damaged file means no items.
  PlainLoad("Endpoints.Count=-5\r\n", back.get());
  EXPECT_EQ(back->Endpoints()->Count(), 0);
}

// Loading two items over two old ones involves several removals and additions, but a listener must
// hear of a single change, named "*".
TEST(kyxSonyx_PersistentItems, LoadingAnnouncesOneChangeOfTheList) {
  auto host = Make<TTestHost>();
  AddEndpoint(host->Endpoints(), TTestEndpoint::StaticClass(), 1, "a");
  AddEndpoint(host->Endpoints(), TTestEndpoint::StaticClass(), 2, "b");
  const std::string xml = XmlSave(host.get());
  std::vector<std::string> names;
  struct TWatch : TObject {
    std::vector<std::string>* Names;
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names->push_back(AName); }
  } watch;
  watch.Names = &names;
  host->Endpoints()->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&watch, &TWatch::Changed));
  XmlLoad(xml, host.get());
  // Compares the complete record, so a second "*" or the name of a single property would fail as
  // well.
  EXPECT_EQ(names, std::vector<std::string>{"*"});
  // The watcher is declared after the host and so is destroyed first. Its handler is taken off
  // while both still exist.
  host->Endpoints()->PropertyChangeNotificationRemove(&watch);
}

// Covers a good assignment first, then two that fail in different ways: one before the destination
// is touched and one after it has been cleared.
TEST(kyxSonyx_PersistentItems, AssignCopiesItemsInOrderAndAnnouncesOnce) {
  auto source = Make<TTestEndpoints>();
  AddEndpoint(source.get(), TTestEndpoint::StaticClass(), 1, "a");
  AddEndpoint(source.get(), TkyxSonyx_TestEndpointSpecial::StaticClass(), 2, "b");
  auto dest = Make<TTestEndpoints>();
  AddEndpoint(dest.get(), TTestEndpoint::StaticClass(), 9, "old");
  int stars = 0;
  struct TWatch : TObject {
    int* Stars;
    // Counts just the announcements for the whole list, as the comparison adds 1 for "*" and 0 for
    // other names.
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) { *Stars += AName == "*"; }
  } watch;
  watch.Stars = &stars;
  dest->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&watch, &TWatch::Changed));
  dest->Assign(source.get());
  EXPECT_EQ(stars, 1);
  ASSERT_EQ(dest->Count(), 2);
  EXPECT_EQ(dest->ItemTGet(0)->Caption(), "a");
  // The copy has the class of its source item and not the default class of the list.
  EXPECT_EQ(dest->ItemTGet(1)->ClassType(), TkyxSonyx_TestEndpointSpecial::StaticClass());
  // The items are copies. Were they shared, two lists would hold the same object.
  EXPECT_NE(dest->ItemTGet(0), source->ItemTGet(0));
  dest->PropertyChangeNotificationRemove(&watch);

  // Outside the family: an invalid cast, the destination untouched.
  auto outsider = std::unique_ptr<TTestUnrelated>(Create<TTestUnrelated>());
  EXPECT_THROW(source->AssignTo(outsider.get()), EInvalidCast);
  // Between typed lists of another item class: the check fails after clearing.
  auto siblings = Make<TkyxSonyx_PersistentItemsT<TkyxSonyx_TestSibling>>();
  // Gives the destination something to lose, so that the count of 0 after the failure shows that
  // clearing came first.
  siblings->Add(Create<TkyxSonyx_TestSibling>());
  EXPECT_THROW(siblings->Assign(source.get()), EAssertionFailed);
  EXPECT_EQ(siblings->Count(), 0);
}

// The default item class can be read at all times, but changing it is refused while the list is
// ready and has items. The loading state lifts that refusal.
TEST(kyxSonyx_PersistentItems, DefaultItemClassIsFixedOnceReadyAndFilled) {
  auto list = Make<TTestEndpoints>();
  EXPECT_EQ(list->ItemClassDefault(), TTestEndpoint::StaticClass());
  EXPECT_TRUE(list->ItemClassAccept(TkyxSonyx_TestEndpointSpecial::StaticClass()));
  EXPECT_FALSE(list->ItemClassAccept(TkyxSonyx_TestSibling::StaticClass()));
  EXPECT_FALSE(list->ItemClassAccept(nullptr));
  TTestEndpoint* added = list->AddDefault();
  EXPECT_EQ(added->Level(), 10) << "a new item applies its defaults";
  EXPECT_EQ(list->Last(), added);
  // The list is ready and holds one item, and both conditions matter here.
  EXPECT_THROW(list->ItemClassDefaultSet(TkyxSonyx_TestEndpointSpecial::StaticClass()), EAssertionFailed);
  // The list still holds its item, so it is the state alone that makes the next call pass. It is
  // set back to ready straight afterwards.
  list->StateSet(kyxposLoading);
  list->ItemClassDefaultSet(TkyxSonyx_TestEndpointSpecial::StaticClass());
  list->StateSet(kyxposReady);
  EXPECT_EQ(list->ItemClassDefault(), TkyxSonyx_TestEndpointSpecial::StaticClass());
  // The predicate accepts the one item there is, yet the result is 0 when Count() is passed as the
  // second argument.
  EXPECT_EQ(list->CountFiltered([](TTestEndpoint*) { return true; }, list->Count()), 0);
  int seen = 0;
  // The enumerator starts before the first item, so MoveNext has to come before the first
  // GetCurrent. Adding the comparison counts how often the item is met.
  for (auto e = list->GetEnumerator(); e.MoveNext();) seen += e.GetCurrent() == added;
  EXPECT_EQ(seen, 1);
}

// --- Configurable and frequency properties ---------------------------------------------------

class TTrig_Base : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TTrig_Base, TkyxSonyx_Persistent)
public:
  int32_t Value() const { return FValue; }
  void ValueSet(int32_t A) { PropertyUpdate("Value", FValue, A); }
  void DefaultsApply() override {
    inherited::DefaultsApply();
    // Differs from the initial 0 of the field, so a value of 42 proves that the defaults were
    // applied.
    FValue = 42;
  }

protected:
  // The derived triggers add no fields, so this one copy serves them too.
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override { static_cast<TTrig_Base*>(ADest)->FValue = FValue; }

private:
  int32_t FValue = 0;
};
KYX_IMPLEMENT_CLASS(TTrig_Base) { b.Prop("Value", &TTrig_Base::Value, &TTrig_Base::ValueSet); }
// The derived trigger classes are empty, because the tests use them for their names: a kind name
// is made from what follows "TTrig_".
class TTrig_ByThreshold : public TTrig_Base {
  KYX_DECLARE_CLASS(TTrig_ByThreshold, TTrig_Base)
};
KYX_IMPLEMENT_CLASS(TTrig_ByThreshold) {}
class TTrig_ByLevel : public TTrig_Base {
  KYX_DECLARE_CLASS(TTrig_ByLevel, TTrig_Base)
};
KYX_IMPLEMENT_CLASS(TTrig_ByLevel) {}
// Unlike TTrig_Base, this name has no underscore part. It is used as the base class of a property
// to check that the kind name of TTrig_Other is still found.
class TTrig : public TTrig_Base {
  KYX_DECLARE_CLASS(TTrig, TTrig_Base)
};
KYX_IMPLEMENT_CLASS(TTrig) {}
class TTrig_Other : public TTrig {
  KYX_DECLARE_CLASS(TTrig_Other, TTrig)
};
KYX_IMPLEMENT_CLASS(TTrig_Other) {}

class TTrigOwner : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TTrigOwner, TkyxSonyx_Persistent)
public:
  // Builds a property with two options, passing a maker for the instances, a callback that tells
  // whether it is read-only, and an optional default option. The callbacks hold a pointer to this
  // owner, so the property must not outlive it; the destructor deletes it.
  explicit TTrigOwner(TkyxSonyx_PersistentClass ADefault = nullptr) {
    FTrigger = Create<TkyxSonyx_PersistentProperty_Configurable>(
        "Trigger", TTrig_Base::StaticClass(),
        [this](TkyxSonyx_PersistentProperty_Configurable*, TkyxSonyx_PersistentClass AClass, TkyxSonyx_Persistent*& AInstance) {
          // Counts the instances made, which shows whether a switch built a new one or reused an
          // old one.
          ++Created;
          // The new instance is handed back through the reference parameter. The maker does not
          // set a value itself; the 42 the tests read later comes from DefaultsApply.
          AInstance = static_cast<TkyxSonyx_Persistent*>(AClass->Create(nullptr));
        },
        TArrayOfkyxSonyx_PersistentClass{TTrig_ByThreshold::StaticClass(), TTrig_ByLevel::StaticClass()},
        [this](TkyxSonyx_PersistentProperty_Base*) { return ReadOnly; }, ADefault);
    // Links the property to its owner, so that a change in the chosen instance reaches listeners
    // of the owner under the name "Trigger".
    FTrigger->_OwnerSet(this);
    FBands = Create<TkyxSonyx_PersistentProperty_Frequencies>("Bands");
  }
  ~TTrigOwner() override {
    delete FTrigger;
    delete FBands;
  }
  TkyxSonyx_PersistentProperty_Configurable* Trigger() const { return FTrigger; }
  TkyxSonyx_PersistentProperty_Frequencies* Bands() const { return FBands; }
  int Created = 0;
  // Read by the callback each time it is called, so changing it takes effect without building the
  // property again.
  bool ReadOnly = false;

private:
  TkyxSonyx_PersistentProperty_Configurable* FTrigger;
  TkyxSonyx_PersistentProperty_Frequencies* FBands;
};
KYX_IMPLEMENT_CLASS(TTrigOwner) {
  b.Prop("Trigger", &TTrigOwner::Trigger);
  b.Prop("Bands", &TTrigOwner::Bands);
}

// Keeps the names in the order they arrive, so a test can count one name and ignore the others.
struct TNames : TObject {
  std::vector<std::string> Names;
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  int Count(const std::string& AName) const {
    int n = 0;
    for (const auto& s : Names) n += s == AName;
    return n;
  }
};

TEST(kyxSonyx_PersistentProperty_Configurable, KindNamesComeFromTheClassNames) {
  auto owner = Make<TTrigOwner>();
  TkyxSonyx_PersistentProperty_Configurable* p = owner->Trigger();
  // The raw name is the class name without its prefix. The display name separates the words, so
  // "ByThreshold" becomes "By Threshold", and KindSet is given that form.
  EXPECT_EQ(p->KindByOptionClassGetRaw(TTrig_ByThreshold::StaticClass()), "ByThreshold");
  EXPECT_EQ(p->KindByOptionClassGetDefault(TTrig_ByThreshold::StaticClass()), "By Threshold");
  // The maker does nothing, since the names can be asked for without an instance being created.
  auto plain = std::unique_ptr<TkyxSonyx_PersistentProperty_Configurable>(
      Create<TkyxSonyx_PersistentProperty_Configurable>(
          "P", TTrig::StaticClass(), [](auto*, auto, auto*&) {}, TArrayOfkyxSonyx_PersistentClass{TTrig_Other::StaticClass()}));
  EXPECT_EQ(plain->KindByOptionClassGetRaw(TTrig_Other::StaticClass()), "Other");
  // Without a default option "n/a" leads the list, and chooses none.
  EXPECT_EQ(p->KindsEnum(), (std::vector<std::string>{"n/a", "By Threshold", "By Level"}));
  p->KindSet("By Level");
  EXPECT_EQ(p->OptionCurrentGet(), TTrig_ByLevel::StaticClass());
  p->KindSet("n/a");
  EXPECT_TRUE(p->IsNone());
  EXPECT_THROW(p->KindSet("By Nothing"), EListError);
  // The name used next is a valid one, so the exception can come only from the property being
  // read-only. The choice must stay at none.
  owner->ReadOnly = true;
  EXPECT_THROW(p->KindSet("By Level"), EPropReadOnly);
  EXPECT_TRUE(p->IsNone());
  // With a default option there is always something chosen, so "n/a" is no longer among the kinds.
  auto withDefault = Make<TTrigOwner>(TTrig_ByLevel::StaticClass());
  EXPECT_EQ(withDefault->Trigger()->KindsEnum(), (std::vector<std::string>{"By Threshold", "By Level"}));
  EXPECT_EQ(withDefault->Trigger()->KindGet(), "By Level") << "the default comes with the first read";
  EXPECT_EQ(static_cast<TTrig_Base*>(withDefault->Trigger()->InstanceGet())->Value(), 42);
}

// Follows one property through three kinds: a change inside the instance reports to the owner, a
// switch frees the old instance, and going back makes a new one instead of restoring the first.
TEST(kyxSonyx_PersistentProperty_Configurable, SwitchingFreesTheOldInstanceAndReportsToTheOwner) {
  auto owner = Make<TTrigOwner>();
  TkyxSonyx_PersistentProperty_Configurable* p = owner->Trigger();
  p->KindSet("By Threshold");
  auto* first = static_cast<TTrig_Base*>(p->InstanceGet());
  first->ValueSet(7);
  TNames names;
  // Attached after the value was set to 7, so the record begins with the change to 8.
  owner->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&names, &TNames::Changed));
  bool freed = false;
  struct TFree : TObject {
    bool* Freed;
    void Gone(TObject*) { *Freed = true; }
  } watchFree;
  watchFree.Freed = &freed;
  // Asks to be told when the first instance is freed. The pointer cannot be used to find out,
  // since it must not be followed after the switch.
  FreeNotificationAddTo(first, TNotifyEvent::Of(&watchFree, &TFree::Gone));
  first->ValueSet(8);
  EXPECT_EQ(names.Count("Trigger"), 1) << "a change of the chosen instance is the owner's change";
  // From here on the pointer to the first instance is invalid.
  p->KindSet("By Level");
  EXPECT_TRUE(freed);
  names.Names.clear();
  p->KindSet("By Threshold");
  auto* again = static_cast<TTrig_Base*>(p->InstanceGet());
  // The first instance had reached 8. That value is gone, and switching back starts again from the
  // default of 42.
  EXPECT_EQ(again->Value(), 42) << "a new instance with its defaults";
  // One instance each for By Threshold, By Level and By Threshold again.
  EXPECT_EQ(owner->Created, 3);
  // While reports are locked, three changes make one report.
  names.Names.clear();
  // While locked, changes are remembered and not reported. The unlock sends the one report, so a
  // lock left without its unlock would hold it back.
  p->OptionPropertyChangeNotificationLock();
  again->ValueSet(1);
  again->ValueSet(2);
  again->ValueSet(3);
  EXPECT_EQ(names.Count("Trigger"), 0);
  p->OptionPropertyChangeNotificationUnlock();
  EXPECT_EQ(names.Count("Trigger"), 1);
  owner->PropertyChangeNotificationRemove(&names);
}

// Checks the stored form and the round trip in both storages, then two misspelt kinds: one that is
// accepted as a legacy spelling and one that leads to a question to the user.
TEST(kyxSonyx_PersistentProperty_Configurable, StoresKindAndInstanceAndReadsTheLegacyKind) {
  auto owner = Make<TTrigOwner>();
  owner->Trigger()->KindSet("By Threshold");
  static_cast<TTrig_Base*>(owner->Trigger()->InstanceGet())->ValueSet(5);
  const std::string xml = XmlSave(owner.get());
  EXPECT_TRUE(Contains(xml, "<Trigger Kind=\"By Threshold\">")) << xml;
  // The element is named after the raw kind name, as an element name cannot contain a space, while
  // the Kind attribute holds the display name.
  EXPECT_TRUE(Contains(xml, "<ByThreshold Name=\"Instance\" Value=\"5\"/>")) << xml;
  const std::string lines = PlainSave(owner.get());
  EXPECT_TRUE(Contains(lines, "Trigger.Kind=By Threshold\r\n")) << lines;
  EXPECT_TRUE(Contains(lines, "Trigger.Instance.Value=5\r\n")) << lines;
  for (const bool useXml : {false, true}) {
    auto back = Make<TTrigOwner>();
    if (useXml) XmlLoad(xml, back.get());
    else PlainLoad(lines, back.get());
    EXPECT_EQ(back->Trigger()->KindGet(), "By Threshold");
    EXPECT_EQ(static_cast<TTrig_Base*>(back->Trigger()->InstanceGet())->Value(), 5);
  }

  auto script = MakeRef<TScriptedPromptService>();
  // Questions go to the scripted service while this scope lasts, so no real dialog can stop the
  // test, and the script records what was asked.
  TPromptServiceScope scope(script);
  auto legacy = Make<TTrigOwner>();
  // The bytes C2 A0 are a no-break space in UTF-8. With that space the doubled O and the different
  // letter case are accepted, and the kind is read as "By Threshold" without a question.
  PlainLoad("Trigger.Kind=by\xC2\xA0THRESHOOLD\r\n", legacy.get());
  EXPECT_EQ(legacy->Trigger()->KindGet(), "By Threshold");
  EXPECT_EQ(script->Prompts().size(), 0u);
  // The same with an ordinary space is not recognised: the user decides.
  auto ignored = Make<TTrigOwner>();
  // The answer must be queued before the load, because the question comes up during it.
  script->AnswerAdd(mrIgnore);
  PlainLoad("Trigger.Kind=By Threshoold\r\n", ignored.get());
  // The next check reads the first prompt, so the test has to stop here if there is none.
  ASSERT_EQ(script->Prompts().size(), 1u);
  EXPECT_TRUE(Contains(script->Prompts()[0].Text, "Error occured while loading project")) << script->Prompts()[0].Text;
  EXPECT_TRUE(ignored->Trigger()->IsNone());
  // Ignoring went on with no kind chosen. Aborting lets the error for the unknown kind out of the
  // load.
  script->AnswerAdd(mrAbort);
  EXPECT_THROW(PlainLoad("Trigger.Kind=By Threshoold\r\n", ignored.get()), EListError);
}

TEST(kyxSonyx_PersistentProperty_Frequencies, ExpandsRangeTextsAndRefusesEmptyExpansions) {
  auto owner = Make<TTrigOwner>();
  TkyxSonyx_PersistentProperty_Frequencies* f = owner->Bands();
  EXPECT_EQ(f->Value()->ValueDimentionGet(), 0);
  // Expands to the single value 20 and the range from 100 to 400 in steps of 100 with both ends
  // included, so 1 + 4 = 5 elements.
  f->AsStringSet("20, 100..400(100) Hz");
  IRef<IkyxVectorOfDouble> v = f->Value()->ValueGet();
  ASSERT_EQ(v->DimentionGet(), 5);
  const double expected[] = {20, 100, 200, 300, 400};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v->ElementGet(i), expected[i]);
  EXPECT_THROW(f->AsStringSet("abc"), EConvertError);
  EXPECT_EQ(f->AsStringGet(), "20, 100..400(100) Hz") << "a refused text leaves the old one";
  // A unit without a number expands to nothing and is refused, whereas the empty text below is a
  // valid way to clear the property.
  EXPECT_THROW(f->AsStringSet("hz"), Exception);
  // The five values from before both refused texts are still there.
  EXPECT_EQ(f->Value()->ValueDimentionGet(), 5);
  f->AsStringSet("");
  EXPECT_EQ(f->Value()->ValueDimentionGet(), 0);
}

}  // namespace sonyx_test
}  // namespace kyx

namespace kyx {
namespace sonyx_test {

// --- Wrappers and views ------------------------------------------------------------------------

class TTestEndpointInfo : public TkyxSonyx_Persistent_WrapperT<TTestEndpoint> {
  KYX_DECLARE_CLASS(TTestEndpointInfo, TkyxSonyx_Persistent)
public:
  using TkyxSonyx_Persistent_WrapperT<TTestEndpoint>::TkyxSonyx_Persistent_WrapperT;
};
KYX_IMPLEMENT_CLASS(TTestEndpointInfo) {}

using TTestView = TkyxSonyx_PersistentItemsViewT<TTestEndpoint, TTestEndpointInfo>;
using TTestFilter = TkyxFilter<TTestEndpoint*>;

// Strictly above zero, so an item of level 0 is left out.
IRef<TTestFilter::_iAcceptFunc> PositiveLevel() {
  return TTestFilter::Accept([](TTestEndpoint* const& AItem) { return AItem->Level() > 0; });
}

// Reads the captions through the wrappers' targets, so a comparison shows which items are in the
// view and in what order.
std::vector<std::string> Captions(TkyxSonyx_PersistentItemsT<TTestEndpointInfo>* AView) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < AView->Count(); ++i) result.push_back(AView->ItemTGet(i)->Target()->Caption());
  return result;
}

// Each step changes the list or an item and then reads the view again, without asking it to
// refresh. At the start a and c have positive levels and b has 0, so b is hidden.
TEST(kyxSonyx_PersistentItemsViewT, FollowsTheListItsItemsAndTheFilter) {
  auto list = Make<TTestEndpoints>();
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 1, "a");
  TTestEndpoint* b = AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 0, "b");
  TTestEndpoint* c = AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 3, "c");
  std::unique_ptr<TTestView> view(Create<TTestView>(list.get(), PositiveLevel()));
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "c"}));
  // From 0 to 2: the item now passes the filter and must appear between its neighbours, not at the
  // end.
  b->LevelSet(2);
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "b", "c"})) << "inserted in the list's order";
  // The opposite way: the item leaves the view but stays in the list.
  c->LevelSet(-1);
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "b"}));
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 5, "d");
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "b", "d"}));
  // Freeing an item takes it out of the list and of the view, so neither keeps a pointer to it.
  delete b;
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "d"}));
  TTestEndpoint* a = list->ItemTGet(0);
  // Extract takes the item out without freeing it, so the test has to delete it below.
  list->Extract(a);
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"d"}));
  delete a;

  std::unique_ptr<TTestView> none(Create<TTestView>(list.get(), IRef<TTestFilter::_iAcceptFunc>()));
  // A positive level, which the other view's filter would accept.
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 5, "e");
  EXPECT_EQ(none->Count(), 0) << "without a filter the view stays empty";
}

// A filter that can change its mind. It has to be a notifying object, because the view learns of a
// new minimum from the notification sent by PropertyUpdate.
class TTestLevelFilter : public TkyxPersistent {
  KYX_DECLARE_CLASS(TTestLevelFilter, TkyxPersistent)
public:
  int32_t Minimum = 0;
  bool Accept(TTestEndpoint* const& AItem) { return AItem->Level() >= Minimum; }
  void MinimumSet(int32_t A) { PropertyUpdate("Minimum", Minimum, A); }
};
KYX_IMPLEMENT_CLASS(TTestLevelFilter) {}

TEST(kyxSonyx_PersistentItemsViewT, AFilterOfANotifyingObjectRebuildsTheViewAndEmptiesItWhenFreed) {
  auto list = Make<TTestEndpoints>();
  for (int level : {1, 2, 3}) AddEndpoint(list.get(), TTestEndpoint::StaticClass(), level, std::to_string(level));
  // Held by a plain pointer, because the test deletes it while the view still exists.
  auto* filter = Create<TTestLevelFilter>();
  std::unique_ptr<TTestView> view(Create<TTestView>(
      list.get(), TTestFilter::Accept(TTestFilter::_tAcceptFuncImpl_Method::_tImpl::Of(filter, &TTestLevelFilter::Accept))));
  EXPECT_EQ(view->Count(), 3);
  // No item and no list changes here, so it is the filter's own notification that makes the view
  // rebuild.
  filter->MinimumSet(2);
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"2", "3"}));
  filter->MinimumSet(0);
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"1", "2", "3"}));
  // The view must let go of the filter at this point. Items added later could otherwise lead to a
  // call on a freed object.
  delete filter;
  EXPECT_EQ(view->Count(), 0);
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 9, "9");
  EXPECT_EQ(view->Count(), 0);
}

// Filter, item maker and failure decision of one notifying object.
class TTestViewMaker : public TTestLevelFilter {
  KYX_DECLARE_CLASS(TTestViewMaker, TTestLevelFilter)
public:
  // Counts the wrappers made, and so shows that each accepted item was wrapped once.
  int32_t Made = 0;
  TTestEndpointInfo* Wrap(TTestEndpoint* AItem) {
    ++Made;
    return Create<TTestEndpointInfo>(AItem);
  }
  // False means that a failure is not to be ignored, so the exception goes on to the caller.
  bool Failed(const Exception&, TTestEndpoint*) { return false; }
};
KYX_IMPLEMENT_CLASS(TTestViewMaker) {}

TEST(kyxSonyx_PersistentItemsViewT, AViewWhoseFilterAndMakerShareAnObjectForgetsItWhenFreed) {
  auto list = Make<TTestEndpoints>();
  for (int level : {1, 2}) AddEndpoint(list.get(), TTestEndpoint::StaticClass(), level, std::to_string(level));
  auto* maker = Create<TTestViewMaker>();
  // The filter, the maker and the failure decision are three separate references to methods of one
  // object. When that object is freed, the view has to drop them together.
  IRef<IkyxSonyx_PersistentItemsTRef<TTestEndpointInfo>> ref = TTestView::ViewRefCreate(
      list.get(), TTestFilter::Accept(TTestFilter::_tAcceptFuncImpl_Method::_tImpl::Of(maker, &TTestViewMaker::Accept)),
      TTestView::_tWrap::Of(maker, &TTestViewMaker::Wrap),
      TTestView::_tWrapException::Of(maker, &TTestViewMaker::Failed));
  EXPECT_EQ(ref->CountGet(), 2);
  EXPECT_EQ(maker->Made, 2);
  delete maker;
  EXPECT_EQ(ref->CountGet(), 0);
  // Would need both the filter and the maker if the view were still following the list.
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 3, "3");
  EXPECT_EQ(ref->CountGet(), 0);
  // Releasing the handle frees the view, which must not reach back to the freed object.
  ref.reset();
  // The view is gone by now, and the list has kept its two first items and the one added later.
  EXPECT_EQ(list->Count(), 3);
}

TEST(kyxSonyx_PersistentItemsViewT, WrapFailuresAreIgnoredOnlyWhenTheHandlerSaysSo) {
  // Declared before the view, so it still exists when the view is destroyed. The exception thrown
  // for "bad" goes to Failed, and its answer decides whether the item is left out or the error is
  // passed on.
  struct TWrapper : TObject {
    bool Ignore = false;
    TTestEndpointInfo* Wrap(TTestEndpoint* AItem) {
      if (AItem->Caption() == "bad") throw EConvertError("cannot wrap");
      return Create<TTestEndpointInfo>(AItem);
    }
    bool Failed(const Exception&, TTestEndpoint*) { return Ignore; }
  } wrapper;
  auto list = Make<TTestEndpoints>();
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 1, "a");
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 1, "bad");
  AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 1, "c");
  // Must be set before the view is created, since the view wraps the existing items in its
  // constructor and meets "bad" there.
  wrapper.Ignore = true;
  std::unique_ptr<TTestView> view(Create<TTestView>(list.get(), PositiveLevel(),
                                                    TTestView::_tWrap::Of(&wrapper, &TWrapper::Wrap),
                                                    TTestView::_tWrapException::Of(&wrapper, &TWrapper::Failed)));
  EXPECT_EQ(Captions(view.get()), (std::vector<std::string>{"a", "c"}));
  wrapper.Ignore = false;
  // The view is attached to the list, so the wrapping fails during Add and the exception comes out
  // of the call that added the item.
  EXPECT_THROW(AddEndpoint(list.get(), TTestEndpoint::StaticClass(), 1, "bad"), EConvertError);
  // Without a failure handler the error is passed on too. The list already holds a "bad" item, so
  // the constructor itself throws.
  EXPECT_THROW(Create<TTestView>(list.get(), PositiveLevel(), TTestView::_tWrap::Of(&wrapper, &TWrapper::Wrap)),
               EConvertError);
}

// Covers three lifetimes: a view belongs to its handle, a wrapper ends with its target, and a view
// ends with the viewed list even if a handle to it is still held.
TEST(kyxSonyx_PersistentItemsViewT, HandlesOwnTheirViewAndOutliveTheViewedList) {
  auto* list = Create<TTestEndpoints>();
  TTestEndpoint* a = AddEndpoint(list, TTestEndpoint::StaticClass(), 1, "a");
  AddEndpoint(list, TTestEndpoint::StaticClass(), 2, "b");
  {
    // The empty last argument gives no maker, and the view then creates the wrappers itself.
    IRef<IkyxSonyx_PersistentItemsTRef<TTestEndpointInfo>> ref = TTestView::ViewRefCreate(list, PositiveLevel(), {});
    EXPECT_EQ(ref->CountGet(), 2);
    EXPECT_EQ(ref->ItemGet(0)->Target(), a);
  }
  EXPECT_EQ(list->Count(), 2) << "releasing the handle frees the view, not the viewed items";
  // A wrapper goes with its target.
  std::unique_ptr<TTestEndpointInfo> info(Create<TTestEndpointInfo>(a));
  bool freed = false;
  struct TFree : TObject {
    bool* Freed;
    void Gone(TObject*) { *Freed = true; }
  } watch;
  watch.Freed = &freed;
  // The wrapper's end is observed through a notification, since its pointer is no good once it has
  // been freed.
  FreeNotificationAddTo(info.get(), TNotifyEvent::Of(&watch, &TFree::Gone));
  EXPECT_TRUE(info->IsTargetValid());
  // Frees the item, which removes it from the list and takes the separately created wrapper with
  // it.
  delete a;
  EXPECT_TRUE(freed);
  // Gives up ownership without deleting. Otherwise the unique pointer would delete the wrapper a
  // second time at the end of the test.
  info.release();  // freed with its target

  IRef<IkyxSonyx_PersistentItemsTRef<TTestEndpointInfo>> ref = TTestView::ViewRefCreate(list, PositiveLevel(), {});
  // Just b is left, with level 2, which the filter accepts.
  EXPECT_EQ(ref->CountGet(), 1);
  delete list;  // the view frees itself with the viewed list
  // The handle outlives its view. Using it then raises an assertion failure instead of reaching
  // into freed memory.
  EXPECT_THROW(ref->Items(), EAssertionFailed);
  EXPECT_THROW(ref->CountGet(), EAssertionFailed);
}

}  // namespace sonyx_test
}  // namespace kyx
