// Filters and the filter registry on virtual cards: one filter per device
// path whatever its letter case, the bus told by the path, lazy pins in id
// order, the pin count asked again after a failure, linked device paths from
// kernel-style link names, and a registered filter that cannot be reopened.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksTopology.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "tests/lib/KS/ksPassThroughDriverFixture.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {
namespace {

// Paths "\\?\flaky#<filter>" open the card's filter, except when the test
// queued a refusal for the next open.
class TksFilterFlakyDriver : public TksPassThroughDriver {
public:
  TksFilterFlakyDriver(IKsDriver* ACardDriver, TkyxVirtualCard* ACard)
      : TksPassThroughDriver(ACardDriver, "\\\\?\\flaky#", "flaky"), FCard(ACard) {}
  std::atomic<int32_t> Refusals{0};

protected:
  std::optional<std::string> CardPathGet(std::string_view APath) override {
    const std::optional<std::string> rest = TksPassThroughDriver::CardPathGet(APath);
    if (!rest || rest->empty()) return std::nullopt;
    return FCard->DevicePathGet(static_cast<uint32_t>((*rest)[0] - '0'));
  }
  uint32_t OpenRefuse(std::string_view /*APath*/) override {
    if (Refusals.load() <= 0) return 0;
    --Refusals;
    return ERROR_BUSY;
  }

private:
  TkyxVirtualCard* FCard;
};

class ksFilterCard : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    KSFiltersCreate();
  }
  void TearDown() override {
    KSFiltersRelease();
    ksUserQuirkCard::TearDown();
  }
  static int32_t RegistryCount() { return static_cast<TkyxKSFilters*>(KSFilters())->Count(); }
};

TEST_F(ksFilterCard, RegistryHandsOutOneFilterPerPathWhateverItsLetterCase) {
  CardStart("flt");
  const std::string path = FCard->DevicePathGet(CkyxVirtualCard_WaveFilter);
  {
    IRef<IkyxKSFilter> a = KSFilterByDevicePathGet(path);
    IRef<IkyxKSFilter> b = KSFilterByDevicePathGet(UpperCase(path));
    ASSERT_TRUE(a->IsValidCheck());
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(RegistryCount(), 1);
    // Closed by someone: the registry opens it again.
    a->Close();
    EXPECT_FALSE(a->IsValidCheck());
    IRef<IkyxKSFilter> c = KSFilterByDevicePathGet(path);
    EXPECT_EQ(c.get(), a.get());
    EXPECT_TRUE(c->IsValidCheck());
  }
  // The entry lives as long as its filter.
  EXPECT_EQ(RegistryCount(), 0);
  // A path nobody claims gives a closed filter that is not registered.
  IRef<IkyxKSFilter> missing = KSFilterByDevicePathGet("\\\\?\\nobody#0");
  EXPECT_FALSE(missing->IsValidCheck());
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(ksFilterCard, DeviceBusFollowsThePathPrefixWithoutRegardToCase) {
  const struct {
    const char* Path;
    TkyxKSFilterDeviceBus Bus;
  } cases[] = {
      {"\\\\?\\USB#VID_0D8C&PID_0012#5&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global", kyxksfdbUSB},
      {"\\\\?\\usb#x", kyxksfdbUSB},
      {"\\\\?\\usb#", kyxksfdbStandard},  // nothing after the prefix
      {"\\\\?\\HDAudio#FUNC_01&VEN_10EC#4&2#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\rear", kyxksfdbHDAudio},
      {"\\\\?\\pci#usb#x", kyxksfdbStandard},
      {"\\\\?\\root#media#0000", kyxksfdbStandard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(c.Path);
    EXPECT_FALSE(filter->IsValidCheck());
    EXPECT_EQ(filter->PathGet(), c.Path);
    EXPECT_EQ(filter->DeviceBusGet(), c.Bus);
  }
}

TEST_F(ksFilterCard, PinsAreMadeLazilyInIdOrderAndThrownAwayByAnotherPath) {
  CardStart("flt");
  const std::string wave = FCard->DevicePathGet(CkyxVirtualCard_WaveFilter);
  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(wave);
  auto* object = dynamic_cast<TkyxKSFilter*>(filter.get());
  ASSERT_TRUE(filter->IsValidCheck());
  EXPECT_EQ(object->PinsCount(), 0);
  EXPECT_EQ(filter->PinCountGet(), 4u);

  IRef<IkyxKSFilterPin> pin2 = filter->PinGet(2);
  EXPECT_EQ(pin2->IdGet(), 2u);
  ASSERT_EQ(object->PinsCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(object->PinsItem(i)->IdGet(), static_cast<uint32_t>(i));
  IRef<IkyxKSFilterPin> pin1 = filter->PinGet(1);
  EXPECT_EQ(object->PinsCount(), 3);
  EXPECT_EQ(pin1.get(), static_cast<IkyxKSFilterPin*>(object->PinsItem(1)));
  try {
    filter->PinGet(4);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "PinId 4 is out of bounds");
  }
  pin1.reset();
  pin2.reset();

  IRef<IkyxKSFilterTopology> topology = filter->TopologyGet();
  topology.reset();
  // The same path again: nothing changes.
  EXPECT_EQ(object->Open(wave), S_FALSE);
  EXPECT_EQ(object->PinsCount(), 3);
  EXPECT_NE(object->TopologyExisting(), nullptr);
  // Another path: pins and topology of the old one are gone.
  EXPECT_EQ(object->Open(FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter)), S_OK);
  EXPECT_EQ(object->PinsCount(), 0);
  EXPECT_EQ(object->TopologyExisting(), nullptr);
  EXPECT_EQ(filter->PinCountGet(), 4u);
}

TEST_F(ksFilterCard, AFailedPinCountIsAskedAgainAndEveryPinGetRaises) {
  CardStart("flt", {{.Kind = TkyxVirtualCardQuirkKind::PinCTypesFails}});
  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
  ASSERT_TRUE(filter->IsValidCheck());
  const HANDLE handle = filter->HandleGet();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(filter->PinCountGet(), 0xFFFFFFFFu);
    EXPECT_THROW(filter->PinGet(0), EListError);
    EXPECT_EQ(RequestsCount(handle, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET), size_t(2 * i));
  }
  // The link list needs the pins: the first build raises, later ones see
  // an empty list.
  EXPECT_THROW(filter->LinkPathCountGet(), EListError);
  EXPECT_EQ(filter->LinkPathCountGet(), 0);
}

