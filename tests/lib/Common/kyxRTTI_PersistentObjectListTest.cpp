// Settings lists: their own operations and announcements, the relay of their
// items' changes, and their form in the plain-text settings format (golden
// file written by hand, item counts as files may hold them, items of another
// class than the one saved).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace list_test {

// The usual list item of these tests. Its Level starts at 0 in memory but has a registered default
// of 5, so a load that applies defaults can be told from one that leaves the item untouched.
class TProfile : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TProfile, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Level() const { return FLevel; }
  // PropertyUpdate gets the property name as well as the field, because observers receive the
  // change under that name.
  void LevelSet(int32_t A) { PropertyUpdate("Level", FLevel, A); }
  std::string Name() const { return FName; }
  void NameSet(const std::string& A) { PropertyUpdate("Name", FName, A); }

private:
  int32_t FLevel = 0;
  std::string FName;
};

// Shares "Level" with TProfile but has no "Name".
class TPreset : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TPreset, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t A) { PropertyUpdate("Level", FLevel, A); }
  std::string Note() const { return FNote; }
  void NoteSet(const std::string& A) { PropertyUpdate("Note", FNote, A); }

private:
  int32_t FLevel = 0;
  std::string FNote;
};

// Holds a settings list in "Profiles" and one in "Items"; the item class
// the lists create can be switched.
class TPersistentListSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TPersistentListSettings, TkyxRTTI_Object_Default)
public:
  explicit TPersistentListSettings(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    // Both lists share one creation method bound to this object, so the items of either are made
    // by ItemCreate and recorded in CreatedIndexes.
    const auto create = TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TPersistentListSettings::ItemCreate);
    FProfiles = Create<TkyxRTTI_PersistentObjectList>(this, create);
    FItems = Create<TkyxRTTI_PersistentObjectList>(this, create);
  }
  ~TPersistentListSettings() override {
    delete FProfiles;
    delete FItems;
  }
  std::string Title() const { return FTitle; }
  void TitleSet(const std::string& A) { PropertyUpdate("Title", FTitle, A); }
  TkyxRTTI_PersistentObjectList* Profiles() const { return FProfiles; }
  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }

  // ItemCreate reads this each time an item is made, so it has to be set before a load or an
  // AddNew; items already in a list keep their class.
  TClass ItemClass = TProfile::StaticClass();
  // Holds the index passed at each creation, in order and for both lists together. Tests clear it
  // before the step they measure.
  std::vector<int32_t> CreatedIndexes;

  // Returns null if the item is of another class, such as TPreset.
  TProfile* Profile(int32_t AIndex) const { return dynamic_cast<TProfile*>(FProfiles->ItemTGet(AIndex)); }
  // The cast holds only while ItemClass is TProfile. The values are set after the item has joined
  // the list, so observers already attached also hear these changes.
  TProfile* ProfileAdd(const std::string& AName, int32_t ALevel) {
    auto* profile = static_cast<TProfile*>(FProfiles->AddNew());
    profile->NameSet(AName);
    profile->LevelSet(ALevel);
    return profile;
  }

protected:
  // Title is the one default defined here; the lists get none, and reloading defaults leaves their
  // items in place.
  void DefaultsDefine() override { DefaultSet("Title", ""); }

private:
  // Passes AOwner on, which makes the settings object, not the list, the owner of the item. A
  // class other than TPreset gives a TProfile.
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AItemIndex) {
    CreatedIndexes.push_back(AItemIndex);
    if (ItemClass == TPreset::StaticClass()) return Create<TPreset>(AOwner);
    return Create<TProfile>(AOwner);
  }

  std::string FTitle;
  TkyxRTTI_PersistentObjectList* FProfiles = nullptr;
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// Records every change it hears as "<initiator class>:<name>".
class TObserver : public TObject {
public:
  std::vector<std::string> Log;
  // Runs inside the announcement, so a test can look at the state of the list at that very moment.
  std::function<void(TObject* AInitiator, const std::string& APropertyName)> OnChange;
  // Logs the initiator, which is the object that changed and stays the item even when its owner or
  // a list passes the change on.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    Log.push_back(std::string(AInitiator != nullptr ? AInitiator->ClassName() : "nil") + ":" + APropertyName);
    if (OnChange) OnChange(AInitiator, APropertyName);
  }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TObserver::Changed); }
};

}  // namespace list_test

