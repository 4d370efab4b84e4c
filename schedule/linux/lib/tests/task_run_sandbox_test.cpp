// Real runs: RunTask starts the wrapper stand-in, which hands the request
// to the scheduler's wrapper program; it decides, runs the command, answers
// the launcher and records the end. Every way a request ends answers the
// launcher; counted runs, retries (through the wrapper and in a test
// user's crontab), postponed completion, termination of the task's own
// processes only, simulated runs, followers and startup runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/linex/shell_quote.h"
#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/named_sync.h"
#include "schedule/linux/lib/task_names.h"
#include "schedule/linux/lib/wait_records.h"
#include "schedule/linux/lib/tests/task_test_util.h"
#include "schedule/linux/lib/wrapper_command.h"
#include "tests/standins/standins.h"

namespace {

using namespace Scheduler;
using namespace TaskTest;
using SchedSandbox::kWrapper;
using SchedSandbox::WrapperPids;
using SchedTest::ReadFile;

const std::string kHook = Standins::kRoot + "/answers/schedwrapper/run";

// A task whose command is the shell line `line`.
task_api Shell(uint32_t flags, const std::string& line) {
  task_api r = Record(0, flags);
  SetTaskText(r.Task.ExecApp, u"/bin/sh");
  std::string cmd = "-c " + LinuxEx::ShellQuote(line);
  SetTaskText(r.Task.ExecCmd, std::u16string(cmd.begin(), cmd.end()));
  return r;
}

// The waits end with what they wait for; their limits only end a wait for
// something that never comes, so that a busy machine is slow, not wrong.

// Until no wrapper of the task is left (a chain of retries included).
bool WrappersDone(uint32_t task, int seconds = 120) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (WrapperPids(task).empty()) return true;
    ::usleep(50000);
  }
  return false;
}

bool Eventually(const std::function<bool()>& check, int seconds = 120) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (check()) return true;
    ::usleep(50000);
  }
  return check();
}

std::vector<std::string> WrapperModes() {
  std::vector<std::string> modes;
  for (const Standins::Call& call : Standins::ReadTrace("schedwrapper"))
    modes.push_back(call.arguments.size() > 1 ? call.arguments[1] + " " + call.arguments[3] : "?");
  return modes;
}