TEST_F(ksFilterCard, LinkNamesBecomeLowerCaseDevicePaths) {
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("flt");
  // A driver that reports its link in capital letters.
  for (TkyxVirtualCardPin& pin : description.Filters[CkyxVirtualCard_WaveFilter].Pins)
    if (!pin.PhysicalConnectionLink.empty()) pin.PhysicalConnectionLink = UpperCase(pin.PhysicalConnectionLink);
  FCard = FDriver->CardAdd(std::move(description));
  const std::string topo = FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter);
  ASSERT_EQ(topo.substr(0, 4), "\\\\?\\");

  IRef<IkyxKSFilter> wave = KSFilterByDevicePathGet(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
  // Both bridge pins lead to the same filter: listed once.
  ASSERT_EQ(wave->LinkPathCountGet(), 1);
  EXPECT_EQ(wave->LinkPathGet(0), LowerCase(topo));
  EXPECT_THROW(wave->LinkPathGet(1), Exception);
  IRef<IkyxKSFilter> linked = KSFilterByDevicePathGet(wave->LinkPathGet(0));
  EXPECT_TRUE(linked->IsValidCheck());
  // And back.
  ASSERT_EQ(linked->LinkPathCountGet(), 1);
  EXPECT_EQ(linked->LinkPathGet(0), FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
}

// A registered filter that cannot be reopened while a fresh one opens: the
// fresh one takes the entry (it used to fail with the list's duplicate
// error inside the registry's lock).
TEST_F(ksFilterCard, AFilterThatCannotBeReopenedGivesItsEntryToAFreshOne) {
  CardStart("flt");
  IRef<TksFilterFlakyDriver> flaky = MakeRef<TksFilterFlakyDriver>(FDriver.get(), FCard.get());
  KsDriverRegister(IRef<IKsDriver>(flaky.get()));
  const std::string path = "\\\\?\\flaky#0";
  {
    IRef<IkyxKSFilter> stale = KSFilterByDevicePathGet(path);
    ASSERT_TRUE(stale->IsValidCheck());
    stale->Close();
    flaky->Refusals = 1;  // the reopen fails, the fresh open works
    IRef<IkyxKSFilter> fresh;
    ASSERT_NO_THROW(fresh = KSFilterByDevicePathGet(path));
    EXPECT_NE(fresh.get(), stale.get());
    EXPECT_TRUE(fresh->IsValidCheck());
    EXPECT_FALSE(stale->IsValidCheck());
    EXPECT_EQ(RegistryCount(), 1);
    EXPECT_EQ(KSFilterByDevicePathGet(path).get(), fresh.get());
    // The stale filter goes; the fresh one keeps its entry.
    stale.reset();
    EXPECT_EQ(RegistryCount(), 1);
    EXPECT_EQ(KSFilterByDevicePathGet(path).get(), fresh.get());
  }
  EXPECT_EQ(RegistryCount(), 0);
  KsDriverUnregister(flaky.get());
}

// One holder closes a shared filter while another still holds one of its
// pins: the registry does not reopen it in place (that would free the pin
// under its holder) but gives the entry to a fresh filter; with nothing held,
// the closed filter is reopened as before.
TEST_F(ksFilterCard, AClosedFilterWhosePinIsHeldGivesItsEntryToAFreshOne) {
  CardStart("flt");
  const std::string path = FCard->DevicePathGet(CkyxVirtualCard_WaveFilter);
  {
    IRef<IkyxKSFilter> shared = KSFilterByDevicePathGet(path);
    ASSERT_TRUE(shared->IsValidCheck());
    IRef<IkyxKSFilterPin> held = shared->PinGet(CkyxVirtualCard_WavePinRender);
    shared->Close();
    IRef<IkyxKSFilter> fresh = KSFilterByDevicePathGet(path);
    EXPECT_NE(fresh.get(), shared.get());
    EXPECT_TRUE(fresh->IsValidCheck());
    EXPECT_FALSE(shared->IsValidCheck());
    EXPECT_EQ(held->IdGet(), CkyxVirtualCard_WavePinRender);
    EXPECT_EQ(KSFilterByDevicePathGet(path).get(), fresh.get());
    EXPECT_EQ(RegistryCount(), 1);

    held.reset();
    fresh->Close();
    EXPECT_EQ(KSFilterByDevicePathGet(path).get(), fresh.get());
    EXPECT_TRUE(fresh->IsValidCheck());
  }
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(ksFilterCard, ComponentIdAndStateComeFromTheFilterHandle) {
  CardStart("flt");
  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_WaveFilter));
  KSCOMPONENTID id{};
  EXPECT_EQ(filter->ComponentIDGet(id), S_OK);
  const KSCOMPONENTID expected = FCard->FilterGet(CkyxVirtualCard_WaveFilter).ComponentId;
  EXPECT_EQ(std::memcmp(&id, &expected, sizeof(id)), 0);
  EXPECT_EQ(filter->StateGet(), KSSTATE_STOP);
  filter->Close();
  EXPECT_EQ(filter->StateGet(), KSSTATE_NOTCONNECTED);
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

class TksFilterNodeSubscriber : public TObject {
public:
  void Changed(const IRef<IkyxKSFilterNode>& /*ANode*/) {}
};

using ksFilterEventCard = ksFilterCard;

// Closing a filter disables its nodes' events while the handle still
// serves the requests.
TEST_F(ksFilterEventCard, ClosingAFilterDisablesItsNodeEventsFirst) {
  // The events threads wait in real time.
  FClockScope.reset();
  CardStart("flt");
  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
  ASSERT_TRUE(filter->IsValidCheck());
  const HANDLE handle = filter->HandleGet();
  TksFilterNodeSubscriber subscriber;
  const auto proc = TkyxKSNodeEventNotifyProc::Of(&subscriber, &TksFilterNodeSubscriber::Changed);
  IRef<IkyxKSFilterNode> node = filter->TopologyGet()->NodeGet(CkyxVirtualCard_TopoNodeRenderMute);
  EXPECT_EQ(node->EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, proc), S_OK);
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderMute), 1u);
  filter->Close();
  EXPECT_EQ(FCard->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, CkyxVirtualCard_TopoNodeRenderMute), 0u);
  size_t disables = 0;
  for (const auto& e : FCard->RequestLogGet(handle))
    if (e.IoControlCode == IOCTL_KS_DISABLE_EVENT && e.Result == 0) ++disables;
  EXPECT_EQ(disables, 1u);
  EXPECT_EQ(node->EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, proc), S_OK);
  EXPECT_EQ(node->EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE::KSEVENT_CONTROL_CHANGE, {}), E_INVALIDARG);
}

}  // namespace
}  // namespace kyx
