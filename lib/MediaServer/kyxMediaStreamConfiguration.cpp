/*
 * Keeps the flag array, the ascending list of active indices and the first active index in step by
 * rebuilding all three together. Edits by flags, single channel, count or mask end in
 * ContentReplace, which draws a new id. Text is parsed into a temporary configuration and adopted
 * through Synchronize, which copies the source's id instead. Both routes finish in IdSet, where
 * the change is announced.
 */
#include "lib/MediaServer/kyxMediaStreamConfiguration.h"

#include <algorithm>
#include <atomic>

#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Ids are taken across all configurations, so two configurations with the
// same non-zero id hold the same content.
std::atomic<int32_t> GChannelsConfigurationVersion{0};

// fetch_add returns the old value, so the first id is 1 and 0 stays with configurations that were
// never changed.
int32_t ChannelsConfigurationVersionNext() { return GChannelsConfigurationVersion.fetch_add(1) + 1; }

}  // namespace

TArrayOfBoolean ChannelMaskToActiveFlags(uint32_t AMask) {
  TArrayOfBoolean result;
  // The shifted mask becomes 0 past the highest set bit, which ends the flags there: mask 10 gives
  // off, on, off, on.
  for (uint32_t i = 0; i < 32; ++i)
    if ((AMask >> i) != 0) result.push_back(((AMask >> i) & 1u) != 0);
  return result;
}

KYX_IMPLEMENT_CLASS(TkyxChannelsConfiguration) {}

TkyxChannelsConfiguration::TkyxChannelsConfiguration() = default;

void TkyxChannelsConfiguration::VersionCounterReset() { GChannelsConfigurationVersion.store(0); }

TArrayOfBoolean TkyxChannelsConfiguration::SingleChannelActiveOf(int32_t AChannel) {
  if (AChannel < 0) RaiseRangeError();
  TArrayOfBoolean result(size_t(AChannel) + 1, false);
  result[size_t(AChannel)] = true;
  return result;
}

bool TkyxChannelsConfiguration::IsChannelActive(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ChannelCount()) return false;
  return FChannelActive[size_t(AIndex)];
}

void TkyxChannelsConfiguration::ContentReplace(const TArrayOfBoolean& AFlags) {
  std::vector<int32_t> active;
  for (size_t i = 0; i < AFlags.size(); ++i)
    if (AFlags[i]) active.push_back(int32_t(i));
  int32_t first = active.empty() ? -1 : active.front();
  FChannelActive = AFlags;
  FChannelsActive = std::move(active);
  FFirstActiveChannel = first;
  IdSet(ChannelsConfigurationVersionNext());
}

bool TkyxChannelsConfiguration::Update(const TArrayOfBoolean& AFlags) {
  // Length counts too: an extra inactive channel at the end is a change.
  if (AFlags == FChannelActive) return false;
  ContentReplace(AFlags);
  return true;
}

bool TkyxChannelsConfiguration::UpdateChannel(int32_t AIndex, bool AActive) {
  // Out of range reads as inactive, so switching off a channel beyond the end neither extends the
  // array nor takes an id.
  if (IsChannelActive(AIndex) == AActive) return false;
  // Only a negative index with AActive reaches here out of range.
  if (AIndex < 0) RaiseRangeError();
  // Never shortens the array; with 2 channels, activating index 4 gives 5 flags, with 2 and 3 off.
  TArrayOfBoolean flags(std::max(size_t(AIndex) + 1, FChannelActive.size()), false);
  std::copy(FChannelActive.begin(), FChannelActive.end(), flags.begin());
  flags[size_t(AIndex)] = AActive;
  ContentReplace(flags);
  return true;
}

bool TkyxChannelsConfiguration::UpdateDefault(int32_t ACount, bool AActive) {
  if (ACount <= 0) return false;
  return Update(TArrayOfBoolean(size_t(ACount), AActive));
}

void TkyxChannelsConfiguration::FromMaskLoad(uint32_t AMask) { Update(ChannelMaskToActiveFlags(AMask)); }

uint32_t TkyxChannelsConfiguration::ToMask() const {
  uint32_t result = 0;
  // Indices wrap, so 1 and 33 share bit 1 and the shift stays below 32.
  for (int32_t index : FChannelsActive) result |= uint32_t(1) << (uint32_t(index) & 31u);
  return result;
}

void TkyxChannelsConfiguration::FromStringLoad(std::string_view AText) {
  if (AText == ToString()) return;
  // The listed indices are gathered on a configuration of their own, so a
  // failing item leaves this one as it was.
  TkyxChannelsConfiguration listed;
  // Empty items are left out, so "1,,3" and "1,3," read as "1,3".
  for (const std::string& item : StringSplitByChars(AText, ",")) {
    int32_t index = StrToInt(item);
    if (index > ChannelIndexMax) throw EConvertError("'" + item + "' is not a valid integer value");
    // A repeated index is a no-op here. Each new one draws an id, and the last drawn is the one
    // adopted below.
    listed.UpdateChannel(index, true);
  }
  Synchronize(&listed);
}

std::string TkyxChannelsConfiguration::ToString() const {
  std::string result;
  for (int32_t index : FChannelsActive) {
    if (!result.empty()) result += ',';
    result += IntToStr(index);
  }
  return result;
}

bool TkyxChannelsConfiguration::Synchronize(const TkyxChannelsConfiguration* ASource) {
  if (ASource == nullptr || ASource->FId_ == FId_) return false;
  FFirstActiveChannel = ASource->FFirstActiveChannel;
  FChannelActive = ASource->FChannelActive;
  FChannelsActive = ASource->FChannelsActive;
  // Sharing the source's id makes a repeated Synchronize return false until either side changes.
  IdSet(ASource->FId_);
  return true;
}

void TkyxChannelsConfiguration::IdSet(int32_t AId) {
  // Callers must bring a different id; it is stored before the event so the handler reads the new
  // one.
  KYX_ASSERT(AId != FId_);
  FId_ = AId;
  if (FOnUpdated.Assigned()) FOnUpdated(this);
}

}  // namespace kyx
