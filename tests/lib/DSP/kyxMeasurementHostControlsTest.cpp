// Host controls on virtual cards: the shapes of master and channel controls
// a property gives, values through the bindings, binding and unbinding,
// hardware changes turned into one "Value", and merging a control made from
// the hardware into a stored one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

using hcControls_TControl = TkyxSonyx_MeasurementHostControl;
using hcControls_TChannel = TkyxSonyx_MeasurementHostChannelControlBase;

constexpr HRESULT hcControls_NotSupported = static_cast<HRESULT>(0x80070032);
constexpr HRESULT hcControls_NotConnected = static_cast<HRESULT>(0x800704B1);

HRESULT hcControls_Code(const Variant& AValue) {
  HRESULT code = S_OK;
  return VarIsError(AValue, code) ? code : S_OK;
}

// A value as the card holds it (a boolean as 0 or 1).
int32_t hcControls_AsInt(const Variant& AValue) {
  if (VarType(AValue) == varBoolean) return AValue.AsBoolean() ? 1 : 0;
  return VarAsType(AValue, varInteger).AsInteger();
}

int32_t hcControls_ChannelCount(hcControls_TControl* AControl) {
  return AControl->ChannelsExisting() != nullptr ? AControl->ChannelsExisting()->Count() : 0;
}

// --- Shapes ----------------------------------------------------------------------------------

struct hcControls_ShapeCase {
  const char* Name;
  TkyxVirtualCardNode Node;
  std::vector<TkyxVirtualCardQuirkKind> Quirks;
  int32_t ChannelIdMaster;
  bool HasMaster;
  int32_t Channels;
  bool IsValid;
  // The saved master value: a value, or an error code (S_OK: not an error).
  HRESULT MasterCode;
};

std::vector<hcControls_ShapeCase> hcControls_ShapeCases() {
  using Q = TkyxVirtualCardQuirkKind;
  std::vector<int32_t> forty(40, -CkyxVirtualCard_dB);
  return {
      // Readable channels and master: the master is kept as not-supported,
      // and with two channels nothing stands for it.
      {"StereoVolume", hcControls_VolumeNode({-10 * CkyxVirtualCard_dB, -20 * CkyxVirtualCard_dB}), {}, -2, false, 2,
       true, hcControls_NotSupported},
      // One channel serves as master; no channel list.
      {"MonoVolume", hcControls_VolumeNode({-3 * CkyxVirtualCard_dB}), {}, 0, true, 0, true, hcControls_NotSupported},
      {"StereoVolumeMasterRefused", hcControls_VolumeNode({0, -CkyxVirtualCard_dB}), {Q::MasterChannelRefused}, -2,
       false, 2, true, E_INVALIDARG},
      {"MonoVolumeMasterRefused", hcControls_VolumeNode({-CkyxVirtualCard_dB}), {Q::MasterChannelRefused}, 0, true, 0,
       true, E_INVALIDARG},
      // No member header: the channels are probed until one fails.
      {"VolumeProbed", hcControls_VolumeNode({0, 0, 0}, TkyxVirtualCardRangeKind::None), {}, -2, false, 3, true,
       hcControls_NotSupported},
      {"VolumeProbeStopsAt32", hcControls_VolumeNode(forty, TkyxVirtualCardRangeKind::None), {}, -2, false, 32, true,
       hcControls_NotSupported},
      {"StereoMute", hcControls_BoolNode(KSPROPERTY_AUDIO_MUTE, {0, 1}), {}, -2, false, 2, true,
       hcControls_NotSupported},
      // Node-wide: one master on the node property, no channels.
      {"Mux", hcControls_MuxNode(2), {}, -2, true, 0, true, S_OK},
      {"MuxUnreadable", hcControls_MuxNode(2), {Q::NodeGetFails}, -2, false, 0, false,
       HResultFromWin32(ERROR_GEN_FAILURE)},
      // Kind 2 is per channel with a multichannel header, else node-wide (and
      // then, not being of kind 0, without master).
      {"DevSpecificMultichannel", hcControls_DevSpecificNode({5, 6}, true), {}, -2, false, 2, true,
       hcControls_NotSupported},
      {"DevSpecificNodeWide", hcControls_DevSpecificNode({7}, false), {}, -2, false, 0, true, S_OK},
  };
}

