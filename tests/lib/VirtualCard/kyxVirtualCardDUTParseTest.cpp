// The device-under-test text a user gives (`--dut ...`): what it sets and
// how it refuses a bad key or value.

#include <gtest/gtest.h>

#include <cmath>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// Keys before the first "ch" go into Default, and a channel starts as a copy of it. Later keys
// change only the selected channel, so the delay of 40.5 reaches channel 1 but neither Default nor
// channel 0.
TEST(VirtualCardDUTParse, KeysBeforeChSetEveryChannelAndChSelectsOne) {
  const TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse(
      " gain_db=-3 , noise_dbfs=-80,noise_seed=3,ch=1,delay=40.5,biquad=1:2:3:0.1:0.2,biquad=4:5:6:0.3:0.4,"
      "room_t60=0.5,room_len=0.3,room_seed=7,ch=0,poly=0:1:0.1");
  EXPECT_EQ(d.Default.Gain_dB, -3);
  EXPECT_EQ(d.Default.Noise_dBFS, -80);
  EXPECT_EQ(d.Default.NoiseSeed, 3u);
  EXPECT_EQ(d.Default.Delay, 0);
  // "ch=1" needs channels 0 and 1, so there are two; the later "ch=0" selects an existing one.
  ASSERT_EQ(d.Channels.size(), 2u);
  const TkyxVirtualCardDUTChannel& c0 = d.Channels[0];
  const TkyxVirtualCardDUTChannel& c1 = d.Channels[1];
  EXPECT_EQ(c0.Gain_dB, -3);  // a channel starts from the keys given for all
  EXPECT_EQ(c0.Polynomial, (std::vector<double>{0, 1, 0.1}));
  EXPECT_EQ(c0.Delay, 0);
  EXPECT_TRUE(c0.Biquads.empty());
  EXPECT_EQ(c1.Gain_dB, -3);
  EXPECT_EQ(c1.NoiseSeed, 3u);
  EXPECT_EQ(c1.Delay, 40.5);
  // A repeated "biquad" adds a further filter to the channel and does not replace the first.
  ASSERT_EQ(c1.Biquads.size(), 2u);
  EXPECT_EQ(c1.Biquads[1].b0, 4);
  EXPECT_EQ(c1.Biquads[1].a2, 0.4);
  EXPECT_EQ(c1.RoomT60_s, 0.5);
  EXPECT_EQ(c1.RoomLength_s, 0.3);
  EXPECT_EQ(c1.RoomSeed, 7u);
  EXPECT_TRUE(c1.Polynomial.empty());
  EXPECT_FALSE(d.Impedance.Enabled);
  EXPECT_FALSE(d.IsWire());
}

// Without "ch" the pair is channels 0 and 1; after "ch=2" it is 2 and 3.
TEST(VirtualCardDUTParse, ImpedanceTakesTheSelectedChannelAndTheNext) {
  TkyxVirtualCardDUTDescription d = kyxVirtualCardDUT_Parse("impedance=6:0.0005:40:3:0.5:10");
  EXPECT_TRUE(d.Impedance.Enabled);
  EXPECT_EQ(d.Impedance.ChannelA, 0u);
  EXPECT_EQ(d.Impedance.ChannelB, 1u);
  EXPECT_EQ(d.Impedance.Le, 0.0005);
  EXPECT_EQ(d.Impedance.RRef, 10);
  d = kyxVirtualCardDUT_Parse("ch=2,impedance=3.2:0:55:5:0.4:8");
  EXPECT_EQ(d.Impedance.ChannelA, 2u);
  EXPECT_EQ(d.Impedance.ChannelB, 3u);
  EXPECT_EQ(d.Impedance.Fs, 55);
}

TEST(VirtualCardDUTParse, EmptyTextAndNeutralValuesAreAWire) {
  EXPECT_TRUE(kyxVirtualCardDUT_Parse("").IsWire());
  // "ch=1" creates channels, but their values change nothing: no delay, 0 dB gain, noise at minus
  // infinity and no room. IsWire judges by the values and not by whether channels exist.
  EXPECT_TRUE(kyxVirtualCardDUT_Parse("delay=0,gain_db=0,noise_dbfs=-inf,ch=1,room_t60=0").IsWire());
  EXPECT_FALSE(kyxVirtualCardDUT_Parse("ch=1,delay=1").IsWire());
}

TEST(VirtualCardDUTParse, BadKeysAndValuesRaiseNamingTheKey) {
  struct TCase {
    const char* Text;
    const char* Named;
  };
  // The rows cover text after a number, missing or surplus fields, values out of range and unknown
  // keys. 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit seed can hold.
  const TCase cases[] = {
      {"delay=abc", "\"delay\""},
      {"delay=-1", "\"delay\""},
      {"delay=12x", "\"delay\""},
      {"gain_db=", "\"gain_db\""},
      {"gain_db=inf", "\"gain_db\""},
      {"biquad=1:0:0:0", "\"biquad\""},
      {"biquad=1:0::0:0", "\"biquad\""},
      {"poly=1:nan", "\"poly\""},
      {"room_t60=-0.5", "\"room_t60\""},
      {"room_len=1000", "\"room_len\""},
      {"room_seed=-3", "\"room_seed\""},
      {"noise_dbfs=+inf", "\"noise_dbfs\""},
      {"noise_seed=4294967296", "\"noise_seed\""},
      {"impedance=6:0:40", "\"impedance\""},
      {"impedance=6:0:40:3:0:10", "\"impedance\""},
      {"ch=x", "\"ch\""},
      {"ch=100000", "\"ch\""},
      {"gain=-6", "\"gain\""},
      {"delay=1,,gain_db=1", "empty item"},
      {"delay", "\"delay\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      kyxVirtualCardDUT_Parse(c.Text);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const EArgumentException& e) {
      // Only the named key is required in the message; the rest of the wording is free to change.
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kyx