size_t Lines(const std::string& path) {
  std::string text = ReadFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class TaskRunTest : public TaskSandbox {
 protected:
  void SetUp() override {
    TaskSandbox::SetUp();
    ASSERT_FALSE(Standins::Install("schedwrapper", kWrapper).empty());
    Standins::SetAnswer("schedwrapper", {});
    ::truncate((Standins::kRoot + "/trace").c_str(), 0);
    UseWrapperProgram();
    go_ = dir_.Path() + "/go";
    out_ = dir_.Path() + "/out";
  }
  void TearDown() override {
    for (uint32_t id = 1; id < 12; ++id)
      for (pid_t pid : WrapperPids(id)) ::kill(pid, SIGKILL);
    TaskSandbox::TearDown();
  }
  void UseWrapperProgram() {
    ::unlink(kHook.c_str());
    std::filesystem::create_symlink(SCHED_WRAPPER, kHook);
  }
  void UseHook(const std::string& script) {
    ::unlink(kHook.c_str());
    std::ofstream(kHook) << script;
    ::chmod(kHook.c_str(), 0755);
  }
  uint32_t Create(task_api& record) {
    EXPECT_EQ(user_.CreateTask(record), 0u);
    return record.Id;
  }
  // A command that notes its run in out_, then waits for go_.
  std::string Waiting(int exit_code) {
    return "echo ran >> " + out_ + "; while [ ! -e " + go_ + " ]; do sleep 0.05; done; exit " +
           std::to_string(exit_code);
  }
  void Go() { std::ofstream(go_) << ""; }

  SchedTest::TempDir dir_;
  std::string go_, out_;
};

TEST_F(TaskRunTest, ARunFromStartToItsEndAndTheWaitersRecords) {
  // A waiter of task 1 reads its records from its fifo.
  const std::string reader =
      "import os, sys\n"
      "d = sys.argv[1]\n"
      "os.makedirs(d, exist_ok=True)\n"
      "path = os.path.join(d, '0_0_1_%d.wait' % os.getpid())\n"
      "os.mkfifo(path, 0o600)\n"
      "fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)\n"
      "keep = os.open(path, os.O_WRONLY)\n"
      "os.set_blocking(fd, True)\n"
      "print('ready', flush=True)\n"
      "while True:\n"
      "    block = b''\n"
      "    while len(block) < 1024:\n"
      "        block += os.read(fd, 1024 - len(block))\n"
      "    fields = block.split(b'\\0')[0].decode().split()\n"
      "    print(' '.join(fields), flush=True)\n"
      "    if fields[4] == '9':\n"
      "        break\n"
      "os.unlink(path)\n";
  Helper waiter({"/usr/bin/python3", "-c", reader, SchedSandbox::kDataDir + "waitdata/waittask"});
  ASSERT_EQ(waiter.Line(), "ready");

  task_api record = Shell(TASK_FLAG_ENABLED, Waiting(3));
  ASSERT_EQ(Create(record), 1u);
  EXPECT_EQ(user_.RunTask(false, record), 0u);
  // The launcher is back while the command runs.
  EXPECT_EQ(record.Task.ReadOnly.State, STATE_RUNNING);
  EXPECT_EQ(record.Task.Type, 0);
  const uint32_t pid = record.Task.ReadOnly.ProcessId;
  EXPECT_NE(pid, 0u);
  task_api by_pid = Record(pid);
  EXPECT_EQ(user_.FindTaskByProcessId(by_pid), 0u);
  EXPECT_EQ(by_pid.Id, 1u);
  task_api nobody = Record(0);
  EXPECT_EQ(user_.FindTaskByProcessId(nobody), 15000u);
  nobody.Id = static_cast<uint32_t>(::getpid());
  EXPECT_EQ(user_.FindTaskByProcessId(nobody), 15000u);

  Go();
  ASSERT_TRUE(WrappersDone(1));
  task_api done = Loaded(user_, 1);
  EXPECT_EQ(done.Task.ReadOnly.State, STATE_IDLE);
  EXPECT_EQ(done.Task.ReadOnly.Last.ExitCode, 3u);
  EXPECT_EQ(done.Task.ReadOnly.ProcessId, 0u);
  EXPECT_EQ(done.Task.ReadOnly.LastError, 0u);
  EXPECT_NE(done.Task.Flags & TASK_FLAG_EXECUTED, 0u);
  EXPECT_EQ(done.Task.ReadOnly.PreviousSuccessful.Run.Date.Day, 0) << "no success to copy";
  EXPECT_NE(done.Task.ReadOnly.Last.Exit.Date.Day, 0);
  EXPECT_NE(ReadFile(TaskDir(0, 1) + "/1.idata").find("<WrapperPid value=\"0\""), std::string::npos);
  EXPECT_EQ(Lines(out_), 1u);
  // No session is left behind.
  for (const auto& e : std::filesystem::directory_iterator(TaskDir(0, 1)))
    EXPECT_EQ(e.path().string().find(".sess"), std::string::npos) << e.path();

  // Created, waiting for conditions, started, completed with the code.
  std::vector<std::string> records;
  for (std::string line = waiter.Line(); !line.empty(); line = waiter.Line()) records.push_back(line);
  EXPECT_EQ(records, (std::vector<std::string>{"2 1 0 0 1 0", "2 1 0 0 3 0", "2 1 0 0 8 0", "2 1 0 0 9 3"}));
  EXPECT_EQ(WrapperModes(), (std::vector<std::string>{"run 1"}));
}

TEST_F(TaskRunTest, EveryWayARequestEndsAnswersTheLauncher) {
  TestClock::Hold(Local(2024, 5, 6, 12, 0));
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t flags_ex;
    uint32_t mode;
    const char* app;
    const char* dir;
    const char* cmd;
    bool running;
    uint32_t result;
  } cases[] = {
      {"disabled", 0, 0, kModeRun, "/bin/true", "", "", false, 87},
      {"cron outside the trigger minute", TASK_FLAG_ENABLED | TASK_FLAG_TIME, 0, kModeCron, "/bin/true", "", "", false,
       15014},
      {"already running", TASK_FLAG_ENABLED, 0, kModeRun, "/bin/true", "", "", true, 15001},
      {"already running, counted", TASK_FLAG_ENABLED, TASK_EX_COUNT_RUNS, kModeRun, "/bin/true", "", "", true, 15001},
      {"no program", TASK_FLAG_ENABLED, 0, kModeRun, "/no/such/tool", "", "", false, 15018},
      {"no working directory", TASK_FLAG_ENABLED, 0, kModeRun, "/bin/true", "/no/such/dir", "", false, 2},
      {"unknown variable", TASK_FLAG_ENABLED, 0, kModeRun, "/bin/true", "", "*NoSuchVariable*", false, 15003},
      {"runs", TASK_FLAG_ENABLED, 0, kModeRun, "/bin/true", "", "", false, 0},
  };
  uint32_t id = 0;
  // A daily start half a day away: the wrapper's real clock is never in
  // its minute.
  const int far_hour = static_cast<int>((::time(nullptr) / 3600 + 12) % 24);
  for (const Case& c : cases) {
    task_api record = Record(0, c.flags);
    SetTime(record.Task.Time, far_hour, 0);
    record.Task.FlagsEx = c.flags_ex;
    SetTaskText(record.Task.ExecApp, std::u16string(c.app, c.app + std::strlen(c.app)));
    SetTaskText(record.Task.ExecDir, std::u16string(c.dir, c.dir + std::strlen(c.dir)));
    SetTaskText(record.Task.ExecCmd, std::u16string(c.cmd, c.cmd + std::strlen(c.cmd)));
    id = Create(record);
    if (c.running) {
      record.Task.ReadOnly.State = STATE_RUNNING;
      Store(user_, record);
      crontab_task(id, &user_, &record, nullptr).UpdateInternalData(static_cast<uint32_t>(::getpid()), 0);
    }
    const std::string before = ReadFile(TaskDir(0, id) + "/" + std::to_string(id) + ".tsk");
    crontab_task task(id, &user_, &record, nullptr);
    EXPECT_EQ(task.RunTask(c.mode), c.result) << c.name;
    ASSERT_TRUE(WrappersDone(id)) << c.name;
    task_api disk = Loaded(user_, id);
    if (c.mode == kModeCron) {
      EXPECT_EQ(ReadFile(TaskDir(0, id) + "/" + std::to_string(id) + ".tsk"), before) << c.name;
    }
    if (c.running && !c.flags_ex) {
      EXPECT_EQ(disk.Task.ReadOnly.LastError, 15001u) << c.name;
    }
    if (c.flags_ex == TASK_EX_COUNT_RUNS) {
      EXPECT_EQ(Value(0, id, kValueRunCounter), 1u) << c.name;
    }
    if (!c.running) {
      EXPECT_EQ(disk.Task.ReadOnly.State, STATE_IDLE) << c.name;
    }
  }

  // A wrapper that ends without a word, and one that answers without a
  // session file.
  task_api record = Record(0);
  SetTaskText(record.Task.ExecApp, u"/bin/true");
  id = Create(record);
  ::unlink(kHook.c_str());
  crontab_task silent(id, &user_, &record, nullptr);
  EXPECT_EQ(silent.RunTask(kModeRun), 127u);
  UseHook("#!/bin/sh\n"
          "while getopts m:i:s:w: o; do case $o in i) i=$OPTARG;; s) s=$OPTARG;; esac; done\n"
          "printf 'Finished\\n' > " + SchedSandbox::kDataDir + "tasks/user0/$i/$s.sess.fifo\n");
  crontab_task unreadable(id, &user_, &record, nullptr);
  EXPECT_EQ(unreadable.RunTask(kModeRun), 2u);

  // No wrapper program at all: 126, before any session is made.
  ASSERT_EQ(::unlink(kWrapper.c_str()), 0);
  crontab_task no_wrapper(id, &user_, &record, nullptr);
  EXPECT_EQ(no_wrapper.RunTask(kModeRun), 126u);
  for (const auto& e : std::filesystem::directory_iterator(TaskDir(0, id)))
    EXPECT_EQ(e.path().filename().string().find(".sess"), std::string::npos) << e.path();
  EXPECT_EQ(Loaded(user_, id).Task.ReadOnly.State, STATE_IDLE);
}

