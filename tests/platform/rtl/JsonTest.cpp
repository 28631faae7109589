// The JSON tree: values of every kind in document order, and damaged texts
// refused with their source, line and column.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/rtl/Json.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

TEST(Json, ReadsEveryKindInDocumentOrder) {
  const TJsonValue root = JsonParse(
      "{\"z\": [1, -2, 2.5, 1e2, 18446744073709551615], \"a\": {\"t\": true, \"f\": false, \"n\": null},"
      " \"s\": \"\\u00e9\\n\"}",
      "text");
  ASSERT_TRUE(root.IsObject());
  ASSERT_EQ(root.Members().size(), 3u);
  EXPECT_EQ(root.Members()[0].first, "z");
  EXPECT_EQ(root.Members()[1].first, "a");
  const std::vector<TJsonValue>& numbers = root.Find("z")->Items();
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_TRUE(numbers[0].IsInteger());
  EXPECT_EQ(numbers[1].IntegerGet(), -2);
  EXPECT_FALSE(numbers[2].IsInteger());
  EXPECT_DOUBLE_EQ(numbers[2].NumberGet(), 2.5);
  // An exponent makes a number no whole number, whatever its value.
  EXPECT_FALSE(numbers[3].IsInteger());
  EXPECT_DOUBLE_EQ(numbers[3].NumberGet(), 100.0);
  // Beyond 64 bits signed: kept as a number, not wrapped.
  EXPECT_FALSE(numbers[4].IsInteger());
  EXPECT_DOUBLE_EQ(numbers[4].NumberGet(), 18446744073709551615.0);
  const TJsonValue* a = root.Find("a");
  EXPECT_TRUE(a->Find("t")->BoolGet());
  EXPECT_FALSE(a->Find("f")->BoolGet());
  EXPECT_TRUE(a->Find("n")->IsNull());
  EXPECT_EQ(root.Find("s")->StringGet(), "\xC3\xA9\n");
  EXPECT_EQ(root.Find("missing"), nullptr);
  EXPECT_EQ(numbers[0].Find("z"), nullptr);
  EXPECT_THROW(root.Find("s")->IntegerGet(), EJsonError);
  EXPECT_THROW(numbers[2].IntegerGet(), EJsonError);
}

TEST(Json, DamagedTextsSayWhereAndWhat) {
  struct TCase {
    const char* Text;
    const char* Start;  // the message begins so
    const char* Contains;
  } cases[] = {
      {"{\"a\": 1,\n \"b\" 2}", "f.json:2:6: ", "expected ':'"},
      {"[1, 2,]", "f.json:1:7: ", "unexpected ']'"},
      {"{\"a\": tru}", "f.json:1:10: ", "invalid literal"},
      {"", "f.json:1:1: ", "unexpected end of input"},
      {"[1] [2]", "f.json:1:5: ", "expected end of input"},
      {"{\"a\": \"x\ny\"}", "f.json:1:9: ", "control character"},
      {"{\"a\": 1, \"b\": {\"c\": 1, \"c\": 2}}", "f.json: key \"c\" repeated in b", ""},
      {"[{}, {\"k\": 1, \"k\": 1}]", "f.json: key \"k\" repeated in [1]", ""},
      {"{\"k\": 1, \"k\": 1}", "f.json: key \"k\" repeated in the top level", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      JsonParse(c.Text, "f.json");
      ADD_FAILURE() << "accepted";
    } catch (const EJsonError& e) {
      EXPECT_EQ(e.Message().rfind(c.Start, 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find(c.Contains), std::string::npos) << e.Message();
    }
  }
}

// Containers nest at most 256 deep; the first one deeper is named by its
// place. A text of a million open arrays fails the same way rather than
// exhausting the stack when its tree would be freed.
TEST(Json, RefusesNestingDeeperThanTheLimit) {
  const auto nested = [](size_t ADepth, const std::string& AOpen, const std::string& AClose) {
    std::string text;
    for (size_t i = 0; i < ADepth; ++i) text += AOpen;
    for (size_t i = 0; i < ADepth; ++i) text += AClose;
    return text;
  };
  // Exactly at the limit: accepted, and every level is there.
  const TJsonValue deepest = JsonParse(nested(256, "[", "]"), "f.json");
  const TJsonValue* level = &deepest;
  size_t depth = 1;
  while (!level->Items().empty()) {
    level = &level->Items()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 256u);

  struct TCase {
    std::string Text;
    const char* Message;
  } cases[] = {
      {nested(257, "[", "]"), "f.json:1:257: nesting deeper than 256"},
      {nested(257, "{\"a\":", "}"), "f.json:1:1281: nesting deeper than 256"},
      // Brackets inside strings and escaped quotes do not count.
      {"[\"[[\\\"[\",\n" + nested(256, "[", "]") + "]", "f.json:2:256: nesting deeper than 256"},
      {nested(1000000, "[", "]"), "f.json:1:257: nesting deeper than 256"},
      {std::string(1000000, '['), "f.json:1:257: nesting deeper than 256"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.substr(0, 40));
    try {
      JsonParse(c.Text, "f.json");
      ADD_FAILURE() << "accepted";
    } catch (const EJsonError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(Json, LoadsFilesAndNamesThoseItCannotRead) {
  test::TTestTempFolder folder;
  const std::string path = folder.Path() + "/card.json";
  {
    std::ofstream out(path);
    out << "{\"cards\": []}\n";
  }
  EXPECT_TRUE(JsonLoadFromFile(path).Find("cards")->IsArray());
  try {
    JsonLoadFromFile(folder.Path() + "/absent.json");
    ADD_FAILURE() << "accepted";
  } catch (const EJsonError& e) {
    EXPECT_EQ(e.Message(), folder.Path() + "/absent.json: cannot be read");
  }
}

}  // namespace
}  // namespace kyx