class hcControls_Shape : public testing::TestWithParam<hcControls_ShapeCase> {};

TEST_P(hcControls_Shape, BindingReadsSavedValuesAndMakesTheChannelControls) {
  const hcControls_ShapeCase& c = GetParam();
  TkyxVirtualCardDescription desc = hcControls_CardDescription("hcshape", {c.Node});
  for (TkyxVirtualCardQuirkKind q : c.Quirks)
    desc.Quirks.push_back({.Kind = q, .Filter = CkyxVirtualCard_TopologyFilter, .Node = hcControls_FirstNode(desc)});
  hcControls_Cards cards({desc});
  const uint32_t nodeId = hcControls_FirstNode(desc);
  hcControls_ControlPtr control = cards.ControlCreate(0, nodeId, 0);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->IsConnectedGet());
  EXPECT_EQ(control->ChannelId_Master(), c.ChannelIdMaster);
  EXPECT_EQ(control->Master() != nullptr, c.HasMaster);
  EXPECT_EQ(hcControls_ChannelCount(control.get()), c.Channels);
  EXPECT_EQ(control->IsValidGet(), c.IsValid);
  EXPECT_EQ(hcControls_Code(control->ValueInitial_Prop()), c.MasterCode);

  const TkyxVirtualCardNodeProperty& p = c.Node.Properties[0];
  const bool perChannelRead = c.Channels > 0 || c.ChannelIdMaster == 0;
  if (perChannelRead) {
    ASSERT_EQ(control->ValuesInitial_Saved().size(), static_cast<size_t>(std::max(c.Channels, 1)));
    for (size_t i = 0; i < control->ValuesInitial_Saved().size(); ++i)
      EXPECT_EQ(hcControls_AsInt(control->ValuesInitial_Saved()[i]), p.Values[i]) << i;
  } else {
    EXPECT_TRUE(control->ValuesInitial_Saved().empty());
  }
  for (int32_t i = 0; i < c.Channels; ++i) {
    hcControls_TChannel* channel = control->ChannelsGet()->ItemGet(i);
    EXPECT_EQ(hcControls_AsInt(channel->ValueInitial()), p.Values[static_cast<size_t>(i)]) << i;
    auto* link = dynamic_cast<IkyxSonyx_MeasurementHostControlLink_Channel*>(channel->ControlLink().get());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ChannelIndexGet(), i);
    EXPECT_TRUE(channel->IsLinked());
  }
  if (c.HasMaster) {
    EXPECT_EQ(hcControls_AsInt(control->Master()->ValueInitial()), p.Values[0]);
    EXPECT_EQ(hcControls_AsInt(control->Master()->hcControls_TChannel::ValueVariantGet()), p.Values[0]);
  }
  control->KSNodeBind(control->KSNodeBindings().Item(0)->KSNode(), false);
  EXPECT_FALSE(control->IsConnectedGet());
  // Unbound, the structure and the saved values stay.
  EXPECT_EQ(control->Master() != nullptr, c.HasMaster);
  EXPECT_EQ(hcControls_ChannelCount(control.get()), c.Channels);
}

INSTANTIATE_TEST_SUITE_P(Properties, hcControls_Shape, testing::ValuesIn(hcControls_ShapeCases()),
                         [](const testing::TestParamInfo<hcControls_ShapeCase>& AInfo) { return AInfo.param.Name; });

// --- Values ----------------------------------------------------------------------------------

class hcControls_Values : public testing::Test {
public:
  void SetUp() override {
    TkyxVirtualCardDescription desc = hcControls_CardDescription(
        "hcvalues", {hcControls_VolumeNode({-10 * CkyxVirtualCard_dB, -20 * CkyxVirtualCard_dB}),
                     hcControls_VolumeNode({-5 * CkyxVirtualCard_dB}), hcControls_MuxNode(1)});
    FStereo = hcControls_FirstNode(desc);
    desc.Quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::MasterChannelRefused,
                           .Filter = CkyxVirtualCard_TopologyFilter,
                           .Node = FStereo + 1});
    // The same node id on a second card.
    TkyxVirtualCardDescription other = hcControls_CardDescription(
        "hcvalues2", {hcControls_VolumeNode({-1 * CkyxVirtualCard_dB, -2 * CkyxVirtualCard_dB})});
    FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{desc, other});
  }
  void TearDown() override { FCards.reset(); }

  std::unique_ptr<hcControls_Cards> FCards;
  uint32_t FStereo = 0;
};

