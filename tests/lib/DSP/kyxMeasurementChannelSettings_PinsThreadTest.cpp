// Pin events arriving on other threads (as on the kernel-streaming events
// threads) reach the pin model on the main thread only: while the pin is
// being detached, and while the main thread connects and disconnects the
// pins again and again. Threaded: the file and suite names are the
// sanitizer run's.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksFilterPinIO.h"
#include "platform/rtl/RealtimeThread.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_PinsFixture.h"

namespace kyx {
namespace {

class hcPins_CardsThread : public hcPins_Cards {};

// Detaching a pin while its jack-change event waits for the main thread:
// the detach stops and closes the running pin instance before it drops its
// subscriptions; the waiting call runs on the main thread, inside one of
// the detach's serving waits, with the pin still attached; afterwards no
// call reaches the pin any more.
TEST_F(hcPins_CardsThread, DetachWhileAJackEventIsInFlight) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinRender);
  ASSERT_EQ(pin->Kind, kyxqzmhdpkSoftware);
  IRef<IkyxKSFilterPinIO> io = pin->KSPinGet()->IOGet();
  ASSERT_TRUE(SUCCEEDED(io->Initialize()));
  ASSERT_TRUE(SUCCEEDED(io->WaveFormatSet(hcPins_Stereo48k())));
  ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_PAUSE)));
  ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_RUN)));
  ASSERT_TRUE(io->IsValidCheck());
  CheckSynchronize(0);
  EXPECT_TRUE(pin->IOReady);
  TkyxKSEventBase* event = hcPins_JackEvent(pin);
  ASSERT_NE(event, nullptr);

  // The subscriptions of the pin's events at the moment its instance closes.
  const int32_t subscribed = event->SubscribersCount();
  int32_t subscribedAtClose = -1;
  auto* ioObject = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
  ASSERT_NE(ioObject, nullptr);
  hcPins_Listener ioHeard;
  ioHeard.Source = ioObject;
  ioHeard.OnChange = [&](const std::string&) {
    if (subscribedAtClose < 0 && !io->IsValidCheck()) subscribedAtClose = event->SubscribersCount();
  };
  ioObject->Notifyable()->ChangeNotificationsGet()->Add(
      &ioHeard, TkyxPropertyChangeNotifyEvent::Of(&ioHeard, &hcPins_Listener::Changed));

  hcPins_Listener heard;
  heard.Source = pin;
  bool attachedWhenHeard = false;
  heard.OnChange = [&](const std::string& AName) {
    if (AName == "Jacks") attachedWhenHeard = pin->ConnectedGet();
  };
  pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
  {
    hcPins_EventThread events(event);
    events.Fire(1);
    ASSERT_TRUE(events.WaitForCallToMain());
    EXPECT_EQ(heard.Count("Jacks"), 0);
    pin->ConnectedUpdate(false);
    events.Join();
    EXPECT_TRUE(events.Done);
  }
  ioObject->Notifyable()->ChangeNotificationsGet()->Delete(&ioHeard, true);
  // The call waiting for the main thread ran once, on the main thread, while
  // the pin was still attached (stopping the instance, or the unsubscription,
  // served it).
  EXPECT_EQ(heard.Count("Jacks"), 1);
  EXPECT_TRUE(attachedWhenHeard);
  EXPECT_FALSE(heard.OffMainThread);
  // The instance closed while the pin's subscription was still there; then
  // the subscription went.
  EXPECT_EQ(subscribedAtClose, subscribed);
  EXPECT_EQ(event->SubscribersCount(), subscribed - 1);
  EXPECT_FALSE(io->IsValidCheck());
  EXPECT_FALSE(pin->ConnectedGet());
  EXPECT_FALSE(pin->IOReady);

  // The event still runs for the live pin's other subscribers, not for the model.
  std::thread again([event] { event->NotificationProcess(); });
  again.join();
  CheckSynchronize(0);
  EXPECT_EQ(heard.Count("Jacks"), 1);
  pin->PropertyChangeNotificationRemove(&heard);
}

