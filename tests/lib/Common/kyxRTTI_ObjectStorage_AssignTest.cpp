// Assigning settings objects: the assign storage copies a whole stored tree
// (values, sub-objects, references, settings lists) by property name, and
// the destination then announces "*" for every notifying object of its tree,
// children first, unless its owner is in a bulk update.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace assign_test {

enum TAssignMode : uint8_t { amFast, amSlow, amAuto };
KYX_DECLARE_ENUM_TYPEINFO(TAssignMode)
// The same names in another order: copying by name keeps the meaning.
enum TAssignModeOther : uint8_t { amoAuto, amoSlow, amoFast };
KYX_DECLARE_ENUM_TYPEINFO(TAssignModeOther)
KYX_ENUM_TYPEINFO(TAssignMode, "amFast", "amSlow", "amAuto")
KYX_ENUM_TYPEINFO(TAssignModeOther, "amFast", "amSlow", "amAuto")

class TChannel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TChannel, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  double Gain() const { return FGain; }
  // Passes the name under which the property is published, so an ordinary change is announced as
  // "Gain". The broadcast test depends on this: its log holds nothing but "*" entries, which shows
  // that Assign keeps such single announcements silent.
  void GainSet(double A) { PropertyUpdate("Gain", FGain, A); }
  std::string Name() const { return FName; }
  void NameSet(const std::string& A) { PropertyUpdate("Name", FName, A); }

private:
  double FGain = 0;
  std::string FName;
};

// A notifying sub-object that is not a settings object.
class TWindow : public TkyxPersistent {
  KYX_DECLARE_CLASS(TWindow, TkyxPersistent)
public:
  int32_t Left() const { return FLeft; }
  void LeftSet(int32_t A) { PropertyUpdate("Left", FLeft, A); }

private:
  int32_t FLeft = 0;
};

// Has everything a settings tree may hold: values, a settings sub-object, a
// plain notifying sub-object, a settings list and a reference.
class TDevice : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDevice, TkyxRTTI_Object_Default)
public:
  explicit TDevice(TkyxPersistent* AOwner = nullptr) : TkyxRTTI_Object_Default(AOwner) {
    FMain = Create<TChannel>(this);
    FWindow = Create<TWindow>();
    // TWindow takes no owner, so its changes are handed to this device explicitly. Without this
    // event the "TWindow:*" entry of the broadcast test would not reach an observer registered on
    // the device.
    FWindow->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPersistent::PropertyChangeNotify));
    // The list calls ChannelCreate when AddNew or Assign needs an item, so its items are channels
    // with this device as owner.
    FChannels = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TDevice::ChannelCreate));
  }
  // Deletes the parts in reverse order of creation, while the device that receives their
  // notifications still exists. FMonitor is left out because the device merely refers to it.
  ~TDevice() override {
    delete FChannels;
    delete FWindow;
    delete FMain;
  }
  TkyxRTTI_PersistentObjectList* Channels() const { return FChannels; }
  TChannel* Main() const { return FMain; }
  TAssignMode Mode() const { return FMode; }
  void ModeSet(TAssignMode A) { PropertyUpdate("Mode", FMode, A); }
  TChannel* Monitor() const { return FMonitor; }
  void MonitorSet(TChannel* A) { FMonitor = A; }
  std::string Title() const { return FTitle; }
  void TitleSet(const std::string& A) { PropertyUpdate("Title", FTitle, A); }
  TWindow* Window() const { return FWindow; }

  // The cast holds because the items come from ChannelCreate, which makes nothing but TChannel.
  // AIndex must name an existing item.
  TChannel* Channel(int32_t AIndex) const { return static_cast<TChannel*>(FChannels->ItemTGet(AIndex)); }
  TChannel* ChannelAdd(const std::string& AName, double AGain) {
    auto* channel = static_cast<TChannel*>(FChannels->AddNew());
    channel->NameSet(AName);
    channel->GainSet(AGain);
    return channel;
  }

private:
  TkyxRTTI_Object_Default* ChannelCreate(TkyxPersistent* AOwner, int32_t) { return Create<TChannel>(AOwner); }

  TkyxRTTI_PersistentObjectList* FChannels = nullptr;
  TChannel* FMain = nullptr;
  TAssignMode FMode = amFast;
  TChannel* FMonitor = nullptr;  // not owned
  std::string FTitle;
  TWindow* FWindow = nullptr;
};

