#pragma once
// The channel list of a sound-card device: one TSoundcardDeviceChannel per
// channel of the device's streams, named and marked connected by the list's
// speaker positions (the channel mask of the device's selected sampling).
// Tools, setup frames and the measurement engine pick the active channels
// here.
//
//   auto* channels = Create<TSoundcardDeviceChannels>(device, TSoundcardDeviceChannel::ClassRef());
//   channels->SpeakerPositionsSet(SpeakerPositionsFromMask(63));   // 5.1
//   for (int i = 0; i < 6; ++i) channels->AddNew();                // ChannelIndex 0 ... 5
//   channels->ItemGet(3)->Name();                                   // "Low frequency"
//   channels->ActivateSingle(1);                                    // only channel 1 active
//
// Every channel follows the list's "SpeakerPositions" and announces
// "Connected" and "Name" when they change. The "...Of" forms accept a
// missing list or channel. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/SpeakerPositionsDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/Graphics.h"

namespace kyx {

class TSoundcardDeviceChannel;
class TSoundcardDeviceChannels;

// A class reference to TSoundcardDeviceChannel or a descendant: what a list
// needs to make its channels.
struct TSoundcardDeviceChannelClassRec {
  TClass (*ClassInfo)();
  // Constructs a channel of the class with AOwner and runs its AfterConstruction.
  TSoundcardDeviceChannel* (*Create)(TkyxPersistent* AOwner);
};
using TSoundcardDeviceChannelClass = const TSoundcardDeviceChannelClassRec*;

// The class reference of T (TSoundcardDeviceChannel or a descendant that
// can be constructed from its owner).
template <class T>
TSoundcardDeviceChannelClass SoundcardDeviceChannelClassOf() {
  static const TSoundcardDeviceChannelClassRec rec{
      &T::StaticClass, [](TkyxPersistent* AOwner) -> TSoundcardDeviceChannel* { return Create<T>(AOwner); }};
  return &rec;
}

// One channel. Stored: ChannelIndex. Active (default true) and Color are
// settings of the session, not written.
class TSoundcardDeviceChannel : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDeviceChannel, TkyxRTTI_Object_Default)
public:
  explicit TSoundcardDeviceChannel(TkyxPersistent* AOwner = nullptr);
  static TSoundcardDeviceChannelClass ClassRef();

  // The inherited sequence, then Active true without announcement. With an
  // owning list the channel follows the list's "SpeakerPositions".
  void AfterConstruction() override;

  bool Active() const { return FActive; }
  void ActiveSet(bool AValue);
  // -1 in a list stands for the channel's position in the list (or the
  // list's count when it is not listed yet).
  int32_t ChannelIndex() const { return FChannelIndex; }
  void ChannelIndexSet(int32_t AValue);
  TColor Color() const { return FColor; }
  void ColorSet(TColor AValue);

  // The list's mask has a position for this channel: false without a list
  // and for a negative index.
  bool Connected() const;
  static bool ConnectedOf(const TSoundcardDeviceChannel* AChannel);
  // The display name: the position's caption within the list's layout, or
  // "? " and the caption the index would have when the mask has no
  // position for it.
  std::string Name() const;
  // The owning list; nullptr without one, EInvalidCast when the owner is
  // something else.
  TSoundcardDeviceChannels* Owner() const;
  TSpeakerPosition SpeakerPosition() const;

  // Recomputes Connected and Name; each is announced when it differs from
  // the value last announced.
  void SpeakerPositionChanged(TObject* ASender);

protected:
  void DefaultsDefine() override;

private:
  friend class TSoundcardDeviceChannels;

  bool FActive = true;
  int32_t FChannelIndex = -1;
  TColor FColor = clBlack;
  bool FConnectedAnnounced = false;
  std::string FNameAnnounced;
};

// The channels of one device.
class TSoundcardDeviceChannels : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSoundcardDeviceChannels, TkyxRTTI_Object_Default)
public:
  // Without AItemClass the channels are TSoundcardDeviceChannel.
  explicit TSoundcardDeviceChannels(TkyxPersistent* AOwner = nullptr,
                                    TSoundcardDeviceChannelClass AItemClass = nullptr);
  ~TSoundcardDeviceChannels() override;

  // The channels; created on first use.
  TkyxRTTI_PersistentObjectList* Items() const;
  TSoundcardDeviceChannelClass ItemClass() const { return FItemClass; }

  TSpeakerPositions SpeakerPositions() const { return FSpeakerPositions; }
  void SpeakerPositionsSet(TSpeakerPositions AValue);

  int32_t Count() const;
  static int32_t CountOf(const TSoundcardDeviceChannels* AList);
  int32_t CountConnected() const;
  static int32_t CountConnectedOf(const TSoundcardDeviceChannels* AList);

  // EListError "List Index out of bounds: %d" outside the channels or
  // before any channel store exists.
  TSoundcardDeviceChannel* ItemGet(int32_t AIndex) const;
  // Gives AChannel the next index (unannounced) and appends it.
  TSoundcardDeviceChannel* Add(TSoundcardDeviceChannel* AChannel);
  // A new channel of the item class, appended; its ChannelIndex is its position.
  TSoundcardDeviceChannel* AddNew();
  // Removes and frees every channel.
  void Clear();

  void ActivateAll();
  // Only the channel AChannelIndex stays active. Every channel is switched
  // before any announces: then those that changed announce "Active", the
  // last first. Nothing for an index outside the channels.
  void ActivateSingle(int32_t AChannelIndex);
  // Every connected channel is active, and there is a channel.
  bool ActiveAll() const;
  bool ActiveExists() const;
  // The first (last) channel that is active and connected; when there is
  // none and AForceActivation, the first (last) connected channel is made
  // active and returned; else nullptr.
  TSoundcardDeviceChannel* FirstActiveGet(bool AForceActivation);
  TSoundcardDeviceChannel* LastActiveGet(bool AForceActivation);
  // Ascending indices of the channels that are active and connected / connected.
  std::vector<int32_t> Indices_Active() const;
  static std::vector<int32_t> Indices_ActiveOf(const TSoundcardDeviceChannels* AList);
  std::vector<int32_t> Indices_Connected() const;
  static std::vector<int32_t> Indices_ConnectedOf(const TSoundcardDeviceChannels* AList);
  // No channel is connected.
  bool IsEmpty() const;
  // -1: "<All>"; a channel's Name; "<None>" for an empty list; "(n/a)" without a list.
  std::string CaptionOf(int32_t AChannelIndex) const;
  static std::string CaptionOf(const TSoundcardDeviceChannels* AList, int32_t AChannelIndex);

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AItemIndex);
  TkyxRTTI_PersistentObjectList* ItemsForce();
  TSoundcardDeviceChannel* ActiveFind(bool AForceActivation, bool AFromLast);

  TSoundcardDeviceChannelClass FItemClass;
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  TSpeakerPositions FSpeakerPositions;
};

extern std::string SChannelName_All;
extern std::string SChannelName_None;

// Registers the module "SoundcardDeviceChannels" (group 2), whose start
// registers its two texts with the localizer. Calling it again registers
// nothing more.
void SoundcardDeviceChannels_UnitRegister();

}  // namespace kyx
