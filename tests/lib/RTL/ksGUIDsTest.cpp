/*
 * Checks how GUIDs turn into names. A test builds its own list with GUIDNamesCreate, or goes
 * through the process-wide functions, and asks for a GUID within a category by Lookup, Exists or
 * NamesOf. The later tests put a fake registry into the service slot and show how a name read
 * there combines with the table's own. A list keeps the names it has found, so a test that changes
 * the fake's answer or makes it fail turns to a new list or to a GUID not yet asked for.
 */
#include "lib/RTL/ksGUIDs.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MMReg.h"

namespace kyx {
namespace {

// Stands in the table both as a node and as a category, so a lookup without a fitting category has
// two names to report.
const TGUID CAcousticEchoCancel = StringToGUID("{BF963D80-C559-11D0-8A2B-00A0C9255AC1}");
// Has the table name "MICROPHONE" as a node, which gives the registry tests something to merge
// with.
const TGUID CMicrophone = StringToGUID("{DFF21BE1-F70F-11D0-B917-00A0C9223196}");

// An empty result means that the registry has no name for the GUID.
class TFakeRegistry : public TInterfacedObject, public IkyxMediaCategoryRegistry {
public:
  std::map<TGUID, std::string> Names;
  int Reads = 0;
  bool Raise = false;
  std::string NameRead(const TGUID& AGUID) override {
    // Counted before the exception, so a failing read counts too.
    ++Reads;
    if (Raise) throw Exception("access denied");
    auto it = Names.find(AGUID);
    return it == Names.end() ? std::string() : it->second;
  }
};

// Installs a fake registry for one test and restores the previous one.
class GUIDNamesWithRegistry : public ::testing::Test {
protected:
  // Must be declared before FScope, whose initializer uses it. Destruction runs the other way
  // round, so the slot is restored before the fixture gives up its reference.
  IRef<TFakeRegistry> FFake = MakeRef<TFakeRegistry>();
  TServiceScope<IkyxMediaCategoryRegistry> FScope{MediaCategoryRegistrySlot, FFake};
};

TEST(GUIDNames, TableHoldsTheCategoriesInOrder) {
  auto list = GUIDNamesCreate();
  ASSERT_EQ(list->Count(), 262);
  std::vector<std::string> order;
  std::map<std::string, int> counts;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const std::string& c = list->ItemGet(i)->Category();
    // Adds a category only where it differs from the one before. A category whose entries were
    // split into two runs would appear twice here and fail the comparison below.
    if (order.empty() || order.back() != c) order.push_back(c);
    ++counts[c];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"node", "category", "pinname", "audfname", "propset", "df specifier", "df sub",
                                             "df type", "pin medium", "pin intf", "memory", "bus", "eventset", "usb"}));
  EXPECT_EQ(counts["node"], 81);
  EXPECT_EQ(counts["category"], 33);
  EXPECT_EQ(counts["audfname"], 50);
  EXPECT_EQ(counts["propset"], 28);
  EXPECT_EQ(counts["df sub"], 27);
  EXPECT_EQ(counts["bus"], 16);
  // A name names one GUID within its category, except the two property sets
  // named "Pin".
  std::set<std::pair<std::string, std::string>> seen;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TkyxGUIDName* e = list->ItemGet(i);
    // The insertion fails when the pair of category and name was seen already, so the check inside
    // runs for duplicates only.
    if (!seen.insert({e->Category(), e->InternalName()}).second) {
      EXPECT_EQ(e->InternalName(), "Pin");
    }
  }
}

TEST(GUIDNames, KnownValues) {
  auto list = GUIDNamesCreate();
  struct Case {
    const char* Guid;
    const char* Category;
    const char* Name;
  };
  const Case cases[] = {
      {"{DFF21BE1-F70F-11D0-B917-00A0C9223196}", "node", "MICROPHONE"},
      {"{6994AD04-93EF-11D0-A3CC-00A0C9223196}", "category", "AUDIO"},
      {"{C8EBDFB0-B510-11D0-80E5-00A0C92542E3}", "bus", "PCI"},
      {"{80B7AFA2-2653-43AA-983D-800A9E6AF889}", "node", "[filter]"},
      {"{4509F757-2D46-4637-8E62-CE7DB944F57B}", "propset", "Pin"},
      {"{00000000-0000-0000-0000-000000000000}", "df specifier", "WILDCARD"},
      {"{00000000-0000-0000-0000-000000000000}", "memory", "DONT_CARE"},
      {"{00000003-0000-0010-8000-00AA00389B71}", "df sub", "IEEE_FLOAT"},
      // The friendly name is the base of the plain name too.
      {"{00000092-0000-0010-8000-00AA00389B71}", "df sub", "Dolby AC-3 audio over S/PDIF"},
      {"{00000164-0000-0010-8000-00AA00389B71}", "df sub", "Windows Media Audio (WMA) Pro*"},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_TRUE(list->Lookup(StringToGUID(c.Guid), name, c.Category, false)) << c.Guid;
    EXPECT_EQ(name, c.Name);
    EXPECT_TRUE(list->Exists(StringToGUID(c.Guid), c.Category));
  }
}

