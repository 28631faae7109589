// The kernel-streaming user layer on virtual cards that imitate awkward
// drivers: each case opens its handles as the program does, switches one
// row of the card's quirks table on and shows what the layer answers and
// what it sent (the card's request log).

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/ksUser.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {
namespace {

constexpr uint32_t CksUserQuirkVolume = CkyxVirtualCard_TopoNodeRenderVolume;
constexpr uint32_t CksUserQuirkMute = CkyxVirtualCard_TopoNodeRenderMute;

// One case: a fresh card, the case's quirk row switched on where the case
// says (QuirkApply), its handles closed at its end.
class ksUserQuirkTable : public ksUserQuirkCard {
public:
  std::optional<TkyxVirtualCardQuirk> FQuirk;
  void QuirkApply() {
    ASSERT_TRUE(FQuirk.has_value());
    FCard->QuirkAdd(*FQuirk);
  }
};

size_t ksUserQuirkStateCount(ksUserQuirkTable& T, HANDLE APin, uint32_t AFlag) {
  return T.RequestsCount(APin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, AFlag);
}

// A pin last known in RUN whose state queries answer "not ready": the layer
// stops asking until the handle goes, lets the pin go down and refuses to
// let it go up.
void ksUserQuirkNotReady(ksUserQuirkTable& T) {
  TksUserQuirkOwner filter;
  filter.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_WaveFilter));
  TksUserQuirkOwner pin(&filter.KS);
  const HANDLE handle = ksUserQuirkCard::PinOpen(filter.KS.HandleGet());
  pin.KS.HandleSet(handle);
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_RUN), S_OK);
  EXPECT_EQ(pin.KS.StateGet(), KSSTATE_RUN);
  ASSERT_EQ(ksUserQuirkStateCount(T, handle, KSPROPERTY_TYPE_GET), 1u);

  T.QuirkApply();
  EXPECT_EQ(pin.KS.StateGetForce(), KSSTATE_RUN);
  EXPECT_EQ(pin.KS.StateLastStatus(), HResultFromWin32(ERROR_NOT_READY));
  EXPECT_EQ(pin.KS.StateGetForce(), KSSTATE_RUN);
  EXPECT_EQ(pin.KS.StateGetForce(), KSSTATE_RUN);
  EXPECT_EQ(ksUserQuirkStateCount(T, handle, KSPROPERTY_TYPE_GET), 2u);

  // Up is a failure that stands; down counts as done.
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_RUN), HResultFromWin32(ERROR_NOT_READY));
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_PAUSE), S_FALSE);
  EXPECT_EQ(pin.KS.StateGet(), KSSTATE_PAUSE);
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_ACQUIRE), HResultFromWin32(ERROR_NOT_READY));
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_STOP), S_FALSE);
  EXPECT_EQ(pin.KS.StateGet(), KSSTATE_STOP);
  EXPECT_EQ(KSStateToString(pin.KS.StateGet()), "STOP");
  EXPECT_EQ(ksUserQuirkStateCount(T, handle, KSPROPERTY_TYPE_GET), 2u);
  EXPECT_EQ(ksUserQuirkStateCount(T, handle, KSPROPERTY_TYPE_SET), 5u);

  // The latch goes with the handle: a new one is asked again.
  pin.KS.Close();
  EXPECT_EQ(pin.KS.StateGet(), KSSTATE_NOTCONNECTED);
  T.FCard->QuirksClear();
  const HANDLE second = ksUserQuirkCard::PinOpen(filter.KS.HandleGet());
  pin.KS.HandleSet(second);
  pin.KS.StateCachedSet(KSSTATE_INVALID);
  EXPECT_EQ(pin.KS.StateGet(), KSSTATE_STOP);
  EXPECT_EQ(pin.KS.StateLastStatus(), S_OK);
  EXPECT_EQ(ksUserQuirkStateCount(T, second, KSPROPERTY_TYPE_GET), 1u);
}

