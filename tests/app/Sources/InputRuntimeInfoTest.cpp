// The inputs' runtime information on a real graph and data-series manager:
// inputs that follow the connected channels in order, the left and right
// axes by channel parity, the monitor colour blended towards the plot's
// background until the channel's colour changes, the visibility of inactive
// graph links, the data vectors and links, ownership of curves and
// data-series links, and the two error texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/kyxSourcesTestGraph.h"

namespace kyx {
namespace {

using TManager = TkyxGraphDataSource_DataSeriesManager;

constexpr TkyxGraphAxisPositions CIriLeftOnly{gapBottom, gapLeft};
constexpr TkyxGraphAxisPositions CIriAlternating{gapBottom, gapLeft, gapRight};
constexpr TkyxGraphAxisPositions CIriTopLeft{gapTop, gapLeft};

TColor IriColor(uint8_t AR, uint8_t AG, uint8_t AB) {
  return static_cast<TColor>(AR | (AG << 8) | (AB << 16));
}

// Each byte of AFrom moved AFraction of the way to the byte of ATo,
// rounded to the nearest integer: the blend computed independently of the
// colour gradient the program uses.
TColor IriBlend(TColor AFrom, TColor ATo, double AFraction) {
  int32_t result = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t from = (static_cast<int32_t>(AFrom) >> shift) & 0xFF;
    const int32_t to = (static_cast<int32_t>(ATo) >> shift) & 0xFF;
    result |= static_cast<int32_t>(std::lround(from + AFraction * (to - from))) << shift;
  }
  return static_cast<TColor>(result);
}

TkyxGraphLayer_Data_Line* IriLineOf(TkyxGraphLayer_DataLayersItem* AItem) {
  return AItem != nullptr ? dynamic_cast<TkyxGraphLayer_Data_Line*>(AItem->DataLayerGet()) : nullptr;
}

class InputRuntimeInfoTest : public testing::Test {
protected:
  // Four channels under a mask of AConnected positions; the list holds
  // them in the order of AIndices (their ChannelIndex values). Every
  // channel has announced its connection once.
  TSoundcardDeviceChannels* ChannelsMake(int32_t AConnected, const std::vector<int32_t>& AIndices = {0, 1, 2, 3}) {
    Channels.reset(Create<TSoundcardDeviceChannels>(nullptr, nullptr));
    for (int32_t index : AIndices) Channels->AddNew()->ChannelIndexSet(index);
    ConnectedSet(AConnected);
    return Channels.get();
  }
  // The first ACount positions of the mask: channels with ChannelIndex
  // below ACount are connected.
  void ConnectedSet(int32_t ACount) {
    Channels->SpeakerPositionsSet(SpeakerPositionsFromMask((uint32_t(1) << ACount) - 1));
  }
  TInputRuntimeInfos* InfosMake(int32_t ADataVectorsCount, TkyxGraphAxisPositions AAxes) {
    Infos.reset(Create<TInputRuntimeInfos>(ADataVectorsCount, AAxes));
    Infos->ChannelsSet(Channels.get());
    return Infos.get();
  }
  // The ChannelIndex of every input's channel, in list order.
  std::vector<int32_t> InputChannels() const {
    std::vector<int32_t> result;
    for (int32_t i = 0; i < Infos->Count(); ++i) {
      TInputRuntimeInfo* input = Infos->ItemGet(i);
      EXPECT_EQ(input->ItemIndex(), i);
      result.push_back(input->Channel() != nullptr ? input->Channel()->ChannelIndex() : -100);
    }
    return result;
  }
  // A slot of 4 values, owned by the test.
  TkyxDataSlotVectorOfDouble* SlotNew() {
    FSlots.emplace_back(Create<TkyxDataSlotVectorOfDouble>(4));
    return FSlots.back().get();
  }
  // A curve for the graph link's main or monitor place, made the way the
  // tool template makes it: through the manager, styled by the link's
  // line-init routine, its data-series link stored in the matching place.
  TManager::_tLinkAdded CurveAdd(TInputRuntimeInfo_GraphLink* ALink, bool AMonitor, const std::string& ACaption) {
    const TManager::_tLinkAdded added = Plot.Manager->LinkAdd(
        Plot.Graph, ACaption, TkyxVectorOfDouble::CoCreateBuffer(4), SlotNew(),
        [ALink, AMonitor](TkyxGraphLayer_Data_Line* ALine) {
          if (AMonitor)
            ALink->DataLineInit_Monitor(ALine);
          else
            ALink->DataLineInit(ALine);
        },
        nullptr);
    EXPECT_EQ(ALink->LayersItemsGet(AMonitor), added.DataLayersItem);
    ALink->DataSeriesLinkSet(AMonitor ? 1 : 0, added.Link);
    return added;
  }
  int32_t CurvesInGraph() { return Plot.Graph->DataLayers()->Count(); }

