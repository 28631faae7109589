/*
 * Turns the limits a driver reports for a data range into concrete formats to try, and remembers
 * which of them worked. StreamFormatOptionsBuild combines candidate rates, sample widths and
 * channel counts into a tree: a stream-format option holds data-range options, which hold tag
 * options. The Force functions find a node or create it, so building from further ranges extends
 * the tree without duplicates. Availability and acceptance are asked from the top down, while
 * ConnectCommandUpdate starts at a tag and works up through its parents, each filling its part of
 * the command. A tag's status changes through VerificationBegin and VerificationEnd and decides
 * whether it is offered again.
 */
#include "lib/KS/ksPinFormatOptions.h"

#include <algorithm>
#include <iterator>

#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The rates a range is offered at besides its own limits, in ascending order.
constexpr uint32_t CksPinFormatOptions_SampleRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

// The extensible layouts tried for a channel count, in this order; a count
// none of them has gets the first c speaker positions.
constexpr uint32_t CksPinFormatOptions_ChannelMasks[] = {0x4, 0x1, 0x3, 0xB, 0x33, 0x107, 0xF, 0x3F, 0x60F, 0xFF, 0x63F};

// Drivers report an unknown channel limit as all bits set.
constexpr uint32_t CksPinFormatOptions_ChannelsUnknown = 0xFFFFFFFF;
// Equals the number of bits in a channel mask, so every count derived from an unknown limit still
// has a mask of its own.
constexpr uint32_t CksPinFormatOptions_ChannelsUnknownTakenAs = 32;

// The first c speaker positions; a mask holds no more than 32.
uint32_t ksPinFormatOptions_ChannelMaskOfCount(uint16_t AChannelCount) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. A count of 10 gives
  // 0x3FF. A count of 0 would give an empty mask, which the tag record's Create refuses.
  return AChannelCount >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << AChannelCount) - 1;
}

}  // namespace

KYX_ENUM_TYPEINFO(TkyxKSFilterPinStreamFormatTagOptionStatus, "kyxsftosNotAttempted", "kyxsftosVerificationStarted",
                  "kyxsftosVerificationSucceeded", "kyxsftosVerificationFailed")

// --- Stream-format option ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatOption) {
  // The three numbers have no setters because they are the key by which StreamFormatOptionForce
  // recognises an option.
  b.Prop("BitsPerSample", &TkyxKSFilterPinStreamFormatOption::BitsPerSample);
  b.Prop("ChannelCount", &TkyxKSFilterPinStreamFormatOption::ChannelCount);
  b.Prop("SampleRate", &TkyxKSFilterPinStreamFormatOption::SampleRate);
  b.Prop("DataRanges", &TkyxKSFilterPinStreamFormatOption::DataRanges);
}

// Channel count and bits have the same type, so swapped arguments compile without complaint. The
// order is rate, channels, bits.
TkyxKSFilterPinStreamFormatOption::_tRecord TkyxKSFilterPinStreamFormatOption::_tRecord::Create(
    uint32_t ASampleRate, uint16_t AChannelCount, uint16_t ABitsPerSample) {
  _tRecord result;
  result.BitsPerSample = ABitsPerSample;
  result.ChannelCount = AChannelCount;
  result.SampleRate = ASampleRate;
  return result;
}

bool TkyxKSFilterPinStreamFormatOption::_tRecord::Equals(const _tRecord& AOther) const {
  return BitsPerSample == AOther.BitsPerSample && ChannelCount == AOther.ChannelCount &&
         SampleRate == AOther.SampleRate;
}

TkyxKSFilterPinStreamFormatOption::TkyxKSFilterPinStreamFormatOption(const _tRecord& AData)
    : FData(AData),
      FDataRanges(Create<TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatDataRangeOption>>(true)) {}

TkyxKSFilterPinStreamFormatOption::~TkyxKSFilterPinStreamFormatOption() { delete FDataRanges; }