// A flat settings object.
class TDeviceBasic : public TkyxRTTI_Object_Default {
  // Source for two destinations of other classes: TDeviceCopy publishes "Mode" and "Title" as
  // well, TDeviceShort publishes "Mode" alone.
  KYX_DECLARE_CLASS(TDeviceBasic, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  TAssignMode Mode() const { return FMode; }
  void ModeSet(TAssignMode A) { FMode = A; }
  std::string Title() const { return FTitle; }
  void TitleSet(const std::string& A) { FTitle = A; }

private:
  TAssignMode FMode = amFast;
  std::string FTitle;
};

// Another class with properties of the same names; "Mode" has another type.
class TDeviceCopy : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDeviceCopy, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  TAssignModeOther Mode() const { return FMode; }
  void ModeSet(TAssignModeOther A) { FMode = A; }
  std::string Title() const { return FTitle; }
  void TitleSet(const std::string& A) { FTitle = A; }

private:
  TAssignModeOther FMode = amoAuto;
  std::string FTitle;
};

// Lacks "Title": a destination that cannot take every value.
class TDeviceShort : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TDeviceShort, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  TAssignMode Mode() const { return FMode; }
  // Goes through PropertyUpdate, unlike the setters of TDeviceBasic and TDeviceCopy, so an
  // observer would hear of "Mode" if a failed assignment let the copied value be announced.
  void ModeSet(TAssignMode A) { PropertyUpdate("Mode", FMode, A); }

private:
  TAssignMode FMode = amFast;
};

// Makes list items that have "Gain" but no "Name".
class TGainHolder : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TGainHolder, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  double Gain() const { return FGain; }
  void GainSet(double A) { FGain = A; }
  // Creation event for a destination list. The object it is called on just lends the method; the
  // item is a separate TGainHolder with the owner that the list passes.
  TkyxRTTI_Object_Default* Make(TkyxPersistent* AOwner, int32_t) { return Create<TGainHolder>(AOwner); }

private:
  double FGain = 0;
};

class TAssignObserver : public TObject {
public:
  // Log and Initiators grow together, so entry i of one belongs to entry i of the other. The
  // pointer tells apart objects of the same class, such as two channels that both log
  // "TChannel:*".
  std::vector<std::string> Log;
  std::vector<TObject*> Initiators;
  // Of the three objects the last is recorded, the one where the change began. A change relayed by
  // a device is therefore logged under the channel or window that started it.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    Log.push_back(std::string(AInitiator->ClassName()) + ":" + APropertyName);
    Initiators.push_back(AInitiator);
  }
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TAssignObserver::Changed); }
};

}  // namespace assign_test

using namespace assign_test;

KYX_IMPLEMENT_CLASS(TChannel) {
  b.Prop("Gain", &TChannel::Gain, &TChannel::GainSet);
  b.Prop("Name", &TChannel::Name, &TChannel::NameSet);
}
KYX_IMPLEMENT_CLASS(TWindow) { b.Prop("Left", &TWindow::Left, &TWindow::LeftSet); }
// The broadcast test checks its entries in this order: "Channels", then "Main", then "Window".
// "Monitor" is the one object property with a setter, which makes it a reference to share; the
// other three have none and are filled in place.
KYX_IMPLEMENT_CLASS(TDevice) {
  b.Prop("Channels", &TDevice::Channels);
  b.Prop("Main", &TDevice::Main);
  b.Prop("Mode", &TDevice::Mode, &TDevice::ModeSet).Default(amFast);
  b.Prop("Monitor", &TDevice::Monitor, &TDevice::MonitorSet);
  b.Prop("Title", &TDevice::Title, &TDevice::TitleSet);
  b.Prop("Window", &TDevice::Window);
}
KYX_IMPLEMENT_CLASS(TDeviceBasic) {
  b.Prop("Mode", &TDeviceBasic::Mode, &TDeviceBasic::ModeSet);
  b.Prop("Title", &TDeviceBasic::Title, &TDeviceBasic::TitleSet);
}
KYX_IMPLEMENT_CLASS(TDeviceCopy) {
  b.Prop("Mode", &TDeviceCopy::Mode, &TDeviceCopy::ModeSet);
  b.Prop("Title", &TDeviceCopy::Title, &TDeviceCopy::TitleSet);
}
KYX_IMPLEMENT_CLASS(TGainHolder) { b.Prop("Gain", &TGainHolder::Gain, &TGainHolder::GainSet); }
KYX_IMPLEMENT_CLASS(TDeviceShort) { b.Prop("Mode", &TDeviceShort::Mode, &TDeviceShort::ModeSet); }

