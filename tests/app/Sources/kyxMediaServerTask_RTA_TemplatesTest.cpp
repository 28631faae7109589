// Tool templates over hand-made channel buffers of two channels and a real
// graph with a data-series manager: the client's rebuild is played by
// binding each of its bindings to the buffers (CheckBind), a flush by
// stamping the raw slots and calling ProcessorBuffersFlush.
//
// - The index scheme (vector 0 the argument, 1 .. N data, N + 1 .. N + M
//   monitors; graph link j shows definition j + 1) as a table over both
//   inputs: each definition's data link, collected vector and curve.
// - BindingsInit keeps the binding object of a kind still asked for, frees
//   the binding of a dropped kind, shares one binding per kind and input,
//   and drops every binding of an input that became inactive.
// - DataGet with a stamp stops at the first link notified at or before it;
//   the argument vector is never tested against the stamp.
// - Captions "[#%d]%s - %s", the adder, copying definitions, the
//   announcement of TargetChannels, the consistency checks, and the edge
//   cases: only monitors, shared kinds, inactive inputs, one complete input
//   of two, more inputs than buffers, a definition without a graph.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphData_Transform.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/kyxSourcesTestGraph.h"

namespace kyx {
namespace {

using namespace BufferClient_RTA;
using TTemplateTestVectors = TkyxToolTemplate::_tDataVectors;

constexpr int32_t CTemplateTest_Acquision = 64;
constexpr int32_t CTemplateTest_Scope = 100;

// The first element a flush writes into slot AKind of channel AChannel:
// every slot of the fixture is told apart by its values.
double TemplateTest_Offset(int32_t AChannel, _tSlotKind AKind) {
  return 1000.0 * AChannel + 10.0 * static_cast<int32_t>(AKind);
}

// Two connected channels of a recording device, a processor, the channel
// buffers of ABuffers channels, a template and (InfosMake) the inputs.
class ToolTemplateTest : public ::testing::Test {
protected:
  explicit ToolTemplateTest(int32_t ABuffers = 2) {
    Owner = Create<TComponent>(static_cast<TComponent*>(nullptr));
    Processor = Create<TkyxMediaStreamSink_BufferClient_RTA>(Owner);
    Template = Create<TkyxToolTemplate>(Owner);
    Channels = Create<TSoundcardDeviceChannels>(static_cast<TkyxPersistent*>(nullptr));
    Channels->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
    Channels->AddNew()->ColorSet(clRed);
    Channels->AddNew()->ColorSet(clBlue);
    Reference = _tReferenceBuffers::Create2(48000, CTemplateTest_Acquision, CTemplateTest_Scope, 0, nullptr, 0, 0, 0,
                                            nullptr, 0, 0, 0, 0);
    Buffers = std::make_unique<_tBuffers>();
    for (int32_t i = 0; i < ABuffers; ++i)
      Buffers->Add(new _tChannelBuffers(Reference.get(), i, {}, {}));
  }
  ~ToolTemplateTest() override {
    delete Template;
    delete Infos;
    delete Channels;
    Buffers.reset();
    delete Owner;
  }

  void InfosMake() {
    Infos = Create<TInputRuntimeInfos>(Template->SlotCountTotalGet() + 1, TkyxGraphAxisPositions{gapBottom, gapLeft});
    Infos->ChannelsSet(Channels);
    ASSERT_EQ(Infos->Count(), 2);
  }
  TInputRuntimeInfo* Input(int32_t AIndex) { return Infos->ItemGet(AIndex); }

  // What the client's rebuild does with its bindings.
  void Rebind() {
    _tDataSlotBindings* bindings = Processor->DataSlotBindingsGet();
    for (int32_t i = 0; i < bindings->Count(); ++i)
      dynamic_cast<_tDataSlotBinding*>(bindings->Items(i))->CheckBind(Buffers.get());
  }
  void Init() {
    Template->BindingsInit(Processor, Infos);
    Rebind();
  }
  // The task's start: the inputs made, the bindings made and bound.
  void Start() {
    InfosMake();
    Init();
  }
  // The start, then a first flush of every slot the definitions ask for.
  void StartAndFlush() {
    Start();
    ProduceAll(1);
    Flush();
  }
  // A new generation AStamp of slot AKind of channel AChannel.
  void Produce(int32_t AChannel, _tSlotKind AKind, int64_t AStamp) {
    TkyxDataSlotVectorOfDouble* slot = Buffers->Items(AChannel)->SlotGetForce(AKind);
    double* data = slot->Buffer->PDataGet();
    for (int32_t k = 0; k < slot->Dimention(); ++k) data[k] = TemplateTest_Offset(AChannel, AKind) + k;
    slot->Updated(AStamp);
  }
  // Every kind of both definition groups on every buffered channel.
  void ProduceAll(int64_t AStamp) {
    for (int32_t i = 0; i < Buffers->Count(); ++i)
      for (TkyxToolTemplateSlotDefs* defs : {Template->DataSlotDefsGet(), Template->MonitorSlotDefsGet()})
        for (TkyxToolTemplateSlotDef* def : *defs) {
          TkyxDataSlotVectorOfDouble* slot = Buffers->Items(i)->SlotGetForce(def->SlotKindGet());
          if (slot->TSUpdated() != AStamp) Produce(i, def->SlotKindGet(), AStamp);
        }
  }
  void Flush() { Template->ProcessorBuffersFlush(Processor, Buffers.get(), Infos); }
  int32_t CurveCount(TkyxGraph* AGraph) const {
    TkyxGraphLayer_DataLayers* layers = AGraph->DataLayersExisting();
    return layers != nullptr ? layers->Count() : 0;
  }
  static std::string CaptionOf(TkyxGraphLayer_DataLayersItem* AItem) {
    return AItem != nullptr && AItem->DataLayerGet() != nullptr ? AItem->DataLayerGet()->CaptionGet() : "";
  }

