// Whether a task may start, and when: the mode and flags, a trigger due in
// the last minute, overdue runs and retries, and the conditions that block
// or delay a start (named mutexes and servers, once a day, a recent backup
// of the same policy, a daily time window, a host to be reachable, a
// postponed run of the product).
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/common/safe_assert.h"
#include "core/common/time/datetime_lx.h"
#include "core/file/unix/fs_name.h"
#include "core/network/socket.h"
#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/sched_text.h"
#include "schedule/linux/lib/task_names.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/trigger_times.h"
#include "schedule/linux/lib/wrapper_command.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "Task";

// Yields the digit that the log lines print for a truth value.
const char* Bool(bool b) { return b ? "1" : "0"; }

// Compares calendar days, not a span of 24 hours. The stamp keeps its year in another form than
// CompactTime does, so it goes through StampYear first. A stamp that is all zero has day 0 and
// therefore equals no real date.
bool SameDate(const CompactTime& now, const TaskStamp& stamp) {
  return now.Day == stamp.Date.Day && now.Month == stamp.Date.Month && now.Year == StampYear(stamp.Date);
}

// The daily window's start today, in the frame of `kind` (local or UTC).
DatetimeLx WindowStart(const task_parameters& task, const SchedulerTime& now, int32_t kind) {
  // The date must come from the same frame as the window's hours. At 00:30 local time in a zone
  // two hours ahead of UTC, the UTC date is still yesterday's, and a local date would put a UTC
  // window a day off.
  const time_t seconds = static_cast<time_t>(now.Seconds());
  struct tm day {};
  if (kind == DatetimeLx::kUtc)
    ::gmtime_r(&seconds, &day);
  else
    ::localtime_r(&seconds, &day);
  DatetimeLx start(kind);
  const TaskTime& at = task.RecurringTimeIntervalStart;
  start.Set(kind, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, at.Hour, at.Minute, at.Second, 0);
  return start;
}

// Whole seconds of `now`, marked as local time whatever frame the window itself uses.
DatetimeLx AsDatetime(const SchedulerTime& now) {
  const struct tm& f = now.Fields();
  DatetimeLx point(DatetimeLx::kLocal);
  point.Set(DatetimeLx::kLocal, f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, 0);
  return point;
}

// True means that the start is blocked. Bits 0 to 6 of the mask block whole weekdays, counted from
// Sunday as tm_wday does, so 0x41 blocks Sunday and Saturday. Bit 7 turns the window round: the
// hours inside it are then the forbidden ones. A window that cannot be computed blocks too.
bool OutsideWindow(const task_parameters& task, const SchedulerTime& now) {
  const int32_t kind = (task.FlagsEx & TASK_EX_WINDOW_UTC) ? DatetimeLx::kUtc : DatetimeLx::kLocal;
  DatetimeLx start = WindowStart(task, now, kind);
  DatetimeLx end = start;
  if (start.IsValid()) end.AddSeconds(task.RecurringTimeIntervalDuration);
  if (!start.IsValid() || !end.IsValid()) return true;
  DatetimeLx n = AsDatetime(now);
  const uint8_t mask = task.DayMaskForTimeIntervalCondition;
  // Both ends belong to the window: with a start at 09:00:00 and a duration of 3600, 10:00:00 is
  // still inside and 10:00:01 is not.
  const bool inside = n.Compare(start) >= 0 && n.Compare(end) <= 0;
  if ((mask & 0x80) == 0 ? !inside : inside) return true;
  return ((mask >> now.Fields().tm_wday) & 1) != 0;
}

