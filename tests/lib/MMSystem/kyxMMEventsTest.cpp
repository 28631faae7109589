// The mixer-event bridge on scripted mixers beside virtual cards: pairing a
// filter with its mixer (directly or under a link path), the references to
// the subscribed event lists, the fires, the callback window's life, open
// and close failures, filter states and device changes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/PowerBroadcast.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "tests/lib/MMSystem/kyxMMEventsFixture.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;
using TMapping = TkyxMMEventsToKSEventsMapping;

bool mmEvents_StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}
bool mmEvents_EndsWith(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() && AText.compare(AText.size() - ASuffix.size(), ASuffix.size(), ASuffix) == 0;
}

TEST_F(mmBridge, SubscriptionsShareOneConnectionAndEveryChangeFiresEachEventListOnce) {
  IRef<TkyxVirtualCard> card = CardAdd("a");
  const std::string topo = TopoPath(card);
  Driver->DeviceAdd("\\\\?\\mm#filler");
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  IRef<IkyxKSFilterNode> mute = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute);
  IRef<IkyxKSFilterNode> volume = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderVolume);
  TmmNodeListener& first = ListenerNew();
  TmmNodeListener& second = ListenerNew();

  ASSERT_EQ(Subscribe(mute, &first), S_OK);
  TMapping::_TEventSourceConnection* connection = Bridge->ConnectionFind(topo);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->ReferenceCount(), 1);
  TMapping::_TEventSource* source = Bridge->EventSourceFind(topo);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(connection->SourceGet(), source);
  EXPECT_TRUE(source->ActiveGet());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::RegistryFind(topo), source);
  EXPECT_TRUE(mixer->OpenGet());
  EXPECT_NE(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 1);

  // Another events object of the filter: the same connection, a second
  // reference; the same events object again adds nothing.
  ASSERT_EQ(Subscribe(volume, &first), S_OK);
  ASSERT_EQ(Subscribe(mute, &second), S_OK);
  EXPECT_EQ(Bridge->ConnectionFind(topo), connection);
  EXPECT_EQ(connection->ReferenceCount(), 2);
  EXPECT_EQ(mixer->OpenCalls, 1);
  EXPECT_EQ(Bridge->ConnectionCount(), 1);
  EXPECT_EQ(Bridge->EventSourceCount(), 1);

  // A control change and a line change each fire every events object once.
  mixer->ControlReport(17);
  ASSERT_TRUE(first.TotalAwait(2));
  ASSERT_TRUE(second.TotalAwait(1));
  mixer->LineReport(3);
  ASSERT_TRUE(first.TotalAwait(4));
  ASSERT_TRUE(second.TotalAwait(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first.Count(CkyxVirtualCard_TopoNodeRenderMute), 2);
  EXPECT_EQ(first.Count(CkyxVirtualCard_TopoNodeRenderVolume), 2);
  EXPECT_EQ(second.Count(CkyxVirtualCard_TopoNodeRenderMute), 2);
  EXPECT_EQ(second.Total(), 2);

  // Removing one of two subscribers of an event keeps its reference; the
  // last one drops it.
  ASSERT_EQ(Unsubscribe(mute, &second), S_OK);
  EXPECT_EQ(connection->ReferenceCount(), 2);
  ASSERT_EQ(Unsubscribe(mute, &first), S_OK);
  EXPECT_EQ(connection->ReferenceCount(), 1);
  EXPECT_TRUE(mixer->OpenGet());
  // The last reference frees the connection, its source, the registry and
  // the window, and closes the mixer.
  ASSERT_EQ(Unsubscribe(volume, &first), S_OK);
  EXPECT_EQ(Bridge->ConnectionFind(topo), nullptr);
  EXPECT_EQ(Bridge->EventSourceFind(topo), nullptr);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  EXPECT_FALSE(mixer->OpenGet());
  EXPECT_EQ(mixer->Session->CloseCalls, 1);
  EXPECT_TRUE(Reports->Messages.empty());
}