  TkyxSourcesTestGraph Plot;
  TComponent* Owner = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* Processor = nullptr;
  TkyxToolTemplate* Template = nullptr;
  TSoundcardDeviceChannels* Channels = nullptr;
  TInputRuntimeInfos* Infos = nullptr;
  std::unique_ptr<_tReferenceBuffers> Reference;
  std::unique_ptr<_tBuffers> Buffers;
};

// --- The index scheme ------------------------------------------------------------------------

struct TTemplateIndexSchemeCase {
  bool Monitor;
  int32_t Position;
  _tSlotKind Kind;
  int32_t DataIndex;
  int32_t GraphLink;
};

TEST_F(ToolTemplateTest, EachDefinitionOwnsTheVectorLinkAndCurveItsPositionNames) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision).Add(dsbskAcquisionFS);
  Template->MonitorSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskScope).Add(dsbskScopeFS);
  Template->PlotManagerSet(Plot.Manager);
  ASSERT_EQ(Template->SlotCountTotalGet(), 4);
  InfosMake();
  ASSERT_EQ(Input(0)->DataVectorsCount(), 5);
  Init();
  ProduceAll(100);
  Flush();

  const TTemplateIndexSchemeCase cases[] = {
      {false, 0, dsbskAcquision, 1, 0},
      {false, 1, dsbskAcquisionFS, 2, 1},
      {true, 0, dsbskScope, 3, 2},
      {true, 1, dsbskScopeFS, 4, 3},
  };
  for (int32_t i = 0; i < 2; ++i) {
    TInputRuntimeInfo* input = Input(i);
    // Vector 0: the argument of data definition 0's kind.
    ASSERT_TRUE(input->DataVectorGet(0));
    EXPECT_EQ(input->DataVectorGet(0).get(), Buffers->Items(i)->Slot_ArgGet(dsbskAcquision).get());
    for (const TTemplateIndexSchemeCase& c : cases) {
      SCOPED_TRACE("input " + std::to_string(i) + (c.Monitor ? " monitor " : " data ") + std::to_string(c.Position));
      TkyxToolTemplateSlotDefs* defs = c.Monitor ? Template->MonitorSlotDefsGet() : Template->DataSlotDefsGet();
      TkyxToolTemplateSlotDef* def = defs->ItemGet(c.Position);
      ASSERT_EQ(def->SlotKindGet(), c.Kind);
      EXPECT_EQ(def->IsMonitor(), c.Monitor);
      EXPECT_EQ(def->DataLinkGet(input), input->DataLinkGetForce(c.DataIndex));
      EXPECT_EQ(input->DataLinkGetForce(c.DataIndex)->Target(), Buffers->Items(i)->SlotGetForce(c.Kind));
      const IRef<IkyxVectorOfDouble> v = input->DataVectorGet(c.DataIndex);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->ElementGet(0), TemplateTest_Offset(i, c.Kind));
      // The curve sits in its own graph link, in the place of its group.
      TInputRuntimeInfo_GraphLink* link = input->GraphLinkGet(c.GraphLink);
      EXPECT_EQ(CaptionOf(link->LayersItemsGet(c.Monitor)), def->DataLineNameGet(input));
      EXPECT_EQ(link->LayersItemsGet(!c.Monitor), nullptr);
      ASSERT_NE(link->DataSeriesLinkGet(c.Monitor ? 1 : 0), nullptr);
      EXPECT_EQ(link->DataSeriesLinkGet(c.Monitor ? 1 : 0)->DataSlotLinkGet()->Target(),
                Buffers->Items(i)->SlotGetForce(c.Kind));
      EXPECT_EQ(link->Color(), i == 0 ? clRed : clBlue);
    }
  }
  EXPECT_EQ(CurveCount(Plot.Graph), 8);
  EXPECT_TRUE(Template->DataReadyCheck(Infos));
}

