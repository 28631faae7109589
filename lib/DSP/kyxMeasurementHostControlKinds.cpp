/*
 * Picks the channel control class that fits an audio or topology property, and implements those
 * classes: decibel volume, multiplexer, switch, speaker geometry, channel configuration and a
 * device-specific kind without a typed value. The typed getters and setters convert between their
 * own type and the raw variant that goes through ValueVariantGet and ValueVariantSet. A volume
 * first needs its range, taken right after construction, because both of its conversions divide by
 * the step. A multiplexer finds its inputs and their names through the network of the
 * configuration its host control belongs to. Option lists built here stay owned by the control
 * that built them.
 */
#include "lib/DSP/kyxMeasurementHostControlKinds.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// Description is registered without a setter, so as a property it can be read but not assigned.
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_Volume) {
  using T = TkyxSonyx_MeasurementHostControl_Volume;
  b.Prop("Description", &T::Description);
  b.Prop("Value", &T::ValueGet, &T::ValueSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_Mux) {
  using T = TkyxSonyx_MeasurementHostControl_Mux;
  b.Prop("Value", &T::ValueGet, &T::ValueSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_Boolean) {
  using T = TkyxSonyx_MeasurementHostControl_Boolean;
  b.Prop("Value", &T::ValueGet, &T::ValueSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_DevSpecific) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_SpeakerGeometry) {
  using T = TkyxSonyx_MeasurementHostControl_SpeakerGeometry;
  b.Prop("Value", &T::ValueGet, &T::ValueSet);
}
// The name "Value" must stay equal to the string that ChannelsConfigUpdated passes to
// PropertyChanged.
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostControl_ChannelConfig) {
  using T = TkyxSonyx_MeasurementHostControl_ChannelConfig;
  b.Prop("Value", &T::ValueGet, &T::ValueSet);
}

// --- Control-kind table ------------------------------------------------------------------------

namespace {

// ClassGet holds a function and not the class itself, so StaticClass runs when a row is matched
// and not while the table is being initialised.
struct TControlKindRow {
  uint32_t PropId;
  TkyxSonyx_MeasurementHostChannelControlClass (*ClassGet)();
  uint8_t ChannelKind;
};

// The rows of the audio property set, searched in this order.
const TControlKindRow CControlKinds_Audio[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, &TkyxSonyx_MeasurementHostControl_Volume::StaticClass, 1},
    {KSPROPERTY_AUDIO_MUX_SOURCE, &TkyxSonyx_MeasurementHostControl_Mux::StaticClass, 0},
    {KSPROPERTY_AUDIO_AGC, &TkyxSonyx_MeasurementHostControl_Boolean::StaticClass, 1},
    {KSPROPERTY_AUDIO_MUTE, &TkyxSonyx_MeasurementHostControl_Boolean::StaticClass, 1},
    {KSPROPERTY_AUDIO_LOUDNESS, &TkyxSonyx_MeasurementHostControl_Boolean::StaticClass, 1},
    {KSPROPERTY_AUDIO_DEV_SPECIFIC, &TkyxSonyx_MeasurementHostControl_DevSpecific::StaticClass, 2},
    {KSPROPERTY_AUDIO_BASS, &TkyxSonyx_MeasurementHostControl_Volume::StaticClass, 1},
    {KSPROPERTY_AUDIO_MID, &TkyxSonyx_MeasurementHostControl_Volume::StaticClass, 1},
    {KSPROPERTY_AUDIO_TREBLE, &TkyxSonyx_MeasurementHostControl_Volume::StaticClass, 1},
    {KSPROPERTY_AUDIO_BASS_BOOST, &TkyxSonyx_MeasurementHostControl_Boolean::StaticClass, 1},
    {KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, &TkyxSonyx_MeasurementHostControl_SpeakerGeometry::StaticClass, 0},
    {KSPROPERTY_AUDIO_CHANNEL_CONFIG, &TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass, 0},
};

}  // namespace

