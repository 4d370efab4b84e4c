/*
 * Turns start times and triggers into crontab lines and edits one user's crontab with them.
 * Schedule and CancelSchedule construct a CronFile first, so its lock covers the whole edit,
 * change the lines in memory and finish with Finish, which writes them back while the result can
 * still be returned. The trigger form first steps through CorrectTime until a start passes
 * CheckValidCronTime, then CreateCronEntry renders that start. Trigger masks are inverted
 * throughout: a set bit excludes its value.
 */
#include "schedule/linux/lib/cron_schedule.h"

#include <cstring>

#include "core/common/safe_assert.h"
#include "schedule/linux/lib/cron_file.h"
#include "schedule/linux/lib/sched_text.h"
#include "schedule/linux/lib/trigger_times.h"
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

// With now at 1000, a time of 999 gives 15016, 1059 gives 15015 and 1060 gives 0. The order
// matters: a past time also meets the last test, so it must be caught before it.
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
  // Too early and past are both accepted here, as they only mean that cron can't make the start.
  // Even a delay of 0 can come back as 15016, because CheckValidCronTime reads the clock again and
  // a second may have passed.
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

namespace {

// Joins the bytes low byte first, whatever the host's order: bytes 0x34, 0x12 give 0x1234.
uint16_t ExtraU16(const task_parameters& t, size_t at) { return static_cast<uint16_t>(t.Extra[at] | (t.Extra[at + 1] << 8)); }
uint32_t ExtraU32(const task_parameters& t, size_t at) {
  uint32_t v;
  // Copied rather than read through a cast pointer, since Extra + at need not be aligned for a
  // 32-bit value.
  std::memcpy(&v, t.Extra + at, 4);
  return v;
}

constexpr uint8_t kLastTriggerKind = 4;

}  // namespace

// Bit 0 stands for `first`, not for value 0. With first 0 and last 6, mask 0x7D leaves only bit 1
// clear and appends "1 "; mask 0 lists all seven values. The shift limits a field to 32 values.
void AppendCronField(uint32_t mask, uint32_t first, uint32_t last, std::string& line) {
  bool any = false;
  for (uint32_t value = first; value <= last; ++value) {
    if ((mask >> (value - first)) & 1) continue;
    if (any) line += ",";
    line += UnsignedToString(value);
    any = true;
  }
  if (!any) line += "*";
  line += " ";
}

uint32_t WrapperCommand::CreateCronEntry(const SchedulerTime& time, const task_parameters& trigger,
                                         std::string& line) const {
  const WrapperCommand& command = *this;
  // Refused before `line` is touched, so on 87 the caller's string keeps its content.
  if (trigger.Type > kLastTriggerKind) {
    SchedLog(30, kLogScheduler, command.GetTaskId(), "%s:%s:Incorrect trigger kind %u.", kTag, "CreateCronEntry",
             static_cast<unsigned>(trigger.Type));
    return 87;
  }
  SchedulerTime t = time;
  // Cron reads its fields as local time, so the minute, hour and month must be taken after this
  // conversion.
  t.ToLocal();
  const struct tm& f = t.Fields();
  const std::string minute = UnsignedToString(static_cast<uint32_t>(f.tm_min));
  const std::string hour = UnsignedToString(static_cast<uint32_t>(f.tm_hour));
  line.clear();
  if (trigger.TimeInterval != 0) {
    SAFE_ASSERT((trigger.TimeInterval % 60) == 0);
    // The line can fire more often than the interval asks: 7200 gives the same hourly line as
    // 3600, and 900 gives a line for every minute.
    if (trigger.TimeInterval % 3600 == 0)
      line = minute + " * ";
    else
      line = "* * ";
  } else {
    line = minute + " " + hour + " ";
  }
  switch (trigger.Type) {
    case 0:
      line += "* * * ";
      break;
    case 1:
      line += "* * ";
      AppendCronField(trigger.Extra[2], 0, 6, line);
      break;
    case 2: {
      // For example, 0x7FFFFFFE selects day 1 with bit 31 clear. Clearing bits 27 to 30 makes it
      // 0x07FFFFFE, and the field becomes "1,28,29,30,31". A mask with all 31 day bits set is left
      // alone because it already yields "*".
      uint32_t days = ExtraU32(trigger, 0);
      // Without bit 31 the month's last day also runs whatever its number:
      // cron must fire on every day that can be a last day.
      if (((days >> 31) & 1) == 0 && (days & 0x7FFFFFFF) != 0x7FFFFFFF) days &= ~(0xFu << 27);
      AppendCronField(days & 0x7FFFFFFF, 1, 31, line);
      AppendCronField(ExtraU16(trigger, 4) & 0xFFF, 1, 12, line);
      line += "* ";
      break;
    }
    case 3:
      line += "* ";
      AppendCronField(ExtraU16(trigger, 2) & 0xFFF, 1, 12, line);
      line += "* ";
      break;
    case 4:
      // tm_mon counts from 0 and cron's months from 1, so January's 0 is written as 1.
      line += "* " + UnsignedToString(static_cast<uint32_t>(f.tm_mon + 1)) + " * ";
      break;
  }
  line += command.GetCommand() + "\n";
  SchedLog(30, kLogScheduler, command.GetTaskId(), "%s:%s:Cron entry '%s' created", kTag, "CreateCronEntry", line.c_str());
  return 0;
}

uint32_t CorrectTime(const task_parameters& trigger, SchedulerTime& time) {
  // `time` is both input and output, so the search starts from a copy.
  SchedulerTime base = time;
  if (!base.IsValid()) base.SetNow();
  SchedulerTime none;
  NextTriggerTime(trigger, base, none, true, time);
  SchedLog(100, kLogScheduler, 0, "%s:%s:start time %s.", kTag, "CorrectTime", TimeToLogString(time).c_str());
  return CheckValidCronTime(time);
}

uint32_t Schedule(const std::string& user, uint32_t task_id, const task_parameters& trigger) {
  CronFile cron(user);
  WrapperCommand command(task_id, kModeCron);
  if (trigger.Type > kLastTriggerKind) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:ret=%d", kTag, "Schedule", 87);
    return 87;
  }
  SchedulerTime t;
  t.SetNow();
  uint32_t r = 0;
  // Each pass asks for a start strictly after the one cron could not take.
  for (int pass = 0; pass < 1000; ++pass) {
    r = CorrectTime(trigger, t);
    if (r != 15015) break;
    SchedLog(30, kLogScheduler, task_id, "%s:%s:Impossible to schedule task at %s. Too early for cron.", kTag,
             "Schedule", TimeToLogString(t).c_str());
  }
  if (r == 0) {
    std::string line;
    r = command.CreateCronEntry(t, trigger, line);
    if (r == 0) cron.AddEntry(line);
    r = Finish(cron, r);
  }
  SchedLog(30, kLogScheduler, task_id, "%s:%s:ret=%d", kTag, "Schedule", static_cast<int>(r));
  return r;
}

uint32_t ModifySchedule(const std::string& user, uint32_t task_id, const task_parameters& trigger) {
  SchedLog(100, kLogScheduler, task_id, "%s:%s:Start.", kTag, "ModifySchedule");
  if (trigger.Flags & TASK_FLAG_TIME) return Schedule(user, task_id, trigger);
  return CancelSchedule(user, task_id);
}

}  // namespace Scheduler