  TkyxSourcesTestGraph Plot;
  std::vector<std::unique_ptr<TkyxDataSlotVectorOfDouble>> FSlots;
  std::unique_ptr<TSoundcardDeviceChannels> Channels;
  std::unique_ptr<TInputRuntimeInfos> Infos;
};

// --- The channel rule ---------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, InputsFollowTheConnectedChannelsInOrder) {
  // Channel indices in list order 0, 3, 1, 2: with three positions the
  // channel of index 3, second in the list, is the one disconnected.
  ChannelsMake(4, {0, 3, 1, 2});
  InfosMake(3, CIriLeftOnly);
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0, 3, 1, 2}));
  TInputRuntimeInfo* third = Infos->ItemGet(2);

  ConnectedSet(3);  // its input goes, the inputs after it move up
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Infos->ItemGet(1), third);
  EXPECT_EQ(third->ItemIndex(), 1);

  ConnectedSet(4);  // back in the middle: input 1 takes it, the rest shift down, one is appended
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0, 3, 1, 2}));
  for (int32_t i = 0; i < Infos->Count(); ++i) {
    EXPECT_EQ(Infos->ItemGet(i)->DataVectorsCount(), 3) << i;
    EXPECT_EQ(Infos->ItemGet(i)->GraphLinkCount(), 2) << i;
  }

  // A single channel announcing its disconnection, the mask unchanged.
  TSoundcardDeviceChannel* last = Channels->ItemGet(3);
  last->ChannelIndexSet(9);
  last->SpeakerPositionChanged(nullptr);
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0, 3, 1}));

  ConnectedSet(0);
  EXPECT_EQ(Infos->Count(), 0);
}

TEST_F(InputRuntimeInfoTest, ChannelsReleasedOrReplacedEmptyTheList) {
  ChannelsMake(2);
  InfosMake(2, CIriLeftOnly);
  ASSERT_EQ(Infos->Count(), 2);

  auto other = std::unique_ptr<TSoundcardDeviceChannels>(Create<TSoundcardDeviceChannels>(nullptr, nullptr));
  other->AddNew();
  other->SpeakerPositionsSet(SpeakerPositionsFromMask(1));
  Infos->ChannelsSet(other.get());
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0}));
  EXPECT_EQ(Infos->ItemGet(0)->Channel(), other->ItemGet(0));
  // The old list is no longer followed.
  ConnectedSet(0);
  EXPECT_EQ(Infos->Count(), 1);

  other.reset();
  EXPECT_EQ(Infos->Channels(), nullptr);
  EXPECT_EQ(Infos->Count(), 0);
}

// --- Axes ------------------------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, CurvesTakeTheLeftOrRightAxisByChannelParity) {
  struct TCase {
    const char* Name;
    TkyxGraphAxisPositions Axes;
    // Per channel 0 .. 3: drawn against the second X axis (top) and the
    // second Y axis (right).
    std::vector<bool> Top;
    std::vector<bool> Right;
  };
  const std::vector<TCase> cases = {
      {"all on the left", CIriLeftOnly, {false, false, false, false}, {false, false, false, false}},
      {"alternating", CIriAlternating, {false, false, false, false}, {false, true, false, true}},
      {"top and left", CIriTopLeft, {true, true, true, true}, {false, false, false, false}},
      {"no vertical axis given", TkyxGraphAxisPositions{gapBottom}, {false, false, false, false},
       {false, true, false, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ChannelsMake(4);
    InfosMake(2, c.Axes);
    ASSERT_EQ(Infos->Count(), 4);
    for (int32_t i = 0; i < 4; ++i) {
      TInputRuntimeInfo_GraphLink* link = Infos->ItemGet(i)->GraphLinkGet(0);
      const TkyxGraphAxisPositions axes = link->AxisPositions();
      // One vertical axis per link; the horizontal one as given.
      EXPECT_NE(axes.Contains(gapLeft), axes.Contains(gapRight)) << i;
      EXPECT_EQ(axes.Contains(gapTop), c.Axes.Contains(gapTop)) << i;
      EXPECT_EQ(axes.Contains(gapBottom), c.Axes.Contains(gapBottom)) << i;
      for (const bool monitor : {false, true}) {
        CurveAdd(link, monitor, "c" + std::to_string(i) + (monitor ? "m" : ""));
        TkyxGraphLayer_Data_Line* line = IriLineOf(link->LayersItemsGet(monitor));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->AxisXCustom(), c.Top[i]) << i << " monitor " << monitor;
        EXPECT_EQ(line->AxisYCustom(), c.Right[i]) << i << " monitor " << monitor;
      }
    }
    Infos.reset();
    EXPECT_EQ(CurvesInGraph(), 0);
  }
}

