// Samplings: identifiers and captions, the list's sort order and uniqueness,
// the searches that pick a supported format, the list-control helpers, the
// modified flag, the stored keys through the plain-text storage, and the
// limits a loaded list applies.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Sources/SampleRateDefs.h"
#include "app/Sources/Samplings.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {
namespace {

const TSpeakerPositions CSamplingsStereo{spFL, spFR};
const TSpeakerPositions CSamplingsMono{spFC};
// Mask 63 sets the six lowest bits, which StoredKeysAndReload shows written as FL,FR,FC,Sub,RL,RR.
const TSpeakerPositions CSamplings51 = SpeakerPositionsFromMask(63);

// The tables below fill this by position, so the field order must stay rate, container bits, valid
// bits, mask. {48000, 32, 24, 3} means 24 valid bits in a 32-bit container, in stereo.
struct TSamplingValues {
  uint32_t Rate;
  // The container size; 0 leaves it to Valid, so {44100, 0, 24, 4} has a 24-bit container.
  uint16_t Bits;
  // With 0 here the whole container counts: {96000, 24, 0, 63} has 24 actual bits.
  uint16_t Valid;
  uint32_t Mask;
};

// Builds the list through Add, so equal formats merge into one item and the result stands in the
// list's own order, not in that of AValues. Tests that use indexes must therefore count in sorted
// order.
std::unique_ptr<TSamplings> SamplingsMake(const std::vector<TSamplingValues>& AValues) {
  std::unique_ptr<TSamplings> list(Create<TSamplings>(nullptr));
  for (const TSamplingValues& v : AValues) list->Add(v.Rate, v.Bits, v.Valid, SpeakerPositionsFromMask(v.Mask));
  return list;
}

// Fills a lone sampling through its setters, outside any list, so that neither sorting nor merging
// takes part.
std::unique_ptr<TSampling> SamplingMake(const TSamplingValues& AValues) {
  std::unique_ptr<TSampling> s(Create<TSampling>(nullptr));
  s->SampleRateSet(AValues.Rate);
  s->SampleBitsSet(AValues.Bits);
  s->SampleValidBitsSet(AValues.Valid);
  s->SpeakerPositionsSet(SpeakerPositionsFromMask(AValues.Mask));
  return s;
}

// Gives one string per item in list order, the ID followed by the channel mask. The ID says
// nothing of the speaker positions, so the mask is what keeps "48000.16/3" (stereo) apart from
// "48000.16/4" (mono).
std::vector<std::string> SamplingsIDs(const TSamplings* AList) {
  std::vector<std::string> ids;
  for (int32_t i = 0; i < AList->Count(); ++i) {
    const TSampling* s = AList->ItemGet(i);
    ids.push_back(s->ID() + "/" + std::to_string(s->ChannelsMask()));
  }
  return ids;
}

std::vector<std::string> SamplingsPlainLines(TObject* AObject) {
  // Declared before the storage that is given its address, so it is destroyed after it.
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "Samplings", "");
  text.FormatAdjust();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  return lines;
}

// The counterpart of SamplingsPlainLines: puts the lines into a plain text and loads AObject from
// it. Both use the name "Samplings", which a round trip needs, as it is the prefix of each key, as
// in "Samplings.0.SampleRate=44100".
void SamplingsPlainLoad(const std::vector<std::string>& ALines, TObject* AObject) {
  TPlainText text;
  for (const std::string& line : ALines) text.Lines()->Add(line);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "Samplings", "");
}

