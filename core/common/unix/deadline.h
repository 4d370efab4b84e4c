// Absolute deadlines for pthread timed waits, which measure against the
// wall clock (CLOCK_REALTIME, the condition variables' default clock).
#pragma once

#include <sys/time.h>

#include <ctime>

namespace Common {

inline timespec DeadlineAfter(unsigned milliseconds) {
  timeval now;
  gettimeofday(&now, nullptr);
  long long seconds = now.tv_sec + milliseconds / 1000;
  long long micros = now.tv_usec + static_cast<long long>(milliseconds % 1000) * 1000;
  seconds += micros / 1000000;
  micros %= 1000000;
  return timespec{static_cast<time_t>(seconds), static_cast<long>(micros * 1000)};
}

}  // namespace Common
