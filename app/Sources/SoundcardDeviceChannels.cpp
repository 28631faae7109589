/*
 * Keeps the channels of a sound device and works out, from the list's speaker positions, what each
 * channel is called and whether it is connected. A channel holds its index, colour and active
 * flag, while its name and connection are computed at each read through its owning list. A change
 * of the list's speaker positions reaches the channels by the notification they subscribe to when
 * constructed, and they then announce what came out different. The queries and activation methods
 * treat a channel as usable only when it is both active and connected, since channels start out
 * active even where the layout has no place for them.
 */
#include "app/Sources/SoundcardDeviceChannels.h"

#include "app/Sources/ApplicationDefs.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SChannelName_All = "<All>";
std::string SChannelName_None = "<None>";

namespace {

const char* const CChannelNameUnavailable = "(n/a)";

void SoundcardDeviceChannels_Initialize() {
  // The addresses are registered, not the texts, and CaptionOf reads the variables at each call,
  // so a text replaced later shows at the next caption.
  ModuleTextsRegister({{"SChannelName_All", &SChannelName_All}, {"SChannelName_None", &SChannelName_None}});
}

}  // namespace

// --- TSoundcardDeviceChannel -------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDeviceChannel) {
  b.Prop("Active", &TSoundcardDeviceChannel::Active, &TSoundcardDeviceChannel::ActiveSet).Stored(false);
  b.Prop("ChannelIndex", &TSoundcardDeviceChannel::ChannelIndex, &TSoundcardDeviceChannel::ChannelIndexSet);
  b.Prop("Color", &TSoundcardDeviceChannel::Color, &TSoundcardDeviceChannel::ColorSet).Stored(false);
  // Connected and Name have no setter: both follow from ChannelIndex and the owner's speaker
  // positions.
  b.Prop("Connected", &TSoundcardDeviceChannel::Connected).Stored(false);
  b.Prop("Name", &TSoundcardDeviceChannel::Name).Stored(false);
}

