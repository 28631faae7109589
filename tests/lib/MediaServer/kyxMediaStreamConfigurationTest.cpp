/*
 * Checks how a channels configuration converts between bit masks, flag arrays and index lists, and
 * when it regards new content as a change. Most tests load some content, attach an observer and
 * then act, so the observer counts only the events of the step under test. A real change is
 * expected to raise one event and usually a fresh version id, while a repeated or refused load
 * leaves content, id and event count alone. Ids come from a counter shared by all instances, so
 * tests compare them relatively, except where that counter is reset first.
 */
#include "lib/MediaServer/kyxMediaStreamConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// Counts the update events of one configuration and records the content the
// handler saw, which must already be the new one.
class msConfig_Observer : public TObject {
public:
  // Takes over the configuration's update handler and keeps a reference, so an observer must be
  // declared after its configuration and is then destroyed first.
  explicit msConfig_Observer(TkyxChannelsConfiguration& AConfig) : FConfig(AConfig) {
    FConfig.OnUpdatedSet(TNotifyEvent::Of(this, &msConfig_Observer::Updated));
  }
  // Detaches the handler so that the configuration cannot call into a destroyed observer.
  ~msConfig_Observer() override { FConfig.OnUpdatedSet(TNotifyEvent()); }

  void Updated(TObject* ASender) {
    EXPECT_EQ(ASender, &FConfig);
    ++Count;
    // Text and id are read inside the event, which shows whether both were already in place when
    // the handler ran.
    Seen.push_back(FConfig.ToString());
    SeenIds.push_back(FConfig.Id());
  }

  int Count = 0;
  std::vector<std::string> Seen;
  std::vector<int32_t> SeenIds;

private:
  TkyxChannelsConfiguration& FConfig;
};

// Lets the cases write flags as 0 and 1, with the channel index as position: {0, 1} means that
// only channel 1 is active.
TArrayOfBoolean msConfig_Flags(std::initializer_list<int> AValues) {
  TArrayOfBoolean result;
  for (int v : AValues) result.push_back(v != 0);
  return result;
}

// The array ends at the highest set bit. Mask 10 is binary 1010, giving four flags with 1 and 3
// set, and mask 0 gives an empty array.
TEST(ChannelsConfiguration, MaskToActiveFlags) {
  struct Case {
    uint32_t Mask;
    TArrayOfBoolean Expected;
  };
  TArrayOfBoolean top(32, false);
  top[31] = true;
  const Case cases[] = {
      {0, {}},
      {1, msConfig_Flags({1})},
      {10, msConfig_Flags({0, 1, 0, 1})},
      {0x80000000u, top},
      {0xFFFFFFFFu, TArrayOfBoolean(32, true)},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelMaskToActiveFlags(c.Mask), c.Expected) << c.Mask;
}

// Fixes the empty values other tests rely on: -1 for no active channel and id 0 for a
// configuration that has never changed.
TEST(ChannelsConfiguration, NewConfigurationIsEmpty) {
  TkyxChannelsConfiguration config;
  EXPECT_EQ(config.ChannelCount(), 0);
  EXPECT_EQ(config.ActiveCount(), 0);
  EXPECT_EQ(config.FirstActiveChannel(), -1);
  EXPECT_EQ(config.Id(), 0);
  EXPECT_EQ(config.ToString(), "");
  EXPECT_EQ(config.ToMask(), 0u);
  EXPECT_FALSE(config.IsChannelActive(0));
}

