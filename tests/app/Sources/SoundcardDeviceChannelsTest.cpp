// Device channel lists: names and connection from the list's mask, the
// announcements when the mask changes, single activation, the active-channel
// searches, captions, indices, and what the plain-text storage keeps.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Sources/SoundcardDeviceChannels.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {
namespace {

// Records the changes of channels that reach the list; stops hearing when freed.
class TChannelsLog : public TkyxPersistent {
public:
  struct TEntry {
    int32_t Channel;
    // Active of every channel when the change arrived.
    std::vector<bool> Actives;
  };
  TChannelsLog(TSoundcardDeviceChannels* AList, const std::vector<std::string>& ANames) : FList(AList) {
    AList->ChangeNotificationsGet()->Add(TSoundcardDeviceChannel::StaticClass(), ANames,
                                         TNotifyEvent::Of(this, &TChannelsLog::Changed));
  }
  void Changed(TObject* ASender) {
    auto* channel = dynamic_cast<TSoundcardDeviceChannel*>(ASender);
    ASSERT_NE(channel, nullptr);
    TEntry entry{channel->ChannelIndex(), {}};
    for (int32_t i = 0; i < FList->Count(); ++i) entry.Actives.push_back(FList->ItemGet(i)->Active());
    Entries.push_back(entry);
  }
  std::vector<TEntry> Entries;

private:
  TSoundcardDeviceChannels* FList;
};

class SoundcardDeviceChannelsTest : public testing::Test {
protected:
  // A list of ACount channels (indices 0 ... ACount - 1) under AMask.
  TSoundcardDeviceChannels* ChannelsMake(uint32_t AMask, int32_t ACount) {
    FList.reset(Create<TSoundcardDeviceChannels>(nullptr, nullptr));
    FList->SpeakerPositionsSet(SpeakerPositionsFromMask(AMask));
    for (int32_t i = 0; i < ACount; ++i) FList->AddNew();
    return FList.get();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < FList->Count(); ++i) names.push_back(FList->ItemGet(i)->Name());
    return names;
  }
  std::vector<bool> Connected() const {
    std::vector<bool> connected;
    for (int32_t i = 0; i < FList->Count(); ++i) connected.push_back(FList->ItemGet(i)->Connected());
    return connected;
  }
  std::unique_ptr<TSoundcardDeviceChannels> FList;
};