namespace {

// The values differ from those of a fresh device (gain 2.5 against 0, left 40 against 0, amSlow
// against amFast), so a value that was not copied shows up. No monitor is set; a test that needs
// one adds it.
std::unique_ptr<TDevice> SourceMake() {
  std::unique_ptr<TDevice> source(Create<TDevice>(nullptr));
  source->TitleSet("Left mic");
  source->ModeSet(amSlow);
  source->Main()->GainSet(2.5);
  source->Main()->NameSet("main");
  source->Window()->LeftSet(40);
  source->ChannelAdd("A", 1.0);
  source->ChannelAdd("B", -3.0);
  return source;
}

}  // namespace

TEST(kyxRTTI_ObjectStorage_Assign, CopiesTheWholeStoredTree) {
  std::unique_ptr<TDevice> source = SourceMake();
  std::unique_ptr<TChannel> monitor(Create<TChannel>(nullptr));
  source->MonitorSet(monitor.get());
  std::unique_ptr<TDevice> destination(Create<TDevice>(nullptr));
  // A leftover item in the destination: the later count of 2 shows that Assign replaces the
  // content of the list, since appending would give 3.
  destination->ChannelAdd("old", 9.0);
  TChannel* const destinationMain = destination->Main();

  destination->Assign(source.get());

  EXPECT_EQ(destination->Title(), "Left mic");
  EXPECT_EQ(destination->Mode(), amSlow);
  // Read-only sub-objects are copied into the destination's own objects.
  EXPECT_EQ(destination->Main(), destinationMain);
  EXPECT_DOUBLE_EQ(destination->Main()->Gain(), 2.5);
  EXPECT_EQ(destination->Main()->Name(), "main");
  EXPECT_EQ(destination->Window()->Left(), 40);
  // A reference held through a setter is shared.
  EXPECT_EQ(destination->Monitor(), monitor.get());
  // The list gets new items of its own, made by its creation method.
  ASSERT_EQ(destination->Channels()->CountGet(), 2);
  // The assertion before the loop ends the test on a wrong count, because Channel(i) needs an item
  // at that index. The gains 1.0 and -3.0 also make a swapped order visible.
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(destination->Channel(i), source->Channel(i));
    EXPECT_EQ(destination->Channel(i)->Owner(), destination.get());
    EXPECT_EQ(destination->Channel(i)->Name(), source->Channel(i)->Name());
    EXPECT_DOUBLE_EQ(destination->Channel(i)->Gain(), source->Channel(i)->Gain());
  }
  // The source is left as it was.
  EXPECT_EQ(source->Channels()->CountGet(), 2);
  EXPECT_EQ(source->Title(), "Left mic");
}

TEST(kyxRTTI_ObjectStorage_Assign, AnnouncesStarForTheDestinationTreeChildrenFirst) {
  std::unique_ptr<TDevice> source = SourceMake();
  std::unique_ptr<TDevice> destination(Create<TDevice>(nullptr));
  TAssignObserver observer;
  destination->PropertyChangeNotificationAdd(observer.Handler());
  destination->Assign(source.get());
  // Copying itself announced nothing: every entry is a broadcast, in the
  // order of the published properties, each object after its children.
  EXPECT_EQ(observer.Log, (std::vector<std::string>{"TChannel:*", "TChannel:*", "TkyxRTTI_PersistentObjectList:*",
                                                    "TChannel:*", "TWindow:*", "TDevice:*"}));
  // The log text is the same for three channels, so their identity is checked by pointer: the two
  // list items first, the main channel later. The size is asserted before the indexing.
  ASSERT_EQ(observer.Initiators.size(), 6u);
  EXPECT_EQ(observer.Initiators[0], destination->Channel(0));
  EXPECT_EQ(observer.Initiators[1], destination->Channel(1));
  EXPECT_EQ(observer.Initiators[2], destination->Channels());
  EXPECT_EQ(observer.Initiators[3], destination->Main());
  EXPECT_EQ(observer.Initiators[4], destination->Window());
  EXPECT_EQ(observer.Initiators[5], destination.get());
}

