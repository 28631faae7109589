// Stored counts of hardware-model item lists in both storages: a count above
// the limit is refused before the list changes, a negative one means no
// items, and one larger than the items stored makes default items.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/StringLists.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace sonyx_counts_test {

// A new item starts at level 0 and DefaultsApply raises it to 10, so the level read after a load
// tells which of the two values a made item was left with.
class TCountedEndpoint : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TCountedEndpoint, TkyxSonyx_Persistent)
public:
  int32_t Level() const { return FLevel; }
  void LevelSet(int32_t A) { PropertyUpdate("Level", FLevel, A); }
  void DefaultsApply() override {
    inherited::DefaultsApply();
    FLevel = 10;
  }

private:
  int32_t FLevel = 0;
};

using TCountedEndpoints = TkyxSonyx_PersistentItemsT<TCountedEndpoint>;

class TCountedHost : public TkyxSonyx_Persistent {
  KYX_DECLARE_CLASS(TCountedHost, TkyxSonyx_Persistent)
public:
  // The host creates the list and deletes it in its destructor, so the pointer stays the same for
  // the host's whole life.
  TCountedHost() : FEndpoints(Create<TCountedEndpoints>()) {}
  ~TCountedHost() override { delete FEndpoints; }
  TCountedEndpoints* Endpoints() const { return FEndpoints; }
  TkyxSonyx_PersistentItems* EndpointsP() const { return FEndpoints; }

private:
  TCountedEndpoints* FEndpoints;
};

}  // namespace sonyx_counts_test

using sonyx_counts_test::TCountedEndpoint;
using sonyx_counts_test::TCountedHost;

KYX_IMPLEMENT_CLASS(TCountedEndpoint) { b.Prop("Level", &TCountedEndpoint::Level, &TCountedEndpoint::LevelSet); }
// Registered with a getter and no setter: a load has to fill the list the host already owns, as it
// has no way to put another in its place.
KYX_IMPLEMENT_CLASS(TCountedHost) { b.Prop("Endpoints", &TCountedHost::EndpointsP); }

namespace sonyx_counts_test {
namespace {

// A host with endpoints of levels 1 and 2.
std::unique_ptr<TCountedHost> Prepared() {
  // Runs again for each host that is prepared, so the registration has to bear being repeated.
  kyxSonyx_Persistent_Register();
  std::unique_ptr<TCountedHost> host(Create<TCountedHost>());
  for (int32_t level : {1, 2}) {
    auto* e = Create<TCountedEndpoint>();
    e->LevelSet(level);
    host->Endpoints()->Add(e);
  }
  return host;
}

std::vector<int32_t> Levels(TCountedHost* AHost) {
  std::vector<int32_t> levels;
  // Reads in list order, so a comparison with the result checks the order of the items as well as
  // their number.
  for (int32_t i = 0; i < AHost->Endpoints()->Count(); ++i) levels.push_back(AHost->Endpoints()->ItemTGet(i)->Level());
  return levels;
}

// Loads from memory without a file. The storage works on the text passed by pointer, so the text
// is declared first and is destroyed last.
void PlainLoad(const std::string& AText, TObject* AObject) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "", "");
}

// The Endpoints element stands on the third line of this text, after the declaration and the root.
// The refusal test expects that line number in the message, so a line break added before it
// changes the expected text.
std::string XmlText(const std::string& ACount, const std::string& AItems) {
  return "<?xml version=\"1.0\"?>\n<TCountedHost>\n<Endpoints Count=\"" + ACount + "\">" + AItems +
         "</Endpoints>\n</TCountedHost>\n";
}

TEST(kyxSonyx_PersistentCounts, CountsAboveTheLimitAreRefusedBeforeTheListChanges) {
  test::TTestTempFolder folder;
  struct TCase {
    std::string Count;
    bool Xml;
  };
  // 1000001 is the first count above the limit of 1000000. 2000000000 still fits a signed 32-bit
  // integer, so it is the limit that refuses it and not the reading of the number.
  const TCase cases[] = {{"2000000000", false}, {"1000001", false}, {"30000000", true}, {"1000001", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count + (c.Xml ? " in XML" : " in plain text"));
    const std::string path = folder / (c.Xml ? "model.xml" : "model.txt");
    // A fresh host for each case, holding levels 1 and 2, which must still be there after the
    // refusal.
    auto host = Prepared();
    std::string message;
    try {
      if (c.Xml) {
        FileWriteAtomic(path, XmlText(c.Count, "<item Name=\"Endpoints.item_0\" Level=\"4\"/>"));
        TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, host.get(), "", path, "", false);
      } else {
        FileWriteAtomic(path, "Endpoints.Count=" + c.Count + "\r\nEndpoints.item_0.Level=4\r\n");
        TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, host.get(), "", path, "");
      }
      // Records the failure without leaving the test. The message then stays empty, so the checks
      // on its text fail as well.
      ADD_FAILURE() << "the count was taken";
    } catch (const EkyxRTTI_ObjectStorageError& E) {
      message = E.Message();
    }
    const std::string where = "Cannot load \"" + path + "\", line " + (c.Xml ? "3" : "1") + ": \"Endpoints.Count\"";
    // With a start position of 0, rfind can match only at the very beginning, so this demands a
    // prefix and not just an occurrence.
    EXPECT_EQ(message.rfind(where, 0), 0u) << message;
    EXPECT_NE(message.find("the count " + c.Count + " is above the limit of 1000000"), std::string::npos) << message;
    EXPECT_EQ(Levels(host.get()), (std::vector<int32_t>{1, 2}));
    // A refusal must not leave the list in its loading state either.
    EXPECT_EQ(host->Endpoints()->State(), kyxposReady);
  }
}

TEST(kyxSonyx_PersistentCounts, NegativeAndOverstatedCountsLoadWhatTheyCan) {
  struct TCase {
    std::string Name;
    std::string Text;
    bool Xml;
    std::vector<int32_t> Levels;
  };
  // The stored item of level 4 in the negative cases must be ignored. With a count of 3 it becomes
  // the first item and two more are made after it.
  const TCase cases[] = {
      {"negative", "Endpoints.Count=-5\r\nEndpoints.item_0.Level=4\r\n", false, {}},
      {"negative", XmlText("-5", "<item Name=\"Endpoints.item_0\" Level=\"4\"/>"), true, {}},
      // Items the file does not hold are made; plain text gives their values
      // the declared defaults, XML leaves those the item made.
      {"overstated", "Endpoints.Count=3\r\nEndpoints.item_0.Level=4\r\n", false, {4, 0, 0}},
      {"overstated", XmlText("3", "<item Name=\"Endpoints.item_0\" Level=\"4\"/>"), true, {4, 10, 10}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + (c.Xml ? " in XML" : " in plain text"));
    auto host = Prepared();
    if (c.Xml)
      TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(c.Text, host.get(), "", "");
    else
      PlainLoad(c.Text, host.get());
    // The prepared levels 1 and 2 appear in none of the expected lists: unlike a refused count,
    // these counts do replace the old content.
    EXPECT_EQ(Levels(host.get()), c.Levels);
  }
}

}  // namespace
}  // namespace sonyx_counts_test
}  // namespace kyx
