// Typed queries over the lists of the host configuration: Filter and
// FilterF see only the items of the list's class (derived classes
// included), each once and in list order, and never nil entries or items of
// another class; the result is allocated once at the list's length; the
// physical connections' Find picks the first match ignoring letter case.
// Every list class of the host configuration is checked the same way.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/DSP/kyxMediaHostConfigurationCore.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using hcQueries_Link = TkyxSonyx_MeasurementHostDevicePhysicalConnection;
using hcQueries_Links = TkyxSonyx_MeasurementHostDevicePhysicalConnections;

hcQueries_Link* hcQueries_LinkMake(const std::string& ASymbolicName, uint32_t APinId) {
  auto* link = Create<hcQueries_Link>();
  link->LinkSymbolicName = ASymbolicName;
  link->LinkKSPinId = APinId;
  return link;
}

// A list of physical connections that also holds a nil entry and an item of
// another class (a jack) between its connections.
class hcQueries_MixedLinks : public ::testing::Test {
protected:
  void SetUp() override {
    A = hcQueries_LinkMake("\\\\?\\Card#A#Topology", 1);
    B = hcQueries_LinkMake("\\\\?\\card#b#topology", 2);
    C = hcQueries_LinkMake("\\\\?\\CARD#A#TOPOLOGY", 1);
    Jack = Create<TkyxSonyx_MeasurementHostDevicePinJack>();
    Links->Add(A);
    Links->Add(nullptr);
    Links->Add(Jack);
    Links->Add(B);
    Links->Add(C);
  }

  // Tells what the predicate saw.
  class Seen : public TObject {
  public:
    bool PinOne(hcQueries_Link* AItem) {
      Items.push_back(AItem);
      return AItem->LinkKSPinId == 1;
    }
    std::vector<hcQueries_Link*> Items;
  };

  std::unique_ptr<hcQueries_Links> Links{Create<hcQueries_Links>()};
  hcQueries_Link* A = nullptr;
  hcQueries_Link* B = nullptr;
  hcQueries_Link* C = nullptr;
  TkyxSonyx_MeasurementHostDevicePinJack* Jack = nullptr;
};