TEST_F(hcControls_Values, ChannelReadsAndWritesGoThroughTheBinding) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  Variant v;
  EXPECT_EQ(control->ValueGetSafe(1, v), S_OK);
  EXPECT_EQ(VarAsType(v, varInteger), Variant(-20 * CkyxVirtualCard_dB));
  control->ValueSet(1, Variant(-7 * CkyxVirtualCard_dB));
  int32_t raw = 0;
  ASSERT_TRUE(FCards->Card(0)->NodeValueGet(CkyxVirtualCard_TopologyFilter, FStereo, KSPROPSETID_Audio,
                                            KSPROPERTY_AUDIO_VOLUMELEVEL, 1, raw));
  EXPECT_EQ(raw, -7 * CkyxVirtualCard_dB);
  // A channel the driver lacks: the error value, or the default given.
  EXPECT_EQ(hcControls_Code(control->ValueGet(5)), E_INVALIDARG);
  EXPECT_EQ(control->ValueGet(5, Variant(42)), Variant(42));
  try {
    control->ValueSet(5, Variant(0));
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
  }
  // The saved values: channels, master, and nothing else.
  EXPECT_EQ(VarAsType(control->ValuesInitialGet(0), varInteger), Variant(-10 * CkyxVirtualCard_dB));
  EXPECT_EQ(hcControls_Code(control->ValuesInitialGet(-1)), hcControls_NotSupported);
  EXPECT_EQ(hcControls_Code(control->ValuesInitialGet(2)), E_INVALIDARG);
  EXPECT_THROW(control->ValuesInitialGetAssert(-1), EOleSysError);
  EXPECT_NO_THROW(control->ValuesInitialGetAssert(1));

  // Unbound: nothing reads or writes.
  control->KSNodeBind(control->KSNodeBindings().Item(0)->KSNode(), false);
  EXPECT_EQ(control->ValueGetSafe(0, v), hcControls_NotConnected);
  EXPECT_TRUE(VarIsEmpty(v));
  EXPECT_EQ(control->ValueSetSafe(0, Variant(0)), hcControls_NotConnected);
  EXPECT_EQ(hcControls_Code(control->PropValueGetSafe(control->PropDescriptionGet())), hcControls_NotConnected);
}

TEST_F(hcControls_Values, ADriverWithoutMasterChannelAnswersTheMasterWithChannelZero) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo + 1, 0);
  Variant v;
  EXPECT_EQ(control->ValueGetSafe(-1, v), E_INVALIDARG);
  EXPECT_EQ(VarAsType(control->ValueGet(-1), varInteger), Variant(-5 * CkyxVirtualCard_dB));
  ASSERT_NE(control->Master(), nullptr);
  auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control->Master());
  ASSERT_NE(volume, nullptr);
  EXPECT_DOUBLE_EQ(volume->ValueGet(), -5.0);
}

TEST_F(hcControls_Values, NodePropertyReadsAndWritesRaiseWhenAsked) {
  hcControls_ControlPtr mux = FCards->ControlCreate(0, FStereo + 2, 0);
  const IRef<IkyxKSPropertyDescription> desc = mux->PropDescriptionGet();
  EXPECT_EQ(VarAsType(mux->PropValueGet(desc), varInteger), Variant(1));
  mux->PropValueSet(desc, Variant(2));
  EXPECT_EQ(VarAsType(mux->PropValueGetSafe(desc), varInteger), Variant(2));
  mux->KSNodeBind(mux->KSNodeBindings().Item(0)->KSNode(), false);
  try {
    mux->PropValueGet(desc);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), hcControls_NotConnected);
  }
  EXPECT_THROW(mux->PropValueSet(desc, Variant(1)), EOleSysError);
}

