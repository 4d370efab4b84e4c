// The scheduler's front for one user: the user's tasks are the task
// directories on disk; each request builds a task object on the caller's
// record for the one call.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>

#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

class crontab_task;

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
  // One start of the task in mode run (or postpone), waiting for the
  // wrapper's answer.
  virtual uint32_t RunTask(bool postpone, task_api& record);
  virtual uint32_t TerminateTask(task_api& record);
  virtual uint32_t SimulateRunningTask(uint32_t task_id, const CompactTime& run_time, uint32_t exit_code);
  virtual uint32_t CancelWaitingTask(task_api& record);
  virtual uint32_t CheckAccountId(task_api& record);
  virtual uint32_t CheckAccountTp(task_api& record);
  virtual uint32_t PostponeTask(task_api& record);
  virtual uint32_t CompletePostponedTask(task_api& record, uint32_t exit_code);
  virtual uint32_t CancelTaskRetries(uint32_t task_id);
  // The record's Id holds a process id: the enabled task whose command has
  // it; 0 with Id and InternalUser set, 15000 when none.
  virtual uint32_t FindTaskByProcessId(task_api& record);
  // What a wrapper process started by cron or a direct run carries out.
  virtual uint32_t ExecuteFromWrapper(uint32_t task_id, uint32_t mode, const char* session);

  // The startup or shutdown runs of every task; 87 for another mode.
  uint32_t ExecuteStartupShutdown(uint32_t mode);
  // Schedules the tasks that the end of `finished` starts.
  void TaskFinishedNotify(crontab_task& finished);

  uint32_t GetFreeTaskId(const std::set<uint32_t>& ids);
  uint32_t DirGetTasksSet(std::set<uint32_t>& ids);
  // The smallest id above `previous`, 0 when none.
  uint32_t DirNextTaskId(uint32_t previous);

  const uint32_t Uid;
  const std::string UserName;

 private:
  // The ids of the task directory, listed again only when it changed.
  const std::set<uint32_t>& ListedIds();

  // The id set as last listed, and the directory's state then: a walk over
  // all tasks lists the directory again only when it changed. A listing
  // taken within the file system's timestamp grain of the directory's last
  // change is never reused: a change in the same tick would leave the
  // times as they were.
  std::set<uint32_t> listed_;
  bool listed_reusable_ = false;
  struct stat listed_stat_ {};
};

// False for 0, 2 and 8: the exit codes that are no failure for retries.
bool IsFailureExitCode(uint32_t exit_code);

}  // namespace Scheduler
