// Cron scheduling: a task's next start becomes a line of the user's
// crontab section, lines are taken away again, and a start too close for
// cron (which works in whole minutes) is run at once instead. Each call is
// one locked read-modify-write of that user's crontab, written back before
// the call returns so that a refused write is its result.
#pragma once

#include <cstdint>
#include <string>

#include "schedule/linux/lib/scheduler_time.h"
#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

// One start in `mode` at now plus `delay` seconds. 0, 15017 for an invalid
// mode, 2 or 5 when the crontab could not be read or written.
uint32_t Schedule(const std::string& user, uint32_t task_id, uint32_t mode, uint32_t delay);
// Removes the task's line of that mode; 15017 for an invalid mode.
uint32_t CancelSchedule(const std::string& user, uint32_t task_id, uint32_t mode);
// Removes every line of the task.
uint32_t CancelSchedule(const std::string& user, uint32_t task_id);

// The task's regular starts from its trigger, as its mode cron line. 0;
// 15014 when the trigger has no further start (no line then); 87 for an
// unknown trigger kind; 2 or 5 for the crontab.
uint32_t Schedule(const std::string& user, uint32_t task_id, const task_parameters& trigger);
// Schedule from the trigger for a task with TIME, else CancelSchedule of
// all its lines.
uint32_t ModifySchedule(const std::string& user, uint32_t task_id, const task_parameters& trigger);
// Moves `time` (now when invalid) to the trigger's next start and checks
// it as CheckValidCronTime does.
uint32_t CorrectTime(const task_parameters& trigger, SchedulerTime& time);
// One list field of a crontab line: the values first..last whose mask bit
// is clear, joined by ",", or "*" when none is; then a blank.
void AppendCronField(uint32_t mask, uint32_t first, uint32_t last, std::string& line);

// 0 when cron can take `time`; 15014 invalid, 15016 in the past, 15015
// less than a minute ahead.
uint32_t CheckValidCronTime(const SchedulerTime& time);

}  // namespace Scheduler