// Jack events from other threads while the main thread connects and
// disconnects the pins again and again: every call of the model happens on
// the main thread.
TEST_F(hcPins_CardsThread, JackEventsWhileTheMainThreadConnectsAndDisconnects) {
  TkyxSonyx_MeasurementHostDevice* device =
      Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter, CkyxHostTestCard_TopologyFilter}));
  std::vector<TkyxSonyx_MeasurementHostDevicePin*> pins = {
      PinOf(device, 0, CkyxVirtualCard_WavePinRender), PinOf(device, 0, CkyxVirtualCard_WavePinCapture),
      PinOf(device, 1, CkyxHostTestCard_TopoPinSpeakers)};
  std::vector<std::unique_ptr<hcPins_Listener>> listeners;
  std::vector<TkyxKSEventBase*> events;
  for (TkyxSonyx_MeasurementHostDevicePin* pin : pins) {
    events.push_back(hcPins_JackEvent(pin));
    ASSERT_NE(events.back(), nullptr);
    listeners.push_back(std::make_unique<hcPins_Listener>());
    listeners.back()->Source = pin;
    pin->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(listeners.back().get(), &hcPins_Listener::Changed));
  }
  std::atomic<bool> stop{false};
  std::atomic<int32_t> running{0};
  std::vector<std::thread> threads;
  for (TkyxKSEventBase* event : events) {
    ++running;
    threads.emplace_back([event, &stop, &running] {
      while (!stop) {
        event->NotificationProcess();
        std::this_thread::yield();
      }
      --running;
    });
  }
  auto heardJacks = [&] {
    int32_t n = 0;
    for (const auto& l : listeners) n += l->Count("Jacks");
    return n;
  };
  // Up to 100 rounds; a loaded machine (sanitizers, two cores) may manage
  // fewer in the time given, which is no fault as long as the rounds go on.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int32_t rounds = 0;
  for (; rounds < 100 && std::chrono::steady_clock::now() < until; ++rounds) {
    for (TkyxSonyx_MeasurementHostDevicePin* pin : pins) pin->ConnectedUpdate(false);
    CheckSynchronize(0);
    for (TkyxSonyx_MeasurementHostDevicePin* pin : pins) pin->ConnectedUpdate(true);
    CheckSynchronize(1);
  }
  const auto heardUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (heardJacks() < 3 && std::chrono::steady_clock::now() < heardUntil) CheckSynchronize(1);
  // The threads may wait for the main thread: it serves them until they end.
  stop = true;
  while (running > 0) CheckSynchronize(1);
  for (std::thread& t : threads) t.join();
  EXPECT_GE(rounds, 10);
  EXPECT_GE(heardJacks(), 3);
  for (size_t i = 0; i < pins.size(); ++i) {
    SCOPED_TRACE(pins[i]->FriendlyName);
    EXPECT_FALSE(listeners[i]->OffMainThread);
    EXPECT_TRUE(pins[i]->ConnectedGet());
    EXPECT_EQ(listeners[i]->Count("Connected"), 2 * rounds);
    pins[i]->PropertyChangeNotificationRemove(listeners[i].get());
  }
}