// A signal cuts nanosleep short and leaves the remaining time in `left`, so the loop sleeps only
// the rest. An error other than EINTR ends the wait at once.
void SleepSeconds(int64_t seconds) {
  struct timespec left {static_cast<time_t>(seconds), 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The mode is the index into the table, so the order of the entries must follow the values of the
// modes. Modes without a type and modes beyond the table both give 0.
uint8_t TryTypeOfMode(uint32_t mode) {
  static const uint8_t kTypes[kModeCount] = {10, 1, 6, 4, 7, 21, 0, 16, 14, 0, 0, 0, 22};
  return mode < kModeCount ? kTypes[mode] : 0;
}

// Checks in order of strength: a disabled task is refused in every mode, an executed one-time task
// in every mode but an explicit run, and then the mode must agree with its trigger flag. The call
// can block for a long time, because the delay after logon or startup is slept out here.
bool crontab_task::CheckModeAndFlags(uint32_t mode) {
  const std::string word = IntegerModeToString(mode);
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. mode=%s", kTag, "CheckModeAndFlags", word.c_str());
  const uint32_t flags = Task->Flags;
  if (!(flags & TASK_FLAG_ENABLED)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Task is disabled, mode=%s flags=%x", kTag, "CheckModeAndFlags",
             word.c_str(), flags);
    return false;
  }
  // An explicit run needs no trigger flag and may repeat a one-time task. This return has to stay
  // below the test for a disabled task.
  if (mode == kModeRun) return true;
  if ((flags & TASK_FLAG_ONCE) && (flags & TASK_FLAG_EXECUTED)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:FLAG_ONCE && task already executed, mode=%s flags=%x", kTag,
             "CheckModeAndFlags", word.c_str(), flags);
    return false;
  }
  bool answer = false;
  switch (mode) {
    case kModeCron:
      answer = (flags & TASK_FLAG_TIME) != 0;
      break;
    case kModeLogon:
    case kModeStartup: {
      const bool logon = mode == kModeLogon;
      answer = (flags & (logon ? TASK_FLAG_LOGON : TASK_FLAG_STARTUP)) != 0;
      // The delay is slept only when the trigger flag is set, so a task that is going to be
      // refused is refused without waiting.
      if (answer && Task->Delay != 0) {
        SchedLog(100, kLogScheduler, id_, logon ? "%s:%s:Logon, delay for %u sec" : "%s:%s:Startup, delay for %u sec",
                 kTag, "CheckModeAndFlags", static_cast<unsigned>(Task->Delay));
        SleepSeconds(Task->Delay);
      }
      break;
    }
    case kModeShutdown:
      answer = (flags & TASK_FLAG_SHUTDOWN) != 0;
      break;
    // These modes have no trigger flag of their own, so an enabled task passes. StartMaxDelayTimer
    // relies on this for the delayed start that it schedules.
    case kModeDelay:
    case kModeRetry:
    case kModePostpone:
      answer = true;
      break;
    default:
      break;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:ret=%d", kTag, "CheckModeAndFlags", answer ? 1 : 0);
  return answer;
}

// Asks whether a trigger fell within the last 60 seconds. A process started for 12:30 may read the
// clock at 12:30:04; the search from 12:29:04 to 12:30:04 still finds 12:30:00. `due` stays
// invalid when there is no such trigger.
bool crontab_task::CanRunNow() {
  SchedulerTime now;
  now.SetNow();
  SchedulerTime minute_ago = now;
  minute_ago.AddSeconds(-60);
  SchedulerTime due;
  NextTriggerTime(*Task, minute_ago, now, true, due);
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. minuteAgo %s. now %s, to_run %s", kTag, "CanRunNow",
           TimeToLogString(minute_ago).c_str(), TimeToLogString(now).c_str(), TimeToLogString(due).c_str());
  SchedLog(100, kLogScheduler, id_, due.IsValid() ? "%s:%s:Can run task on: %s" : "%s:%s:Can not run task on: %s",
           kTag, "CanRunNow", TimeToLogString(now).c_str());
  return due.IsValid();
}

