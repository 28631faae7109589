#pragma once
// The formats a pin can stream, as a three-level tree built from its data
// ranges:
//
//   stream-format option        one (rate, channels, bits) combination
//     data-range option         one data range that can carry it
//       tag option              one wave-format variant: extensible with a
//                               channel mask and container, or plain
//
// A tag option is the smallest unit the pin I/O can try: it writes the
// connect format, recognises a wave format as its own, yields the media
// server's sample format and records whether a connect with it worked.
//
// The pin keeps the top level in an owning list and builds it with
//
//   // per audio data range, into the pin's owning list of options:
//   StreamFormatOptionsBuild(*pin->StreamFormatOptions(), range,
//                            filter->DeviceBusGet() == kyxksfdbHDAudio);
//   // then, with the pin's current (constrained) ranges, on every option:
//   option->DataRangesReadyUpdate(currentRanges);
//
// The options come out in negotiation order: rates from high to low, bit
// depths starting with the widest, channel counts starting with the most.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/KS/ksDataRanges.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/MMReg.h"

namespace kyx {

using TArrayOfIkyxKSDataRange = std::vector<IRef<IkyxKSDataRange>>;

// The format block of a pin connect request: the data format, then the wave
// format (always the extensible layout; a plain one has cbSize 0).
struct TkyxKSFilterPinIO_ConnectionFormat {
  KSDATAFORMAT df;
  TWaveFormatExtensible wfx;
};
static_assert(sizeof(TkyxKSFilterPinIO_ConnectionFormat) == 104 &&
                  offsetof(TkyxKSFilterPinIO_ConnectionFormat, wfx) == 64,
              "TkyxKSFilterPinIO_ConnectionFormat: 64 bytes of data format, 40 of wave format");

// A persistent object that belongs to an owning option (not owned by it).
template <class TParent>
class TkyxKSFilterPinConnectCommandParameterT : public TkyxPersistent {
public:
  // AParent must be assigned (assertion).
  explicit TkyxKSFilterPinConnectCommandParameterT(TParent* AParent) : FParent(AParent) {
    KYX_ASSERT(AParent != nullptr);
  }
  TParent* Parent() const { return FParent; }

protected:
  TParent* FParent;
};

class TkyxKSFilterPinStreamFormatDataRangeOption;
class TkyxKSFilterPinStreamFormatTagOptionBase;

// --- Stream-format option ----------------------------------------------------------

class TkyxKSFilterPinStreamFormatOption : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatOption, TkyxPersistent)
public:
  struct _tRecord {
    uint16_t BitsPerSample;
    uint16_t ChannelCount;
    uint32_t SampleRate;

    static _tRecord Create(uint32_t ASampleRate, uint16_t AChannelCount, uint16_t ABitsPerSample);
    bool Equals(const _tRecord& AOther) const;
  };

  explicit TkyxKSFilterPinStreamFormatOption(const _tRecord& AData);
  // Frees the data-range options.
  ~TkyxKSFilterPinStreamFormatOption() override;

  const _tRecord& Data() const { return FData; }
  uint16_t BitsPerSample() const { return FData.BitsPerSample; }
  uint16_t ChannelCount() const { return FData.ChannelCount; }
  uint32_t SampleRate() const { return FData.SampleRate; }
  TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatDataRangeOption>* DataRanges() const { return FDataRanges; }

  // "%dHzX%dX%d": rate, channels, bits (48000HzX2X24).
  std::string AsString() const;

  // The match that finds an option in a list: ASource is assigned and has
  // ATo's rate, bits and channels; ATarget is then ASource.
  static bool CompareSave(TkyxKSFilterPinStreamFormatOption* ASource, TkyxKSFilterPinStreamFormatOption*& ATarget,
                          const _tRecord& ATo);
  // Both assigned and ASource's data range matches ATo; ATarget is then ASource.
  static bool DataRangeCompareSave(TkyxKSFilterPinStreamFormatDataRangeOption* ASource,
                                   TkyxKSFilterPinStreamFormatDataRangeOption*& ATarget,
                                   const IRef<IkyxKSDataRange>& ATo);

  // The data-range option whose range matches ADataRange, made and added
  // when missing; exactly one must result (assertion).
  TkyxKSFilterPinStreamFormatDataRangeOption* DataRangeOptionForce(const IRef<IkyxKSDataRange>& ADataRange);
  // Each data-range option is Ready when its range matches one of ADataRanges.
  void DataRangesReadyUpdate(const TArrayOfIkyxKSDataRange& ADataRanges);
  bool IsAvailableCheck() const;
  bool Accept(TkyxSampleFormat ASampleFormat) const;
  // List filters; 0 stands for any.
  bool Filter_ChannelCountMatch(uint32_t AChannelCount) const;
  bool Filter_SampleRateMatch(uint32_t ASampleRate__Hz) const;

  // Rate, channels and bits, then block align and byte rate from them.
  void ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const;

