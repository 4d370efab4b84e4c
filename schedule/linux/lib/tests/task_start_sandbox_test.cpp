// Start decisions with the clock held: which modes a task allows, a trigger
// due in the last minute, overdue retries, every pending condition, and
// TryRun failing, refusing or waiting (for a mutex held by flock(1)); the
// task's own mutexes and servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/named_sync.h"
#include "schedule/linux/lib/task_names.h"
#include "schedule/linux/lib/tests/task_test_util.h"
#include "schedule/linux/lib/wrapper_command.h"
#include "tests/standins/standins.h"

namespace {

using namespace Scheduler;
using namespace TaskTest;
using SchedTest::ForeignLock;

// A daily task at 10:00.
task_api Daily(uint32_t id) {
  // Both flags are needed for a time trigger: ModesAndFlags below shows cron mode refusing an
  // enabled task that lacks TIME.
  task_api r = Record(id, TASK_FLAG_ENABLED | TASK_FLAG_TIME);
  SetTime(r.Task.Time, 10, 0);
  return r;
}

// Returns the conditions that hold the task back, 0 for none. The flockhelper is passed only
// because the call wants one; no lock is taken here. The error has to be 0, so that a result of 0
// means nothing is pending and not that the check broke off.
uint32_t Pending(crontab_task& task) {
  flockhelper unused(task.TaskFile());
  uint32_t mutex = 0, server = 0, error = 0;
  uint32_t pending = task.GetTaskPendingFlags(unused, mutex, server, error);
  EXPECT_EQ(error, 0u);
  return pending;
}

class TaskStartTest : public TaskSandbox {};

// Each mode looks for its own flag, while ENABLED is needed even for an explicit run. ONCE
// together with EXECUTED stops cron but not kModeRun, so a user can still repeat a task that has
// had its one run.
TEST_F(TaskStartTest, ModesAndFlags) {
  const uint32_t on = TASK_FLAG_ENABLED;
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t mode;
    bool allowed;
  } cases[] = {
      {"run, once and executed", on | TASK_FLAG_ONCE | TASK_FLAG_EXECUTED, kModeRun, true},
      {"run, disabled", 0, kModeRun, false},
      {"cron, once and executed", on | TASK_FLAG_TIME | TASK_FLAG_ONCE | TASK_FLAG_EXECUTED, kModeCron, false},
      {"cron, once not yet executed", on | TASK_FLAG_TIME | TASK_FLAG_ONCE, kModeCron, true},
      {"cron without TIME", on, kModeCron, false},
      {"logon with LOGON", on | TASK_FLAG_LOGON, kModeLogon, true},
      {"logon without LOGON", on, kModeLogon, false},
      {"startup with STARTUP", on | TASK_FLAG_STARTUP, kModeStartup, true},
      {"startup without", on | TASK_FLAG_SHUTDOWN, kModeStartup, false},
      {"shutdown with SHUTDOWN", on | TASK_FLAG_SHUTDOWN, kModeShutdown, true},
      {"shutdown without", on | TASK_FLAG_STARTUP, kModeShutdown, false},
      {"delay", on, kModeDelay, true},
      {"retry", on, kModeRetry, true},
      {"postpone", on, kModePostpone, true},
      {"logout", on | TASK_FLAG_LOGON, kModeLogout, false},
      {"update", on, kModeUpdate, false},
      {"convert", on, kModeConvert, false},
      {"no such mode", on, 13, false},
  };
  for (const Case& c : cases) {
    // Record zeroes everything but the id and the flags, so Task.Delay is 0 and the logon row does
    // not go through the wait that the next test measures.
    task_api r = Record(1, c.flags);
    crontab_task task(1, &user_, &r, nullptr);
    EXPECT_EQ(task.CheckModeAndFlags(c.mode), c.allowed) << c.name;
  }
}