// Format changes from another thread while the main thread connects and
// disconnects a software capture pin again and again: the live pin's own
// rebuild of its input/output object must not run beside the main thread's
// use of that object (attach builds and probes it, detach stops and closes
// it).
TEST_F(hcPins_CardsThread, FormatChangeEventsWhileTheMainThreadConnectsAndDisconnects) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  ASSERT_EQ(pin->Kind, kyxqzmhdpkSoftware);
  auto* ks = dynamic_cast<TkyxKSFilterPin*>(pin->KSPinGet().get());
  ASSERT_NE(ks, nullptr);
  ks->IOObjectGet();
  TkyxKSEventBase* formatEvent = ks->Events()->Find(KSEVENT_PINCAPS_FORMATCHANGE);
  ASSERT_NE(formatEvent, nullptr);
  hcPins_Listener heard;
  heard.Source = pin;
  pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
  std::atomic<bool> stop{false};
  std::atomic<bool> running{true};
  std::atomic<int32_t> fired{0};
  std::thread events([formatEvent, &stop, &running, &fired] {
    while (!stop) {
      formatEvent->NotificationProcess();
      ++fired;
      // Every change costs the main thread a rebuild: leave it room to
      // connect and disconnect in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    running = false;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Every change rebuilds and probes the object: fewer rounds than for jacks.
  int32_t rounds = 0;
  for (; rounds < 20 && std::chrono::steady_clock::now() < until; ++rounds) {
    pin->ConnectedUpdate(false);
    CheckSynchronize(0);
    pin->ConnectedUpdate(true);
    // An instance open while the format changes is rebuilt open.
    if (rounds % 4 == 0)
      if (IRef<IkyxKSFilterPinIO> io = pin->KSPinGet()->IOGet()) io->WaveFormatSet(hcPins_Stereo48k());
    CheckSynchronize(1);
  }
  while (fired < 3 && std::chrono::steady_clock::now() < until) CheckSynchronize(1);
  stop = true;
  while (running) CheckSynchronize(1);
  events.join();
  CheckSynchronize(0);
  EXPECT_EQ(rounds, 20);
  EXPECT_GE(fired.load(), 3);
  EXPECT_FALSE(heard.OffMainThread);
  EXPECT_EQ(heard.Count("Connected"), 2 * rounds);
  EXPECT_TRUE(pin->ConnectedGet());
  EXPECT_FALSE(pin->PinIOResetPending);
  // The pin watches the live pin's current object.
  auto* current = dynamic_cast<TkyxKSFilterPinIO_Base*>(ks->IO());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(pin->PinIOEvents, current->Notifyable());
  pin->PropertyChangeNotificationRemove(&heard);
  pin->ConnectedUpdate(false);
  EXPECT_EQ(ks->IO() == nullptr || !ks->IO()->IsValidCheck(), true);
}

// A detach while the live pin's object announces a change on another
// thread, the pin's call for it waiting for the main thread: the detach
// takes its subscription away only once that delivery is done (served on the
// main thread while the pin is still attached), so the pin freed afterwards
// gets no call.
TEST_F(hcPins_CardsThread, DetachAndFreeWhileAPropertyChangeIsInFlight) {
  TkyxSonyx_MeasurementHostDevice* device = DeviceMake(0, {CkyxHostTestCard_WaveFilter});
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  ASSERT_EQ(pin->Kind, kyxqzmhdpkSoftware);
  auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(pin->KSPinGet()->IOGet().get());
  ASSERT_NE(base, nullptr);
  IRef<IkyxKSFilterPinIO> io(static_cast<IkyxKSFilterPinIO*>(base));
  hcPins_Listener heard;
  heard.Source = pin;
  bool attachedWhenHeard = false;
  heard.OnChange = [&](const std::string& AName) {
    if (AName == TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("Latency")) attachedWhenHeard = pin->ConnectedGet();
  };
  pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
  std::atomic<bool> toMain{false};
  std::atomic<bool> done{false};
  WakeMainThreadSet([&toMain] { toMain = true; });
  std::thread worker([base, &done] {
    base->Announce("Latency");
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!toMain && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(toMain);
  pin->ConnectedUpdate(false);
  const int32_t heardAtDetach = heard.Count(TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("Latency"));
  pin->PropertyChangeNotificationRemove(&heard);
  delete device;
  while (!done && std::chrono::steady_clock::now() < until) CheckSynchronize(1);
  worker.join();
  CheckSynchronize(0);
  WakeMainThreadSet({});
  EXPECT_TRUE(done);
  EXPECT_EQ(heardAtDetach, 1);
  EXPECT_TRUE(attachedWhenHeard);
  EXPECT_FALSE(heard.OffMainThread);
}


// A driver's format change, seen on the events thread, rebuilds the live
// pin's input/output object on the main thread; the pin takes the
// announcements there, lets go of the old object and watches the new one.
TEST_F(hcPins_CardsThread, FormatChangeRebuildsTheObjectAndThePinFollowsOnTheMainThread) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  auto* ks = dynamic_cast<TkyxKSFilterPin*>(pin->KSPinGet().get());
  ASSERT_NE(ks, nullptr);
  // The live pin rebuilds its object on this event (its own subscription
  // comes with the first format query).
  TArrayOfIkyxKSDataRange ranges;
  ks->DataRangesGet(ranges, false);
  ks->IOObjectGet();
  TkyxKSEventBase* formatEvent = ks->Events()->Find(KSEVENT_PINCAPS_FORMATCHANGE);
  ASSERT_NE(formatEvent, nullptr);
  ASSERT_NE(pin->PinIOEvents, nullptr);

  hcPins_Listener heard;
  heard.Source = pin;
  pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
  std::atomic<bool> done{false};
  std::thread events([formatEvent, &done] {
    formatEvent->NotificationProcess();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) CheckSynchronize(1);
  events.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(heard.OffMainThread);
  // Pending, then done: the pin let go of the old object and watches the new one.
  EXPECT_EQ(heard.Count("KSPin::IOResetPending"), 2);
  EXPECT_FALSE(pin->PinIOResetPending);
  auto* after = dynamic_cast<TkyxKSFilterPinIO_Base*>(ks->IO());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(pin->PinIOEvents, after->Notifyable());
  pin->PropertyChangeNotificationRemove(&heard);
  pin->ConnectedUpdate(false);
  EXPECT_EQ(pin->PinIOEvents, nullptr);
}

// An announcement from a real-time (Audio class) thread is posted: the
// thread goes on at once, without waiting for the main thread, and the pin
// hears it only when the main thread serves its queue. A pin freed before
// that is skipped.
TEST_F(hcPins_CardsThread, RealtimeThreadPostsItsChangeAndNeverWaits) {
  for (const bool freeFirst : {false, true}) {
    SCOPED_TRACE(freeFirst ? "pin freed before the queue is served" : "queue served");
    TkyxSonyx_MeasurementHostDevice* device = DeviceMake(0, {CkyxHostTestCard_WaveFilter});
    TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
    auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(pin->KSPinGet()->IOGet().get());
    ASSERT_NE(base, nullptr);
    IRef<IkyxKSFilterPinIO> io(static_cast<IkyxKSFilterPinIO*>(base));
    hcPins_Listener heard;
    heard.Source = pin;
    pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
    const std::string state = TkyxSonyx_MeasurementHostDevicePin::PropName_KSPinIO_Of("State");
    std::atomic<bool> done{false};
    // The main thread serves nothing while the thread runs: a thread that
    // waited for it would never finish.
    std::thread audio([base, &done] {
      RealtimeClassMark(TRealtimeClass::Audio);
      base->Announce("State");
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done) << "the real-time thread waited for the main thread";
    EXPECT_EQ(heard.Count(state), 0);
    while (!done) CheckSynchronize(1);
    audio.join();
    if (freeFirst) {
      pin->PropertyChangeNotificationRemove(&heard);
      delete device;
      CheckSynchronize(0);
      EXPECT_EQ(heard.Count(state), 0);
    } else {
      CheckSynchronize(0);
      EXPECT_EQ(heard.Count(state), 1);
      EXPECT_FALSE(heard.OffMainThread);
      pin->PropertyChangeNotificationRemove(&heard);
      delete device;
    }
  }
}

}  // namespace
}  // namespace kyx
