#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// A thread that takes quits until it is told to end, counting them.
class TQuitTaker : public TThread {
public:
  std::atomic<int> Taken{0};
  std::atomic<bool> Running{false};
  ~TQuitTaker() override {
    if (Started() && !Finished()) {
      Terminate();
      WaitFor();
    }
  }

protected:
  void Execute() override {
    Running = true;
    while (!Terminated()) {
      if (ThreadQuitTake()) ++Taken;
      std::this_thread::sleep_for(1ms);
    }
  }
};

TEST(ThreadQuitPostTest, APostToARunningThreadIsTakenOnce) {
  TQuitTaker thread;
  thread.Start();
  // Start returns once the thread can be posted to, before its body runs.
  EXPECT_TRUE(ThreadQuitPost(thread.ThreadID()));
  for (int i = 0; i < 5000 && thread.Taken == 0; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(thread.Taken, 1);
  // The poster's own queue holds nothing.
  EXPECT_FALSE(ThreadQuitTake());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_EQ(thread.Taken, 1);
}

TEST(ThreadQuitPostTest, APostToAThreadThatEndedIsDropped) {
  TQuitTaker thread;
  thread.Start();
  for (int i = 0; i < 5000 && !thread.Running; ++i) std::this_thread::sleep_for(1ms);
  const TThreadID id = thread.ThreadID();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_FALSE(ThreadQuitPost(id));
  EXPECT_FALSE(ThreadQuitPost(0));
  EXPECT_EQ(thread.Taken, 0);
}

}  // namespace
}  // namespace kyx
