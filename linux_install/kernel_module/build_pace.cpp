/*
 * Turns elapsed build time into a percentage at a rate that the markers in the build's output
 * correct, and supplies the clock, which tests can replace.
 */
#include "linux_install/kernel_module/build_pace.h"

#include <chrono>
#include <utility>

namespace {

struct Stage {
  const char* marker;
  // When the next stage's marker is expected, in a reference build.
  int64_t next_expected_ms;
};

// The first marker is never looked for: the build starts in its stage.
constexpr Stage kStages[] = {
    {"make mrproper", 4046},
    {"make oldconfig", 26035},
    {"make dep", 128488},
    {"cleaning build area", 143665},
    {"cleaning kernel tree", 149777},
    {"Build Completed", 0},
};
constexpr size_t kStageCount = sizeof kStages / sizeof kStages[0];
constexpr int64_t kReferenceBuildMs = 150000;

BuildClock& Clock() {
  static BuildClock clock;
  return clock;
}

}  // namespace

unsigned BuildPace::Update(int64_t elapsed_ms, std::string_view output) {
  // A time of zero takes no marker, as it would be the divisor below.
  if (stage_ + 1 < kStageCount && elapsed_ms > 0 &&
      output.find(kStages[stage_ + 1].marker) != std::string_view::npos) {
    // "make oldconfig" seen at 8092 ms gives 4046 × 100 / 8092 = 50, so the percentage drops from
    // 10 (at rate 200) to 2.
    rate_ = static_cast<int>(kStages[stage_].next_expected_ms * 100 / elapsed_ms);
    ++stage_;
  }
  const int64_t percent = elapsed_ms * rate_ / kReferenceBuildMs;
  return percent > 0 ? static_cast<unsigned>(percent) : 0;
}

int64_t BuildClockNow() {
  // An empty std::function tests false, so a null clock falls through to the steady one.
  if (Clock()) return Clock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetBuildClock(BuildClock clock) { Clock() = std::move(clock); }
