#pragma once
// Helpers of the control kind and control link tests: an observer that
// counts what any notifying object (a persistent item or a counted link)
// announces, and a node value read straight from a virtual card.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"

namespace kyx {

// Counts the names one watched object announces; stops watching when told
// or when it goes.
class hcControlTest_Observer : public TObject {
public:
  ~hcControlTest_Observer() override { Unwatch(); }
  void Watch(TObject* AObject) {
    Unwatch();
    FWatched = AObject;
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &hcControlTest_Observer::Changed));
  }
  void Unwatch() {
    if (FWatched != nullptr) PropertyChangeNotificationRemoveFrom(FWatched, this);
    FWatched = nullptr;
  }
  int32_t Count(const std::string& AName) const {
    return static_cast<int32_t>(std::count(FNames.begin(), FNames.end(), AName));
  }

private:
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { FNames.push_back(AName); }

  TObject* FWatched = nullptr;
  std::vector<std::string> FNames;
};

// The value of an audio property of a node of the topology filter, channel
// AChannel (0 for a property of the whole node), as the card holds it; the
// test fails when the card has no such value.
inline int32_t hcControlTest_RawGet(TkyxVirtualCard* ACard, uint32_t ANode, uint32_t AProp, uint32_t AChannel) {
  int32_t raw = 0x7EADBEEF;
  EXPECT_TRUE(ACard->NodeValueGet(CkyxHostTestCard_TopologyFilter, ANode, KSPROPSETID_Audio, AProp, AChannel, raw))
      << ANode << "/" << AProp << "/" << AChannel;
  return raw;
}

}  // namespace kyx
