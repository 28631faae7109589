// Host controls and the kernel-streaming events thread: a node's change
// event is handed to the main thread and waited for there, while the main
// thread binds and unbinds the controls of that node.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

// Whether a call waits in the main thread's queue, waiting up to 5 s for one.
bool hcControlsConcurrency_CallQueued() {
  pollfd fd{SyncEventHandle(), POLLIN, 0};
  return ::poll(&fd, 1, 5000) == 1 && (fd.revents & POLLIN) != 0;
}

// An observer of a control's "Value" that unbinds the control from Node
// the first time it hears it.
class hcControlsConcurrency_Unbinder : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AName != "Value" || AInitiator != Control || Unbound) return;
    Unbound = true;
    Control->KSNodeBind(Node, false);
    StillConnected = Control->IsConnectedGet();
  }
  TkyxSonyx_MeasurementHostControl* Control = nullptr;
  IRef<IkyxKSFilterNode> Node;
  bool Unbound = false;
  bool StillConnected = true;
};

class hcControlsConcurrency : public testing::Test {
public:
  void SetUp() override {
    TkyxVirtualCardDescription desc = hcControls_CardDescription(
        "hcconc", {hcControls_VolumeNode({-10 * CkyxVirtualCard_dB, -20 * CkyxVirtualCard_dB})});
    FNode = hcControls_FirstNode(desc);
    FCards = std::make_unique<hcControls_Cards>(std::vector<TkyxVirtualCardDescription>{desc});
  }
  void TearDown() override {
    hcControls_ServeFor(std::chrono::milliseconds(10));
    FCards.reset();
  }

  bool VolumeSet(int32_t AChannel, int32_t AValue) {
    return FCards->Card(0)->NodeValueSet(CkyxVirtualCard_TopologyFilter, FNode, KSPROPSETID_Audio,
                                         KSPROPERTY_AUDIO_VOLUMELEVEL, AChannel, AValue);
  }
  // Reads every channel of AControl once, lets AUnbinder watch it and
  // changes the node's first channel; true once the observer has unbound
  // AControl from ANode during that change's delivery.
  bool UnbindDuringAChange(TkyxSonyx_MeasurementHostControl* AControl, const IRef<IkyxKSFilterNode>& ANode,
                           hcControlsConcurrency_Unbinder& AUnbinder) {
    for (int32_t i = 0; i < AControl->ChannelsGet()->Count(); ++i)
      AControl->ChannelsGet()->ItemGet(i)->ValueVariantGet();
    AUnbinder.Control = AControl;
    AUnbinder.Node = ANode;
    AControl->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(&AUnbinder, &hcControlsConcurrency_Unbinder::Changed));
    return VolumeSet(0, -30 * CkyxVirtualCard_dB) && hcControls_ServeUntil([&] { return AUnbinder.Unbound; });
  }

  std::unique_ptr<hcControls_Cards> FCards;
  uint32_t FNode = 0;
};

// The events thread waits for the main thread with the event's subscriber
// lock held; the unbinding there enters that lock through a serving wait,
// which runs the waiting change first: it finds the binding gone and
// announces nothing, and the unbinding completes.
TEST_F(hcControlsConcurrency, AnUnbindWhileAChangeEventWaitsForTheMainThreadCompletes) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FNode, 0);
  ASSERT_TRUE(SUCCEEDED(control->KSNodeBindings().Item(0)->hrStatus_Event_AudioControlChange()));
  IRef<IkyxKSFilterNode> node = control->KSNodeBindings().Item(0)->KSNode();
  for (int32_t i = 0; i < control->ChannelsGet()->Count(); ++i) control->ChannelsGet()->ItemGet(i)->ValueVariantGet();
  hcControls_Recorder recorder;
  recorder.Watch(control.get());
  ASSERT_TRUE(VolumeSet(0, -30 * CkyxVirtualCard_dB));
  // The events thread has handed the change over and waits.
  ASSERT_TRUE(hcControlsConcurrency_CallQueued());
  control->KSNodeBind(node, false);
  EXPECT_FALSE(control->IsConnectedGet());
  EXPECT_EQ(recorder.Count("Connected", control.get()), 1);
  EXPECT_EQ(recorder.Count("Value", control.get()), 0);
  // No subscription is left: a further change reaches nobody.
  ASSERT_TRUE(VolumeSet(0, -40 * CkyxVirtualCard_dB));
  hcControls_ServeFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.Count("Value", control.get()), 0);
  EXPECT_EQ(FCards->Card(0)->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, FNode), 0u);
  // Bound again, it hears the next change.
  control->KSNodeBind(node, true);
  for (int32_t i = 0; i < control->ChannelsGet()->Count(); ++i) control->ChannelsGet()->ItemGet(i)->ValueVariantGet();
  ASSERT_TRUE(VolumeSet(1, -50 * CkyxVirtualCard_dB));
  EXPECT_TRUE(hcControls_ServeUntil([&] { return recorder.Count("Value", control.get()) == 1; }));
  recorder.Unwatch();
}