// --- Bindings ---------------------------------------------------------------------------------

TEST_F(ToolTemplateTest, BindingsInitKeepsAKeptKindsBindingFreesADroppedOneAndSharesOnePerKind) {
  TkyxToolTemplateSlotDefs* data = Template->DataSlotDefsGet();
  data->NoPlot().Add(dsbskAcquision).Add(dsbskAcquisionFS);
  Template->MonitorSlotDefsGet()->NoPlot().Add(dsbskAcquision);
  Start();

  _tDataSlotBindings* list = Processor->DataSlotBindingsGet();
  EXPECT_EQ(list->Count(), 4);  // two kinds on each of two inputs
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(Template->SlotBindingsGet().count(i), 1u);
    EXPECT_EQ(Template->SlotBindingsGet().at(i)->Count(), 2);
    for (_tSlotKind kind : {dsbskAcquision, dsbskAcquisionFS}) {
      _tDataSlotBinding* binding = Template->SlotBindingFind(i, kind);
      ASSERT_NE(binding, nullptr);
      EXPECT_EQ(binding->ChannelGet(), i);
      EXPECT_EQ(binding->SlotKindGet(), kind);
      EXPECT_EQ(binding->DataSourceGet(), Processor);
      EXPECT_EQ(binding->Owner(), Template);
    }
  }
  _tDataSlotBinding* kept = Template->SlotBindingFind(0, dsbskAcquision);
  // Watched through a component link, which empties when the binding is freed.
  auto* dropped = Create<TkyxComponent_LinkT<_tDataSlotBinding>>(Owner);
  dropped->InstanceSet(Template->SlotBindingFind(0, dsbskAcquisionFS));
  ASSERT_TRUE(dropped->IsValid());

  // The full-scale kind gives way to the RMS kind.
  data->Delete(1);
  data->NoPlot().Add(dsbskAcquisionRMS);
  Init();
  EXPECT_EQ(Template->SlotBindingFind(0, dsbskAcquision), kept);
  EXPECT_EQ(Template->SlotBindingFind(0, dsbskAcquisionFS), nullptr);
  EXPECT_FALSE(dropped->IsValid());
  ASSERT_NE(Template->SlotBindingFind(0, dsbskAcquisionRMS), nullptr);
  EXPECT_EQ(Template->SlotBindingFind(0, dsbskAcquisionRMS)->ChannelGet(), 0);
  EXPECT_EQ(list->Count(), 4);

  // A reused binding follows the processor given, as a new one does.
  auto* other = Create<TkyxMediaStreamSink_BufferClient_RTA>(Owner);
  Template->BindingsInit(other, Infos);
  EXPECT_EQ(Template->SlotBindingFind(0, dsbskAcquision), kept);
  EXPECT_EQ(kept->DataSourceGet(), other);
  EXPECT_EQ(other->DataSlotBindingsGet()->Count(), 4);
  EXPECT_EQ(list->Count(), 0);
  Init();
  EXPECT_EQ(Template->SlotBindingFind(0, dsbskAcquision), kept);
  EXPECT_EQ(list->Count(), 4);

  // An inactive channel's input loses its bindings; with kyxtttcConnected it
  // takes part again.
  Channels->ItemGet(1)->ActiveSet(false);
  Init();
  EXPECT_FALSE(Input(1)->Active());
  EXPECT_EQ(Template->SlotBindingsGet().count(1), 0u);
  EXPECT_EQ(list->Count(), 2);
  Template->TargetChannelsSet(kyxtttcConnected);
  Init();
  EXPECT_TRUE(Input(1)->Active());
  EXPECT_NE(Template->SlotBindingFind(1, dsbskAcquisionRMS), nullptr);

  // BindingsReset takes an input's entry out and frees its bindings.
  Template->BindingsReset(Infos, false);
  EXPECT_TRUE(Template->SlotBindingsGet().empty());
  EXPECT_EQ(list->Count(), 0);
}

struct TTemplateActiveCheckCase {
  bool Connected;
  bool Active;
  TkyxToolTemplateTargetChannels Target;
  bool Expected;
};