TEST(ChannelsConfiguration, FromMaskLoadDerivesIndicesTextAndMask) {
  struct Case {
    uint32_t Mask;
    int32_t ChannelCount;
    std::vector<int32_t> Active;
    int32_t First;
    const char* Text;
  };
  // The channel count is the highest set bit plus one. 0x63F has bits 0 to 5, 9 and 10 set, so it
  // yields 11 channels of which 8 are active.
  const Case cases[] = {
      {10, 4, {1, 3}, 1, "1,3"},
      {1, 1, {0}, 0, "0"},
      {0x80000000u, 32, {31}, 31, "31"},
      {0x63F, 11, {0, 1, 2, 3, 4, 5, 9, 10}, 0, "0,1,2,3,4,5,9,10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mask);
    TkyxChannelsConfiguration config;
    msConfig_Observer observer(config);
    config.FromMaskLoad(c.Mask);
    EXPECT_EQ(config.ChannelCount(), c.ChannelCount);
    EXPECT_EQ(config.ChannelsActive(), c.Active);
    EXPECT_EQ(config.ActiveCount(), int32_t(c.Active.size()));
    EXPECT_EQ(config.FirstActiveChannel(), c.First);
    EXPECT_EQ(config.ToString(), c.Text);
    EXPECT_EQ(config.ToMask(), c.Mask);
    EXPECT_EQ(observer.Count, 1);
    EXPECT_NE(config.Id(), 0);
    // Probes one index below and one above the mask's range. The bounds are tested before the
    // shift, because shifting a 32-bit value by -1 or 32 is undefined.
    for (int32_t i = -1; i <= 32; ++i) EXPECT_EQ(config.IsChannelActive(i), i >= 0 && i < 32 && ((c.Mask >> i) & 1u)) << i;
    // The same mask again is no change.
    config.FromMaskLoad(c.Mask);
    EXPECT_EQ(observer.Count, 1);
  }
}

TEST(ChannelsConfiguration, FromMaskLoadZeroEmptiesOnlyAConfigurationWithContent) {
  TkyxChannelsConfiguration fresh;
  msConfig_Observer freshObserver(fresh);
  // Nothing to empty, hence no event and no id.
  fresh.FromMaskLoad(0);
  EXPECT_EQ(freshObserver.Count, 0);
  EXPECT_EQ(fresh.Id(), 0);

  TkyxChannelsConfiguration config;
  config.FromMaskLoad(0x5);
  // Attached after the first load, so Count covers the emptying alone.
  msConfig_Observer observer(config);
  config.FromMaskLoad(0);
  EXPECT_EQ(observer.Count, 1);
  EXPECT_EQ(observer.Seen, std::vector<std::string>{""});
  EXPECT_EQ(config.ChannelCount(), 0);
  EXPECT_EQ(config.ActiveCount(), 0);
  EXPECT_EQ(config.FirstActiveChannel(), -1);
  // Emptying by mask is a change with its own id, unlike loading an empty text, which puts the id
  // back to 0.
  EXPECT_NE(config.Id(), 0);
}

// With first as the id of a's first change, b's change takes first + 1 and a's next one first + 2.
// The rejected repeat in between uses up no id, otherwise b would get a higher one.
TEST(ChannelsConfiguration, VersionIdsIncreaseAcrossInstancesAndOnlyWithChanges) {
  TkyxChannelsConfiguration a;
  TkyxChannelsConfiguration b;
  msConfig_Observer observer(a);
  EXPECT_TRUE(a.Update(msConfig_Flags({1, 0})));
  int32_t first = a.Id();
  EXPECT_FALSE(a.Update(msConfig_Flags({1, 0})));
  EXPECT_EQ(a.Id(), first);
  EXPECT_TRUE(b.Update(msConfig_Flags({1})));
  EXPECT_EQ(b.Id(), first + 1);
  // A trailing inactive channel is content too.
  EXPECT_TRUE(a.Update(msConfig_Flags({1, 0, 0})));
  EXPECT_EQ(a.Id(), first + 2);
  EXPECT_EQ(observer.Count, 2);
  EXPECT_EQ(observer.SeenIds, (std::vector<int32_t>{first, first + 2}));
}

TEST(ChannelsConfiguration, VersionCounterRestartsAtOne) {
  // The counter is shared with the tests that ran before, so the absolute ids 1 and 2 can be
  // expected only after this reset.
  TkyxChannelsConfiguration::VersionCounterReset();
  TkyxChannelsConfiguration config;
  config.UpdateChannel(0, true);
  EXPECT_EQ(config.Id(), 1);
  config.UpdateChannel(1, true);
  EXPECT_EQ(config.Id(), 2);
}

TEST(ChannelsConfiguration, UpdateChannelGrowsOnlyToActivate) {
  struct Case {
    int32_t Index;
    bool Active;
    bool Changed;
    int32_t ChannelCount;
    const char* Text;
  };
  // Each case starts from channels 0 and 1 active.
  const Case cases[] = {
      {5, false, false, 2, "0,1"}, {5, true, true, 6, "0,1,5"}, {1, true, false, 2, "0,1"},
      {1, false, true, 2, "0"},    {-1, false, false, 2, "0,1"}, {33, true, true, 34, "0,1,33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    TkyxChannelsConfiguration config;
    config.FromMaskLoad(0x3);
    int32_t id = config.Id();
    msConfig_Observer observer(config);
    EXPECT_EQ(config.UpdateChannel(c.Index, c.Active), c.Changed);
    EXPECT_EQ(config.ChannelCount(), c.ChannelCount);
    EXPECT_EQ(config.ToString(), c.Text);
    EXPECT_EQ(observer.Count, c.Changed ? 1 : 0);
    EXPECT_EQ(config.Id() != id, c.Changed);
  }
}

// Only activating a negative channel throws; deactivating one is a plain no-change in the cases
// above. The throw must leave text, count, id and event count as they were.
TEST(ChannelsConfiguration, NegativeChannelIsARangeError) {
  TkyxChannelsConfiguration config;
  config.FromMaskLoad(0x3);
  int32_t id = config.Id();
  msConfig_Observer observer(config);
  EXPECT_THROW(config.UpdateChannel(-1, true), ERangeError);
  EXPECT_EQ(config.ToString(), "0,1");
  EXPECT_EQ(config.ChannelCount(), 2);
  EXPECT_EQ(config.Id(), id);
  EXPECT_EQ(observer.Count, 0);

  EXPECT_EQ(TkyxChannelsConfiguration::SingleChannelActiveOf(0), msConfig_Flags({1}));
  // The array reaches just up to the requested channel, so index 3 gives four flags.
  EXPECT_EQ(TkyxChannelsConfiguration::SingleChannelActiveOf(3), msConfig_Flags({0, 0, 0, 1}));
  EXPECT_THROW(TkyxChannelsConfiguration::SingleChannelActiveOf(-1), ERangeError);
}

TEST(ChannelsConfiguration, UpdateDefault) {
  TkyxChannelsConfiguration config;
  msConfig_Observer observer(config);
  // A count of zero or less is answered with false and raises no event.
  EXPECT_FALSE(config.UpdateDefault(0, true));
  EXPECT_FALSE(config.UpdateDefault(-3, true));
  EXPECT_EQ(observer.Count, 0);
  // Four inactive channels count as content, so this is a change although no channel is active and
  // the text stays empty.
  EXPECT_TRUE(config.UpdateDefault(4, false));
  EXPECT_EQ(config.ChannelCount(), 4);
  EXPECT_EQ(config.ActiveCount(), 0);
  EXPECT_EQ(config.FirstActiveChannel(), -1);
  EXPECT_EQ(observer.Count, 1);
  EXPECT_FALSE(config.UpdateDefault(4, false));
  // Replaces the whole list and may shrink it, here from four channels to three.
  EXPECT_TRUE(config.UpdateDefault(3, true));
  EXPECT_EQ(config.ToString(), "0,1,2");
  EXPECT_EQ(config.ChannelCount(), 3);
  EXPECT_EQ(observer.Count, 2);
}

// A channel maps to bit index % 32. Channel 33 lands on bit 1, so adding channel 1 leaves the mask
// at 0x2, and channel 64 lands on bit 0, making it 0x3. A mask therefore cannot tell such channels
// apart.
TEST(ChannelsConfiguration, ToMaskWrapsIndicesAbove31) {
  TkyxChannelsConfiguration config;
  config.UpdateChannel(33, true);
  EXPECT_EQ(config.ToMask(), 0x2u);
  config.UpdateChannel(1, true);
  EXPECT_EQ(config.ToMask(), 0x2u);
  config.UpdateChannel(64, true);
  EXPECT_EQ(config.ToMask(), 0x3u);
}

TEST(ChannelsConfiguration, FromStringLoadTakesExactlyTheListedIndices) {
  struct Case {
    const char* Text;
    const char* Canonical;
    int32_t ChannelCount;
    uint32_t Mask;
  };
  // Order, repeats, empty items and blanks around a number do not affect the outcome. " 7 ,2"
  // gives bits 2 and 7, that is 0x84, and "31,33" gives bits 31 and 1 through the wrap in ToMask.
  // 255 is the highest index accepted and makes 256 channels.
  const Case cases[] = {
      {"1,3", "1,3", 4, 0xA},          {"3,1", "1,3", 4, 0xA},   {"1,,3", "1,3", 4, 0xA},
      {",1,3,", "1,3", 4, 0xA},        {"0,0,2", "0,2", 3, 0x5}, {"31,33", "31,33", 34, 0x80000002u},
      {" 7 ,2", "2,7", 8, 0x84},       {"255", "255", 256, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TkyxChannelsConfiguration config;
    config.FromMaskLoad(0x31);  // other content first: the text replaces it
    msConfig_Observer observer(config);
    config.FromStringLoad(c.Text);
    EXPECT_EQ(config.ToString(), c.Canonical);
    EXPECT_EQ(config.ChannelCount(), c.ChannelCount);
    EXPECT_EQ(config.ToMask(), c.Mask);
    // One event for the whole text, not one per listed index.
    EXPECT_EQ(observer.Count, 1);
    EXPECT_EQ(observer.Seen, std::vector<std::string>{c.Canonical});
  }
}

// The text names active channels only, so trailing inactive ones would be lost on the way. A mask
// load ends at its highest set bit and has none, which lets the round trip keep everything.
TEST(ChannelsConfiguration, TextRoundTripOfMasks) {
  for (uint32_t mask : {0x1u, 0x3u, 0xAu, 0x63Fu, 0x80000001u, 0xFFFFFFFFu}) {
    TkyxChannelsConfiguration source;
    source.FromMaskLoad(mask);
    TkyxChannelsConfiguration copy;
    copy.FromStringLoad(source.ToString());
    EXPECT_EQ(copy.ToString(), source.ToString()) << mask;
    EXPECT_EQ(copy.ToMask(), mask);
    EXPECT_EQ(copy.ChannelsActive(), source.ChannelsActive());
  }
}

TEST(ChannelsConfiguration, FromStringLoadOfTheSameChannels) {
  TkyxChannelsConfiguration config;
  config.FromMaskLoad(0xA);
  int32_t id = config.Id();
  msConfig_Observer observer(config);
  // Equal to the current ToString, so the load must have no effect.
  config.FromStringLoad("1,3");
  EXPECT_EQ(observer.Count, 0);
  EXPECT_EQ(config.Id(), id);
  // Another form of the same list is still a change with a fresh id.
  config.FromStringLoad("3,1");
  EXPECT_EQ(observer.Count, 1);
  EXPECT_EQ(config.ToString(), "1,3");
  EXPECT_GT(config.Id(), id);
}

TEST(ChannelsConfiguration, FromStringLoadOfAnEmptyList) {
  TkyxChannelsConfiguration config;
  config.FromMaskLoad(0x6);
  msConfig_Observer observer(config);
  config.FromStringLoad("");
  EXPECT_EQ(config.ChannelCount(), 0);
  EXPECT_EQ(config.FirstActiveChannel(), -1);
  // An empty text returns the configuration to the never-changed id 0, yet the handler still runs
  // once because content was removed.
  EXPECT_EQ(config.Id(), 0);
  EXPECT_EQ(observer.Count, 1);

  // All channels inactive: ToString is already empty.
  TkyxChannelsConfiguration inactive;
  inactive.UpdateDefault(4, false);
  int32_t id = inactive.Id();
  msConfig_Observer inactiveObserver(inactive);
  inactive.FromStringLoad("");
  // The four inactive channels survive, since the empty text matches what ToString already gives.
  EXPECT_EQ(inactive.ChannelCount(), 4);
  EXPECT_EQ(inactive.Id(), id);
  // Commas only differ from "" but list nothing; a never-changed list stays.
  TkyxChannelsConfiguration fresh;
  msConfig_Observer freshObserver(fresh);
  fresh.FromStringLoad(",,");
  EXPECT_EQ(fresh.Id(), 0);
  // Neither count can be negative, so a sum of 0 proves that both observers stayed silent.
  EXPECT_EQ(inactiveObserver.Count + freshObserver.Count, 0);
}

TEST(ChannelsConfiguration, FromStringLoadRefusesBadItemsAndKeepsTheContent) {
  struct Case {
    const char* Text;
    bool Range;             // ERangeError, else EConvertError
    const char* Message;    // EConvertError's text
  };
  // Indices above 255 are reported as conversion errors, even 2000000000, which would fit a 32-bit
  // integer. -2 does convert and is then refused as a range error. Where a valid item precedes the
  // bad one, as in "1,x", it must not be applied either.
  const Case cases[] = {
      {"1,x", false, "'x' is not a valid integer value"},
      {"1.5", false, "'1.5' is not a valid integer value"},
      {"2000000000", false, "'2000000000' is not a valid integer value"},
      {"0,256", false, "'256' is not a valid integer value"},
      {"99999999999", false, "'99999999999' is not a valid integer value"},
      {"1,-2", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TkyxChannelsConfiguration config;
    config.FromMaskLoad(0x5);
    const int32_t id = config.Id();
    msConfig_Observer observer(config);
    if (c.Range) {
      EXPECT_THROW(config.FromStringLoad(c.Text), ERangeError);
    } else {
      // Caught by hand because the message, which quotes the offending item and not the whole
      // text, is compared too.
      try {
        config.FromStringLoad(c.Text);
        ADD_FAILURE() << "no conversion error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
    // Mask 0x5 from before the failed load: channels 0 and 2 active out of three.
    EXPECT_EQ(config.ToString(), "0,2");
    EXPECT_EQ(config.ChannelCount(), 3);
    EXPECT_EQ(config.ToMask(), 0x5u);
    EXPECT_EQ(config.Id(), id);
    EXPECT_EQ(observer.Count, 0);
  }
}

TEST(ChannelsConfiguration, SynchronizeComparesIdsOnly) {
  TkyxChannelsConfiguration source;
  source.FromMaskLoad(0xC);
  TkyxChannelsConfiguration target;
  msConfig_Observer observer(target);
  // Without a source there is nothing to take over, and the answer is false.
  EXPECT_FALSE(target.Synchronize(nullptr));
  EXPECT_TRUE(target.Synchronize(&source));
  // The target adopts the source's id instead of drawing a new one. That is what makes the second
  // call below find equal ids and report no change.
  EXPECT_EQ(target.Id(), source.Id());
  EXPECT_EQ(target.ToString(), "2,3");
  EXPECT_EQ(target.ChannelCount(), 4);
  EXPECT_EQ(target.FirstActiveChannel(), 2);
  EXPECT_EQ(observer.Seen, std::vector<std::string>{"2,3"});
  EXPECT_FALSE(target.Synchronize(&source));
  EXPECT_EQ(observer.Count, 1);

  // Same content under another id is still taken over.
  TkyxChannelsConfiguration same;
  same.FromMaskLoad(0xC);
  EXPECT_TRUE(target.Synchronize(&same));
  EXPECT_EQ(target.Id(), same.Id());
  EXPECT_EQ(observer.Count, 2);
}

}  // namespace
}  // namespace kyx