// With UseSelectInsteadOfPoll set in the registry, the processes that read
// it (the probe, and the wrapper) wait with select: a client still wakes
// when a server starts in another process, and a run still gets its
// wrapper's answer.
TEST_F(TaskRunTest, WaitsBySelectWhenTheRegistrySaysSo) {
  // The later tests' processes wait by poll again, whatever happens here.
  struct SettingsBack {
    ~SettingsBack() {
      Common::RegKey* key = nullptr;
      if (!RegistryOpenKey(Common::kHkeyLocalMachine, u"Software\\Corvane\\Schedule2", &key).Failed()) {
        for (const char16_t* name : {u"UseSelectInsteadOfPoll", u"LogLevel", u"LogFlags"}) (void)key->DeleteValue(name);
        delete key;
      }
      (void)Common::TakeRegistrySaveError();
    }
  } settings_back;
  SchedSandbox::SetSchedulerSetting(u"UseSelectInsteadOfPoll", u"1");
  // Every message, so that the log shows how the client waited.
  SchedSandbox::SetSchedulerSetting(u"LogLevel", u"100");
  SchedSandbox::SetSchedulerSetting(u"LogFlags", u"65535");
  std::filesystem::create_directories(SchedSandbox::kDataDir + "logs");
  {
    Helper waiter({SCHED_PROBE, "wait-server", "6"});
    const pid_t waiter_pid = waiter.Pid();
    ASSERT_EQ(waiter.Line(), "select=1");
    // Waiting on its fifo...
    const std::string fifo = GetServerDir(6) + "/client.fifo." + std::to_string(waiter_pid);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(fifo); }));
    ASSERT_TRUE(Eventually([&] {
      return SchedSandbox::AnyLineHas(SchedSandbox::LogLines("sched_probe", waiter_pid), "Waiting for server 6.");
    }));
    // ...until a server starts in another process.
    Helper server({SCHED_PROBE, "serve", "6"});
    EXPECT_EQ(waiter.Line(), "started=1");
    EXPECT_EQ(WEXITSTATUS(waiter.Reap()), 0);
    std::vector<std::string> lines = SchedSandbox::LogLines("sched_probe", waiter_pid);
    EXPECT_TRUE(SchedSandbox::AnyLineHas(lines, "Client:WaitOnClientFifoUsingSelect:OK")) << lines.size();
    EXPECT_FALSE(SchedSandbox::AnyLineHas(lines, "WaitOnClientFifoUsingPoll"));
    EXPECT_FALSE(std::filesystem::exists(fifo));
  }
  task_api record = Record(0);
  SetTaskText(record.Task.ExecApp, u"/bin/true");
  const uint32_t id = Create(record);
  LinuxEx::RunProgramResult run = SchedSandbox::RunTool(SCHED_PROBE, {"run-task", std::to_string(id)});
  EXPECT_EQ(run.output, "select=1\nresult=0\n") << run.error_output;
  ASSERT_TRUE(WrappersDone(id));
  EXPECT_EQ(Loaded(user_, id).Task.ReadOnly.Last.ExitCode, 0u);
}