void ksUserQuirkStateBeyondRun(ksUserQuirkTable& T) {
  TksUserQuirkOwner filter;
  filter.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_WaveFilter));
  TksUserQuirkOwner pin(&filter.KS);
  pin.KS.HandleSet(ksUserQuirkCard::PinOpen(filter.KS.HandleGet()));
  T.FCard->RequestLogClear();
  EXPECT_EQ(pin.KS.StateSet(4), E_INVALIDARG);
  EXPECT_EQ(pin.KS.StateSet(KSSTATE_NOTCONNECTED), E_INVALIDARG);
  EXPECT_TRUE(T.FCard->RequestLogAllGet().empty());
}

void ksUserQuirkZeroBytes(ksUserQuirkTable& T) {
  T.FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CksUserQuirkVolume, KSPROPSETID_Audio,
                        KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -9 * CkyxVirtualCard_dB);
  T.QuirkApply();
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CksUserQuirkVolume, 0,
                                                 KSPROPERTY_TYPE_GET);
  int32_t value = 0;
  uint32_t returned = 99;
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4, returned), S_OK);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(value, -9 * CkyxVirtualCard_dB);
  const auto log = T.FCard->RequestLogGet(topo.KS.HandleGet());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Returned, 0u);  // what the card said
}

// The card completes the kept request 100 ms later on its clock; a request
// it cannot answer completes with its failure. The request goes out from a
// worker while the test thread moves the clock: the main thread serves its
// queue while it waits for a busy lock, in slices timed by the clock service,
// so on the test's clock it would wait for the card's lock until the clock
// moved.
void ksUserQuirkDelayed(ksUserQuirkTable& T) {
  T.FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CksUserQuirkVolume, KSPROPSETID_Audio,
                        KSPROPERTY_AUDIO_VOLUMELEVEL, 0, -12 * CkyxVirtualCard_dB);
  T.QuirkApply();
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  struct TCase {
    uint32_t Node;
    HRESULT Result;
    uint32_t Code;
  };
  const TCase cases[] = {{CksUserQuirkVolume, S_OK, 0}, {99, HResultFromWin32(ERROR_NOT_FOUND), ERROR_NOT_FOUND}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Node);
    T.FCard->RequestLogClear();
    auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, c.Node, 0, KSPROPERTY_TYPE_GET);
    int32_t value = 0;
    uint32_t returned = 99;
    HRESULT result = E_FAIL;
    std::thread caller(
        [&] { result = topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4, returned); });
    // The layer's wait and the card's timer.
    EXPECT_TRUE(T.FClock->WaitersAwait(2));
    T.FClock->Advance(std::chrono::milliseconds(99));
    EXPECT_EQ(T.FClock->WaitersCount(), 2);
    T.FClock->Advance(std::chrono::milliseconds(1));
    caller.join();
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(topo.KS.LastOSErrorCodeGet(), c.Code);
    if (c.Result == S_OK) {
      EXPECT_EQ(returned, 4u);
      EXPECT_EQ(value, -12 * CkyxVirtualCard_dB);
    }
    const auto log = T.FCard->RequestLogGet(topo.KS.HandleGet());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Result, ERROR_IO_PENDING);
    EXPECT_EQ(log[0].Completion, std::optional<uint32_t>(c.Code));
  }
}

// A request the card never completes is cancelled after 10 s, not sooner;
// the object's completion record then serves the next request.
void ksUserQuirkNever(ksUserQuirkTable& T) {
  T.QuirkApply();
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  int32_t stillWaitingBeforeTheLimit = -1;
  std::thread advancer([&] {
    if (!T.FClock->WaitersAwait(1)) return;
    T.FClock->Advance(std::chrono::milliseconds(9999));
    // A due alarm rings inside Advance: a shorter limit would be gone here.
    stillWaitingBeforeTheLimit = T.FClock->WaitersCount();
    T.FClock->Advance(std::chrono::milliseconds(1));
  });
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CksUserQuirkVolume, 0,
                                                 KSPROPERTY_TYPE_GET);
  int32_t value = 7;
  uint32_t returned = 0;
  const HRESULT result = topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4, returned);
  advancer.join();
  EXPECT_EQ(stillWaitingBeforeTheLimit, 1);
  EXPECT_EQ(result, static_cast<HRESULT>(0x800705B4u));
  EXPECT_EQ(topo.KS.LastOSErrorCodeGet(), ERROR_TIMEOUT);
  auto log = T.FCard->RequestLogGet(topo.KS.HandleGet());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Completion, std::optional<uint32_t>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(T.FCard->PendingCountGet(), 0u);

  T.FCard->QuirksClear();
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4, returned), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(T.FCard->RequestLogGet(topo.KS.HandleGet()).size(), 2u);
}

