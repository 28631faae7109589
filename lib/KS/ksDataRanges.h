#pragma once
// Data ranges: the formats a pin accepts, each read from the driver as a
// KSDATARANGE (for audio a KSDATARANGE_AUDIO with channel, bit-depth and
// sample-frequency limits) and kept as a counted object that copies what it
// needs, so it outlives the driver's buffer.
//
//   IRef<IkyxKSDataRange> range = DataRangeFactoryGet()->DataRangeCoCreate(raw);
//   if (range->MatchRange(other)) ...
//   if (auto bounds = range.As<IkyxKSDataRange_Bounds>()) bounds->MaximumChannelsGet();
//
// Wildcards: GUID_NULL on the other side matches any own GUID; GUID_NULL on
// the own side matches only GUID_NULL.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ks/KsMedia.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

inline constexpr TGUID IID_IkyxKSDataRange{0xB939E978, 0x05AB, 0x440F, {0xBF, 0xFE, 0xD4, 0xC3, 0x1C, 0x60, 0xC6, 0x0A}};
inline constexpr TGUID IID_IkyxKSDataRange_Bounds{
    0xF40D95C4, 0x7B1C, 0x44AA, {0xA0, 0x10, 0x1E, 0xA6, 0xAA, 0x33, 0xEE, 0x39}};
inline constexpr TGUID IID_IkyxKSDataRangeFactory{
    0xA5DDC611, 0x5571, 0x42B2, {0x82, 0x29, 0xE2, 0x48, 0x8E, 0x23, 0x66, 0x52}};

using TKSDATAFORMAT = KSDATAFORMAT;

// The audio limits that follow the 64-byte header of a KSDATARANGE_AUDIO.
struct TKSDATARANGE_Bounds {
  uint32_t MaximumChannels;
  uint32_t MinimumBitsPerSample;
  uint32_t MaximumBitsPerSample;
  uint32_t MinimumSampleFrequency;
  uint32_t MaximumSampleFrequency;
};
static_assert(sizeof(TKSDATARANGE_Bounds) == 20);

class IkyxKSDataRange : public virtual IInterface {
public:
  virtual uint32_t _FlagsGet() = 0;
  virtual TGUID _Format_MajorGet() = 0;
  virtual TGUID _Format_SubGet() = 0;
  virtual std::string AsString() = 0;
  virtual TKSDATAFORMAT DataGet() = 0;
  virtual uint32_t SampleSizeGet() = 0;
  virtual TGUID SpecifierGet() = 0;
  virtual bool Match(const TGUID& AMajor, const TGUID& ASub, const TGUID& ASpecifier) = 0;
  virtual bool MatchRange(const IRef<IkyxKSDataRange>& ARange) = 0;
};

class IkyxKSDataRange_Bounds : public virtual IInterface {
public:
  virtual uint32_t MaximumChannelsGet() = 0;
  virtual uint32_t MinimumBitsPerSampleGet() = 0;
  virtual uint32_t MaximumBitsPerSampleGet() = 0;
  virtual uint32_t MinimumSampleFrequencyGet() = 0;
  virtual uint32_t MaximumSampleFrequencyGet() = 0;
};

class IkyxKSDataRangeFactory : public virtual IInterface {
public:
  // ADataRange points at a raw range of at least FormatSize bytes
  // (asserted assigned).
  virtual IRef<IkyxKSDataRange> DataRangeCoCreate(const KSDATARANGE* ADataRange) = 0;
};

// True when AOther is the wildcard (GUID_NULL) or equals AOwn.
bool GUIDMatch(const TGUID& AOwn, const TGUID& AOther);
// "%d" when the two are equal, else "%d-%d".
std::string BoundsRangeText(uint32_t AMinimum, uint32_t AMaximum);

// Base of the parts a data-range object is made of.
class TkyxKSDataRangeIntfImplBase : public TObject {
public:
  // ADataRange must be assigned (assertion).
  explicit TkyxKSDataRangeIntfImplBase(const KSDATARANGE* ADataRange);
  virtual std::string AsString() = 0;
};