// The channel control's "Value" by name resolves to the kind's typed
// property; writing the same value again announces nothing, a new one once.
TEST_F(hcControls_Values, ChannelControlValueByNameAnnouncesOnlyAChange) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  hcControls_TChannel* right = control->ChannelsGet()->ItemGet(1);
  hcControls_Recorder recorder;
  recorder.Watch(right);
  const TPropInfo* info = GetPropInfo(right, "Value");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->DeclaringClass, TkyxSonyx_MeasurementHostControl_Volume::StaticClass());
  EXPECT_DOUBLE_EQ(VarAsType(GetPropValue(right, "Value", false), varDouble).AsDouble(), -20.0);
  SetPropValue(right, "Value", Variant(-20.0));
  EXPECT_EQ(recorder.Count("Value", right), 0);
  SetPropValue(right, "Value", Variant(-12.0));
  EXPECT_EQ(recorder.Count("Value", right), 1);
  EXPECT_EQ(VarAsType(right->ValueSaved(), varInteger), Variant(-12 * CkyxVirtualCard_dB));
  // The other channel heard the relay, the control announced it once.
  recorder.Unwatch();
}

TEST_F(hcControls_Values, WithoutHardwareAChannelControlAnswersItsSavedThenItsInitialValue) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  hcControls_TChannel* left = control->ChannelsGet()->ItemGet(0);
  EXPECT_EQ(VarAsType(left->ValueVariantGet(), varInteger), Variant(-10 * CkyxVirtualCard_dB));
  ASSERT_TRUE(FCards->Card(0)->NodeValueSet(CkyxVirtualCard_TopologyFilter, FStereo, KSPROPSETID_Audio,
                                            KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -30 * CkyxVirtualCard_dB));
  EXPECT_EQ(VarAsType(left->ValueVariantGet(), varInteger), Variant(-30 * CkyxVirtualCard_dB));
  control->KSNodeBind(control->KSNodeBindings().Item(0)->KSNode(), false);
  // The last value read stays; the link is valid but not connected.
  EXPECT_TRUE(left->IsLinked());
  EXPECT_EQ(VarAsType(left->ValueVariantGet(), varInteger), Variant(-30 * CkyxVirtualCard_dB));
  EXPECT_EQ(VarAsType(left->ValueInitial(), varInteger), Variant(-10 * CkyxVirtualCard_dB));
}

// --- Binding ---------------------------------------------------------------------------------

TEST_F(hcControls_Values, BindingAndUnbindingAnnounceConnectedOnlyOnAChange) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  IRef<IkyxKSFilterNode> node = control->KSNodeBindings().Item(0)->KSNode();
  hcControls_Recorder recorder;
  recorder.Watch(control.get());
  hcControls_TChannel* left = control->ChannelsGet()->ItemGet(0);
  hcControls_Recorder channelRecorder;
  channelRecorder.Watch(left);

  control->KSNodeBind(node, false);
  EXPECT_EQ(recorder.Count("Connected", control.get()), 1);
  EXPECT_EQ(channelRecorder.Count("Connected", left), 1);
  // A node that is not bound: nothing changes, nothing is announced.
  control->KSNodeBind(node, false);
  EXPECT_EQ(recorder.Count("Connected", control.get()), 1);
  EXPECT_FALSE(control->IsConnectedGet());

  control->KSNodeBind(node, true);
  EXPECT_EQ(recorder.Count("Connected", control.get()), 2);
  EXPECT_TRUE(control->IsConnectedGet());
  // The channel controls made at the first binding stay; no new ones.
  EXPECT_EQ(control->ChannelsGet()->ItemGet(0), left);
  EXPECT_EQ(recorder.Count("Channels", control.get()), 0);
  // A second binding to the same node fails the consistency check.
  EXPECT_THROW(control->KSNodeBind(node, true), EAssertionFailed);
  recorder.Unwatch();
  channelRecorder.Unwatch();
}

TEST_F(hcControls_Values, BindingsRegainTheirOrderAndTheNewestAnswersFirst) {
  // A control bound to the same node id on both cards.
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  IRef<IkyxKSFilterNode> first = control->KSNodeBindings().Item(0)->KSNode();
  IRef<IkyxKSFilterNode> newer = FCards->Filter(1)->TopologyGet()->NodeGet(static_cast<int32_t>(FStereo));
  control->KSNodeBind(newer, true);
  ASSERT_EQ(control->KSNodeBindings().Count(), 2);
  EXPECT_EQ(control->KSNodeBindings().IndexOf(newer), 0);
  EXPECT_EQ(VarAsType(control->ValueGet(1), varInteger), Variant(-2 * CkyxVirtualCard_dB));
  // The saved values are those of the first binding.
  EXPECT_EQ(VarAsType(control->ValuesInitialGet(1), varInteger), Variant(-20 * CkyxVirtualCard_dB));
  control->KSNodeBind(newer, false);
  EXPECT_EQ(VarAsType(control->ValueGet(1), varInteger), Variant(-20 * CkyxVirtualCard_dB));
  control->KSNodeBind(first, false);
}