// A node has no handle of its own: its requests go out on its filter's.
void ksUserQuirkNodeOnFilter(ksUserQuirkTable& T) {
  TksUserQuirkOwner filter;
  TksUserQuirkOwner node(&filter.KS);
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CksUserQuirkVolume, 1,
                                                 KSPROPERTY_TYPE_GET);
  int32_t value = 1;
  // Nowhere to send it yet.
  EXPECT_TRUE(FAILED(node.KS.PropertyIOControl(&request, sizeof(request), &value, 4)));
  EXPECT_TRUE(T.FCard->RequestLogAllGet().empty());

  filter.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  T.FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, CksUserQuirkVolume, KSPROPSETID_Audio,
                        KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -3 * CkyxVirtualCard_dB);
  uint32_t returned = 0;
  EXPECT_EQ(node.KS.PropertyIOControl(&request, sizeof(request), &value, 4, returned), S_OK);
  EXPECT_EQ(value, -3 * CkyxVirtualCard_dB);
  EXPECT_EQ(returned, 4u);
  const auto log = T.FCard->RequestLogAllGet();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Handle, filter.KS.HandleGet());
  EXPECT_EQ(log[0].NodeId, std::optional<uint32_t>(CksUserQuirkVolume));
  EXPECT_EQ(log[0].Channel, std::optional<int32_t>(1));
  // The node's connection state is not the filter's.
  EXPECT_EQ(node.KS.StateGet(), KSSTATE_NOTCONNECTED);
  EXPECT_EQ(T.FCard->RequestLogAllGet().size(), 1u);
}

// The 40-byte header read of a basic-support query reports 80 bytes (room
// for two descriptions is made) or 20 (no description).
void ksUserQuirkHeader(ksUserQuirkTable& T, bool AWide) {
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CksUserQuirkVolume, -1,
                                                 KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
  // The whole answer's size, as the card states it in DescriptionSize.
  auto sizeQuery = request;
  sizeQuery.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
  uint32_t described = 0;
  EXPECT_EQ(topo.KS.PropertyIOControl(&sizeQuery, sizeof(sizeQuery), nullptr, 0, described), S_FALSE);
  ASSERT_GT(described, sizeof(KSPROPERTY_DESCRIPTION));
  T.QuirkApply();
  T.FCard->RequestLogClear();

  IRef<IkyxKSPropertyDescription> description;
  const HRESULT result = topo.KS.PropertyDescriptionGet(&request, sizeof(request), 0, description,
                                                        TypeInfo<TKSPROPERTY_AUDIO>());
  const auto log = T.FCard->RequestLogGet(topo.KS.HandleGet());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].OutputSize, sizeof(KSPROPERTY_DESCRIPTION));
  EXPECT_EQ(log[0].Returned, AWide ? 80u : 20u);
  EXPECT_EQ(request.NodeProperty.Property.Flags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
  if (!AWide) {
    EXPECT_EQ(result, E_INVALIDARG);
    EXPECT_FALSE(description);
    EXPECT_EQ(log.size(), 1u);
    return;
  }
  EXPECT_EQ(result, S_OK);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->IdGet(), static_cast<uint32_t>(KSPROPERTY_AUDIO_VOLUMELEVEL));
  EXPECT_EQ(description->PropTypeSetGet().Id, CkyxVC_VT_I4);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].Flags, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY);
  // The second read asks for one description; the buffer behind it holds two.
  EXPECT_EQ(log[1].OutputSize, described);
  EXPECT_EQ(log[1].Returned, described);
}

// The node answers "not found" to a request flagged for the topology; the
// same request without the flag works (the node layer retries so).
void ksUserQuirkTopologyFlag(ksUserQuirkTable& T) {
  T.QuirkApply();
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_VOLUMELEVEL, CksUserQuirkVolume, 0,
                                                 KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
  int32_t value = 0;
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4), static_cast<HRESULT>(0x80070490u));
  EXPECT_EQ(topo.KS.LastOSErrorCodeGet(), ERROR_NOT_FOUND);
  request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET;
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &value, 4), S_OK);
  EXPECT_EQ(topo.KS.LastOSErrorCodeGet(), 0u);
}