private:
  _tRecord FData;
  TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatDataRangeOption>* FDataRanges = nullptr;
};
static_assert(sizeof(TkyxKSFilterPinStreamFormatOption::_tRecord) == 8);

// --- Data-range option -------------------------------------------------------------

// The channel mask and container of an extensible tag.
struct TkyxKSFilterPinStreamFormatTagOptionRecord {
  uint32_t ChannelMask;
  uint16_t ContainerSizeInBits;

  // AChannelMask must not be 0 (assertion).
  static TkyxKSFilterPinStreamFormatTagOptionRecord Create(uint32_t AChannelMask, uint16_t AContainerSizeInBits);
  bool Match(const TkyxKSFilterPinStreamFormatTagOptionRecord& AOther) const;
};

class TkyxKSFilterPinStreamFormatDataRangeOption
    : public TkyxKSFilterPinConnectCommandParameterT<TkyxKSFilterPinStreamFormatOption> {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatDataRangeOption,
                    TkyxKSFilterPinConnectCommandParameterT<TkyxKSFilterPinStreamFormatOption>)
public:
  // ADataRange must be assigned (assertion).
  TkyxKSFilterPinStreamFormatDataRangeOption(TkyxKSFilterPinStreamFormatOption* AParent,
                                             const IRef<IkyxKSDataRange>& ADataRange);
  // Frees the tag options.
  ~TkyxKSFilterPinStreamFormatDataRangeOption() override;

  const IRef<IkyxKSDataRange>& DataRange() const { return FDataRange; }
  bool Ready() const { return FReady; }
  // Announces "Ready" when the value changes.
  void ReadySet(bool AValue);
  TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatTagOptionBase>* Tags() const { return FTags; }

  // The data range's text on one line.
  std::string AsString() const;
  // Ready, and a tag option is available.
  bool IsAvailableCheck() const;
  // Ready, and a tag option accepts the sample format.
  bool Accept(TkyxSampleFormat ASampleFormat) const;
  // The tag option that matches AParameters (nullptr: the plain tag), made
  // and added when missing; exactly one must result (assertion).
  TkyxKSFilterPinStreamFormatTagOptionBase* TagForce(const TkyxKSFilterPinStreamFormatTagOptionRecord* AParameters);

  // The data format from the data range, its size from the wave format's
  // cbSize, then the stream-format option's part.
  void ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const;

private:
  IRef<IkyxKSDataRange> FDataRange;
  bool FReady = false;
  TkyxPersistentObjectListT<TkyxKSFilterPinStreamFormatTagOptionBase>* FTags = nullptr;
};

// --- Tag options -------------------------------------------------------------------

enum TkyxKSFilterPinStreamFormatTagOptionStatus : uint8_t {
  kyxsftosNotAttempted,
  kyxsftosVerificationStarted,
  kyxsftosVerificationSucceeded,
  kyxsftosVerificationFailed
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxKSFilterPinStreamFormatTagOptionStatus)

class TkyxKSFilterPinStreamFormatTagOptionBase
    : public TkyxKSFilterPinConnectCommandParameterT<TkyxKSFilterPinStreamFormatDataRangeOption> {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatTagOptionBase,
                    TkyxKSFilterPinConnectCommandParameterT<TkyxKSFilterPinStreamFormatDataRangeOption>)
public:
  explicit TkyxKSFilterPinStreamFormatTagOptionBase(TkyxKSFilterPinStreamFormatDataRangeOption* AParent);

  // Writes the tag's part of the connect format and lets its parents write theirs.
  virtual void ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const = 0;
  // Whether this is the tag APRecord describes (nullptr: the plain tag).
  virtual bool Match(const TkyxKSFilterPinStreamFormatTagOptionRecord* APRecord) const = 0;
  // Whether Awfx is this tag's wave format; rate and channels are the
  // caller's to compare on the stream-format option.
  virtual bool MatchWaveFormat(const TWaveFormatExtensible& Awfx) const = 0;
  virtual bool SampleFormatMatch(TkyxSampleFormat ASampleFormat) const = 0;
  virtual std::string AsString() const = 0;
  virtual TkyxSampleFormat SampleFormatCreate() const = 0;

  HRESULT LastResult() const { return FLastResult; }
  TkyxKSFilterPinStreamFormatTagOptionStatus Status() const { return FStatus; }
  // Announces "Status" when the value changes.
  void StatusSet(TkyxKSFilterPinStreamFormatTagOptionStatus AValue);
  bool VerificationSuceeded() const { return StatusCheck(kyxsftosVerificationSucceeded); }

  // Neither being verified nor failed.
  bool IsAvailableCheck() const;
  bool Accept(TkyxSampleFormat ASampleFormat) const;
  bool StatusCheck(TkyxKSFilterPinStreamFormatTagOptionStatus AStatus) const { return FStatus == AStatus; }
  void VerificationBegin();
  // Success codes verify the tag; "no match" and "no system resources" say
  // nothing about the format and leave it to be tried again; anything else
  // fails it.
  void VerificationEnd(HRESULT AResult);

  // The stream-format option this tag belongs to (its grandparent).
  const TkyxKSFilterPinStreamFormatOption* StreamFormatOption() const { return FParent->Parent(); }