TEST_F(ToolTemplateTest, AnInputTakesPartWhenItsChannelIsConnectedAndUnderActiveTargetsActive) {
  const TTemplateActiveCheckCase cases[] = {
      {true, true, kyxtttcActive, true},     {true, false, kyxtttcActive, false},
      {false, true, kyxtttcActive, false},   {true, true, kyxtttcConnected, true},
      {true, false, kyxtttcConnected, true}, {false, true, kyxtttcConnected, false},
  };
  // Channel 0 lies within the stereo mask, channel 2 outside it.
  TSoundcardDeviceChannel* outside = Channels->AddNew();
  ASSERT_FALSE(outside->Connected());
  auto* info = Create<TInputRuntimeInfo>(static_cast<TkyxPersistent*>(nullptr));
  info->DataVectorsCountSet(2);
  for (const TTemplateActiveCheckCase& c : cases) {
    TSoundcardDeviceChannel* channel = c.Connected ? Channels->ItemGet(0) : outside;
    channel->ActiveSet(c.Active);
    info->ChannelSet(channel);
    Template->TargetChannelsSet(c.Target);
    EXPECT_EQ(Template->RuntimeInfoActiveCheck(info), c.Expected)
        << "connected " << c.Connected << " active " << c.Active << " target " << int(c.Target);
  }
  info->ChannelSet(nullptr);
  EXPECT_FALSE(Template->RuntimeInfoActiveCheck(info));
  EXPECT_FALSE(Template->RuntimeInfoActiveCheck(nullptr));
  delete info;
}

// --- DataGet with a stamp -----------------------------------------------------------------------

struct TTemplateDataGetCase {
  int64_t After;
  bool Result;
  // How many leading elements of the array hold a vector.
  size_t Present;
};

TEST_F(ToolTemplateTest, DataGetWithAStampStopsAtTheFirstLinkNotifiedAtOrBeforeIt) {
  Template->DataSlotDefsGet()->NoPlot().Add(dsbskAcquision).Add(dsbskAcquisionFS);
  Start();
  Produce(0, dsbskAcquision, 200);
  Produce(0, dsbskAcquisionFS, 100);
  Flush();
  TInputRuntimeInfo* input = Input(0);
  ASSERT_EQ(input->DataLinkGetForce(1)->TSNotified(), 200);
  ASSERT_EQ(input->DataLinkGetForce(2)->TSNotified(), 100);
  // The argument's link never sees a slot: a test of index 0 would fail
  // every stamp.
  ASSERT_EQ(input->DataLinkGetForce(0)->TSNotified(), TkyxDataSlotLink::TSNotifiedNone);

  const TTemplateDataGetCase cases[] = {
      {TkyxDataSlotLink::TSNotifiedNone, true, 3},
      {50, true, 3},
      {99, true, 3},
      {100, false, 3},  // at the stamp: stops at the second vector, which it keeps
      {150, false, 3},
      {199, false, 3},
      {200, false, 2},  // stops at the first vector
      {250, false, 2},
  };
  for (const TTemplateDataGetCase& c : cases) {
    TTemplateTestVectors data(7);
    EXPECT_EQ(Template->DataGet(input, data, c.After), c.Result) << "after " << c.After;
    ASSERT_EQ(data.size(), 3u) << "after " << c.After;
    for (size_t k = 0; k < data.size(); ++k)
      EXPECT_EQ(bool(data[k]), k < c.Present) << "after " << c.After << " #" << k;
  }
  TTemplateTestVectors data;
  ASSERT_TRUE(Template->DataGet(input, data));
  EXPECT_EQ(data[1]->ElementGet(0), TemplateTest_Offset(0, dsbskAcquision));
  EXPECT_EQ(Template->DataSlotDefsGet()->ItemGet(1)->DataGet(data).get(), data[2].get());

  // A missing vector stops at once.
  input->DataVectorSet(0, nullptr);
  EXPECT_FALSE(Template->DataGet(input, data));
  EXPECT_FALSE(data[0]);
  EXPECT_FALSE(data[1]);
}

// --- Captions and curves ------------------------------------------------------------------------

TEST_F(ToolTemplateTest, CurvesAreCaptionedAfterTheChannelAndTheKindUnlessACallbackNamesThem) {
  Template->DataSlotDefsGet()
      ->ForPlot(Plot.Graph)
      .Add(dsbskAcquisionRMS)
      .Add(dsbskAcquision, [](TInputRuntimeInfo* AInfo) { return "Input " + std::to_string(AInfo->ItemIndex()); });
  Template->PlotManagerSet(Plot.Manager);
  InfosMake();
  TkyxToolTemplateSlotDef* rms = Template->DataSlotDefsGet()->ItemGet(0);
  EXPECT_EQ(rms->DataLineNameGet(Input(0)), "[#0]Left - Acquision RMS");
  EXPECT_EQ(rms->DataLineNameGet(Input(1)), "[#1]Right - Acquision RMS");
  Init();
  ProduceAll(1);
  Flush();
  EXPECT_EQ(CaptionOf(Input(1)->GraphLinkGet(0)->LayersItem()), "[#1]Right - Acquision RMS");
  EXPECT_EQ(CaptionOf(Input(1)->GraphLinkGet(1)->LayersItem()), "Input 1");
  EXPECT_THROW(rms->DataLineNameGet(nullptr), EAssertionFailed);
}