// Both outputs are reset first, so a false return leaves nullptr and CkyxSonyx_ChannelKindNone
// instead of the caller's old values. For example, KSPROPERTY_AUDIO_BASS in the audio set gives
// the Volume class with kind 1, while the same id in an unknown set gives false.
bool ControlKindLookup(const TGUID& ASetId, uint32_t APropId, TkyxSonyx_MeasurementHostChannelControlClass& AClass,
                       uint8_t& AChannelKind) {
  AClass = nullptr;
  AChannelKind = CkyxSonyx_ChannelKindNone;
  if (ASetId == KSPROPSETID_TopologyNode) {
    // Property ids are unique only within their set, so the set is settled before the id is
    // compared.
    if (APropId != KSPROPERTY_TOPOLOGYNODE_ENABLE) return false;
    AClass = TkyxSonyx_MeasurementHostControl_Boolean::StaticClass();
    AChannelKind = 0;
    return true;
  }
  if (ASetId != KSPROPSETID_Audio) return false;
  // The first matching row wins, so a second row for the same id would not be reached.
  for (const TControlKindRow& row : CControlKinds_Audio) {
    if (row.PropId != APropId) continue;
    AClass = row.ClassGet();
    AChannelKind = row.ChannelKind;
    return true;
  }
  return false;
}

// --- Volume ------------------------------------------------------------------------------------

namespace {

// One decibel in raw units, and the range of a volume whose driver reports none.
constexpr int32_t CVolume_dB = 65536;
// This is -96 * 65536, a whole number of the default 1 dB steps, so snapping leaves it unchanged.
constexpr int32_t CVolume_MinDefault = -6291456;  // -96 dB
constexpr int32_t CVolume_StepFine = 4096;        // 1/16 dB

}  // namespace

TkyxSonyx_MeasurementHostControl_Volume::TkyxSonyx_MeasurementHostControl_Volume() = default;

// The range is taken from the link as it stands at this moment; without a valid link the defaults
// of RangeInit apply.
void TkyxSonyx_MeasurementHostControl_Volume::AfterConstruction() {
  inherited::AfterConstruction();
  RangeInit();
}

// The defaults are set before anything can fail, so each early return leaves a usable range of -96
// to 0 dB with a step of 1 dB. FDelta_Raw must not become 0, because RawToDB and DBToRaw divide by
// it.
void TkyxSonyx_MeasurementHostControl_Volume::RangeInit() {
  FDelta_Raw = CVolume_dB;
  FMaxValue_Raw = 0;
  FMinValue_Raw = CVolume_MinDefault;
  const IRef<IkyxSonyx_MeasurementHostControlLink>& link = ControlLink();
  if (!link || !link->IsValidGet()) return;
  IRef<IkyxKSPropertyMember_Range> range;
  if (!link->PropDescription_Supports(range) || !range) return;
  const Variant maximum = range->MaximumGet();
  const Variant minimum = range->MinimumGet();
  // A stepped range with a step of 0 has no step to snap to: it counts as a
  // plain range (the conversions divide by the step).
  int32_t step = 0;
  if (const IRef<IkyxKSPropertyMember_SteppedRange> stepped = range.As<IkyxKSPropertyMember_SteppedRange>())
    step = stepped->DeltaGet().AsInteger();
  // A step reported by the driver wins. Otherwise the width of the range decides: 0 to 32768 raw
  // is half a decibel and gets steps of 4096, while -6291456 to 0 gets steps of 65536. The width
  // is computed in doubles, so two far apart limits cannot overflow an int32_t.
  if (step != 0)
    FDelta_Raw = step;
  else
    FDelta_Raw = std::fabs(maximum.AsDouble() - minimum.AsDouble()) < 65536.0 ? CVolume_StepFine : CVolume_dB;
  // The limits are kept exactly as reported, even when they are not multiples of the step; DBToRaw
  // returns them unsnapped.
  FMaxValue_Raw = maximum.AsInteger();
  FMinValue_Raw = minimum.AsInteger();
}