using namespace list_test;

KYX_IMPLEMENT_CLASS(TProfile) {
  // The default works in both directions: a Level of 5 is not written to the file, and an item
  // without a Level line reads as 5.
  b.Prop("Level", &TProfile::Level, &TProfile::LevelSet).Default(5);
  b.Prop("Name", &TProfile::Name, &TProfile::NameSet);
}
KYX_IMPLEMENT_CLASS(TPreset) {
  // The default differs from TProfile's 5, so a test can see whose default an item took.
  b.Prop("Level", &TPreset::Level, &TPreset::LevelSet).Default(1);
  b.Prop("Note", &TPreset::Note, &TPreset::NoteSet);
}
KYX_IMPLEMENT_CLASS(TPersistentListSettings) {
  b.Prop("Items", &TPersistentListSettings::Items);
  b.Prop("Profiles", &TPersistentListSettings::Profiles);
  b.Prop("Title", &TPersistentListSettings::Title, &TPersistentListSettings::TitleSet);
}

namespace {

std::string PersistentListDataFile(const std::string& AName) { return std::string(KYX_TEST_DATA_DIR) + "/" + AName; }

// Binary mode keeps the byte order mark and the CR LF pairs as they are. A file that cannot be
// opened gives an empty string, so callers must check for that before comparing two files.
std::string FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PlainTextList : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folder.
    FFolder = "/tmp/kyx_list_test_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ForceDirectories(FFolder);
  }
  void TearDown() override {
    // Also deletes the temporary file a save may leave, because rmdir removes an empty folder
    // only.
    for (const char* name : {"settings.txt", "settings.txt.~tmp~"}) DeleteFile(FFolder + "/" + name);
    rmdir(FFolder.c_str());
  }
  std::string Path() const { return FFolder + "/settings.txt"; }
  // A settings file with the given lines (BOM, CR LF).
  void FileWrite(const std::vector<std::string>& ALines) {
    std::ofstream out(Path(), std::ios::binary);
    out << "\xEF\xBB\xBF";
    for (const std::string& line : ALines) out << line << "\r\n";
  }
  // The caller owns the result. The item class is set before the file is read, since reading is
  // what creates the items.
  TPersistentListSettings* Load(TClass AItemClass = TProfile::StaticClass()) {
    TPersistentListSettings* settings = Create<TPersistentListSettings>(nullptr);
    settings->ItemClass = AItemClass;
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, settings, "", Path(), "");
    return settings;
  }

  std::string FFolder;
};

}  // namespace

// --- List operations -------------------------------------------------------------------

TEST(kyxRTTI_PersistentObjectList, AddNewUsesTheCreationMethodWithOwnerAndIndex) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  TProfile* first = settings->ProfileAdd("A", 1);
  TProfile* second = settings->ProfileAdd("B", 2);
  // The index given to the creation method is the position the new item will take, which equals
  // the count before it is appended: 0, then 1.
  EXPECT_EQ(settings->CreatedIndexes, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(first->Owner(), settings.get());
  EXPECT_EQ(settings->Profiles()->ItemTGet(1), second);

  // Without a creation method nothing is made and nothing is appended.
  std::unique_ptr<TkyxRTTI_PersistentObjectList> bare(Create<TkyxRTTI_PersistentObjectList>());
  EXPECT_EQ(bare->NewItemCreate(0), nullptr);
  EXPECT_EQ(bare->AddNew(), nullptr);
  EXPECT_EQ(bare->AddNew(), nullptr);
  EXPECT_EQ(bare->CountGet(), 0);
}

