/*
 * Checks how thread priorities map to Linux scheduling: to nice values under the normal policy, to
 * levels under the real-time one. Raising a priority needs rights the test user may lack, so those
 * tests accept a refusal but require that the reported result matches what the system shows.
 * Changes are made on new threads or in a fresh process, so they don't reach later tests.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "FreshProcess.h"
#include "platform/system.h"

namespace platform = lumeno::platform;
using platform::ThreadPriority;

namespace {

// A lower nice value means a higher priority, while a higher level does. Policy and level stay -1
// if they can't be read.
struct ThreadScheduling {
  int policy = -1;
  int level = -1;  // real-time priority
  int nice = 0;
};

ThreadScheduling CurrentThreadScheduling() {
  ThreadScheduling s;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &s.policy, &param) == 0) s.level = param.sched_priority;
  errno = 0;
  // On Linux the nice value belongs to the single thread, so it is asked for by thread id.
  s.nice = getpriority(PRIO_PROCESS, gettid());
  return s;
}

// Runs f on a new thread, so that a lowered priority stays with that thread.
template <typename F>
void OnNewThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(System_ThreadPriority, lowerPrioritiesSetTheThreadsNiceValue) {
  if (CurrentThreadScheduling().policy != SCHED_OTHER) GTEST_SKIP() << "the tests run real-time";
  struct Case {
    ThreadPriority priority;
    int nice;
  } cases[] = {
      {ThreadPriority::kIdle, 19},
      {ThreadPriority::kLowest, 10},
      {ThreadPriority::kBelowNormal, 5},
  };
  const int processNice = CurrentThreadScheduling().nice;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nice);
    // Each case needs a new thread: without special rights a nice value can be raised but not
    // lowered, so after 19 the step to 10 would be refused.
    OnNewThread([&] {
      EXPECT_TRUE(platform::SetCurrentThreadPriority(c.priority));
      EXPECT_EQ(CurrentThreadScheduling().nice, c.nice);
    });
  }
  // Only the threads changed.
  EXPECT_EQ(CurrentThreadScheduling().nice, processNice);
}

TEST(System_ThreadPriority, higherPrioritiesReportWhetherTheyWereGranted) {
  if (CurrentThreadScheduling().policy != SCHED_OTHER) GTEST_SKIP() << "the tests run real-time";
  OnNewThread([] {
    const ThreadScheduling before = CurrentThreadScheduling();
    const bool granted = platform::SetCurrentThreadPriority(ThreadPriority::kHighest);
    const ThreadScheduling after = CurrentThreadScheduling();
    EXPECT_EQ(after.policy, SCHED_OTHER);
    // A refused request must leave the nice value as it was.
    EXPECT_EQ(after.nice, granted ? -10 : before.nice);
  });
}

TEST(System_ThreadPriority, timeCriticalAsksForRealTimeFirst) {
  if (CurrentThreadScheduling().policy != SCHED_OTHER) GTEST_SKIP() << "the tests run real-time";
  OnNewThread([] {
    const ThreadScheduling before = CurrentThreadScheduling();
    const bool granted = platform::SetCurrentThreadPriority(ThreadPriority::kTimeCritical);
    const ThreadScheduling after = CurrentThreadScheduling();
    // Real-time scheduling is tried first. If it is refused, nice -15 is the second choice, and
    // granted is true if either succeeded.
    if (after.policy == SCHED_FIFO) {
      EXPECT_TRUE(granted);
      EXPECT_EQ(after.level, 15);
    } else {
      EXPECT_EQ(after.policy, SCHED_OTHER);
      EXPECT_EQ(after.nice, granted ? -15 : before.nice);
    }
  });
}

TEST(System_RealtimeProcessPriority, raisesOrLeavesAloneAndLaterThreadsInheritIt) {
  // The request affects the whole process and might not be reversible, hence the fresh process.
  EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    const ThreadScheduling before = CurrentThreadScheduling();
    platform::RequestRealtimeProcessPriority();
    const ThreadScheduling after = CurrentThreadScheduling();
    if (after.policy == SCHED_FIFO) {
      if (after.level != 10) return "real-time level " + std::to_string(after.level);
    } else if (after.policy != before.policy || after.nice > before.nice) {
      return "the request lowered the priority";
    }
    ThreadScheduling inherited;
    // Joined at once, so inherited is complete before it is compared.
    std::thread([&] { inherited = CurrentThreadScheduling(); }).join();
    if (inherited.policy != after.policy || inherited.level != after.level ||
        inherited.nice != after.nice) {
      return "a later thread did not inherit the priority";
    }
    if (after.policy == SCHED_FIFO) {
      // Within the real-time policy the thread priorities move around the
      // process level.
      ThreadScheduling lowest;
      std::thread([&] {
        platform::SetCurrentThreadPriority(ThreadPriority::kLowest);
        lowest = CurrentThreadScheduling();
      }).join();
      // The process level is 10 and kLowest lies two below it. The thread has to stay real-time
      // and not drop to a nice value.
      if (lowest.policy != SCHED_FIFO || lowest.level != 8) return "lowest is not level 8";
    }
    return "";
  });
}

}  // namespace