TSoundcardDeviceChannel::TSoundcardDeviceChannel(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TSoundcardDeviceChannelClass TSoundcardDeviceChannel::ClassRef() {
  return SoundcardDeviceChannelClassOf<TSoundcardDeviceChannel>();
}

void TSoundcardDeviceChannel::DefaultsDefine() {
  inherited::DefaultsDefine();
  DefaultSet("ChannelIndex", -1);
  DefaultSet("Active", true);
}

void TSoundcardDeviceChannel::AfterConstruction() {
  inherited::AfterConstruction();
  FActive = true;
  // Owner() throws for an owner that is not a channel list, so constructing a channel under such
  // an owner fails here.
  if (TSoundcardDeviceChannels* list = Owner()) {
    // Only the starting value for the comparison in SpeakerPositionChanged; Connected() computes
    // its answer and does not read this field.
    FConnectedAnnounced = false;
    list->ChangeNotificationsGet()->Add({"SpeakerPositions"},
                                        TNotifyEvent::Of(this, &TSoundcardDeviceChannel::SpeakerPositionChanged));
  } else {
    FConnectedAnnounced = true;
  }
}

void TSoundcardDeviceChannel::ActiveSet(bool AValue) { PropertyUpdate("Active", FActive, AValue); }

void TSoundcardDeviceChannel::ChannelIndexSet(int32_t AValue) {
  // Resolved before PropertyUpdate, so the value compared and announced is the real position.
  // Without a list, -1 is kept as it is.
  if (AValue == -1) {
    if (TSoundcardDeviceChannels* list = Owner()) {
      TkyxRTTI_PersistentObjectList* items = list->Items();
      AValue = items->IndexOf(this);
      // AddNew constructs a channel before appending it, so at that time it is not found. The
      // count is then the position it is about to take: with 3 channels listed it gets 3.
      if (AValue < 0) AValue = items->CountGet();
    }
  }
  PropertyUpdate("ChannelIndex", FChannelIndex, AValue);
}

void TSoundcardDeviceChannel::ColorSet(TColor AValue) { PropertyUpdate("Color", FColor, AValue); }

TSoundcardDeviceChannels* TSoundcardDeviceChannel::Owner() const {
  TkyxPersistent* owner = inherited::Owner();
  if (owner == nullptr) return nullptr;
  // A missing owner is a normal state and gives nullptr above; an owner of another class is a
  // programming error and must not pass for "no list".
  auto* list = dynamic_cast<TSoundcardDeviceChannels*>(owner);
  if (list == nullptr) throw EInvalidCast("Invalid class typecast");
  return list;
}

TSpeakerPosition TSoundcardDeviceChannel::SpeakerPosition() const {
  const TSoundcardDeviceChannels* list = Owner();
  const uint32_t mask = list != nullptr ? SpeakerPositionsToMask(list->SpeakerPositions()) : 0;
  return SpeakerPositionByIndexGet(FChannelIndex, mask);
}

bool TSoundcardDeviceChannel::Connected() const {
  const TSoundcardDeviceChannels* list = Owner();
  if (list == nullptr || FChannelIndex < 0) return false;
  const uint32_t mask = SpeakerPositionsToMask(list->SpeakerPositions());
  const TSpeakerPosition position = SpeakerPositionByIndexGet(FChannelIndex, mask);
  // The range test comes first so that the shift never uses a value that is no position. With mask
  // 63, position 3 gives 1 << 3 = 8, and 63 & 8 is not zero, so the channel is connected.
  return position < CSpeakerPositionCount && (mask & (uint32_t(1) << position)) != 0;
}

bool TSoundcardDeviceChannel::ConnectedOf(const TSoundcardDeviceChannel* AChannel) {
  return AChannel != nullptr && AChannel->Connected();
}

std::string TSoundcardDeviceChannel::Name() const {
  const TSoundcardDeviceChannels* list = Owner();
  const uint32_t mask = list != nullptr ? SpeakerPositionsToMask(list->SpeakerPositions()) : 0;
  const TSpeakerPosition position = SpeakerPositionByIndexGet(FChannelIndex, mask);
  // With no position in the mask, the number of channels in the list stands in for the layout when
  // choosing the caption; without a list that number is 0.
  if (position == CSpeakerPositionNone)
    return "? " + SpeakerPositionCaption(TSoundcardDeviceChannels::CountOf(list), FChannelIndex);
  return SpeakerPositionCaptionInMask(mask, position);
}

// Both values are computed, so no setter can notice a change; the fields keep the last announced
// results to compare with.
void TSoundcardDeviceChannel::SpeakerPositionChanged(TObject*) {
  PropertyUpdate("Connected", FConnectedAnnounced, Connected());
  PropertyUpdate("Name", FNameAnnounced, Name());
}

// --- TSoundcardDeviceChannels ------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardDeviceChannels) {
  b.Prop("Items", &TSoundcardDeviceChannels::Items);
  b.Prop("SpeakerPositions", &TSoundcardDeviceChannels::SpeakerPositions,
         &TSoundcardDeviceChannels::SpeakerPositionsSet)
      .Stored(false);
}

TSoundcardDeviceChannels::TSoundcardDeviceChannels(TkyxPersistent* AOwner, TSoundcardDeviceChannelClass AItemClass)
    : TkyxRTTI_Object_Default(AOwner),
      FItemClass(AItemClass != nullptr ? AItemClass : TSoundcardDeviceChannel::ClassRef()) {}

TSoundcardDeviceChannels::~TSoundcardDeviceChannels() { delete FItems; }

// Given to the item list as its way to make a new item, so those channels have the same class as
// the ones from AddNew. The index is not used.
TkyxRTTI_Object_Default* TSoundcardDeviceChannels::ItemCreate(TkyxPersistent* AOwner, int32_t) {
  return FItemClass->Create(AOwner);
}

TkyxRTTI_PersistentObjectList* TSoundcardDeviceChannels::ItemsForce() {
  if (FItems == nullptr)
    FItems = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSoundcardDeviceChannels::ItemCreate));
  return FItems;
}

TkyxRTTI_PersistentObjectList* TSoundcardDeviceChannels::Items() const {
  // Made on first use, also by readers (the storage reads the property).
  return const_cast<TSoundcardDeviceChannels*>(this)->ItemsForce();
}