// Counts the changes it hears.
class TSamplingsChangeCounter : public TkyxPersistent {
public:
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

// Shows how the two stored bit numbers combine: a 0 in one of them takes the value of the other,
// and the ID adds the container in brackets just where it differs from the actual depth. So 32
// with 24 valid gives "48000.24[32]", while 16 with 16 gives "48000.16".
TEST(Samplings, DerivedValuesOfASampling) {
  struct TCase {
    TSamplingValues Values;
    const char* ID;
    uint16_t Actual;
    uint16_t Container;
    int32_t Channels;
  };
  const TCase cases[] = {
      {{48000, 32, 24, 3}, "48000.24[32]", 24, 32, 2},
      {{48000, 16, 16, 3}, "48000.16", 16, 16, 2},
      {{44100, 0, 24, 4}, "44100.24", 24, 24, 1},
      {{96000, 24, 0, 63}, "96000.24", 24, 24, 6},
      {{192000, 32, 0, 0}, "192000.32", 32, 32, 0},
      {{8000, 8, 8, 0xFFFFFFFFu}, "8000.8", 8, 8, 32},
      {{4000000000u, 64, 64, 1}, "4000000000.64", 64, 64, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ID);
    std::unique_ptr<TSampling> s = SamplingMake(c.Values);
    EXPECT_EQ(s->ID(), c.ID);
    EXPECT_EQ(s->ActualBits(), c.Actual);
    EXPECT_EQ(s->ContainerBits(), c.Container);
    EXPECT_EQ(s->ChannelsCount(), c.Channels);
    EXPECT_EQ(s->ChannelsMask(), c.Values.Mask);
    // The caption names the actual depth and not the container: the first row gives "24 bit, 48
    // kHz (Surround-Test)" although its container has 32 bits.
    EXPECT_EQ(s->Caption(), std::to_string(c.Actual) + " bit, " + SampleRateToStr(static_cast<int32_t>(c.Values.Rate)));
  }
}

TEST(Samplings, DefaultsCaptionAndSampleFormat) {
  std::unique_ptr<TSampling> s(Create<TSampling>(nullptr));
  // These defaults matter beyond a new object: a value equal to its default is left out of a
  // stored list, and a lone sampling loaded with impossible values falls back to them. Changing
  // one would change what files already written mean.
  EXPECT_EQ(s->SampleRate(), 48000u);
  EXPECT_EQ(s->SampleBits(), 16);
  EXPECT_EQ(s->SampleValidBits(), 16);
  EXPECT_EQ(s->SpeakerPositions(), CSamplingsStereo);
  s->SampleRateSet(44100);
  EXPECT_EQ(s->Caption(), "16 bit, 44.1 kHz (Auto-Test)");
  s->SampleRateSet(32000);
  s->SampleBitsSet(32);
  s->SampleValidBitsSet(24);
  EXPECT_EQ(s->Caption(), "24 bit, 32 kHz");
  EXPECT_EQ(s->SampleFormat(), TkyxSampleFormat::Create(32, 24));
  EXPECT_EQ(TSampling::SampleFormatOf(nullptr), TkyxSampleFormat::Empty());
  // The setter takes 256 without complaint; the range is checked when SampleFormat builds its
  // result.
  s->SampleBitsSet(256);
  EXPECT_THROW(s->SampleFormat(), ERangeError);
  // Back to a container that passed before, so that the next throw can come only from the valid
  // bits.
  s->SampleBitsSet(32);
  s->SampleValidBitsSet(300);
  EXPECT_THROW(s->SampleFormat(), ERangeError);
}

// IsEqualTo wants the same format throughout, while Match looks at rate and actual depth and lets
// container and layout differ. The wanted 48000.24[32]/3 therefore matches 48000.24/4 without
// being equal to it, and 44100.24[32]/3 fails both on its rate. Null gives false in either.
TEST(Samplings, EqualityAndMatch) {
  auto list = SamplingsMake({{48000, 32, 24, 3}, {48000, 24, 0, 3}, {48000, 24, 24, 4}, {44100, 32, 24, 3}});
  std::unique_ptr<TSampling> wanted = SamplingMake({48000, 32, 24, 3});
  std::vector<bool> equal, match;
  for (int32_t i = 0; i < list->Count(); ++i) {
    equal.push_back(wanted->IsEqualTo(list->ItemGet(i)));
    match.push_back(wanted->Match(list->ItemGet(i)));
  }
  // Sorted: 44100/24[32], then at 48000 24-bit containers before 32-bit ones.
  EXPECT_EQ(SamplingsIDs(list.get()),
            (std::vector<std::string>{"44100.24[32]/3", "48000.24/3", "48000.24/4", "48000.24[32]/3"}));
  EXPECT_EQ(equal, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(match, (std::vector<bool>{false, true, true, true}));
  EXPECT_FALSE(wanted->Match(nullptr));
  EXPECT_FALSE(wanted->IsEqualTo(nullptr));

  std::unique_ptr<TSampling> copy(Create<TSampling>(nullptr));
  // Item 2 is 48000.24/4, which differs from a new sampling in container, valid bits and layout,
  // so equality afterwards shows that these three were copied.
  copy->Assign(list->ItemGet(2));
  EXPECT_TRUE(copy->IsEqualTo(list->ItemGet(2)));
}

TEST(Samplings, DepthOrderWithinOneRate) {
  // 32 is added before 8 and yet comes after it, so the tie between them is settled by the order
  // itself and not by who came first.
  auto list = SamplingsMake({{48000, 32, 32, 3}, {48000, 8, 8, 3}, {48000, 24, 24, 3}, {48000, 16, 16, 3},
                             {44100, 32, 32, 3}});
  // 16 first, then 24, then 8 and 32 (equally near to 16 on the log scale).
  EXPECT_EQ(SamplingsIDs(list.get()), (std::vector<std::string>{"44100.32/3", "48000.16/3", "48000.24/3",
                                                                "48000.8/3", "48000.32/3"}));
}

TEST(Samplings, ShuffledAddsGiveOneOrder) {
  const std::vector<TSamplingValues> values = {
      {44100, 16, 16, 3}, {44100, 32, 24, 3}, {44100, 24, 24, 3},  {48000, 16, 16, 3}, {48000, 32, 24, 3},
      {48000, 24, 0, 3},  {48000, 32, 32, 3}, {48000, 8, 8, 3},    {48000, 16, 16, 4}, {48000, 16, 16, 63},
      {96000, 24, 24, 3}, {96000, 32, 24, 3}, {96000, 32, 0, 3},   {192000, 16, 16, 3}, {22050, 8, 8, 4},
      {48000, 64, 64, 3}, {48000, 32, 20, 3}, {48000, 0, 12, 3},   {48000, 24, 24, 63}, {8000, 16, 0, 3}};
  const std::vector<std::string> first = SamplingsIDs(SamplingsMake(values).get());
  // The values must all be different formats, or Add would merge some and the count would shrink.
  // {48000, 24, 0, 3} and {48000, 32, 24, 3} share 24 actual bits but stay apart by their
  // containers.
  ASSERT_EQ(first.size(), values.size());
  // The fixed seed makes the generator give the same numbers in each run, so a failing round can
  // be repeated with the same standard library.
  std::mt19937 random(33);
  for (int round = 0; round < 40; ++round) {
    std::vector<TSamplingValues> shuffled = values;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    auto list = SamplingsMake(shuffled);
    // Comparing whole lists also covers the ties that the keys below leave open: 8 and 32 bits, or
    // one depth in several layouts, must fall the same way whatever the order of the adds.
    ASSERT_EQ(SamplingsIDs(list.get()), first) << "round " << round;
    // The order's keys: rate, then nearness of actual and container bits to 16.
    for (int32_t i = 1; i < list->Count(); ++i) {
      const TSampling* a = list->ItemGet(i - 1);
      const TSampling* b = list->ItemGet(i);
      ASSERT_LE(a->SampleRate(), b->SampleRate());
      if (a->SampleRate() != b->SampleRate()) continue;
      // The distance from 16 bits on a log scale: 16 gives 0, 24 about 0.146, 8 and 32 both 0.25,
      // 64 gives 0.5. A depth of 0 would have no usable logarithm, but ActualBits and
      // ContainerBits have already replaced a stored 0 by the other number.
      auto key = [](uint16_t bits) { return std::fabs(1.0 - std::log(double(bits)) / std::log(16.0)); };
      // The small allowance is for rounding: 8 and 32 are equally far from 16, but their computed
      // keys may differ in the last digits, in either direction.
      ASSERT_LE(key(a->ActualBits()), key(b->ActualBits()) + 1e-12);
      // The container decides just among items of equal depth nearness. For 24 actual bits a
      // 24-bit container (0.146) comes before a 32-bit one (0.25).
      if (std::fabs(key(a->ActualBits()) - key(b->ActualBits())) <= 1e-12) {
        ASSERT_LE(key(a->ContainerBits()), key(b->ContainerBits()) + 1e-12);
      }
    }
  }
}

// An item changed in place may leave the list out of order; the next add
// puts the whole list in order again, as a list built from the same values.
TEST(Samplings, AnAddAfterAnInPlaceChangeOrdersTheWholeList) {
  // Listed in sorted order already, so an index in the cases below means the same item here and in
  // the built list.
  const std::vector<TSamplingValues> values = {{44100, 16, 16, 3}, {48000, 16, 16, 3}, {48000, 24, 24, 3},
                                               {96000, 16, 16, 3}};
  struct {
    const char* Name;
    int32_t Changed;
    uint32_t Rate;
    TSamplingValues Added;
  } cases[] = {
      {"first item moved past the end", 0, 192000, {48000, 32, 32, 3}},
      {"last item moved to the front", 3, 8000, {44100, 24, 24, 3}},
      {"new item at the front", 1, 32000, {22050, 16, 16, 3}},
      {"new item at the end", 2, 22050, {192000, 16, 16, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto list = SamplingsMake(values);
    // The setter changes the rate but does not move the item. In the first case 192000 now stands
    // at index 0, before the 48000 items.
    list->ItemGet(c.Changed)->SampleRateSet(c.Rate);
    // The expected list is built from the values as they stand after the change, plus the added
    // one, and sorted by SamplingsMake. The first case must give 48000.16, 48000.24, 48000.32,
    // 96000.16, 192000.16.
    std::vector<TSamplingValues> expected;
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TSampling* item = list->ItemGet(i);
      expected.push_back({item->SampleRate(), item->SampleBits(), item->SampleValidBits(), item->ChannelsMask()});
    }
    expected.push_back(c.Added);
    list->Add(c.Added.Rate, c.Added.Bits, c.Added.Valid, SpeakerPositionsFromMask(c.Added.Mask));
    EXPECT_EQ(SamplingsIDs(list.get()), SamplingsIDs(SamplingsMake(expected).get()));
  }
}

// Records the names a list announces.
class TSamplingsNamesHeard : public TObject {
public:
  explicit TSamplingsNamesHeard(TSamplings* AList) : FList(AList) {
    AList->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TSamplingsNamesHeard::Changed));
  }
  // The destructor reaches for FList, so the list must outlive this object. Without the removal
  // the list would keep a handler whose target is gone.
  ~TSamplingsNamesHeard() override { FList->PropertyChangeNotificationRemove(this); }
  void Changed(TObject*, TObject*, TObject*, const std::string& AName) { Names.push_back(AName); }
  int32_t CountOf(const std::string& AName) const {
    return static_cast<int32_t>(std::count(Names.begin(), Names.end(), AName));
  }
  std::vector<std::string> Names;

private:
  TSamplings* FList;
};

// Keeping the list in order moves no item in the observers' eyes, whether
// the new item lands at the end or before others: each add is heard as one
// added item, as a full sort of the list announces no move either.
TEST(Samplings, AnAddIsHeardAsOneAddedItemWhereverItLands) {
  const std::vector<TSamplingValues> ascending = {{44100, 16, 16, 3}, {48000, 16, 16, 3}, {96000, 16, 16, 3}};
  // Reversed, the rates arrive as 96000, 48000, 44100, so each new item has to go in front of
  // those already there.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "each before the others" : "each at the end");
    std::vector<TSamplingValues> values = ascending;
    if (reversed) std::reverse(values.begin(), values.end());
    std::unique_ptr<TSamplings> list(Create<TSamplings>(nullptr));
    // Created before the first Add so that all three are heard, and after the list so that it is
    // destroyed first and can still take its handler off.
    TSamplingsNamesHeard heard(list.get());
    for (const TSamplingValues& v : values) list->Add(v.Rate, v.Bits, v.Valid, SpeakerPositionsFromMask(v.Mask));
    EXPECT_EQ(heard.CountOf("ItemAdded"), 3);
    EXPECT_EQ(heard.CountOf("ItemMoved"), 0);
    EXPECT_EQ(SamplingsIDs(list.get()), SamplingsIDs(SamplingsMake(ascending).get()));
  }
}

