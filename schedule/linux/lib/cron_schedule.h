// Cron scheduling: a task's next start becomes a line of the user's
// crontab section, lines are taken away again, and a start too close for
// cron (which works in whole minutes) is run at once instead. Each call is
// one locked read-modify-write of that user's crontab, written back before
// the call returns so that a refused write is its result.
#pragma once

#include <cstdint>
#include <string>

#include "schedule/linux/lib/scheduler_time.h"

namespace Scheduler {

// One start in `mode` at now plus `delay` seconds. 0, 15017 for an invalid
// mode, 2 or 5 when the crontab could not be read or written.
uint32_t Schedule(const std::string& user, uint32_t task_id, uint32_t mode, uint32_t delay);
// Removes the task's line of that mode; 15017 for an invalid mode.
uint32_t CancelSchedule(const std::string& user, uint32_t task_id, uint32_t mode);
// Removes every line of the task.
uint32_t CancelSchedule(const std::string& user, uint32_t task_id);

// 0 when cron can take `time`; 15014 invalid, 15016 in the past, 15015
// less than a minute ahead.
uint32_t CheckValidCronTime(const SchedulerTime& time);

}  // namespace Scheduler