TEST_F(mmBridge, AMixerUnderALinkPathServesTheFilterButNotItsStates) {
  IRef<TkyxVirtualCard> card = CardAdd("l");
  const std::string topo = TopoPath(card);
  // The topology filter's link path is the wave filter's device path, in
  // lower case.
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(LowerCase(WavePath(card)));
  IRef<IkyxKSFilterNode> mute = NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute);
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(mute, &listener), S_OK);

  TMapping::_TEventSourceConnection* connection = Bridge->ConnectionFind(topo);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->DeviceInterfaceGet(), topo);
  EXPECT_EQ(connection->SourceGet()->DeviceInterfaceGet(), LowerCase(WavePath(card)));
  EXPECT_EQ(Bridge->EventSourceFind(topo), nullptr);
  EXPECT_TRUE(mixer->OpenGet());
  mixer->ControlReport(1);
  EXPECT_TRUE(listener.TotalAwait(1));

  // A filter on that path closing and opening leaves the other filter's
  // mixer alone.
  auto* raw = Create<TkyxKSFilter>();
  IRef<IkyxKSFilter> other(static_cast<IkyxKSFilter*>(raw));
  ASSERT_TRUE(SUCCEEDED(raw->Open(topo)));
  other->Close();
  EXPECT_TRUE(mixer->OpenGet());
  ASSERT_TRUE(SUCCEEDED(raw->Open(topo)));
  EXPECT_EQ(mixer->OpenCalls, 1);
  EXPECT_EQ(mixer->Session->CloseCalls, 0);
}

TEST_F(mmBridge, AFilterClosingAndOpeningClosesAndReopensItsOwnMixer) {
  IRef<TkyxVirtualCard> card = CardAdd("s");
  const std::string topo = TopoPath(card);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeCaptureMute), &listener), S_OK);
  ASSERT_TRUE(mixer->OpenGet());

  auto* raw = Create<TkyxKSFilter>();
  IRef<IkyxKSFilter> other(static_cast<IkyxKSFilter*>(raw));
  ASSERT_TRUE(SUCCEEDED(raw->Open(topo)));
  // Its opening found the mixer open already.
  EXPECT_EQ(mixer->OpenCalls, 1);
  other->Close();
  EXPECT_FALSE(mixer->OpenGet());
  EXPECT_FALSE(Bridge->EventSourceFind(topo)->ActiveGet());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  // The connection stays with its reference.
  ASSERT_NE(Bridge->ConnectionFind(topo), nullptr);
  EXPECT_EQ(Bridge->ConnectionFind(topo)->ReferenceCount(), 1);

  ASSERT_TRUE(SUCCEEDED(raw->Open(topo)));
  EXPECT_TRUE(mixer->OpenGet());
  EXPECT_EQ(mixer->OpenCalls, 2);
  EXPECT_TRUE(Bridge->EventSourceFind(topo)->ActiveGet());
  mixer->ControlReport(1);
  EXPECT_TRUE(listener.TotalAwait(1));
  EXPECT_TRUE(Reports->Messages.empty());
}

TEST_F(mmBridge, AFilterWithoutMixerGetsNoConnectionAndALaterSubscriptionTriesAgain) {
  IRef<TkyxVirtualCard> card = CardAdd("n");
  const std::string topo = TopoPath(card);
  Driver->DeviceAdd("\\\\?\\mm#elsewhere");
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute), &listener), S_OK);
  EXPECT_EQ(Bridge->ConnectionCount(), 0);
  EXPECT_EQ(Bridge->EventSourceCount(), 0);
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
  EXPECT_TRUE(Reports->Messages.empty());

  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(UpperCase(topo));
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeRenderVolume), &listener), S_OK);
  ASSERT_NE(Bridge->ConnectionFind(topo), nullptr);
  // Found among the mixers ignoring case; kept under the filter's own path.
  EXPECT_NE(Bridge->EventSourceFind(topo), nullptr);
  EXPECT_TRUE(mixer->OpenGet());
}

TEST_F(mmBridge, AnOpenFailureIsShownAndPairsNothing) {
  IRef<TkyxVirtualCard> card = CardAdd("f");
  const std::string topo = TopoPath(card);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  mixer->OpenAnswer = MMSYSERR_ALLOCATED;
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute), &listener), S_OK);
  EXPECT_EQ(Bridge->ConnectionCount(), 0);
  EXPECT_EQ(Bridge->EventSourceCount(), 0);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  ASSERT_EQ(Reports->Messages.size(), 1u);
  const std::string& message = Reports->Messages[0];
  EXPECT_TRUE(mmEvents_StartsWith(message, "Could not open mixer: device already allocated\r\n  dev: 0, " + topo +
                                               "\r\n  CB: "))
      << message;
  EXPECT_TRUE(mmEvents_EndsWith(message, "\r\n  # o/c: 0/0")) << message;
}