TEST_F(TaskRunTest, SkippedAndCountedRuns) {
  {
    // Runs only every third attempt (explicit runs are not counted).
    task_api record = Shell(TASK_FLAG_ENABLED, "echo ran >> " + out_);
    record.Task.FlagsEx = TASK_EX_SKIP_RUNS;
    record.Task.SkipCount = 2;
    const uint32_t id = Create(record);
    std::vector<uint32_t> results, skips;
    for (int attempt = 0; attempt < 4; ++attempt) {
      crontab_task task(id, &user_, &record, nullptr);
      results.push_back(task.RunTask(kModeDelay));
      ASSERT_TRUE(WrappersDone(id));
      skips.push_back(Loaded(user_, id).Task.RunSkipCount);
    }
    EXPECT_EQ(results, (std::vector<uint32_t>{15006, 15006, 0, 15006}));
    EXPECT_EQ(skips, (std::vector<uint32_t>{1, 2, 0, 1}));
    EXPECT_EQ(Lines(out_), 1u);
  }
  {
    // A start while it runs is counted and run after it; the task then
    // ends idle with its mutex free.
    ::unlink(out_.c_str());
    task_api record = Shell(TASK_FLAG_ENABLED, Waiting(0));
    record.Task.FlagsEx = TASK_EX_COUNT_RUNS;
    record.Task.Mutexes = 1u << 5;
    const uint32_t id = Create(record);
    EXPECT_EQ(user_.RunTask(false, record), 0u);
    EXPECT_EQ(user_.RunTask(false, record), 15001u);
    EXPECT_EQ(Value(0, id, kValueRunCounter), 1u);
    Go();
    ASSERT_TRUE(WrappersDone(id));
    EXPECT_EQ(Lines(out_), 2u);
    task_api disk = Loaded(user_, id);
    EXPECT_EQ(disk.Task.ReadOnly.State, STATE_IDLE);
    EXPECT_EQ(Value(0, id, kValueRunCounter), 0u);
    crontab_mutex mutex(5);
    EXPECT_EQ(mutex.TryLock(), 0);
  }
}

