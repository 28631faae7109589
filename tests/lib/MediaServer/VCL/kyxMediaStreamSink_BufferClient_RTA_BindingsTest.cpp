// The buffer client's data-slot bindings: choosing the slot by channel and
// slot kind over the client's channel buffers, the default value taken from
// a slot, the event-carrying binding class, the binding list of the client
// (insertions, removals and property changes request a rebuild), and the
// binding cycle through the client's flushes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTATestUtil.h"

namespace kyx {

// A control with a published number, as level indicators have.
class TBindingsRTATestIndicator : public TComponent {
  KYX_DECLARE_CLASS(TBindingsRTATestIndicator, TComponent)
public:
  explicit TBindingsRTATestIndicator(TComponent* AOwner) : TComponent(AOwner) {}
  double Value() const { return FValue; }
  void ValueSet(double AValue) { FValue = AValue; }

private:
  double FValue = -1;
};

KYX_IMPLEMENT_CLASS(TBindingsRTATestIndicator) {
  b.Prop("Value", &TBindingsRTATestIndicator::Value, &TBindingsRTATestIndicator::ValueSet);
}

namespace {

using TBindingsRTABinding = BufferClient_RTA::_tDataSlotBinding;
using TBindingsRTAClientBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;
using TBindingsRTAClient = TkyxMediaStreamSink_BufferClient_RTA;

struct TBindingsRTADeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TBindingsRTAOwned = std::unique_ptr<T, TBindingsRTADeleter>;
template <class T>
TBindingsRTAOwned<T> BindingsRTANew() {
  return TBindingsRTAOwned<T>(Create<T>(nullptr));
}

// Channel buffers of ACount channels with acquisitions of AAcquision samples.
struct TBindingsRTABuffers {
  explicit TBindingsRTABuffers(int32_t ACount, int32_t AAcquision = 101) {
    Reference = BufferClient_RTA::_tReferenceBuffers::Create2(48000, AAcquision, 64, 0, nullptr, 0, 0, 0, nullptr, 0,
                                                              0, 0, 0);
    Buffers = std::make_unique<BufferClient_RTA::_tBuffers>();
    for (int32_t i = 0; i < ACount; ++i)
      Buffers->Add(new BufferClient_RTA::_tChannelBuffers(Reference.get(), i, BufferClient_RTA::_tSpectrumData(),
                                                          BufferClient_RTA::_tSpectrumData()));
  }
  // Element k of the slot is AOffset + k; the slot gets generation AStamp.
  TkyxDataSlotVectorOfDouble* Fill(int32_t AChannel, BufferClient_RTA::_tSlotKind AKind, double AOffset,
                                   int64_t AStamp) {
    TkyxDataSlotVectorOfDouble* slot = Buffers->Items(AChannel)->SlotGetForce(AKind);
    for (int32_t k = 0; k < slot->Dimention(); ++k) slot->Buffer->PDataGet()[k] = AOffset + k;
    slot->Updated(AStamp);
    return slot;
  }

  std::unique_ptr<BufferClient_RTA::_tReferenceBuffers> Reference;
  std::unique_ptr<BufferClient_RTA::_tBuffers> Buffers;
};

// A list of bindings as the client keeps it, without a client.
struct TBindingsRTAList {
  void Add(TBindingsRTABinding* ABinding) { List.Add(ABinding); }
  int32_t Notify() { return List.UpdatedCheckNotify(); }
  BufferClient_RTA::_tDataSlotBindings List;
};

TkyxDataSlotVectorOfDouble* BindingsRTABoundSlot(TBindingsRTABinding* ABinding) {
  return ABinding->DataLinkGet()->Target();
}

// --- Choosing the slot --------------------------------------------------------------------

TEST(kyxMediaStreamSink_BufferClient_RTA_Bindings, NewBindingIsUnboundAndBindsOnlyToAnExistingChannel) {
  TBindingsRTABuffers two(2);
  auto binding = BindingsRTANew<TBindingsRTABinding>();
  EXPECT_EQ(binding->ChannelGet(), -1);
  EXPECT_EQ(binding->SlotKindGet(), BufferClient_RTA::dsbskAcquision);
  EXPECT_EQ(binding->TargetDimentionGet(), 0);
  EXPECT_FALSE(binding->CheckBind(two.Buffers.get()));
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), nullptr);
  EXPECT_FALSE(binding->Active());