// Snaps to the nearest multiple of the step before converting, so the result can differ slightly
// from the raw value. With a step of 32768, raw 50000 is 1.53 steps, which rounds to 2 steps or
// 65536 raw, and gives 1.0 dB.
double TkyxSonyx_MeasurementHostControl_Volume::RawToDB(int32_t ARaw) const {
  const int64_t steps = Round(static_cast<double>(ARaw) / static_cast<double>(FDelta_Raw));
  return static_cast<double>(CheckedMul(steps, static_cast<int64_t>(FDelta_Raw))) / CVolume_dB;
}

// Snaps to the step first and clamps afterwards. With the default range, -10.4 dB becomes -10
// steps and raw -655360, while -200 dB becomes -13107200 and is raised to -6291456. The snapped
// value has to fit an int32_t before the clamp is reached.
int32_t TkyxSonyx_MeasurementHostControl_Volume::DBToRaw(double AValue) const {
  const int64_t steps = Round(AValue * CVolume_dB / static_cast<double>(FDelta_Raw));
  const auto raw = CheckedCast<int32_t>(CheckedMul(steps, static_cast<int64_t>(FDelta_Raw)));
  // Clamping after the snap lets a limit that lies between two steps still be reached exactly.
  if (raw < FMinValue_Raw) return FMinValue_Raw;
  if (raw >= FMaxValue_Raw) return FMaxValue_Raw;
  return raw;
}

double TkyxSonyx_MeasurementHostControl_Volume::ValueGet() { return RawToDB(ValueVariantGet().AsInteger()); }

// The value is snapped and clamped on its way to raw units, so reading it back may give a
// different number from the one set.
void TkyxSonyx_MeasurementHostControl_Volume::ValueSet(double AValue) { ValueVariantSet(Variant(DBToRaw(AValue))); }

double TkyxSonyx_MeasurementHostControl_Volume::MinValueGet() { return RawToDB(FMinValue_Raw); }
double TkyxSonyx_MeasurementHostControl_Volume::MaxValueGet() { return RawToDB(FMaxValue_Raw); }
double TkyxSonyx_MeasurementHostControl_Volume::DeltaGet() { return RawToDB(FDelta_Raw); }

std::string TkyxSonyx_MeasurementHostControl_Volume::Description() {
  return Format("dB, %f to %f, d:%f", {MinValueGet(), MaxValueGet(), DeltaGet()});
}

// These are decibels, the unit of ValueGet, although the variant value of this control is in raw
// units.
void TkyxSonyx_MeasurementHostControl_Volume::Value_RangeGet(Variant& AMinValue, Variant& AMaxValue,
                                                             Variant& AStepping) {
  AMinValue = MinValueGet();
  AMaxValue = MaxValueGet();
  AStepping = DeltaGet();
}

// Expects raw units, not decibels. An error variant is passed on untouched, since it has no number
// to compare with the maximum.
void TkyxSonyx_MeasurementHostControl_Volume::ValueVariantWrite(const IRef<IkyxSonyx_MeasurementHostControlLink>& ALink,
                                                                const Variant& AValue) {
  if (VarIsError(AValue)) {
    inherited::ValueVariantWrite(ALink, AValue);
    return;
  }
  const int32_t raw = AValue.AsInteger();
  inherited::ValueVariantWrite(ALink, Variant(raw));
  // Without a connection there is no device to read back from, so the plain write is final.
  if (!ALink->IsConnectedGet()) return;
  // Some drivers keep something else when given exactly their maximum: one
  // above, else one below, is tried.
  const Variant readBack = ALink->ValueGet();
  // The retry is limited to the maximum; a driver that rounds another value is left with its own
  // choice.
  if (VarIsError(readBack) || raw != FMaxValue_Raw || readBack.AsInteger() == raw) return;
  // With a maximum of 0 that reads back as -65536, 1 is written next. If the device then reports 0
  // the work is done, otherwise -1 is written and its result is not read again.
  inherited::ValueVariantWrite(ALink, Variant(CheckedAdd(raw, 1)));
  if (ALink->ValueGet().AsInteger() != raw) inherited::ValueVariantWrite(ALink, Variant(CheckedSub(raw, 1)));
}

