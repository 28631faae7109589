/*
 * Turns a raw KSDATARANGE into a counted object that can be compared with others and printed. The
 * factory picks the plain or the audio object by specifier and size; the constructor then builds
 * the parts, a copy of the 64-byte header first and, for audio, a copy of the five limits behind
 * it. Getters, matching and text read those copies, not the raw range. The factory is one lazily
 * made instance behind a mutex, which the module's finaliser lets go.
 */
#include "lib/KS/ksDataRanges.h"

#include <cstring>
#include <mutex>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The audio limits end at byte 84; the header's 8-byte alignment pads the
// whole record to 88.
constexpr uint32_t CksDataRanges_BoundsEnd = offsetof(KSDATARANGE_AUDIO, MaximumSampleFrequency) + 4;

struct TksDataRanges_State {
  std::mutex Lock;
  IRef<IkyxKSDataRangeFactory> Factory;
};

// Never destroyed: the unit controller may finalise this module from its
// static destructor at exit.
TksDataRanges_State& ksDataRanges_State() {
  static auto* state = new TksDataRanges_State();
  return *state;
}

void ksDataRanges_Finalize() {
  TksDataRanges_State& state = ksDataRanges_State();
  // Declared before the guard, so it is destroyed after it: the swapped-out factory drops its
  // reference once the mutex is free again. A later DataRangeFactoryGet finds the state empty and
  // makes a new factory.
  IRef<IkyxKSDataRangeFactory> factory;
  std::lock_guard<std::mutex> lock(state.Lock);
  factory.swap(state.Factory);
}

}  // namespace

bool GUIDMatch(const TGUID& AOwn, const TGUID& AOther) { return AOther == TGUID{} || AOther == AOwn; }

std::string BoundsRangeText(uint32_t AMinimum, uint32_t AMaximum) {
  if (AMinimum == AMaximum) return Format("%d", {AMinimum});
  return Format("%d-%d", {AMinimum, AMaximum});
}

TkyxKSDataRangeIntfImplBase::TkyxKSDataRangeIntfImplBase(const KSDATARANGE* ADataRange) {
  KYX_ASSERT(ADataRange != nullptr);
}

TkyxKSDataRange::TkyxKSDataRange(const KSDATARANGE* ADataRange) : TkyxKSDataRangeIntfImplBase(ADataRange) {
  // Copies the fixed header and leaves what follows it, so an audio range's FormatSize stays 88 in
  // the copy although 64 bytes were taken.
  std::memcpy(&FDataRange, ADataRange, sizeof(FDataRange));
}

bool TkyxKSDataRange::Match(const TGUID& AMajor, const TGUID& ASub, const TGUID& ASpecifier) const {
  return GUIDMatch(FDataRange.MajorFormat, AMajor) && GUIDMatch(FDataRange.SubFormat, ASub) &&
         GUIDMatch(FDataRange.Specifier, ASpecifier);
}

bool TkyxKSDataRange::MatchRange(const IRef<IkyxKSDataRange>& ARange) const {
  if (!ARange) return false;
  return GUIDMatch(FDataRange.MajorFormat, ARange->_Format_MajorGet()) &&
         GUIDMatch(FDataRange.SubFormat, ARange->_Format_SubGet()) &&
         GUIDMatch(FDataRange.Specifier, ARange->SpecifierGet());
}

std::string TkyxKSDataRange::AsString() {
  return Format("fs: %d; flags: %8X; ss: %d; rsv: %8X; MF: %s; sF: %s; specifier: %s",
                {FDataRange.FormatSize, FDataRange.Flags, FDataRange.SampleSize, FDataRange.Reserved,
                 GUIDToString(FDataRange.MajorFormat), GUIDToString(FDataRange.SubFormat),
                 GUIDToString(FDataRange.Specifier)});
}

TkyxKSDataRange_Bounds::TkyxKSDataRange_Bounds(const KSDATARANGE* ADataRange)
    : TkyxKSDataRangeIntfImplBase(ADataRange) {
  // The limits start at byte 64 and end at 84, so a shorter record would make the copy below read
  // past its end.
  KYX_ASSERT(ADataRange->FormatSize >= CksDataRanges_BoundsEnd);
  std::memcpy(&FData, reinterpret_cast<const uint8_t*>(ADataRange) + sizeof(KSDATARANGE), sizeof(FData));
}

