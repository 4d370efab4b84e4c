#include "schedule/linux/lib/crontab_user.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/sched_dirs.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/task_names.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/trigger_times.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "User";

bool SameState(const struct stat& a, const struct stat& b) {
  // Each task is a subdirectory, so the link count moves with every task
  // made or removed, also where the times cannot tell.
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_nlink == b.st_nlink && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Whether a directory in state `st`, listed from `listed_at` on, may have
// changed since without its times showing it: the kernel stamps a change
// with its coarse clock, cut to the file system's grain, so a change in
// the tick of the last one leaves the times as they are. The grain is not
// told: times without a fraction mean whole seconds (or two, on some file
// systems); otherwise it is the coarse clock's tick, with room to spare.
bool ChangedWithinGrain(const struct stat& st, const struct timespec& listed_at) {
  const int64_t newest = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
  int64_t grain = 2'000'000'000;
  if (st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0) {
    struct timespec tick {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) tick = {0, 10'000'000};
    grain = std::max<int64_t>(2 * Nanoseconds(tick), 20'000'000);
  }
  return newest + grain > Nanoseconds(listed_at);
}

// Claims `id` for a new task of user `uid` by making its directory: of two
// creators that chose the same id, one makes it and the other is told
// EEXIST and takes the next. The directory gets the mode that a lock in it
// would give it. 0 or the errno of the failing step.
int ClaimTaskDirectory(uint32_t uid, uint32_t id, std::string& path) {
  std::unique_ptr<rio_dir> dir = GetTaskDir(uid, id);
  path = DirPath(dir.get());
  if (path.empty()) return ENOENT;
  if (path.back() == '/') path.pop_back();
  if (int e = MakeLockPathDirectories(path); e != 0) return e;
  if (::mkdir(path.c_str(), 0770) != 0) return errno;
  ::chmod(path.c_str(), 0770);
  return 0;
}

}  // namespace

crontab_user::~crontab_user() = default;

bool IsFailureExitCode(uint32_t exit_code) { return exit_code != 0 && exit_code != 2 && exit_code != 8; }

const std::set<uint32_t>& crontab_user::ListedIds() {
  std::unique_ptr<rio_dir> dir = GetUserTasksDir(Uid);
  const std::string path = DirPath(dir.get());
  // The clock is read before the directory: whatever changes from here on
  // is stamped no earlier.
  struct timespec listed_at {};
  ::clock_gettime(CLOCK_REALTIME, &listed_at);
  struct stat now {};
  bool stated = !path.empty() && ::stat(path.c_str(), &now) == 0;
  if (stated && listed_reusable_ && SameState(now, listed_stat_)) {
    // Unchanged since the last listing.
  } else if (DIR* d = path.empty() ? nullptr : ::opendir(path.c_str())) {
    listed_.clear();
    while (dirent* e = ::readdir(d)) {
      unsigned id;
      if (std::sscanf(e->d_name, "%u", &id) == 1) listed_.insert(id);
    }
    ::closedir(d);
    listed_stat_ = now;
    listed_reusable_ = stated && !ChangedWithinGrain(now, listed_at);
  } else {
    listed_.clear();
    listed_reusable_ = false;
  }
  SchedLog(30, kLogScheduler, 0, "%s:%s:Found %llu tasks", kTag, "DirGetTasksSet",
           static_cast<unsigned long long>(listed_.size()));
  return listed_;
}

uint32_t crontab_user::DirGetTasksSet(std::set<uint32_t>& ids) {
  ids = ListedIds();
  return 0;
}

uint32_t crontab_user::GetFreeTaskId(const std::set<uint32_t>& ids) {
  uint32_t id = 1;
  while (ids.count(id)) ++id;
  SchedLog(100, kLogScheduler, id, "%s:%s:id=%d", kTag, "GetFreeTaskId", static_cast<int>(id));
  return id;
}

uint32_t crontab_user::DirNextTaskId(uint32_t previous) {
  SchedLog(100, kLogScheduler, previous, "%s:%s:Start. prev=%d", kTag, "DirNextTaskId", static_cast<int>(previous));
  // The walk over all tasks asks at every step: the listing is not copied.
  const std::set<uint32_t>& ids = ListedIds();
  if (ids.empty()) {
    SchedLog(100, kLogScheduler, previous, "%s:%s:Fail. ret=%d", kTag, "DirNextTaskId", 0);
    return 0;
  }
  auto next = ids.upper_bound(previous);
  uint32_t id = next == ids.end() ? 0 : *next;
  SchedLog(100, kLogScheduler, id, "%s:%s:next=%d", kTag, "DirNextTaskId", static_cast<int>(id));
  return id;
}