// The copy takes over the range along with the value, so it converts with the same step and limits
// as its source. A destination of another class gets only what the inherited method assigns.
void TkyxSonyx_MeasurementHostControl_Volume::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  if (auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(ADest)) {
    dest->FDelta_Raw = FDelta_Raw;
    dest->FMaxValue_Raw = FMaxValue_Raw;
    dest->FMinValue_Raw = FMinValue_Raw;
  }
}

// --- Multiplexer -------------------------------------------------------------------------------

namespace {

using TMuxStrings = TkyxStringUtils;

// What the multiplexer's inputs are looked up in: the configuration, and the
// network component of the multiplexer's node (nullptr when the network has
// none).
struct TMuxContext {
  // When this is nullptr, Component is nullptr too, because MuxContextGet looks up the component
  // only after it has found a configuration.
  TkyxSonyx_MeasurementHostConfiguration* Configuration = nullptr;
  TkyxSonyxworkComponentBase* Component = nullptr;
};

// The context of a channel control whose host control belongs to a
// configuration; Configuration stays nullptr for a control outside one (a
// tree being built or stored on its own).
TMuxContext MuxContextGet(TkyxSonyx_MeasurementHostChannelControlBase* AChannelControl) {
  TMuxContext result;
  // The channel control must have a link that leads to a host control; SourcePinsGet checks this
  // before it calls here.
  TkyxSonyx_MeasurementHostControl* control = AChannelControl->ControlLink()->ControlGet();
  TkyxSonyx_MeasurementHostDeviceInterface* itf = control->Interface_();
  if (itf == nullptr || itf->Device() == nullptr || itf->Device()->Host() == nullptr) return result;
  result.Configuration = itf->Device()->Host();
  try {
    result.Component = result.Configuration->NetworkComponentGet(itf, control->NodeId());
  } catch (const EListError&) {
    // A node without connections is not in the network: it has no inputs.
    result.Component = nullptr;
  }
  return result;
}

// The inputs of the node: its inbound points.
TkyxSonyxworkConnectionPoints MuxInputsGet(const TMuxContext& AContext) {
  // An empty result also covers a missing configuration, so callers that merely loop over the
  // inputs need no check of their own.
  if (AContext.Component == nullptr) return {};
  return AContext.Component->EnumPathsEndpoints(kyxqzcctInbound, 1);
}

// The endpoints that feed an input: the ends of every path against the flow.
TkyxSonyxworkConnectionPoints MuxFeedsGet(TkyxSonyxworkConnectionPointBase* AInput) {
  return AInput->EnumPathsEndpoints(kyxqzcctInbound, nullptr, 0, nullptr);
}

// Goes from the network point to its pin, from the pin to an endpoint id, and from the id to the
// listed endpoint. AContext.Configuration must be set, which holds for any point that came from
// MuxInputsGet.
TkyxSonyx_MeasurementHostEndpoint* MuxEndpointOf(const TMuxContext& AContext,
                                                 TkyxSonyxworkConnectionPointBase* APoint) {
  TkyxSonyx_MeasurementHostConfiguration* config = AContext.Configuration;
  return config->EndpointsGet()->ByIdGet(config->EndpointIdGenerate(config->NetworkConnectionPoint_PinGet(APoint)));
}

}  // namespace

TkyxSonyx_MeasurementHostControl_Mux::TkyxSonyx_MeasurementHostControl_Mux() = default;

TkyxSonyx_MeasurementHostControl_Mux::~TkyxSonyx_MeasurementHostControl_Mux() {
  delete FSources;
  FSources = nullptr;
}

