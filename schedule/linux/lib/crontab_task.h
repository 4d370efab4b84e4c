// One task, for one request: the object works on a task record that its
// caller owns and lends it, and on the task's files in its directory (the
// task file, which is also the task's lock, the process file with the
// wrapper's and the command's pids, and the session file and fifo of one
// start).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/common/non_copyable.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/named_sync.h"
#include "schedule/linux/lib/sched_interface.h"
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

// Conditions that block a start (GetTaskPendingFlags; FlagsLater names the
// ones a start waits for instead of failing).
inline constexpr uint32_t PENDING_MUTEX = 0x4;
inline constexpr uint32_t PENDING_ONCE_A_DAY = 0x40;
inline constexpr uint32_t PENDING_TIME_INTERVAL = 0x200;
inline constexpr uint32_t PENDING_HOST = 0x400;
inline constexpr uint32_t PENDING_RECENT_BACKUP = 0x800;
inline constexpr uint32_t PENDING_POSTPONED_RUN = 0x2000;

// FlagsEx bits.
inline constexpr uint32_t TASK_EX_UTC_DATES = 0x40;
inline constexpr uint32_t TASK_EX_AFTER_TASK = 0x800;
inline constexpr uint32_t TASK_EX_TIME_WINDOW = 0x1000;
inline constexpr uint32_t TASK_EX_RECENT_BACKUP = 0x2000;
inline constexpr uint32_t TASK_EX_HOST = 0x4000;
inline constexpr uint32_t TASK_EX_CRON_RETRIES = 0x8000;
inline constexpr uint32_t TASK_EX_MAX_DELAY = 0x20000;
inline constexpr uint32_t TASK_EX_COUNT_RUNS = 0x100000;
inline constexpr uint32_t TASK_EX_ONE_PER_GUID = 0x200000;
inline constexpr uint32_t TASK_EX_WINDOW_UTC = 0x2000000;
inline constexpr uint32_t TASK_EX_CLEAR_LATER_4 = 0x4000000;
inline constexpr uint32_t TASK_EX_SKIP_RUNS = 0x8000000;
inline constexpr uint32_t TASK_EX_NO_POLICY_FOLLOWERS = 0x20000000;

// Events of NotifyWaiters.
inline constexpr uint32_t kEventCreated = 1;
inline constexpr uint32_t kEventDeleted = 2;
inline constexpr uint32_t kEventWaiting = 3;
inline constexpr uint32_t kEventTerminated = 4;
inline constexpr uint32_t kEventFailedConditions = 5;
inline constexpr uint32_t kEventWaitingLater = 6;
inline constexpr uint32_t kEventStartFailed = 7;
inline constexpr uint32_t kEventStarted = 8;
inline constexpr uint32_t kEventCompleted = 9;

// The kind of a start attempt (ReadOnly.LastTryType) for a wrapper mode.
uint8_t TryTypeOfMode(uint32_t mode);
inline constexpr uint8_t kTryExplicitRun = 1;

// Pause between two passes over conditions that nothing wakes us for
// (time window, host, recent backup, once a day).
inline constexpr int64_t kConditionPauseSeconds = 15;

class crontab_task : public Common::NonCopyable {
 public:
  crontab_task(uint32_t task_id, crontab_user* owner, task_api* record, const char* session_id);
  virtual ~crontab_task();

  virtual uint32_t CreateTask();
  virtual uint32_t GetTaskInfo();
  virtual uint32_t DeleteTask();
  // Starts the wrapper for one start in `mode` and waits until it tells
  // the outcome; 126 without a wrapper, 127 when the wrapper ended without
  // an answer.
  virtual uint32_t RunTask(uint32_t mode);
  virtual uint32_t TerminateTask(bool kill_wrapper);
  virtual uint32_t SimulateRunningTask(const CompactTime& run_time, uint32_t exit_code);
  virtual uint32_t TerminateTaskWrapper();
  // Is a retry or a regular start overdue?
  virtual bool NeedToStart(uint32_t user);
  virtual uint32_t PostponeTask();
  virtual uint32_t CompletePostponedTask(uint32_t exit_code);
  virtual uint32_t CancelRetries();
  // The wrapper's side of one start: decides, runs the command as a child,
  // answers the launcher, waits, records the completion. `exit_code` stays
  // -1 unless a command ran and ended. `buffer` becomes the record.
  virtual uint32_t ExecuteFromWrapper(uint32_t mode, int32_t& exit_code, task_api* buffer);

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