TEST(kyxRTTI_PersistentObjectList, RemoveMoveAndInsertAnnounceTheirItem) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  TkyxRTTI_PersistentObjectList* list = settings->Profiles();
  TProfile* a = settings->ProfileAdd("A", 1);
  TProfile* b = settings->ProfileAdd("B", 2);
  TProfile* c = settings->ProfileAdd("C", 3);
  TObserver observer;
  // Subscribed after the three items are in place, so the log holds nothing from adding them.
  list->PropertyChangeNotificationAdd(observer.Handler());
  // Whether the announced item was still listed when it was announced.
  std::vector<bool> listed;
  observer.OnChange = [&](TObject* AInitiator, const std::string&) { 
    listed.push_back(list->IndexOf(dynamic_cast<TkyxRTTI_Object_Default*>(AInitiator)) >= 0);
  };

  // The second argument is the final position: A, B, C becomes B, C, A.
  list->Move(0, 2);
  EXPECT_EQ(list->ItemTGet(2), a);
  EXPECT_EQ(list->ItemTGet(0), b);
  ASSERT_FALSE(observer.Log.empty());
  // Only the last entry is fixed, which leaves open what else a move may announce before it.
  EXPECT_EQ(observer.Log.back(), "TProfile:ItemMoved");

  observer.Log.clear();
  TProfile* inserted = Create<TProfile>(settings.get());
  // The order is now B, inserted, C, A. The position being added is -1 again once the insertion is
  // complete.
  list->Insert(1, inserted);
  EXPECT_EQ(list->ItemTGet(1), inserted);
  EXPECT_EQ(list->ItemBeingAdded_Position(), -1);
  EXPECT_EQ(observer.Log, (std::vector<std::string>{"TProfile:ItemAdded"}));

  observer.Log.clear();
  listed.clear();
  list->Remove(c);
  EXPECT_EQ(observer.Log, (std::vector<std::string>{"TProfile:ItemRemoved", "TProfile:ItemExtracted"}));
  // Two announcements mark two moments: ItemRemoved comes while the item can still be found in the
  // list, ItemExtracted after it has gone. A listener that needs the item's index must use the
  // first.
  EXPECT_EQ(listed, (std::vector<bool>{true, false}));
  EXPECT_EQ(list->CountGet(), 3);
  EXPECT_EQ(list->IndexOf(b), 0);
}

TEST(kyxRTTI_PersistentObjectList, ChangesOfItemsReachTheOwnerOnce) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  TObserver owner;
  settings->PropertyChangeNotificationAdd(owner.Handler());
  // An item owned by the list's owner reaches it through its own subscription only.
  TProfile* owned = settings->ProfileAdd("A", 1);
  owner.Log.clear();
  // The change could arrive twice, from the item to its owner and again through the list. The log
  // must hold it once.
  owned->LevelSet(7);
  EXPECT_EQ(owner.Log, (std::vector<std::string>{"TProfile:Level"}));

  // An item without owner is relayed by the list, and no longer once it left.
  auto* loose = Create<TProfile>(nullptr);
  settings->Profiles()->Add(loose);
  owner.Log.clear();
  loose->LevelSet(8);
  EXPECT_EQ(owner.Log, (std::vector<std::string>{"TProfile:Level"}));
  // Extract gives the item back without freeing it and ends the relay, so the test changes it once
  // more and then deletes it itself.
  settings->Profiles()->Extract(loose);
  owner.Log.clear();
  loose->LevelSet(9);
  EXPECT_TRUE(owner.Log.empty());
  delete loose;
}

TEST(kyxRTTI_PersistentObjectList, FreeingTheListAnnouncesNothing) {
  auto* list = Create<TkyxRTTI_PersistentObjectList>();
  list->Add(Create<TProfile>(nullptr));
  TObserver observer;
  list->PropertyChangeNotificationAdd(observer.Handler());
  // The list still holds an item here. Teardown that went through the ordinary removal would be
  // heard as ItemRemoved or ItemExtracted.
  delete list;
  EXPECT_TRUE(observer.Log.empty());
}

