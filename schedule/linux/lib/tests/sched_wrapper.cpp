// sched_wrapper: what the wrapper program does with its options, for the
// tests: the wrapper stand-in hands its call on to this program, which
// carries out the request through the scheduler for the user it runs as.
//
//   sched_wrapper -m MODE -i TASK [-s SESSION] [-w SECONDS]
//
// The stand-in has slept out -w already. Exit status 0 when the request
// succeeded, 1 otherwise, 2 for bad options.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/wrapper_command.h"

int main(int argc, char** argv) {
  std::string mode_word, session;
  uint32_t task = 0;
  int option;
  while ((option = ::getopt(argc, argv, "m:i:s:w:")) != -1) {
    switch (option) {
      case 'm':
        mode_word = optarg;
        break;
      case 'i':
        task = static_cast<uint32_t>(std::strtoul(optarg, nullptr, 10));
        break;
      case 's':
        session = optarg;
        break;
      case 'w':
        break;
      default:
        return 2;
    }
  }
  uint32_t mode = 0;
  if (!Scheduler::StringModeToInteger(mode_word, mode)) return 2;
  Scheduler::InitSchedulerInterface("schedwrapper");
  const uid_t uid = ::getuid();
  struct passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) return 2;
  Scheduler::crontab_user user(uid, pw->pw_name);
  uint32_t r = user.ExecuteFromWrapper(task, mode, session.empty() ? nullptr : session.c_str());
  return r == 0 ? 0 : 1;
}
