// The inline pointer list against a vector doing the same steps: entries
// keep their order across the move from the inline places to the heap and
// across erasures at the front, the middle and the back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/Common/kyxInlinePointerList.h"

namespace kyx {
namespace {

struct TEntry {
  int Id;
};

template <size_t N>
std::vector<TEntry*> Contents(const TkyxInlinePointerList<TEntry, N>& AList) {
  return std::vector<TEntry*>(AList.begin(), AList.end());
}

TEST(InlinePointerListTest, StepsMatchAVectorAcrossTheInlineBoundary) {
  std::vector<TEntry> entries(12);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].Id = static_cast<int>(i);
  // A step: a number >= 0 appends that entry, -1 - k erases position k.
  struct TCase {
    const char* Title;
    std::vector<int> Steps;
  };
  const std::vector<TCase> cases{
      {"fills the inline places", {0, 1}},
      {"moves to the heap", {0, 1, 2}},
      {"grows twice", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"erases the front inline", {0, 1, -1, 2}},
      {"erases the back inline", {0, 1, -2, 2, 3}},
      {"erases on the heap", {0, 1, 2, 3, 4, -1, -3, -1, 5, 6}},
      {"empties and refills", {0, 1, 2, -1, -1, -1, 3, 4, 5, 6}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TkyxInlinePointerList<TEntry, 2> list;
    std::vector<TEntry*> model;
    for (int step : c.Steps) {
      if (step >= 0) {
        list.PushBack(&entries[static_cast<size_t>(step)]);
        model.push_back(&entries[static_cast<size_t>(step)]);
      } else {
        const auto position = static_cast<size_t>(-1 - step);
        list.EraseAt(position);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(position));
      }
      ASSERT_EQ(Contents(list), model);
      ASSERT_EQ(list.Size(), model.size());
      ASSERT_EQ(list.Empty(), model.empty());
      if (!model.empty()) EXPECT_EQ(list.Back(), model.back());
    }
    for (TEntry& entry : entries) {
      const auto found = std::find(model.begin(), model.end(), &entry);
      const std::ptrdiff_t expected = found == model.end() ? -1 : found - model.begin();
      EXPECT_EQ(list.LastIndexOf(&entry), expected) << entry.Id;
    }
  }
}

}  // namespace
}  // namespace kyx