// Builds the list on first use within a configuration and then returns the cached one. Each entry
// pairs a text with the pin id of an input. The list belongs to the control, and the empty one
// handed out before a configuration exists is deleted by the later build, so callers should copy
// the entries, as EnumSources does, rather than keep the pointer.
TStringList* TkyxSonyx_MeasurementHostControl_Mux::SourcesGet() {
  if (FSources != nullptr && FSourcesBuilt) return FSources;
  const TMuxContext context = MuxContextGet(this);
  if (context.Configuration == nullptr) {
    // No configuration, no network: no inputs for now, and the list is
    // built once the control is part of a configuration.
    if (FSources == nullptr) FSources = new TStringList();
    return FSources;
  }
  // The new list is held locally until it is complete, so an exception during the walk frees it
  // and leaves FSources as it was.
  auto sources = std::make_unique<TStringList>();
  for (TkyxSonyxworkConnectionPointBase* input : MuxInputsGet(context)) {
    const TkyxSonyxworkConnectionPoints feeds = MuxFeedsGet(input);
    std::string text;
    if (feeds.empty()) {
      // An input that nothing feeds still gets an entry, so the list keeps one entry per input;
      // pin 3 would show as "n/a (3)".
      text = Format("n/a (%d)", {static_cast<int64_t>(input->PinIdGet())});
    } else {
      for (size_t i = 0; i < feeds.size(); ++i) {
        if (i > 0) text += ",";
        text += MuxEndpointOf(context, feeds[i])->FriendlyNameGet();
      }
      // Two feeds named Mic and Line that meet in a node named Sum give "Sum (Mic,Line)"; if no
      // meeting point is found, the text is "? (Mic,Line)".
      if (feeds.size() > 1) {
        // Several endpoints: named by the node where they meet.
        const TkyxSonyxworkConnectionPoints meet = input->EnumPathsEndpoints(
            kyxqzcctInbound, nullptr, 0, TkyxSonyxwork::MultipleIncoming().get());
        if (!meet.empty()) {
          KYX_ASSERT(meet.size() == 1);
          text = context.Configuration->NodeByNetworkComponentGet(meet.front()->ComponentGet())->Name() + " (" +
                 text + ")";
        } else {
          text = "? (" + text + ")";
        }
      }
    }
    // The object slot carries the pin id as a number and not a real object; SourcePinsGet decodes
    // it with ValueOfObject.
    sources->AddObject(text, TMuxStrings::ObjectOfValue(input->PinIdGet()));
  }
  delete FSources;
  FSources = sources.release();
  FSourcesBuilt = true;
  return FSources;
}

void TkyxSonyx_MeasurementHostControl_Mux::EnumSources(TStringList* AItems) {
  KYX_ASSERT(AItems != nullptr);
  AItems->Assign(SourcesGet());
}

void TkyxSonyx_MeasurementHostControl_Mux::Value_OptionsGet(TStringList* AItems) { EnumSources(AItems); }

// Finds the input that is fed by AEndpoint alone, comparing endpoints by pointer. It walks the
// network on each call and does not use the cached source list.
bool TkyxSonyx_MeasurementHostControl_Mux::SourceByEndpointLookup(TkyxSonyx_MeasurementHostEndpoint* AEndpoint,
                                                                  uint32_t& ASource) {
  // The marker for "not found" cannot be 0, because 0 can be a real pin id.
  ASource = 0xFFFFFFFFu;
  const TMuxContext context = MuxContextGet(this);
  for (TkyxSonyxworkConnectionPointBase* input : MuxInputsGet(context)) {
    const TkyxSonyxworkConnectionPoints feeds = MuxFeedsGet(input);
    // An input that several endpoints feed is never the one of an endpoint.
    if (feeds.size() != 1 || MuxEndpointOf(context, feeds.front()) != AEndpoint) continue;
    ASource = input->PinIdGet();
    return true;
  }
  return false;
}