TEST(Samplings, AddFindsTheExistingFormat) {
  auto list = SamplingsMake({{44100, 16, 16, 3}, {48000, 32, 24, 3}});
  TSampling* existing = list->ItemGet(0);
  // The adds in SamplingsMake have set the flag; it is cleared so that the check below can tell
  // whether finding an existing format counts as a change.
  list->ModifiedSet(false);
  // Three ways to name 44100.16 in stereo: valid bits 0 take the container's 16, container 0 takes
  // the valid 16, and the last argument 2 is a channel count, not a mask. Each returns the item
  // already there and adds nothing.
  EXPECT_EQ(list->Add(44100, 16, 0, CSamplingsStereo), existing);
  EXPECT_EQ(list->Add(44100, 0, 16, CSamplingsStereo), existing);
  EXPECT_EQ(list->Add(44100, 16, 16, 2), existing);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_FALSE(list->Modified());
  // Another layout, container or depth is another format.
  EXPECT_NE(list->Add(44100, 16, 16, CSamplingsMono), existing);
  EXPECT_NE(list->Add(48000, 24, 24, CSamplingsStereo), list->ItemGet(2));
  EXPECT_EQ(list->Count(), 4);
  EXPECT_TRUE(list->Modified());
  // The channel count 6 is turned into the 5.1 positions, which raises ChannelCountMax to 6; the
  // emptied list then reports 0.
  EXPECT_EQ(list->Add(96000, 24, 24, 6)->SpeakerPositions(), CSamplings51);
  EXPECT_EQ(list->ChannelCountMax(), 6);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->ChannelCountMax(), 0);
}

