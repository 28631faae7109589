#pragma once
// Virtual cards for the host controls' tests: the default card with nodes
// appended to its topology filter, each card's filter opened and its
// topology read into a model topology, and controls made for a node's
// property as the device interface makes them.
//
//   hcControls_Cards cards({hcControls_CardDescription("c", {hcControls_VolumeNode({0, 0})})});
//   hcControls_ControlPtr volume = cards.ControlCreate(0, hcControls_FirstNode(...), 0);
//
// Change events reach the controls through synchronous calls to the main
// thread: hcControls_ServeUntil runs them while it waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"

namespace kyx {

// Frees a control through delete, so that it lets go of its nodes first.
struct hcControls_Free {
  void operator()(TkyxSonyx_MeasurementHostControl* AControl) const { delete AControl; }
};
using hcControls_ControlPtr = std::unique_ptr<TkyxSonyx_MeasurementHostControl, hcControls_Free>;

// A volume node (-96 dB to 0 dB in 1 dB steps) with one value per channel.
TkyxVirtualCardNode hcControls_VolumeNode(std::vector<int32_t> AValues,
                                          TkyxVirtualCardRangeKind ARange = TkyxVirtualCardRangeKind::Stepped);
// A node with a per-channel boolean property (mute, AGC).
TkyxVirtualCardNode hcControls_BoolNode(uint32_t APropId, std::vector<int32_t> AValues);
// A multiplexer whose node-wide source is ASource.
TkyxVirtualCardNode hcControls_MuxNode(int32_t ASource);
// A node with a device-specific property, per channel or node-wide.
TkyxVirtualCardNode hcControls_DevSpecificNode(std::vector<int32_t> AValues, bool APerChannel);

// The default card (manual clock) with ANodes appended to its topology filter.
TkyxVirtualCardDescription hcControls_CardDescription(const std::string& AName,
                                                      const std::vector<TkyxVirtualCardNode>& ANodes);
// The number of the first appended node.
uint32_t hcControls_FirstNode(const TkyxVirtualCardDescription& ADescription);

class hcControls_Cards {
public:
  explicit hcControls_Cards(const std::vector<TkyxVirtualCardDescription>& ADescriptions);
  ~hcControls_Cards();
  hcControls_Cards(const hcControls_Cards&) = delete;
  hcControls_Cards& operator=(const hcControls_Cards&) = delete;

  TkyxVirtualCard* Card(size_t AIndex) const { return FCards.at(AIndex).get(); }
  const IRef<IkyxKSFilter>& Filter(size_t AIndex) const { return FFilters.at(AIndex); }
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* Topology(size_t AIndex) const { return FTopologies.at(AIndex).get(); }
  // A control for property AProp of node ANode of card ACard's topology
  // filter, of the class the control-kind table gives (nothing when it gives none).
  hcControls_ControlPtr ControlCreate(size_t ACard, uint32_t ANode, int32_t AProp) const;

private:
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
  IRef<TkyxVirtualCardDriver> FDriver;
  bool FRegistryStarted = false;
  std::vector<IRef<TkyxVirtualCard>> FCards;
  std::vector<IRef<IkyxKSFilter>> FFilters;
  std::vector<std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfaceTopology>> FTopologies;
};

// What objects announced: the initiator and the name.
class hcControls_Recorder : public TObject {
public:
  struct TEntry {
    TObject* Initiator;
    std::string Name;
  };
  ~hcControls_Recorder() override { Unwatch(); }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) { Log.push_back({AInitiator, AName}); }
  void Watch(TObject* AObject);
  void Unwatch();
  int32_t Count(const std::string& AName, TObject* AInitiator) const;
  std::vector<TEntry> Log;

private:
  std::vector<TObject*> FWatched;
};

// Serves the main thread's queue until ACondition holds (true) or 5 s pass.
bool hcControls_ServeUntil(const std::function<bool()>& ACondition);
// Serves the main thread's queue for ADuration (at least once).
void hcControls_ServeFor(std::chrono::milliseconds ADuration);

// The application's exception handler for a scope: counts and keeps the messages.
class hcControls_ExceptionCatcher {
public:
  hcControls_ExceptionCatcher();
  ~hcControls_ExceptionCatcher();
  int32_t Count() const;
  std::vector<std::string> Messages() const;

private:
  class THandler;
  IRef<THandler> FHandler;
  IRef<IkyxApplicationExceptionHandler> FPrevious;
};

}  // namespace kyx