TEST_F(hcControls_Values, LookupWithoutMatchLeavesTheOutArgumentUntouched) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfaceControls> controls(
      Create<TkyxSonyx_MeasurementHostDeviceInterfaceControls>());
  hcControls_TControl* stereo = FCards->ControlCreate(0, FStereo, 0).release();
  controls->AddAndNil(stereo);
  auto* node = FCards->Topology(0)->NodeGet(FStereo);
  auto* muxNode = FCards->Topology(0)->NodeGet(FStereo + 2);
  auto* sentinel = reinterpret_cast<hcControls_TControl*>(0x1234);
  hcControls_TControl* found = sentinel;
  EXPECT_FALSE(controls->Lookup(muxNode, muxNode->PropertiesGet()->ItemGet(0)->Description(), found));
  EXPECT_EQ(found, sentinel);
  EXPECT_FALSE(controls->LookupT(node, KSPROPERTY_AUDIO_MUTE, found));
  EXPECT_EQ(found, sentinel);
  EXPECT_TRUE(controls->LookupT(node, KSPROPERTY_AUDIO_VOLUMELEVEL, found));
  EXPECT_EQ(found, controls->ItemGet(0));
  EXPECT_EQ(controls->ByNodeGetSingle(node), controls->ItemGet(0));
  EXPECT_EQ(controls->ByNodeGetSingle(muxNode), nullptr);
  // Two controls of one node and property: the lower index is found; the
  // single-control lookup fails its consistency check.
  hcControls_TControl* again = FCards->ControlCreate(0, FStereo, 0).release();
  controls->AddAndNil(again);
  found = nullptr;
  EXPECT_TRUE(controls->LookupT(node, KSPROPERTY_AUDIO_VOLUMELEVEL, found));
  EXPECT_EQ(found, controls->ItemGet(0));
  EXPECT_THROW(controls->ByNodeGetSingle(node), EAssertionFailed);
}