TEST_F(InputRuntimeInfoTest, AReassignedInputTakesTheSideOfItsNewChannel) {
  // Inputs 0, 1, 2 hold channels 0, 1, 2 of the list 0, 3, 1, 2; when the
  // channel of index 3 connects, input 2 passes from channel 2 (left) to
  // channel 1 (right), and its monitor no longer wears channel 2's colour.
  ChannelsMake(3, {0, 3, 1, 2});
  InfosMake(2, CIriAlternating);
  TInputRuntimeInfo* input = Infos->ItemGet(2);
  ASSERT_EQ(input->Channel()->ChannelIndex(), 2);
  input->Channel()->ColorSet(clLime);
  EXPECT_EQ(input->GraphLinkGet(0)->Color_Monitor(), clLime);
  CurveAdd(input->GraphLinkGet(0), false, "main");
  // The tool's choice for inactive links is kept over the new links.
  input->GraphLinkGet(0)->VisibilitySet(TGraphLinkVisibility::glvActiveOnly);

  ConnectedSet(4);
  ASSERT_EQ(Infos->ItemGet(2), input);
  ASSERT_EQ(input->Channel()->ChannelIndex(), 1);
  EXPECT_EQ(input->GraphLinkGet(0)->AxisPositions(), (TkyxGraphAxisPositions{gapBottom, gapRight}));
  EXPECT_EQ(input->GraphLinkGet(0)->Color_Monitor(), clNone);
  EXPECT_EQ(input->GraphLinkGet(0)->Visibility(), TGraphLinkVisibility::glvActiveOnly);
  EXPECT_EQ(CurvesInGraph(), 0);
}

// --- Colours ---------------------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, MonitorIsBlendedTowardsTheBackgroundUntilTheChannelColourChanges) {
  const TColor background = IriColor(250, 240, 200);
  const TColor channelColor = IriColor(10, 120, 233);
  Plot.Graph->Background()->InColorSet(background);
  ChannelsMake(1);
  TSoundcardDeviceChannel* channel = Channels->ItemGet(0);
  channel->ColorSet(channelColor);  // before the inputs: never changed for them
  InfosMake(3, CIriLeftOnly);
  TInputRuntimeInfo* input = Infos->ItemGet(0);
  // What the tool template does before it adds a curve.
  TInputRuntimeInfo_GraphLink* data = input->GraphLinkGet(0);
  TInputRuntimeInfo_GraphLink* monitorLink = input->GraphLinkGet(1);
  EXPECT_EQ(monitorLink->Color_Monitor(), clNone);
  data->ColorSet(channel->Color());
  monitorLink->ColorSet(channel->Color());

  CurveAdd(data, false, "data");
  CurveAdd(monitorLink, true, "monitor");
  TkyxGraphLayer_Data_Line* main = IriLineOf(data->LayersItem());
  TkyxGraphLayer_Data_Line* monitor = IriLineOf(monitorLink->LayersItem_Monitor());
  ASSERT_NE(main, nullptr);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(main->ColorGet(), channelColor);
  EXPECT_EQ(main->CurveThickness__ptGet(), 2);
  EXPECT_EQ(monitor->ColorGet(), IriBlend(background, channelColor, 0.66));
  EXPECT_EQ(monitor->CurveThickness__ptGet(), 1);

  const TColor changed = IriColor(200, 30, 90);
  channel->ColorSet(changed);
  EXPECT_EQ(monitorLink->Color_Monitor(), changed);
  EXPECT_EQ(monitor->ColorGet(), changed);
  EXPECT_EQ(main->ColorGet(), changed);
  // A monitor curve made afterwards wears the channel's colour too.
  monitorLink->LayersItemsSet(true, nullptr);
  CurveAdd(monitorLink, true, "monitor again");
  EXPECT_EQ(IriLineOf(monitorLink->LayersItem_Monitor())->ColorGet(), changed);
}

