// How far a DKMS build has come, judged by elapsed time alone. A build is
// taken to last about 150 s; five texts that a build prints at known times
// of a reference build correct the pace as they appear, in order:
//
//   "make oldconfig"       expected after  4.046 s
//   "make dep"             expected after 26.035 s
//   "cleaning build area"  expected after 128.488 s
//   "cleaning kernel tree" expected after 143.665 s
//   "Build Completed"      expected after 149.777 s
//
// The rate starts at 200 (100% after 75 s); a marker seen at elapsed time t
// sets it to (expected time of that marker) × 100 / t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class BuildPace {
 public:
  // One look at the build, `elapsed_ms` after it started, with everything
  // it has printed so far: takes at most the next one marker, and returns
  // the percentage to show (elapsed_ms × rate / 150000, not capped).
  unsigned Update(int64_t elapsed_ms, std::string_view output);

  int Rate() const { return rate_; }
  // How many markers have been taken.
  size_t Stage() const { return stage_; }

 private:
  size_t stage_ = 0;
  int rate_ = 200;
};

// Milliseconds of a clock that only moves forward; the build measures its
// elapsed time on it.
using BuildClock = std::function<int64_t()>;
int64_t BuildClockNow();
// For tests: the clock the build reads from now on; null gives back the
// system's monotonic clock.
void SetBuildClock(BuildClock clock);
