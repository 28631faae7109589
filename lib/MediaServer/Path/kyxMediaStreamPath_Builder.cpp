// How a path controller builds its path: a depth-first walk over the media
// network from the endpoint's pin collects one entry per point passed (and
// one per topology node crossed that has audio controls), each entry after
// everything reached beyond it; the entries then become path parts whose
// scopes are filled and shortened against the parts before them.

#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Variant.h"

namespace kyx {

namespace {

// The truth of a control value; false when it has none (an error value,
// Null, or anything that does not convert).
bool pbValueTruthGet(const Variant& AValue, bool& ATruth) {
  if (VarIsError(AValue) || VarIsNull(AValue)) return false;
  try {
    ATruth = AValue.AsBoolean();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A value that can be compared with a multiplexer input (no error, not empty).
bool pbValueReadable(const Variant& AValue) { return !VarIsError(AValue) && !VarIsClear(AValue); }

bool pbAudioPropertyIs(const IRef<IkyxKSPropertyDescription>& ADescription, TKSPROPERTY_AUDIO AProp) {
  return ADescription && ADescription->Match(KSPROPSETID_Audio, static_cast<uint32_t>(AProp));
}

}  // namespace

// --- The walk ------------------------------------------------------------------------------

class TkyxSonyxworkPathController::_tPathBuilder : public TObject {
public:
  // One future path part, or for a control entry one part per control.
  struct _tPathPartEntry {
    TkyxSonyxworkPathPartType PartType;
    TkyxSonyxworkConnectionPointBase* CP;  // not owned
    std::vector<TkyxSonyx_MeasurementHostControl*> Controls;  // not owned; a control entry's only
  };

  explicit _tPathBuilder(TkyxSonyxworkPathController* AController) : FController(AController) {
    KYX_ASSERT(AController != nullptr);
  }

  TkyxSonyxworkPathController* Controller() const { return FController; }
  const std::vector<_tPathPartEntry>& Parts() const { return FParts; }

  bool Visit(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP);
  bool LineTerminatedCheck(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                           TkyxSonyx_MeasurementHostControl* AControl);

private:
  // The controls of the topology node whose component ACP's is, in the order
  // of its interface's control list.
  std::vector<TkyxSonyx_MeasurementHostControl*> NodeControlsGet(TkyxSonyxworkConnectionPointBase* ACP);

  TkyxSonyxworkPathController* FController;
  std::vector<_tPathPartEntry> FParts;
};

std::vector<TkyxSonyx_MeasurementHostControl*> TkyxSonyxworkPathController::_tPathBuilder::NodeControlsGet(
    TkyxSonyxworkConnectionPointBase* ACP) {
  std::vector<TkyxSonyx_MeasurementHostControl*> result;
  TkyxSonyx_MeasurementHostConfiguration* host = FController->Target()->Host();
  KYX_ASSERT(host != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = host->NodeByNetworkComponentGet(ACP->ComponentGet());
  KYX_ASSERT(node != nullptr && node->TopologyGet() != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterface* iface = node->TopologyGet()->Interface_();
  KYX_ASSERT(iface != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = iface->ControlsGet();
  for (int32_t i = 0; i < controls->Count(); ++i) {
    TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
    if (node->ContainsControl(control)) result.push_back(control);
  }
  return result;
}

bool TkyxSonyxworkPathController::_tPathBuilder::Visit(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP) {
  TkyxSonyxworkTraverse::_tState* S = ATraverser->PStateGet();
  const TkyxSonyxworkConnectionPointConnectionType D = ATraverser->DirectionGet();

  if (!FController->ConnectionPointAccept(ACP)) {
    S->Terminated = true;
    return false;
  }

  // Crossing a topology node from one of its pins to another: its controls
  // may cut the line.
  std::vector<TkyxSonyx_MeasurementHostControl*> nodeControls;
  bool cut = false;
  if (S->Prev != nullptr && ACP->ComponentGet()->CategoryGet() == qzccFunction && S->SameComponent(S->Prev)) {
    nodeControls = NodeControlsGet(ACP);
    for (TkyxSonyx_MeasurementHostControl* control : nodeControls)
      if (LineTerminatedCheck(ATraverser, ACP, control)) {
        cut = true;
        break;
      }
  }
  if (cut || (S->Prev != nullptr && S->Prev->Terminated)) S->Terminated = true;

  const bool result = ACP->Traverse(ATraverser);
  if (!result) S->Terminated = true;

  if (FController->TruncateTerminated() && S->Terminated) {
    if (cut && result && FController->ConnectionPointTerminatedAccept(ACP)) S->Terminated = false;
    // Every branch beyond ended cut: the point is left out. Its node's
    // controls are still watched: one of them may be what cuts the line,
    // and the path must be rebuilt when it opens.
    if (S->Terminated && S->ConnectionsTerminated()) {
      if (!nodeControls.empty()) FController->FPathControls->Merge(nodeControls);
      return result;
    }
  }

  TkyxSonyxworkPathPartType partType;
  if (S->Terminated)
    partType = kyxqzpptTerminate;
  else if (S->CountConnected == 0)
    partType = D == kyxqzcctInbound ? kyxqzpptSource : kyxqzpptSink;
  else if (S->Prev == nullptr)
    partType = D == kyxqzcctInbound ? kyxqzpptSink : kyxqzpptSource;
  else
    partType = kyxqzpptConnect;
  FParts.push_back({partType, ACP, {}});

  if (!nodeControls.empty()) {
    FController->FPathControls->Merge(nodeControls);
    FParts.push_back({kyxqzpptControl, ACP, nodeControls});
  }
  return result;
}

bool TkyxSonyxworkPathController::_tPathBuilder::LineTerminatedCheck(_iTraverse* ATraverser,
                                                                     TkyxSonyxworkConnectionPointBase* ACP,
                                                                     TkyxSonyx_MeasurementHostControl* AControl) {
  const IRef<IkyxKSPropertyDescription> description = AControl->PropDescriptionGet();

  if (pbAudioPropertyIs(description, KSPROPERTY_AUDIO_MUX_SOURCE)) {
    // The multiplexer input the chain uses.
    TkyxSonyxworkTraverse::_tState* S = ATraverser->PStateGet();
    uint32_t pin;
    if (ATraverser->DirectionGet() == kyxqzcctInbound) {
      pin = ACP->PinIdGet();
    } else {
      KYX_ASSERT(S->Prev != nullptr);
      pin = S->Prev->CP->PinIdGet();
    }
    if (AControl->IsValidGet() && AControl->Master() != nullptr) {
      const Variant value = AControl->Master()->ValueVariantGet();
      if (pbValueReadable(value)) return value != Variant(static_cast<int32_t>(pin));
    }
    // The selection is unknown: a multiplexer fed from several sides cuts
    // every input, one fed from a single side none.
    TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
    if (component->NodeIdGet() != AControl->NodeId()) return false;
    return component->Connections_Count(kyxqzcctInbound) > 1;
  }

  if (pbAudioPropertyIs(description, KSPROPERTY_AUDIO_MUTE)) {
    bool muted = false;
    if (AControl->IsValidGet() && AControl->Master() != nullptr) {
      // An unreadable master keeps the line open.
      return pbValueTruthGet(AControl->Master()->ValueVariantGet(), muted) && muted;
    }
    TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsGet();
    if (channels == nullptr || channels->Count() == 0) return false;
    // A channel passes when it is not muted or its state cannot be read.
    auto passes = [&muted](TkyxSonyx_MeasurementHostChannelControlBase* AChannel) {
      if (AChannel == nullptr || AChannel->IsBad()) return true;
      return !pbValueTruthGet(AChannel->ValueVariantGet(), muted) || !muted;
    };
    for (int32_t i = 0; i < channels->Count(); ++i)
      if (passes(channels->ItemGet(i))) return false;
    return true;
  }

  return false;
}

// --- Scopes --------------------------------------------------------------------------------

class TkyxSonyxworkPathController_PartScopeBuilder {
public:
  TkyxSonyxworkPathController_PartScopeBuilder(TkyxSonyxworkPathParts* AParts, TkyxSonyxworkPathPart* APart,
                                               TkyxSonyxworkConnectionPointBase* ACP,
                                               TkyxSonyx_MeasurementHostControl* ACtrl,
                                               TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* ANode)
      : FParts(AParts), FPart(APart), FCP(ACP), FCtrl(ACtrl), FNode(ANode) {
    KYX_ASSERT(AParts != nullptr);
    KYX_ASSERT(APart != nullptr);
    KYX_ASSERT(ACP != nullptr);
    KYX_ASSERT(ANode != nullptr);
  }

  void EntryAdd_ctrl();
  void EntryAdd_pin();
  void EntryAdd_node();
  void EntryAdd_intf();
  void EntryAdd_dev();
  // Replaces the longest tail that the scope shares with an earlier part's
  // scope (the earliest among equals) by a reference to that part.
  void Optimize();
  // How many entries at the end of AScope1 match the end of AScope2
  // (references of AScope2 expanded through the parts); AScope2 must not be
  // empty (list index error).
  int32_t ScopeMatch(TkyxSonyxworkPathPartScope* AScope1, TkyxSonyxworkPathPartScope* AScope2);

private:
  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceGet() const {
    KYX_ASSERT(FNode->TopologyGet() != nullptr && FNode->TopologyGet()->Interface_() != nullptr);
    return FNode->TopologyGet()->Interface_();
  }

  TkyxSonyxworkPathParts* FParts;
  TkyxSonyxworkPathPart* FPart;
  TkyxSonyxworkConnectionPointBase* FCP;
  TkyxSonyx_MeasurementHostControl* FCtrl;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* FNode;
};

void TkyxSonyxworkPathController_PartScopeBuilder::EntryAdd_ctrl() {
  KYX_ASSERT(FCtrl != nullptr);
  const IRef<IkyxKSPropertyDescription> description = FCtrl->PropDescriptionGet();
  KYX_ASSERT(description);
  FPart->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_ctrl>([&](TkyxSonyxworkPathPartScopeEntry_ctrl*& AEntry) {
    AEntry->IdSet(TkyxSonyxworkPathPartScopeEntry_ctrl::IdOf(description->IdGet(), description->SetIdGet()));
    AEntry->DisplayNameSet(TkyxSonyxworkPathPartScopeEntry_ctrl::DisplayNameOf(FCtrl));
  });
}

void TkyxSonyxworkPathController_PartScopeBuilder::EntryAdd_pin() {
  FPart->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_pin>([&](TkyxSonyxworkPathPartScopeEntry_pin*& AEntry) {
    const uint32_t pinId = FCP->PinIdGet();
    AEntry->IdSet(pinId);
    if (FNode->IsFilterGet())
      AEntry->DisplayNameSet(InterfaceGet()->PinsGet()->ItemGet(static_cast<int32_t>(pinId))->FriendlyNameGet());
  });
}

void TkyxSonyxworkPathController_PartScopeBuilder::EntryAdd_node() {
  if (FNode->IsFilterGet()) return;
  FPart->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_node>([&](TkyxSonyxworkPathPartScopeEntry_node*& AEntry) {
    AEntry->IdSet(FNode->Id());
    AEntry->DisplayNameSet(FNode->Name());
  });
}

void TkyxSonyxworkPathController_PartScopeBuilder::EntryAdd_intf() {
  FPart->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_intf>(
      [&](TkyxSonyxworkPathPartScopeEntry_intf*& AEntry) { AEntry->UpdateFrom(InterfaceGet()); });
}

void TkyxSonyxworkPathController_PartScopeBuilder::EntryAdd_dev() {
  FPart->Scope()->AddNewT<TkyxSonyxworkPathPartScopeEntry_dev>([&](TkyxSonyxworkPathPartScopeEntry_dev*& AEntry) {
    KYX_ASSERT(InterfaceGet()->Device() != nullptr);
    AEntry->UpdateFrom(InterfaceGet()->Device());
  });
}

int32_t TkyxSonyxworkPathController_PartScopeBuilder::ScopeMatch(TkyxSonyxworkPathPartScope* AScope1,
                                                                 TkyxSonyxworkPathPartScope* AScope2) {
  int32_t i = AScope1->Count() - 1;
  int32_t j = AScope2->Count() - 1;
  int32_t m = AScope1->Count();
  if (auto* ref = dynamic_cast<TkyxSonyxworkPathPartScopeEntry_ref*>(AScope2->Last())) {
    // References point backwards only, so this ends.
    TkyxSonyxworkPathPart* target = FParts->ItemTGet(static_cast<int32_t>(ref->RefIdGet()));
    const int32_t r = ScopeMatch(AScope1, target->Scope());
    if (r < ref->OrderGet()) return r;
    i -= ref->OrderGet();
    m = i + 1;
    j -= 1;
  }
  while (i >= 0 && j >= 0 && AScope1->ItemTGet(i)->Match(AScope2->ItemTGet(j))) {
    m = i;
    --i;
    --j;
  }
  return AScope1->Count() - m;
}

void TkyxSonyxworkPathController_PartScopeBuilder::Optimize() {
  int32_t best = 0;
  int32_t bestIndex = -1;
  for (int32_t k = 0; k < FParts->Count(); ++k) {
    const int32_t matched = ScopeMatch(FPart->Scope(), FParts->ItemTGet(k)->Scope());
    if (matched > best) {
      best = matched;
      bestIndex = k;
    }
  }
  if (best <= 0) return;
  // The reference keeps its Order in 8 bits.
  KYX_ASSERT(best <= 255 && static_cast<uint32_t>(bestIndex) <= TkyxSonyxworkPathPartScopeEntry_ref::CRefIdMax);
  TkyxSonyxworkPathPartScope* scope = FPart->Scope();
  for (int32_t n = 0; n < best; ++n) scope->Delete(scope->Count() - 1);
  scope->AddNewT<TkyxSonyxworkPathPartScopeEntry_ref>([&](TkyxSonyxworkPathPartScopeEntry_ref*& AEntry) {
    AEntry->OrderSet(static_cast<uint16_t>(best));
    AEntry->RefIdSet(static_cast<uint32_t>(bestIndex));
  });
}

// --- The build -----------------------------------------------------------------------------

void TkyxSonyxworkPathController::PartScopeBuild(TkyxSonyxworkPathParts* AParts, TkyxSonyxworkPathPart* APart,
                                                 TkyxSonyxworkConnectionPointBase* ACP,
                                                 TkyxSonyx_MeasurementHostControl* ACtrl) {
  KYX_ASSERT(ACP != nullptr);
  TkyxSonyx_MeasurementHostConfiguration* host = Target()->Host();
  KYX_ASSERT(host != nullptr);
  TkyxSonyxworkPathController_PartScopeBuilder builder(AParts, APart, ACP, ACtrl,
                                                       host->NodeByNetworkComponentGet(ACP->ComponentGet()));
  if (APart->PartTypeGet() == kyxqzpptControl)
    builder.EntryAdd_ctrl();
  else
    builder.EntryAdd_pin();
  builder.EntryAdd_node();
  builder.EntryAdd_intf();
  builder.EntryAdd_dev();
  builder.Optimize();
}

void TkyxSonyxworkPathController::PathPartsBuild(TkyxSonyxworkPath* APath) {
  EkyxDestroyInProgress::CheckRaise(this);
  KYX_ASSERT(APath != nullptr);
  if (FBuilding) return;
  FBuilding = true;
  struct Done {
    bool& Flag;
    ~Done() { Flag = false; }
  } done{FBuilding};

  _tPathBuilder builder(this);
  TraverseDefault(Target()->AssociatedPin(), _tTraverse::_tFunc::Of(&builder, &_tPathBuilder::Visit));
  const std::vector<_tPathBuilder::_tPathPartEntry>& entries = builder.Parts();
  if (entries.empty()) return;

  // The path runs from where the signal ends to where it starts. A capture
  // walk goes against the signal (inbound) and meets the start point first,
  // so its entries are read backwards; a render walk goes with it and is
  // read as met. The direction decides, not the type of the start point's
  // entry: a start point whose every branch failed ends terminated, and
  // its path must still run the same way.
  TkyxSonyxworkConnectionPointConnectionType direction;
  TraverseStartGet(Target()->AssociatedPin(), direction);
  const bool backwards = direction == kyxqzcctInbound;
  const size_t count = entries.size();
  for (size_t n = 0; n < count; ++n) {
    const _tPathBuilder::_tPathPartEntry& entry = entries[backwards ? count - 1 - n : n];
    if (entry.PartType == kyxqzpptControl) {
      KYX_ASSERT(!entry.Controls.empty());
      for (TkyxSonyx_MeasurementHostControl* control : entry.Controls) {
        auto* part = Create<TkyxSonyxworkPathPart>(kyxqzpptControl);
        try {
          PartScopeBuild(APath, part, entry.CP, control);
          APath->Add(part);
          if (TkyxSonyxworkPathPartControlState* state = part->ControlStateGet()) state->Save(control);
        } catch (...) {
          delete part;  // leaves the path if it got in
          throw;
        }
      }
    } else {
      KYX_ASSERT(entry.Controls.empty());
      auto* part = Create<TkyxSonyxworkPathPart>(entry.PartType);
      try {
        PartScopeBuild(APath, part, entry.CP, nullptr);
        APath->Add(part);
      } catch (...) {
        delete part;
        throw;
      }
    }
  }
}

}  // namespace kyx