// A boolean takes 1 byte only; the card's refusal of 4 comes back as
// 0x80070000 | ERROR_INVALID_PARAMETER (which is E_INVALIDARG's value).
void ksUserQuirkBooleanSize(ksUserQuirkTable& T) {
  T.QuirkApply();
  TksUserQuirkOwner topo;
  topo.KS.HandleSet(T.FilterOpen(CkyxVirtualCard_TopologyFilter));
  auto request = ksUserQuirkCard::ChannelRequest(KSPROPERTY_AUDIO_MUTE, CksUserQuirkMute, 0, KSPROPERTY_TYPE_SET);
  int32_t wide = 1;
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &wide, 4), static_cast<HRESULT>(0x80070057u));
  EXPECT_EQ(topo.KS.LastOSErrorCodeGet(), ERROR_INVALID_PARAMETER);
  int32_t muted = -1;
  ASSERT_TRUE(T.FCard->NodeValueGet(CkyxVirtualCard_TopologyFilter, CksUserQuirkMute, KSPROPSETID_Audio,
                                    KSPROPERTY_AUDIO_MUTE, 0, muted));
  EXPECT_EQ(muted, 0);
  uint8_t narrow = 1;
  EXPECT_EQ(topo.KS.PropertyIOControl(&request, sizeof(request), &narrow, 1), S_OK);
  ASSERT_TRUE(T.FCard->NodeValueGet(CkyxVirtualCard_TopologyFilter, CksUserQuirkMute, KSPROPSETID_Audio,
                                    KSPROPERTY_AUDIO_MUTE, 0, muted));
  EXPECT_EQ(muted, 1);
}

TEST_F(ksUserQuirkTable, TheLayerOnCardsWithDriverHabits) {
  using K = TkyxVirtualCardQuirkKind;
  struct TCase {
    const char* Name;
    std::optional<TkyxVirtualCardQuirk> Quirk;
    void (*Run)(ksUserQuirkTable&);
  };
  const TCase cases[] = {
      {"state not ready: latched, down only", TkyxVirtualCardQuirk{.Kind = K::StateNotReady}, &ksUserQuirkNotReady},
      {"state beyond RUN", std::nullopt, &ksUserQuirkStateBeyondRun},
      {"GET answered with 0 bytes", TkyxVirtualCardQuirk{.Kind = K::GetZeroBytes, .Node = CksUserQuirkVolume},
       &ksUserQuirkZeroBytes},
      {"pending 100 ms",
       TkyxVirtualCardQuirk{.Kind = K::PropertyPending, .Set = KSPROPSETID_Audio, .Id = KSPROPERTY_AUDIO_VOLUMELEVEL,
                            .Value = 100},
       &ksUserQuirkDelayed},
      {"pending for ever",
       TkyxVirtualCardQuirk{.Kind = K::PropertyPending, .Set = KSPROPSETID_Audio, .Id = KSPROPERTY_AUDIO_VOLUMELEVEL,
                            .Value = CkyxVirtualCard_Never},
       &ksUserQuirkNever},
      {"node without a handle", std::nullopt, &ksUserQuirkNodeOnFilter},
      {"basic-support header of 80 bytes", TkyxVirtualCardQuirk{.Kind = K::BasicSupportHeaderSize, .Value = 80},
       [](ksUserQuirkTable& T) { ksUserQuirkHeader(T, true); }},
      {"basic-support header of 20 bytes", TkyxVirtualCardQuirk{.Kind = K::BasicSupportHeaderSize, .Value = 20},
       [](ksUserQuirkTable& T) { ksUserQuirkHeader(T, false); }},
      {"topology flag refused", TkyxVirtualCardQuirk{.Kind = K::TopologyFlagRefused}, &ksUserQuirkTopologyFlag},
      {"booleans of 1 byte only", TkyxVirtualCardQuirk{.Kind = K::BooleanSizeOne}, &ksUserQuirkBooleanSize},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CardStart("ksquirk" + std::to_string(index++));
    FQuirk = c.Quirk;
    c.Run(*this);
    CardEnd();
  }
}

}  // namespace
}  // namespace kyx