// --- Visibility ------------------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, ActiveOnlyHidesTheCurvesOfAnInactiveChannel) {
  struct TCase {
    TGraphLinkVisibility Visibility;
    bool ChannelActive;
    bool Shown;
  };
  const std::vector<TCase> cases = {
      {TGraphLinkVisibility::glvDefault, true, true},
      {TGraphLinkVisibility::glvDefault, false, true},
      {TGraphLinkVisibility::glvActiveOnly, true, true},
      {TGraphLinkVisibility::glvActiveOnly, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "visibility " << int(c.Visibility) << ", channel active " << c.ChannelActive);
    ChannelsMake(1);
    InfosMake(2, CIriLeftOnly);
    TInputRuntimeInfo_GraphLink* link = Infos->ItemGet(0)->GraphLinkGet(0);
    link->VisibilitySet(c.Visibility);
    CurveAdd(link, false, "main");
    CurveAdd(link, true, "monitor");
    TkyxGraphLayer_Data_Line* main = IriLineOf(link->LayersItem());
    TkyxGraphLayer_Data_Line* monitor = IriLineOf(link->LayersItem_Monitor());

    Channels->ItemGet(0)->ActiveSet(c.ChannelActive);
    EXPECT_EQ(link->Active(), c.ChannelActive);
    for (TkyxGraphLayer_Data_Line* line : {main, monitor}) {
      EXPECT_EQ(line->Visible(), c.Shown);
      EXPECT_EQ(line->SelectedGet(), c.Shown);
    }
    // Active again: shown in every case.
    Channels->ItemGet(0)->ActiveSet(true);
    EXPECT_TRUE(main->Visible());
    EXPECT_TRUE(monitor->SelectedGet());
    Infos.reset();
  }
}

TEST_F(InputRuntimeInfoTest, ALinkMadeForAnInactiveChannelHidesItsNewCurvesUnderActiveOnly) {
  ChannelsMake(1);
  Channels->ItemGet(0)->ActiveSet(false);
  InfosMake(2, CIriLeftOnly);
  TInputRuntimeInfo_GraphLink* link = Infos->ItemGet(0)->GraphLinkGet(0);
  EXPECT_FALSE(link->Active());
  link->VisibilitySet(TGraphLinkVisibility::glvActiveOnly);
  CurveAdd(link, false, "main");
  EXPECT_FALSE(IriLineOf(link->LayersItem())->Visible());
  link->VisibilitySet(TGraphLinkVisibility::glvDefault);
  EXPECT_TRUE(IriLineOf(link->LayersItem())->Visible());
}

// --- Data vectors and links --------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, SettingTheSameDataVectorsCountStillDropsTheVectors) {
  ChannelsMake(1);
  InfosMake(4, CIriLeftOnly);
  TInputRuntimeInfo* input = Infos->ItemGet(0);
  for (int32_t i = 0; i < 4; ++i) input->DataVectorSet(i, TkyxVectorOfDouble::CoCreateBuffer(2));
  EXPECT_TRUE(input->IsValid());
  TInputRuntimeInfo::TDataLink* link = input->DataLinkGetForce(3);
  TkyxDataSlotVectorOfDouble* slot = SlotNew();
  link->TargetSet(slot);
  TInputRuntimeInfo_GraphLink* graphLink = input->GraphLinkGet(2);

  input->DataVectorsCountSet(4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(input->DataVectorGet(i)) << i;
  EXPECT_FALSE(input->IsValid());
  // Links and graph links stay as they were.
  EXPECT_EQ(input->DataLinkGetForce(3), link);
  EXPECT_EQ(link->Target(), slot);
  EXPECT_EQ(input->GraphLinkGet(2), graphLink);

  input->DataVectorsCountSet(2);
  EXPECT_EQ(input->DataVectorsCount(), 2);
  EXPECT_EQ(input->GraphLinkCount(), 1);
  EXPECT_EQ(slot->LinkCount(), 0);  // the link beyond the count was freed
  input->DataVectorSet(0, TkyxVectorOfDouble::CoCreateBuffer(2));
  input->DataVectorSet(1, TkyxVectorOfDouble::CoCreateBuffer(2));
  EXPECT_TRUE(input->IsValid());
}