// A category that holds the GUID gives the bare name. Without one, the result lists the name from
// every category that has the GUID, each with its category in brackets, joined by commas in table
// order.
TEST(GUIDNames, ExpectedCategoryChoosesOneName) {
  auto list = GUIDNamesCreate();
  std::string name;
  EXPECT_TRUE(list->Lookup(KSDATAFORMAT_SUBTYPE_PCM, name, "df sub", false));
  EXPECT_EQ(name, "PCM");
  EXPECT_TRUE(list->Lookup(KSDATAFORMAT_SUBTYPE_PCM, name, "", false));
  EXPECT_EQ(name, "[df sub] PCM");
  EXPECT_TRUE(list->Lookup(CAcousticEchoCancel, name, "category", false));
  EXPECT_EQ(name, "ACOUSTIC_ECHO_CANCEL");
  EXPECT_TRUE(list->Lookup(CAcousticEchoCancel, name, "", false));
  EXPECT_EQ(name, "[node] ACOUSTIC_ECHO_CANCEL, [category] ACOUSTIC_ECHO_CANCEL");
  // The GUID has no entry under "bus", so the lookup falls back to the full list and still reports
  // success.
  EXPECT_TRUE(list->Lookup(CAcousticEchoCancel, name, "bus", false));
  EXPECT_EQ(name, "[node] ACOUSTIC_ECHO_CANCEL, [category] ACOUSTIC_ECHO_CANCEL");
  // Friendly names only where the table has them.
  EXPECT_TRUE(list->Lookup(KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF, name, "df sub", true));
  EXPECT_EQ(name, "Dolby AC-3 audio over S/PDIF");
  // PCM has no friendly name, so asking for one gives the plain name.
  EXPECT_TRUE(list->Lookup(KSDATAFORMAT_SUBTYPE_PCM, name, "df sub", true));
  EXPECT_EQ(name, "PCM");
  // Exists compares the category with its letter case and, unlike Lookup, does not fall back to
  // other categories.
  EXPECT_FALSE(list->Exists(KSDATAFORMAT_SUBTYPE_PCM, "DF SUB"));
}

TEST(GUIDNames, UnknownGUIDGetsOneEntryAndTheDefaultText) {
  auto list = GUIDNamesCreate();
  const TGUID g = StringToGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  const TGUID guids[] = {g, KSDATAFORMAT_SUBTYPE_PCM};
  auto names = list->NamesOf(guids, "df sub", false, "[!unknown GUID: %s]");
  EXPECT_EQ(names, (std::vector<std::string>{"[!unknown GUID: {01234567-89AB-CDEF-0123-456789ABCDEF}]", "PCM"}));
  // The unknown GUID was added to the 262 table entries. PCM was there already and adds nothing.
  EXPECT_EQ(list->Count(), 263);
  EXPECT_TRUE(list->Exists(g, ""));
  // The entry added above holds no name, so the default text is used again, here an empty one, and
  // the count stays at 263. Having an entry therefore does not mean having a name.
  names = list->NamesOf(std::span<const TGUID>(&g, 1), "", false, "");
  EXPECT_EQ(names, (std::vector<std::string>{""}));
  EXPECT_EQ(list->Count(), 263);
}

TEST(GUIDNames, ProcessWideFunctions) {
  EXPECT_EQ(GUIDNameGet(KSDATAFORMAT_SUBTYPE_PCM, "df sub", false, "?"), "PCM");
  EXPECT_TRUE(GUIDNameExists(KSDATAFORMAT_SUBTYPE_PCM, "df sub"));
  EXPECT_FALSE(GUIDNameExists(KSDATAFORMAT_SUBTYPE_PCM, "node"));
  EXPECT_EQ(&GUIDNamesInstance(), &GUIDNamesInstance());
}

// Names that differ only in letter case count as the same, and the registry's spelling is shown
// alone. A different name is followed by the table's name in parentheses, unless the friendly name
// is asked for.
TEST_F(GUIDNamesWithRegistry, RegistryNameMergesWithTableName) {
  auto list = GUIDNamesCreate();
  FFake->Names[CMicrophone] = "Microphone";
  std::string name;
  EXPECT_TRUE(list->Lookup(CMicrophone, name, "node", false));
  EXPECT_EQ(name, "Microphone");

  // A new list starts without the name that the first one has read.
  auto other = GUIDNamesCreate();
  FFake->Names[CMicrophone] = "Mic";
  EXPECT_TRUE(other->Lookup(CMicrophone, name, "node", false));
  EXPECT_EQ(name, "Mic (MICROPHONE)");
  EXPECT_TRUE(other->Lookup(CMicrophone, name, "node", true));
  EXPECT_EQ(name, "Mic");

  // Words split at case changes and underscores compare equal.
  const TGUID desktop = StringToGUID("{DFF21BE2-F70F-11D0-B917-00A0C9223196}");
  FFake->Names[desktop] = "DesktopMicrophone";
  EXPECT_TRUE(other->Lookup(desktop, name, "node", false));
  EXPECT_EQ(name, "DesktopMicrophone");
}

TEST_F(GUIDNamesWithRegistry, RegistryIsReadOnceAndErrorsMeanNoName) {
  auto list = GUIDNamesCreate();
  const TGUID g = StringToGUID("{11111111-2222-3333-4444-555555555555}");
  FFake->Names[g] = "Custom Category";
  EXPECT_EQ(list->NamesOf(std::span<const TGUID>(&g, 1), "", false, "?").front(), "Custom Category");
  // Taken after the first query instead of expecting a fixed number, so only further reads matter
  // to the test.
  const int reads = FFake->Reads;
  FFake->Names[g] = "Changed";
  EXPECT_EQ(list->NamesOf(std::span<const TGUID>(&g, 1), "", false, "?").front(), "Custom Category");
  EXPECT_EQ(FFake->Reads, reads);

  // The list above may answer from what it has kept. A new one has to read, meets the exception
  // and falls back to the table name.
  auto fresh = GUIDNamesCreate();
  FFake->Raise = true;
  std::string name;
  EXPECT_TRUE(fresh->Lookup(CMicrophone, name, "node", false));
  EXPECT_EQ(name, "MICROPHONE");
}

}  // namespace
}  // namespace kyx