// An observer of the control's "Value" unbinds the control from the node
// while the events thread that delivers the change still waits for it: the
// unbinding completes at once (it does not wait for the delivery it is
// part of), the node's subscription goes with it, and binding again works.
TEST_F(hcControlsConcurrency, AnObserverUnbindingDuringAChangeEventDoesNotWaitForItsOwnEvent) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FNode, 0);
  IRef<IkyxKSFilterNode> node = control->KSNodeBindings().Item(0)->KSNode();
  hcControlsConcurrency_Unbinder unbinder;
  ASSERT_TRUE(UnbindDuringAChange(control.get(), node, unbinder));
  EXPECT_FALSE(unbinder.StillConnected);
  hcControls_ServeFor(std::chrono::milliseconds(50));
  // A change now reaches no control.
  hcControls_Recorder recorder;
  recorder.Watch(control.get());
  ASSERT_TRUE(VolumeSet(0, -40 * CkyxVirtualCard_dB));
  hcControls_ServeFor(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder.Count("Value", control.get()), 0);
  // Bound again, it hears the next change;
  // unbound, no subscription is left on the node.
  control->KSNodeBind(node, true);
  for (int32_t i = 0; i < control->ChannelsGet()->Count(); ++i) control->ChannelsGet()->ItemGet(i)->ValueVariantGet();
  ASSERT_TRUE(VolumeSet(1, -50 * CkyxVirtualCard_dB));
  EXPECT_TRUE(hcControls_ServeUntil([&] { return recorder.Count("Value", control.get()) == 1; }));
  control->PropertyChangeNotificationRemove(&unbinder);
  control->KSNodeBind(node, false);
  EXPECT_EQ(FCards->Card(0)->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, FNode), 0u);
  recorder.Unwatch();
}