  binding->ChannelSet(1);
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), nullptr);  // not before the rebuild
  EXPECT_TRUE(binding->CheckBind(two.Buffers.get()));
  TkyxDataSlotVectorOfDouble* second = nullptr;
  ASSERT_TRUE(two.Buffers->Items(1)->SlotGetCheck(BufferClient_RTA::dsbskAcquision, second));
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), second);
  EXPECT_TRUE(binding->Active());
  EXPECT_EQ(binding->TargetDimentionGet(), 101);
  two.Fill(1, BufferClient_RTA::dsbskAcquision, 7, 1);
  EXPECT_EQ(binding->TargetElementGet(3), 10);
  // The first channel got no slot of its own from this binding.
  EXPECT_EQ(two.Buffers->Items(0)->SlotCheckDimentionGet(BufferClient_RTA::dsbskAcquision), 0);

  // Beyond the channels, or none: false, the earlier slot stays.
  for (int32_t channel : {2, -1, 100}) {
    binding->ChannelSet(channel);
    EXPECT_FALSE(binding->CheckBind(two.Buffers.get())) << channel;
    EXPECT_EQ(BindingsRTABoundSlot(binding.get()), second) << channel;
  }
  EXPECT_THROW(binding->CheckBind(nullptr), EAssertionFailed);
}

TEST(kyxMediaStreamSink_BufferClient_RTA_Bindings, SlotKindChoosesTheSlotAndCreatesWhatItDerivesFrom) {
  TBindingsRTABuffers one(1, 256);
  auto binding = BindingsRTANew<TBindingsRTABinding>();
  binding->ChannelSet(0);
  binding->SlotKindSet(BufferClient_RTA::dsbskSpectrum_AcquisionMagnitude__dB);
  EXPECT_TRUE(binding->CheckBind(one.Buffers.get()));
  TkyxDataSlotVectorOfDouble* magnitude = nullptr;
  ASSERT_TRUE(one.Buffers->Items(0)->SlotGetCheck(BufferClient_RTA::dsbskSpectrum_AcquisionMagnitude__dB, magnitude));
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), magnitude);
  // The spectrum is computed from the acquisition, which now exists as well.
  EXPECT_EQ(one.Buffers->Items(0)->SlotCheckDimentionGet(BufferClient_RTA::dsbskAcquision), 256);

  // Kept until the next bind.
  binding->SlotKindSet(BufferClient_RTA::dsbskAcquision);
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), magnitude);
  EXPECT_TRUE(binding->CheckBind(one.Buffers.get()));
  TkyxDataSlotVectorOfDouble* acquisition = nullptr;
  ASSERT_TRUE(one.Buffers->Items(0)->SlotGetCheck(BufferClient_RTA::dsbskAcquision, acquisition));
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), acquisition);
}

// --- Values written -----------------------------------------------------------------------

TEST(kyxMediaStreamSink_BufferClient_RTA_Bindings, DefaultValueIsTheElementNearestTheRelativePosition) {
  struct TCase {
    int32_t Dimention;
    double SourcePosition;
    double Expected;  // element k holds 1000 + k
  };
  const TCase cases[] = {
      {101, 0.5, 1050}, {101, 1.0, 1100}, {101, 0.0, 1000}, {101, 0.254, 1025}, {101, 0.256, 1026},
      {1, 0.7, 1000},   {0, 0.5, 0},
  };
  auto prop = BindingsRTANew<TkyxDataSlotBindingTargetProp>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Dimention << " at " << c.SourcePosition);
    TBindingsRTAOwned<TkyxDataSlotVectorOfDouble> slot(Create<TkyxDataSlotVectorOfDouble>(c.Dimention));
    for (int32_t k = 0; k < c.Dimention; ++k) slot->Buffer->PDataGet()[k] = 1000 + k;
    prop->SourcePositionSet(c.SourcePosition);
    EXPECT_EQ(TBindingsRTABinding::DataSlotPropValueDefault(slot.get(), prop.get()), c.Expected);
    auto binding = BindingsRTANew<TBindingsRTAClientBinding>();
    EXPECT_EQ(binding->DataSlotPropValueGet(slot.get(), prop.get()), c.Expected);
  }
}