TEST_F(SoundcardDeviceChannelsTest, NamesAndConnectionFollowTheMask) {
  struct TCase {
    uint32_t Mask;
    int32_t Count;
    std::vector<std::string> Names;
    std::vector<bool> Connected;
  };
  const TCase cases[] = {
      {3, 2, {"Left", "Right"}, {true, true}},
      {3, 3, {"Left", "Right", "? Front center"}, {true, true, false}},
      {4, 1, {"Center"}, {true}},
      {1, 1, {"Left"}, {true}},
      {2, 1, {"Mono"}, {true}},
      {63, 6, {"Front left", "Front right", "Front center", "Low frequency", "Rear left", "Rear right"},
       {true, true, true, true, true, true}},
      {263, 4, {"Front left", "Front right", "Front center", "Rear center"}, {true, true, true, true}},
      {31, 5, {"#1", "#2", "#3", "#4", "#5"}, {true, true, true, true, true}},
      {0, 2, {"? Left", "? Right"}, {false, false}},
      {0xE0000000u, 3, {"#30", "#31", "#32"}, {true, true, true}},
      {0xC0000000u, 2, {"Right", "Right"}, {true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << c.Mask << ", " << c.Count << " channels");
    ChannelsMake(c.Mask, c.Count);
    EXPECT_EQ(Names(), c.Names);
    EXPECT_EQ(Connected(), c.Connected);
    for (int32_t i = 0; i < c.Count; ++i) EXPECT_EQ(FList->ItemGet(i)->ChannelIndex(), i);
  }
}

// In a layout the position table names, an index past the mask's positions
// borrows the caption of the position with that number; past the named
// positions it is numbered, never read past the table.
TEST_F(SoundcardDeviceChannelsTest, IndexBeyondEveryPositionIsNumbered) {
  ChannelsMake(63, 6);
  TSoundcardDeviceChannel* last = FList->ItemGet(5);
  for (int32_t index : {18, 31, 32, 40, 1000}) {
    SCOPED_TRACE(index);
    last->ChannelIndexSet(index);
    EXPECT_EQ(last->SpeakerPosition(), CSpeakerPositionNone);
    EXPECT_FALSE(last->Connected());
    EXPECT_EQ(last->Name(), "? #" + std::to_string(index + 1));
  }
  last->ChannelIndexSet(8);
  EXPECT_EQ(last->Name(), "? Rear center");
}

TEST_F(SoundcardDeviceChannelsTest, MaskChangeAnnouncesOnlyWhatChanged) {
  ChannelsMake(3, 3);
  // The first mask change after construction announces every channel's state.
  FList->SpeakerPositionsSet(SpeakerPositionsFromMask(1));
  FList->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
  TChannelsLog connected(FList.get(), {"Connected"});
  TChannelsLog named(FList.get(), {"Name"});
  FList->SpeakerPositionsSet(SpeakerPositionsFromMask(7));
  ASSERT_EQ(connected.Entries.size(), 1u);
  EXPECT_EQ(connected.Entries[0].Channel, 2);
  ASSERT_EQ(named.Entries.size(), 3u);  // Left -> Front left, Right -> Front right, ? Front center -> Front center
  EXPECT_EQ(Names(), (std::vector<std::string>{"Front left", "Front right", "Front center"}));

  connected.Entries.clear();
  named.Entries.clear();
  FList->SpeakerPositionsSet(SpeakerPositionsFromMask(7));
  FList->ItemGet(0)->SpeakerPositionChanged(FList.get());
  EXPECT_TRUE(connected.Entries.empty());
  EXPECT_TRUE(named.Entries.empty());
}

TEST_F(SoundcardDeviceChannelsTest, ActivateSingleSwitchesAllBeforeAnnouncingLastFirst) {
  ChannelsMake(7, 3);
  TChannelsLog log(FList.get(), {"Active"});
  FList->ActivateSingle(1);
  ASSERT_EQ(log.Entries.size(), 2u);
  EXPECT_EQ(log.Entries[0].Channel, 2);
  EXPECT_EQ(log.Entries[1].Channel, 0);
  for (const auto& entry : log.Entries) EXPECT_EQ(entry.Actives, (std::vector<bool>{false, true, false}));

  log.Entries.clear();
  FList->ActivateSingle(1);   // nothing differs
  FList->ActivateSingle(3);   // outside the list
  FList->ActivateSingle(-1);
  EXPECT_TRUE(log.Entries.empty());
  EXPECT_EQ(FList->Indices_Active(), (std::vector<int32_t>{1}));

  FList->ActivateSingle(2);
  ASSERT_EQ(log.Entries.size(), 2u);
  EXPECT_EQ(log.Entries[0].Channel, 2);
  EXPECT_EQ(log.Entries[1].Channel, 1);
  // Unlocked again: a later change is heard at once.
  log.Entries.clear();
  FList->ActivateAll();
  EXPECT_EQ(log.Entries.size(), 2u);
}

// A channel whose change of Active fails while FailActive is set.
class TChannelActiveFailing : public TSoundcardDeviceChannel {
  KYX_DECLARE_CLASS(TChannelActiveFailing, TSoundcardDeviceChannel)
public:
  using TSoundcardDeviceChannel::TSoundcardDeviceChannel;
  bool FailActive = false;

protected:
  void PropertyChanging(const std::string& APropertyName) override {
    if (FailActive && APropertyName == "Active") throw std::runtime_error("Active refused");
    inherited::PropertyChanging(APropertyName);
  }
};
KYX_IMPLEMENT_CLASS(TChannelActiveFailing) {}

// Throws from its first announcement only.
class TChannelsThrowOnce : public TkyxPersistent {
public:
  explicit TChannelsThrowOnce(TSoundcardDeviceChannels* AList) {
    AList->ChangeNotificationsGet()->Add(TSoundcardDeviceChannel::StaticClass(), {"Active"},
                                         TNotifyEvent::Of(this, &TChannelsThrowOnce::Changed));
  }
  void Changed(TObject* /*ASender*/) {
    if (Calls++ == 0) throw std::runtime_error("handler failed");
  }
  int32_t Calls = 0;
};

// Whatever fails inside ActivateSingle, no channel stays locked: a later
// change of every channel is heard.
TEST_F(SoundcardDeviceChannelsTest, ActivateSingleFailureLeavesNoChannelLocked) {
  auto expectAllUnlocked = [this] {
    for (int32_t i = 0; i < FList->Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(FList->ItemGet(i)->PropertyChangeNotifications()->Locked());
    }
  };
  // An observer throws while the first switched channel (2) is announced.
  ChannelsMake(7, 3);
  {
    TChannelsThrowOnce thrower(FList.get());
    EXPECT_THROW(FList->ActivateSingle(1), std::runtime_error);
    EXPECT_EQ(thrower.Calls, 1);
  }
  expectAllUnlocked();
  EXPECT_EQ(FList->Indices_Active(), (std::vector<int32_t>{1}));
  TChannelsLog log(FList.get(), {"Active"});
  FList->ActivateAll();
  ASSERT_EQ(log.Entries.size(), 2u);
  EXPECT_EQ(log.Entries[0].Channel, 0);
  EXPECT_EQ(log.Entries[1].Channel, 2);

  // Setting Active fails on the last channel, after channel 0 was switched.
  FList.reset(Create<TSoundcardDeviceChannels>(nullptr, SoundcardDeviceChannelClassOf<TChannelActiveFailing>()));
  FList->SpeakerPositionsSet(SpeakerPositionsFromMask(7));
  for (int32_t i = 0; i < 3; ++i) FList->AddNew();
  static_cast<TChannelActiveFailing*>(FList->ItemGet(2))->FailActive = true;
  TChannelsLog failingLog(FList.get(), {"Active"});
  EXPECT_THROW(FList->ActivateSingle(1), std::runtime_error);
  expectAllUnlocked();
  EXPECT_TRUE(failingLog.Entries.empty());  // nothing announced on failure
  FList->ItemGet(0)->ActiveSet(true);
  ASSERT_EQ(failingLog.Entries.size(), 1u);
  EXPECT_EQ(failingLog.Entries[0].Channel, 0);
}

TEST_F(SoundcardDeviceChannelsTest, ActiveSearchesAndForcedActivation) {
  // Mask 3 with four channels: 0 and 1 connected, 2 and 3 not.
  ChannelsMake(3, 4);
  for (int32_t i = 0; i < 4; ++i) FList->ItemGet(i)->ActiveSet(i >= 2);
  EXPECT_FALSE(FList->ActiveExists());
  EXPECT_EQ(FList->FirstActiveGet(false), nullptr);
  EXPECT_FALSE(FList->ItemGet(0)->Active());
  EXPECT_FALSE(FList->ActiveAll());

  EXPECT_EQ(FList->LastActiveGet(true), FList->ItemGet(1));
  EXPECT_EQ(FList->Indices_Active(), (std::vector<int32_t>{1}));
  EXPECT_EQ(FList->FirstActiveGet(true), FList->ItemGet(1));  // active and connected already
  FList->ItemGet(1)->ActiveSet(false);
  EXPECT_EQ(FList->FirstActiveGet(true), FList->ItemGet(0));
  EXPECT_EQ(FList->Indices_Connected(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(FList->CountConnected(), 2);
  FList->ItemGet(1)->ActiveSet(true);
  EXPECT_TRUE(FList->ActiveAll());  // unconnected inactive channels do not count

  // Nothing connected: nothing found, nothing changed.
  FList->SpeakerPositionsSet(TSpeakerPositions());
  for (int32_t i = 0; i < 4; ++i) FList->ItemGet(i)->ActiveSet(false);
  EXPECT_EQ(FList->FirstActiveGet(true), nullptr);
  EXPECT_EQ(FList->LastActiveGet(true), nullptr);
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(FList->ItemGet(i)->Active());
  EXPECT_TRUE(FList->IsEmpty());
}

TEST_F(SoundcardDeviceChannelsTest, EmptyAndMissingLists) {
  ChannelsMake(3, 0);
  EXPECT_FALSE(FList->ActiveAll());
  EXPECT_TRUE(FList->IsEmpty());
  EXPECT_EQ(FList->FirstActiveGet(true), nullptr);

  struct TCase {
    const TSoundcardDeviceChannels* List;
    int32_t Index;
    const char* Caption;
  };
  TSoundcardDeviceChannels* empty = FList.get();
  const TCase cases[] = {{empty, -1, "<All>"}, {empty, 0, "<None>"}, {nullptr, 0, "(n/a)"}};
  for (const TCase& c : cases) EXPECT_EQ(TSoundcardDeviceChannels::CaptionOf(c.List, c.Index), c.Caption);
  EXPECT_EQ(TSoundcardDeviceChannels::CountOf(nullptr), 0);
  EXPECT_EQ(TSoundcardDeviceChannels::CountConnectedOf(nullptr), 0);
  EXPECT_TRUE(TSoundcardDeviceChannels::Indices_ActiveOf(nullptr).empty());
  EXPECT_TRUE(TSoundcardDeviceChannels::Indices_ConnectedOf(nullptr).empty());
  EXPECT_FALSE(TSoundcardDeviceChannel::ConnectedOf(nullptr));

  ChannelsMake(3, 2);
  EXPECT_EQ(FList->CaptionOf(1), "Right");
  EXPECT_EQ(FList->CaptionOf(-1), "<All>");
  try {
    FList->ItemGet(2);
    ADD_FAILURE() << "no error past the list";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: 2");
  }
  EXPECT_THROW(FList->ItemGet(-1), EListError);
  EXPECT_THROW(FList->CaptionOf(5), EListError);
}

TEST_F(SoundcardDeviceChannelsTest, IndicesOfAddedChannels) {
  ChannelsMake(15, 2);
  // Channels made for the list but not yet in it take the next index when added.
  TSoundcardDeviceChannel* third = Create<TSoundcardDeviceChannel>(FList.get());
  TSoundcardDeviceChannel* fourth = Create<TSoundcardDeviceChannel>(FList.get());
  EXPECT_EQ(fourth->ChannelIndex(), 2);
  EXPECT_EQ(FList->Add(third)->ChannelIndex(), 2);
  EXPECT_EQ(FList->Add(fourth)->ChannelIndex(), 3);
  EXPECT_EQ(FList->ItemGet(2)->Name(), "Front center");
  EXPECT_EQ(FList->ItemGet(3)->Name(), "Low frequency");
  // A channel without a list keeps -1 and is never connected.
  std::unique_ptr<TSoundcardDeviceChannel> loose(Create<TSoundcardDeviceChannel>(nullptr));
  EXPECT_EQ(loose->ChannelIndex(), -1);
  EXPECT_FALSE(loose->Connected());
  EXPECT_TRUE(loose->Active());
  EXPECT_EQ(loose->Name(), "#1");  // index -1 meets position 0 of an empty mask
  // -1 stands for the channel's own position.
  FList->ItemGet(1)->ChannelIndexSet(7);
  FList->ItemGet(1)->ChannelIndexSet(-1);
  EXPECT_EQ(FList->ItemGet(1)->ChannelIndex(), 1);
  FList->Clear();
  EXPECT_EQ(FList->Count(), 0);
  EXPECT_EQ(FList->AddNew()->ChannelIndex(), 0);
}

// The file keeps each channel's index and nothing of the session (Active,
// Color) or of what follows from the mask (Connected, Name).
TEST_F(SoundcardDeviceChannelsTest, StorageKeepsChannelIndicesOnly) {
  ChannelsMake(63, 3);
  FList->ItemGet(1)->ActiveSet(false);
  FList->ItemGet(2)->ColorSet(clRed);
  FList->ItemGet(2)->ChannelIndexSet(4);
  TPlainText text;
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, FList.get(), "Channels", "");
  }
  text.FormatAdjust();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  EXPECT_EQ(lines, (std::vector<std::string>{"Channels.0.ChannelIndex=0", "Channels.1.ChannelIndex=1",
                                             "Channels.2.ChannelIndex=4", "Channels.Count=3"}));

  // The mask is the device's to set once the list is read.
  std::unique_ptr<TSoundcardDeviceChannels> loaded(Create<TSoundcardDeviceChannels>(nullptr, nullptr));
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, loaded.get(), "Channels", "");
  }
  loaded->SpeakerPositionsSet(SpeakerPositionsFromMask(63));
  ASSERT_EQ(loaded->Count(), 3);
  EXPECT_EQ(loaded->ItemGet(2)->ChannelIndex(), 4);
  EXPECT_EQ(loaded->ItemGet(2)->Name(), "Rear left");
  EXPECT_TRUE(loaded->ItemGet(1)->Active());
}

TEST(SoundcardDeviceChannels, ModuleRegistersOnceAndItsTexts) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("SoundcardDeviceChannels", &SoundcardDeviceChannels_UnitRegister));
  std::unique_ptr<TSoundcardDeviceChannels> empty(Create<TSoundcardDeviceChannels>(nullptr, nullptr));
  EXPECT_EQ(ModuleTestTextShown("SChannelName_All", "<All>", "all", [&] { return empty->CaptionOf(-1); }), "all");
  EXPECT_EQ(ModuleTestTextShown("SChannelName_None", "<None>", "none", [&] { return empty->CaptionOf(0); }), "none");
}

}  // namespace
}  // namespace kyx
