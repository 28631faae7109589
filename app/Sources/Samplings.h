#pragma once
// Samplings: the stream formats (rate, container bits, valid bits, speaker
// positions) a sound-card device accepts, kept as a sorted list, and the
// rules that pick the best supported sampling for a wanted rate and depth.
//
//   auto* list = Create<TSamplings>(device);
//   list->Add(48000, 32, 24, 2);        // 24 valid bits in 32-bit containers, stereo
//   list->Add(44100, 16, 16, 2);
//   list->ItemGet(0)->Caption();        // "16 bit, 44.1 kHz (Auto-Test)"
//   TSampling* best = nullptr;
//   if (list->FindBest(48000, 24, best)) ...       // same rate, nearest depth
//   TSampling* use = list->ClosestGet(wanted);      // never nullptr for a non-empty list
//
// The list is kept in sort order (rate, then nearness of the depth to 16
// bits) and never holds two samplings that FindIndex would match. A loaded
// list drops the samplings a file cannot mean (rate 0, more than 64 bits,
// more valid than container bits). Main thread only.

#include <cstdint>
#include <string>

#include "app/Sources/SpeakerPositionsDefs.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "lib/MediaServer/kyxMediaFormats.h"

namespace kyx {

class TStrings;

// One stream format. Stored: SampleRate (48000), SampleBits (16),
// SampleValidBits (16), SpeakerPositions ([spFL, spFR]).
class TSampling : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TSampling, TkyxRTTI_Object_Default)
public:
  explicit TSampling(TkyxPersistent* AOwner = nullptr);

  uint32_t SampleRate() const { return FSampleRate; }
  void SampleRateSet(uint32_t AValue);
  // Container bits per sample.
  uint16_t SampleBits() const { return FSampleBits; }
  void SampleBitsSet(uint16_t AValue);
  uint16_t SampleValidBits() const { return FSampleValidBits; }
  void SampleValidBitsSet(uint16_t AValue);
  TSpeakerPositions SpeakerPositions() const { return FSpeakerPositions; }
  void SpeakerPositionsSet(TSpeakerPositions AValue);

  // SampleValidBits when not 0, else SampleBits.
  uint16_t ActualBits() const;
  // SampleBits when not 0, else SampleValidBits.
  uint16_t ContainerBits() const;
  int32_t ChannelsCount() const;
  uint32_t ChannelsMask() const;
  // (SampleBits, SampleValidBits): ERangeError for 256 bits or more; the
  // sample format's own check for more valid than container bits.
  TkyxSampleFormat SampleFormat() const;
  // The empty format for a missing sampling.
  static TkyxSampleFormat SampleFormatOf(const TSampling* ASampling);
  // "%d bit, %s": ActualBits and the rate's caption.
  std::string Caption() const;
  // "R.V" (valid bits equal to container bits, or no container bits),
  // "R.V[B]" (valid bits in B-bit containers), "R.B" (no valid bits). The
  // positions are not part of it.
  std::string ID() const;

  // Equal rate, bits, valid bits and positions.
  bool IsEqualTo(const TSampling* ASampling) const;
  // ASampling given, equal rate and equal ActualBits.
  bool Match(const TSampling* ASampling) const;

  // A sampling of its own (not listed) whose loaded values cannot be a
  // stream format (rate 0, more than 64 bits, more valid than container
  // bits) takes its defaults. A listed one is left to its list, which drops it.
  void LoadLimitsApply() override;
  // Rate 0, more than 64 container bits, or more valid than container bits.
  bool IsInvalid() const;

private:
  uint32_t FSampleRate = 48000;
  uint16_t FSampleBits = 16;
  uint16_t FSampleValidBits = 16;
  TSpeakerPositions FSpeakerPositions{spFL, spFR};
};