TEST_F(TaskRunTest, FailedRunsAreRetriedThroughTheWrapper) {
  // Exit 3, two retries allowed, no pause between them: the run and two
  // retries, then the retry line is gone.
  task_api record = Shell(TASK_FLAG_ENABLED, "echo ran >> " + out_ + "; exit 3");
  record.Task.FlagsEx = TASK_EX_CRON_RETRIES;
  const uint32_t id = Create(record);
  SetValue(0, id, kValueRetriesMax, "2");
  SetValue(0, id, kValueRetryInterval, "0");
  EXPECT_EQ(user_.RunTask(false, record), 0u);
  ASSERT_TRUE(Eventually([&] { return Lines(out_) == 3 && WrappersDone(id, 1); }));
  EXPECT_EQ(WrapperModes(), (std::vector<std::string>{"run " + std::to_string(id), "retry " + std::to_string(id),
                                                      "retry " + std::to_string(id)}));
  EXPECT_EQ(Value(0, id, kValueRetriesLeft), 0u);
  task_api disk = Loaded(user_, id);
  EXPECT_EQ(disk.Task.ReadOnly.TaskFailedRetriesLeft, 0u);
  EXPECT_EQ(disk.Task.ReadOnly.Last.ExitCode, 3u);
  EXPECT_EQ(SchedSandbox::Listing("root").find("-m retry"), std::string::npos);
}

