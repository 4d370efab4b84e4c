// Task files under the data directory: creation, the repair of a stale
// state, deferred and immediate deletion, dead sessions, saves that never
// tear, and the per-user task set over them.
#include "schedule/linux/lib/crontab_task.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>

#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;
using SchedTest::GonePid;

task_api Record(uint32_t id, uint32_t flags = TASK_FLAG_ENABLED) {
  task_api r;
  std::memset(&r, 0, sizeof r);
  r.Id = id;
  r.Task.Flags = flags;
  r.Task.Time = {59, 30, 14};
  return r;
}

class TaskFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    std::filesystem::remove_all(kDataDir + "tasks");
    Drop("root");
  }
  void TearDown() override {
    std::filesystem::remove_all(kDataDir + "tasks");
    Drop("root");
  }
  std::string Dir(uint32_t id) { return kDataDir + "tasks/user0/" + std::to_string(id); }
  crontab_user user_{0, "root"};
};

TEST_F(TaskFilesTest, CreateLoadAndRepair) {
  task_api record = Record(0);
  ASSERT_EQ(user_.CreateTask(record), 0u);
  ASSERT_EQ(record.Id, 1u);
  const std::string tsk = Dir(1) + "/1.tsk", idata = Dir(1) + "/1.idata";
  EXPECT_EQ(SchedTest::ModeOf(tsk), 0600u);
  EXPECT_EQ(SchedTest::ModeOf(idata), 0600u);
  EXPECT_EQ(SchedTest::ModeOf(Dir(1)), 0770u);
  EXPECT_NE(SchedTest::ReadFile(tsk).find("<Second value=\"0\""), std::string::npos);
  EXPECT_NE(SchedTest::ReadFile(idata).find("<WrapperPid value=\"0\""), std::string::npos);
  EXPECT_EQ(LinuxEx::RunProgram({.executable = "/usr/bin/xmllint", .arguments = {"--noout", tsk}}).exit_status, 0);

  // A run whose wrapper is gone: the next load puts the task back to idle.
  task_api running = Record(1);
  crontab_task writer(1, &user_, &running, nullptr);
  ASSERT_EQ(writer.Load(), 0u);
  running.Task.ReadOnly.State = STATE_RUNNING;
  ASSERT_EQ(writer.SaveLocked(0), 0u);
  ASSERT_EQ(writer.UpdateInternalData(static_cast<uint32_t>(GonePid()), 77), 0u);
  task_api loaded = Record(1);
  crontab_task reader(1, &user_, &loaded, nullptr);
  EXPECT_EQ(reader.Load(), 0u);
  EXPECT_EQ(loaded.Task.ReadOnly.State, STATE_IDLE);
  EXPECT_NE(SchedTest::ReadFile(tsk).find("<State value=\"0\""), std::string::npos);
  uint32_t w = 9, t = 9;
  EXPECT_EQ(reader.ReadInternalData(w, t), 0u);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(t, 0u);
  // A live wrapper (ourselves) keeps the state.
  running.Task.ReadOnly.State = STATE_RUNNING;
  ASSERT_EQ(writer.SaveLocked(0), 0u);
  ASSERT_EQ(writer.UpdateInternalData(static_cast<uint32_t>(::getpid()), 0), 0u);
  EXPECT_EQ(reader.Load(), 0u);
  EXPECT_EQ(loaded.Task.ReadOnly.State, STATE_RUNNING);

  // Without an owner the object has no files.
  task_api lone = Record(1);
  EXPECT_EQ(crontab_task(1, nullptr, &lone, nullptr).Load(), 2u);
  EXPECT_EQ(crontab_task(1, &user_, nullptr, nullptr).Load(), kTaskNoRecord);
}

