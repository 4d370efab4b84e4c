// When a task starts next: its trigger kind (every n days, weekly,
// monthly by dates or by week days, and the monthly variants), its dates
// and time of day, a repetition within the day, and its flags.
#pragma once

#include "schedule/linux/lib/scheduler_time.h"
#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

// The next start at or after `from`, not later than `to` when `to` is
// valid; `next` is invalid when there is none.
void NextTriggerTime(const task_parameters& task, const SchedulerTime& from, const SchedulerTime& to, bool first,
                     SchedulerTime& next);
// Advances `candidate` to the next trigger day of the task's kind.
void NextByType(const task_parameters& task, SchedulerTime& candidate, const SchedulerTime& from);
bool IsTriggerDay(const task_parameters& task, const SchedulerTime& time);

void LastStartTime(const task_parameters& task, SchedulerTime& out);
void LastTriedTime(const task_parameters& task, SchedulerTime& out);
void LastSuccessTime(const task_parameters& task, SchedulerTime& out);

// A stamp, time and date of the record as a time value (invalid for an
// impossible date).
SchedulerTime StampTime(const TaskStamp& stamp);
// `day`'s date at the time of day `time`.
SchedulerTime DayAt(const SchedulerTime& day, const TaskTime& time);

}  // namespace Scheduler