// A property the kind table does not know cannot be bound: the failure and
// the control's name go into the interface's topology errors and the
// control stays unbound.
TEST(hcControls_Unknown, APropertyWithoutKindIsReportedAndStaysUnbound) {
  TkyxVirtualCardNodeProperty peak;
  peak.Id = KSPROPERTY_AUDIO_PEAKMETER;
  peak.Minimum = 0;
  peak.Maximum = 1000;
  peak.Values = {10, 20};
  TkyxVirtualCardDescription desc =
      hcControls_CardDescription("hcunknown", {TkyxVirtualCardNode{CkyxVC_KSNODETYPE_VOLUME, "Meter", {peak}}});
  const uint32_t nodeId = hcControls_FirstNode(desc);
  hcControls_Cards cards({desc});
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = cards.Topology(0)->NodeGet(nodeId);
  const IRef<IkyxKSPropertyDescription> prop = node->PropertiesGet()->ItemGet(0)->Description();
  hcControls_ControlPtr control(
      Create<hcControls_TControl>(node, prop, hcControls_TChannel::StaticClass()));
  EXPECT_FALSE(control->IsConnectedGet());
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterface> itf(Create<TkyxSonyx_MeasurementHostDeviceInterface>());
  control->Interface_Set(itf.get());
  hcControls_Recorder recorder;
  recorder.Watch(control.get());
  control->KSNodeBind(node->_KSGet(), true);
  EXPECT_FALSE(control->IsConnectedGet());
  EXPECT_EQ(recorder.Count("Connected", control.get()), 0);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = itf->TopologyGet()->ErrorsGet();
  ASSERT_EQ(errors->Count(), 1);
  const std::string text = errors->ItemGet(0)->Description();
  EXPECT_NE(text.find("ValuesLoad"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nFailed to bind Node[" + std::to_string(nodeId) + "] to Control Meter("), std::string::npos)
      << text;
  EXPECT_EQ(errors->ItemGet(0)->ExceptionClass(), "EkyxNotSupported");
  recorder.Unwatch();
  control.reset();
}

// --- Hardware changes ------------------------------------------------------------------------

// One channel changed on the card: its channel control announces "Value"
// once, the control once, the other channel not at all.
TEST_F(hcControls_Values, OneHardwareChangeEventGivesOneValueOnTheControl) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FStereo, 0);
  ASSERT_TRUE(SUCCEEDED(control->KSNodeBindings().Item(0)->hrStatus_Event_AudioControlChange()));
  hcControls_TChannel* left = control->ChannelsGet()->ItemGet(0);
  hcControls_TChannel* right = control->ChannelsGet()->ItemGet(1);
  // Shown once, as a view shows them: the values read are the saved ones.
  left->ValueVariantGet();
  right->ValueVariantGet();
  hcControls_Recorder recorder;
  recorder.Watch(control.get());
  recorder.Watch(left);
  recorder.Watch(right);
  ASSERT_TRUE(FCards->Card(0)->NodeValueSet(CkyxVirtualCard_TopologyFilter, FStereo, KSPROPSETID_Audio,
                                            KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -4 * CkyxVirtualCard_dB));
  ASSERT_TRUE(hcControls_ServeUntil([&] { return recorder.Count("Value", control.get()) > 0; }));
  hcControls_ServeFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.Count("Value", control.get()), 1);
  EXPECT_EQ(recorder.Count("Value", right), 1);
  EXPECT_EQ(recorder.Count("Value", left), 0);
  EXPECT_EQ(VarAsType(right->ValueSaved(), varInteger), Variant(-4 * CkyxVirtualCard_dB));

  // A write through a channel control: the relay reaches the other channel
  // and the control announces "Value" once more.
  recorder.Log.clear();
  left->ValueVariantSet(Variant(-8 * CkyxVirtualCard_dB));
  EXPECT_EQ(recorder.Count("Value", left), 1);
  EXPECT_EQ(recorder.Count("Value", right), 1);
  EXPECT_EQ(recorder.Count("Value", control.get()), 1);
  // The card's event of that write finds nothing new.
  hcControls_ServeFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.Count("Value", control.get()), 1);
  recorder.Unwatch();
}

// --- Merging ---------------------------------------------------------------------------------

class hcControls_Merge : public testing::Test {
public:
  // Cards whose first added node is a volume of AChannels[i] channels.
  void CardsMake(const std::vector<std::vector<int32_t>>& AChannels) {
    std::vector<TkyxVirtualCardDescription> descs;
    for (size_t i = 0; i < AChannels.size(); ++i) {
      descs.push_back(hcControls_CardDescription("hcmerge" + std::to_string(i), {hcControls_VolumeNode(AChannels[i])}));
      FNode = hcControls_FirstNode(descs.back());
    }
    FCards = std::make_unique<hcControls_Cards>(descs);
  }
  void TearDown() override { FCards.reset(); }

  std::unique_ptr<hcControls_Cards> FCards;
  uint32_t FNode = 0;
};

TEST_F(hcControls_Merge, ThreeChannelsIntoTwoAppendTheThirdFromTheFreshSavedValue) {
  const int32_t dB = CkyxVirtualCard_dB;
  CardsMake({{-1 * dB, -2 * dB, -3 * dB}, {-11 * dB, -12 * dB}});
  hcControls_ControlPtr fresh = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr stored = FCards->ControlCreate(1, FNode, 0);
  ASSERT_EQ(hcControls_ChannelCount(fresh.get()), 3);
  ASSERT_EQ(hcControls_ChannelCount(stored.get()), 2);
  hcControls_TChannel* keptFirst = stored->ChannelsGet()->ItemGet(0);
  IRef<IkyxKSFilterNode> storedNode = stored->KSNodeBindings().Item(0)->KSNode();
  hcControls_Recorder recorder;
  recorder.Watch(stored.get());

  stored->Assign(fresh.get());
  ASSERT_EQ(hcControls_ChannelCount(stored.get()), 3);
  // Same structure: the channel controls are kept and assigned.
  EXPECT_EQ(stored->ChannelsGet()->ItemGet(0), keptFirst);
  for (int32_t i = 0; i < 3; ++i) {
    hcControls_TChannel* channel = stored->ChannelsGet()->ItemGet(i);
    EXPECT_EQ(VarAsType(channel->ValueInitial(), varInteger), Variant(-(i + 1) * dB)) << i;
    auto* link = dynamic_cast<IkyxSonyx_MeasurementHostControlLink_Channel*>(channel->ControlLink().get());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ChannelIndexGet(), i);
    EXPECT_EQ(link->ControlGet(), stored.get());
  }
  ASSERT_EQ(stored->ValuesInitial_Saved().size(), 3u);
  // Bound again to its own node.
  ASSERT_EQ(stored->KSNodeBindings().Count(), 1);
  EXPECT_EQ(stored->KSNodeBindings().Item(0)->KSNode().get(), storedNode.get());
  EXPECT_EQ(recorder.Count("_Description", stored.get()), 1);
  recorder.Unwatch();
}