TEST_F(TaskFilesTest, DeletionDeferredWhileRunningAndSessionsOfTheDead) {
  task_api record = Record(0);
  ASSERT_EQ(user_.CreateTask(record), 0u);
  record.Task.ReadOnly.State = STATE_RUNNING;
  crontab_task task(1, &user_, &record, nullptr);
  ASSERT_EQ(task.SaveLocked(0), 0u);
  ASSERT_EQ(task.UpdateInternalData(static_cast<uint32_t>(::getpid()), 0), 0u);
  task_api del = Record(1);
  EXPECT_EQ(user_.DeleteTask(del), 0u);
  EXPECT_TRUE(std::filesystem::exists(Dir(1) + "/1.tsk"));
  EXPECT_TRUE(std::filesystem::exists(Dir(1) + "/1.idata"));
  EXPECT_NE(SchedTest::ReadFile(Dir(1) + "/1.tsk").find("<Flags value=\"1\""), std::string::npos);

  // Sessions: a gone process's files go, a live one's and pid 0's stay.
  const std::string gone = "1544000000_1_" + std::to_string(GonePid()) + ".sess";
  const std::string live = "1544000000_2_" + std::to_string(::getpid()) + ".sess";
  const std::string zero = "1544000000_3_0.sess";
  for (const std::string& name : {gone, gone + ".fifo", live, zero}) std::ofstream(Dir(1) + "/" + name) << "";
  task_api info = Record(1);
  EXPECT_EQ(user_.GetTaskInfo(info), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir(1) + "/" + gone));
  EXPECT_FALSE(std::filesystem::exists(Dir(1) + "/" + gone + ".fifo"));
  EXPECT_TRUE(std::filesystem::exists(Dir(1) + "/" + live));
  EXPECT_TRUE(std::filesystem::exists(Dir(1) + "/" + zero));

  // Idle again: deletion erases the directory with its values.
  record.Task.ReadOnly.State = STATE_IDLE;
  ASSERT_EQ(task.SaveLocked(0), 0u);
  EXPECT_EQ(user_.DeleteTask(del), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir(1)));
  EXPECT_EQ(user_.DeleteTask(del), 15000u);
  EXPECT_EQ(user_.GetTaskInfo(del), 15000u);

  // Requests that reach the task after its deletion (a launcher asking
  // for the state just as the wrapper deletes an auto-deleting task, a
  // postpone, a completion, a retry cancel) fail and bring nothing back:
  // their lock used to make the directory and an empty task file again.
  crontab_task late(1, &user_, &del, nullptr);
  EXPECT_NE(late.PostponeTask(), 0u);
  EXPECT_NE(late.CompletePostponedTask(0), 0u);
  EXPECT_NE(late.CancelRetries(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir(1)));
}