// Decides whether a start is overdue, measured from the last try. While retries are left, only the
// retry interval counts; otherwise the first trigger after the last try does. A task that was
// never tried has no point to count from and is not started.
bool crontab_task::NeedToStart(uint32_t user) {
  const task_parameters copy = *Task;
  SchedulerTime now;
  now.SetNow();
  SchedulerTime last;
  LastTriedTime(copy, last);
  if (!last.IsValid()) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:False. LastTry %s invalid.", kTag, "NeedToStart",
             TimeToLogString(last).c_str());
    return false;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. LastTry %s.", kTag, "NeedToStart", TimeToLogString(last).c_str());
  uint32_t max = 0, left = 0, interval = 0;
  ReadTaskValueUInt(kValueRetriesMax, user, id_, max, 0);
  ReadTaskValueUInt(kValueRetriesLeft, user, id_, left, 0);
  ReadTaskValueUInt(kValueRetryInterval, user, id_, interval, 0);
  // Retries count only while `left` lies between 1 and `max`. The sum is made in 64 bits because
  // in 32 bits a `max` of 0xFFFFFFFF would wrap to 0 and rule out every retry.
  if (left != 0 && static_cast<uint64_t>(left) < static_cast<uint64_t>(max) + 1 && interval != 0) {
    // Brings a retry forward by 30 seconds: with an interval of 3600 it is due once more than 3570
    // seconds have passed since the last try.
    now.AddSeconds(30);
    const bool due = now.Seconds() - last.Seconds() > static_cast<int64_t>(interval);
    SchedLog(100, kLogScheduler, id_,
             due ? "%s:%s:True. taskFailedRetriesLeft=%d LastTry %s. Now %s. Interval %u."
                 : "%s:%s:False. taskFailedRetriesLeft=%d LastTry %s. Now %s. Interval %u.",
             kTag, "NeedToStart", static_cast<int>(left), TimeToLogString(last).c_str(),
             TimeToLogString(now).c_str(), interval);
    return due;
  }
  SchedulerTime next, none;
  // `none` is never set, so the search has no upper limit, unlike the one in CanRunNow.
  NextTriggerTime(copy, last, none, true, next);
  // Here the 30 seconds work the other way: a trigger counts as missed only when it is more than
  // 30 seconds past. If the next trigger after the last try was 12:30:00, the answer is still no
  // at 12:30:20.
  next.AddSeconds(30);
  const bool due = next.IsValid() && next.IsEarlier(now);
  SchedLog(100, kLogScheduler, id_,
           due ? "%s:%s:True. taskFailedRetriesLeft=%d nextForLast %s. Now %s"
               : "%s:%s:False. taskFailedRetriesLeft=%d nextForLast %s. Now %s",
           kTag, "NeedToStart", static_cast<int>(left), TimeToLogString(next).c_str(), TimeToLogString(now).c_str());
  return due;
}