// The samplings of one device, sorted, each format once.
class TSamplings : public TkyxRTTI_Object_Collection<TSampling> {
  KYX_DECLARE_CLASS(TSamplings, TkyxRTTI_Object_Default)
public:
  explicit TSamplings(TkyxPersistent* AOwner = nullptr);
  ~TSamplings() override;

  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }
  int32_t Count() const { return CountGet(); }
  // The largest ChannelsCount of the items; 0 for an empty list.
  int32_t ChannelCountMax() const;
  // Set by every change announced while the notifications are not locked.
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  int32_t CountGet() const override;
  // EListError outside the items.
  TSampling* ItemGet(int32_t AIndex) const override;
  // -1 when ASampling is not an item.
  int32_t IndexOf(TSampling* ASampling) const override;

  // The item FindIndex matches, else a new one with these values, the list
  // sorted again.
  TSampling* Add(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                 TSpeakerPositions ASpeakerPositions);
  // Positions SpeakerPositionsDefaultGet(AChannelCount).
  TSampling* Add(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits, int32_t AChannelCount);
  void Clear();

  // The first item of that rate and positions whose ContainerBits equals
  // ASampleBits (ASampleValidBits when that is 0) and whose ActualBits
  // equals ASampleValidBits (ASampleBits when that is 0); -1 when none.
  int32_t FindIndex(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
                    TSpeakerPositions ASpeakerPositions) const;
  bool Find(uint32_t ASampleRate, uint16_t ASampleBits, uint16_t ASampleValidBits,
            TSpeakerPositions ASpeakerPositions, TSampling*& AItem) const;
  // The first item of that rate and positions whose stored SampleValidBits
  // equals ASampleValidBits; -1 when none.
  int32_t IndexOf_(uint32_t ASampleRate, uint16_t ASampleValidBits, TSpeakerPositions ASpeakerPositions) const;
  bool Find_(uint32_t ASampleRate, uint16_t ASampleValidBits, TSpeakerPositions ASpeakerPositions,
             TSampling*& AItem) const;
  // The first item whose ID equals AID (case-sensitive); -1 when none.
  int32_t IndexOfID(const std::string& AID) const;
  bool Find(const std::string& AID, TSampling*& AItem) const;

  // Among the items of exactly that rate, the one whose depth suits
  // ASampleActualBits best: equal ActualBits first, then the smaller
  // container, then the nearer depth; ties keep the earlier item. -1 when no
  // item has the rate.
  int32_t IndexOfNearest(uint32_t ASampleRate, uint16_t ASampleActualBits) const;
  bool FindBest(uint32_t ASampleRate, uint16_t ASampleActualBits, TSampling*& AItem) const;
  // The item of the nearest rate (on equal distance the later, higher
  // rate), the depth chosen as IndexOfNearest does. -1 only for an empty list.
  int32_t IndexOfClosest(uint32_t ASampleRateDesired, uint16_t ASampleActualBits) const;
  bool FindClosest(uint32_t ASampleRateDesired, uint16_t ASampleActualBits, TSampling*& AItem) const;
  // An item of ATargetSampling's rate with positions ASpeakerPositions: the
  // same format (Find), else the same valid bits (Find_). False for an
  // empty list.
  bool FindClosest(const TSampling* ATargetSampling, TSpeakerPositions ASpeakerPositions, TSampling*& ASampling) const;
  // The item that best stands in for ASampling: the same format with its
  // positions, then the closest rate and depth with any positions, then the
  // closest to 16 bits at its rate, then to 48000 Hz 16 bits, then the first
  // item. ASampling itself for an empty list.
  TSampling* ClosestGet(TSampling* ASampling) const;

  bool SampleRateSupported(uint32_t ASampleRate) const;
  bool SpeakerPositionsExists(TSpeakerPositions ASpeakerPositions) const;

  // List-control helpers: each clears AStrings and fills it in one update.
  // Captions of the items with these positions, the item as line object.
  void CaptionsToStrings(TSpeakerPositions ASpeakerPositions, TStrings* AStrings) const;
  // The same, only items whose rate AOther supports (AOther must be given).
  void CaptionsToStringsCompatible(const TSamplings* AOther, TSpeakerPositions ASpeakerPositions,
                                   TStrings* AStrings) const;
  // The captions of the speaker configurations whose masks occur in the
  // list, from the last configuration row to the first, the mask as line object.
  void SpeakerConfigsToStrings(TStrings* AStrings) const;
  // The line whose object is that mask; -1 when none.
  static int32_t SpeakerConfigIndexInStrings(TSpeakerPositions ASpeakerPositions, const TStrings* AStrings);
  static TSpeakerPositions SpeakerConfigFromStrings(const TStrings* AStrings, int32_t AIndex);
  static TSampling* SamplingFromStrings(const TStrings* AStrings, int32_t AIndex);

  // Drops the items that cannot be a stream format (TSampling::IsInvalid)
  // and restores the list's order and uniqueness, announcing nothing.
  void LoadLimitsApply() override;

protected:
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AItemIndex);
  void SortItems();

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
  bool FModified = false;
};

extern std::string SSampling_CaptionFormat;
extern std::string SSampling_CaptionMergedFormat;
extern std::string SSamplingReference_Invalid;

// Registers the module "Samplings" (group 2), whose start registers its
// three texts with the localizer. Calling it again registers nothing more.
void Samplings_UnitRegister();

}  // namespace kyx
