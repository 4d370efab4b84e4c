// sched_probe: scheduler services that keep per-process state (the log,
// the settings read once) or must run as another user, as a program.
//
//   sched_probe log                      messages at levels 10, 30 and 100
//   sched_probe log-without-random       two level-10 messages with getrandom
//                                        refused; prints what each write said
//   sched_probe expand TEXT              ExpandSubstitutions of TEXT
//   sched_probe wait-record FIFO         WriteWaitRecord, prints 1 or 0
//   sched_probe write-values NAME UID TASK COUNT   values 1..COUNT
//   sched_probe create-tasks COUNT       COUNT new tasks of root, one id a line
//   sched_probe wait-server N            "select=0|1" (the registry's choice of
//                                        wait), then waits for server N to
//                                        run: "started=1" (or 0)
//   sched_probe run-task ID              "select=0|1", then RunTask of root's
//                                        task ID: "result=R"
// The last two give up after 30 s (SIGALRM).
//   sched_probe serve N                  runs server N until it is ended
//
// With SCHED_PROBE_CLOCK set to seconds since the epoch the scheduler's
// clock stands still there.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/tests/syscall_refusal.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/named_sync.h"
#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/sched_settings.h"
#include "schedule/linux/lib/scheduler_time.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/wait_records.h"

namespace {

std::chrono::system_clock::time_point g_fixed;
std::chrono::system_clock::time_point Fixed() { return g_fixed; }

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  if (const char* clock = std::getenv("SCHED_PROBE_CLOCK")) {
    g_fixed = std::chrono::system_clock::time_point(std::chrono::seconds(std::atoll(clock)));
    Scheduler::SetClockForTesting(Fixed);
  }
  if (argc < 2) return 2;
  const std::string op = argv[1];
  if (op == "log" && argc == 2) {
    Scheduler::InitSchedulerInterface("sched_probe");
    using namespace Scheduler;
    SchedLog(10, kLogFollowUp, 1, "plain level 10");
    SchedLog(30, kLogScheduler, 2, "%s:%s:level 30", "PShed", "Probe");
    SchedLog(100, kLogScheduler, 3, "%s:%s:level 100", "PShed", "Probe");
    SchedLog(30, kLogDirectRun, 4, "Run command '%s' directly", "x");
    SchedLog(30, kLogScheduler, 5, "%s:%s:%s", "PShed", "Long", std::string(300, 'L').c_str());
    return 0;
  }
  if (op == "log-without-random" && argc == 2) {
    Scheduler::InitSchedulerInterface("sched_probe");
    Scheduler::ReadSchedulerSettings();
    if (!RefuseSystemCalls({__NR_getrandom}, EPERM)) return 3;
    using namespace Scheduler;
    // WriteSchedulerLog: false when the line was written.
    const bool first = WriteSchedulerLog(10, kLogFollowUp, 1, "first without random bytes");
    const bool second = WriteSchedulerLog(10, kLogFollowUp, 2, "second without random bytes");
    std::printf("%d %d\n", first ? 1 : 0, second ? 1 : 0);
    return 0;
  }
  if (op == "create-tasks" && argc == 3) {
    Scheduler::crontab_user user(0, "root");
    for (uint32_t i = 0; i < Number(argv[2]); ++i) {
      Scheduler::task_api record;
      std::memset(&record, 0, sizeof record);
      record.Task.Flags = Scheduler::TASK_FLAG_ENABLED;
      if (user.CreateTask(record) != 0) return 1;
      std::printf("%u\n", record.Id);
    }
    return 0;
  }
  if (op == "serve" && argc == 3) {
    Scheduler::crontab_server server(Number(argv[2]));
    if (!server.Start()) return 1;
    while (true) ::pause();
  }
  if ((op == "wait-server" || op == "run-task") && argc == 3) {
    Scheduler::InitSchedulerInterface("sched_probe");
    Scheduler::ReadSchedulerSettings();
    ::alarm(30);
    std::printf("select=%d\n", Scheduler::GetUseSelectInsteadOfPoll() ? 1 : 0);
    std::fflush(stdout);
    if (op == "wait-server") {
      const bool started = Scheduler::crontab_client(Number(argv[2])).Start(true);
      std::printf("started=%d\n", started ? 1 : 0);
      return started ? 0 : 1;
    }
    Scheduler::crontab_user user(0, "root");
    Scheduler::task_api record;
    std::memset(&record, 0, sizeof record);
    record.Id = Number(argv[2]);
    std::printf("result=%u\n", user.RunTask(false, record));
    return 0;
  }
  if (op == "expand" && argc == 3) {
    Scheduler::ReadSchedulerSettings();
    std::string text = argv[2];
    std::u16string source(text.begin(), text.end()), out;
    uint32_t r = Scheduler::ExpandSubstitutions(source.c_str(), out, 0);
    std::printf("%u %s\n", r, std::string(out.begin(), out.end()).c_str());
    return 0;
  }
  if (op == "wait-record" && argc == 3) {
    std::printf("%d\n", Scheduler::WriteWaitRecord(argv[2], {{1, 2, 3, 4, 5, 6}}) ? 1 : 0);
    return 0;
  }
  if (op == "write-values" && argc == 6) {
    uint32_t failures = 0;
    for (uint32_t v = 1; v <= Number(argv[5]); ++v)
      failures += Scheduler::WriteTaskValueUInt(argv[2], Number(argv[3]), Number(argv[4]), v) != 0;
    std::printf("%u\n", failures);
    return failures == 0 ? 0 : 1;
  }
  return 2;
}