TEST(kyxRTTI_PersistentObjectList, ReloadingDefaultsLeavesTheItemsAlone) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  settings->TitleSet("changed");
  settings->ProfileAdd("A", 8);
  // Title returns to the empty default, but the load neither clears the list nor enters its items:
  // Level stays 8 and does not become the registered 5.
  ObjectDefaultsLoad(settings.get());
  EXPECT_EQ(settings->Title(), "");
  ASSERT_EQ(settings->Profiles()->CountGet(), 1);
  EXPECT_EQ(settings->Profile(0)->Level(), 8);
}

TEST(kyxRTTI_PersistentObjectList, ListHandlersRefuseTheOtherDirection) {
  std::unique_ptr<TkyxRTTI_PersistentObjectList> list(Create<TkyxRTTI_PersistentObjectList>());
  std::unique_ptr<TkyxRTTI_PersistentObjectList> other(Create<TkyxRTTI_PersistentObjectList>());
  // Paired by index with the directions below: the defaults storage refuses to save, while the
  // assigning and broadcasting storages refuse to load. A new entry needs its partner there and a
  // higher loop bound.
  std::unique_ptr<TkyxRTTI_ObjectStorage> storages[] = {
      std::unique_ptr<TkyxRTTI_ObjectStorage>(Create<TkyxRTTI_ObjectStorage_Defaults>()),
      std::unique_ptr<TkyxRTTI_ObjectStorage>(Create<TkyxRTTI_ObjectStorage_Assign>(list.get(), other.get())),
      std::unique_ptr<TkyxRTTI_ObjectStorage>(Create<TkyxRTTI_ObjectStorage_ChangesBroadcast>())};
  const TkyxRTTI_ObjectStoreDirection wrong[] = {kyxosdSave, kyxosdLoad, kyxosdLoad};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(storages[i]->ClassName());
    EXPECT_THROW(storages[i]->ObjectStore(wrong[i], list.get(), "", ""), EAssertionFailed);
    // The count must be back at 0 although the call ended in an exception, or the storage would go
    // on as if it were still inside an object.
    EXPECT_EQ(storages[i]->ObjectStoreStackCount(), 0);
  }
}

// --- Plain-text form -----------------------------------------------------------------------

TEST_F(PlainTextList, RoundTripMatchesTheGoldenFileByteForByte) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  settings->TitleSet("Main");
  settings->ProfileAdd("A", 1);
  settings->ProfileAdd("B", 5);  // the default level: no line
  settings->ProfileAdd("C", 9);
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, settings.get(), "", Path(), "");
  const std::string golden = FileBytes(PersistentListDataFile("plaintext_list.txt"));
  // Without this check a missing golden file and a missing saved file would both read as empty and
  // compare equal.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FileBytes(Path()), golden);

  std::unique_ptr<TPersistentListSettings> loaded(Load());
  ASSERT_EQ(loaded->Profiles()->CountGet(), 3);
  EXPECT_EQ(loaded->Title(), "Main");
  const struct {
    const char* Name;
    int32_t Level;
  } expected[] = {{"A", 1}, {"B", 5}, {"C", 9}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded->Profile(i)->Name(), expected[i].Name);
    EXPECT_EQ(loaded->Profile(i)->Level(), expected[i].Level);
    // Items made by a load get the same owner as items made by AddNew, since both go through
    // ItemCreate.
    EXPECT_EQ(loaded->Profile(i)->Owner(), loaded.get());
  }
  EXPECT_EQ(loaded->Items()->CountGet(), 0);

  // Removing the file first ensures that the bytes compared next come from saving the loaded
  // object, not from the first save.
  DeleteFile(Path());
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, loaded.get(), "", Path(), "");
  EXPECT_EQ(FileBytes(Path()), golden);
}