// Gathers every condition that holds now as a set of bits; 0 means that the task can start. When
// `error` is set, the return value must not be read as such a set. The caller must hold `lock`,
// which is given up and taken again around the host probe, so after error 5 it is no longer held.
// Explicit runs are still subject to mutexes, servers and the host, but to none of the other
// conditions.
uint32_t crontab_task::GetTaskPendingFlags(flockhelper& lock, uint32_t& mutex_number, uint32_t& server_number,
                                           uint32_t& error) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "GetTaskPendingFlags");
  error = 0;
  const uint32_t user = UserNumber();
  uint64_t deadline = 0;
  ReadTaskValueUInt64(kValueMaxDelayTime, user, id_, deadline, 0);
  SchedulerTime now;
  now.SetNow();
  // Zero stands for no deadline. The deadline is cleared once it has passed, so it lifts the
  // conditions for one call only; a later call checks them afresh.
  if (deadline != 0 && static_cast<uint64_t>(now.Seconds()) > deadline) {
    // The longest wait allowed is over: the task runs whatever blocks it.
    WriteTaskValueUInt64(kValueMaxDelayTime, user, id_, 0);
    SchedLog(100, kLogScheduler, id_, "%s:%s:OK. pending=%d", kTag, "GetTaskPendingFlags", 0);
    return 0;
  }
  uint32_t pending = 0;
  if (Task->Mutexes != 0 || Task->Clients != 0) {
    mutex_number = server_number = 0;
    if (Task->Mutexes != 0) pending = TryPendingMutexes(Task->Mutexes, mutex_number);
    if (Task->Clients != 0) {
      // A server that does not answer is an error and not a pending bit, so TryRun gives up at
      // once and does not wait for it.
      TryPendingServers(Task->Clients, server_number, error);
      if (error != 0) {
        SchedLog(30, kLogScheduler, id_, "%s:%s:TryPendingServers error. ret=%d pending=%d", kTag,
                 "GetTaskPendingFlags", static_cast<int>(error), static_cast<int>(pending));
        return pending;
      }
    }
  }
  const bool explicit_run = Task->ReadOnly.LastTryType == kTryExplicitRun;
  if ((Task->Flags & TASK_FLAG_ONCE_DAY_RUN) && !explicit_run) {
    CompactTime today{};
    GetCurTime(&today);
    // Only the date of the last run counts: a run at 23:59 does not block another at 00:01.
    if (SameDate(today, Task->ReadOnly.Last.Run)) pending |= PENDING_ONCE_A_DAY;
  }
  // Looks through the owner's tasks for successes under the same policy and keeps the age of the
  // latest one. With an interval of 86400, successes 90000 and 3600 seconds ago give 3600, which
  // blocks the start. The task itself is not skipped in the search.
  if ((Task->FlagsEx & TASK_EX_RECENT_BACKUP) && !explicit_run && owner_ != nullptr) {
    std::string policy;
    uint32_t interval = 0;
    ReadTaskValueString(kValueBackupPolicy, user, id_, policy);
    ReadTaskValueUInt(kValueBackupInterval, user, id_, interval, 0);
    bool any = false;
    int64_t youngest = 0;
    task_api other{};
    other.Id = 0;
    while (owner_->ReadNextTask(other) == 0) {
      std::string their_policy;
      ReadTaskValueString(kValuePolicy, user, other.Id, their_policy);
      SchedulerTime success;
      LastSuccessTime(other.Task, success);
      if (their_policy == policy && success.IsValid()) {
        const int64_t age = now.Seconds() - success.Seconds();
        // `any` tells the first match from an age of 0, which is a valid value and could not serve
        // as a mark for "none yet".
        youngest = any ? std::min(youngest, age) : age;
        any = true;
      }
    }
    // An age equal to the interval no longer blocks.
    if (any && youngest < static_cast<int64_t>(interval)) pending |= PENDING_RECENT_BACKUP;
  }
  if ((Task->FlagsEx & TASK_EX_TIME_WINDOW) && !explicit_run && OutsideWindow(*Task, now))
    pending |= PENDING_TIME_INTERVAL;
  if (Task->FlagsEx & TASK_EX_HOST) {
    std::string host;
    ReadTaskValueString(kValueHostName, user, id_, host);
    // Without a host name there is nothing to probe, and the flag alone blocks nothing.
    if (!host.empty()) {
      uint32_t port = 0;
      ReadTaskValueUInt(kValueHostPort, user, id_, port, 0);
      // Other requests may read the task while the connection is tried.
      ReleaseTaskFile(lock);
      bool reachable = false;
      // A larger port would be cut to 16 bits by the cast, so that 65616 would probe port 80. It
      // counts as unreachable instead.
      if (port <= 0xFFFF) {
        Network::TCPSocket probe(host.c_str(), static_cast<uint16_t>(port), 0);
        reachable = probe.GetDescriptor() >= 0;
        probe.Close();
      }
      // The caller goes on to change and save the task, so it needs the lock back. If that fails,
      // the 5 returned is the error again and not a set of bits.
      if (LockTaskFile(lock, true) != 0) {
        SchedLog(30, kLogScheduler, id_, "%s:%s:Lock error", kTag, "GetTaskPendingFlags");
        error = 5;
        return 5;
      }
      if (!reachable) pending |= PENDING_HOST;
    }
  }
  if (!explicit_run) {
    SharedLock postponed;
    // The name and the product must be the same here and in TryRun, or the wait there would be for
    // another lock than the one found busy here.
    MakePostponeRunLock(postponed, "pending", Task->Product);
    if (IsPostponeRunLocked(postponed)) pending |= PENDING_POSTPONED_RUN;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK. pending=%d", kTag, "GetTaskPendingFlags", static_cast<int>(pending));
  return pending;
}