TEST_F(mmBridge, MixerMessagesReachOnlyTheSourceOfTheirHandle) {
  TkyxMMCallbackMessage message{MM_MIXM_CONTROL_CHANGE, 0x10000, 1, 0};
  // No source at all.
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle(message));

  IRef<TkyxVirtualCard> card = CardAdd("m");
  const std::string topo = TopoPath(card);
  Driver->DeviceAdd(topo);
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(topo, CkyxVirtualCard_TopoNodeRenderMute), &listener), S_OK);
  const intptr_t handle = Bridge->EventSourceFind(topo)->HandleGet();
  ASSERT_NE(handle, -1);

  message.WParam = static_cast<uintptr_t>(handle) + 1;
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle(message));
  message = {0x03D2, static_cast<uintptr_t>(handle), 1, 0};
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle(message));
  EXPECT_EQ(listener.Total(), 0);
  // The id's high bits are not part of it.
  message = {MM_MIXM_LINE_CHANGE, static_cast<uintptr_t>(handle), intptr_t(0x7700000001), 0};
  EXPECT_TRUE(TkyxMMEventsSource_Mixer::CallbackWindowMessageHandle(message));
  EXPECT_EQ(message.Result, 0);
  EXPECT_TRUE(listener.TotalAwait(1));
}

// An events list of the program's own (its subscription changes reported
// to the observers by hand), so that it can go without a removal first, as
// one whose owner dies unnoticed would.
class TmmEventsOwner : public TObject {
public:
  TkyxKSEventBase* EventCreate(uint32_t /*AEventId*/) { return nullptr; }
  TkyxKSEvents* EventsCreate() {
    return Create<TkyxKSEvents>(TkyxKSEventCreateMethod::Of(this, &TmmEventsOwner::EventCreate),
                                TkyxKSEventsSubscriptionChangedEvent());
  }
};

void mmEvents_SubscribersReport(const std::string& AFilterPath, TkyxKSEvents* AEvents, int32_t ACount) {
  TkyxKSEventsSubscriptionChangedNotification changed{};
  changed.Events = AEvents;
  changed.EventNotification.SubscriberCount = ACount;
  ObserversSubscriptionsNotify(KSFilterByDevicePathGet(AFilterPath), changed);
}

// An events object that vanished while referenced is dropped at the next
// fire (the connection stays, empty, until a removal), at the next add and
// at the next removal, and never counts as contained.
TEST_F(mmBridge, AVanishedEventsObjectIsDroppedAtTheNextFireAddOrRemoveAndNeverContained) {
  IRef<TkyxVirtualCard> card = CardAdd("v");
  const std::string topo = TopoPath(card);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(topo);
  TmmEventsOwner owner;

  TkyxKSEvents* gone = owner.EventsCreate();
  mmEvents_SubscribersReport(topo, gone, 1);
  TMapping::_TEventSourceConnection* connection = Bridge->ConnectionFind(topo);
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->ContainsKSEvents(gone));
  delete gone;
  EXPECT_EQ(connection->ReferenceCount(), 1);
  // A fire drops it; the connection stays, inactive.
  mixer->ControlReport(1);
  EXPECT_EQ(connection->ReferenceCount(), 0);
  EXPECT_FALSE(connection->IsActiveGet());
  EXPECT_EQ(Bridge->ConnectionFind(topo), connection);
  EXPECT_TRUE(mixer->OpenGet());

  // An add drops it, and the new object (wherever it lives) is not taken
  // for the old one.
  TkyxKSEvents* first = owner.EventsCreate();
  mmEvents_SubscribersReport(topo, first, 1);
  TkyxKSEvents* second = owner.EventsCreate();
  mmEvents_SubscribersReport(topo, second, 1);
  EXPECT_EQ(connection->ReferenceCount(), 2);
  delete first;
  EXPECT_FALSE(connection->ContainsKSEvents(first));
  TkyxKSEvents* third = owner.EventsCreate();
  mmEvents_SubscribersReport(topo, third, 1);
  EXPECT_EQ(connection->ReferenceCount(), 2);
  EXPECT_TRUE(connection->ContainsKSEvents(second));
  EXPECT_TRUE(connection->ContainsKSEvents(third));

  // A removal drops it too; the last removal frees the connection.
  delete second;
  mmEvents_SubscribersReport(topo, third, 0);
  EXPECT_EQ(Bridge->ConnectionFind(topo), nullptr);
  EXPECT_EQ(Bridge->EventSourceCount(), 0);
  EXPECT_FALSE(mixer->OpenGet());
  delete third;
  EXPECT_TRUE(Reports->Messages.empty());
}