std::string TkyxKSFilterPinStreamFormatOption::AsString() const {
  // 48000 Hz, 2 channels and 16 bits give "48000HzX2X16". The text is the first part of the id
  // under which the pin log stores a tag.
  return Format("%dHzX%dX%d", {FData.SampleRate, FData.ChannelCount, FData.BitsPerSample});
}

// ATarget is written only on a match, so a caller looping over a list keeps its hit while later
// items miss.
bool TkyxKSFilterPinStreamFormatOption::CompareSave(TkyxKSFilterPinStreamFormatOption* ASource,
                                                    TkyxKSFilterPinStreamFormatOption*& ATarget,
                                                    const _tRecord& ATo) {
  if (ASource == nullptr || !ASource->FData.Equals(ATo)) return false;
  ATarget = ASource;
  return true;
}

bool TkyxKSFilterPinStreamFormatOption::DataRangeCompareSave(TkyxKSFilterPinStreamFormatDataRangeOption* ASource,
                                                             TkyxKSFilterPinStreamFormatDataRangeOption*& ATarget,
                                                             const IRef<IkyxKSDataRange>& ATo) {
  // A null range matches nothing, so the caller sees it as not found rather than as an error.
  if (ASource == nullptr || !ATo || !ASource->DataRange()->MatchRange(ATo)) return false;
  ATarget = ASource;
  return true;
}

// Goes through the whole list instead of stopping at the first hit, so that the assertion at the
// end also catches a range entered twice. A null range finds nothing and then fails the assertion
// in the new option's constructor.
TkyxKSFilterPinStreamFormatDataRangeOption* TkyxKSFilterPinStreamFormatOption::DataRangeOptionForce(
    const IRef<IkyxKSDataRange>& ADataRange) {
  TkyxKSFilterPinStreamFormatDataRangeOption* found = nullptr;
  int32_t count = 0;
  for (TkyxKSFilterPinStreamFormatDataRangeOption* item : *FDataRanges)
    if (DataRangeCompareSave(item, found, ADataRange)) ++count;
  if (count == 0) {
    found = Create<TkyxKSFilterPinStreamFormatDataRangeOption>(this, ADataRange);
    // The lambda hands over the object made above, so found can still be returned after the list
    // has taken it.
    FDataRanges->AddNew([found] { return found; });
    count = 1;
  }
  KYX_ASSERT(count == 1 && found != nullptr);
  return found;
}

// Ranges the pin no longer reports are marked not ready rather than removed. Their tags keep their
// verification status and count again once the range returns. An empty array makes every range not
// ready.
void TkyxKSFilterPinStreamFormatOption::DataRangesReadyUpdate(const TArrayOfIkyxKSDataRange& ADataRanges) {
  for (TkyxKSFilterPinStreamFormatDataRangeOption* item : *FDataRanges) {
    bool ready = false;
    for (const IRef<IkyxKSDataRange>& range : ADataRanges)
      if (range && item->DataRange()->MatchRange(range)) {
        ready = true;
        break;
      }
    // Set once per item after the search, so a range that stays ready does not pass through false
    // on the way.
    item->ReadySet(ready);
  }
}

bool TkyxKSFilterPinStreamFormatOption::IsAvailableCheck() const {
  // One usable data range is enough; an option without ranges is not available.
  for (TkyxKSFilterPinStreamFormatDataRangeOption* item : *FDataRanges)
    if (item->IsAvailableCheck()) return true;
  return false;
}

bool TkyxKSFilterPinStreamFormatOption::Accept(TkyxSampleFormat ASampleFormat) const {
  for (TkyxKSFilterPinStreamFormatDataRangeOption* item : *FDataRanges)
    if (item->Accept(ASampleFormat)) return true;
  return false;
}

bool TkyxKSFilterPinStreamFormatOption::Filter_ChannelCountMatch(uint32_t AChannelCount) const {
  // Zero means any count. The argument is compared at its full 32 bits, so 65538 does not pass for
  // 2.
  return AChannelCount == 0 || AChannelCount == FData.ChannelCount;
}

bool TkyxKSFilterPinStreamFormatOption::Filter_SampleRateMatch(uint32_t ASampleRate__Hz) const {
  return ASampleRate__Hz == 0 || ASampleRate__Hz == FData.SampleRate;
}