// Gives the pin ids in the same order as SourcesGet but without building its texts, so no endpoint
// has to be looked up.
std::vector<uint32_t> TkyxSonyx_MeasurementHostControl_Mux::SourcePinsGet() {
  std::vector<uint32_t> pins;
  // SourcesGet sets this flag together with FSources, so the list is there to be read.
  if (FSourcesBuilt) {
    for (int32_t i = 0; i < FSources->Count(); ++i)
      pins.push_back(TMuxStrings::ValueOfObject<uint32_t>(FSources->Objects(i)));
    return pins;
  }
  // Without its host control there is nothing to look at: no inputs.
  if (!ControlLink() || !ControlLink()->IsValidGet()) return pins;
  const TMuxContext context = MuxContextGet(this);
  if (context.Configuration == nullptr) return pins;
  for (TkyxSonyxworkConnectionPointBase* input : MuxInputsGet(context)) pins.push_back(input->PinIdGet());
  return pins;
}

// Replaces a value that names no input where a better one is known. With pins 1 and 2, a failed
// read gives 1, but a 0 that was really read stays 0. With the single pin 3, both give 3. If 0 is
// itself a pin, or there are no pins, a failed read gives 0.
Variant TkyxSonyx_MeasurementHostControl_Mux::ValueVariantGet() {
  const Variant v = inherited::ValueVariantGet();
  const bool unreadable = VarIsError(v);
  const uint32_t a = unreadable ? 0 : v.AsCardinal();
  // The inputs' pin ids, in the order of the source list: the value needs no
  // texts, so an input whose endpoint is not listed yet does not keep the
  // value from being read (or stored).
  const std::vector<uint32_t> pins = SourcePinsGet();
  const bool haveZero = std::find(pins.begin(), pins.end(), 0u) != pins.end();
  // With a single input the selection can only be that one, so a 0 that is not a pin id is
  // replaced by its pin.
  if (a == 0 && pins.size() == 1 && !haveZero) return Variant(pins.front());
  // A failed read falls back on the first input; with no input at all there
  // is none to take, and the value is 0.
  if (unreadable) return Variant(!pins.empty() && !haveZero ? pins.front() : uint32_t(0));
  return Variant(a);
}

uint32_t TkyxSonyx_MeasurementHostControl_Mux::ValueGet() {
  return static_cast<uint32_t>(ValueVariantGet().AsUInt64());
}

void TkyxSonyx_MeasurementHostControl_Mux::ValueSet(uint32_t AValue) { ValueVariantSet(Variant(AValue)); }

// --- Boolean -----------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostControl_Boolean::TkyxSonyx_MeasurementHostControl_Boolean() = default;

// False stands for both "off" and "could not be read"; a caller that must tell them apart needs
// ValueVariantGet.
bool TkyxSonyx_MeasurementHostControl_Boolean::ValueGet() {
  const Variant v = ValueVariantGet();
  return !VarIsError(v) && v.AsBoolean();
}

// Skips the write when the device already holds the value. It looks at the variant and not at
// ValueGet, so that setting false on an unreadable control is still written instead of being taken
// as already done.
void TkyxSonyx_MeasurementHostControl_Boolean::ValueSet(bool AValue) {
  const Variant v = ValueVariantGet();
  if (!VarIsError(v) && v.AsBoolean() == AValue) return;
  ValueVariantSet(Variant(AValue));
}

// --- Device-specific ---------------------------------------------------------------------------

TkyxSonyx_MeasurementHostControl_DevSpecific::TkyxSonyx_MeasurementHostControl_DevSpecific() = default;

// --- Speaker geometry --------------------------------------------------------------------------

namespace {

struct TSpeakerGeometryOption {
  const char* Text;
  int32_t Value;
};

// The order here is the order in which the options are listed.
const TSpeakerGeometryOption CSpeakerGeometryOptions[] = {
    {"Headphones", -1}, {"Direct", 0}, {"Min (5)", 5}, {"Narrow (10)", 10}, {"Wide (20)", 20}, {"Max (180)", 180},
};

}  // namespace

TkyxSonyx_MeasurementHostControl_SpeakerGeometry::TkyxSonyx_MeasurementHostControl_SpeakerGeometry() = default;

TkyxSonyx_MeasurementHostControl_SpeakerGeometry::~TkyxSonyx_MeasurementHostControl_SpeakerGeometry() {
  delete FOptions;
  FOptions = nullptr;
}