// Between the Begin and the Execute phase of a device change no new pairing
// may happen; an events object already paired may report again.
TEST_F(mmBridge, ANewPairingWhileADeviceChangeIsPendingFailsTheConsistencyCheck) {
  IRef<TkyxVirtualCard> card = CardAdd("p");
  const std::string topo = TopoPath(card);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(topo);
  // Held open: its closing would close the mixer.
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(topo);
  TmmEventsOwner owner;
  TkyxKSEvents* paired = owner.EventsCreate();
  mmEvents_SubscribersReport(topo, paired, 1);
  ASSERT_TRUE(mixer->OpenGet());

  Bridge->DeviceNotificationHandle(kyxdncDeviceArrival, kyxdnpaBegin);
  EXPECT_FALSE(mixer->OpenGet());
  mmEvents_SubscribersReport(topo, paired, 2);
  TkyxKSEvents* late = owner.EventsCreate();
  try {
    mmEvents_SubscribersReport(topo, late, 1);
    ADD_FAILURE() << "paired while a device change was pending";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMMEvents"), std::string::npos) << e.what();
  }
  Bridge->DeviceNotificationHandle(kyxdncDeviceArrival, kyxdnpaExecute);
  Bridge->DeviceNotificationHandle(kyxdncDeviceArrival, kyxdnpaEnd);
  EXPECT_TRUE(mixer->OpenGet());
  mmEvents_SubscribersReport(topo, late, 1);
  EXPECT_EQ(Bridge->ConnectionFind(topo)->ReferenceCount(), 2);
  // Codes other than arrivals, removals and node changes are ignored.
  Bridge->DeviceNotificationHandle(kyxdncDeviceQueryRemove, kyxdnpaBegin);
  EXPECT_TRUE(mixer->OpenGet());
  mmEvents_SubscribersReport(topo, late, 0);
  mmEvents_SubscribersReport(topo, paired, 0);
  EXPECT_EQ(Bridge->ConnectionCount(), 0);
  delete late;
  delete paired;
  EXPECT_TRUE(Reports->Messages.empty());
}

// --- Sources on their own ---------------------------------------------------------

class TmmTestSource : public TkyxMMEventsSource_Mixer {
public:
  using TkyxMMEventsSource_Mixer::TkyxMMEventsSource_Mixer;
  void CountsEqualize() { FCountCloseSucceeded = FCountOpenSucceeded; }
  static void WindowUseRelease() { CallbackWindowUse(false); }
};

class TmmTestSubscriber : public TkyxMMEvents_Mixer {
public:
  using TkyxMMEvents_Mixer::TkyxMMEvents_Mixer;
  void Control(TkyxMMEvents_Mixer* ASender, uint32_t AId) { Log.push_back("c" + std::to_string(AId) + (ASender == this ? "" : "?")); }
  void Line(TkyxMMEvents_Mixer* ASender, uint32_t AId) { Log.push_back("l" + std::to_string(AId) + (ASender == this ? "" : "?")); }
  std::vector<std::string> Log;
};

using mmSource = mmScriptedMixers;

