// Loudspeaker: the impedance's tolerance, its limits while set and after a
// load, equality, and the stored key.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Speakers.h"
#include "tests/app/Sources/PlainTextTestStore.h"

namespace kyx {
namespace {

// Derives from TkyxPersistent so that its method can be bound as a notification target; the sender
// is ignored.
class TSpeakerChangeCounter : public TkyxPersistent {
public:
  void Changed(TObject*) { ++Count; }
  int32_t Count = 0;
};

TEST(Speakers, ImpedanceToleranceAndLimits) {
  struct TCase {
    double Set;
    double Stored;
    int32_t Announced;
  };
  // A difference of up to about a tenth from the current 8 ohms counts as no change: 8.05 and 7.9
  // are dropped without an announcement, while 8.11 is stored as given. Values outside 1 to 1000
  // are limited, infinity included, but not a number leaves the 8.
  const TCase cases[] = {
      {8.05, 8, 0},  {7.9, 8, 0},     {8.11, 8.11, 1}, {0.5, 1, 1},
      {4000, 1000, 1}, {-3, 1, 1},    {4, 4, 1},
      {std::numeric_limits<double>::quiet_NaN(), 8, 0},
      {std::numeric_limits<double>::infinity(), 1000, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Set);
    // A new speaker for each case keeps the tolerance measured from 8, not from the value of the
    // case before.
    std::unique_ptr<TSpeaker> speaker(Create<TSpeaker>(nullptr));
    EXPECT_EQ(speaker->Impedance(), 8);
    TSpeakerChangeCounter counter;
    speaker->ChangeNotificationsGet()->Add({"Impedance"},
                                           TNotifyEvent::Of(&counter, &TSpeakerChangeCounter::Changed));
    speaker->ImpedanceSet(c.Set);
    EXPECT_EQ(speaker->Impedance(), c.Stored);
    EXPECT_EQ(counter.Count, c.Announced);
  }
}

TEST(Speakers, EqualWithinATenthOfAnOhm) {
  std::unique_ptr<TSpeaker> a(Create<TSpeaker>(nullptr));
  std::unique_ptr<TSpeaker> b(Create<TSpeaker>(nullptr));
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->ImpedanceSet(8.2);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // 8.15 is 0.15 away from the current 8, so it is stored; it is then only 0.05 away from the
  // other speaker's 8.2, which makes the two equal.
  a->ImpedanceSet(8.15);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
}

TEST(Speakers, StoredImpedanceAndLoadLimits) {
  std::unique_ptr<TSpeaker> speaker(Create<TSpeaker>(nullptr));
  // The default impedance writes no line at all.
  EXPECT_TRUE(PlainTextTestSave(speaker.get(), "Speaker").empty());
  speaker->ImpedanceSet(4);
  EXPECT_EQ(PlainTextTestSave(speaker.get(), "Speaker"), std::vector<std::string>{"Speaker.Impedance=4.0"});

  struct TCase {
    const char* Line;
    double Impedance;
  };
  // A load keeps the same limits as the setter: 0.2 becomes 1 and 1E9 becomes 1000, while NAN
  // leaves the default of 8.
  const TCase cases[] = {
      {"Speaker.Impedance=16", 16}, {"Speaker.Impedance=0.2", 1},     {"Speaker.Impedance=-8", 1},
      {"Speaker.Impedance=1E9", 1000}, {"Speaker.Impedance=NAN", 8},  {"Speaker.Impedance=INF", 1000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    std::unique_ptr<TSpeaker> loaded(Create<TSpeaker>(nullptr));
    PlainTextTestLoad({c.Line}, loaded.get(), "Speaker");
    EXPECT_EQ(loaded->Impedance(), c.Impedance);
  }
}

}  // namespace
}  // namespace kyx