TEST_F(hcControls_Merge, TwoChannelsIntoThreeDeleteTheSurplusFromTheEnd) {
  const int32_t dB = CkyxVirtualCard_dB;
  CardsMake({{-1 * dB, -2 * dB}, {-11 * dB, -12 * dB, -13 * dB}});
  hcControls_ControlPtr fresh = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr stored = FCards->ControlCreate(1, FNode, 0);
  hcControls_TChannel* keptSecond = stored->ChannelsGet()->ItemGet(1);
  stored->Assign(fresh.get());
  ASSERT_EQ(hcControls_ChannelCount(stored.get()), 2);
  EXPECT_EQ(stored->ChannelsGet()->ItemGet(1), keptSecond);
  EXPECT_EQ(VarAsType(keptSecond->ValueInitial(), varInteger), Variant(-2 * dB));
}

TEST_F(hcControls_Merge, OneChannelIntoTwoMakesTheStructureAnew) {
  const int32_t dB = CkyxVirtualCard_dB;
  CardsMake({{-1 * dB}, {-11 * dB, -12 * dB}});
  hcControls_ControlPtr fresh = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr stored = FCards->ControlCreate(1, FNode, 0);
  ASSERT_NE(fresh->Master(), nullptr);
  ASSERT_EQ(stored->Master(), nullptr);
  stored->Assign(fresh.get());
  EXPECT_EQ(hcControls_ChannelCount(stored.get()), 0);
  ASSERT_NE(stored->Master(), nullptr);
  EXPECT_EQ(VarAsType(stored->Master()->ValueInitial(), varInteger), Variant(-1 * dB));
  EXPECT_TRUE(stored->IsConnectedGet());
}

// A merge source whose master was made while its node could be read, and
// which has since been bound to a node that cannot: a destination made anew
// from those saved values gets no master, and the merge leaves it so rather
// than assigning a master it lacks.
TEST_F(hcControls_Merge, ASourceMasterWithoutDestinationMasterIsSkipped) {
  TkyxVirtualCardDescription readable = hcControls_CardDescription("hcmergea", {hcControls_MuxNode(1)});
  TkyxVirtualCardDescription unreadable = hcControls_CardDescription("hcmergeb", {hcControls_MuxNode(1)});
  const uint32_t node = hcControls_FirstNode(readable);
  unreadable.Quirks.push_back(
      {.Kind = TkyxVirtualCardQuirkKind::NodeGetFails, .Filter = CkyxVirtualCard_TopologyFilter, .Node = node});
  FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{readable, unreadable});
  hcControls_ControlPtr source = FCards->ControlCreate(0, node, 0);
  ASSERT_NE(source->Master(), nullptr);
  // Rebound to the unreadable node: a node-wide control keeps no channel
  // values, so the new binding's (failed) read becomes its saved value.
  IRef<IkyxKSFilterNode> readableNode = source->KSNodeBindings().Item(0)->KSNode();
  source->KSNodeBind(readableNode, false);
  source->KSNodeBind(FCards->Filter(1)->TopologyGet()->NodeGet(static_cast<int32_t>(node)), true);
  ASSERT_TRUE(VarIsError(source->ValueInitial_Prop()));
  ASSERT_NE(source->Master(), nullptr);

  hcControls_ControlPtr dest = FCards->ControlCreate(1, node, 0);
  ASSERT_EQ(dest->Master(), nullptr);
  hcControls_ExceptionCatcher catcher;
  dest->Assign(source.get());
  EXPECT_EQ(catcher.Count(), 0);
  EXPECT_EQ(dest->Master(), nullptr);
  EXPECT_FALSE(dest->IsValidGet());
  EXPECT_TRUE(dest->IsConnectedGet());
}