TEST_F(mmSource, AnInvalidHandleAtCloseIsSilentOnlyAfterAsManyClosesAsOpens) {
  const std::string path = "\\\\?\\mm#inval";
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(path);
  mixer->CloseAnswer = MMSYSERR_INVALHANDLE;
  auto* source = Create<TmmTestSource>(path);
  source->Open(false);
  ASSERT_TRUE(source->ActiveGet());
  source->Close();
  EXPECT_FALSE(source->ActiveGet());
  ASSERT_EQ(Reports->Messages.size(), 1u);
  EXPECT_TRUE(mmEvents_StartsWith(Reports->Messages[0], "Could not close mixer: device handle is invalid\r\n  dev: " +
                                                           path + "\r\n  CB: "))
      << Reports->Messages[0];
  EXPECT_TRUE(mmEvents_EndsWith(Reports->Messages[0], "\r\n  # o/c: 1/0")) << Reports->Messages[0];
  // The window keeps that use.
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 1);
  EXPECT_NE(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);

  source->Open(false);
  ASSERT_TRUE(source->ActiveGet());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 2);
  source->CountsEqualize();
  source->Close();
  EXPECT_FALSE(source->ActiveGet());
  EXPECT_EQ(Reports->Messages.size(), 1u);
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 2);

  // Any other answer keeps the source active.
  mixer->CloseAnswer = MMSYSERR_ERROR;
  source->Open(false);
  source->Close();
  EXPECT_TRUE(source->ActiveGet());
  ASSERT_EQ(Reports->Messages.size(), 2u);
  EXPECT_TRUE(mmEvents_StartsWith(Reports->Messages[1], "Could not close mixer: unspecified error\r\n")) << Reports->Messages[1];
  // The layer closed the handle all the same, so the source's end meets an
  // invalid handle after three opens and two closes: shown once more.
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 3);
  delete source;
  ASSERT_EQ(Reports->Messages.size(), 3u);
  EXPECT_TRUE(mmEvents_EndsWith(Reports->Messages[2], "\r\n  # o/c: 3/2")) << Reports->Messages[2];
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 3);
  for (int i = 0; i < 3; ++i) TmmTestSource::WindowUseRelease();
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
}

TEST_F(mmSource, ASilentReopenThatFailsShowsNothing) {
  const std::string path = "\\\\?\\mm#silent";
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(path);
  TkyxMMEventsSource_Mixer* source = nullptr;
  ASSERT_TRUE(TkyxMMEventsSource_Mixer::CreateActive(path, source));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->Reactivate());
  EXPECT_TRUE(source->Deactivate());
  EXPECT_FALSE(source->Deactivate());
  mixer->OpenAnswer = MMSYSERR_ALLOCATED;
  EXPECT_FALSE(source->Reactivate());
  EXPECT_FALSE(source->ActiveGet());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
  // A path that is gone is not even tried.
  Driver->DeviceRemove(mixer.get());
  const int32_t calls = mixer->OpenCalls;
  EXPECT_FALSE(source->Reactivate());
  EXPECT_EQ(mixer->OpenCalls, calls);
  EXPECT_TRUE(Reports->Messages.empty());
  // A loud open of a missing device says so.
  EXPECT_THROW(source->Open(false), Exception);
  ASSERT_EQ(Reports->Messages.size(), 1u);
  EXPECT_TRUE(mmEvents_StartsWith(Reports->Messages[0], "Could not open mixer: device handle is invalid\r\n  dev: -1, " + path))
      << Reports->Messages[0];
  delete source;
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
}

TEST_F(mmSource, CreateActiveFindsOpensOrGivesNothing) {
  TkyxMMEventsSource_Mixer* source = reinterpret_cast<TkyxMMEventsSource_Mixer*>(1);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::CreateActive("\\\\?\\mm#none", source));
  EXPECT_EQ(source, nullptr);
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd("\\\\?\\mm#busy");
  mixer->OpenAnswer = MMSYSERR_ALLOCATED;
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::CreateActive("\\\\?\\mm#busy", source));
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(Reports->Messages.size(), 1u);
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowGet(), nullptr);
}

