// cronsect: the crontab operations of the scheduler as a program, so that
// tests can run them as separate processes, concurrently, uninitialised (as
// the installer calls them) or as another user.
//
//   cronsect [--init] add USER LINE        a section line (newline added)
//   cronsect [--init] remove USER ID [MODE]
//   cronsect [--init] flush USER           FlushCronFile
//   cronsect [--init] schedule USER ID MODE DELAY
//
// Prints the operation's result code; exits 0 when it was 0, else 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "schedule/linux/lib/cron_file.h"
#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/sched_interface.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: cronsect [--init] add|remove|flush|schedule USER ...\n");
  return 2;
}

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--init") == 0) {
    Scheduler::InitSchedulerInterface("cronsect");
    ++i;
  }
  if (argc - i < 2) return Usage();
  const std::string op = argv[i];
  const std::string user = argv[i + 1];
  const int rest = argc - i - 2;
  char** args = argv + i + 2;
  uint32_t result;
  if (op == "add" && rest == 1) {
    Scheduler::CronFile cron(user);
    if (cron.ReadResult() != 0) {
      result = cron.ReadResult();
    } else {
      cron.AddEntry(std::string(args[0]) + "\n");
      result = cron.Flush(true);
    }
  } else if (op == "remove" && (rest == 1 || rest == 2)) {
    result = rest == 2 ? Scheduler::CancelSchedule(user, Number(args[0]), Number(args[1]))
                       : Scheduler::CancelSchedule(user, Number(args[0]));
  } else if (op == "flush" && rest == 0) {
    result = Scheduler::FlushCronFile(user);
  } else if (op == "schedule" && rest == 3) {
    result = Scheduler::Schedule(user, Number(args[0]), Number(args[1]), Number(args[2]));
  } else {
    return Usage();
  }
  std::printf("%u\n", result);
  return result == 0 ? 0 : 1;
}