std::string TkyxKSDataRange_Bounds::AsString() {
  return Format("%d x %s bps @ %s Hz",
                {FData.MaximumChannels, BoundsRangeText(FData.MinimumBitsPerSample, FData.MaximumBitsPerSample),
                 BoundsRangeText(FData.MinimumSampleFrequency, FData.MaximumSampleFrequency)});
}

template <class T>
void TkyxKSDataRange_ComObject_Base::PartAdd(T*& AField, const KSDATARANGE* ADataRange) {
  KYX_ASSERT(AField == nullptr);
  auto part = std::make_unique<T>(ADataRange);
  // The vector owns the part and the field borrows it; the pointer is read before the move empties
  // the local one. The part lives on the heap, so it stays put when the vector grows.
  AField = part.get();
  FPropInstances.push_back(std::move(part));
}

TkyxKSDataRange_ComObject_Base::TkyxKSDataRange_ComObject_Base(const KSDATARANGE* ADataRange) {
  PartAdd(FDataRange, ADataRange);
}

TkyxKSDataRange_ComObject_Base::~TkyxKSDataRange_ComObject_Base() = default;

std::string TkyxKSDataRange_ComObject_Base::AsString() {
  if (FPropInstances.empty()) return "(n/a)";
  const TKSDATAFORMAT& data = FDataRange->Data();
  std::string parts = FPropInstances[0]->AsString();
  for (size_t i = 1; i < FPropInstances.size(); ++i) parts += "\r\n  " + FPropInstances[i]->AsString();
  return Format("[M: %s, sub: %s, specifier: %s]\r\n  %s",
                {GUIDNameGet(data.MajorFormat, "df type", false, "?"), GUIDNameGet(data.SubFormat, "df sub", false, "?"),
                 GUIDNameGet(data.Specifier, "df specifier", false, "?"), parts});
}

TkyxKSDataRange_ComObject_Audio::TkyxKSDataRange_ComObject_Audio(const KSDATARANGE* ADataRange)
    : TkyxKSDataRange_ComObject_Base(ADataRange) {
  PartAdd(FBounds, ADataRange);
}

bool TkyxKSDataRange_ComObject_Audio::MatchRange(const IRef<IkyxKSDataRange>& ARange) {
  // Wildcards count for the three GUIDs; the five limits must be equal one by one. An own range of
  // 16 to 24 bits does not match another of 16 to 16, although it contains it. A range without
  // limits, such as a base object, fails at the cast.
  if (!DataRange()->MatchRange(ARange)) return false;
  IRef<IkyxKSDataRange_Bounds> other = ARange.As<IkyxKSDataRange_Bounds>();
  if (!other) return false;
  const TKSDATARANGE_Bounds& own = FBounds->Data();
  return other->MaximumChannelsGet() == own.MaximumChannels &&
         other->MinimumBitsPerSampleGet() == own.MinimumBitsPerSample &&
         other->MaximumBitsPerSampleGet() == own.MaximumBitsPerSample &&
         other->MinimumSampleFrequencyGet() == own.MinimumSampleFrequency &&
         other->MaximumSampleFrequencyGet() == own.MaximumSampleFrequency;
}

IRef<IkyxKSDataRange> TkyxKSDataRangeFactory::DataRangeCoCreate(const KSDATARANGE* ADataRange) {
  KYX_ASSERT(ADataRange != nullptr);
  const bool audioSpecifier = ADataRange->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX ||
                              ADataRange->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
  // A short record or another specifier still gets an object, one that answers for the header
  // alone. With the WAVEFORMATEX specifier, 88 bytes give the audio object and 64 bytes the base
  // one.
  if (audioSpecifier && ADataRange->FormatSize >= sizeof(KSDATARANGE_AUDIO))
    return IRef<IkyxKSDataRange>(new TkyxKSDataRange_ComObject_Audio(ADataRange));
  return IRef<IkyxKSDataRange>(new TkyxKSDataRange_ComObject_Base(ADataRange));
}

IRef<IkyxKSDataRangeFactory> DataRangeFactoryGet() {
  TksDataRanges_State& state = ksDataRanges_State();
  // Making and reading the factory happen under one lock, so two first callers share one instance;
  // the returned reference keeps it alive past the finaliser.
  std::lock_guard<std::mutex> lock(state.Lock);
  if (!state.Factory) state.Factory = IRef<IkyxKSDataRangeFactory>(new TkyxKSDataRangeFactory());
  return state.Factory;
}

void kyxksDataRanges_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("ksDataRanges"))
    units->UnitRegister("ksDataRanges", nullptr, &ksDataRanges_Finalize, 2, false);
}

}  // namespace kyx