void TkyxKSFilterPinStreamFormatOption::ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const {
  ACommand.wfx.Format.nSamplesPerSec = FData.SampleRate;
  ACommand.wfx.Format.nChannels = FData.ChannelCount;
  ACommand.wfx.Format.wBitsPerSample = FData.BitsPerSample;
  // Must follow the fields above, since the block size depends on channels and bits: 2 channels of
  // 16 bits make blocks of 4 bytes. An extensible tag changes the bits afterwards and repeats this
  // step.
  TWaveFormatExtensibleHelper(ACommand.wfx).BlockAlignUpdate();
}

// --- Data-range option -------------------------------------------------------------

TkyxKSFilterPinStreamFormatTagOptionRecord TkyxKSFilterPinStreamFormatTagOptionRecord::Create(
    uint32_t AChannelMask, uint16_t AContainerSizeInBits) {
  // The candidate functions never offer a channel count of 0, so the masks made while building
  // options are not empty.
  KYX_ASSERT(AChannelMask != 0);
  TkyxKSFilterPinStreamFormatTagOptionRecord result;
  result.ChannelMask = AChannelMask;
  result.ContainerSizeInBits = AContainerSizeInBits;
  return result;
}

bool TkyxKSFilterPinStreamFormatTagOptionRecord::Match(const TkyxKSFilterPinStreamFormatTagOptionRecord& AOther) const {
  return ChannelMask == AOther.ChannelMask && ContainerSizeInBits == AOther.ContainerSizeInBits;
}

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatDataRangeOption) {
  b.Prop("Ready", &TkyxKSFilterPinStreamFormatDataRangeOption::Ready,
         &TkyxKSFilterPinStreamFormatDataRangeOption::ReadySet);
  b.Prop("Tags", &TkyxKSFilterPinStreamFormatDataRangeOption::Tags);
}

TkyxKSFilterPinStreamFormatDataRangeOption::TkyxKSFilterPinStreamFormatDataRangeOption(
    TkyxKSFilterPinStreamFormatOption* AParent, const IRef<IkyxKSDataRange>& ADataRange)
    : TkyxKSFilterPinConnectCommandParameterT(AParent), FDataRange(ADataRange) {
  // The other methods use the range without a null check and rely on this.
  KYX_ASSERT(static_cast<bool>(ADataRange));
  FTags = Create<TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatTagOptionBase>>(true);
}

TkyxKSFilterPinStreamFormatDataRangeOption::~TkyxKSFilterPinStreamFormatDataRangeOption() { delete FTags; }

void TkyxKSFilterPinStreamFormatDataRangeOption::ReadySet(bool AValue) { PropertyUpdate("Ready", FReady, AValue); }

std::string TkyxKSFilterPinStreamFormatDataRangeOption::AsString() const {
  const std::string text = FDataRange->AsString();
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Removes CR LF pairs without putting a space in their place: "a", CR, LF, "b" becomes "ab". A
    // lone CR or LF is kept, and the length test stops a final CR from reading past the end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    result += text[i];
  }
  return result;
}

bool TkyxKSFilterPinStreamFormatDataRangeOption::IsAvailableCheck() const {
  // A range that is not ready hides all its tags, whatever their status.
  if (!FReady) return false;
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *FTags)
    if (tag->IsAvailableCheck()) return true;
  return false;
}

bool TkyxKSFilterPinStreamFormatDataRangeOption::Accept(TkyxSampleFormat ASampleFormat) const {
  if (!FReady) return false;
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *FTags)
    if (tag->Accept(ASampleFormat)) return true;
  return false;
}

