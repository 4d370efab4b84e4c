// One task, for one request: the object works on a task record that its
// caller owns and lends it, and on the task's files in its directory (the
// task file, which is also the task's lock, the process file with the
// wrapper's and the command's pids, and the session file and fifo of one
// start).
#pragma once

#include <cstdint>
#include <string>

#include "core/common/non_copyable.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/task_record.h"

namespace Scheduler {

class crontab_user;

// Results of task operations.
inline constexpr uint32_t kTaskNoRecord = 0x5A5A5A5B;

// Save and UpdateTimes: which stamps take the current time.
inline constexpr uint32_t kStampLastChanged = 0x1;
inline constexpr uint32_t kStampLastTried = 0x2;
inline constexpr uint32_t kStampLastRun = 0x4;
inline constexpr uint32_t kStampLastExit = 0x10;

class crontab_task : public Common::NonCopyable {
 public:
  crontab_task(uint32_t task_id, crontab_user* owner, task_api* record, const char* session_id);
  virtual ~crontab_task();

  virtual uint32_t CreateTask();
  virtual uint32_t GetTaskInfo();
  virtual uint32_t DeleteTask();

  uint32_t Save(uint32_t time_flags);
  uint32_t Load();
  // Save under the task file's exclusive lock; 5 when it cannot be taken.
  uint32_t SaveLocked(uint32_t time_flags);
  uint32_t UpdateTimes(uint32_t time_flags);
  uint32_t UpdateInternalData(uint32_t wrapper_pid, uint32_t task_pid);
  uint32_t ReadInternalData(uint32_t& wrapper_pid, uint32_t& task_pid);
  void CreateSessionId();
  int CreateTaskSessionFifo();
  // Tells the processes waiting on this task (or on any task of its
  // product) what happened; 0, or 5 when the waiters' lock fails.
  virtual uint32_t NotifyWaiters(uint32_t event, uint32_t value);

  uint32_t Id() const { return id_; }
  const std::string& TaskFile() const { return TFile; }
  const std::string& TaskDirectory() const { return TaskDir; }
  const std::string& InternalDataFile() const { return IDataFile; }
  const std::string& SessionFilePath() const { return SessionFile; }
  const std::string& SessionFifoPath() const { return SessionFifo; }
  bool HasSession() const { return has_session_; }
  bool IsDeleted() const { return deleted_; }
  task_api* Record() const { return Api; }

 protected:
  // Takes the task file's lock for `lock`, making sure that the file it
  // locked is still the one at the path (a save replaces the file). While
  // it is held, saves hand the lock on to the new file.
  int LockTaskFile(flockhelper& lock, bool exclusive);
  void ReleaseTaskFile(flockhelper& lock);

  uint32_t id_;
  std::string TFile;
  std::string TaskDir;
  std::string IDataFile;
  bool has_session_ = false;
  std::string SessionId;
  std::string SessionFile;
  std::string SessionFifo;
  task_api* Api;
  task_parameters* Task;
  crontab_user* owner_;
  bool deleted_ = false;
  flockhelper* held_lock_ = nullptr;
};

// The session id of a new start: seconds and microseconds of now and the
// process id of the scheduler's interface state.
std::string MakeSessionId();

}  // namespace Scheduler