TEST_F(PlainTextList, AListNamedItemsIsStoredUnderThePathOfItsHolder) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  auto* item = static_cast<TProfile*>(settings->Items()->AddNew());
  item->NameSet("X");
  item->LevelSet(2);
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, settings.get(), "", "");
  text.FormatAdjust();
  // The root has no name here, so the item lines begin with the bare index and the word "Items"
  // does not appear. The empty Profiles list and the default Title leave no line at all.
  EXPECT_EQ(text.Lines()->Text(), "0.Level=2\r\n0.Name=X\r\nCount=1\r\n");

  // Below the root the holder's path stands in for "Items".
  TPlainText nested;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> nestedStorage(
      Create<TkyxRTTI_ObjectStorage_PlainText>(&nested));
  nestedStorage->ObjectStore(kyxosdSave, settings.get(), "Tool", "");
  nested.FormatAdjust();
  EXPECT_EQ(nested.Lines()->Text(), "Tool.0.Level=2\r\nTool.0.Name=X\r\nTool.Count=1\r\n");
}

TEST_F(PlainTextList, ItemCountsAsFilesMayHoldThem) {
  const struct {
    const char* CountLine;
    int32_t Count;
  } cases[] = {
      {nullptr, 0},                 // missing: the integer default
      {"Profiles.Count=", 0},       // empty
      {"Profiles.Count=two", 0},    // unreadable
      {"Profiles.Count=-2", 0},     // negative: no item
      {"Profiles.Count=2", 2},      // as saved
      {"Profiles.Count=4", 4},      // more than the file holds: the rest keep their defaults
      {"profiles.count= 3 ", 3},    // key case and blanks do not matter
  };
  for (const auto& c : cases) {
    // The first case has no count line, and a null pointer must not reach the trace message.
    SCOPED_TRACE(c.CountLine != nullptr ? c.CountLine : "<no line>");
    // These lines are the same in each case, so the count alone decides how many items arise. Item
    // 1 has no Level line and must fall back to 5.
    std::vector<std::string> lines = {"Profiles.0.Level=7", "Profiles.0.Name=A", "Profiles.1.Name=B"};
    if (c.CountLine != nullptr) lines.push_back(c.CountLine);
    FileWrite(lines);
    std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
    settings->ProfileAdd("stale", 3);  // loading replaces what the list held
    // Adding the stale item recorded an index 0 of its own, which would otherwise stand in front
    // of the indexes made by the load.
    settings->CreatedIndexes.clear();
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, settings.get(), "", Path(), "");
    ASSERT_EQ(settings->Profiles()->CountGet(), c.Count);
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < c.Count; ++i) indexes.push_back(i);
    // Each item is created once and in ascending order; a count of 4 gives 0, 1, 2, 3 even though
    // the file describes two items.
    EXPECT_EQ(settings->CreatedIndexes, indexes);
    for (int32_t i = 0; i < c.Count; ++i) {
      const std::string name = i == 0 ? "A" : i == 1 ? "B" : "";
      EXPECT_EQ(settings->Profile(i)->Name(), name) << i;
      // With a count of 4, item 0 reads A and 7, item 1 reads B and 5, and items 2 and 3 keep an
      // empty name and 5.
      EXPECT_EQ(settings->Profile(i)->Level(), i == 0 ? 7 : 5) << i;
    }
  }
}

TEST_F(PlainTextList, AnEmptyListWritesNoCountAndAMissingFileEmptiesIt) {
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, settings.get(), "", Path(), "");
  // With all values at their defaults, nothing but the byte order mark is left in the file.
  EXPECT_EQ(FileBytes(Path()), "\xEF\xBB\xBF");

  DeleteFile(Path());
  settings->ProfileAdd("A", 1);
  // A missing file is no error in this format, unlike in the XML file routine: it reads as a file
  // without lines, so the item added above is dropped.
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, settings.get(), "", Path(), "");
  EXPECT_EQ(settings->Profiles()->CountGet(), 0);
}