// The pointer is key and kind in one: nullptr asks for the plain tag, a record for the extensible
// tag with that mask and container. As in DataRangeOptionForce, all tags are counted so that a
// duplicate trips the assertion.
TkyxKSFilterPinStreamFormatTagOptionBase* TkyxKSFilterPinStreamFormatDataRangeOption::TagForce(
    const TkyxKSFilterPinStreamFormatTagOptionRecord* AParameters) {
  TkyxKSFilterPinStreamFormatTagOptionBase* found = nullptr;
  int32_t count = 0;
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *FTags)
    if (tag->Match(AParameters)) {
      found = tag;
      ++count;
    }
  if (count == 0) {
    if (AParameters != nullptr)
      found = Create<TkyxKSFilterPinStreamFormatTagOption_Extensible>(this, *AParameters);
    else
      found = Create<TkyxKSFilterPinStreamFormatTagOption_Ex>(this);
    FTags->AddNew([found] { return found; });
    count = 1;
  }
  KYX_ASSERT(count == 1 && found != nullptr);
  return found;
}

void TkyxKSFilterPinStreamFormatDataRangeOption::ConnectCommandUpdate(
    TkyxKSFilterPinIO_ConnectionFormat& ACommand) const {
  const TKSDATAFORMAT range = FDataRange->DataGet();
  // Only the three identifying GUIDs come from the range; its other fields describe the range
  // itself and not a single format.
  ACommand.df.MajorFormat = range.MajorFormat;
  ACommand.df.SubFormat = range.SubFormat;
  ACommand.df.Specifier = range.Specifier;
  ACommand.df.Flags = 0;
  ACommand.df.Reserved = 0;
  // Runs before the parent fills in rate, channels and bits. Of the wave format only what the tag
  // option wrote is set by now, which is why both tag classes write wFormatTag and cbSize before
  // they call up to here.
  KSDataFormatWaveSizeSet(ACommand.df, ACommand.wfx.Format);
  FParent->ConnectCommandUpdate(ACommand);
}

// --- Tag options -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOptionBase) {
  b.Prop("LastResult", &TkyxKSFilterPinStreamFormatTagOptionBase::LastResult);
  b.Prop("Status", &TkyxKSFilterPinStreamFormatTagOptionBase::Status,
         &TkyxKSFilterPinStreamFormatTagOptionBase::StatusSet);
}

TkyxKSFilterPinStreamFormatTagOptionBase::TkyxKSFilterPinStreamFormatTagOptionBase(
    TkyxKSFilterPinStreamFormatDataRangeOption* AParent)
    : TkyxKSFilterPinConnectCommandParameterT(AParent) {}

void TkyxKSFilterPinStreamFormatTagOptionBase::StatusSet(TkyxKSFilterPinStreamFormatTagOptionStatus AValue) {
  // The pin log listens for this property name. Setting FStatus directly would leave the change
  // unrecorded.
  PropertyUpdate("Status", FStatus, AValue);
}

bool TkyxKSFilterPinStreamFormatTagOptionBase::IsAvailableCheck() const {
  // Leaves two usable states: not attempted and succeeded. A tag under verification is held back
  // too, so it is not picked a second time meanwhile.
  return !StatusCheck(kyxsftosVerificationStarted) && !StatusCheck(kyxsftosVerificationFailed);
}

bool TkyxKSFilterPinStreamFormatTagOptionBase::Accept(TkyxSampleFormat ASampleFormat) const {
  return IsAvailableCheck() && SampleFormatMatch(ASampleFormat);
}

// Every begin needs a VerificationEnd. Without one the tag stays in the started state and
// IsAvailableCheck keeps refusing it.
void TkyxKSFilterPinStreamFormatTagOptionBase::VerificationBegin() { StatusSet(kyxsftosVerificationStarted); }

void TkyxKSFilterPinStreamFormatTagOptionBase::VerificationEnd(HRESULT AResult) {
  // Must precede the status change, because a listener told of the new status reads LastResult
  // during that call.
  FLastResult = AResult;
  // ERROR_NO_MATCH and ERROR_NO_SYSTEM_RESOURCES put the tag back to not attempted, so it stays
  // available for another try. Any other failure rules it out until a new verification changes its
  // status.
  if (SUCCEEDED(AResult))
    StatusSet(kyxsftosVerificationSucceeded);
  else if (AResult == HResultFromWin32(ERROR_NO_MATCH) || AResult == HResultFromWin32(ERROR_NO_SYSTEM_RESOURCES))
    StatusSet(kyxsftosNotAttempted);
  else
    StatusSet(kyxsftosVerificationFailed);
}

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOption_Ex) {}

