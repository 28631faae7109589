// Damaged settings and XML files: every refusal names the file, where it
// is and why, the work a file can cause stays bounded, and a load that fails
// leaves the object as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace damaged_test {

class TDamagedItem : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDamagedItem, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  int32_t Value() const { return FValue; }
  void ValueSet(int32_t A) { FValue = A; }

private:
  int32_t FValue = 0;
};

// Alpha is walked before List, List before Zulu (by name and by declaration).
class TDamagedSettings : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDamagedSettings, TkyxRTTI_Object_Default)
public:
  explicit TDamagedSettings(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FList = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TDamagedSettings::ItemMake));
  }
  ~TDamagedSettings() override { delete FList; }
  int32_t Alpha() const { return FAlpha; }
  void AlphaSet(int32_t A) { FAlpha = A; }
  TkyxRTTI_PersistentObjectList* List() const { return FList; }
  Variant Zulu() const { return FZulu; }
  // A variant goes into a file as type code, colon and value, such as 3:4 for the integer 4, which
  // gives the damage tests a value that can be malformed in several ways.
  void ZuluSet(const Variant& A) { FZulu = A; }

  // Two items (1, 2) and Alpha 5: the state every failed load must leave.
  void Prepare() {
    // The values differ from the initial zeros and from the 9 and 3 that the damaged files carry,
    // so both a reset and a partial load are noticed. Call it once on a fresh object, because
    // AddNew appends.
    AlphaSet(5);
    for (int32_t v : {1, 2}) static_cast<TDamagedItem*>(FList->AddNew())->ValueSet(v);
  }
  // Also requires the ready state, so a failed load must have ended its loading phase. Zulu is not
  // compared. The ASSERT leaves this helper, not the calling test, and keeps the item accesses
  // from running on a wrong count.
  void ExpectPrepared() const {
    EXPECT_EQ(Alpha(), 5);
    ASSERT_EQ(FList->CountGet(), 2);
    EXPECT_EQ(static_cast<TDamagedItem*>(FList->ItemTGet(0))->Value(), 1);
    EXPECT_EQ(static_cast<TDamagedItem*>(FList->ItemTGet(1))->Value(), 2);
    EXPECT_EQ(State(), kyxposReady);
  }

private:
  TkyxRTTI_Object_Default* ItemMake(TkyxPersistent* AOwner, int32_t) { return Create<TDamagedItem>(AOwner); }

  int32_t FAlpha = 0;
  TkyxRTTI_PersistentObjectList* FList = nullptr;
  Variant FZulu;
};

}  // namespace damaged_test

using damaged_test::TDamagedItem;
using damaged_test::TDamagedSettings;

KYX_IMPLEMENT_CLASS(TDamagedItem) { b.Prop("Value", &TDamagedItem::Value, &TDamagedItem::ValueSet); }
KYX_IMPLEMENT_CLASS(TDamagedSettings) {
  b.Prop("Alpha", &TDamagedSettings::Alpha, &TDamagedSettings::AlphaSet);
  b.Prop("List", &TDamagedSettings::List);
  b.Prop("Zulu", &TDamagedSettings::Zulu, &TDamagedSettings::ZuluSet);
}

namespace damaged_test {
namespace {

std::unique_ptr<TDamagedSettings> Prepared() {
  std::unique_ptr<TDamagedSettings> s(Create<TDamagedSettings>(nullptr));
  s->Prepare();
  return s;
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// The message of the storage error that loading the file raises; "" (and a
// failure) when it loads or raises anything else.
template <class F>
std::string StorageErrorOf(F ALoad) {
  // Handlers are tried in order, so the storage error has to stand before std::exception, which
  // would otherwise be free to take it first.
  try {
    ALoad();
  } catch (const EkyxRTTI_ObjectStorageError& E) {
    return E.Message();
  } catch (const std::exception& E) {
    ADD_FAILURE() << "not a storage error: " << E.what();
    return {};
  }
  ADD_FAILURE() << "the damaged file loaded";
  return {};
}

std::string PlainFileError(const std::string& APath, TObject* AObject) {
  return StorageErrorOf(
      [&] { TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, AObject, "", APath, ""); });
}

std::string XmlFileError(const std::string& APath, TObject* AObject) {
  return StorageErrorOf([&] { TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, AObject, "", APath, "", false); });
}

TEST(DamagedPlainTextFiles, ListCountsAboveTheLimitAreRefusedBeforeAnythingChanges) {
  test::TTestTempFolder folder;
  const std::string path = folder / "settings.txt";
  // 2147483647 is the largest int32_t, so the limit must also hold at the edge of the type. The
  // loop variable is a string because the count has to reappear in the message as written.
  for (const std::string count : {"2000000000", "1000001", "2147483647"}) {
    SCOPED_TRACE(count);
    // The count stands on the third line, behind a value for Alpha and one for an item. If either
    // were applied and kept, ExpectPrepared would find 9 or 3 instead.
    FileWriteAtomic(path, "Alpha=9\r\nList.0.Value=3\r\nList.Count=" + count + "\r\n");
    auto s = Prepared();
    const std::string message = PlainFileError(path, s.get());
    EXPECT_TRUE(Contains(message, "\"" + path + "\", line 3: \"List.Count\"")) << message;
    EXPECT_TRUE(Contains(message, count) && Contains(message, std::to_string(CkyxRTTI_StoredCountMax))) << message;
    s->ExpectPrepared();
  }
}

TEST(DamagedPlainTextFiles, NegativeAndOverstatedListCountsLoadWhatTheyCan) {
  struct TCase {
    const char* Lines;
    std::vector<int32_t> Values;
  };
  const TCase cases[] = {
      {"List.Count=-3\r\nList.0.Value=3\r\n", {}},
      // Items the file does not hold keep their defaults.
      {"List.Count=4\r\nList.1.Value=7\r\n", {0, 7, 0, 0}},
      {"List.Count=1000000x\r\n", {}},  // unreadable: none
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lines);
    TPlainText text;
    text.Lines()->SetText(c.Lines);
    // The object starts with the items 1 and 2. An expected empty list therefore shows that they
    // are removed, and the 0 at the front of {0, 7, 0, 0} shows that the first item does not keep
    // its old 1.
    auto s = Prepared();
    // Works on the text it is given, so it is declared after the text and destroyed first.
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, s.get(), "", "");
    ASSERT_EQ(s->List()->CountGet(), static_cast<int32_t>(c.Values.size()));
    for (size_t i = 0; i < c.Values.size(); ++i)
      EXPECT_EQ(static_cast<TDamagedItem*>(s->List()->ItemTGet(static_cast<int32_t>(i)))->Value(), c.Values[i]);
  }
}