TEST(Samplings, LookupsByFormatValidBitsAndID) {
  auto list = SamplingsMake({{44100, 16, 16, 3}, {48000, 32, 24, 3}, {48000, 24, 0, 3}, {48000, 16, 16, 4}});
  // Order: 44100.16, 48000.16/4, 48000.24/3 (24-bit container), 48000.24[32].
  ASSERT_EQ(SamplingsIDs(list.get()),
            (std::vector<std::string>{"44100.16/3", "48000.16/4", "48000.24/3", "48000.24[32]/3"}));
  struct TCase {
    uint32_t Rate;
    uint16_t Bits;
    uint16_t Valid;
    TSpeakerPositions Positions;
    int32_t Index;
  };
  // FindIndex works with effective depths: 24/24, 0/24 and 24/0 all find index 2, which is stored
  // as 24/0. The container still counts, so 32/24 finds index 3, and so does the layout: 48000/16
  // exists in mono alone and gives -1 for stereo.
  const TCase formats[] = {
      {48000, 32, 24, CSamplingsStereo, 3}, {48000, 24, 24, CSamplingsStereo, 2}, {48000, 0, 24, CSamplingsStereo, 2},
      {48000, 24, 0, CSamplingsStereo, 2},  {48000, 16, 16, CSamplingsStereo, -1}, {48000, 16, 0, CSamplingsMono, 1},
      {44100, 32, 16, CSamplingsStereo, -1},
  };
  for (const TCase& c : formats) {
    SCOPED_TRACE(testing::Message() << c.Rate << "/" << c.Bits << "/" << c.Valid);
    EXPECT_EQ(list->FindIndex(c.Rate, c.Bits, c.Valid, c.Positions), c.Index);
    TSampling* found = nullptr;
    EXPECT_EQ(list->Find(c.Rate, c.Bits, c.Valid, c.Positions, found), c.Index >= 0);
    EXPECT_EQ(found, c.Index >= 0 ? list->ItemGet(c.Index) : nullptr);
  }
  // The stored valid bits: 0 for the 24-bit item stored without them.
  EXPECT_EQ(list->IndexOf_(48000, 24, CSamplingsStereo), 3);
  // Here 0 is compared as a stored value and does not stand for the container's depth, as it would
  // with FindIndex.
  EXPECT_EQ(list->IndexOf_(48000, 0, CSamplingsStereo), 2);
  EXPECT_EQ(list->IndexOf_(48000, 24, CSamplingsMono), -1);
  EXPECT_EQ(list->IndexOfID("48000.24[32]"), 3);
  EXPECT_EQ(list->IndexOfID("48000.24"), 2);
  // An ID has to match as a whole: without the closing bracket nothing is found.
  EXPECT_EQ(list->IndexOfID("48000.24[32"), -1);
  TSampling* found = nullptr;
  EXPECT_TRUE(list->Find(std::string("44100.16"), found));
  EXPECT_EQ(found, list->ItemGet(0));
  EXPECT_EQ(list->IndexOf(list->ItemGet(1)), 1);
  std::unique_ptr<TSampling> stranger(Create<TSampling>(nullptr));
  EXPECT_EQ(list->IndexOf(stranger.get()), -1);
  EXPECT_TRUE(list->SampleRateSupported(44100));
  EXPECT_FALSE(list->SampleRateSupported(96000));
  EXPECT_TRUE(list->SpeakerPositionsExists(CSamplingsMono));
  EXPECT_FALSE(list->SpeakerPositionsExists(CSamplings51));
}