void TkyxKSFilterPinStreamFormatTagOption_Ex::ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const {
  // The plain header has no room for a GUID, so the sub-format must be expressed as a 16-bit tag;
  // the PCM sub-format, for example, becomes WAVE_FORMAT_PCM.
  ACommand.wfx.Format.wFormatTag = TkyxWaveDataFormat::SubFormatGUIDToFormatTag(FParent->DataRange()->_Format_SubGet());
  // Zero says that no extension follows the header. It has to be set before the call upwards,
  // where the data format's size is determined.
  ACommand.wfx.Format.cbSize = 0;
  FParent->ConnectCommandUpdate(ACommand);
}

bool TkyxKSFilterPinStreamFormatTagOption_Ex::Match(const TkyxKSFilterPinStreamFormatTagOptionRecord* APRecord) const {
  // Answers the nullptr request of TagForce, so a range gets at most one plain tag.
  return APRecord == nullptr;
}

// Rate and channel count are not compared here, so a match says nothing about them.
bool TkyxKSFilterPinStreamFormatTagOption_Ex::MatchWaveFormat(const TWaveFormatExtensible& Awfx) const {
  // The plain fields first: an extensible record never asks for the tag of
  // the range's sub-format, which not every sub-format has.
  return Awfx.Format.cbSize == 0 && Awfx.Format.wBitsPerSample == StreamFormatOption()->BitsPerSample() &&
         Awfx.Format.wFormatTag == TkyxWaveDataFormat::SubFormatGUIDToFormatTag(FParent->DataRange()->_Format_SubGet());
}

bool TkyxKSFilterPinStreamFormatTagOption_Ex::SampleFormatMatch(TkyxSampleFormat ASampleFormat) const {
  // ValidBits 0 marks a sample that fills its container: 16-bit samples match 16 with 0.
  // SampleFormatCreate builds the same pair, so a tag accepts its own format while it is
  // available.
  return ASampleFormat.BitsPerSample == uint8_t(StreamFormatOption()->BitsPerSample()) && ASampleFormat.ValidBits == 0;
}

std::string TkyxKSFilterPinStreamFormatTagOption_Ex::AsString() const { return "(ex)"; }

TkyxSampleFormat TkyxKSFilterPinStreamFormatTagOption_Ex::SampleFormatCreate() const {
  return TkyxSampleFormat::Create(uint8_t(StreamFormatOption()->BitsPerSample()), 0);
}

KYX_IMPLEMENT_CLASS(TkyxKSFilterPinStreamFormatTagOption_Extensible) {
  b.Prop("ChannelMask", &TkyxKSFilterPinStreamFormatTagOption_Extensible::ChannelMask);
  b.Prop("ContainerSizeInBits", &TkyxKSFilterPinStreamFormatTagOption_Extensible::ContainerSizeInBits);
}

TkyxKSFilterPinStreamFormatTagOption_Extensible::TkyxKSFilterPinStreamFormatTagOption_Extensible(
    TkyxKSFilterPinStreamFormatDataRangeOption* AParent, const TkyxKSFilterPinStreamFormatTagOptionRecord& AParameters)
    : TkyxKSFilterPinStreamFormatTagOptionBase(AParent), FParameters(AParameters) {}

void TkyxKSFilterPinStreamFormatTagOption_Extensible::ConnectCommandUpdate(
    TkyxKSFilterPinIO_ConnectionFormat& ACommand) const {
  ACommand.wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  ACommand.wfx.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
  ACommand.wfx.dwChannelMask = FParameters.ChannelMask;
  ACommand.wfx.SubFormat = FParent->DataRange()->_Format_SubGet();
  // The parents write the rate, the channels and a first wBitsPerSample. The container size below
  // must therefore come after this call, or it would be overwritten.
  FParent->ConnectCommandUpdate(ACommand);
  // The stream-format option wrote the sample's bits as its size; the
  // container may be wider.
  ACommand.wfx.Samples.wValidBitsPerSample = StreamFormatOption()->BitsPerSample();
  ACommand.wfx.Format.wBitsPerSample = FParameters.ContainerSizeInBits;
  // Repeated because the container changed the block size. For 24-bit stereo in 32-bit containers
  // the parent worked with 24 bits, or 6 bytes per block; now it is 32 bits and 8 bytes.
  TWaveFormatExtensibleHelper(ACommand.wfx).BlockAlignUpdate();
}