// A control of another node or property is no merge partner: the failure is
// handed to the application's exception handler with the control's name and
// node, and the destination keeps its values.
TEST_F(hcControls_Merge, AMismatchIsReportedNotRaised) {
  const int32_t dB = CkyxVirtualCard_dB;
  TkyxVirtualCardDescription desc =
      hcControls_CardDescription("hcmergex", {hcControls_VolumeNode({-1 * dB}), hcControls_VolumeNode({-2 * dB})});
  const uint32_t node = hcControls_FirstNode(desc);
  FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{desc});
  hcControls_ControlPtr first = FCards->ControlCreate(0, node, 0);
  hcControls_ControlPtr second = FCards->ControlCreate(0, node + 1, 0);
  hcControls_ExceptionCatcher catcher;
  EXPECT_NO_THROW(second->Assign(first.get()));
  ASSERT_EQ(catcher.Count(), 1);
  EXPECT_EQ(catcher.Messages()[0].rfind("Could not update \"" + first->Name() + "\" (#" + std::to_string(node) +
                                            ") control.\r\n",
                                        0),
            0u)
      << catcher.Messages()[0];
  EXPECT_EQ(VarAsType(second->Master()->ValueInitial(), varInteger), Variant(-2 * dB));
}

// A merge that fails once the destination has been unbound (its channel
// controls cannot be made from the source's saved values, which are errors)
// is reported, and the destination is bound to its nodes again.
TEST_F(hcControls_Merge, AFailedMergeLeavesTheDestinationBound) {
  const int32_t dB = CkyxVirtualCard_dB;
  // One channel that cannot be read: its saved value is an error and would
  // be the master's.
  TkyxVirtualCardDescription unreadable = hcControls_CardDescription("hcmergeu", {hcControls_VolumeNode({-1 * dB})});
  TkyxVirtualCardDescription readable =
      hcControls_CardDescription("hcmerger", {hcControls_VolumeNode({-3 * dB, -4 * dB})});
  const uint32_t node = hcControls_FirstNode(readable);
  unreadable.Quirks.push_back(
      {.Kind = TkyxVirtualCardQuirkKind::NodeGetFails, .Filter = CkyxVirtualCard_TopologyFilter, .Node = node});
  FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{unreadable, readable});
  hcControls_ControlPtr source = FCards->ControlCreate(0, node, 0);
  ASSERT_FALSE(source->ValuesInitial_Saved().empty());
  ASSERT_TRUE(VarIsError(source->ValuesInitial_Saved().front()));
  hcControls_ControlPtr dest = FCards->ControlCreate(1, node, 0);
  ASSERT_EQ(hcControls_ChannelCount(dest.get()), 2);
  IRef<IkyxKSFilterNode> destNode = dest->KSNodeBindings().Item(0)->KSNode();
  hcControls_ExceptionCatcher catcher;
  dest->Assign(source.get());
  ASSERT_EQ(catcher.Count(), 1);
  ASSERT_EQ(dest->KSNodeBindings().Count(), 1);
  EXPECT_EQ(dest->KSNodeBindings().Item(0)->KSNode().get(), destNode.get());
  EXPECT_TRUE(dest->IsConnectedGet());
}

// --- The invalid sentinel ----------------------------------------------------------------------

TEST(hcControls_Bad, TheSentinelIsRecognisedAndCannotBeFreed) {
  hcControls_TChannel* bad = hcControls_TChannel::Bad();
  EXPECT_TRUE(hcControls_TChannel::IsBad(bad));
  EXPECT_FALSE(hcControls_TChannel::IsBad(nullptr));
  EXPECT_THROW(hcControls_TChannel::Free(bad), EAssertionFailed);
  hcControls_TChannel* none = nullptr;
  EXPECT_NO_THROW(hcControls_TChannel::Free(none));
}

}  // namespace
}  // namespace kyx