// IndexOfNearest stays at the exact rate and picks the nearest depth there, or gives -1 if no item
// has that rate. IndexOfClosest settles the rate first and then the depth, so it finds something
// in any list that is not empty. Asking for 48000 with 22 bits takes 24 (2 away) over 16 (6 away).
TEST(Samplings, NearestAndClosestSearches) {
  // 44100/16, 48000/16, 48000/24 in 32-bit containers, 96000/24.
  auto list = SamplingsMake({{44100, 16, 16, 3}, {48000, 16, 16, 3}, {48000, 32, 24, 3}, {96000, 24, 24, 3}});
  const int32_t i44 = 0, i48x16 = 1, i48x24 = 2, i96 = 3;
  ASSERT_EQ(list->ItemGet(i48x24)->ID(), "48000.24[32]");
  struct TCase {
    uint32_t Rate;
    uint16_t Bits;
    int32_t Nearest;
    int32_t Closest;
  };
  const TCase cases[] = {
      {48000, 24, i48x24, i48x24}, {48000, 22, i48x24, i48x24},
      {48000, 20, i48x16, i48x16},  // equal distance keeps the earlier
      {88200, 16, -1, i96},         // 7800 against 40200
      {46050, 16, -1, i48x16},      // 1950 either way: the higher rate
      {44100, 24, i44, i44},        {1, 16, -1, i44},  {1000000, 32, -1, i96},
      {48000, 32, i48x24, i48x24},  {48000, 8, i48x16, i48x16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << "/" << c.Bits);
    EXPECT_EQ(list->IndexOfNearest(c.Rate, c.Bits), c.Nearest);
    EXPECT_EQ(list->IndexOfClosest(c.Rate, c.Bits), c.Closest);
    TSampling* best = nullptr;
    // FindBest agrees with IndexOfNearest: it succeeds for the rows whose rate is in the list and
    // fails for the others.
    EXPECT_EQ(list->FindBest(c.Rate, c.Bits, best), c.Nearest >= 0);
    TSampling* closest = nullptr;
    EXPECT_TRUE(list->FindClosest(c.Rate, c.Bits, closest));
    EXPECT_EQ(closest, list->ItemGet(c.Closest));
  }

  // Two 24-bit items at one rate: the smaller container wins either way.
  auto containers = SamplingsMake({{48000, 32, 24, 3}, {48000, 24, 24, 3}});
  const int32_t i24 = containers->FindIndex(48000, 24, 24, CSamplingsStereo);
  EXPECT_EQ(containers->IndexOfNearest(48000, 24), i24);
  EXPECT_EQ(containers->IndexOfClosest(48000, 24), i24);
  EXPECT_EQ(containers->IndexOfClosest(47000, 24), i24);

  std::unique_ptr<TSamplings> empty(Create<TSamplings>(nullptr));
  EXPECT_EQ(empty->IndexOfNearest(48000, 16), -1);
  EXPECT_EQ(empty->IndexOfClosest(48000, 16), -1);
  // Starts out pointing at a real item, so that null afterwards proves a failed search clears the
  // caller's pointer.
  TSampling* none = list->ItemGet(0);
  EXPECT_FALSE(empty->FindClosest(48000, 16, none));
  EXPECT_EQ(none, nullptr);
}