// A logon start of a task with a delay waits that long before it is
// allowed (a lower bound only: the machine may be slow).
TEST_F(TaskStartTest, ALogonStartWaitsForItsDelay) {
  task_api r = Record(1, TASK_FLAG_ENABLED | TASK_FLAG_LOGON);
  r.Task.Delay = 2;
  crontab_task task(1, &user_, &r, nullptr);
  // Measured with steady_clock, which a change of the system time cannot move, and not with the
  // scheduler's clock, which tests replace.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(task.CheckModeAndFlags(kModeLogon));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// Two questions with different reach: CanRunNow asks whether the trigger fell within the last
// minute, NeedToStart whether a start was missed and has to be made up for.
TEST_F(TaskStartTest, DueInTheLastMinuteAndOverdueRetries) {
  task_api r = Daily(1);
  crontab_task task(1, &user_, &r, nullptr);
  // The trigger is at 10:00:00. At 10:00:40 it is 40 s old and counts, at 10:01:30 it is 90 s old
  // and is too late, and at 09:59:50 it is still 10 s ahead.
  TestClock::Hold(Local(2024, 5, 6, 10, 0, 40));
  EXPECT_TRUE(task.CanRunNow());
  TestClock::Hold(Local(2024, 5, 6, 10, 1, 30));
  EXPECT_FALSE(task.CanRunNow());
  TestClock::Hold(Local(2024, 5, 6, 9, 59, 50));
  EXPECT_FALSE(task.CanRunNow());

  // Never tried: nothing is overdue.
  EXPECT_FALSE(task.NeedToStart(0));
  // The last try was at 09:49. At 10:00 that is 660 s ago, more than the retry interval of 600 s
  // set below; at 09:55 it is only 360 s.
  SetStampAt(r.Task.ReadOnly.LastTried, Local(2024, 5, 6, 9, 49, 0));
  // With a maximum of 3 the table treats a kValueRetriesLeft of 3 as a retry still open, 4 as past
  // the last one and 0 as no retry pending. The value is therefore not a plain countdown to 0.
  SetValue(0, 1, kValueRetriesMax, "3");
  SetValue(0, 1, kValueRetryInterval, "600");
  struct Case {
    const char* name;
    const char* left;
    int64_t now;
    bool due;
  } cases[] = {
      // 11 minutes after the failed try, with a retry open.
      {"retry open, interval passed", "3", Local(2024, 5, 6, 10, 0, 0), true},
      {"retry open, interval not passed", "3", Local(2024, 5, 6, 9, 55, 0), false},
      // Every retry used: the trigger decides (10:00 plus 30 s).
      {"retries used, trigger not yet due", "4", Local(2024, 5, 6, 10, 0, 0), false},
      {"retries used, trigger overdue", "4", Local(2024, 5, 6, 10, 5, 0), true},
      {"no retry pending, trigger overdue", "0", Local(2024, 5, 6, 10, 5, 0), true},
  };
  for (const Case& c : cases) {
    // One task object serves all rows, so NeedToStart has to read the value afresh at each call:
    // the first and the third row share the clock time 10:00 and differ only in this value.
    SetValue(0, 1, kValueRetriesLeft, c.left);
    TestClock::Hold(c.now);
    EXPECT_EQ(task.NeedToStart(0), c.due) << c.name;
  }
}

TEST_F(TaskStartTest, TheDailyTimeWindow) {
  // Has to come before the table, because Local() works out its instants in the zone set at that
  // moment. In UTC the last two rows would prove nothing, as local time and UTC would agree.
  Zone("Europe/Berlin");
  struct Case {
    const char* name;
    // Bit 0 shuts out Sundays whatever the time of day. Bit 0x80 turns the window round, so that
    // the task is blocked inside it and free outside.
    uint8_t mask;
    uint32_t flags_ex;
    int64_t now;
    bool blocked;
  } cases[] = {
      {"before the window", 0, 0, Local(2024, 5, 6, 8, 59), true},
      {"at its start", 0, 0, Local(2024, 5, 6, 9, 0), false},
      {"inside", 0, 0, Local(2024, 5, 6, 13, 0), false},
      {"at its end", 0, 0, Local(2024, 5, 6, 17, 0), false},
      {"after it", 0, 0, Local(2024, 5, 6, 17, 1), true},
      {"inverted, before", 0x80, 0, Local(2024, 5, 6, 8, 59), false},
      {"inverted, inside", 0x80, 0, Local(2024, 5, 6, 13, 0), true},
      {"inverted, after", 0x80, 0, Local(2024, 5, 6, 17, 1), false},
      {"Sundays excluded, on a Sunday", 0x01, 0, Local(2024, 5, 5, 13, 0), true},
      {"Sundays excluded, on a Monday", 0x01, 0, Local(2024, 5, 6, 13, 0), false},
      // The window in UTC: 09:00 UTC is 11:00 in Berlin in May.
      {"UTC window, 10:30 local", 0, TASK_EX_WINDOW_UTC, Local(2024, 5, 6, 10, 30), true},
      {"UTC window, 11:30 local", 0, TASK_EX_WINDOW_UTC, Local(2024, 5, 6, 11, 30), false},
  };
  for (const Case& c : cases) {
    task_api r = Record(1);
    r.Task.FlagsEx = TASK_EX_TIME_WINDOW | c.flags_ex;
    SetTime(r.Task.RecurringTimeIntervalStart, 9, 0);
    // 8 * 3600 s from 09:00 puts the end at 17:00. The end still belongs to the window: 17:00 is
    // allowed and 17:01 is blocked. In the UTC rows 10:30 in Berlin is 08:30 UTC, before the
    // window, and 11:30 is 09:30 UTC, inside it.
    r.Task.RecurringTimeIntervalDuration = 8 * 3600;
    r.Task.DayMaskForTimeIntervalCondition = c.mask;
    // The task goes on using this record through the pointer, so the LastTryType set after the
    // first check takes effect in the second without a new crontab_task.
    crontab_task task(1, &user_, &r, nullptr);
    TestClock::Hold(c.now);
    EXPECT_EQ(Pending(task), c.blocked ? PENDING_TIME_INTERVAL : 0u) << c.name;
    // An explicit run ignores the window.
    r.Task.ReadOnly.LastTryType = kTryExplicitRun;
    EXPECT_EQ(Pending(task), 0u) << c.name;
  }
}

// All blocks share the clock held at noon, and each starts from fresh records. Where a condition
// spares explicit runs, the block checks the blocked case first, so that the later 0 is known to
// come from the exemption.
TEST_F(TaskStartTest, OnceADayRecentBackupPostponedRunsAndTheDeadline) {
  const int64_t now = Local(2024, 5, 6, 12, 0);
  TestClock::Hold(now);
  {
    task_api r = Record(1, TASK_FLAG_ENABLED | TASK_FLAG_ONCE_DAY_RUN);
    crontab_task task(1, &user_, &r, nullptr);
    // The last run was at 11:00 on the same day, so today's run is used up.
    SetStampAt(r.Task.ReadOnly.Last.Run, now - 3600);
    EXPECT_EQ(Pending(task), PENDING_ONCE_A_DAY);
    r.Task.ReadOnly.LastTryType = kTryExplicitRun;
    EXPECT_EQ(Pending(task), 0u);
    r.Task.ReadOnly.LastTryType = 10;
    // 86400 s before noon on 6 May is noon on 5 May: that run belongs to the day before and no
    // longer blocks.
    SetStampAt(r.Task.ReadOnly.Last.Run, now - 86400);
    EXPECT_EQ(Pending(task), 0u);
  }
  {
    // Task 2 of policy P succeeded ten minutes ago.
    task_api other = Record(2);
    SetStampAt(other.Task.ReadOnly.PreviousSuccessful.Run, now - 600);
    // Task 1 is given no pointer to this record. It can learn of the other task's success and
    // policy only from what is stored, so both are written before the check.
    Store(user_, other);
    SetValue(0, 2, kValuePolicy, "P");
    task_api r = Record(1);
    r.Task.FlagsEx = TASK_EX_RECENT_BACKUP;
    Store(user_, r);
    crontab_task task(1, &user_, &r, nullptr);
    // The success is 600 s old. An interval of 3600 s covers it and blocks, one of 300 s does not,
    // and with policy Q the success of a P task does not count at all.
    struct Case {
      const char* policy;
      const char* interval;
      uint32_t pending;
    } cases[] = {{"P", "3600", PENDING_RECENT_BACKUP}, {"P", "300", 0}, {"Q", "3600", 0}};
    for (const Case& c : cases) {
      SetValue(0, 1, kValueBackupPolicy, c.policy);
      SetValue(0, 1, kValueBackupInterval, c.interval);
      EXPECT_EQ(Pending(task), c.pending) << c.policy << " " << c.interval;
    }
  }
  {
    // A postponed run of the task's product is in progress elsewhere.
    task_api r = Record(3);
    r.Task.Product = 7;
    crontab_task task(3, &user_, &r, nullptr);
    // Checked before the lock exists, so the flag seen further down can only come from the lock.
    EXPECT_EQ(Pending(task), 0u);
    // The number at the end of the file name is the task's Product, 7, and not its id, 3.
    const std::string postponed = SchedSandbox::kDataDir + "waitdata/postpone_runs/pending7";
    MakeParent(postponed);
    ForeignLock held(postponed);
    // Ends the test here if the lock was not obtained; the check below would otherwise fail for a
    // reason that has nothing to do with the task.
    ASSERT_TRUE(held.Held());
    EXPECT_EQ(Pending(task), PENDING_POSTPONED_RUN);
    r.Task.ReadOnly.LastTryType = kTryExplicitRun;
    EXPECT_EQ(Pending(task), 0u);
  }
  {
    // Outside its window; a deadline that has passed clears itself once
    // and lets the task run, one still ahead changes nothing.
    task_api r = Record(4);
    r.Task.FlagsEx = TASK_EX_TIME_WINDOW;
    // The window runs from 20:00 for 60 s, so at noon the task is outside it for every check in
    // this block.
    SetTime(r.Task.RecurringTimeIntervalStart, 20, 0);
    r.Task.RecurringTimeIntervalDuration = 60;
    crontab_task task(4, &user_, &r, nullptr);
    SetValue(0, 4, kValueMaxDelayTime, std::to_string(now + 100));
    EXPECT_EQ(Pending(task), PENDING_TIME_INTERVAL);
    // A deadline 100 s ahead has to stay stored unchanged, or the task would lose its limit at the
    // first look at its conditions.
    EXPECT_EQ(Value(0, 4, kValueMaxDelayTime), uint32_t(now + 100));
    SetValue(0, 4, kValueMaxDelayTime, std::to_string(now - 10));
    EXPECT_EQ(Pending(task), 0u);
    EXPECT_EQ(Value(0, 4, kValueMaxDelayTime), 0u);
    // The passed deadline was used up by the call before. The 0 it left behind means that there is
    // no deadline, so the window blocks again.
    EXPECT_EQ(Pending(task), PENDING_TIME_INTERVAL);
  }
}

TEST_F(TaskStartTest, HostConditionAgainstALoopbackListener) {
  // The script binds to port 0, so the system picks a free port and the test cannot clash with a
  // service already on the machine.
  Helper listener({"/usr/bin/python3", "-c", kListener});
  // Waits for the port number, which the script prints only after listen(), so a connection can
  // succeed from here on. The line is empty if the script could not be started.
  const std::string port = listener.Line();
  ASSERT_FALSE(port.empty());
  task_api r = Record(1);
  r.Task.FlagsEx = TASK_EX_HOST;
  Store(user_, r);
  crontab_task task(1, &user_, &r, nullptr);
  flockhelper lock(task.TaskFile());
  // Like Pending(), but with the task's real lock, which the caller has to hold already.
  // GetTaskPendingFlags gives that lock up during the probe, so its state is checked after each
  // call.
  auto pending = [&] {
    uint32_t mutex = 0, server = 0, error = 0;
    uint32_t p = task.GetTaskPendingFlags(lock, mutex, server, error);
    EXPECT_EQ(error, 0u);
    // The lock is given up for the probe and held again afterwards.
    EXPECT_EQ(lock.GetLockState(), LockStateExclusive);
    return p;
  };
  ASSERT_EQ(task.LockTaskFile(lock, true), 0);
  // No host named: no probe, no condition.
  EXPECT_EQ(pending(), 0u);
  SetValue(0, 1, kValueHostName, "127.0.0.1");
  SetValue(0, 1, kValueHostPort, port);
  EXPECT_EQ(pending(), 0u);
  // Stop() kills the listener and waits for its end, so the port is closed before the next probe;
  // without that wait the probe could still get through.
  listener.Stop();
  EXPECT_EQ(pending(), PENDING_HOST);
  // The host condition holds for explicit runs as well.
  r.Task.ReadOnly.LastTryType = kTryExplicitRun;
  EXPECT_EQ(pending(), PENDING_HOST);
  task.ReleaseTaskFile(lock);
}

TEST_F(TaskStartTest, TryRunFailsRefusesOrWaitsForAMutex) {
  // One hour before the 09:00 window of the first block. The clock stays held there for the whole
  // test.
  TestClock::Hold(Local(2024, 5, 6, 8, 0));
  {
    // Outside the window without leave to wait: fails, idle on disk.
    task_api r = Record(1);
    r.Task.FlagsEx = TASK_EX_TIME_WINDOW;
    SetTime(r.Task.RecurringTimeIntervalStart, 9, 0);
    r.Task.RecurringTimeIntervalDuration = 3600;
    Store(user_, r);
    crontab_task task(1, &user_, &r, nullptr);
    flockhelper lock(task.TaskFile());
    ASSERT_EQ(task.LockTaskFile(lock, true), 0);
    EXPECT_EQ(task.TryRun(lock), 87u);
    task.ReleaseTaskFile(lock);
    // Read back from the file instead of looking at r, which shows that TryRun saved the reason
    // for the failure and did not just note it in memory.
    task_api disk = Loaded(user_, 1);
    EXPECT_EQ(disk.Task.ReadOnly.LastTryFailFlags, PENDING_TIME_INTERVAL);
    EXPECT_EQ(disk.Task.ReadOnly.State, STATE_IDLE);
  }
  {
    // One run per Guid: another task of the Guid runs.
    task_api running = Record(2);
    SetTaskText(running.Task.Guid, u"guid-1");
    running.Task.ReadOnly.State = STATE_RUNNING;
    Store(user_, running);
    // Enters this test's own pid for task 2, a process that is sure to be alive while task 3 looks
    // for a running task with its Guid.
    crontab_task(2, &user_, &running, nullptr).UpdateInternalData(static_cast<uint32_t>(::getpid()), 0);
    task_api r = Record(3);
    SetTaskText(r.Task.Guid, u"guid-1");
    r.Task.FlagsEx = TASK_EX_ONE_PER_GUID;
    Store(user_, r);
    crontab_task task(3, &user_, &r, nullptr);
    flockhelper lock(task.TaskFile());
    ASSERT_EQ(task.LockTaskFile(lock, true), 0);
    EXPECT_EQ(task.TryRun(lock), 15001u);
    // Without the flag it is not refused.
    r.Task.FlagsEx = 0;
    // Task 2 is still marked running and the Guid still matches, so the flag alone makes the
    // difference. The refused attempt left the task and its held lock fit for another TryRun.
    EXPECT_EQ(task.TryRun(lock), 0u);
    task.ReleaseTaskFile(lock);
  }
  {
    // A server the task needs does not run: the error ends the attempt
    // and the task is not left waiting.
    task_api r = Record(4);
    // A bit mask of server numbers: 0x2 asks for server 1, which this test does not register.
    r.Task.Clients = 0x2;
    Store(user_, r);
    crontab_task task(4, &user_, &r, nullptr);
    flockhelper lock(task.TaskFile());
    ASSERT_EQ(task.LockTaskFile(lock, true), 0);
    EXPECT_EQ(task.TryRun(lock), 15000u);
    task.ReleaseTaskFile(lock);
    EXPECT_EQ(Loaded(user_, 4).Task.ReadOnly.State, STATE_IDLE);
  }
  {
    // Mutex 3 is held by flock(1) for a moment; the task may wait for it.
    task_api r = Record(5);
    r.Task.Mutexes = 1u << 3;
    // FlagsLater names the conditions the task may wait for. It was 0 in the first block, where
    // TryRun failed at once instead of waiting.
    r.Task.FlagsLater = PENDING_MUTEX;
    Store(user_, r);
    crontab_task task(5, &user_, &r, nullptr);
    SchedTest::TempDir scratch;
    const std::string done = scratch.Path() + "/done";
    const std::string mutex_file = GetMutexName(3);
    // flock(1) creates the lock file but not its directory, so the directory has to be there
    // before the helper starts.
    MakeParent(mutex_file);
    // flock(1) holds the lock while the command runs. The file named by done is therefore created
    // before the lock is released, and its existence after TryRun proves the order of events.
    Helper holder({"/usr/bin/flock", mutex_file, "-c", "echo held; sleep 1; touch " + done});
    // Waits until the lock is really held; without this TryRun could take the mutex before
    // flock(1) does, and there would be nothing to wait for.
    ASSERT_EQ(holder.Line(), "held");
    flockhelper lock(task.TaskFile());
    ASSERT_EQ(task.LockTaskFile(lock, true), 0);
    // The helper sleeps in real time while the scheduler's clock stands still, so what ends this
    // wait is the release of the mutex and not a time of day.
    EXPECT_EQ(task.TryRun(lock), 0u);
    // It went on only once flock(1) was done, and holds the mutex now.
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_EQ(task.HeldMutexCount(), 1u);
    EXPECT_EQ(r.Task.ReadOnly.State, STATE_WAITING);
    EXPECT_EQ(r.Task.ReadOnly.Flags & 0x4, 0x4u);
    // Reap() does not kill, so a status of 0 shows that the helper ran to its end, touch included.
    EXPECT_EQ(holder.Reap(), 0);
    task.PutMutexes();
    task.ReleaseTaskFile(lock);
  }
}

TEST_F(TaskStartTest, TheTasksMutexesAndServers) {
  task_api r = Record(1);
  crontab_task task(1, &user_, &r, nullptr);
  // Tries the mutex through an object of its own. The lock goes when the probe does, or free(0)
  // would make the later GetMutexes(0x3) fail. A mutex that the task holds in this same process
  // counts as taken too.
  auto free = [](uint32_t n) {
    crontab_mutex probe(n);
    return probe.TryLock() == 0;
  };
  MakeParent(GetMutexName(0));
  {
    ForeignLock two(GetMutexName(2));
    ASSERT_TRUE(two.Held());
    // Starts at 99, which no mutex here has, so the 2 expected below must have been written by the
    // call.
    uint32_t number = 99;
    // 0x6 stands for mutexes 1 and 2, of which only 2 is taken. The call names the one in the way
    // and leaves mutex 1 free.
    EXPECT_EQ(task.TryPendingMutexes(0x6, number), PENDING_MUTEX);
    EXPECT_EQ(number, 2u);
    EXPECT_TRUE(free(1));
  }
  {
    ForeignLock one(GetMutexName(1));
    ASSERT_TRUE(one.Held());
    // All or nothing: mutex 0 is free and mutex 1 is not, so the task ends up with neither.
    // Keeping mutex 0 would block other tasks for a run that cannot start.
    EXPECT_EQ(task.GetMutexes(0x3), 2u);
    EXPECT_EQ(task.HeldMutexCount(), 0u);
    EXPECT_TRUE(free(0));
  }
  // Both foreign locks went with their blocks, so the same request now succeeds and the task holds
  // mutexes 0 and 1 until PutMutexes.
  EXPECT_EQ(task.GetMutexes(0x3), 0u);
  EXPECT_EQ(task.HeldMutexCount(), 2u);
  EXPECT_FALSE(free(0));
  EXPECT_FALSE(free(1));
  task.PutMutexes();
  EXPECT_TRUE(free(0));
  EXPECT_TRUE(free(1));

  // 0x5 registers servers 0 and 2 and leaves out 1, which the checks below use as the server that
  // is not running.
  EXPECT_EQ(task.RegisterServers(0x5), 0u);
  EXPECT_EQ(task.RegisteredServerCount(), 2u);
  EXPECT_TRUE(crontab_client(0).CheckServer());
  EXPECT_FALSE(crontab_client(1).CheckServer());
  EXPECT_TRUE(crontab_client(2).CheckServer());
  uint32_t number = 99, code = 0;
  task.TryPendingServers(0x5, number, code);
  EXPECT_EQ(code, 0u);
  // Of the servers 0, 1 and 2 asked for, only 1 is missing; number tells which one it was.
  task.TryPendingServers(0x7, number, code);
  EXPECT_EQ(code, 15000u);
  EXPECT_EQ(number, 1u);
  task.PutServers();
  EXPECT_FALSE(crontab_client(0).CheckServer());
  EXPECT_FALSE(crontab_client(2).CheckServer());
}

TEST_F(TaskStartTest, WhichCompletionsStartATask) {
  const std::u16string guid = u"0123456789abcdef0123456789abcdef0123";  // 36 units
  struct Case {
    const char* name;
    uint32_t flags_ex;
    const char* is_policy;
    const char* trigger;
    // The Guid rows use "1" for success only, "2" for failure only and "4" for either. The policy
    // rows store "0" and still start only after an exit code of 0.
    const char* criteria;
    uint32_t exit_code;
    uint32_t finished_ex;
    bool starts;
  } cases[] = {
      {"by Guid, always, failed", TASK_EX_AFTER_TASK, "0", "0123456789abcdef0123456789abcdef0123", "4", 3, 0, true},
      {"by Guid, on success, succeeded", TASK_EX_AFTER_TASK, "0", "0123456789abcdef0123456789abcdef0123", "1", 0, 0,
       true},
      {"by Guid, on success, failed", TASK_EX_AFTER_TASK, "0", "0123456789abcdef0123456789abcdef0123", "1", 3, 0,
       false},
      {"by Guid, on failure, failed", TASK_EX_AFTER_TASK, "0", "0123456789abcdef0123456789abcdef0123", "2", 3, 0, true},
      {"by Guid, on failure, succeeded", TASK_EX_AFTER_TASK, "0", "0123456789abcdef0123456789abcdef0123", "2", 0, 0,
       false},
      {"another Guid", TASK_EX_AFTER_TASK, "0", "fedcba", "4", 0, 0, false},
      {"not a follower", 0, "0", "0123456789abcdef0123456789abcdef0123", "4", 0, 0, false},
      {"by policy, succeeded", TASK_EX_AFTER_TASK, "1", "POL", "0", 0, 0, true},
      {"by policy, failed", TASK_EX_AFTER_TASK, "1", "POL", "0", 1, 0, false},
      {"by policy, another policy", TASK_EX_AFTER_TASK, "1", "X", "0", 0, 0, false},
      {"by policy, finished task starts no followers", TASK_EX_AFTER_TASK, "1", "POL", "0", 0,
       TASK_EX_NO_POLICY_FOLLOWERS, false},
  };
  SetValue(0, 2, kValuePolicy, "POL");
  SetValue(0, 1, kValueFinishedInterval, "45");
  for (const Case& c : cases) {
    task_api finished = Record(2);
    // Only the first 36 units of the finished task's Guid count.
    SetTaskText(finished.Task.Guid, guid + u"-tail");
    finished.Task.ReadOnly.Last.ExitCode = c.exit_code;
    finished.Task.FlagsEx = c.finished_ex;
    task_api r = Record(1);
    r.Task.FlagsEx = c.flags_ex;
    SetValue(0, 1, kValueIsPolicy, c.is_policy);
    SetValue(0, 1, kValueFinishedGuid, c.trigger);
    SetValue(0, 1, kValueFinishedCriteria, c.criteria);
    crontab_task task(1, &user_, &r, nullptr);
    uint32_t delay = 0;
    EXPECT_EQ(task.MatchesFinishedTask(finished, delay), c.starts) << c.name;
    // The delay is filled in even when the answer is no, so a caller has to go by the return value
    // and not by the delay.
    EXPECT_EQ(delay, 45u) << c.name;
  }
}

}  // namespace