TEST_F(InputRuntimeInfoTest, AnInactiveInputIsResetButKeepsItsLinks) {
  ChannelsMake(2);
  InfosMake(3, CIriLeftOnly);
  TInputRuntimeInfo* input = Infos->ItemGet(1);
  TkyxDataSlotVectorOfDouble* slot = SlotNew();
  input->DataLinkGetForce(1)->TargetSet(slot);
  input->DataVectorSet(1, slot->Vector);
  TInputRuntimeInfo_GraphLink* link = input->GraphLinkGet(0);
  const TManager::_tLinkAdded main = CurveAdd(link, false, "main");
  CurveAdd(input->GraphLinkGet(1), true, "monitor");
  ASSERT_EQ(CurvesInGraph(), 2);

  Infos->Deactivate();
  EXPECT_FALSE(Infos->ItemGet(0)->Active());
  EXPECT_FALSE(input->Active());
  EXPECT_FALSE(input->DataVectorGet(1));
  EXPECT_EQ(input->DataLinkGetForce(1)->Target(), nullptr);
  EXPECT_EQ(slot->LinkCount(), 0);  // the data link has let go of it
  EXPECT_EQ(link->LayersItem(), nullptr);
  EXPECT_EQ(input->GraphLinkGet(1)->LayersItem_Monitor(), nullptr);
  EXPECT_EQ(CurvesInGraph(), 0);
  // The data-series links are the template's to drop.
  EXPECT_EQ(link->DataSeriesLink(), main.Link);
  EXPECT_EQ(Plot.Manager->LinksCount(), 2);
}

// --- Ownership ----------------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, GraphLinksOwnTheirCurvesAndDataSeriesLinks) {
  ChannelsMake(1);
  InfosMake(2, CIriLeftOnly);
  TInputRuntimeInfo_GraphLink* link = Infos->ItemGet(0)->GraphLinkGet(0);

  // Replacing a curve or a data-series link frees the one held before.
  const TManager::_tLinkAdded first = CurveAdd(link, false, "first");
  const TManager::_tLinkAdded second = Plot.Manager->LinkAdd(
      Plot.Graph, "second", TkyxVectorOfDouble::CoCreateBuffer(4), SlotNew(), nullptr, nullptr);
  link->LayersItemsSet(false, second.DataLayersItem);
  link->DataSeriesLinkSet(0, second.Link);
  EXPECT_EQ(CurvesInGraph(), 1);
  EXPECT_EQ(Plot.Graph->DataLayers()->ItemGet(0), second.DataLayersItem);
  EXPECT_EQ(Plot.Manager->LinksCount(), 1);
  EXPECT_EQ(Plot.Manager->Links()->Items(0), second.Link);

  // Freed elsewhere: the places empty themselves.
  delete second.DataLayersItem;
  EXPECT_EQ(link->LayersItem(), nullptr);
  delete second.Link;
  EXPECT_EQ(link->DataSeriesLink(), nullptr);

  // Freeing the inputs frees the curves and data-series links still held.
  CurveAdd(link, false, "third");
  CurveAdd(link, true, "third monitor");
  ASSERT_EQ(CurvesInGraph(), 2);
  ASSERT_EQ(Plot.Manager->LinksCount(), 2);
  Infos.reset();
  EXPECT_EQ(CurvesInGraph(), 0);
  EXPECT_EQ(Plot.Manager->LinksCount(), 0);
  (void)first;
}

TEST_F(InputRuntimeInfoTest, AFreedChannelLeavesItsInputWithoutChannel) {
  ChannelsMake(2);
  InfosMake(2, CIriLeftOnly);
  TInputRuntimeInfo* input = Infos->ItemGet(1);
  Channels->Items()->Remove(Channels->ItemGet(1));
  EXPECT_EQ(input->Channel(), nullptr);
  // The next change of the channels drops it.
  ConnectedSet(1);
  EXPECT_EQ(InputChannels(), (std::vector<int32_t>{0}));
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(InputRuntimeInfoTest, IndexErrors) {
  std::unique_ptr<TInputRuntimeInfos> empty(Create<TInputRuntimeInfos>(3, CIriLeftOnly));
  try {
    empty->ItemGet(3);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: 3");
  }

  ChannelsMake(1);
  InfosMake(5, CIriLeftOnly);
  TInputRuntimeInfo* input = Infos->ItemGet(0);
  const std::vector<std::pair<int32_t, std::string>> vectorCases = {
      {5, "Invalid index (5) of data vector (5 items)"},
      {-1, "Invalid index (-1) of data vector (5 items)"},
  };
  for (const auto& [index, text] : vectorCases) {
    for (const bool write : {false, true}) {
      try {
        if (write)
          input->DataVectorSet(index, TkyxVectorOfDouble::CoCreateBuffer(1));
        else
          input->DataVectorGet(index);
        ADD_FAILURE() << "no exception for " << index;
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), text);
      }
    }
  }

  EXPECT_THROW(input->DataLinkGetForce(5), ERangeError);
  EXPECT_THROW(input->GraphLinkGet(4), ERangeError);
  EXPECT_THROW(input->GraphLinkGet(0)->DataSeriesLinkGet(2), ERangeError);
  EXPECT_THROW(input->DataVectorsCountSet(-1), ERangeError);
}

}  // namespace
}  // namespace kyx
