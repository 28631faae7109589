#pragma once
// The active channels of a multichannel stream: a flag per channel index,
// the ascending list of active indices and a version id that changes with
// every change of content, convertible from and to a 32-bit channel mask and
// a text of indices such as "0,1,3".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"

namespace kyx {

using TArrayOfBoolean = std::vector<bool>;

// Flags of the channels of AMask: element i is bit i; the length is the
// position of the highest set bit plus one (empty for 0).
TArrayOfBoolean ChannelMaskToActiveFlags(uint32_t AMask);

class TkyxChannelsConfiguration : public TObject {
  KYX_DECLARE_CLASS(TkyxChannelsConfiguration, TObject)

public:
  // The highest channel index a text may list; larger ones would only build
  // huge flag arrays for a channel that no stream carries.
  static constexpr int32_t ChannelIndexMax = 255;

  TkyxChannelsConfiguration();

  // AChannel + 1 flags, only the one at AChannel set; a negative channel
  // raises ERangeError.
  static TArrayOfBoolean SingleChannelActiveOf(int32_t AChannel);

  // False outside 0 .. ChannelCount - 1.
  bool IsChannelActive(int32_t AIndex) const;
  // Each returns whether the content changed; a change takes a fresh id and
  // fires OnUpdated once, after the content is in place.
  bool Update(const TArrayOfBoolean& AFlags);
  // A negative index with AActive raises ERangeError and changes nothing.
  bool UpdateChannel(int32_t AIndex, bool AActive);
  // ACount channels all on or all off; ACount <= 0 changes nothing.
  bool UpdateDefault(int32_t ACount, bool AActive);
  void FromMaskLoad(uint32_t AMask);
  // Bit (index mod 32) of every active index.
  uint32_t ToMask() const;
  // Indices separated by commas, empty items ignored. A text equal to
  // ToString changes nothing; any other takes exactly the listed indices
  // with a fresh id (an empty list gives id 0). An item that is no integer,
  // or names an index above ChannelIndexMax, raises EConvertError; a
  // negative index ERangeError; either leaves the configuration unchanged.
  void FromStringLoad(std::string_view AText);
  // The active indices joined by "," ("" when none).
  std::string ToString() const;
  // Takes over ASource's content and id when the ids differ (contents are
  // not compared); nullptr changes nothing.
  bool Synchronize(const TkyxChannelsConfiguration* ASource);

  int32_t ActiveCount() const { return int32_t(FChannelsActive.size()); }
  int32_t ChannelCount() const { return int32_t(FChannelActive.size()); }
  const std::vector<int32_t>& ChannelsActive() const { return FChannelsActive; }
  int32_t FirstActiveChannel() const { return FFirstActiveChannel; }
  int32_t Id() const { return FId_; }
  TNotifyEvent OnUpdated() const { return FOnUpdated; }
  void OnUpdatedSet(TNotifyEvent AValue) { FOnUpdated = AValue; }

  // The process-wide version counter back to 0, as at program start.
  static void VersionCounterReset();

private:
  void ContentReplace(const TArrayOfBoolean& AFlags);
  void IdSet(int32_t AId);

  TArrayOfBoolean FChannelActive;
  std::vector<int32_t> FChannelsActive;
  int32_t FFirstActiveChannel = -1;
  int32_t FId_ = 0;
  TNotifyEvent FOnUpdated;
};

}  // namespace kyx