// Takes the task from idle to ready to start, waiting where its flags allow that. The caller must
// hold `lock`. On 0 the lock and all the task's mutexes are held, and the state is still waiting.
// 15001 means that a task with the same GUID is active, 87 that a condition forbids the start, and
// 5 that the lock was lost.
uint32_t crontab_task::TryRun(flockhelper& lock) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "TryRun");
  const std::u16string guid = TaskText(Task->Guid);
  if (!guid.empty() && (Task->FlagsEx & TASK_EX_ONE_PER_GUID) && owner_ != nullptr) {
    task_api other{};
    other.Id = 0;
    // This search must come before the task's own state is changed. It does not skip the task
    // itself, which would match its own GUID once it is saved as waiting.
    while (owner_->ReadNextTask(other) == 0) {
      if (TaskText(other.Task.Guid) == guid && other.Task.ReadOnly.State != STATE_IDLE) {
        SchedLog(30, kLogScheduler, id_, "%s:%s:Already running.", kTag, "TryRun");
        return 15001;
      }
    }
  }
  TaskReadOnly& ro = Task->ReadOnly;
  ro.State = STATE_WAITING;
  // The bit is set again at the first wait below, so it tells a start that had to wait from one
  // that did not.
  ro.Flags &= ~0x4u;
  (void)Save(0);
  NotifyWaiters(kEventWaiting, 0);
  bool first_wait = true;
  while (true) {
    // Fresh values for each round, since GetTaskPendingFlags leaves the numbers alone when the
    // task has neither mutexes nor servers.
    uint32_t mutex_number = 0, server_number = 0, error = 0;
    const uint32_t pending = GetTaskPendingFlags(lock, mutex_number, server_number, error);
    if (error != 0) {
      // A task that cannot start must not stay waiting on disk.
      if (held_lock_ == &lock) {
        // Only under the lock may the file be written. Error 5 arrives without it, a missing
        // server with it still held.
        ro.State = STATE_IDLE;
        (void)Save(0);
      }
      return error;
    }
    const uint32_t later = Task->FlagsLater | ((Task->Flags & TASK_FLAG_OR_LATER) ? 0x1u : 0u);
    // Splits the conditions into those that may be waited out and those that refuse the start.
    // With pending 0x5 and later 0x1, 0x4 remains and the start fails; with later 0x5 nothing
    // remains and the task waits.
    const uint32_t blocking = pending & ~later;
    ro.LastTryFailFlags = blocking;
    if (pending == 0) {
      SchedLog(30, kLogScheduler, id_, "TryRun: pending == 0");
      // The probe let go of the mutexes again, so another task can have taken one since.
      // GetMutexes then keeps none of them, and the next round finds the mutex busy and treats it
      // like any other condition.
      if (Task->Mutexes != 0 && GetMutexes(Task->Mutexes) != 0) continue;
      // The permission to wait for this condition is spent by the start that used it. The change
      // is only in memory at this point.
      if (Task->FlagsEx & TASK_EX_CLEAR_LATER_4) Task->FlagsLater &= ~0x4u;
      SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "TryRun");
      return 0;
    }
    // One condition that may not be waited for is enough to refuse, even if others could be. The
    // idle state is saved before the waiters are told.
    if (blocking != 0) {
      ro.State = STATE_IDLE;
      (void)Save(0);
      NotifyWaiters(kEventFailedConditions, blocking);
      SchedLog(30, kLogScheduler, id_, "%s:%s:Fail 0x%x.", kTag, "TryRun", blocking);
      return 87;
    }
    // The loop may go round many times, but the launcher and the waiters hear of the wait only
    // once.
    if (first_wait) {
      SAFE_ASSERT(ro.State == STATE_WAITING);
      ro.Flags |= 0x4;
      // The launcher need not wait for the conditions: it learns that the
      // start is queued.
      NotifySession(0, true);
      NotifyWaiters(kEventWaitingLater, later);
      first_wait = false;
    }
    // The waits below can last for hours, and other processes must be able to reach the task
    // meanwhile. Whatever was read before is stale afterwards, which is why each round checks all
    // conditions again.
    ReleaseTaskFile(lock);
    // The deadline starts with the first wait, so that it bounds the
    // waits below as well.
    StartMaxDelayTimer();
    if (pending & PENDING_MUTEX) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:wait for mutex %d", kTag, "TryRun", static_cast<int>(mutex_number));
      // Only the moment when the mutex becomes free matters, so it is let go at once. The task
      // thus holds no mutex while it waits for its file lock, and takes them all together in
      // GetMutexes.
      WaitMutex(mutex_number).reset();
      SchedLog(30, kLogScheduler, id_, "%s:%s:mutex %d is ready", kTag, "TryRun", static_cast<int>(mutex_number));
    }
    if (pending & PENDING_POSTPONED_RUN) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:wait for postpone run %u", kTag, "TryRun", Task->Product);
      SharedLock postponed;
      MakePostponeRunLock(postponed, "pending", Task->Product);
      // Taking the lock blocks until the postponed run lets it go; the unlock right after keeps
      // this task from holding up others.
      LockPostponeRun(postponed);
      postponed->Unlock();
      SchedLog(30, kLogScheduler, id_, "%s:%s:postpone run %u is ready", kTag, "TryRun", Task->Product);
    }
    if (!(pending & (PENDING_MUTEX | PENDING_POSTPONED_RUN))) {
      // Nothing wakes us when a window opens or a host comes up: look
      // again after a pause, or once the longest wait is over.
      int64_t pause = kConditionPauseSeconds;
      uint64_t deadline = 0;
      ReadTaskValueUInt64(kValueMaxDelayTime, UserNumber(), id_, deadline, 0);
      SchedulerTime now;
      now.SetNow();
      if (deadline != 0) {
        // The extra second is needed because the deadline must lie strictly in the past to count
        // as over. With a deadline of 1000 and a clock at 990 the pause is 11 seconds and ends at
        // 1001. The lower limit of 1 keeps the loop from spinning.
        const int64_t until = static_cast<int64_t>(deadline) + 1 - now.Seconds();
        pause = std::clamp<int64_t>(until, 1, kConditionPauseSeconds);
      }
      SleepSeconds(pause);
    }
    if (LockTaskFile(lock, true) != 0) {
      SchedLog(30, kLogScheduler, id_, "%s:%s:Lock error", kTag, "TryRun");
      return 5;
    }
  }
}