TEST_F(ToolTemplateTest, ALayerCallbackStylesTheCurveAndMustLeaveItWithTheGraphLink) {
  std::vector<TInputRuntimeInfo_GraphLink*> styled;
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(
      dsbskAcquision, {}, [&styled](TInputRuntimeInfo_GraphLink* ALink, TkyxGraphLayer_Data_Line* ALine) {
        styled.push_back(ALink);
        ALink->DataLineInit(ALine);
      });
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  EXPECT_EQ(styled, (std::vector<TInputRuntimeInfo_GraphLink*>{Input(0)->GraphLinkGet(0), Input(1)->GraphLinkGet(0)}));
  EXPECT_NE(Input(0)->GraphLinkGet(0)->LayersItem(), nullptr);

  // A callback that keeps the curve to itself fails the check after the curve is added.
  Template->DataSlotDefsGet()->ItemGet(0)->OnDataLayerInitSet(
      [](TInputRuntimeInfo_GraphLink*, TkyxGraphLayer_Data_Line*) {});
  Template->DataRelease(Infos);
  ProduceAll(2);
  EXPECT_THROW(Flush(), EAssertionFailed);
}

TEST_F(ToolTemplateTest, AFlushBeforeTheClientBoundTheBindingsFailsTheConsistencyCheck) {
  Template->DataSlotDefsGet()->NoPlot().Add(dsbskAcquision);
  InfosMake();
  Template->BindingsInit(Processor, Infos);  // no rebuild: the bindings see no slot
  ProduceAll(1);
  EXPECT_THROW(Flush(), EAssertionFailed);
}

// --- Releasing ----------------------------------------------------------------------------------

TEST_F(ToolTemplateTest, DataReleaseDropsTheMainCurvesAndVectorsAndKeepsTheMonitorsTillTheNextFlush) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  Template->MonitorSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskScope);
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  ASSERT_EQ(CurveCount(Plot.Graph), 4);
  Template->DataRelease(Infos);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(Input(i)->DataVectorGet(0));
    EXPECT_FALSE(Input(i)->DataVectorGet(1));
    EXPECT_TRUE(Input(i)->DataVectorGet(2));
    EXPECT_EQ(Input(i)->GraphLinkGet(0)->LayersItem(), nullptr);
    EXPECT_NE(Input(i)->GraphLinkGet(1)->LayersItem_Monitor(), nullptr);
  }
  EXPECT_EQ(CurveCount(Plot.Graph), 2);
  EXPECT_FALSE(Template->DataReadyCheck(Infos));
  // A flush with only the monitor's slot new takes no data slot, so the
  // argument vector stays empty too; the monitor's vector is the new one.
  for (int32_t i = 0; i < 2; ++i) Produce(i, dsbskScope, 2);
  Flush();
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(Input(i)->DataVectorGet(0));
    EXPECT_FALSE(Input(i)->DataVectorGet(1));
    EXPECT_EQ(Input(i)->DataLinkGetForce(2)->TSNotified(), 2);
  }
  EXPECT_EQ(CurveCount(Plot.Graph), 4);
  // The next flush with new data collects anew.
  ProduceAll(2);
  Flush();
  EXPECT_EQ(CurveCount(Plot.Graph), 4);
  EXPECT_TRUE(Template->DataReadyCheck(Infos));

  // BindingsReset with data release: no curve, no data-series link, no vector stays.
  Template->BindingsReset(Infos, true);
  EXPECT_EQ(CurveCount(Plot.Graph), 0);
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t g = 0; g < 2; ++g) {
      EXPECT_EQ(Input(i)->GraphLinkGet(g)->DataSeriesLinkGet(0), nullptr);
      EXPECT_EQ(Input(i)->GraphLinkGet(g)->DataSeriesLinkGet(1), nullptr);
    }
}

// --- Edge cases ----------------------------------------------------------------------------------

TEST_F(ToolTemplateTest, WithOnlyMonitorsNoInputEverCountsAsReady) {
  Template->MonitorSlotDefsGet()->NoPlot().Add(dsbskScope);
  StartAndFlush();
  EXPECT_TRUE(Input(0)->DataVectorGet(1));  // the monitor was collected
  EXPECT_FALSE(Input(0)->DataVectorGet(0));
  EXPECT_FALSE(Template->DataReadyCheck(Input(0)));
  EXPECT_FALSE(Template->DataReadyCheck(Infos));
}