TEST(DamagedPlainTextFiles, MalformedVariantsNameFileLineAndCauseAndLeaveTheObjectAsItWas) {
  test::TTestTempFolder folder;
  const std::string path = folder / "settings.txt";
  struct TCase {
    const char* Value;
    const char* Cause;
  };
  // The part before the first colon has to be a known type code. "abc" and ":" have none, 99999
  // and -1 are numbers but no known codes, "5:" has nothing behind its code, and in "5:abc" the
  // value does not convert.
  const TCase cases[] = {
      {"abc", "no type code"},
      {":", "no type code"},
      {"99999:1", "no valid type code"},
      {"-1:1", "no valid type code"},
      {"5:", "nothing after its type code"},
      {"5:abc", "cannot be read"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // Alpha and the list come before Zulu in the walk: both are loaded when
    // the bad value is met, and must be put back.
    FileWriteAtomic(path, std::string("Alpha=9\r\nList.Count=1\r\nList.0.Value=3\r\n\r\nZulu=") + c.Value + "\r\n");
    auto s = Prepared();
    const std::string message = PlainFileError(path, s.get());
    EXPECT_TRUE(Contains(message, "Cannot load \"" + path + "\", line 5: \"Zulu\": ")) << message;
    EXPECT_TRUE(Contains(message, c.Cause)) << message;
    s->ExpectPrepared();
  }
}

TEST(DamagedPlainTextFiles, AFileAboveTheSizeLimitIsRefusedUnread) {
  test::TTestTempFolder folder;
  const std::string path = folder / "huge.txt";
  FileWriteAtomic(path, "Alpha=9\r\n");
  // A sparse file: large without taking the space.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(CkyxRTTI_StoredFileSizeMax) + 1);
  auto s = Prepared();
  const std::string message = PlainFileError(path, s.get());
  // 67108865 is the limit of 67108864 (64 * 1024 * 1024) plus the one byte added by the resize.
  EXPECT_TRUE(Contains(message, "\"" + path + "\"") && Contains(message, "67108865 bytes")) << message;
  s->ExpectPrepared();
}

TEST(DamagedXmlFiles, UnparsableFilesNameFileLineAndColumnAndLeaveTheObjectAsItWas) {
  test::TTestTempFolder folder;
  const std::string path = folder / "config.xml";
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  std::string flood = "<TDamagedSettings";
  // Numbered names keep the attributes distinct, so the refusal cannot come from a repeated name.
  for (int i = 0; i < 200000; ++i) flood += " a" + std::to_string(i) + "=\"1\"";
  flood += "/>";
  std::string random;
  // A fixed formula keeps the test repeatable. 7919 is odd, so 256 successive values of i give
  // each byte value once and the 512 bytes hold each twice, zero included; the first two are 13
  // and 252.
  for (int i = 0; i < 512; ++i) random += static_cast<char>((i * 7919 + 13) % 256);
  struct TCase {
    std::string Name;
    std::string Text;
    std::string Position;  // "" where no position can be given
  };
  const TCase cases[] = {
      {"truncated", "<?xml version=\"1.0\"?>\n<TDamagedSettings Alpha=\"9\"", ", line 2, column "},
      {"random bytes", random, ", line 1, column "},
      {"empty", "", ""},
      {"declaration only", "<?xml version=\"1.0\"?>\n", ", line "},
      {"document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a>&e;</a>", ", line 2, column 1:"},
      {"deep nesting", deep, ", line 1, column "},
      {"200,000 attributes", flood, ", line 1, column 1:"},
      {"attribute value of 11 MB", "<TDamagedSettings a=\"" + std::string(11000000, 'x') + "\"/>", ", line 1, column "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FileWriteAtomic(path, c.Text);
    auto s = Prepared();
    const std::clock_t start = std::clock();
    const std::string message = XmlFileError(path, s.get());
    EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 10.0) << "refusing a file is quick";
    // rfind with position 0 tests for a prefix. Position can thus stop at "column " and leave the
    // number open, and an empty Position checks just the file name.
    EXPECT_EQ(message.rfind("Cannot load \"" + path + "\"" + c.Position, 0), 0u) << message;
    s->ExpectPrepared();
  }
  // Text instead of a file: the same refusals, named as a text.
  auto s = Prepared();
  const std::string message =
      StorageErrorOf([&] { TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText("<a", s.get(), "", ""); });
  EXPECT_EQ(message.rfind("Cannot load the text, line 1, column ", 0), 0u) << message;
}

TEST(DamagedXmlFiles, AFileAboveTheSizeLimitIsRefusedBeforeParsing) {
  test::TTestTempFolder folder;
  const std::string path = folder / "config.xml";
  FileWriteAtomic(path, "<TDamagedSettings Alpha=\"9\"/>");
  // The resize appends zero bytes to a document that was complete, and the expected text speaks of
  // the size, so the size check has to come before the parser.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(CkyxRTTI_StoredFileSizeMax) + 1);
  auto s = Prepared();
  const std::string message = XmlFileError(path, s.get());
  EXPECT_TRUE(Contains(message, "\"" + path + "\": the file has 67108865 bytes")) << message;
  s->ExpectPrepared();
}

TEST(DamagedXmlFiles, AValueThatCannotBeReadLeavesTheObjectAsItWas) {
  test::TTestTempFolder folder;
  const std::string path = folder / "config.xml";
  auto source = Prepared();
  source->AlphaSet(9);
  source->ZuluSet(Variant(int32_t(4)));
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, source.get(), "", path, "", false);
  std::string text = FileReadAll(path);
  const size_t zulu = text.find("Zulu=\"");
  ASSERT_NE(zulu, std::string::npos) << text;
  // Six is the length of Zulu= with its opening quote, so the colon lands at the start of the
  // value: 3:4 becomes :3:4, with nothing before the first colon.
  text.insert(zulu + 6, ":");  // "3:4" loses its type code
  FileWriteAtomic(path, text);
  auto s = Prepared();
  const std::string message = XmlFileError(path, s.get());
  EXPECT_EQ(message.rfind("Cannot load \"" + path + "\", line ", 0), 0u) << message;
  EXPECT_TRUE(Contains(message, "\"Zulu\": the value \":")) << message;
  s->ExpectPrepared();
  // The undamaged file loads.
  FileWriteAtomic(path, text.erase(zulu + 6, 1));
  // Loads into the object that has just been through the failed load, which shows that it remains
  // usable. Erasing the inserted colon gave back the saved text.
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, s.get(), "", path, "", false);
  EXPECT_EQ(s->Alpha(), 9);
  EXPECT_EQ(s->Zulu(), Variant(int32_t(4)));
}