TEST_F(mmSource, SubscribersHearTheirSourceInOrderAndAreDetachedWhenItGoes) {
  const std::string path = "\\\\?\\mm#subs";
  IRef<TmmScriptedMixer> mixer = Driver->DeviceAdd(path);
  auto* source = Create<TkyxMMEventsSource_Mixer>(path);
  auto* a = Create<TmmTestSubscriber>(source);
  auto* b = Create<TmmTestSubscriber>(source);
  EXPECT_FALSE(a->IsActiveGet());
  a->OnControlChangedSet(TkyxMMEvents_Mixer_ControlChanged::Of(a, &TmmTestSubscriber::Control));
  a->OnLineChangedSet(TkyxMMEvents_Mixer_LineChanged::Of(a, &TmmTestSubscriber::Line));
  b->OnLineChangedSet(TkyxMMEvents_Mixer_LineChanged::Of(b, &TmmTestSubscriber::Line));
  EXPECT_TRUE(a->IsActiveGet());
  EXPECT_TRUE(b->IsActiveGet());
  EXPECT_EQ(source->SubscriberCountGet(), 2);
  source->Open(false);
  mixer->ControlReport(4);
  mixer->LineReport(9);
  EXPECT_EQ(a->Log, (std::vector<std::string>{"c4", "l9"}));
  EXPECT_EQ(b->Log, (std::vector<std::string>{"l9"}));
  // A closed mixer reports nothing.
  source->Close();
  mixer->ControlReport(5);
  EXPECT_EQ(a->Log.size(), 2u);

  delete b;
  EXPECT_EQ(source->SubscriberCountGet(), 1);
  delete source;
  EXPECT_FALSE(a->SourceAssigned());
  EXPECT_THROW(a->SourceGet(), EAssertionFailed);
  delete a;
  EXPECT_FALSE(TkyxMMEventsSource_Mixer::RegistryAssigned());
}

TEST_F(mmSource, ConsistencyChecksOfSourcesSubscribersWindowAndBridge) {
  auto checkModule = [](const std::function<void()>& AAction) {
    try {
      AAction();
      ADD_FAILURE() << "no consistency failure";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Assertion failure"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("kyxMMEvents"), std::string::npos) << e.what();
    }
  };
  checkModule([] { Create<TkyxMMEventsSource_Mixer>(std::string()); });
  auto* source = Create<TkyxMMEventsSource_Mixer>(std::string("\\\\?\\mm#dup"));
  checkModule([] { Create<TkyxMMEventsSource_Mixer>(std::string("\\\\?\\mm#dup")); });
  // The registry is case-sensitive.
  auto* other = Create<TkyxMMEventsSource_Mixer>(std::string("\\\\?\\MM#dup"));
  checkModule([] { Create<TkyxMMEvents_Mixer>(nullptr); });
  auto* subscriber = Create<TkyxMMEvents_Mixer>(source);
  checkModule([&] { source->SubscriberAdd(subscriber); });
  checkModule([&] { source->SubscriberAdd(nullptr); });
  checkModule([&] { subscriber->SourceDetach(other); });
  delete subscriber;
  delete other;
  delete source;
  // The window given back more often than it was taken.
  checkModule([] { TmmTestSource::WindowUseRelease(); });
  EXPECT_EQ(TkyxMMEventsSource_Mixer::CallbackWindowUseCountGet(), 0);

  auto* window = Create<TkyxMMCallbackWnd>(static_cast<TComponent*>(nullptr));
  int destroyed = 0;
  window->OnDestroySet([&](TObject* ASender) { destroyed += ASender == window ? 1 : 100; });
  checkModule([&] { window->OnDestroySet([](TObject*) {}); });
  checkModule([&] { window->OnDestroySet(nullptr); window->OnDestroySet(nullptr); });
  window->OnDestroySet([&](TObject* ASender) { destroyed += ASender == window ? 1 : 100; });
  const HWND handle = window->HandleGet();
  EXPECT_TRUE(ks::IsWindow(handle));
  delete window;
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(ks::IsWindow(handle));

  MMEventsToKSEventsMappingInitialize();
  checkModule([] { MMEventsToKSEventsMappingInitialize(); });
  checkModule([] { Create<TkyxMMEventsToKSEventsMapping>(); });
  MMEventsToKSEventsMappingFinalize();
  EXPECT_EQ(MMEventsToKSEventsMappingGet(), nullptr);
  EXPECT_FALSE(TkyxKSEventsSubscriptionsObserver::ObserversListAssigned());
}