TEST_F(ToolTemplateTest, DefinitionsOfOneKindShareTheBindingAndKeepTheirOwnVectorsAndCurves) {
  TkyxGraph* second = Plot.GraphAdd();
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision).ForPlot(second).Add(dsbskAcquision);
  Template->MonitorSlotDefsGet()->ForPlot(second).Add(
      dsbskAcquision, [](TInputRuntimeInfo* AInfo) { return "live " + std::to_string(AInfo->ItemIndex()); });
  Template->PlotManagerSet(Plot.Manager);
  Start();
  EXPECT_EQ(Template->SlotBindingsGet().at(0)->Count(), 1);
  EXPECT_EQ(Processor->DataSlotBindingsGet()->Count(), 2);
  ProduceAll(1);
  Flush();
  TInputRuntimeInfo* input = Input(0);
  for (int32_t index = 1; index <= 3; ++index) EXPECT_TRUE(input->DataVectorGet(index)) << index;
  TkyxGraphLayer_DataLayersItem* first = input->GraphLinkGet(0)->LayersItem();
  TkyxGraphLayer_DataLayersItem* other = input->GraphLinkGet(1)->LayersItem();
  TkyxGraphLayer_DataLayersItem* live = input->GraphLinkGet(2)->LayersItem_Monitor();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(live, nullptr);
  EXPECT_NE(first, other);
  EXPECT_NE(other, live);
  EXPECT_EQ(CurveCount(Plot.Graph), 2);
  EXPECT_EQ(CurveCount(second), 4);
}

// One kind in the data and the monitor group of one graph, both with the
// channel's default caption: the manager finds the curve by its caption, so
// both graph links hold that one curve; the vectors stay apart, and freeing
// the curve through either place leaves no place holding a freed curve or link.
TEST_F(ToolTemplateTest, OneKindTwiceInOneGraphUnderOneCaptionSharesTheCurveAndKeepsItsVectors) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  Template->MonitorSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  for (int32_t i = 0; i < 2; ++i) {
    TInputRuntimeInfo* input = Input(i);
    SCOPED_TRACE(i);
    TkyxGraphLayer_DataLayersItem* main = input->GraphLinkGet(0)->LayersItem();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(input->GraphLinkGet(1)->LayersItem_Monitor(), main);
    EXPECT_EQ(input->GraphLinkGet(1)->DataSeriesLink_Monitor(), input->GraphLinkGet(0)->DataSeriesLink());
    ASSERT_TRUE(input->DataVectorGet(1));
    ASSERT_TRUE(input->DataVectorGet(2));
    EXPECT_EQ(input->DataVectorGet(1)->DimentionGet(), CTemplateTest_Acquision);
    EXPECT_EQ(input->DataVectorGet(2)->ElementGet(0), TemplateTest_Offset(i, dsbskAcquision));
  }
  EXPECT_EQ(CurveCount(Plot.Graph), 2);
  // The release frees the main curve, which is the monitor's too; the
  // monitor's vector stays, and the next flush draws the curve again.
  Template->DataRelease(Infos);
  EXPECT_EQ(CurveCount(Plot.Graph), 0);
  EXPECT_EQ(Input(0)->GraphLinkGet(1)->LayersItem_Monitor(), nullptr);
  EXPECT_TRUE(Input(0)->DataVectorGet(2));
  ProduceAll(2);
  Flush();
  EXPECT_EQ(CurveCount(Plot.Graph), 2);
  EXPECT_NE(Input(0)->GraphLinkGet(1)->LayersItem_Monitor(), nullptr);
  Template->BindingsReset(Infos, true);
  EXPECT_EQ(CurveCount(Plot.Graph), 0);
  EXPECT_EQ(Input(0)->GraphLinkGet(1)->DataSeriesLink_Monitor(), nullptr);
}

TEST_F(ToolTemplateTest, AnInactiveInputLosesItsCurvesLinksAndVectorsAndIsSkippedByTheReadyCheck) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  ASSERT_TRUE(Template->DataReadyCheck(Input(1)));
  ASSERT_EQ(CurveCount(Plot.Graph), 2);

  // The channel goes inactive while the task runs: the next flush finds it.
  Channels->ItemGet(1)->ActiveSet(false);
  ProduceAll(2);
  Flush();
  TInputRuntimeInfo* input = Input(1);
  EXPECT_FALSE(input->Active());
  EXPECT_EQ(input->GraphLinkGet(0)->LayersItem(), nullptr);
  EXPECT_EQ(input->DataLinkGetForce(1)->Target(), nullptr);
  EXPECT_FALSE(input->DataVectorGet(1));
  EXPECT_EQ(CurveCount(Plot.Graph), 1);

  // Complete but inactive does not count; one complete active input does.
  input->DataVectorSet(0, Buffers->Items(1)->Slot_ArgGet(dsbskAcquision));
  input->DataVectorSet(1, Buffers->Items(1)->SlotGetForce(dsbskAcquision)->Vector);
  EXPECT_TRUE(Template->DataReadyCheck(input));
  Template->DataRelease(Input(0));
  EXPECT_FALSE(Template->DataReadyCheck(Infos));
  ProduceAll(3);
  Flush();
  EXPECT_TRUE(Template->DataReadyCheck(Infos));
}