// Filling a list must take time in proportion to its length: a damaged count
// of 30,000 once took 14 times as long as one of 10,000.
TEST(DamagedPlainTextFiles, LoadingALongListGrowsLinearly) {
  // Takes the better of two rounds to lower the influence of other load on the machine. Each round
  // uses a fresh object, and Clear is timed too, so removing the items also has to stay linear.
  auto seconds = [](int32_t ACount) {
    double best = 1e9;
    for (int round = 0; round < 2; ++round) {
      TPlainText text;
      text.Lines()->Add("List.Count=" + std::to_string(ACount));
      std::unique_ptr<TDamagedSettings> s(Create<TDamagedSettings>(nullptr));
      std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
      const std::clock_t start = std::clock();
      storage->ObjectStore(kyxosdLoad, s.get(), "", "");
      s->List()->Clear();
      best = std::min(best, double(std::clock() - start) / CLOCKS_PER_SEC);
      EXPECT_EQ(s->List()->CountGet(), 0);
    }
    return best;
  };
  const double small = seconds(10000);
  const double large = seconds(30000);
  // Three times the items cost about 3 times the time when linear and 9 times when quadratic; the
  // bound of 6 lies between. The extra 0.05 s covers runs too short to measure well: 0.01 s for
  // the small list allows 0.11 s.
  EXPECT_LT(large, 6.0 * small + 0.05) << "10,000 items: " << small << " s, 30,000 items: " << large << " s";
}

}  // namespace
}  // namespace damaged_test
}  // namespace kyx