  // Start decisions.
  bool CheckModeAndFlags(uint32_t mode);
  // Is a start of the trigger due within the last minute?
  bool CanRunNow();
  // The pending-condition bits that block a start now. `error` is set (and
  // the bits so far returned) when a required server does not run (15000)
  // or the lock could not be taken back after the host probe (5).
  uint32_t GetTaskPendingFlags(flockhelper& lock, uint32_t& mutex_number, uint32_t& server_number,
                               uint32_t& error);
  // 0 when the task may run now, its mutexes held; waits for the conditions
  // FlagsLater allows waiting for; 87 when another blocks, 15001 when a
  // task of the same Guid runs, or the conditions' error.
  uint32_t TryRun(flockhelper& lock);
  void StartMaxDelayTimer();
  // Does the completion of `finished` start this task, and after how long?
  bool MatchesFinishedTask(const task_api& finished, uint32_t& delay);

  // Named mutexes and servers of a run.
  uint32_t TryPendingMutexes(uint32_t mask, uint32_t& number);
  void TryPendingServers(uint32_t mask, uint32_t& number, uint32_t& code);
  // 0 with every mutex of `mask` held, 2 (and none held) when one is busy.
  uint32_t GetMutexes(uint32_t mask);
  void PutMutexes();
  std::unique_ptr<crontab_mutex> WaitMutex(uint32_t number);
  uint32_t RegisterServers(uint32_t mask);
  void PutServers();
  size_t HeldMutexCount() const { return mutexes_.size(); }
  size_t RegisteredServerCount() const { return servers_.size(); }

  // Runs and their completion.
  // Tells the launcher waiting on the session the code (once per session);
  // with `save` the code is also the task's LastError. Returns `code`.
  uint32_t NotifySession(uint32_t code, bool save);
  uint32_t CheckRunParameters(std::string& command, bool retry);
  uint32_t CheckSetExecDir(const std::u16string& directory);
  uint32_t TaskCompleted(flockhelper& lock, uint32_t exit_code);
  // After a run whose command ended: schedules or asks for a retry of a
  // failed run; true when one follows.
  bool RetryFailedTask(uint32_t exit_code);
  uint32_t CheckAutoDelete();

  uint32_t Id() const { return id_; }
  const std::string& TaskFile() const { return TFile; }
  const std::string& TaskDirectory() const { return TaskDir; }
  const std::string& InternalDataFile() const { return IDataFile; }
  const std::string& SessionFilePath() const { return SessionFile; }
  const std::string& SessionFifoPath() const { return SessionFifo; }
  bool HasSession() const { return has_session_; }
  bool IsDeleted() const { return deleted_; }
  task_api* Record() const { return Api; }

  // Takes the task file's lock for `lock`, making sure that the file it
  // locked is still the one at the path (a save replaces the file). While
  // it is held, saves hand the lock on to the new file. A caller's lock
  // is given back with ReleaseTaskFile before it goes.
  int LockTaskFile(flockhelper& lock, bool exclusive);
  void ReleaseTaskFile(flockhelper& lock);

 protected:
  // The task file's lock of one operation, forgotten by the task when it
  // goes (the task must never hand a lock on that is gone). Only the
  // operations that write a whole record may make the file; the others
  // fail on a task whose files are gone, which a lock taken just after a
  // deletion would otherwise bring back as an empty task.
  class ScopedTaskLock : public flockhelper {
   public:
    explicit ScopedTaskLock(crontab_task& task, bool create = false)
        : flockhelper(task.TFile, create), task_(task) {}
    ~ScopedTaskLock() override {
      if (task_.held_lock_ == this) task_.held_lock_ = nullptr;
    }

   private:
    crontab_task& task_;
  };

  // The owner's user number, 1 without an owner.
  uint32_t UserNumber() const;
  const std::string& UserName() const;

 private:
  uint32_t ExecuteFromWrapperSteps(uint32_t mode, int32_t& exit_code);
  // Starts the command, answers the launcher, waits for the command and
  // records its end (without the counted runs); `exit_code` is set when
  // it ended. 0, or the code the start failed with.
  uint32_t RunCommand(flockhelper& lock, uint32_t mode, int32_t& exit_code);
  // TaskCompleted's record update and notice.
  uint32_t RecordCompletion(uint32_t exit_code);
  // Takes the lock, reloads the record and saves it after `change`.
  uint32_t UpdateLocked(const std::function<void()>& change);
  bool WaitOnTaskSessionFifo(int fd, pid_t wrapper);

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
  std::deque<std::unique_ptr<crontab_mutex>> mutexes_;
  std::deque<std::unique_ptr<crontab_server>> servers_;
  // The launcher has been told (or could not be): one answer per session.
  bool session_answered_ = false;
  // Set while this process is the wrapper of a start.
  bool in_wrapper_ = false;
  uint32_t wrapper_mode_ = 0;
};

// The session id of a new start: seconds and microseconds of now and the
// process id of the scheduler's interface state.
std::string MakeSessionId();

}  // namespace Scheduler
