/*
 * Pins the names and ordinals of the slot kind enumeration as its run-time type information
 * reports them. One test walks the ordinals from 0 to 107 and converts each to its name and back;
 * the others fix particular spellings and the position of each family. Inserting, reordering or
 * renaming a value therefore fails here, and new kinds need the counts and tables extended.
 */
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx::BufferClient_RTA {
namespace {

const TTypeInfo* SlotKindsTypeInfo() { return TypeInfo<_tSlotKind>(); }

TEST(BufferClientSlotKinds, EveryNameRoundTripsThroughTheTypeInformation) {
  const TTypeInfo* info = SlotKindsTypeInfo();
  ASSERT_EQ(GetEnumNameCount(info), 108);
  // One byte is enough for 108 ordinals, and a wider type would change the size of anything that
  // stores the kind directly.
  EXPECT_EQ(sizeof(_tSlotKind), 1u);
  std::set<std::string> names;
  for (int32_t ordinal = 0; ordinal < 108; ++ordinal) {
    const std::string name = GetEnumName(info, ordinal);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the name has this prefix.
    EXPECT_EQ(name.rfind("dsbsk", 0), 0u) << ordinal << " " << name;
    EXPECT_EQ(GetEnumValue(info, name), ordinal) << name;
    EXPECT_EQ(GetEnumName(info, GetEnumValue(info, name)), name);
    names.insert(name);
  }
  // The set drops duplicates, so 108 entries prove that no two ordinals share a name.
  EXPECT_EQ(names.size(), 108u);
  // The first ordinal past the end gives an empty name instead of an error.
  EXPECT_EQ(GetEnumName(info, 108), "");
}

// The stored spellings are the system's own (the family test pins them),
// including two that a reader would "correct": a corrected spelling must
// not be accepted.
TEST(BufferClientSlotKinds, CorrectedSpellingsAreRefused) {
  const TTypeInfo* info = SlotKindsTypeInfo();
  // An unknown name gives -1, which cannot be mistaken for an ordinal because those start at 0.
  EXPECT_EQ(GetEnumValue(info, "dsbskAcquisition"), -1);
  EXPECT_EQ(GetEnumValue(info, "dsbskTHD_HarmonicsMagnitude"), -1);
}

// Ordinals travel in packet slot definitions: pin each family's start and
// the order of the suffixes within it.
TEST(BufferClientSlotKinds, FamiliesStartAtTheirFixedOrdinals) {
  const TTypeInfo* info = SlotKindsTypeInfo();
  struct SlotKindsFamily {
    int32_t Start;
    const char* Stem;
  };
  const SlotKindsFamily spectra[] = {
      {11, "dsbskSpectrum_Acquision"},          {17, "dsbskSpectrum_Scope"},
      {23, "dsbskSpectrum_AcquisionCorrected"}, {29, "dsbskSpectrumZUQ_Acquision"},
      {35, "dsbskSpectrumZUQ_AcquisionCorrected"}, {41, "dsbskSpectrumTHD_Acquision"},
      {77, "dsbskSpectrumIMP_Acquision"},       {83, "dsbskSpectrumZUQIMP_Acquision"},
      {91, "dsbskSpectrum_IRW_Acquision"},      {97, "dsbskSpectrum_IRW_ZUQ_Acquision"}};
  const char* spectrumSuffixes[] = {"Magnitude",      "Magnitude__dB",     "Phase",
                                    "Phase__deg",     "PhaseUnwrapped",    "PhaseUnwrapped__deg"};
  // Each family takes six consecutive ordinals: start 17 plus position 2 is 19, which must be
  // dsbskSpectrum_ScopePhase.
  for (const auto& family : spectra)
    for (int32_t position = 0; position < 6; ++position)
      EXPECT_EQ(GetEnumName(info, family.Start + position), std::string(family.Stem) + spectrumSuffixes[position]);

  const SlotKindsFamily distortions[] = {
      {47, "dsbskTHD_"}, {53, "dsbskTHD_ZUQ2_"}, {59, "dsbskTHD_STD_"}, {65, "dsbskTHD_STDByMax_"}, {71, "dsbskTHD_Auto_"}};
  const char* distortionSuffixes[] = {"Frequencies__Hz", "Distortions__dB",  "Distortions__percents",
                                      "HarmonicCount",   "HarmonicIndices", "HarmonicsMagitude"};
  // Same scheme with the other suffixes: 59 + 3 = 62 must be dsbskTHD_STD_HarmonicCount.
  for (const auto& family : distortions)
    for (int32_t position = 0; position < 6; ++position)
      EXPECT_EQ(GetEnumName(info, family.Start + position), std::string(family.Stem) + distortionSuffixes[position]);

  // Kinds outside the six-member families, pinned one by one.
  const std::pair<int32_t, const char*> singles[] = {
      {0, "dsbskAcquision"},         {1, "dsbskAcquisionFS"},        {2, "dsbskAcquisionRaw"},
      {4, "dsbskScope"},             {5, "dsbskScopeFS"},            {6, "dsbskScopeFSPeakAbs"},
      {7, "dsbskAcquisionFSPeakAbs"}, {8, "dsbskAcquisionPeakAbs"},  {9, "dsbskAcquisionDC"},
      {10, "dsbskAcquisionRMS"},     {89, "dsbskIRW_Acquision"},     {90, "dsbskIRW_ZUQ_Acquision"},
      {103, "dsbskIRW_Acquision_Autocorrelation"}, {104, "dsbskIRW_ZUQ_Acquision_Autocorrelation"},
      {105, "dsbskIRW_AcquisionETC"}, {106, "dsbskIRW_ZUQ_AcquisionETC"}, {107, "dsbskStub"}};
  for (const auto& [ordinal, name] : singles) EXPECT_EQ(GetEnumName(info, ordinal), name);
}

}  // namespace
}  // namespace kyx::BufferClient_RTA