TEST_F(hcQueries_MixedLinks, FilterOffersEachConnectionOnceAndSkipsTheRest) {
  struct Case {
    const char* Name;
    std::function<bool(hcQueries_Link*)> Accept;
    std::vector<hcQueries_Link*> Expected;
  };
  const std::vector<Case> cases{
      {"all", [](hcQueries_Link*) { return true; }, {A, B, C}},
      {"none", [](hcQueries_Link*) { return false; }, {}},
      {"pin 1", [](hcQueries_Link* AItem) { return AItem->LinkKSPinId == 1; }, {A, C}},
      {"the last", [this](hcQueries_Link* AItem) { return AItem == C; }, {C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<hcQueries_Link*> offered;
    const std::vector<hcQueries_Link*> result = Links->Filter([&](hcQueries_Link* AItem) {
      // A nil entry or a jack reaching the predicate would be a fault.
      EXPECT_NE(AItem, nullptr);
      offered.push_back(AItem);
      return c.Accept(AItem);
    });
    EXPECT_EQ(offered, (std::vector<hcQueries_Link*>{A, B, C}));
    EXPECT_EQ(result, c.Expected);
    // Allocated once at the list's length and cut, never grown.
    EXPECT_EQ(result.capacity(), static_cast<size_t>(Links->Count()));
  }
}

TEST_F(hcQueries_MixedLinks, FilterFCallsTheMethodOnConnectionsOnly) {
  Seen seen;
  const std::vector<hcQueries_Link*> result = Links->FilterF(TMethod<bool(hcQueries_Link*)>::Of(&seen, &Seen::PinOne));
  EXPECT_EQ(seen.Items, (std::vector<hcQueries_Link*>{A, B, C}));
  EXPECT_EQ(result, (std::vector<hcQueries_Link*>{A, C}));
  EXPECT_THROW(Links->FilterF(TMethod<bool(hcQueries_Link*)>()), EAssertionFailed);
  EXPECT_THROW(Links->Filter({}), EAssertionFailed);
}

// The conversion under Filter: a value written into the slot while
// refusing never reaches the caller.
TEST_F(hcQueries_MixedLinks, FilterConvertKeepsOnlyAcceptedSlots) {
  std::vector<TkyxSonyx_Persistent*> offered;
  const std::vector<hcQueries_Link*> result =
      Links->FilterConvert([&](TkyxSonyx_Persistent* const& ASource, hcQueries_Link*& ATarget) {
        offered.push_back(ASource);
        ATarget = A;  // written even when refused
        if (ASource == B) {
          ATarget = B;
          return true;
        }
        return false;
      });
  EXPECT_EQ(offered, (std::vector<TkyxSonyx_Persistent*>{A, nullptr, Jack, B, C}));
  EXPECT_EQ(result, (std::vector<hcQueries_Link*>{B}));
  EXPECT_THROW(Links->FilterConvert({}), EAssertionFailed);
}

TEST_F(hcQueries_MixedLinks, APredicatesExceptionPassesUnchanged) {
  int32_t calls = 0;
  try {
    Links->Filter([&](hcQueries_Link* AItem) -> bool {
      ++calls;
      if (AItem == B) throw EListError("stop at B");
      return true;
    });
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "stop at B");
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(hcQueries_MixedLinks, FindTakesTheFirstMatchIgnoringCase) {
  struct Case {
    const char* SymbolicName;
    uint32_t PinId;
    hcQueries_Link* Expected;
  };
  const std::vector<Case> cases{
      {"\\\\?\\card#a#topology", 1, A},  // A and C match: the first in list order
      {"\\\\?\\CARD#B#TOPOLOGY", 2, B},
      {"\\\\?\\card#b#topology", 1, nullptr},  // the name without the pin id
      {"\\\\?\\card#a", 1, nullptr},           // a prefix is not the name
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.SymbolicName) + " " + std::to_string(c.PinId));
    hcQueries_Link* found = B;  // a value Find must replace
    EXPECT_EQ(Links->Find(c.SymbolicName, c.PinId, found), c.Expected != nullptr);
    EXPECT_EQ(found, c.Expected);
  }
}

// Items of classes derived from the list's class are items of it.
TEST(kyxMeasurementHostQueries, DerivedClassesCountAsTheListsClass) {
  std::unique_ptr<TkyxSonyx_MeasurementHostEndpoints> endpoints(Create<TkyxSonyx_MeasurementHostEndpoints>());
  auto* plain = Create<TkyxSonyx_MeasurementHostEndpoint>();
  auto* software = Create<TkyxSonyx_MeasurementHostEndpoint_Software>();
  endpoints->Add(software);
  endpoints->Add(Create<hcQueries_Link>());
  endpoints->Add(plain);
  std::vector<TkyxSonyx_MeasurementHostEndpoint*> offered;
  const auto all = endpoints->Filter([&](TkyxSonyx_MeasurementHostEndpoint* AItem) {
    offered.push_back(AItem);
    return true;
  });
  const std::vector<TkyxSonyx_MeasurementHostEndpoint*> expected{software, plain};
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(all, expected);
  const auto softwareOnly = endpoints->Filter([](TkyxSonyx_MeasurementHostEndpoint* AItem) {
    return dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(AItem) != nullptr;
  });
  EXPECT_EQ(softwareOnly, (std::vector<TkyxSonyx_MeasurementHostEndpoint*>{software}));
}

// --- Every typed list of the host configuration -----------------------------------------

template <class TList>
class hcQueries_EveryList : public ::testing::Test {};

using hcQueries_Lists =
    ::testing::Types<TkyxSonyx_MeasurementHostDeviceInterfaces, TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors,
                     TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes,
                     TkyxSonyx_MeasurementHostConfigurationItemProperties,
                     TkyxSonyx_MeasurementHostDeviceInterfacePins, TkyxSonyx_MeasurementHostDevicePhysicalConnections,
                     TkyxSonyx_MeasurementHostDevicePinJacks, TkyxSonyx_MeasurementHostEndpoints,
                     TkyxSonyx_MeasurementHostDeviceInterfaceControls, TkyxSonyx_MeasurementHostControls,
                     TkyxSonyx_MeasurementHostControlChannels>;
TYPED_TEST_SUITE(hcQueries_EveryList, hcQueries_Lists);

// The item class of a typed list.
template <class TList>
using hcQueries_ItemOf = std::remove_pointer_t<decltype(std::declval<TList&>().ItemGet(0))>;

// A configuration item of a class unrelated to the list's class.
template <class TItem>
TkyxSonyx_MeasurementHostConfigurationItem* hcQueries_Stranger() {
  if constexpr (std::is_same_v<TItem, TkyxSonyx_MeasurementHostDevicePinJack>)
    return Create<hcQueries_Link>();
  else
    return Create<TkyxSonyx_MeasurementHostDevicePinJack>();
}

TYPED_TEST(hcQueries_EveryList, OnlyItemsOfTheListsClassReachThePredicate) {
  using TItem = hcQueries_ItemOf<TypeParam>;
  using TTarget = typename TypeParam::_tPersistentTarget;
  static_assert(TTarget::_CastSupportedCheck());
  std::unique_ptr<TypeParam> list(Create<TypeParam>());
  int32_t calls = 0;
  auto counting = [&calls](TItem*) {
    ++calls;
    return true;
  };

  EXPECT_TRUE(list->Filter(counting).empty());
  EXPECT_EQ(calls, 0);

  TkyxSonyx_MeasurementHostConfigurationItem* stranger = hcQueries_Stranger<TItem>();
  list->Add(nullptr);
  list->Add(stranger);
  EXPECT_TRUE(list->Filter(counting).empty());
  EXPECT_EQ(calls, 0);

  // The cast refuses nil and the stranger and leaves the target alone.
  TItem* target = reinterpret_cast<TItem*>(list.get());
  EXPECT_FALSE(TTarget::_Cast(nullptr, target));
  EXPECT_FALSE(TTarget::_Cast(stranger, target));
  EXPECT_EQ(target, reinterpret_cast<TItem*>(list.get()));
  const std::vector<TkyxSonyx_Persistent*> items{nullptr, stranger};
  EXPECT_TRUE(TTarget::ToArrayL({}, &items).empty());
}

}  // namespace
}  // namespace kyx