// The channels subscribe to this property name in AfterConstruction; renaming it in one place only
// would stop them from updating Connected and Name.
void TSoundcardDeviceChannels::SpeakerPositionsSet(TSpeakerPositions AValue) {
  PropertyUpdateT("SpeakerPositions", FSpeakerPositions, AValue);
}

// Reads the field instead of Items(), so that asking for the count does not create the list.
int32_t TSoundcardDeviceChannels::Count() const { return FItems != nullptr ? FItems->CountGet() : 0; }

int32_t TSoundcardDeviceChannels::CountOf(const TSoundcardDeviceChannels* AList) {
  return AList != nullptr ? AList->Count() : 0;
}

int32_t TSoundcardDeviceChannels::CountConnected() const {
  int32_t result = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->Connected()) ++result;
  return result;
}

int32_t TSoundcardDeviceChannels::CountConnectedOf(const TSoundcardDeviceChannels* AList) {
  return AList != nullptr ? AList->CountConnected() : 0;
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::ItemGet(int32_t AIndex) const {
  if (FItems == nullptr || AIndex < 0 || AIndex >= FItems->CountGet())
    throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  // The cast is unchecked: everything put into the list, also through Items(), must be a
  // TSoundcardDeviceChannel.
  return static_cast<TSoundcardDeviceChannel*>(FItems->ItemTGet(AIndex));
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::Add(TSoundcardDeviceChannel* AChannel) {
  TkyxRTTI_PersistentObjectList* items = ItemsForce();
  // Unannounced: the channel announces when it joins the list.
  AChannel->FChannelIndex = items->CountGet();
  // The index was taken before the append, so it equals the position the channel gets here. Any
  // index the channel had before is overwritten.
  items->Add(AChannel);
  return AChannel;
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::AddNew() {
  // The list must be the owner already at construction: the channel subscribes to its speaker
  // positions there and resolves an index of -1 against it.
  TSoundcardDeviceChannel* channel = FItemClass->Create(this);
  try {
    ItemsForce()->Add(channel);
  } catch (...) {
    // A failed append leaves the channel outside the list, so it is freed here before the error
    // goes on.
    delete channel;
    throw;
  }
  return channel;
}

void TSoundcardDeviceChannels::Clear() {
  if (FItems != nullptr) FItems->Clear();
}

void TSoundcardDeviceChannels::ActivateAll() {
  // Unlike ActivateSingle, each channel announces at once, while later ones may still be inactive.
  // Channels that are not connected are switched on too.
  for (int32_t i = 0; i < Count(); ++i) ItemGet(i)->ActiveSet(true);
}

void TSoundcardDeviceChannels::ActivateSingle(int32_t AChannelIndex) {
  // This also covers -1, which CaptionOf shows as all channels: it changes nothing here.
  if (AChannelIndex < 0 || AChannelIndex >= Count()) return;
  std::vector<TSoundcardDeviceChannel*> switched;
  try {
    for (int32_t i = 0; i < Count(); ++i) {
      TSoundcardDeviceChannel* channel = ItemGet(i);
      const bool active = i == AChannelIndex;
      if (channel->Active() == active) continue;
      // Locked before the switch, so that no handler runs while two channels, or none, are active.
      // With three active channels and index 1, channels 0 and 2 are locked and switched off, then
      // announced as 2, 0.
      channel->PropertyChangeNotifications()->Lock();
      switched.push_back(channel);
      channel->ActiveSet(active);
    }
  } catch (...) {
    // Only the locks are undone; channels already switched keep their new state.
    for (TSoundcardDeviceChannel* channel : switched) channel->PropertyChangeNotifications()->Unlock();
    throw;
  }
  // A handler that throws must not leave the channels not yet announced
  // locked: unlock them unannounced, then pass the failure on.
  auto it = switched.rbegin();
  try {
    for (; it != switched.rend(); ++it) {
      (*it)->PropertyChangeNotifications()->Unlock();
      (*it)->PropertyChanged(*it, "Active");
    }
  } catch (...) {
    // The channel whose handler threw was unlocked just before its announcement, so the unlocking
    // starts with the one after it.
    for (++it; it != switched.rend(); ++it) (*it)->PropertyChangeNotifications()->Unlock();
    throw;
  }
}

bool TSoundcardDeviceChannels::ActiveAll() const {
  if (Count() == 0) return false;
  for (int32_t i = 0; i < Count(); ++i) {
    const TSoundcardDeviceChannel* channel = ItemGet(i);
    // Channels that are not connected are passed over, so a list with channels but none connected
    // answers true.
    if (channel->Connected() && !channel->Active()) return false;
  }
  return true;
}

bool TSoundcardDeviceChannels::ActiveExists() const {
  // Casting const away is harmless because without forced activation ActiveFind returns before it
  // would change a channel.
  return const_cast<TSoundcardDeviceChannels*>(this)->FirstActiveGet(false) != nullptr;
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::ActiveFind(bool AForceActivation, bool AFromLast) {
  const int32_t count = Count();
  // Maps a step to an index from either end: with 6 channels, step 0 is index 0, or 5 when
  // searching from the last.
  auto channelAt = [&](int32_t AStep) { return ItemGet(AFromLast ? count - 1 - AStep : AStep); };
  for (int32_t step = 0; step < count; ++step) {
    TSoundcardDeviceChannel* channel = channelAt(step);
    if (channel->Active() && channel->Connected()) return channel;
  }
  if (!AForceActivation) return nullptr;
  for (int32_t step = 0; step < count; ++step) {
    TSoundcardDeviceChannel* channel = channelAt(step);
    if (channel->Connected()) {
      // The first pass found no usable channel, so this one was inactive. The others are left
      // alone, including any that are active but not connected.
      channel->ActiveSet(true);
      return channel;
    }
  }
  return nullptr;
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::FirstActiveGet(bool AForceActivation) {
  return ActiveFind(AForceActivation, false);
}

TSoundcardDeviceChannel* TSoundcardDeviceChannels::LastActiveGet(bool AForceActivation) {
  return ActiveFind(AForceActivation, true);
}

std::vector<int32_t> TSoundcardDeviceChannels::Indices_Active() const {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < Count(); ++i) {
    const TSoundcardDeviceChannel* channel = ItemGet(i);
    // The result holds positions in the list, fit for ItemGet, not the channels' ChannelIndex,
    // which can be set to differ.
    if (channel->Active() && channel->Connected()) result.push_back(i);
  }
  return result;
}

std::vector<int32_t> TSoundcardDeviceChannels::Indices_ActiveOf(const TSoundcardDeviceChannels* AList) {
  return AList != nullptr ? AList->Indices_Active() : std::vector<int32_t>();
}

std::vector<int32_t> TSoundcardDeviceChannels::Indices_Connected() const {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->Connected()) result.push_back(i);
  return result;
}

std::vector<int32_t> TSoundcardDeviceChannels::Indices_ConnectedOf(const TSoundcardDeviceChannels* AList) {
  return AList != nullptr ? AList->Indices_Connected() : std::vector<int32_t>();
}

// Differs from Count() == 0: a list whose channels are all unconnected is empty here, though
// CaptionOf still names them.
bool TSoundcardDeviceChannels::IsEmpty() const { return CountConnected() == 0; }

std::string TSoundcardDeviceChannels::CaptionOf(int32_t AChannelIndex) const { return CaptionOf(this, AChannelIndex); }

std::string TSoundcardDeviceChannels::CaptionOf(const TSoundcardDeviceChannels* AList, int32_t AChannelIndex) {
  // Tested first, so -1 gives the text for all channels even without a list. In a list that has
  // channels, any other index outside it ends in the EListError of ItemGet.
  if (AChannelIndex == -1) return SChannelName_All;
  if (AList == nullptr) return CChannelNameUnavailable;
  if (AList->Count() == 0) return SChannelName_None;
  return AList->ItemGet(AChannelIndex)->Name();
}

// The two texts hold their built-in values from program start, so captions work before this module
// is started.
void SoundcardDeviceChannels_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("SoundcardDeviceChannels"))
    units->UnitRegister("SoundcardDeviceChannels", &SoundcardDeviceChannels_Initialize, nullptr, 2, false);
}

}  // namespace kyx
