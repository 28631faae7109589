#pragma once
// A test listener that records what a notifying object announces: the names
// in order, each with its initiator. It subscribes on construction and
// unsubscribes when it goes, so it must not outlive the object.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {

class TkyxPropertyChangeTestListener : public TObject {
public:
  explicit TkyxPropertyChangeTestListener(TkyxPersistent* AObject) : FObject(AObject) {
    AObject->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPropertyChangeTestListener::Changed));
  }
  ~TkyxPropertyChangeTestListener() override { FObject->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    Names.push_back(AName);
    Initiators.push_back(AInitiator);
  }
  // How often AName was announced (by AInitiator when given).
  int32_t CountOf(const std::string& AName, TObject* AInitiator = nullptr) const {
    int32_t n = 0;
    for (size_t i = 0; i < Names.size(); ++i) {
      if (Names[i] == AName && (AInitiator == nullptr || Initiators[i] == AInitiator)) ++n;
    }
    return n;
  }
  std::vector<std::string> Names;
  std::vector<TObject*> Initiators;

private:
  TkyxPersistent* FObject;
};

}  // namespace kyx