bool TkyxKSFilterPinStreamFormatTagOption_Extensible::Match(
    const TkyxKSFilterPinStreamFormatTagOptionRecord* APRecord) const {
  // The null test keeps a request for the plain tag from matching here.
  return APRecord != nullptr && APRecord->Match(FParameters);
}

bool TkyxKSFilterPinStreamFormatTagOption_Extensible::MatchWaveFormat(const TWaveFormatExtensible& Awfx) const {
  // Compares everything ConnectCommandUpdate sets at this level, but neither rate nor channel
  // count.
  return Awfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && Awfx.SubFormat == FParent->DataRange()->_Format_SubGet() &&
         Awfx.Format.cbSize == WAVEFORMATEXTENSIBLE_EXTRA_SIZE &&
         Awfx.Samples.wValidBitsPerSample == StreamFormatOption()->BitsPerSample() &&
         Awfx.Format.wBitsPerSample == FParameters.ContainerSizeInBits &&
         Awfx.dwChannelMask == FParameters.ChannelMask;
}

bool TkyxKSFilterPinStreamFormatTagOption_Extensible::SampleFormatMatch(TkyxSampleFormat ASampleFormat) const {
  // 24 valid bits in a 32-bit container match 32 with 24. Samples of 16 bits in 16-bit containers
  // match 16 with 16, which keeps them distinct from the plain tag's 16 with 0.
  return ASampleFormat.BitsPerSample == uint8_t(FParameters.ContainerSizeInBits) &&
         ASampleFormat.ValidBits == uint8_t(StreamFormatOption()->BitsPerSample());
}

std::string TkyxKSFilterPinStreamFormatTagOption_Extensible::AsString() const {
  // A 32-bit container with mask 0x3 gives "32 x [00000003]". Mask and container are the tag's
  // whole key, so two extensible tags of one range have different texts and separate log entries.
  return Format("%d x [%.8x]", {FParameters.ContainerSizeInBits, FParameters.ChannelMask});
}

TkyxSampleFormat TkyxKSFilterPinStreamFormatTagOption_Extensible::SampleFormatCreate() const {
  return TkyxSampleFormat::Create(uint8_t(FParameters.ContainerSizeInBits),
                                  uint8_t(StreamFormatOption()->BitsPerSample()));
}

// --- Building a pin's options --------------------------------------------------------

std::vector<uint16_t> StreamFormatChannelCountCandidates(uint32_t AMaximumChannels) {
  // A count a wave format cannot carry (its channel field has 16 bits) is
  // no real limit either: taken as unknown, it cannot turn into tens of
  // thousands of candidates or a count cut to 0.
  const uint32_t m = AMaximumChannels == CksPinFormatOptions_ChannelsUnknown || AMaximumChannels > 0xFFFF
                         ? CksPinFormatOptions_ChannelsUnknownTakenAs
                         : AMaximumChannels;
  // No channels describe no format; its mask would be empty.
  if (m == 0) return {};
  // The maximum comes first, so it is the first count tried for each rate and sample width.
  std::vector<uint16_t> result{uint16_t(m)};
  // For 1 and 2 channels the maximum is the only candidate; stereo does not add mono.
  if (m <= 2) return result;
  // Adds the smaller counts of the same parity, ascending. The condition stops before m, which is
  // in the list already: 8 gives 8, 2, 4, 6 and 5 gives 5, 1, 3.
  for (uint32_t c = (m % 2 == 0) ? 2 : 1; c + 2 <= m; c += 2) result.push_back(uint16_t(c));
  return result;
}