TEST_F(mmSource, TheCallbackWindowOffersEveryMessageToItsHandler) {
  auto* window = Create<TkyxMMCallbackWnd>(static_cast<TComponent*>(nullptr));
  std::vector<uint32_t> offered;
  window->OnMessageHandleSet([&](TkyxMMCallbackMessage& AMessage) {
    offered.push_back(AMessage.Msg);
    return AMessage.Msg == MM_MIXM_CONTROL_CHANGE;
  });
  EXPECT_FALSE(window->HandleAllocated());
  const HWND handle = window->HandleGet();
  EXPECT_TRUE(window->HandleAllocated());
  EXPECT_EQ(window->HandleGet(), handle);
  ks::PostMessageW(handle, MM_MIXM_CONTROL_CHANGE, 1, 2);
  ks::PostMessageW(handle, 0x1234, 1, 2);
  EXPECT_EQ(offered, (std::vector<uint32_t>{MM_MIXM_CONTROL_CHANGE, 0x1234}));
  delete window;
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Device changes reach the bridge through the device-change notification,
// whose coalescing timer runs on the test's clock.
class mmBridgeDevices : public mmBridge {
protected:
  void SetUp() override {
    FClock = MakeRef<TManualClockService>();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    mmBridge::SetUp();
  }
  void TearDown() override {
    mmBridge::TearDown();
    FClockScope.reset();
  }
  IRef<TManualClockService> FClock;
  std::unique_ptr<TClockServiceScope> FClockScope;
};

TEST_F(mmBridgeDevices, AnArrivalClosesEveryMixerAndReopensThoseFoundAgainUnderTheirNewIds) {
  IRef<TkyxVirtualCard> a = CardAdd("da");
  IRef<TkyxVirtualCard> b = CardAdd("db");
  // The cards' own arrivals are behind us.
  FClock->Advance(1000ms);
  IRef<TmmScriptedMixer> ma = Driver->DeviceAdd(TopoPath(a));
  IRef<TmmScriptedMixer> mb = Driver->DeviceAdd(TopoPath(b));
  TmmNodeListener& listener = ListenerNew();
  ASSERT_EQ(Subscribe(NodeGet(TopoPath(a), CkyxVirtualCard_TopoNodeRenderMute), &listener), S_OK);
  ASSERT_EQ(Subscribe(NodeGet(TopoPath(b), CkyxVirtualCard_TopoNodeRenderMute), &listener), S_OK);
  ASSERT_TRUE(ma->OpenGet());
  ASSERT_TRUE(mb->OpenGet());
  IRef<TmmScriptedSession> firstA = ma->Session;
  IRef<TmmScriptedSession> firstB = mb->Session;

  // A new mixer comes first, so a's id moves from 0 to 1; b's mixer goes.
  Driver->Devices.insert(Driver->Devices.begin(), MakeRef<TmmScriptedMixer>("\\\\?\\mm#new"));
  Driver->DeviceRemove(mb.get());
  KsDeviceInterfaceArrival(TGUID{}, "\\\\?\\mm#new");
  FClock->Advance(999ms);
  EXPECT_TRUE(ma->OpenGet());
  EXPECT_EQ(firstA->CloseCalls, 0);
  FClock->Advance(1ms);

  EXPECT_EQ(firstA->CloseCalls, 1);
  EXPECT_EQ(firstB->CloseCalls, 1);
  EXPECT_EQ(ma->OpenCalls, 2);
  EXPECT_TRUE(ma->OpenGet());
  EXPECT_EQ(Driver->Devices[1].get(), ma.get());
  EXPECT_TRUE(Bridge->EventSourceFind(TopoPath(a))->ActiveGet());
  // b's source stays, closed, with its connection.
  EXPECT_EQ(mb->OpenCalls, 1);
  ASSERT_NE(Bridge->EventSourceFind(TopoPath(b)), nullptr);
  EXPECT_FALSE(Bridge->EventSourceFind(TopoPath(b))->ActiveGet());
  ASSERT_NE(Bridge->ConnectionFind(TopoPath(b)), nullptr);
  EXPECT_EQ(Bridge->ConnectionFind(TopoPath(b))->ReferenceCount(), 1);
  EXPECT_TRUE(Reports->Messages.empty());

  // b's mixer comes back: the next device change reopens it.
  Driver->Devices.push_back(mb);
  KsDeviceNodesChanged();
  FClock->Advance(1000ms);
  EXPECT_EQ(mb->OpenCalls, 2);
  EXPECT_TRUE(mb->OpenGet());
  EXPECT_EQ(ma->OpenCalls, 3);
  EXPECT_TRUE(Reports->Messages.empty());

  // Other device events leave the mixers alone.
  KsPowerBroadcast(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(ma->OpenCalls, 3);
  EXPECT_TRUE(ma->OpenGet());
}

}  // namespace
}  // namespace kyx