int32_t TkyxSonyx_MeasurementHostControl_SpeakerGeometry::ValueGet() { return ValueVariantGet().AsInteger(); }

void TkyxSonyx_MeasurementHostControl_SpeakerGeometry::ValueSet(int32_t AValue) { ValueVariantSet(Variant(AValue)); }

// Built once on first use from a fixed table, so it needs no link or configuration. The control
// keeps ownership, and each entry's object slot holds the number from the table, -1 included, not
// an object.
TStringList* TkyxSonyx_MeasurementHostControl_SpeakerGeometry::OptionsGet() {
  if (FOptions == nullptr) {
    auto options = std::make_unique<TStringList>();
    for (const TSpeakerGeometryOption& option : CSpeakerGeometryOptions)
      options->AddObject(option.Text, TkyxStringUtils::ObjectOfValue(option.Value));
    FOptions = options.release();
  }
  return FOptions;
}

void TkyxSonyx_MeasurementHostControl_SpeakerGeometry::EnumOptions(TStringList* AItems) {
  KYX_ASSERT(AItems != nullptr);
  // The caller gets a copy in its own list and can change it without touching the cached options.
  AItems->Assign(OptionsGet());
}

void TkyxSonyx_MeasurementHostControl_SpeakerGeometry::Value_OptionsGet(TStringList* AItems) { EnumOptions(AItems); }

// Passes the value on as it is; it is not compared with the listed options here.
void TkyxSonyx_MeasurementHostControl_SpeakerGeometry::ValueVariantSet(const Variant& AValue) {
  inherited::ValueVariantSet(AValue);
}

// --- Channel configuration ---------------------------------------------------------------------

TkyxSonyx_MeasurementHostControl_ChannelConfig::TkyxSonyx_MeasurementHostControl_ChannelConfig()
    : FChannelsConfig(new TkyxChannelsConfiguration()) {
  // From here on FChannelsConfig calls back into this control, so the handler has to be removed
  // before the control goes away.
  FChannelsConfig->OnUpdatedSet(
      TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostControl_ChannelConfig::ChannelsConfigUpdated));
}

TkyxSonyx_MeasurementHostControl_ChannelConfig::~TkyxSonyx_MeasurementHostControl_ChannelConfig() {
  // The handler is cleared before the delete, so that nothing FChannelsConfig does while being
  // destroyed can reach a control that is itself half destroyed.
  if (FChannelsConfig != nullptr) FChannelsConfig->OnUpdatedSet(TNotifyEvent());
  delete FChannelsConfig;
  FChannelsConfig = nullptr;
}

void TkyxSonyx_MeasurementHostControl_ChannelConfig::ChannelsConfigUpdated(TObject* ASender) {
  if (ASender == FChannelsConfig) PropertyChanged("Value");
}

// Reading is not free of side effects: the mask from the control is loaded into FChannelsConfig,
// replacing what it held, and the text is made from that.
std::string TkyxSonyx_MeasurementHostControl_ChannelConfig::ValueGet() {
  // The mask is written as an unsigned value: its top bit must not overflow
  // a signed read.
  const auto mask = static_cast<uint32_t>(ValueVariantGet().AsInt64());
  TArrayOfBoolean flags;
  // The lowest bit comes first and the loop ends after the highest set bit. Mask 0x33 gives true,
  // true, false, false, true, true, and mask 0 gives an empty array.
  for (uint32_t bits = mask; bits != 0; bits >>= 1) flags.push_back((bits & 1u) != 0);
  FChannelsConfig->Update(flags);
  return FChannelsConfig->ToString();
}

// The text is parsed into FChannelsConfig first, since the mask that is written is computed from
// it; swapping the two steps would write the previous configuration.
void TkyxSonyx_MeasurementHostControl_ChannelConfig::ValueSet(const std::string& AValue) {
  FChannelsConfig->FromStringLoad(AValue);
  ValueVariantSet(Variant(FChannelsConfig->ToMask()));
}

}  // namespace kyx