std::vector<uint16_t> StreamFormatBitsPerSampleCandidates(uint32_t AMinimum, uint32_t AMaximum) {
  // Limits in the wrong order yield no candidates, and StreamFormatOptionsBuild then makes no
  // option for the range.
  if (AMaximum < AMinimum) return {};
  if (AMaximum == AMinimum) return {uint16_t(AMaximum)};
  // Widest first, then the usual widths strictly between the limits, then the minimum. The strict
  // comparison prevents repeats: 16 to 32 gives 32, 24, 16, and 12 to 20 gives 20, 16, 12.
  std::vector<uint16_t> result{uint16_t(AMaximum)};
  for (uint32_t bits : {8u, 16u, 24u, 32u})
    if (bits > AMinimum && bits < AMaximum) result.push_back(uint16_t(bits));
  result.push_back(uint16_t(AMinimum));
  return result;
}

std::vector<uint32_t> StreamFormatSampleRateCandidates(uint32_t AMinimum, uint32_t AMaximum) {
  // A range that ends below its start holds no rate.
  if (AMinimum > AMaximum) return {};
  // A fixed rate is offered even if it is not in the table.
  if (AMinimum == AMaximum) return {AMinimum};
  std::vector<uint32_t> result;
  const auto* first = std::begin(CksPinFormatOptions_SampleRates);
  const auto* last = std::end(CksPinFormatOptions_SampleRates);
  // A maximum from the table is added by the loop below; putting it in here as well would list it
  // twice.
  if (std::find(first, last, AMaximum) == last) result.push_back(AMaximum);
  // A range starting at exactly 48000 belongs to the 48 kHz family: its
  // 44.1 kHz multiples are not offered.
  const bool family48k = AMinimum == 48000;
  // Walks the ascending table backwards, so the rates come out highest first.
  for (const auto* it = last; it != first;) {
    const uint32_t rate = *--it;
    if (rate < AMinimum || rate > AMaximum) continue;
    // A range from 48000 to 192000 gives 192000, 96000, 48000, without 176400 and 88200.
    if (family48k && rate % 44100 == 0) continue;
    result.push_back(rate);
  }
  KYX_ASSERT(!result.empty());
  // The list descends, so its last rate is the lowest, and the minimum is added only if it lies
  // below that. 8000 to 48000 gives 48000, 44100, 8000; 44100 to 48000 gains nothing.
  if (AMinimum < result.back()) result.push_back(AMinimum);
  return result;
}

uint16_t StreamFormatContainerSizeInBits(uint16_t ABitsPerSample, bool AIsHDAudio) {
  if (!AIsHDAudio) return ABitsPerSample;
  // Rounds up to whole bytes: 20 and 24 bits both need 3. Zero is handled apart because
  // subtracting 1 from it would wrap around.
  const uint32_t bytes = ABitsPerSample == 0 ? 1 : (uint32_t(ABitsPerSample) - 1) / 8 + 1;
  // Starts at 2 bytes and doubles until the sample fits. 8 bits end in a 16-bit container, 16 bits
  // stay at 16, and 24 bits go to 32.
  uint32_t container = 2;
  while (container < bytes) container *= 2;
  return uint16_t(container * 8);
}

TkyxKSFilterPinStreamFormatOption* StreamFormatOptionForce(TkyxObjectList& AOptions,
                                                           uint32_t ASampleRate, uint16_t AChannelCount,
                                                           uint16_t ABitsPerSample) {
  const auto key = TkyxKSFilterPinStreamFormatOption::_tRecord::Create(ASampleRate, AChannelCount, ABitsPerSample);
  TkyxKSFilterPinStreamFormatOption* found = nullptr;
  int32_t count = 0;
  for (int32_t i = 0; i < AOptions.Count(); ++i) {
    auto* item = dynamic_cast<TkyxKSFilterPinStreamFormatOption*>(AOptions.Items(i));
    // The list may hold nothing but stream-format options.
    KYX_ASSERT(item != nullptr);
    if (TkyxKSFilterPinStreamFormatOption::CompareSave(item, found, key)) ++count;
  }
  if (count == 0) {
    found = Create<TkyxKSFilterPinStreamFormatOption>(key);
    try {
      // A listener hears of the option while it has no data ranges yet; the ranges and tags are
      // added afterwards, so a listener that subscribes now also hears of those.
      AOptions.Add(found);
    } catch (...) {
      // Add may raise after the list has taken the option, which the list then keeps. Only an
      // option that never got in is freed here, and the exception goes on either way.
      if (AOptions.IndexOf(found) < 0) delete found;
      throw;
    }
    count = 1;
  }
  KYX_ASSERT(count == 1 && found != nullptr);
  return found;
}