TEST(Samplings, ClosestStandInForAWantedSampling) {
  auto list = SamplingsMake({{44100, 16, 16, 3}, {48000, 32, 24, 3}, {96000, 24, 24, 63}});
  struct TCase {
    TSamplingValues Wanted;
    const char* Chosen;
  };
  const TCase cases[] = {
      {{48000, 32, 24, 3}, "48000.24[32]/3"},  // the same format
      {{48000, 24, 24, 3}, "48000.24[32]/3"},  // the same valid bits at that rate
      {{96000, 16, 16, 3}, "96000.24/63"},     // no stereo at 96000: closest rate and depth, any layout
      {{88200, 24, 24, 3}, "96000.24/63"},
      {{8000, 16, 16, 1}, "44100.16/3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chosen);
    std::unique_ptr<TSampling> wanted = SamplingMake(c.Wanted);
    TSampling* chosen = list->ClosestGet(wanted.get());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->ID() + "/" + std::to_string(chosen->ChannelsMask()), c.Chosen);
  }
  std::unique_ptr<TSampling> wanted(Create<TSampling>(nullptr));
  TSampling* found = nullptr;
  // FindClosest with positions fails where ClosestGet would still choose: the wanted rate is
  // 48000, and the one 5.1 item is at 96000.
  EXPECT_FALSE(list->FindClosest(wanted.get(), CSamplings51, found));
  EXPECT_EQ(list->ClosestGet(nullptr), list->ItemGet(1));  // nearest to 48000/16

  std::unique_ptr<TSamplings> empty(Create<TSamplings>(nullptr));
  // With nothing to choose from, the wanted sampling itself comes back. It belongs to the caller
  // and to no list.
  EXPECT_EQ(empty->ClosestGet(wanted.get()), wanted.get());
  EXPECT_FALSE(empty->FindClosest(wanted.get(), CSamplingsStereo, found));
}

TEST(Samplings, ListControlHelpers) {
  auto list = SamplingsMake({{44100, 16, 16, 3}, {48000, 16, 16, 3}, {96000, 24, 24, 3}, {48000, 16, 16, 63},
                             {48000, 16, 16, 31}});
  TStringList strings;
  // A leftover line, which must be gone after the call: the count of 3 covers just the stereo
  // samplings.
  strings.Add("stale");
  list->CaptionsToStrings(CSamplingsStereo, &strings);
  ASSERT_EQ(strings.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    TSampling* s = TSamplings::SamplingFromStrings(&strings, i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->SpeakerPositions(), CSamplingsStereo);
    EXPECT_EQ(strings.Strings(i), s->Caption());
  }
  EXPECT_EQ(TSamplings::SamplingFromStrings(&strings, 2)->SampleRate(), 96000u);

  // Neither item shares its layout or its depth with the stereo item of the same rate in the first
  // list, yet both rates are offered. Rate alone makes them compatible; 44100 has no partner and
  // drops out.
  auto other = SamplingsMake({{48000, 24, 24, 4}, {96000, 16, 16, 4}});
  list->CaptionsToStringsCompatible(other.get(), CSamplingsStereo, &strings);
  ASSERT_EQ(strings.Count(), 2);
  EXPECT_EQ(TSamplings::SamplingFromStrings(&strings, 0)->SampleRate(), 48000u);
  EXPECT_EQ(TSamplings::SamplingFromStrings(&strings, 1)->SampleRate(), 96000u);

  // Configurations from the last table row to the first; a mask the table
  // does not name (31) is not offered.
  list->SpeakerConfigsToStrings(&strings);
  // Five samplings hold three layouts. Stereo is offered once although three items have it, and
  // mask 31 is left out.
  ASSERT_EQ(strings.Count(), 2);
  EXPECT_EQ(strings.Strings(0), "5.1 Surround sound");
  EXPECT_EQ(strings.Strings(1), "Stereo");
  EXPECT_EQ(TSamplings::SpeakerConfigFromStrings(&strings, 0), CSamplings51);
  EXPECT_EQ(TSamplings::SpeakerConfigIndexInStrings(CSamplingsStereo, &strings), 1);
  EXPECT_EQ(TSamplings::SpeakerConfigIndexInStrings(CSamplingsMono, &strings), -1);
}