// A flush that updates the bound slot writes the target and fires the
// events in order: target, closure, event; a handler for the value
// replaces the default.
TEST(kyxMediaStreamSink_BufferClient_RTA_Bindings, UpdatedSlotWritesTheTargetThenFiresTheEvents) {
  TBindingsRTABuffers two(2);
  auto indicator = BindingsRTANew<TBindingsRTATestIndicator>();
  auto prop = BindingsRTANew<TkyxDataSlotBindingTargetProp>();
  prop->PropNameSet("Value");
  prop->SourcePositionSet(0.5);
  auto binding = BindingsRTANew<TBindingsRTAClientBinding>();
  binding->TargetGet()->ComponentSet(indicator.get());
  binding->TargetGet()->PropSet(prop.get());
  std::vector<std::string> order;
  struct TListener : public TObject {
    std::vector<std::string>* Order = nullptr;
    TBindingsRTATestIndicator* Indicator = nullptr;
    void Active(TObject* ASender) {
      Order->push_back(std::string("active ") + (static_cast<TBindingsRTAClientBinding*>(ASender)->Active() ? "1" : "0"));
    }
    void Updated(TBindingsRTAClientBinding*, TkyxDataSlotVectorOfDouble* ASlot) {
      Order->push_back("event " + std::to_string(static_cast<int>(Indicator->Value())) + " " +
                       std::to_string(ASlot->TSUpdated()));
    }
    double Value(TBindingsRTAClientBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot,
                 TkyxDataSlotBindingTargetProp* AProp) {
      return -TBindingsRTAClientBinding::DataSlotPropValueDefault(ASlot, AProp);
    }
  } listener;
  listener.Order = &order;
  listener.Indicator = indicator.get();
  binding->OnActiveChangedSet(TNotifyEvent::Of(&listener, &TListener::Active));
  binding->OnDataUpdatedSet(TBindingsRTAClientBinding::_tDataUpdatedEvent::Of(&listener, &TListener::Updated));
  binding->OnDataUpdatedRefSet([&](TBindingsRTAClientBinding*, TkyxDataSlotVectorOfDouble*) {
    order.push_back("closure " + std::to_string(static_cast<int>(indicator->Value())));
  });
  TBindingsRTAList list;
  list.Add(binding.get());

  binding->ChannelSet(1);
  ASSERT_TRUE(binding->CheckBind(two.Buffers.get()));
  EXPECT_EQ(order, (std::vector<std::string>{"active 1"}));
  order.clear();
  EXPECT_EQ(list.Notify(), 0);  // nothing new yet
  two.Fill(1, BufferClient_RTA::dsbskAcquision, 100, 4800);
  EXPECT_EQ(list.Notify(), 1);
  EXPECT_EQ(indicator->Value(), 150);
  EXPECT_EQ(order, (std::vector<std::string>{"closure 150", "event 150 4800"}));
  order.clear();
  EXPECT_EQ(list.Notify(), 0);  // once per generation
  EXPECT_TRUE(order.empty());

  binding->OnTargetPropValueGetSet(TBindingsRTAClientBinding::_tTargetPropValueGetEvent::Of(&listener, &TListener::Value));
  two.Fill(1, BufferClient_RTA::dsbskAcquision, 200, 9600);
  EXPECT_EQ(list.Notify(), 1);
  EXPECT_EQ(indicator->Value(), -250);
  EXPECT_EQ(order, (std::vector<std::string>{"closure -250", "event -250 9600"}));

  order.clear();
  binding->SuspendedSet(true);
  EXPECT_EQ(order, (std::vector<std::string>{"active 0"}));
  two.Fill(1, BufferClient_RTA::dsbskAcquision, 300, 14400);
  EXPECT_EQ(list.Notify(), 0);
  EXPECT_EQ(indicator->Value(), -250);
}

// --- The client's list -------------------------------------------------------------------