class TkyxKSDataRange : public TkyxKSDataRangeIntfImplBase {
public:
  explicit TkyxKSDataRange(const KSDATARANGE* ADataRange);
  const TKSDATAFORMAT& Data() const { return FDataRange; }
  bool Match(const TGUID& AMajor, const TGUID& ASub, const TGUID& ASpecifier) const;
  bool MatchRange(const IRef<IkyxKSDataRange>& ARange) const;
  // "fs: %d; flags: %8X; ss: %d; rsv: %8X; MF: %s; sF: %s; specifier: %s"
  std::string AsString() override;

private:
  TKSDATAFORMAT FDataRange;
};

class TkyxKSDataRange_Bounds : public TkyxKSDataRangeIntfImplBase {
public:
  // FormatSize must be at least 84 (assertion).
  explicit TkyxKSDataRange_Bounds(const KSDATARANGE* ADataRange);
  const TKSDATARANGE_Bounds& Data() const { return FData; }
  // "%d x %s bps @ %s Hz"
  std::string AsString() override;

private:
  TKSDATARANGE_Bounds FData;
};

class TkyxKSDataRange_ComObject_Base : public TInterfacedObject, public virtual IkyxKSDataRange {
public:
  explicit TkyxKSDataRange_ComObject_Base(const KSDATARANGE* ADataRange);
  ~TkyxKSDataRange_ComObject_Base() override;

  TkyxKSDataRange* DataRange() const { return FDataRange; }

  uint32_t _FlagsGet() override { return FDataRange->Data().Flags; }
  TGUID _Format_MajorGet() override { return FDataRange->Data().MajorFormat; }
  TGUID _Format_SubGet() override { return FDataRange->Data().SubFormat; }
  // "(n/a)" without parts, else "[M: %s, sub: %s, specifier: %s]\r\n  %s" with
  // the parts' texts joined by "\r\n  ".
  std::string AsString() override;
  TKSDATAFORMAT DataGet() override { return FDataRange->Data(); }
  uint32_t SampleSizeGet() override { return FDataRange->Data().SampleSize; }
  TGUID SpecifierGet() override { return FDataRange->Data().Specifier; }
  bool Match(const TGUID& AMajor, const TGUID& ASub, const TGUID& ASpecifier) override {
    return FDataRange->Match(AMajor, ASub, ASpecifier);
  }
  bool MatchRange(const IRef<IkyxKSDataRange>& ARange) override { return FDataRange->MatchRange(ARange); }

protected:
  // Appends a part; AField must still be empty (assertion).
  template <class T>
  void PartAdd(T*& AField, const KSDATARANGE* ADataRange);

  std::vector<std::unique_ptr<TkyxKSDataRangeIntfImplBase>> FPropInstances;

private:
  TkyxKSDataRange* FDataRange = nullptr;
};

class TkyxKSDataRange_ComObject_Audio : public TkyxKSDataRange_ComObject_Base, public virtual IkyxKSDataRange_Bounds {
public:
  explicit TkyxKSDataRange_ComObject_Audio(const KSDATARANGE* ADataRange);

  TkyxKSDataRange_Bounds* Bounds() const { return FBounds; }

  uint32_t MaximumChannelsGet() override { return FBounds->Data().MaximumChannels; }
  uint32_t MinimumBitsPerSampleGet() override { return FBounds->Data().MinimumBitsPerSample; }
  uint32_t MaximumBitsPerSampleGet() override { return FBounds->Data().MaximumBitsPerSample; }
  uint32_t MinimumSampleFrequencyGet() override { return FBounds->Data().MinimumSampleFrequency; }
  uint32_t MaximumSampleFrequencyGet() override { return FBounds->Data().MaximumSampleFrequency; }
  // The header's match, and the other range offers the same five bounds.
  bool MatchRange(const IRef<IkyxKSDataRange>& ARange) override;

private:
  TkyxKSDataRange_Bounds* FBounds = nullptr;
};

class TkyxKSDataRangeFactory : public TInterfacedObject, public virtual IkyxKSDataRangeFactory {
public:
  // An audio object for a WAVEFORMATEX or DSOUND specifier with FormatSize
  // of at least 88, else a base object.
  IRef<IkyxKSDataRange> DataRangeCoCreate(const KSDATARANGE* ADataRange) override;
};

// The process's factory, made on first use and released when the module
// ends (module "ksDataRanges").
IRef<IkyxKSDataRangeFactory> DataRangeFactoryGet();
void kyxksDataRanges_UnitRegister();

}  // namespace kyx