TEST_F(TaskFilesTest, ConcurrentSavesAndLoadsNeverTear) {
  task_api record = Record(0);
  ASSERT_EQ(user_.CreateTask(record), 0u);
  // Two processes save alternating records under the lock while this one
  // loads without it: every load sees one whole record.
  std::vector<pid_t> writers;
  for (uint32_t w = 0; w < 2; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      crontab_user user(0, "root");
      task_api mine = Record(1);
      SetTaskText(mine.Task.ExecCmd, std::u16string(200, w ? u'x' : u'y'));
      mine.Task.ExecFlags = w ? 111 : 222;
      crontab_task task(1, &user, &mine, nullptr);
      for (int i = 0; i < 100; ++i) task.SaveLocked(0);
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  int torn = 0, loads = 0;
  bool running = true;
  while (running) {
    task_api seen = Record(1);
    crontab_task reader(1, &user_, &seen, nullptr);
    if (reader.Load() == 0) {
      ++loads;
      std::u16string cmd = TaskText(seen.Task.ExecCmd);
      bool x = seen.Task.ExecFlags == 111 && cmd == std::u16string(200, u'x');
      bool y = seen.Task.ExecFlags == 222 && cmd == std::u16string(200, u'y');
      bool initial = seen.Task.ExecFlags == 0 && cmd.empty();
      if (!x && !y && !initial) ++torn;
    } else {
      ++torn;
    }
    running = false;
    for (pid_t pid : writers) running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
  }
  for (pid_t pid : writers) ::waitpid(pid, nullptr, 0);
  EXPECT_GT(loads, 0);
  EXPECT_EQ(torn, 0);

  // Killed in the middle of saving: the file is the old record or the new.
  pid_t victim = ::fork();
  if (victim == 0) {
    crontab_user user(0, "root");
    task_api mine = Record(1);
    crontab_task task(1, &user, &mine, nullptr);
    for (;;) task.SaveLocked(0);
  }
  ::usleep(100000);
  ::kill(victim, SIGKILL);
  ::waitpid(victim, nullptr, 0);
  task_api after = Record(1);
  EXPECT_EQ(crontab_task(1, &user_, &after, nullptr).Load(), 0u);
}

TEST_F(TaskFilesTest, TaskSetWalksWhatIsOnDisk) {
  for (const char* name : {"1", "2", "4", "tmp"}) std::filesystem::create_directories(kDataDir + "tasks/user0/" + name);
  std::set<uint32_t> ids;
  EXPECT_EQ(user_.DirGetTasksSet(ids), 0u);
  EXPECT_EQ(ids, (std::set<uint32_t>{1, 2, 4}));
  EXPECT_EQ(user_.GetFreeTaskId(ids), 3u);
  EXPECT_EQ(user_.DirNextTaskId(2), 4u);
  EXPECT_EQ(user_.DirNextTaskId(4), 0u);
  EXPECT_TRUE(AnyLineHas(LogLines("schedule_sandbox_tests", ::getpid()), "User:DirGetTasksSet:Found 3 tasks"));
  // A directory added meanwhile is seen by the next step.
  std::filesystem::create_directories(kDataDir + "tasks/user0/9");
  EXPECT_EQ(user_.DirNextTaskId(4), 9u);
  // None of these directories holds a loadable task.
  task_api record = Record(0);
  EXPECT_EQ(user_.ReadNextTask(record), 15000u);

  for (uint32_t code : {0u, 2u, 8u}) EXPECT_FALSE(IsFailureExitCode(code)) << code;
  for (uint32_t code : {1u, 3u, 255u}) EXPECT_TRUE(IsFailureExitCode(code)) << code;
}

TEST_F(TaskFilesTest, TimeTasksAndTheirCrontabLines) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A daily time task gets its cron line; deleting it removes the line.
  task_api daily = Record(0, TASK_FLAG_ENABLED | TASK_FLAG_TIME);
  ASSERT_EQ(user_.CreateTask(daily), 0u);
  EXPECT_EQ(Listing("root"), kStart + "30 14 * * * " + kWrapper + " -m cron -i 1\n" + kEnd);
  // A time task whose trigger ended: created, not scheduled.
  task_api ended = Record(0, TASK_FLAG_ENABLED | TASK_FLAG_TIME);
  ended.Task.End = {1, 1, {uint8_t(2001 & 0xFF), uint8_t(2001 >> 8)}};
  EXPECT_EQ(user_.CreateTask(ended), 0u);
  EXPECT_EQ(ended.Id, 2u);
  EXPECT_TRUE(AnyLineHas(LogLines("schedule_sandbox_tests", ::getpid()), "Unable to schedule task. ret=15014"));
  task_api del = Record(1, TASK_FLAG_ENABLED | TASK_FLAG_TIME);
  EXPECT_EQ(user_.DeleteTask(del), 0u);
  EXPECT_EQ(Listing("root"), kStart + kEnd);
  // A task without TIME leaves the crontab alone.
  Drop("root");
  task_api plain = Record(0);
  ASSERT_EQ(user_.CreateTask(plain), 0u);
  task_api del_plain = Record(plain.Id);
  EXPECT_EQ(user_.DeleteTask(del_plain), 0u);
  EXPECT_EQ(Listing("root"), "<none>");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