// Entering the client's list, every change of Channel or SlotKind, and
// leaving the list each request a rebuild of the channel buffers; a binding
// that left is no longer heard.
TEST(kyxMediaStreamSink_BufferClient_RTA_Bindings, ClientListFollowsTheBindingAndRequestsRebuilds) {
  auto client = BindingsRTANew<TBindingsRTAClient>();
  auto binding = BindingsRTANew<TBindingsRTAClientBinding>();
  int32_t requested = client->BuffersResetRequestedGet();
  auto requestedSince = [&] {
    const int32_t now = client->BuffersResetRequestedGet();
    const int32_t result = now - requested;
    requested = now;
    return result;
  };

  binding->DataSourceSet(client.get());
  EXPECT_EQ(binding->DataSourceGet(), client.get());
  ASSERT_EQ(client->DataSlotBindingsGet()->Count(), 1);
  EXPECT_EQ(client->DataSlotBindingsGet()->Items(0), binding.get());
  EXPECT_GE(requestedSince(), 1);

  binding->ChannelSet(1);
  EXPECT_GE(requestedSince(), 1);
  binding->ChannelSet(1);  // the same value: no change
  EXPECT_EQ(requestedSince(), 0);
  binding->SlotKindSet(BufferClient_RTA::dsbskScope);
  EXPECT_GE(requestedSince(), 1);

  binding->DataSourceSet(nullptr);
  EXPECT_EQ(client->DataSlotBindingsGet()->Count(), 0);
  EXPECT_GE(requestedSince(), 1);
  binding->ChannelSet(0);
  EXPECT_EQ(requestedSince(), 0);

  // A freed binding leaves the list; a freed client leaves the binding.
  binding->DataSourceSet(client.get());
  auto other = BindingsRTANew<TBindingsRTAClientBinding>();
  other->DataSourceSet(client.get());
  EXPECT_EQ(client->DataSlotBindingsGet()->Count(), 2);
  other.reset();
  ASSERT_EQ(client->DataSlotBindingsGet()->Count(), 1);
  EXPECT_EQ(client->DataSlotBindingsGet()->Items(0), binding.get());
  client.reset();
  EXPECT_EQ(binding->DataSourceGet(), nullptr);
  EXPECT_NO_THROW(binding->ChannelSet(3));
}


// Through the client: the binding is bound by the flush that rebuilds the
// channel buffers (creating the slot it asks for), a later change of its
// slot kind takes effect at the next flush, and a channel the client does
// not have keeps the slot bound before.
class kyxBufferClientRTABindingsFlush : public testing::Test {
protected:
  kyxBufferClientRTABindingsFlush() : FClock(MakeRef<test::TBcliTimerClock>()), FClockScope(FClock) {
    FRig.SlotKinds.clear();  // only the binding asks for slots
  }
  IRef<test::TBcliTimerClock> FClock;
  TClockServiceScope FClockScope;
  test::TBcliRig FRig;
};

TEST_F(kyxBufferClientRTABindingsFlush, BindingIsBoundAtTheNextFlushAndFollowsItsSlot) {
  auto indicator = BindingsRTANew<TBindingsRTATestIndicator>();
  auto prop = BindingsRTANew<TkyxDataSlotBindingTargetProp>();
  prop->PropNameSet("Value");
  prop->SourcePositionSet(0);
  auto binding = BindingsRTANew<TBindingsRTAClientBinding>();
  binding->TargetGet()->ComponentSet(indicator.get());
  binding->TargetGet()->PropSet(prop.get());
  std::vector<int64_t> updates;
  binding->OnDataUpdatedRefSet(
      [&](TBindingsRTAClientBinding*, TkyxDataSlotVectorOfDouble* ASlot) { updates.push_back(ASlot->TSUpdated()); });
  binding->ChannelSet(1);
  binding->DataSourceSet(FRig.Client);

  FRig.Configure(10, 2, 20);  // acquisitions of 480 samples, 96 before the edge; scope 960
  FRig.Start();
  FRig.Edges = {3000};
  FRig.FeedRange(0, 4800, 480);
  FRig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* acquisition = FRig.Slot(1, BufferClient_RTA::dsbskAcquision);
  ASSERT_NE(acquisition, nullptr);
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), acquisition);
  EXPECT_EQ(FRig.Slot(1, BufferClient_RTA::dsbskScope), nullptr);  // nobody asked for it
  EXPECT_EQ(FRig.Slot(0, BufferClient_RTA::dsbskAcquision), nullptr);
  EXPECT_EQ(indicator->Value(), FRig.Expected(1, 3000 - 96));
  EXPECT_EQ(updates, std::vector<int64_t>{3000 - 96 + 480});

  binding->SlotKindSet(BufferClient_RTA::dsbskScope);
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), acquisition);  // not at once
  FRig.FeedRange(4800, 9600, 480);
  FRig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* scope = FRig.Slot(1, BufferClient_RTA::dsbskScope);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), scope);
  EXPECT_EQ(indicator->Value(), FRig.Expected(1, 9600 - 960));
  EXPECT_EQ(updates, (std::vector<int64_t>{3000 - 96 + 480, 9600}));

  binding->ChannelSet(2);  // the client has two channels
  FRig.FeedRange(9600, 14400, 480);
  FRig.PumpAndFlush();
  EXPECT_EQ(BindingsRTABoundSlot(binding.get()), FRig.Slot(1, BufferClient_RTA::dsbskScope));
  EXPECT_EQ(indicator->Value(), FRig.Expected(1, 14400 - 960));
}

}  // namespace
}  // namespace kyx
