// The scheduler's front for one user: the user's tasks are the task
// directories on disk; each request builds a task object on the caller's
// record for the one call.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>

#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

class crontab_user {
 public:
  crontab_user(uint32_t uid, std::string user_name) : Uid(uid), UserName(std::move(user_name)) {}
  virtual ~crontab_user();

  // The record's Id is the previous id (0 to start); 0 with the record
  // filled, 15000 when no task follows.
  virtual uint32_t ReadNextTask(task_api& record);
  virtual uint32_t CreateTask(task_api& record);
  virtual uint32_t GetTaskInfo(task_api& record);
  virtual uint32_t DeleteTask(task_api& record);

  uint32_t GetFreeTaskId(const std::set<uint32_t>& ids);
  uint32_t DirGetTasksSet(std::set<uint32_t>& ids);
  // The smallest id above `previous`, 0 when none.
  uint32_t DirNextTaskId(uint32_t previous);

  const uint32_t Uid;
  const std::string UserName;

 private:
  // The id set as last listed, and the directory's state then: a walk over
  // all tasks lists the directory again only when it changed.
  std::set<uint32_t> listed_;
  bool listed_valid_ = false;
  struct stat listed_stat_ {};
};

// False for 0, 2 and 8: the exit codes that are no failure for retries.
bool IsFailureExitCode(uint32_t exit_code);

}  // namespace Scheduler