namespace {

// Waits of half a minute: an entry of its own beside the others (the main
// run skips it).
class SlowConditionWait : public TaskSandbox {
 protected:
  void SetUp() override {
    // The skip returns before anything is set up, so a skipped run does not install the wrapper.
    if (std::getenv("SCHED_SLOW_TESTS") == nullptr) GTEST_SKIP() << "runs as a CTest entry of its own";
    TaskSandbox::SetUp();
    // Has to be in place before TryRun: the second half of the test reads the recorded wrapper
    // calls to see the fallback start.
    ASSERT_FALSE(Standins::Install("schedwrapper", SchedSandbox::kWrapper).empty());
  }
};

TEST_F(SlowConditionWait, WaitingForAWindowSleepsBetweenPasses) {
  // The window opens at 12:00; our clock stands at 11:59:31 and runs on.
  const int64_t real = ::time(nullptr);
  // Midnight UTC of the current day plus twelve hours. That is also 12:00 local time, since the
  // fixture sets TZ to UTC.
  const int64_t opens = real - real % 86400 + 12 * 3600;
  // A clock set with Hold() would never reach 12:00 and the wait would not end. With this offset
  // the clock reads 29 s before the opening and moves on in real time.
  TestClock::RunAhead(opens - 29 - real);
  task_api r = Record(1);
  r.Task.FlagsEx = TASK_EX_TIME_WINDOW;
  r.Task.FlagsLater = PENDING_TIME_INTERVAL;
  SetTime(r.Task.RecurringTimeIntervalStart, 12, 0);
  r.Task.RecurringTimeIntervalDuration = 3600;
  Store(user_, r);
  crontab_task task(1, &user_, &r, nullptr);
  flockhelper lock(task.TaskFile());
  ASSERT_EQ(task.LockTaskFile(lock, true), 0);
  const double cpu = CpuSeconds();
  EXPECT_EQ(task.TryRun(lock), 0u);
  // The wait lasts about 29 s of real time; a loop without pauses would use up far more than one
  // second of CPU in it.
  EXPECT_LT(CpuSeconds() - cpu, 1.0) << "the passes must not spin";
  // It waited (bit 2), and no window was open when it began.
  EXPECT_EQ(r.Task.ReadOnly.Flags & 0x4, 0x4u);
  task.ReleaseTaskFile(lock);

  // A window that never opens, but a longest wait of 3 s: the pause ends
  // at the deadline, which lets the task run; a start in mode delay was
  // scheduled as the fallback.
  ::truncate((Standins::kRoot + "/trace").c_str(), 0);
  task_api late = Record(2);
  late.Task.FlagsEx = TASK_EX_TIME_WINDOW | TASK_EX_MAX_DELAY;
  late.Task.FlagsLater = PENDING_TIME_INTERVAL;
  // By now the clock is at about 12:00, so a window of 60 s at 03:00 cannot open during the test
  // and only the deadline can end the wait.
  SetTime(late.Task.RecurringTimeIntervalStart, 3, 0);
  late.Task.RecurringTimeIntervalDuration = 60;
  Store(user_, late);
  SetValue(0, 2, kValueMaxDelayInterval, "3");
  crontab_task waits(2, &user_, &late, nullptr);
  flockhelper late_lock(waits.TaskFile());
  ASSERT_EQ(waits.LockTaskFile(late_lock, true), 0);
  EXPECT_EQ(waits.TryRun(late_lock), 0u);
  // Value() gives 0xDEAD for a value that is not there, so a 0 means that the deadline was stored
  // and then cleared.
  EXPECT_EQ(Value(0, 2, kValueMaxDelayTime), 0u) << "used once";
  waits.ReleaseTaskFile(late_lock);
  std::vector<Standins::Call> calls = Standins::ReadTrace("schedwrapper");
  // The trace was emptied after the first wait, so this one call belongs to task 2. Its -w 3 is
  // the longest wait set above.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-m", "delay", "-i", "2", "-w", "3"}));
  EXPECT_NE(SchedSandbox::Listing("root").find("-m delay -i 2"), std::string::npos);
}

}  // namespace