TEST(Samplings, ModifiedByChangesWhileUnlocked) {
  auto list = SamplingsMake({{44100, 16, 16, 3}});
  EXPECT_TRUE(list->Modified());
  list->ModifiedSet(false);
  // Changes made under the lock leave the flag alone, and unlocking does not make up for them.
  // Code that changes a list this way has to set the flag itself if the change is to count.
  list->PropertyChangeNotifications()->Lock();
  list->Add(48000, 16, 16, 2);
  list->ItemGet(0)->SampleBitsSet(24);
  list->PropertyChangeNotifications()->Unlock();
  EXPECT_FALSE(list->Modified());
  list->ItemGet(0)->SampleValidBitsSet(24);  // an item's change is the list's
  EXPECT_TRUE(list->Modified());
}

TEST(Samplings, StoredKeysAndReload) {
  auto list = SamplingsMake({{48000, 32, 24, 3}, {44100, 16, 16, 3}, {96000, 24, 0, 63}});
  // Keys are numbered in sorted order, so the 44100 item added second becomes Samplings.0. The
  // third item's SampleValidBits=0 has to be written, since 0 is not the default; left out, it
  // would read back as 16 valid bits in a 24-bit container.
  const std::vector<std::string> lines = SamplingsPlainLines(list.get());
  // Values equal to their defaults (48000, 16 bits, stereo) are not written.
  EXPECT_EQ(lines, (std::vector<std::string>{"Samplings.0.SampleRate=44100",
                                             "Samplings.1.SampleBits=32",
                                             "Samplings.1.SampleValidBits=24",
                                             "Samplings.2.SampleBits=24",
                                             "Samplings.2.SampleRate=96000",
                                             "Samplings.2.SampleValidBits=0",
                                             "Samplings.2.SpeakerPositions=FL,FR,FC,Sub,RL,RR",
                                             "Samplings.Count=3"}));
  std::unique_ptr<TSamplings> loaded(Create<TSamplings>(nullptr));
  // An item the stored lines do not have: loading must replace the contents, not add to them.
  loaded->Add(8000, 8, 8, 1);
  SamplingsPlainLoad(lines, loaded.get());
  ASSERT_EQ(loaded->Count(), list->Count());
  for (int32_t i = 0; i < list->Count(); ++i) EXPECT_TRUE(loaded->ItemGet(i)->IsEqualTo(list->ItemGet(i))) << i;
  EXPECT_EQ(loaded->ItemGet(0)->Owner(), loaded.get());
}

// Positions are stored by name; the numbered ones (sp19 ... sp32) and the
// empty set must read back as they were.
TEST(Samplings, EveryPositionSurvivesTheFile) {
  // The masks pick the edges: 0x00040000 is bit 18, the nineteenth position, 0x80000000 is the
  // last, 0xFFFC0000 is all the numbered ones together, and 0x00020003 is stereo with bit 17. The
  // empty set must be stored in some form, because a missing key would read back as stereo.
  const uint32_t masks[] = {0x00040000u, 0x80000000u, 0xFFFC0000u, 0xFFFFFFFFu, 0x00020003u, 0};
  for (uint32_t mask : masks) {
    SCOPED_TRACE(mask);
    auto list = SamplingsMake({{48000, 16, 16, mask}, {44100, 16, 16, 3}});
    std::unique_ptr<TSamplings> loaded(Create<TSamplings>(nullptr));
    SamplingsPlainLoad(SamplingsPlainLines(list.get()), loaded.get());
    EXPECT_EQ(SamplingsIDs(loaded.get()), SamplingsIDs(list.get()));
  }
}