TEST_F(ToolTemplateTest, OneCompleteInputOfTwoMakesTheListReady) {
  Template->DataSlotDefsGet()->NoPlot().Add(dsbskAcquision).Add(dsbskAcquisionFS);
  Start();
  Produce(1, dsbskAcquision, 1);
  Produce(1, dsbskAcquisionFS, 1);
  Produce(0, dsbskAcquision, 1);  // channel 0 lacks its full-scale slot
  Flush();
  EXPECT_FALSE(Template->DataReadyCheck(Input(0)));
  EXPECT_TRUE(Template->DataReadyCheck(Input(1)));
  EXPECT_TRUE(Template->DataReadyCheck(Infos));
}

class ToolTemplateOneBufferTest : public ToolTemplateTest {
protected:
  ToolTemplateOneBufferTest() : ToolTemplateTest(1) {}
};

TEST_F(ToolTemplateOneBufferTest, InputsBeyondTheFlushedBuffersAreLeftUntouched) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  EXPECT_TRUE(Template->DataReadyCheck(Input(0)));
  TInputRuntimeInfo* beyond = Input(1);
  EXPECT_EQ(beyond->DataLinkGetForce(1)->Target(), nullptr);
  EXPECT_FALSE(beyond->DataVectorGet(0));
  EXPECT_EQ(beyond->GraphLinkGet(0)->LayersItem(), nullptr);
  EXPECT_EQ(CurveCount(Plot.Graph), 1);
}

TEST_F(ToolTemplateTest, ADefinitionWithoutAGraphGetsABindingAndAVectorButNoCurve) {
  Template->DataSlotDefsGet()->NoPlot().Add(dsbskAcquision);
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  EXPECT_NE(Template->SlotBindingFind(0, dsbskAcquision), nullptr);
  EXPECT_TRUE(Input(0)->DataVectorGet(1));
  EXPECT_EQ(Input(0)->GraphLinkGet(0)->LayersItem(), nullptr);
  EXPECT_EQ(Plot.Manager->LinksCount(), 0);
  EXPECT_EQ(CurveCount(Plot.Graph), 0);
}

TEST_F(ToolTemplateTest, WithoutAManagerAPlottedDefinitionIsCollectedWithoutACurve) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquision);
  StartAndFlush();
  EXPECT_TRUE(Template->DataReadyCheck(Input(0)));
  EXPECT_EQ(CurveCount(Plot.Graph), 0);
}

// --- Filling and copying definitions ----------------------------------------------------------------

TEST_F(ToolTemplateTest, TheAdderCarriesItsGraphAndTransformAndConvertsToTheLastDefinition) {
  auto* smoothing = Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(Owner);
  TkyxGraph* phase = Plot.GraphAdd();
  TkyxToolTemplateSlotDefs* defs = Template->DataSlotDefsGet();
  const TkyxToolTemplateSlotDefs::_tSlotDefAddHelper adder =
      defs->ForPlot(Plot.Graph)
          .UseTransform(smoothing)
          .Add(dsbskAcquision, [](TInputRuntimeInfo* AInfo) { return "named " + std::to_string(AInfo->ItemIndex()); })
          .Add(dsbskAcquisionFS)
          .ForPlot(phase)
          .Add(dsbskAcquisionRMS);
  TkyxToolTemplateSlotDef* last = adder;
  EXPECT_EQ(last, defs->ItemGet(2));
  TkyxToolTemplateSlotDef* none = defs->NoPlot().Add(dsbskAcquisionDC);
  ASSERT_EQ(defs->Count(), 4);

  struct {
    TkyxGraph* Graph;
    TkyxGraphDataSource_DataSeries_Transform* Transform;
    _tSlotKind Kind;
    bool Named;
  } expected[] = {
      {Plot.Graph, smoothing, dsbskAcquision, true},
      {Plot.Graph, smoothing, dsbskAcquisionFS, false},
      {phase, nullptr, dsbskAcquisionRMS, false},
      {nullptr, nullptr, dsbskAcquisionDC, false},
  };
  for (int32_t i = 0; i < defs->Count(); ++i) {
    TkyxToolTemplateSlotDef* def = defs->ItemGet(i);
    EXPECT_EQ(def->PlotGet(), expected[i].Graph) << i;
    EXPECT_EQ(def->TransformGet(), expected[i].Transform) << i;
    EXPECT_EQ(def->SlotKindGet(), expected[i].Kind) << i;
    EXPECT_EQ(bool(def->OnDataLineNameGetGet()), expected[i].Named) << i;
  }
  EXPECT_EQ(none, defs->ItemGet(3));

  // The curve's data-series link takes the definition's transform.
  Template->PlotManagerSet(Plot.Manager);
  StartAndFlush();
  EXPECT_EQ(Input(0)->GraphLinkGet(0)->DataSeriesLink()->TransformGet(), smoothing);
  EXPECT_EQ(Input(0)->GraphLinkGet(2)->DataSeriesLink()->TransformGet(), nullptr);

  EXPECT_THROW(TkyxToolTemplateSlotDefs::_tSlotDefAddHelper().Add(dsbskAcquision), EAssertionFailed);
}