void StreamFormatOptionsBuild(TkyxObjectList& AOptions, const IRef<IkyxKSDataRange>& ADataRange,
                              bool AIsHDAudio) {
  IRef<IkyxKSDataRange_Bounds> bounds = ADataRange.As<IkyxKSDataRange_Bounds>();
  // A range without numeric bounds adds no options and is not an error.
  if (!bounds) return;
  const std::vector<uint16_t> channels = StreamFormatChannelCountCandidates(bounds->MaximumChannelsGet());
  const std::vector<uint16_t> bits =
      StreamFormatBitsPerSampleCandidates(bounds->MinimumBitsPerSampleGet(), bounds->MaximumBitsPerSampleGet());
  const std::vector<uint32_t> rates =
      StreamFormatSampleRateCandidates(bounds->MinimumSampleFrequencyGet(), bounds->MaximumSampleFrequencyGet());
  // The rate varies slowest and the channel count fastest, and new options join the list in that
  // order. A range of 44100 to 48000 with 2 channels and 16 bits gives 48000HzX2X16, then
  // 44100HzX2X16.
  for (uint32_t rate : rates)
    for (uint16_t b : bits)
      for (uint16_t c : channels) {
        TkyxKSFilterPinStreamFormatOption* option = StreamFormatOptionForce(AOptions, rate, c, b);
        // Also runs for an option made from an earlier range: the new range then becomes a second
        // data-range option under the same format.
        DataRangeOptionTagsForce(option->DataRangeOptionForce(ADataRange), AIsHDAudio);
      }
}

void DataRangeOptionTagsForce(TkyxKSFilterPinStreamFormatDataRangeOption* ADataRangeOption, bool AIsHDAudio) {
  KYX_ASSERT(ADataRangeOption != nullptr);
  const TkyxKSFilterPinStreamFormatOption* option = ADataRangeOption->Parent();
  const uint16_t b = option->BitsPerSample();
  const uint16_t c = option->ChannelCount();
  // On HD Audio 24-bit samples get a 32-bit container and thus no plain tag at the end, as that
  // tag cannot express a container wider than the sample. 16-bit samples fit exactly and get both
  // kinds.
  const uint16_t container = StreamFormatContainerSizeInBits(b, AIsHDAudio);
  bool matched = false;
  // Each layout with the right number of channels becomes a tag of its own, so a driver that
  // refuses one may still take another. Mono gets 0x4 and then 0x1, four channels get three
  // layouts.
  for (uint32_t mask : CksPinFormatOptions_ChannelMasks)
    if (TkyxChannelsConfigWrapper::ChannelCountCalculate(mask) == c) {
      const auto parameters = TkyxKSFilterPinStreamFormatTagOptionRecord::Create(mask, container);
      ADataRangeOption->TagForce(&parameters);
      matched = true;
    }
  // A count missing from the table still gets one extensible tag: 5 channels use mask 0x1F.
  if (!matched) {
    const auto parameters =
        TkyxKSFilterPinStreamFormatTagOptionRecord::Create(ksPinFormatOptions_ChannelMaskOfCount(c), container);
    ADataRangeOption->TagForce(&parameters);
  }
  // HD Audio controllers move samples only in their containers.
  if (!AIsHDAudio || container == b) ADataRangeOption->TagForce(nullptr);
}

}  // namespace kyx
