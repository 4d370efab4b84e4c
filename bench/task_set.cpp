// Enumerating a user's tasks: ReadNextTask over 1,000 and 10,000 task files
// against `xmllint --noout` reading the same files, measured in the same
// run. The tasks live under the scheduler's data directory, so this runs
// only inside tests/sandbox/run-in-sandbox.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/crontab_user.h"

namespace {

using Timer = std::chrono::steady_clock;
using namespace Scheduler;

// Writes a set of task files, then times how long ReadNextTask takes to walk them and how long one
// xmllint process takes to parse them. main refuses to start outside the sandbox, then calls
// Measure for each size, which has CreateTasks replace the whole task directory before any timing.
// The smaller run comes first, and main later divides the two times per task to show how the cost
// grows.
const std::string kTasks = "/var/lib/Corvane/Scheduler/tasks";

double Ms(Timer::time_point start) {
  return std::chrono::duration<double, std::milli>(Timer::now() - start).count();
}

// n tasks of user 0 as a caller would leave them: a command, a Guid, a
// trigger and some history.
bool CreateTasks(crontab_user& user, uint32_t n, std::vector<std::string>& files) {
  // Clears the files of an earlier run, which would otherwise be enumerated too and make the count
  // in Measure wrong.
  std::filesystem::remove_all(kTasks);
  files.clear();
  for (uint32_t id = 1; id <= n; ++id) {
    task_api r;
    std::memset(&r, 0, sizeof r);
    r.Id = id;
    r.Task.Flags = TASK_FLAG_ENABLED | TASK_FLAG_TIME;
    // The fields vary with the id so that the files are not all alike: task 61 gets 1 and 13 here.
    r.Task.Time = {0, static_cast<uint8_t>(id % 60), static_cast<uint8_t>(id % 24)};
    r.Task.Type = static_cast<uint8_t>(id % 3);
    SetTaskText(r.Task.ExecCmd, u"backup --plan nightly-" + std::u16string(1, char16_t(u'a' + id % 26)) +
                                    u" ?RunMode?");
    SetTaskText(r.Task.ExecApp, u"/usr/lib/Corvane/bin/agent-tool");
    // The last group repeats one digit, so task 13 ends in twelve 3s and ten Guids serve all the
    // tasks.
    SetTaskText(r.Task.Guid, u"6f1c2e4a-0b7d-4c55-9e21-" + std::u16string(12, char16_t(u'0' + id % 10)));
    r.Task.ReadOnly.Last.ExitCode = id % 4;
    crontab_task task(id, &user, &r, nullptr);
    if (task.SaveLocked(0) != 0) return false;
    files.push_back(task.TaskFile());
  }
  return true;
}

// Times are for all n tasks together, the fastest of the rounds; main divides them by n.
struct Row {
  uint32_t n;
  double ours_ms, peer_ms;
};

bool Measure(uint32_t n, Row& row) {
  crontab_user user(0, "root");
  std::vector<std::string> files;
  if (!CreateTasks(user, n, files)) return false;
  row.n = n;
  // A start value above any real time, so the first round replaces it.
  row.ours_ms = row.peer_ms = 1e300;
  for (int round = 0; round < 3; ++round) {
    auto start = Timer::now();
    task_api record;
    // The record is cleared once per round and then passed on unchanged from call to call.
    std::memset(&record, 0, sizeof record);
    uint32_t seen = 0;
    while (user.ReadNextTask(record) == 0) ++seen;
    row.ours_ms = std::min(row.ours_ms, Ms(start));
    // Also proves that each round starts again from the first task; a round that found nothing
    // would look very fast.
    if (seen != n) {
      std::fprintf(stderr, "task_set: %u of %u tasks enumerated\n", seen, n);
      return false;
    }
    std::vector<std::string> arguments = {"--noout"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    // The argument list is built before the clock starts, but starting the process is part of the
    // peer's time.
    start = Timer::now();
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = "/usr/bin/xmllint", .arguments = arguments});
    row.peer_ms = std::min(row.peer_ms, Ms(start));
    if (r.exit_status != 0) {
      std::fprintf(stderr, "task_set: xmllint refused the task files\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  // This check has to precede Measure, which deletes the task directory. Only the exact value 1
  // passes.
  const char* sandbox = std::getenv("CORVANE_IN_SANDBOX");
  if (sandbox == nullptr || std::strcmp(sandbox, "1") != 0) {
    std::fprintf(stderr, "task_set: writes the scheduler's data directory; run it in tests/sandbox/run-in-sandbox\n");
    return 2;
  }
  std::vector<Row> rows;
  for (uint32_t n : {1000u, 10000u}) {
    Row row{};
    if (!Measure(n, row)) return 1;
    rows.push_back(row);
  }
  std::filesystem::remove_all(kTasks);
  std::printf("task_set: ReadNextTask over all tasks; peer = xmllint --noout on the same .tsk files (best of 3)\n");
  std::printf("%8s %10s %12s %10s %12s %8s\n", "tasks", "ours ms", "ours us/task", "peer ms", "peer us/task", "ratio");
  for (const Row& r : rows)
    std::printf("%8u %10.1f %12.1f %10.1f %12.1f %8.2f\n", r.n, r.ours_ms, r.ours_ms * 1000 / r.n, r.peer_ms,
                r.peer_ms * 1000 / r.n, r.ours_ms / r.peer_ms);
  // 20 ms for 1,000 tasks and 300 ms for 10,000 give 0.03 / 0.02 = 1.5. The goal is only printed;
  // missing it does not change the exit code.
  const double growth = (rows[1].ours_ms / rows[1].n) / (rows[0].ours_ms / rows[0].n);
  std::printf("time per task at 10k / at 1k: %.2f (goal <= 2)\n", growth);
  return 0;
}