TEST_F(ToolTemplateTest, AssigningDefinitionsCopiesTheirItems) {
  Template->DataSlotDefsGet()->ForPlot(Plot.Graph).Add(dsbskAcquisionFS,
                                                       [](TInputRuntimeInfo*) { return std::string("copy"); });
  Template->MonitorSlotDefsGet()->NoPlot().Add(dsbskScope).Add(dsbskScopeFS);
  auto* other = Create<TkyxToolTemplate>(Owner);
  other->DataSlotDefsSet(Template->DataSlotDefsGet());
  other->MonitorSlotDefsSet(Template->MonitorSlotDefsGet());
  ASSERT_EQ(other->DataSlotDefsGet()->Count(), 1);
  ASSERT_EQ(other->MonitorSlotDefsGet()->Count(), 2);
  EXPECT_EQ(other->SlotCountTotalGet(), 3);
  TkyxToolTemplateSlotDef* copy = other->DataSlotDefsGet()->ItemGet(0);
  EXPECT_NE(copy, Template->DataSlotDefsGet()->ItemGet(0));
  EXPECT_EQ(copy->SlotKindGet(), dsbskAcquisionFS);
  EXPECT_EQ(copy->PlotGet(), Plot.Graph);
  EXPECT_EQ(copy->DataLineNameGet(nullptr), "copy");
  EXPECT_EQ(other->MonitorSlotDefsGet()->ItemGet(1)->SlotKindGet(), dsbskScopeFS);
  EXPECT_TRUE(other->MonitorSlotDefsGet()->ItemGet(1)->IsMonitor());
}

TEST_F(ToolTemplateTest, ASlotDefinitionsDataGetServesOnlyDataDefinitionsWithinTheArray) {
  Template->DataSlotDefsGet()->NoPlot().Add(dsbskAcquision).Add(dsbskAcquisionFS);
  Template->MonitorSlotDefsGet()->NoPlot().Add(dsbskScope);
  const TTemplateTestVectors data{TkyxVectorOfDouble::CoCreateConst(0.0, 2), TkyxVectorOfDouble::CoCreateConst(1.0, 2)};
  EXPECT_EQ(Template->DataSlotDefsGet()->ItemGet(0)->DataGet(data).get(), data[1].get());
  EXPECT_THROW(Template->DataSlotDefsGet()->ItemGet(1)->DataGet(data), ERangeError);
  EXPECT_THROW(Template->MonitorSlotDefsGet()->ItemGet(0)->DataGet(data), EAssertionFailed);
}

// Counts the template's announcements of one property.
class TTemplateTestEar : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "TargetChannels") ++Count;
  }
  int32_t Count = 0;
};

TEST_F(ToolTemplateTest, TargetChannelsIsAnnouncedOnlyWhenItChanges) {
  TTemplateTestEar ear;
  PropertyChangeNotificationAddTo(Template, TkyxPropertyChangeNotifyEvent::Of(&ear, &TTemplateTestEar::Changed));
  EXPECT_EQ(Template->TargetChannelsGet(), kyxtttcActive);
  Template->TargetChannelsSet(kyxtttcActive);
  EXPECT_EQ(ear.Count, 0);
  Template->TargetChannelsSet(kyxtttcConnected);
  EXPECT_EQ(ear.Count, 1);
  Template->TargetChannelsSet(kyxtttcConnected);
  EXPECT_EQ(ear.Count, 1);
  PropertyChangeNotificationRemoveFrom(Template, &ear);
}

TEST_F(ToolTemplateTest, ThePlotManagerLinkEmptiesWhenTheManagerIsFreed) {
  auto* manager = Create<TkyxGraphDataSource_DataSeriesManager>(Owner);
  Template->PlotManagerSet(manager);
  EXPECT_EQ(Template->PlotManagerGet(), manager);
  delete manager;
  EXPECT_EQ(Template->PlotManagerGet(), nullptr);
}

}  // namespace
}  // namespace kyx
