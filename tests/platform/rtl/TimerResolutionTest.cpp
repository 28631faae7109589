/*
 * Checks that the service turns begin and end period calls into changes of the calling thread's
 * kernel timer slack, which is read back through prctl. The tests that begin periods run on a
 * fresh thread, joined before the test returns, so a changed slack can't leak into the test
 * runner's thread. Inside such a thread the slack is sampled before, during and after the periods,
 * and the last sample must equal the first.
 */
#include "platform/rtl/TimerResolution.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <thread>

namespace kyx {
namespace {

// The kernel hands back the slack as the call's result, in nanoseconds; a failed call would give
// -1.
long TimerSlackGet() { return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

// Each case on a thread of its own: the slack belongs to the thread.
template <class TBody>
void TimerResolutionTestOnThread(TBody ABody) {
  // A failing ASSERT in the body returns from the body only, so the thread still ends normally and
  // the join is reached.
  std::thread worker(ABody);
  worker.join();
}

TEST(TimerResolutionTest, TheSystemServiceReportsOneMillisecondToOneMillion) {
  IRef<ITimerResolutionService> service = TimerResolutionServiceGet();
  TTimeCaps caps{0, 0};
  EXPECT_EQ(service->timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  EXPECT_EQ(service->timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);
  EXPECT_EQ(service->timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_NOCANDO);
}

TEST(TimerResolutionTest, APeriodSetsTheThreadsSlackAndItsEndGivesItBack) {
  TimerResolutionTestOnThread([] {
    IRef<ITimerResolutionService> service = TimerResolutionServiceGet();
    const long before = TimerSlackGet();
    ASSERT_GT(before, 0);
    ASSERT_EQ(service->timeBeginPeriod(2), TIMERR_NOERROR);
    const long during = TimerSlackGet();
    EXPECT_NE(during, before);
    // Slack is in nanoseconds, so 2 ms is 2 * 1000000.
    EXPECT_LE(during, 2 * 1000000L) << "a 2 ms period must not let waits end later than 2 ms";
    EXPECT_EQ(service->timeEndPeriod(2), TIMERR_NOERROR);
    EXPECT_EQ(TimerSlackGet(), before);
  });
}

TEST(TimerResolutionTest, EndingAPeriodNeverBegunOrOutsideTheCapsCannotBeDone) {
  TimerResolutionTestOnThread([] {
    IRef<ITimerResolutionService> service = TimerResolutionServiceGet();
    const long before = TimerSlackGet();
    EXPECT_EQ(service->timeEndPeriod(2), TIMERR_NOCANDO);
    EXPECT_EQ(service->timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(service->timeBeginPeriod(1000001), TIMERR_NOCANDO);
    ASSERT_EQ(service->timeBeginPeriod(5), TIMERR_NOERROR);
    // Ends are matched by value: with only a 5 ms period open, ending 2 ms is refused and leaves
    // the 5 ms one open.
    EXPECT_EQ(service->timeEndPeriod(2), TIMERR_NOCANDO);
    EXPECT_EQ(service->timeEndPeriod(5), TIMERR_NOERROR);
    // Each begin is ended once.
    EXPECT_EQ(service->timeEndPeriod(5), TIMERR_NOCANDO);
    EXPECT_EQ(TimerSlackGet(), before);
  });
}

// Periods ended in the order they were begun: the later period stays in
// force until it ends, and then the thread has its first slack back.
TEST(TimerResolutionTest, PeriodsEndedOutOfOrderGiveTheFirstSlackBackAtTheEnd) {
  TimerResolutionTestOnThread([] {
    IRef<ITimerResolutionService> service = TimerResolutionServiceGet();
    const long before = TimerSlackGet();
    ASSERT_EQ(service->timeBeginPeriod(10), TIMERR_NOERROR);
    const long ten = TimerSlackGet();
    ASSERT_EQ(service->timeBeginPeriod(1), TIMERR_NOERROR);
    const long one = TimerSlackGet();
    EXPECT_LT(one, ten);
    EXPECT_EQ(service->timeEndPeriod(10), TIMERR_NOERROR);
    // The 1 ms period is still open, so ending the 10 ms one must not loosen the slack.
    EXPECT_EQ(TimerSlackGet(), one);
    EXPECT_EQ(service->timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(TimerSlackGet(), before);
  });
}

}  // namespace
}  // namespace kyx