TEST(kyxRTTI_ObjectStorage_Assign, NothingIsAnnouncedWhileTheDestinationsOwnerIsLocked) {
  std::unique_ptr<TDevice> owner(Create<TDevice>(nullptr));
  std::unique_ptr<TChannel> source(Create<TChannel>(nullptr));
  source->GainSet(4.0);
  // Declared after its owner and so destroyed before it. The owner matters for notifications; the
  // smart pointer still deletes the channel.
  std::unique_ptr<TChannel> destination(Create<TChannel>(owner.get()));
  TAssignObserver observer;
  destination->PropertyChangeNotificationAdd(observer.Handler());

  // Locks the notifications of the owner, not those of the destination. The value must still
  // arrive; the "*" is withheld, and it is dropped rather than sent late, because the log is still
  // empty after Unlock.
  owner->PropertyChangeNotifications()->Lock();
  destination->Assign(source.get());
  owner->PropertyChangeNotifications()->Unlock();
  EXPECT_DOUBLE_EQ(destination->Gain(), 4.0);
  EXPECT_TRUE(observer.Log.empty());

  // The gain is already 4.0 by now, yet one "*" is expected: the broadcast follows the assignment
  // itself, whether or not a value changed.
  destination->Assign(source.get());
  EXPECT_EQ(observer.Log, (std::vector<std::string>{"TChannel:*"}));
}

TEST(kyxRTTI_ObjectStorage_Assign, ClassesThatDifferMeetByPropertyName) {
  std::unique_ptr<TDeviceBasic> source(Create<TDeviceBasic>(nullptr));
  source->ModeSet(amSlow);
  source->TitleSet("Left mic");
  std::unique_ptr<TDeviceCopy> copy(Create<TDeviceCopy>(nullptr));
  // "Mode" travels as its name, not its ordinal.
  copy->Assign(source.get());
  EXPECT_EQ(copy->Title(), "Left mic");
  EXPECT_EQ(copy->Mode(), amoSlow);

  // A destination without one of the source's properties: the property
  // error, what came before stays copied, and no broadcast.
  std::unique_ptr<TDeviceShort> shortDestination(Create<TDeviceShort>(nullptr));
  TAssignObserver observer;
  shortDestination->PropertyChangeNotificationAdd(observer.Handler());
  // The source publishes "Mode" first, so amSlow has already arrived when "Title" finds no
  // counterpart.
  EXPECT_THROW(shortDestination->Assign(source.get()), EPropertyError);
  EXPECT_EQ(shortDestination->Mode(), amSlow);
  // The failed copy must not leave the destination locked, or its later changes would go unheard.
  EXPECT_FALSE(shortDestination->PropertyChangeNotifications()->Locked());
  EXPECT_TRUE(observer.Log.empty());
}

TEST(kyxRTTI_ObjectStorage_Assign, ListItemsOfAnotherClassFailOnTheFirstMissingProperty) {
  std::unique_ptr<TkyxRTTI_PersistentObjectList> source(Create<TkyxRTTI_PersistentObjectList>());
  auto* channel = Create<TChannel>(nullptr);
  channel->GainSet(1.5);
  channel->NameSet("A");
  source->Add(channel);
  std::unique_ptr<TGainHolder> holder(Create<TGainHolder>(nullptr));
  // Declared after the holder whose method it calls for new items, so the list goes first at the
  // end of the test.
  std::unique_ptr<TkyxRTTI_PersistentObjectList> destination(Create<TkyxRTTI_PersistentObjectList>(
      holder.get(), TkyxRTTI_PersistentObjectList_NewItemCreate::Of(holder.get(), &TGainHolder::Make)));
  // The new item comes from TGainHolder::Make. "Gain" exists in both classes and is copied; "Name"
  // is missing in TGainHolder and raises. The unfinished item stays in the list, hence the count
  // of 1.
  EXPECT_THROW(destination->Assign(source.get()), EPropertyError);
  ASSERT_EQ(destination->CountGet(), 1);
  EXPECT_DOUBLE_EQ(GetFloatProp(destination->ItemTGet(0), "Gain"), 1.5);  // copied before "Name" failed
  EXPECT_FALSE(destination->PropertyChangeNotifications()->Locked());

  // Lists assign only to lists.
  EXPECT_THROW(holder->Assign(source.get()), EInvalidCast);
}

TEST(kyxRTTI_ObjectStorage_Assign, ReadingThroughTheAssignStorageIsRefused) {
  std::unique_ptr<TChannel> a(Create<TChannel>(nullptr));
  std::unique_ptr<TChannel> b(Create<TChannel>(nullptr));
  std::unique_ptr<TkyxRTTI_ObjectStorage_Assign> storage(Create<TkyxRTTI_ObjectStorage_Assign>(a.get(), b.get()));
  try {
    storage->ObjectStore(kyxosdLoad, a.get(), "", "");
    FAIL() << "loading from an assign storage must fail";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TkyxRTTI_ObjectStorage_Assign.ReadValue is not supported");
  }
  // The storage still exists here, so b has to be unlocked after the refused call without the help
  // of the storage's destructor.
  EXPECT_FALSE(b->PropertyChangeNotifications()->Locked());
}

}  // namespace kyx
