/*
 * Checks that DemangledName turns the names typeid gives into C++ type names, and hands back text
 * it cannot decode.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>

#include "platform/rtl/Demangle.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

TEST(Demangle, CompilerTypeNamesBecomeDeclaredNames) {
  EXPECT_EQ(DemangledName(typeid(int).name()), "int");
  EXPECT_EQ(DemangledName(typeid(TStringList).name()), "kyx::TStringList");
  EXPECT_EQ(DemangledName(typeid(std::map<int, TStringList*>).name()),
            "std::map<int, kyx::TStringList*, std::less<int>, std::allocator<std::pair<int const, kyx::TStringList*> > >");
}

TEST(Demangle, TextsThatAreNoCompilerNameComeBackUnchanged) {
  // "_Z" is the prefix of a mangled symbol with nothing after it, and "N3kyx" a nested name
  // without its closing E.
  for (const char* text : {"", "not a type", "_Z", "N3kyx"}) EXPECT_EQ(DemangledName(text), text) << text;
}

}  // namespace
}  // namespace kyx
