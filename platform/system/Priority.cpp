/*
 * Maps Windows-style thread priorities onto Linux scheduling. A thread under a real-time policy is
 * moved between levels around kRealtimeBase, other threads get a nice value.
 * RequestRealtimeProcessPriority changes the calling thread; threads it creates later with default
 * attributes inherit the policy, and SetCurrentThreadPriority then finds them real-time.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/system.h"

namespace lumeno::platform {

namespace {

// The real-time level of the process request; thread priorities move around
// it, as the Windows real-time class places its thread levels around 24.
constexpr int kRealtimeBase = 10;

int RealtimeLevelFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kIdle:
      // 1 is the lowest real-time level on Linux.
      return 1;
    case ThreadPriority::kLowest:
      return kRealtimeBase - 2;
    case ThreadPriority::kBelowNormal:
      return kRealtimeBase - 1;
    case ThreadPriority::kNormal:
      return kRealtimeBase;
    case ThreadPriority::kAboveNormal:
      return kRealtimeBase + 1;
    case ThreadPriority::kHighest:
      return kRealtimeBase + 2;
    case ThreadPriority::kTimeCritical:
      return kRealtimeBase + 5;
  }
  return kRealtimeBase;
}

// Lower values get more processor time. Going below 0 normally needs a privilege or a raised
// limit.
int NiceFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kIdle:
      return 19;
    case ThreadPriority::kLowest:
      return 10;
    case ThreadPriority::kBelowNormal:
      return 5;
    case ThreadPriority::kNormal:
      return 0;
    case ThreadPriority::kAboveNormal:
      return -5;
    case ThreadPriority::kHighest:
      return -10;
    case ThreadPriority::kTimeCritical:
      return -15;
  }
  return 0;
}

bool IsRealtimePolicy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

bool SetRealtimeLevel(int policy, int level) {
  sched_param param{};
  param.sched_priority = level;
  return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// On Linux the nice value belongs to the thread named by its id.
bool SetThreadNice(int nice) { return setpriority(PRIO_PROCESS, gettid(), nice) == 0; }

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) {
  int policy = SCHED_OTHER;
  sched_param current{};
  if (pthread_getschedparam(pthread_self(), &policy, &current) != 0) policy = SCHED_OTHER;
  // The nice value has no effect under these policies, so even kIdle stays real-time, at level 1.
  if (IsRealtimePolicy(policy)) return SetRealtimeLevel(policy, RealtimeLevelFor(priority));
  // If level 15 is refused, the thread falls back to nice -15. Once it is granted, later calls
  // take the branch above: kNormal then means level 10, not nice 0.
  if (priority == ThreadPriority::kTimeCritical &&
      SetRealtimeLevel(SCHED_FIFO, RealtimeLevelFor(priority))) {
    return true;
  }
  return SetThreadNice(NiceFor(priority));
}

void RequestRealtimeProcessPriority() {
  sched_param param{};
  param.sched_priority = kRealtimeBase;
  if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) return;
  (void)setpriority(PRIO_PROCESS, gettid(), NiceFor(ThreadPriority::kHighest));
}

}  // namespace lumeno::platform