TEST_F(TaskRunTest, RetriesInATestUsersCrontab) {
  SchedSandbox::EnsureUser("schedretry");
  struct passwd* pw = ::getpwnam("schedretry");
  ASSERT_NE(pw, nullptr);
  crontab_user user(pw->pw_uid, "schedretry");
  task_api record = Shell(TASK_FLAG_ENABLED, "exit 3");
  record.Task.FlagsEx = TASK_EX_CRON_RETRIES;
  ASSERT_EQ(user.CreateTask(record), 0u);
  const uint32_t id = record.Id;
  SetValue(pw->pw_uid, id, kValueRetriesMax, "2");
  SetValue(pw->pw_uid, id, kValueRetryInterval, "3600");
  const std::string line = "-m retry -i " + std::to_string(id);
  std::vector<bool> retried, listed;
  std::vector<uint32_t> open;
  for (int run = 0; run < 4; ++run) {
    crontab_task task(id, &user, &record, nullptr);
    retried.push_back(task.RetryFailedTask(3));
    open.push_back(Loaded(user, id).Task.ReadOnly.TaskFailedRetriesLeft);
    listed.push_back(SchedSandbox::Listing("schedretry").find(line) != std::string::npos);
  }
  EXPECT_EQ(retried, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(open, (std::vector<uint32_t>{2, 1, 0, 0}));
  EXPECT_EQ(listed, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(Value(pw->pw_uid, id, kValueRetriesLeft), 0u);
  EXPECT_TRUE(Standins::ReadTrace("schedwrapper").empty()) << "an hour ahead: cron alone";

  // Exit codes 2 and 8 are no failures: no retry, the counter back to 0.
  for (uint32_t code : {2u, 8u}) {
    crontab_task task(id, &user, &record, nullptr);
    ASSERT_TRUE(task.RetryFailedTask(3));
    EXPECT_FALSE(task.RetryFailedTask(code)) << code;
    EXPECT_EQ(Value(pw->pw_uid, id, kValueRetriesLeft), 0u) << code;
    EXPECT_EQ(SchedSandbox::Listing("schedretry").find(line), std::string::npos) << code;
  }
  // A deleted task that is no time task leaves no retry line behind.
  crontab_task task(id, &user, &record, nullptr);
  ASSERT_TRUE(task.RetryFailedTask(3));
  ASSERT_NE(SchedSandbox::Listing("schedretry").find(line), std::string::npos);
  task_api del = Record(id);
  EXPECT_EQ(user.DeleteTask(del), 0u);
  EXPECT_EQ(SchedSandbox::Listing("schedretry").find(line), std::string::npos);
  SchedSandbox::Drop("schedretry");
}

TEST_F(TaskRunTest, TheCommandLine) {
  // A program path holding a blank, $ and " is one word to the shell.
  const std::string tools = dir_.Path() + "/a b$c\"d";
  std::filesystem::create_directories(tools);
  const std::string tool = tools + "/tool";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > " << out_ << "\n";
  ::chmod(tool.c_str(), 0755);
  task_api record = Record(0);
  SetTaskText(record.Task.ExecApp, std::u16string(tool.begin(), tool.end()));
  SetTaskText(record.Task.ExecCmd, u"one ?RunMode?");
  const uint32_t id = Create(record);
  EXPECT_EQ(user_.RunTask(false, record), 0u);
  ASSERT_TRUE(WrappersDone(id));
  EXPECT_EQ(ReadFile(out_), "one 1\n");

  task_api line = Record(1);
  SetTaskText(line.Task.ExecApp, u"/bin/echo");
  SetTaskText(line.Task.ExecCmd, u"backup ?RunMode? ?RunMode?");
  line.Task.ReadOnly.LastTryType = TryTypeOfMode(kModeCron);
  crontab_task task(1, &user_, &line, nullptr);
  std::string command;
  ASSERT_EQ(task.CheckRunParameters(command, false), 0u);
  EXPECT_EQ(command, "'/bin/echo' backup 10 10");
  ASSERT_EQ(task.CheckRunParameters(command, true), 0u);
  EXPECT_EQ(command, "'/bin/echo' backup 10 10 /retry");
}

TEST_F(TaskRunTest, OnlyTheTasksOwnProcessesAreSignalled) {
  task_api record = Record(0);
  const uint32_t id = Create(record);
  crontab_task task(id, &user_, &record, nullptr);
  Helper stranger({"/bin/sleep", "30"});
  const uint32_t other = static_cast<uint32_t>(stranger.Pid());
  struct Case {
    const char* name;
    uint32_t wrapper, child;
    bool kill_wrapper;
  } cases[] = {
      {"no command", 0, 0, false},
      {"pid 1", other, 1, false},
      {"pid -1", other, 0xFFFFFFFF, false},
      {"a live stranger", static_cast<uint32_t>(SchedTest::GonePid()), other, false},
      {"a stranger as the wrapper", other, 0, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(task.UpdateInternalData(c.wrapper, c.child), 0u);
    EXPECT_EQ(c.kill_wrapper ? task.TerminateTaskWrapper() : task.TerminateTask(false), 15000u) << c.name;
    EXPECT_TRUE(IsProcessAlive(other)) << c.name;
  }
  EXPECT_TRUE(IsProcessAlive(1));

  // The command of the recorded wrapper, deaf to SIGHUP, ends by SIGKILL.
  Helper wrapper({"/bin/bash", "-c", "sh -c 'trap \"\" HUP; echo $$; exec sleep 30' & wait"});
  const uint32_t child = static_cast<uint32_t>(std::stoul(wrapper.Line()));
  ASSERT_EQ(task.UpdateInternalData(static_cast<uint32_t>(wrapper.Pid()), child), 0u);
  EXPECT_EQ(task.TerminateTask(false), 0u);
  EXPECT_FALSE(IsProcessAlive(child));
  wrapper.Reap();

  // A real run, its command terminated: the run ends with exit code 1.
  task_api run = Shell(TASK_FLAG_ENABLED, Waiting(0));
  const uint32_t rid = Create(run);
  ASSERT_EQ(user_.RunTask(false, run), 0u);
  EXPECT_EQ(user_.TerminateTask(run), 0u);
  ASSERT_TRUE(WrappersDone(rid));
  EXPECT_EQ(Loaded(user_, rid).Task.ReadOnly.Last.ExitCode, 1u);
  // Its wrapper cancelled while the command runs: the task is idle again
  // once the wrapper is gone.
  ASSERT_EQ(user_.RunTask(false, run), 0u);
  const uint32_t orphan = run.Task.ReadOnly.ProcessId;
  EXPECT_EQ(user_.CancelWaitingTask(run), 0u);
  ASSERT_TRUE(WrappersDone(rid));
  EXPECT_EQ(Loaded(user_, rid).Task.ReadOnly.State, STATE_IDLE);
  ::kill(static_cast<pid_t>(orphan), SIGKILL);
}

TEST_F(TaskRunTest, PostponedCompletionSimulatedRunsFollowersAndAutoDeletion) {
  {
    task_api record = Shell(TASK_FLAG_ENABLED, Waiting(0));
    const uint32_t id = Create(record);
    ASSERT_EQ(user_.RunTask(false, record), 0u);
    EXPECT_EQ(user_.PostponeTask(record), 0u);
    EXPECT_EQ(record.Task.ReadOnly.State, STATE_POSTPONED);
    EXPECT_EQ(user_.PostponeTask(record), 15006u);
    Go();
    ASSERT_TRUE(WrappersDone(id));
    // The command ended; the completion waits for whoever postponed it.
    EXPECT_EQ(Loaded(user_, id).Task.ReadOnly.State, STATE_POSTPONED);
    EXPECT_EQ(user_.CompletePostponedTask(record, 5), 0u);
    task_api done = Loaded(user_, id);
    EXPECT_EQ(done.Task.ReadOnly.State, STATE_IDLE);
    EXPECT_EQ(done.Task.ReadOnly.Last.ExitCode, 5u);
    EXPECT_EQ(user_.CompletePostponedTask(record, 5), 15006u);
  }
  {
    // Task b follows task a whatever its outcome, two minutes later.
    task_api a = Record(0);
    SetTaskText(a.Task.Guid, u"guid-a");
    const uint32_t ida = Create(a);
    task_api b = Record(0);
    b.Task.FlagsEx = TASK_EX_AFTER_TASK;
    const uint32_t idb = Create(b);
    SetValue(0, idb, kValueFinishedGuid, "guid-a");
    SetValue(0, idb, kValueFinishedCriteria, "4");
    SetValue(0, idb, kValueFinishedInterval, "120");
    CompactTime when{0, 30, 9, 1, 2, 2024, 0};
    EXPECT_EQ(user_.SimulateRunningTask(ida, when, 0), 0u);
    task_api done = Loaded(user_, ida);
    EXPECT_EQ(done.Task.ReadOnly.Last.ExitCode, 0u);
    EXPECT_EQ(done.Task.ReadOnly.Last.Run.Time.Hour, 9);
    EXPECT_EQ(StampYear(done.Task.ReadOnly.PreviousSuccessful.Run.Date), 2024);
    EXPECT_EQ(done.Task.ReadOnly.LastTryType, kTryExplicitRun);
    EXPECT_NE(SchedSandbox::Listing("root").find("-m run -i " + std::to_string(idb)), std::string::npos);
    // Exit code 8 is recorded, but only 0 makes a run the last success.
    CompactTime later{0, 30, 10, 1, 2, 2024, 0};
    EXPECT_EQ(user_.SimulateRunningTask(ida, later, 8), 0u);
    done = Loaded(user_, ida);
    EXPECT_EQ(done.Task.ReadOnly.Last.ExitCode, 8u);
    EXPECT_EQ(done.Task.ReadOnly.Last.Run.Time.Hour, 10);
    EXPECT_EQ(done.Task.ReadOnly.PreviousSuccessful.Run.Time.Hour, 9);
    // A task that runs is reported as done, and left alone.
    done.Task.ReadOnly.State = STATE_RUNNING;
    Store(user_, done);
    crontab_task(ida, &user_, &done, nullptr).UpdateInternalData(static_cast<uint32_t>(::getpid()), 0);
    EXPECT_EQ(user_.SimulateRunningTask(ida, when, 7), 0u);
    EXPECT_EQ(Loaded(user_, ida).Task.ReadOnly.Last.ExitCode, 8u);
    EXPECT_EQ(user_.SimulateRunningTask(99, when, 0), 15000u);
  }
  {
    // Once and auto-delete: the task's files go when its run ends.
    task_api record = Shell(TASK_FLAG_ENABLED | TASK_FLAG_ONCE | TASK_FLAG_AUTODELETE, "exit 0");
    const uint32_t id = Create(record);
    ASSERT_EQ(user_.RunTask(false, record), 0u);
    // RunTask returns once the command has started; the wrapper deletes
    // the task after the command's end: wait for the files to go.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(TaskDir(0, id)); })) << "the task's files stay";
    ASSERT_TRUE(WrappersDone(id));
  }
}

TEST_F(TaskRunTest, WrapperRequestsWithoutATaskAndStartupRuns) {
  EXPECT_EQ(user_.ExecuteFromWrapper(0, kModeCron, nullptr), 0u);
  EXPECT_EQ(user_.ExecuteStartupShutdown(kModeLogout), 87u);
  // A line of a task that is gone goes with the first run it starts.
  ASSERT_EQ(Schedule("root", 9, kModeDelay, 3600), 0u);
  EXPECT_EQ(user_.ExecuteFromWrapper(9, kModeDelay, nullptr), 15000u);
  EXPECT_EQ(SchedSandbox::Listing("root").find("-i 9"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(TaskDir(0, 9)));

  // A cron start outside its minute: nothing runs, and the retry counter
  // is set up while any earlier exit error goes.
  task_api timed = Shell(TASK_FLAG_ENABLED | TASK_FLAG_TIME, "exit 0");
  SetTime(timed.Task.Time, 3, 0);
  const uint32_t tid = Create(timed);
  SetValue(0, tid, kValueExitError, "1");
  TestClock::Hold(Local(2024, 5, 6, 12, 0));
  EXPECT_EQ(user_.ExecuteFromWrapper(tid, kModeCron, nullptr), 0u);
  EXPECT_EQ(Value(0, tid, kValueRetriesLeft), 1u);
  EXPECT_FALSE(std::filesystem::exists(TaskDir(0, tid) + "/" + kValueExitError));

  // Startup: the task with STARTUP, and the one that may catch up a start
  // missed while the machine was down.
  ::truncate((Standins::kRoot + "/trace").c_str(), 0);
  task_api startup = Shell(TASK_FLAG_ENABLED | TASK_FLAG_STARTUP, "exit 0");
  const uint32_t sid = Create(startup);
  task_api plain = Shell(TASK_FLAG_ENABLED, "exit 0");
  Create(plain);
  task_api missed = Shell(TASK_FLAG_ENABLED | TASK_FLAG_TIME | TASK_FLAG_OR_LATER, "exit 0");
  SetTime(missed.Task.Time, 10, 0);
  const uint32_t mid = Create(missed);
  SetStampAt(missed.Task.ReadOnly.LastChanged, Local(2024, 5, 5, 9, 0));
  Store(user_, missed);
  EXPECT_EQ(user_.ExecuteStartupShutdown(kModeStartup), 0u);
  std::vector<std::string> modes = WrapperModes();
  std::sort(modes.begin(), modes.end());
  std::vector<std::string> expected = {"run " + std::to_string(mid), "startup " + std::to_string(sid)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(modes, expected);
}

}  // namespace

namespace {

// With the cron daemon: up to two minutes, so an entry of its own beside
// the others (the main run skips it).
class SlowCronDaemon : public TaskRunTest {
 protected:
  void SetUp() override {
    if (std::getenv("SCHED_SLOW_TESTS") == nullptr) GTEST_SKIP() << "runs as a CTest entry of its own";
    TaskRunTest::SetUp();
    // Cron reads the crontab in the machine's zone; so do we, here.
    ::unsetenv("TZ");
    ::tzset();
  }
  void TearDown() override {
    if (cron_ > 0) {
      ::kill(cron_, SIGTERM);
      int status;
      ::waitpid(cron_, &status, 0);
    }
    TaskRunTest::TearDown();
  }
  // cron in the foreground, with a /run of its own for its pid file.
  void StartCron() {
    cron_ = ::fork();
    if (cron_ == 0) {
      ::execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
              "mount -t tmpfs corvane-cron-run /run && exec /usr/sbin/cron -f -L 0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  pid_t cron_ = -1;
};

TEST_F(SlowCronDaemon, ATimeTaskDueNextMinuteRunsThroughCron) {
  // The first whole minute at least a minute ahead, as a daily start.
  const int64_t at = (::time(nullptr) + 62 + 59) / 60 * 60;
  time_t start = static_cast<time_t>(at);
  struct tm local {};
  ::localtime_r(&start, &local);
  task_api record = Shell(TASK_FLAG_ENABLED | TASK_FLAG_TIME, "exit 3");
  SetTime(record.Task.Time, local.tm_hour, local.tm_min);
  const uint32_t id = Create(record);
  ASSERT_NE(SchedSandbox::Listing("root").find(std::to_string(local.tm_min) + " " + std::to_string(local.tm_hour) +
                                               " * * * " + kWrapper + " -m cron -i " + std::to_string(id)),
            std::string::npos);
  StartCron();
  ASSERT_TRUE(Eventually(
      [&] {
        task_api disk = Loaded(user_, id);
        return disk.Task.ReadOnly.Last.Exit.Date.Day != 0 && disk.Task.ReadOnly.State == STATE_IDLE;
      },
      150));
  ASSERT_TRUE(WrappersDone(id));
  EXPECT_EQ(Loaded(user_, id).Task.ReadOnly.Last.ExitCode, 3u);
  EXPECT_EQ(WrapperModes(), (std::vector<std::string>{"cron " + std::to_string(id)}));
}

}  // namespace