// A file can carry values no setter would make: a loaded list drops the
// samplings that cannot be a stream format and puts the rest in order,
// without announcing; a sampling of its own falls back to its defaults.
TEST(Samplings, LoadLimitsDropWhatNoDeviceCanMean) {
  auto list = SamplingsMake({{8000, 8, 8, 1}});
  TSamplingsChangeCounter counter;
  list->ChangeNotificationsGet()->Add(TObject::StaticClass(), {},
                                      TNotifyEvent::Of(&counter, &TSamplingsChangeCounter::Changed));
  // Cleared so that the check after the load says something: taking in values from a file is not a
  // change to be saved.
  list->ModifiedSet(false);
  // Of the eight items three are left. Item 6 shows that the limit of 64 holds for the effective
  // depth, since a container of 0 takes the 80 valid bits; item 7 sits exactly on the limit and
  // stays. The 8000 item from before the load is gone too.
  SamplingsPlainLoad({"Samplings.Count=8",
                      "Samplings.0.SampleRate=96000",
                      "Samplings.1.SampleRate=0",                                    // no rate
                      "Samplings.2.SampleBits=72",                                   // deeper than 64
                      "Samplings.3.SampleBits=16", "Samplings.3.SampleValidBits=24",  // more valid than container
                      "Samplings.4.SampleRate=44100",
                      "Samplings.5.SampleRate=96000",                                // the same as item 0
                      "Samplings.6.SampleBits=0", "Samplings.6.SampleValidBits=80",
                      "Samplings.7.SampleBits=64", "Samplings.7.SampleValidBits=0"},
                     list.get());
  EXPECT_EQ(SamplingsIDs(list.get()), (std::vector<std::string>{"44100.16/3", "48000.64/3", "96000.16/3"}));
  EXPECT_EQ(counter.Count, 0);
  EXPECT_FALSE(list->Modified());
  // A list of valid samplings loads as stored.
  auto valid = SamplingsMake({{96000, 32, 24, 63}, {44100, 0, 16, 4}});
  SamplingsPlainLoad(SamplingsPlainLines(valid.get()), list.get());
  EXPECT_EQ(SamplingsIDs(list.get()), SamplingsIDs(valid.get()));

  struct TCase {
    std::vector<std::string> Lines;
    const char* ID;
  };
  // One impossible value resets the whole sampling, not just that value: 65 bits with a valid rate
  // of 44100 ends as 48000.16. The limit of 64 is allowed again, given here as valid bits without
  // a container.
  const TCase singles[] = {
      {{"Samplings.SampleRate=0", "Samplings.SampleBits=24"}, "48000.16"},
      {{"Samplings.SampleBits=65", "Samplings.SampleRate=44100"}, "48000.16"},
      {{"Samplings.SampleBits=16", "Samplings.SampleValidBits=20"}, "48000.16"},
      {{"Samplings.SampleBits=32", "Samplings.SampleValidBits=24", "Samplings.SampleRate=44100"}, "44100.24[32]"},
      {{"Samplings.SampleBits=0", "Samplings.SampleValidBits=64"}, "48000.64"},
  };
  for (const TCase& c : singles) {
    SCOPED_TRACE(c.Lines[0]);
    std::unique_ptr<TSampling> single(Create<TSampling>(nullptr));
    SamplingsPlainLoad(c.Lines, single.get());
    EXPECT_EQ(single->ID(), c.ID);
  }
}

TEST(Samplings, AssignCopiesTheItems) {
  auto source = SamplingsMake({{48000, 32, 24, 3}, {44100, 16, 16, 63}});
  auto copy = SamplingsMake({{8000, 8, 8, 1}});
  TSamplingsChangeCounter counter;
  copy->ChangeNotificationsGet()->Add(TObject::StaticClass(), {},
                                      TNotifyEvent::Of(&counter, &TSamplingsChangeCounter::Changed));
  copy->Assign(source.get());
  EXPECT_EQ(SamplingsIDs(copy.get()), SamplingsIDs(source.get()));
  for (int32_t i = 0; i < copy->Count(); ++i) {
    // The copy makes items of its own, owned by itself, so neither list depends on how long the
    // other lives.
    EXPECT_NE(copy->ItemGet(i), source->ItemGet(i));
    EXPECT_EQ(copy->ItemGet(i)->Owner(), copy.get());
  }
  // Assign announces its changes, unlike a load from storage, which kept the same counter at 0.
  EXPECT_GT(counter.Count, 0);
}

TEST(Samplings, ModuleRegistersOnceAndItsTexts) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("Samplings", &Samplings_UnitRegister));
  std::unique_ptr<TSampling> s(Create<TSampling>(nullptr));
  // The replacement text must keep %d before %s, as the caption fills in the depth first and then
  // the rate. The caption is asked for in a lambda so that it is built while the other text is in
  // place.
  EXPECT_EQ(ModuleTestTextShown("SSampling_CaptionFormat", "%d bit, %s", "%d Bit: %s", [&] { return s->Caption(); }),
            "16 Bit: " + SampleRateToStr(48000));
  // Registered only: nothing prints them.
  auto none = [] { return std::string(); };
  ModuleTestTextShown("SSampling_CaptionMergedFormat", "%d x %d bits, %s", "", none);
  ModuleTestTextShown("SSamplingReference_Invalid", "<choose input and output with compatible sampling>", "", none);
}

}  // namespace
}  // namespace kyx