// Changes arrive from another thread without pause while the main thread
// binds and unbinds two controls of the node and reads their values; the
// run ends without a wait that never returns (and, under the thread
// sanitizer, without a race).
TEST_F(hcControlsConcurrency, ChangeEventsWhileTheMainThreadBindsAndUnbinds) {
  hcControls_ControlPtr first = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr second = FCards->ControlCreate(0, FNode, 0);
  IRef<IkyxKSFilterNode> node = first->KSNodeBindings().Item(0)->KSNode();
  hcControls_Recorder recorder;
  recorder.Watch(first.get());
  recorder.Watch(second.get());
  std::atomic<bool> stop{false};
  std::atomic<int32_t> changes{0};
  std::thread changer([&] {
    int32_t step = 0;
    while (!stop.load()) {
      if (VolumeSet(step % 2, -(step % 90) * CkyxVirtualCard_dB)) ++changes;
      ++step;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int32_t rounds = 0;
  while (rounds < 40) {
    TkyxSonyx_MeasurementHostControl* control = rounds % 2 == 0 ? first.get() : second.get();
    control->KSNodeBind(node, false);
    hcControls_ServeFor(std::chrono::milliseconds(1));
    control->KSNodeBind(node, true);
    control->ChannelsGet()->ItemGet(0)->ValueVariantGet();
    hcControls_ServeFor(std::chrono::milliseconds(1));
    ++rounds;
  }
  stop = true;
  changer.join();
  hcControls_ServeFor(std::chrono::milliseconds(50));
  EXPECT_GT(changes.load(), 0);
  EXPECT_TRUE(first->IsConnectedGet());
  EXPECT_TRUE(second->IsConnectedGet());
  EXPECT_GT(recorder.Count("Value", first.get()) + recorder.Count("Value", second.get()), 0);
  // Both read what the card holds now.
  int32_t raw = 0;
  ASSERT_TRUE(FCards->Card(0)->NodeValueGet(CkyxVirtualCard_TopologyFilter, FNode, KSPROPSETID_Audio,
                                            KSPROPERTY_AUDIO_VOLUMELEVEL, 1, raw));
  EXPECT_EQ(VarAsType(second->ValueGet(1), varInteger).AsInteger(), raw);
  recorder.Unwatch();
}

// An observer unbinds the control during the node's change delivery, then
// the control goes with no further binding anywhere: nothing of the binding
// stays behind (the node keeps no subscription).
TEST_F(hcControlsConcurrency, AnUnbindingDuringAChangeEventLeavesNoSubscriptionWhenTheControlGoes) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FNode, 0);
  IRef<IkyxKSFilterNode> node = control->KSNodeBindings().Item(0)->KSNode();
  hcControlsConcurrency_Unbinder unbinder;
  ASSERT_TRUE(UnbindDuringAChange(control.get(), node, unbinder));
  // The node's event is disabled once the delivery has returned.
  EXPECT_TRUE(hcControls_ServeUntil(
      [&] { return FCards->Card(0)->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, FNode) == 0; }));
  control->PropertyChangeNotificationRemove(&unbinder);
  control.reset();
  unbinder.Node.reset();
  node.reset();
  hcControls_ServeFor(std::chrono::milliseconds(50));
  EXPECT_EQ(FCards->Card(0)->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, FNode), 0u);
}

// An observer of control A's "Value" binds control B to the node whose
// change is being delivered: the binding completes (no wait on the
// delivery), B is connected and hears the node's next change.
TEST_F(hcControlsConcurrency, AnObserverBindingToTheNodeDuringItsChangeEventCompletes) {
  hcControls_ControlPtr control = FCards->ControlCreate(0, FNode, 0);
  hcControls_ControlPtr second = FCards->ControlCreate(0, FNode, 0);
  IRef<IkyxKSFilterNode> node = control->KSNodeBindings().Item(0)->KSNode();
  second->KSNodeBind(node, false);
  for (int32_t i = 0; i < control->ChannelsGet()->Count(); ++i) control->ChannelsGet()->ItemGet(i)->ValueVariantGet();
  class TBinder : public TObject {
  public:
    void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
      if (AName != "Value" || AInitiator != Control || Bound) return;
      Bound = true;
      Other->KSNodeBind(Node, true);
      Done = true;
    }
    TkyxSonyx_MeasurementHostControl* Control = nullptr;
    TkyxSonyx_MeasurementHostControl* Other = nullptr;
    IRef<IkyxKSFilterNode> Node;
    bool Bound = false;
    bool Done = false;
  } binder;
  binder.Control = control.get();
  binder.Other = second.get();
  binder.Node = node;
  control->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&binder, &TBinder::Changed));
  ASSERT_TRUE(VolumeSet(0, -30 * CkyxVirtualCard_dB));
  ASSERT_TRUE(hcControls_ServeUntil([&] { return binder.Done; }));
  EXPECT_TRUE(second->IsConnectedGet());
  hcControls_ServeFor(std::chrono::milliseconds(50));
  for (int32_t i = 0; i < second->ChannelsGet()->Count(); ++i) second->ChannelsGet()->ItemGet(i)->ValueVariantGet();
  hcControls_Recorder recorder;
  recorder.Watch(second.get());
  ASSERT_TRUE(VolumeSet(1, -45 * CkyxVirtualCard_dB));
  EXPECT_TRUE(hcControls_ServeUntil([&] { return recorder.Count("Value", second.get()) == 1; }));
  recorder.Unwatch();
  control->PropertyChangeNotificationRemove(&binder);
  control.reset();
  second.reset();
  EXPECT_EQ(FCards->Card(0)->NodeEventCountGet(CkyxVirtualCard_TopologyFilter, FNode), 0u);
}

}  // namespace
}  // namespace kyx
