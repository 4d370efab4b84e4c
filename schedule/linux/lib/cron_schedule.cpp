#include "schedule/linux/lib/cron_schedule.h"

#include "schedule/linux/lib/cron_file.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "PShed";

// The edit's own result unless writing it back failed.
uint32_t Finish(CronFile& cron, uint32_t result) {
  uint32_t written = cron.Flush(true);
  return written != 0 ? written : result;
}

}  // namespace

uint32_t CheckValidCronTime(const SchedulerTime& time) {
  SchedulerTime now;
  now.SetNow();
  if (!time.IsValid()) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Incorrect start time.", kTag, "CheckValidCronTime");
    return 15014;
  }
  if (time.Seconds() < now.Seconds()) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Time in the past.", kTag, "CheckValidCronTime");
    return 15016;
  }
  if (time.Seconds() < now.Seconds() + 60) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Time too early.", kTag, "CheckValidCronTime");
    return 15015;
  }
  SchedLog(100, kLogScheduler, 0, "%s:%s:OK.", kTag, "CheckValidCronTime");
  return 0;
}

uint32_t Schedule(const std::string& user, uint32_t task_id, uint32_t mode, uint32_t delay) {
  CronFile cron(user);
  WrapperCommand command(task_id, mode);
  if (!command.IsValid()) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:Incorrect command.", kTag, "Schedule");
    return 15017;
  }
  SchedulerTime t;
  t.SetNow();
  t.AddSeconds(delay);
  uint32_t r = CheckValidCronTime(t);
  if (r != 0 && r != 15015 && r != 15016) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:ret=%d", kTag, "Schedule", static_cast<int>(r));
    return r;
  }
  if (r != 0) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:Running cronwrapper directly, without help of cron", kTag,
             "Schedule");
    (void)command.RunNoWait(delay);
  }
  std::string line;
  r = command.CreateCronEntry(t, line);
  if (r == 0) cron.AddEntry(line);
  r = Finish(cron, r);
  SchedLog(30, kLogScheduler, task_id, "%s:%s:ret=%d", kTag, "Schedule", static_cast<int>(r));
  return r;
}

uint32_t CancelSchedule(const std::string& user, uint32_t task_id, uint32_t mode) {
  SchedLog(30, kLogScheduler, task_id, "%s:%s:Start.", kTag, "CancelSchedule");
  CronFile cron(user);
  WrapperCommand command(task_id, mode);
  if (!command.IsValid()) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:Incorrect command.", kTag, "CancelSchedule");
    return 15017;
  }
  cron.RemoveEntry(command);
  return Finish(cron, 0);
}

uint32_t CancelSchedule(const std::string& user, uint32_t task_id) {
  SchedLog(30, kLogScheduler, task_id, "%s:%s:Start.", kTag, "CancelSchedule");
  CronFile cron(user);
  cron.Remove(task_id);
  return Finish(cron, 0);
}

}  // namespace Scheduler
