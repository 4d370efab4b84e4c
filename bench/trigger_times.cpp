// Next starts of many triggers: the next 10 starts of 10,000 mixed triggers
// (every day, weekly on some week days, monthly on some days of some
// months) by NextTriggerTime, against python3-croniter's get_next on the
// crontab expressions the scheduler writes for the same triggers, in one
// run. The starts of both are compared as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "schedule/linux/lib/trigger_times.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace {

using Timer = std::chrono::steady_clock;
using namespace Scheduler;

constexpr int kTriggers = 10000;
constexpr int kStarts = 10;
// 2024-05-06 12:30:10 UTC.
constexpr int64_t kBase = 1714998610;

double Ms(Timer::time_point start) {
  return std::chrono::duration<double, std::milli>(Timer::now() - start).count();
}

task_parameters RandomTrigger(std::mt19937& random) {
  task_parameters t;
  std::memset(&t, 0, sizeof t);
  t.Flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME;
  t.Type = static_cast<uint8_t>(random() % 3);
  t.Time = {0, static_cast<uint8_t>(random() % 60), static_cast<uint8_t>(random() % 24)};
  if (t.Type == 1) {
    // Excluded week days; at least one stays.
    t.Extra[2] = static_cast<uint8_t>(random() % 127);
  } else if (t.Type == 2) {
    // Excluded days, without the last-day fallback (bit 31), so that the
    // crontab line names exactly the trigger's days; at least one of the
    // days 1-28 stays. Excluded months; at least one stays.
    uint32_t days = static_cast<uint32_t>(random()) | 0x80000000u;
    days &= ~(1u << (random() % 28));
    std::memcpy(t.Extra, &days, 4);
    uint16_t months = static_cast<uint16_t>(random() % 0xFFF);
    std::memcpy(t.Extra + 4, &months, 2);
  }
  return t;
}

const char* kPeer =
    "import sys, time\n"
    "from datetime import datetime, timezone\n"
    "from croniter import croniter\n"
    "lines = sys.stdin.read().split('\\n')\n"
    "base = datetime.fromtimestamp(int(lines[0]), timezone.utc)\n"
    "exprs = [l for l in lines[1:] if l]\n"
    "t0 = time.perf_counter()\n"
    "its = [croniter(e, base) for e in exprs]\n"
    "t1 = time.perf_counter()\n"
    "out = [[int(it.get_next(float)) for _ in range(10)] for it in its]\n"
    "t2 = time.perf_counter()\n"
    "print((t1 - t0) * 1000, (t2 - t1) * 1000)\n"
    "for r in out:\n"
    "    print(' '.join(map(str, r)))\n";

}  // namespace

int main() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::mt19937 random(20240506);
  std::vector<task_parameters> triggers;
  for (int i = 0; i < kTriggers; ++i) triggers.push_back(RandomTrigger(random));

  SchedulerTime base;
  base.SetSeconds(kBase);
  std::vector<std::vector<int64_t>> ours(kTriggers);
  double ours_ms = 1e300;
  for (int round = 0; round < 3; ++round) {
    auto start = Timer::now();
    for (int i = 0; i < kTriggers; ++i) {
      std::vector<int64_t>& starts = ours[i];
      starts.clear();
      SchedulerTime from = base, next, none;
      for (int s = 0; s < kStarts; ++s) {
        NextTriggerTime(triggers[i], from, none, true, next);
        if (!next.IsValid()) break;
        starts.push_back(next.Seconds());
        from = next;
      }
    }
    ours_ms = std::min(ours_ms, Ms(start));
  }

  // The five time fields of each trigger's crontab line.
  std::ostringstream input;
  input << kBase << "\n";
  WrapperCommand command(1, kModeCron);
  for (int i = 0; i < kTriggers; ++i) {
    SchedulerTime first;
    first.SetSeconds(ours[i].empty() ? kBase : ours[i][0]);
    std::string line;
    if (command.CreateCronEntry(first, triggers[i], line) != 0) return 1;
    input << line.substr(0, line.find(GetWrapperPath())) << "\n";
  }
  LinuxEx::RunProgramResult peer = LinuxEx::RunProgram(
      {.executable = "/usr/bin/python3", .arguments = {"-c", kPeer}, .input = input.str(), .capture_output = true});
  if (peer.exit_status != 0) {
    std::fprintf(stderr, "trigger_times: python3-croniter failed\n");
    return 1;
  }
  std::istringstream answers(peer.output);
  double parse_ms = 0, next_ms = 0;
  answers >> parse_ms >> next_ms;
  int differ = 0;
  for (int i = 0; i < kTriggers; ++i) {
    std::vector<int64_t> theirs(kStarts);
    for (int64_t& v : theirs) answers >> v;
    if (theirs != ours[i]) ++differ;
  }
  const double starts = static_cast<double>(kTriggers) * kStarts;
  std::printf("trigger_times: next %d starts of %d triggers (kinds 0-2, n = 1); peer = croniter get_next (best of 3 "
              "for ours, one run for the peer)\n",
              kStarts, kTriggers);
  std::printf("  NextTriggerTime   %9.1f ms  %7.2f us/start\n", ours_ms, ours_ms * 1000 / starts);
  std::printf("  croniter get_next %9.1f ms  %7.2f us/start  (building the iterators: %.1f ms more)\n", next_ms,
              next_ms * 1000 / starts, parse_ms);
  std::printf("  ours / croniter   %9.3f\n", ours_ms / next_ms);
  std::printf("  triggers whose starts differ: %d of %d\n", differ, kTriggers);
  return differ == 0 ? 0 : 1;
}