// Sets the deadline once for each wait. TryRun calls this in every round, and a deadline already
// stored is left alone, so further rounds do not push it back.
void crontab_task::StartMaxDelayTimer() {
  if (Task == nullptr) return;
  const uint32_t user = UserNumber();
  uint64_t deadline = 0;
  ReadTaskValueUInt64(kValueMaxDelayTime, user, id_, deadline, 0);
  if (!(Task->FlagsEx & TASK_EX_MAX_DELAY) || Task->ReadOnly.State != STATE_WAITING || deadline != 0) return;
  uint32_t interval = 0;
  ReadTaskValueUInt(kValueMaxDelayInterval, user, id_, interval, 0);
  // The largest value stands for a wait without limit. A missing file gives 0 instead, which sets
  // a deadline of now.
  if (interval == 0xFFFFFFFF) return;
  SchedulerTime now;
  now.SetNow();
  WriteTaskValueUInt64(kValueMaxDelayTime, user, id_, static_cast<uint64_t>(now.Seconds()) + interval);
  // Also asks for a delayed start of the task when the interval ends. If that fails it is only
  // logged; the stored deadline stays and still ends the pauses in TryRun.
  uint32_t r = Schedule(UserName(), id_, kModeDelay, interval);
  if (r != 0) SchedLog(10, kLogFollowUp, id_, "Impossible to schedule delay task. Retcode is %ld", static_cast<long>(r));
}

// Tells whether the end of `finished` is to start this task, either by that task's GUID or by the
// policy it ran under. `delay` is filled in whatever the answer, so it means something only when
// the answer is true.
bool crontab_task::MatchesFinishedTask(const task_api& finished, uint32_t& delay) {
  const uint32_t user = UserNumber();
  std::string finished_policy, trigger;
  uint32_t is_policy = 0, criteria = 0;
  delay = 0;
  // The policy comes from the finished task's directory, the other values from this task's own.
  ReadTaskValueString(kValuePolicy, user, finished.Id, finished_policy);
  ReadTaskValueUInt(kValueIsPolicy, user, id_, is_policy, 0);
  ReadTaskValueUInt(kValueFinishedInterval, user, id_, delay, 0);
  ReadTaskValueString(kValueFinishedGuid, user, id_, trigger);
  ReadTaskValueUInt(kValueFinishedCriteria, user, id_, criteria, 0);
  const uint32_t code = finished.Task.ReadOnly.Last.ExitCode;
  const bool follows = (Task->FlagsEx & TASK_EX_AFTER_TASK) != 0;
  bool answer = false;
  if (is_policy == 0) {
    // Bit 4 accepts any exit code, bit 1 only zero and bit 2 only others. Exit code 3 thus meets
    // criteria 2 but not 1, and criteria 0 is never met.
    const bool met = (criteria & 4) || ((criteria & 1) && code == 0) || ((criteria & 2) && code != 0);
    // A GUID in text form has 36 characters; anything after them is left out of the comparison,
    // which is exact and minds upper and lower case.
    if (follows && met) answer = trigger == UnicodeToFsName(TaskText(finished.Task.Guid).substr(0, 36));
  } else if (code == 0 && follows && !(finished.Task.FlagsEx & TASK_EX_NO_POLICY_FOLLOWERS)) {
    // Followers of a policy start only after success, whatever their criteria say, and the
    // finished task can forbid them by its own flag.
    answer = trigger == finished_policy;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:finished=%u ret=%s", kTag, "MatchesFinishedTask", finished.Id, Bool(answer));
  return answer;
}

}  // namespace Scheduler