uint32_t crontab_user::ReadNextTask(task_api& record) {
  for (uint32_t id = DirNextTaskId(record.Id); id != 0; id = DirNextTaskId(id)) {
    std::memset(&record, 0, sizeof record);
    record.Id = id;
    crontab_task task(id, this, &record, nullptr);
    if (task.Load() == 0) {
      SchedLog(100, kLogScheduler, id, "%s:%s:OK.", kTag, "ReadNextTask");
      return 0;
    }
    SchedLog(30, kLogScheduler, id, "%s:%s:Can't load.", kTag, "ReadNextTask");
  }
  SchedLog(100, kLogScheduler, 0, "%s:%s:No more tasks.", kTag, "ReadNextTask");
  return 15000;
}

uint32_t crontab_user::CreateTask(task_api& record) {
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:Start.", kTag, "CreateTask");
  std::set<uint32_t> ids;
  uint32_t r = DirGetTasksSet(ids);
  if (r != 0) {
    SchedLog(100, kLogScheduler, record.Id, "%s:%s:Can't get TasksSet.ret=%d", kTag, "CreateTask", static_cast<int>(r));
    return r;
  }
  if (record.Id == 0) {
    // The listing only suggests a free id; making its directory claims it.
    uint32_t id;
    std::string claimed;
    for (;;) {
      id = GetFreeTaskId(ids);
      int e = ClaimTaskDirectory(Uid, id, claimed);
      if (e == 0) break;
      if (e != EEXIST) {
        SchedLog(30, kLogScheduler, id, "%s:%s:TFile access denied: %s", kTag, "CreateTask", claimed.c_str());
        return 5;
      }
      ids.insert(id);
    }
    record.Id = id;
    SchedLog(100, kLogScheduler, record.Id, "%s:%s:New ID %d", kTag, "CreateTask", static_cast<int>(record.Id));
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Creating new task", kTag, "CreateTask");
    crontab_task task(record.Id, this, &record, nullptr);
    r = task.CreateTask();
    // A task that could not be made leaves no claimed id behind.
    if (r != 0) ::rmdir(claimed.c_str());
    if (!(record.Task.Flags & TASK_FLAG_TIME)) {
      SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
    if (r != 0) {
      SchedLog(100, kLogScheduler, record.Id, "%s:%s:Fail. ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
  }
  {
    crontab_task task(record.Id, this, &record, nullptr);
    r = task.SaveLocked(kStampLastChanged);
    if (r == 5) {
      SchedLog(30, kLogScheduler, record.Id, "%s:%s:TFile access denied: %s", kTag, "CreateTask",
               task.TaskFile().c_str());
      return 5;
    }
    if (r != 0) {
      SchedLog(30, kLogScheduler, record.Id, "%s:%s:Save error. ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
  }
  r = ModifySchedule(UserName, record.Id, record.Task);
  if (r == 15014) {
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Unable to schedule task. ret=%ld", kTag, "CreateTask", 15014L);
    r = 0;
  }
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "CreateTask", static_cast<int>(r));
  return r;
}

uint32_t crontab_user::GetTaskInfo(task_api& record) {
  crontab_task task(record.Id, this, &record, nullptr);
  uint32_t r = task.GetTaskInfo();
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "GetTaskInfo", static_cast<int>(r));
  return r;
}

uint32_t crontab_user::DeleteTask(task_api& record) {
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:Start.", kTag, "DeleteTask");
  crontab_task task(record.Id, this, &record, nullptr);
  uint32_t r = task.DeleteTask();
  if (r != 0) {
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Fail. ret=%d", kTag, "DeleteTask", static_cast<int>(r));
    return r;
  }
  // Every line of the id goes, whatever the task's kind (a retry or a
  // delayed start of any task has one): once the id is reused, a line left
  // behind would start the new task. A task without lines leaves the
  // crontab untouched.
  r = CancelSchedule(UserName, record.Id);
  if (record.Task.Flags & TASK_FLAG_TIME) return r;
  SchedLog(30, kLogScheduler, record.Id, "%s:%s:OK.", kTag, "DeleteTask");
  return 0;
}

namespace {

// Builds the task on the caller's record, calls `op` and logs the result.
template <typename Op>
uint32_t Forward(crontab_user* user, task_api& record, const char* name, int level, Op op) {
  crontab_task task(record.Id, user, &record, nullptr);
  uint32_t r = op(task);
  if (level != 0) SchedLog(level, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, name, static_cast<int>(r));
  return r;
}

}  // namespace

uint32_t crontab_user::RunTask(bool postpone, task_api& record) {
  return Forward(this, record, "RunTask", 30,
                 [&](crontab_task& task) { return task.RunTask(postpone ? kModePostpone : kModeRun); });
}

uint32_t crontab_user::TerminateTask(task_api& record) {
  return Forward(this, record, "TerminateTask", 30, [](crontab_task& task) { return task.TerminateTask(false); });
}

uint32_t crontab_user::CancelWaitingTask(task_api& record) {
  return Forward(this, record, "CancelWaitingTask", 30,
                 [](crontab_task& task) { return task.TerminateTaskWrapper(); });
}

uint32_t crontab_user::CheckAccountId(task_api& record) {
  SchedLog(30, kLogScheduler, record.Id, "%s:%s:Is not implemented!", kTag, "CheckAccountId");
  return 0;
}

uint32_t crontab_user::CheckAccountTp(task_api& record) {
  SchedLog(30, kLogScheduler, record.Id, "%s:%s:Is not implemented!", kTag, "CheckAccountTp");
  return 0;
}

uint32_t crontab_user::PostponeTask(task_api& record) {
  return Forward(this, record, "PostponeTask", 0, [](crontab_task& task) { return task.PostponeTask(); });
}

uint32_t crontab_user::CompletePostponedTask(task_api& record, uint32_t exit_code) {
  return Forward(this, record, "CompletePostponedTask", 0,
                 [&](crontab_task& task) { return task.CompletePostponedTask(exit_code); });
}

uint32_t crontab_user::CancelTaskRetries(uint32_t task_id) {
  SchedLog(100, kLogScheduler, task_id, "%s:%s:Start.", kTag, "CancelTaskRetries");
  task_api record;
  std::memset(&record, 0, sizeof record);
  record.Id = task_id;
  crontab_task task(task_id, this, &record, nullptr);
  return task.CancelRetries();
}

uint32_t crontab_user::SimulateRunningTask(uint32_t task_id, const CompactTime& run_time, uint32_t exit_code) {
  SchedLog(30, kLogScheduler, task_id, "%s:%s:Start simulating task run with exit code %u", kTag,
           "SimulateRunningTask", exit_code);
  task_api record;
  std::memset(&record, 0, sizeof record);
  record.Id = task_id;
  crontab_task task(task_id, this, &record, nullptr);
  uint32_t r = task.SimulateRunningTask(run_time, exit_code);
  if (r == 0) {
    TaskFinishedNotify(task);
    task.StartMaxDelayTimer();
  } else if (r == 15001) {
    SchedLog(30, kLogScheduler, task_id, "%s:%s:Task is actually running, reporting success", kTag,
             "SimulateRunningTask");
    r = 0;
  }
  SchedLog(30, kLogScheduler, task_id, "%s:%s:ret=%d", kTag, "SimulateRunningTask", static_cast<int>(r));
  return r;
}

uint32_t crontab_user::FindTaskByProcessId(task_api& record) {
  const uint32_t pid = record.Id;
  if (pid == 0) return 15000;
  task_api other;
  std::memset(&other, 0, sizeof other);
  while (ReadNextTask(other) == 0) {
    if ((other.Task.Flags & TASK_FLAG_ENABLED) && other.Task.ReadOnly.ProcessId == pid) {
      record.Id = other.Id;
      record.Task.InternalUser = other.Task.InternalUser;
      SchedLog(30, kLogScheduler, other.Id, "%s:%s:pid=%u", kTag, "FindTaskByProcessId", pid);
      return 0;
    }
  }
  return 15000;
}

void crontab_user::TaskFinishedNotify(crontab_task& finished) {
  SchedLog(30, kLogScheduler, finished.Id(), "%s:%s:Start", kTag, "TaskFinishedNotify");
  if (finished.Record() == nullptr) return;
  const task_api done = *finished.Record();
  task_api other;
  std::memset(&other, 0, sizeof other);
  while (ReadNextTask(other) == 0) {
    crontab_task task(other.Id, this, &other, nullptr);
    uint32_t delay = 0;
    if (!task.MatchesFinishedTask(done, delay)) continue;
    SchedLog(30, kLogScheduler, other.Id, "%s:%s:Scheduling dependent task %u", kTag, "TaskFinishedNotify", other.Id);
    uint32_t r = Schedule(UserName, other.Id, kModeRun, delay);
    if (r != 0) {
      SchedLog(10, kLogFollowUp, other.Id, "Impossible to schedule dependent task. Retcode is %ld", static_cast<long>(r));
      break;
    }
  }
}

uint32_t crontab_user::ExecuteStartupShutdown(uint32_t mode) {
  SchedLog(100, kLogScheduler, 0, "%s:%s:Start. mode=%s", kTag, "ExecuteStartupShutdown",
           IntegerModeToString(mode).c_str());
  if (mode != kModeStartup && mode != kModeShutdown) return 87;
  const bool startup = mode == kModeStartup;
  uint32_t result = 0;
  task_api other;
  std::memset(&other, 0, sizeof other);
  while (ReadNextTask(other) == 0) {
    const task_parameters& t = other.Task;
    const bool later = (t.Flags & TASK_FLAG_OR_LATER) || (t.FlagsLater & 0x2);
    bool run = false;
    uint32_t run_mode = mode;
    if (!later) {
      run = (t.Flags & TASK_FLAG_ENABLED) && (t.Flags & (startup ? TASK_FLAG_STARTUP : TASK_FLAG_SHUTDOWN));
    } else if ((t.Flags & TASK_FLAG_STARTUP) || !startup) {
      run = true;
    } else {
      // A start missed while the machine was down is caught up.
      SchedulerTime base, next, none, now;
      LastStartTime(t, base);
      now.SetNow();
      if (base.IsValid()) NextTriggerTime(t, base, none, true, next);
      run = next.IsValid() && !next.IsLater(now);
      run_mode = kModeRun;
    }
    if (!run) continue;
    uint32_t r = WrapperCommand(other.Id, run_mode).RunWait(0);
    if (r != 0)
      SchedLog(30, kLogScheduler, other.Id, "%s:%s:RunWait error. ret=%d", kTag, "ExecuteStartupShutdown",
               static_cast<int>(r));
    result = r;
  }
  SchedLog(100, kLogScheduler, 0, "%s:%s:ret=%d", kTag, "ExecuteStartupShutdown", static_cast<int>(result));
  return result;
}

uint32_t crontab_user::ExecuteFromWrapper(uint32_t task_id, uint32_t mode, const char* session) {
  const std::string word = IntegerModeToString(mode);
  const char* session_text = session ? session : "";
  SchedLog(30, kLogScheduler, task_id, "%s:%s:Start mode=%s, sessid=%s", kTag, "ExecuteFromWrapper", word.c_str(),
           session_text);
  if ((mode == kModeStartup || mode == kModeShutdown) && task_id == 0) {
    SchedLog(100, kLogScheduler, 0, "%s:%s:Startup|shutdown mode", kTag, "ExecuteFromWrapper");
    return ExecuteStartupShutdown(mode);
  }
  SchedLog(30, kLogScheduler, task_id, "%s:%s:Started uid=%u", kTag, "ExecuteFromWrapper", Uid);
  if (task_id == 0) {
    SchedLog(30, kLogScheduler, 0, "%s:%s:Zero task, return OK.", kTag, "ExecuteFromWrapper");
    return 0;
  }
  crontab_task task(task_id, this, nullptr, session && *session ? session : nullptr);
  uint32_t left = 0;
  ReadTaskValueUInt(kValueRetriesLeft, Uid, task_id, left, 0);
  // Values are written only for a task that exists: they would make a
  // directory for an id that has none.
  struct stat st;
  if (::stat(task.TaskFile().c_str(), &st) == 0) {
    if (left == 0) WriteTaskValueUInt(kValueRetriesLeft, Uid, task_id, 1);
    RemoveTaskValue(kValueExitError, Uid, task_id);
  }
  SchedLog(100, kLogScheduler, task_id, "%s:%s:taskFailedRetriesLeft=%d.", kTag, "ExecuteFromWrapper",
           static_cast<int>(left));
  task_api buffer;
  int32_t exit_code = -1;
  uint32_t r = task.ExecuteFromWrapper(mode, exit_code, &buffer);
  SchedLog(100, kLogScheduler, task_id, "%s:%s:tsk.ExecuteFromWrapper ret=%ld, exitCode=%d", kTag,
           "ExecuteFromWrapper", static_cast<long>(r), exit_code);
  if (r == 0) {
    // Only a command that ran and ended counts for retries and followers:
    // a blocked, fake or postponed start costs no retry.
    if (exit_code >= 0) {
      bool retried = task.RetryFailedTask(static_cast<uint32_t>(exit_code));
      SchedLog(100, kLogScheduler, task_id, "%s:%s:tsk.RetryFailedTask ret=%ld, exitCode=%d, retryHappened=%d", kTag,
               "ExecuteFromWrapper", 0L, exit_code, retried ? 1 : 0);
      if (!task.IsDeleted()) TaskFinishedNotify(task);
    }
    if (!task.IsDeleted()) task.StartMaxDelayTimer();
  }
  // A task that deleted itself after its run takes its lines along.
  if (task.IsDeleted()) (void)CancelSchedule(UserName, task_id);
  if (r == 15006 || r == 15014) r = 0;
  SchedLog(100, kLogScheduler, task_id, "%s:%s:Exit, ret=%ld", kTag, "ExecuteFromWrapper", static_cast<long>(r));
  return r;
}

}  // namespace Scheduler
