// The shared virtual-card fixtures of tests/data/hostconfig load through the
// host test cards from this folder too, which has no data folder of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

TEST(mcFixtures, TheSharedFixturesLoadFromThisFolder) {
  struct Case {
    const char* File;
    std::vector<std::string> Cards;
    std::vector<bool> Connected;
  };
  const std::vector<Case> cases = {
      {"two_input_codec.json", {"codec"}, {true}},
      {"usb_dongle.json", {"dongle"}, {true}},
      {"two_cards.json", {"carda", "cardb"}, {true, false}},
      {"faulty_controls.json", {"faulty"}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const std::vector<TkyxVirtualCardJsonCard> cards = TkyxHostConfigTestCards::FixtureLoad(c.File);
    std::vector<std::string> names;
    std::vector<bool> connected;
    for (const TkyxVirtualCardJsonCard& card : cards) {
      names.push_back(card.Description.Name);
      connected.push_back(card.Connected);
    }
    EXPECT_EQ(names, c.Cards);
    EXPECT_EQ(connected, c.Connected);
  }
}

}  // namespace
}  // namespace kyx