TEST_F(PlainTextList, ItemsOfAnotherClassTakeTheValuesTheyShare) {
  FileWrite({"Profiles.0.Level=7", "Profiles.0.Name=A", "Profiles.1.Name=B", "Profiles.Count=2"});
  std::unique_ptr<TPersistentListSettings> settings(Load(TPreset::StaticClass()));
  ASSERT_EQ(settings->Profiles()->CountGet(), 2);
  auto* first = dynamic_cast<TPreset*>(settings->Profiles()->ItemTGet(0));
  auto* second = dynamic_cast<TPreset*>(settings->Profiles()->ItemTGet(1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Level(), 7);
  EXPECT_EQ(second->Level(), 1);  // its own default, not the saved class's
  // The file's Name lines have no matching property in TPreset. They are passed over without an
  // error and do not end up in Note.
  EXPECT_EQ(first->Note(), "");
}

TEST_F(PlainTextList, LoadingAnnouncesNothing) {
  // The file changes the list, an item and the title, so each of these would have a reason to
  // announce something.
  FileWrite({"Profiles.0.Level=7", "Profiles.Count=1", "Title=T"});
  std::unique_ptr<TPersistentListSettings> settings(Create<TPersistentListSettings>(nullptr));
  TObserver observer;
  settings->PropertyChangeNotificationAdd(observer.Handler());
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, settings.get(), "", Path(), "");
  EXPECT_EQ(settings->Profile(0)->Level(), 7);
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // log.
  EXPECT_TRUE(observer.Log.empty()) << observer.Log.front();
}

// --- Start-up and shut-down ------------------------------------------------------------------

TEST(kyxRTTI_ObjectStorage_Units, RegistriesStartAndStopThroughTheUnitController) {
  const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
  // Returns null for an unknown name, which is why the pointers are asserted before their first
  // use.
  auto entry = [&](const std::string& AName) -> TkyxUnitEntry* {
    for (int32_t i = 0; i < entries.Count(); ++i)
      if (entries.ItemGet(i)->Name() == AName) return entries.ItemGet(i);
    return nullptr;
  };
  TkyxUnitEntry* engine = entry("kyxRTTI_ObjectStorage");
  TkyxUnitEntry* defaults = entry("kyxRTTI_ObjectStorage_Defaults");
  TkyxUnitEntry* plainText = entry("kyxRTTI_ObjectStorage_PlainText");
  TkyxUnitEntry* classes = entry("kyxRegisteredClasses");
  ASSERT_TRUE(engine && defaults && plainText && classes);
  EXPECT_TRUE(engine->FinalizeProc() && classes->FinalizeProc());

  const TClass list = TkyxRTTI_PersistentObjectList::StaticClass();
  // Asks for the registry anew on each call, because finalisation frees the old one and a pointer
  // kept across it would dangle.
  auto registered = [&] {
    auto* registry = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
    return registry->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), list) &&
           registry->IsClassRegistered(TkyxRTTI_ObjectStorage_Defaults::StaticClass(), list) &&
           registry->IsClassRegistered(TkyxRTTI_ObjectStorage_Assign::StaticClass(), list) &&
           registry->IsClassRegistered(TkyxRTTI_ObjectStorage_ChangesBroadcast::StaticClass(), list) &&
           registry->IsClassRegistered(TkyxPersistentObjectPropertyBase::StaticClass());
  };
  // The finalisation frees the registry; the next start (or first use) makes
  // every registration again, and running a module's start twice adds none.
  engine->FinalizeProc()();
  engine->InitializeProc()();
  EXPECT_TRUE(registered());
  // Taken after registered() has confirmed the entries, so the repeated starts below are measured
  // against a complete registry.
  const int32_t count = TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->Count();
  plainText->InitializeProc()();
  defaults->InitializeProc()();
  EXPECT_EQ(TkyxRTTI_ObjectStorage_ClassHandlers::Instance()->Count(), count);
  defaults->FinalizeProc()();  // no dispatch runs: passes

  TkyxRegisteredClassesCollection::Instance()->Force("Test Kinds");
  classes->FinalizeProc()();
  // Instance() makes a new collection after the old one was freed, so the null result shows that
  // "Test Kinds" went with it.
  EXPECT_EQ(TkyxRegisteredClassesCollection::Instance()->ItemGet("Test Kinds"), nullptr);
}

}  // namespace kyx