private:
  HRESULT FLastResult = S_FALSE;
  TkyxKSFilterPinStreamFormatTagOptionStatus FStatus = kyxsftosNotAttempted;
};

// The plain WAVEFORMATEX variant.
class TkyxKSFilterPinStreamFormatTagOption_Ex : public TkyxKSFilterPinStreamFormatTagOptionBase {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatTagOption_Ex, TkyxKSFilterPinStreamFormatTagOptionBase)
public:
  using TkyxKSFilterPinStreamFormatTagOptionBase::TkyxKSFilterPinStreamFormatTagOptionBase;

  void ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const override;
  bool Match(const TkyxKSFilterPinStreamFormatTagOptionRecord* APRecord) const override;
  bool MatchWaveFormat(const TWaveFormatExtensible& Awfx) const override;
  bool SampleFormatMatch(TkyxSampleFormat ASampleFormat) const override;
  // "(ex)"
  std::string AsString() const override;
  TkyxSampleFormat SampleFormatCreate() const override;
};

// A WAVEFORMATEXTENSIBLE variant with its channel mask and container.
class TkyxKSFilterPinStreamFormatTagOption_Extensible : public TkyxKSFilterPinStreamFormatTagOptionBase {
  KYX_DECLARE_CLASS(TkyxKSFilterPinStreamFormatTagOption_Extensible, TkyxKSFilterPinStreamFormatTagOptionBase)
public:
  TkyxKSFilterPinStreamFormatTagOption_Extensible(TkyxKSFilterPinStreamFormatDataRangeOption* AParent,
                                                  const TkyxKSFilterPinStreamFormatTagOptionRecord& AParameters);

  const TkyxKSFilterPinStreamFormatTagOptionRecord& Parameters() const { return FParameters; }
  uint32_t ChannelMask() const { return FParameters.ChannelMask; }
  uint16_t ContainerSizeInBits() const { return FParameters.ContainerSizeInBits; }

  void ConnectCommandUpdate(TkyxKSFilterPinIO_ConnectionFormat& ACommand) const override;
  bool Match(const TkyxKSFilterPinStreamFormatTagOptionRecord* APRecord) const override;
  bool MatchWaveFormat(const TWaveFormatExtensible& Awfx) const override;
  bool SampleFormatMatch(TkyxSampleFormat ASampleFormat) const override;
  // "%d x [%.8x]": container, channel mask (32 x [00000003]).
  std::string AsString() const override;
  TkyxSampleFormat SampleFormatCreate() const override;

private:
  TkyxKSFilterPinStreamFormatTagOptionRecord FParameters;
};

// --- Building a pin's options --------------------------------------------------------
//
// The pin's StreamFormatOptionForce, StreamFormatOptionsBuild and
// DataRangeOptionTagsForce forward here with their option list and whether
// their filter sits on the HD Audio bus.

// Candidates in negotiation order. A range that cannot describe a format
// (no channels, minimum above maximum) gives no candidates.
std::vector<uint16_t> StreamFormatChannelCountCandidates(uint32_t AMaximumChannels);
std::vector<uint16_t> StreamFormatBitsPerSampleCandidates(uint32_t AMinimum, uint32_t AMaximum);
std::vector<uint32_t> StreamFormatSampleRateCandidates(uint32_t AMinimum, uint32_t AMaximum);

// The container a sample of ABitsPerSample bits travels in: the bits
// themselves, or on HD Audio a power-of-two byte count of at least two.
uint16_t StreamFormatContainerSizeInBits(uint16_t ABitsPerSample, bool AIsHDAudio);

// AOptions holds only stream-format options (the pin's owning list).
//
// The option of AOptions for the combination, made and appended when
// missing; exactly one must result (assertion).
TkyxKSFilterPinStreamFormatOption* StreamFormatOptionForce(TkyxObjectList& AOptions,
                                                           uint32_t ASampleRate, uint16_t AChannelCount,
                                                           uint16_t ABitsPerSample);
// Adds what one data range offers: nothing unless it carries audio bounds
// that describe at least one format.
void StreamFormatOptionsBuild(TkyxObjectList& AOptions, const IRef<IkyxKSDataRange>& ADataRange,
                              bool AIsHDAudio);
// The tag options of one data-range option: the extensible layouts whose
// speaker count fits, then the plain one unless HD Audio needs a wider
// container.
void DataRangeOptionTagsForce(TkyxKSFilterPinStreamFormatDataRangeOption* ADataRangeOption, bool AIsHDAudio);

}  // namespace kyx
