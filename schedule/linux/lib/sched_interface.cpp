/*
 * Holds facts about the process that are set once at start, and reads the clock into a compact
 * form. InitSchedulerInterface should run first: until then the program name is "unknown", the log
 * process id is 0 and isRoot answers true. One mutex guards all of the state.
 */
#include "schedule/linux/lib/sched_interface.h"

#include <time.h>
#include <unistd.h>

#include <mutex>

#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/scheduler_time.h"

namespace Scheduler {
namespace {

struct InterfaceState {
  bool Initialised = false;
  int32_t RunsAsRoot = 0;
  std::string ProgramName = "unknown";
  int32_t LogProcessId = 0;
};

std::mutex g_state_mutex;

// Built on first use, so it is ready even during static initialisation. Callers hold g_state_mutex
// while they use the reference.
InterfaceState& State() {
  static InterfaceState state;
  return state;
}

}  // namespace

void InitSchedulerInterface(const std::string& program_name) {
  std::lock_guard<std::mutex> hold(g_state_mutex);
  InterfaceState& s = State();
  s.RunsAsRoot = ::geteuid() == 0 ? 1 : 0;
  s.ProgramName = program_name;
  // A forked child keeps its parent's number until it calls this function itself.
  s.LogProcessId = static_cast<int32_t>(::getpid());
  s.Initialised = true;
}

bool isRoot() {
  bool initialised;
  int32_t runs_as_root;
  {
    // Copied out so that the lock is free before logging: std::mutex is not recursive, and a log
    // call asking for the program name would deadlock.
    std::lock_guard<std::mutex> hold(g_state_mutex);
    initialised = State().Initialised;
    runs_as_root = State().RunsAsRoot;
  }
  if (!initialised) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:INIT_FAILED", "Intf", "isRoot");
    return true;
  }
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start.", "Intf", "isRoot");
  return runs_as_root == 1;
}

std::string SchedulerProgramName() {
  std::lock_guard<std::mutex> hold(g_state_mutex);
  return State().ProgramName;
}

int32_t SchedulerLogProcessId() {
  std::lock_guard<std::mutex> hold(g_state_mutex);
  return State().LogProcessId;
}

uint32_t GetCurTime(CompactTime* out) {
  if (out == nullptr) {
    SchedLog(100, kLogScheduler, 0, "%s:%s:INVALID_PARAMETER", "Intf", "GetCurTime");
    return 87;
  }
  SchedulerTime now;
  now.SetNow();
  const struct tm& f = now.Fields();
  out->Second = static_cast<uint8_t>(f.tm_sec);
  out->Minute = static_cast<uint8_t>(f.tm_min);
  out->Hour = static_cast<uint8_t>(f.tm_hour);
  out->Day = static_cast<uint8_t>(f.tm_mday);
  // struct tm counts months from 0 and years from 1900: 2 and 124 become March 2024.
  out->Month = static_cast<uint8_t>(f.tm_mon + 1);
  out->Year = static_cast<uint16_t>(f.tm_year + 1900);
  out->Zero = 0;
  return 0;
}

}  // namespace Scheduler
