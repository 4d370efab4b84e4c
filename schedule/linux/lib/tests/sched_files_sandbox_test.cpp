// The scheduler's files under /var/lib: the log and its filter, the lock
// tree made on first use, task values under concurrent use and on a full
// disk, and wait fifos of other users.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <set>
#include <thread>

#include "schedule/linux/lib/cron_file.h"
#include "schedule/linux/lib/flockhelper.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;
using SchedTest::ModeOf;

// Runs the probe and gives its log lines.
std::vector<std::string> ProbeLog(std::vector<std::string> arguments = {"log"}) {
  // The fixed clock and zone make the timestamps predictable: 1714998605 is 12:30:05 UTC on 6 May
  // 2024, two hours behind Berlin's summer time.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = SCHED_PROBE,
                                                     .arguments = std::move(arguments),
                                                     .environment = {"TZ=Europe/Berlin", "SCHED_PROBE_CLOCK=1714998605"},
                                                     .capture_output = true});
  EXPECT_EQ(r.exit_status, 0);
  // Selecting by process id keeps the lines of earlier probe runs out of the result.
  return LogLines("sched_probe", r.pid);
}

TEST(SchedLogSandboxTest, LevelsCategoriesAndTheLineFormat) {
  std::filesystem::create_directories(kDataDir + "logs");
  struct Case {
    const char* name;
    const char16_t* level;  // null: value absent
    const char16_t* flags;
    std::vector<std::string> written;  // the texts that pass
  } cases[] = {
      {"defaults write nothing", nullptr, nullptr, {}},
      {"level 30", u"30", nullptr, {"plain level 10", "PShed:Probe:level 30", "Run command 'x' directly", "PShed:Long:"}},
      {"level 100", u"100", nullptr,
       {"plain level 10", "PShed:Probe:level 30", "PShed:Probe:level 100", "Run command 'x' directly", "PShed:Long:"}},
      {"flags 64 at level 100", u"100", u"64", {"plain level 10", "Run command 'x' directly"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Common::RegKey* key = nullptr;
    // Values left by the previous case are removed first, because a null in the table means
    // absent. The key may not exist yet, in which case there is nothing to clear; once opened, it
    // is ours to delete.
    if (!RegistryOpenKey(Common::kHkeyLocalMachine, u"Software\\Corvane\\Schedule2", &key).Failed()) {
      (void)key->DeleteValue(u"LogLevel");
      (void)key->DeleteValue(u"LogFlags");
      delete key;
    }
    (void)Common::TakeRegistrySaveError();
    if (c.level) SetSchedulerSetting(u"LogLevel", c.level);
    if (c.flags) SetSchedulerSetting(u"LogFlags", c.flags);
    // Settings are read once per process, so each case needs a fresh probe, started after the
    // registry has been set.
    std::vector<std::string> lines = ProbeLog();
    // The probe sends five messages. Level 30 drops the one at level 100, level 100 keeps all
    // five, and flags 64 drops the three of category kLogScheduler. The count is asserted because
    // the loop indexes the expected texts by line number.
    ASSERT_EQ(lines.size(), c.written.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(": " + c.written[i]), std::string::npos) << lines[i];
      // The clock stands at 14:30:05 in Berlin; the probe is initialised.
      EXPECT_TRUE(std::regex_match(lines[i], std::regex("2024-05-06T14:30:05\\+0200 sched_probe\\([0-9]+\\)\\([1-5]\\): .+")))
          << lines[i];
    }
    for (const std::string& line : lines) {
      // The message with 300 letters must arrive whole, which a cut at some shorter buffer size
      // would break.
      if (line.find("PShed:Long:") != std::string::npos) {
        EXPECT_NE(line.find(std::string(300, 'L')), std::string::npos);
      }
    }
  }
  // Our own log file: owner only, a level-30 line in the documented form.
  std::vector<std::string> ours;
  DIR* d = ::opendir((kDataDir + "logs").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') {
      EXPECT_EQ(ModeOf(kDataDir + "logs/" + e->d_name), 0600u) << e->d_name;
    }
  }
  ::closedir(d);
  { CronFile("root"); }
  // The line comes from the CronFile constructed just above. Its time is matched by shape only,
  // while the process id must be ours and the last bracket holds 0, unlike the probe's 1 to 5.
  ours = LogLines("schedule_sandbox_tests", ::getpid());
  std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4} schedule_sandbox_tests\\(" +
                  std::to_string(::getpid()) + "\\)\\(0\\): PShed:Read:OK\\.");
  bool found = false;
  // One match is enough, as this process may have logged other lines as well.
  for (const std::string& line : ours) found = found || std::regex_match(line, form);
  EXPECT_TRUE(found);
}

// The names of the files in the log directory.
std::set<std::string> LogFiles() {
  // A set makes two listings comparable whatever order the directory iterator gives.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kDataDir + "logs"))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(SchedLogSandboxTest, NoRandomBytesNoLogFile) {
  // A log file is named by a GUID: a process that cannot make one writes
  // no log rather than share one with every other such process.
  std::filesystem::create_directories(kDataDir + "logs");
  SetSchedulerSetting(u"LogLevel", u"30");
  // Comparing the names before and after also catches an empty log file, which a search for log
  // lines would miss.
  const std::set<std::string> before = LogFiles();
  LinuxEx::RunProgramResult r = RunTool(SCHED_PROBE, {"log-without-random"});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  // WriteSchedulerLog returns true when nothing was written. The second 1 shows that a later call
  // in the same process fails as well, not just the one that first needs a name.
  EXPECT_EQ(r.output, "1 1\n") << "both lines reported as not written";
  EXPECT_EQ(LogFiles(), before);
  EXPECT_TRUE(LogLines("sched_probe", r.pid).empty());
  // The same probe with random bytes does write (the test can tell).
  std::vector<std::string> lines = ProbeLog();
  EXPECT_FALSE(lines.empty());
  // The level is removed again so that it does not carry over to later tests.
  Common::RegKey* key = nullptr;
  if (!RegistryOpenKey(Common::kHkeyLocalMachine, u"Software\\Corvane\\Schedule2", &key).Failed()) {
    (void)key->DeleteValue(u"LogLevel");
    delete key;
  }
}

TEST(SchedLogSandboxTest, SubstitutionVariablesFromTheRegistry) {
  const char16_t* key = u"Software\\Corvane\\Schedule2\\Substitute";
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, key, u"Dir", Common::RegValueData(std::u16string(u"/opt/x"))).Failed());
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, key, u"A", Common::RegValueData(std::u16string(u"*A*"))).Failed());
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, key, u"Num", Common::RegValueData(uint32_t{5})).Failed());
  // A name between asterisks is replaced by its value and a doubled asterisk stands for one, so
  // a**b becomes a*b. Error 15003 comes back for an unknown name, for a value that itself contains
  // asterisks (A) and for one that is not a string (Num). The output is then empty, which leaves
  // the space after the code at the end.
  struct Case {
    const char* source;
    const char* printed;
  } cases[] = {
      {"*Dir*/bin", "0 /opt/x/bin"}, {"a**b", "0 a*b"},      {"pre*Dir*", "0 pre/opt/x"},
      {"*Nope*", "15003 "},          {"*A*", "15003 "},      {"*Num*", "15003 "},
  };
  for (const Case& c : cases) {
    LinuxEx::RunProgramResult r = RunTool(SCHED_PROBE, {"expand", c.source});
    EXPECT_EQ(r.output, std::string(c.printed) + "\n") << c.source;
  }
}

TEST(SchedLocksSandboxTest, LockTreeOnAMachineWithoutOurDirectories) {
  std::filesystem::remove_all("/var/lib/Corvane");
  mode_t old = ::umask(022);
  {
    flockhelper lock(GetCrontabLockPath());
    ASSERT_EQ(lock.LockExclusive(true), 0);
  }
  ::umask(old);
  // Directories on the way are made with 0770 less the umask: 022 turns that into 0750, and the
  // file's 0660 into 0640. The directory holding the lock file is set to exactly 0770 regardless
  // of the umask.
  EXPECT_EQ(ModeOf("/var/lib/Corvane"), 0750u);
  EXPECT_EQ(ModeOf("/var/lib/Corvane/Scheduler"), 0750u);
  EXPECT_EQ(ModeOf("/var/lib/Corvane/Scheduler/lockdata"), 0770u);
  EXPECT_EQ(ModeOf("/var/lib/Corvane/Scheduler/lockdata/crontab.lock"), 0640u);
  // The log directory went with the tree removed above and is put back for whatever runs next.
  std::filesystem::create_directories(kDataDir + "logs");
}

// Each test starts with an empty directory for task 1 of user 0, the pair (0, 1) passed to the
// calls below. A value is a file there, named after the value and holding its text.
class TaskValuesSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(kTask);
    std::filesystem::create_directories(kTask);
  }
  void TearDown() override { std::filesystem::remove_all(kDataDir + "tasks"); }
  const std::string kTask = kDataDir + "tasks/user0/1";
};

TEST_F(TaskValuesSandboxTest, ValuesAndTheirTexts) {
  uint32_t v = 0;
  // A missing value is not an error: the call returns 0 and hands out the default, here 77.
  EXPECT_EQ(ReadTaskValueUInt("Missing", 0, 1, v, 77), 0u);
  EXPECT_EQ(v, 77u);
  std::ofstream(kTask + "/Odd") << "12abc";
  // Leading digits count and the rest is ignored, so 12abc reads as 12 and the default is not
  // used.
  EXPECT_EQ(ReadTaskValueUInt("Odd", 0, 1, v, 77), 0u);
  EXPECT_EQ(v, 12u);
  // Two to the power of 40 does not fit in 32 bits, so a narrowing anywhere between writing and
  // reading would show.
  EXPECT_EQ(WriteTaskValueUInt64("Big", 0, 1, uint64_t{1} << 40), 0u);
  EXPECT_EQ(SchedTest::ReadFile(kTask + "/Big"), "1099511627776");
  // Counters, times, policy GUIDs and host names: no secret, readable
  // by whoever may enter the task's directory.
  EXPECT_EQ(ModeOf(kTask + "/Big"), 0644u);
  uint64_t big = 0;
  EXPECT_EQ(ReadTaskValueUInt64("Big", 0, 1, big, 0), 0u);
  EXPECT_EQ(big, uint64_t{1} << 40);
  EXPECT_EQ(RemoveTaskValue("Big", 0, 1), 0u);
  // Removing a value that is already gone succeeds too, so callers need not check for it first.
  EXPECT_EQ(RemoveTaskValue("Big", 0, 1), 0u);
  EXPECT_FALSE(std::filesystem::exists(kTask + "/Big"));
  // A task whose directory is gone has nowhere to keep a value.
  EXPECT_EQ(WriteTaskValueUInt("X", 0, 99, 1), 2u);
  DeleteTaskDir(0, 1);
  EXPECT_FALSE(std::filesystem::exists(kTask));
}

TEST_F(TaskValuesSandboxTest, AReaderRacingAWriterNeverSeesTheDefault) {
  // The value exists before the reader starts and the writer only stores 1 to 300, so a 0 can only
  // be the default, given when the file is briefly missing or empty.
  ASSERT_EQ(WriteTaskValueUInt("Count", 0, 1, 1), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> defaults{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      uint32_t v = 0;
      ReadTaskValueUInt("Count", 0, 1, v, 0);
      if (v == 0) ++defaults;
      ++reads;
    }
  });
  LinuxEx::RunProgramResult r = RunTool(SCHED_PROBE, {"write-values", "Count", "0", "1", "300"});
  // The reader loops until this is set, so it must precede the join. The counters are examined
  // only after the thread has ended.
  stop = true;
  reader.join();
  EXPECT_EQ(r.exit_status, 0) << r.output;
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(defaults.load(), 0);
  uint32_t last = 0;
  ReadTaskValueUInt("Count", 0, 1, last, 0);
  EXPECT_EQ(last, 300u);
}

TEST_F(TaskValuesSandboxTest, AFullDiskKeepsTheOldValue) {
  // A 64 KiB file system is mounted over the task directory, so that the disk can be filled
  // without touching the real one.
  ASSERT_EQ(::mount("sched-full", kTask.c_str(), "tmpfs", 0, "size=64k"), 0);
  ASSERT_EQ(WriteTaskValueUInt("Kept", 0, 1, 41), 0u);
  {
    std::ofstream fill(kTask + "/fill", std::ios::binary);
    std::string block(4096, 'f');
    // Up to 64 blocks of 4096 bytes, 256 KiB in all, are offered to 64 KiB of space; the loop ends
    // early once the stream fails. Closing the file at the end of the block flushes it before the
    // next write.
    for (int i = 0; i < 64 && fill; ++i) fill << block;
  }
  std::string large(16384, '9');
  // The new value needs 16384 bytes that are not there. The write must report 2 and leave the old
  // text complete, neither truncated nor partly overwritten.
  EXPECT_EQ(WriteTaskValue("Kept", 0, 1, large.data(), large.size()), 2u);
  EXPECT_EQ(SchedTest::ReadFile(kTask + "/Kept"), "41");
  // The mount has to go before TearDown, because a directory that is a mount point cannot be
  // removed.
  ASSERT_EQ(::umount(kTask.c_str()), 0);
}

TEST(WaitFifoSandboxTest, AnotherUsersLiveWaiterKeepsItsFifo) {
  EnsureUser("schedprobe");
  SchedTest::TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  // Our fifo, readable by nobody else; its name shows us alive.
  const std::string fifo = dir.Path() + "/1_2_" + std::to_string(::getpid()) + ".wait";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The other user may not open the fifo, yet could delete it, since the directory is writable by
  // everyone. That the fifo survives is therefore the doing of WriteWaitRecord, which reports
  // failure by printing 0, and not of the directory's permissions.
  LinuxEx::RunProgramResult r = RunTool("/usr/sbin/runuser", {"-u", "schedprobe", "--", SCHED_PROBE, "wait-record", fifo});
  EXPECT_EQ(r.output, "0\n") << r.error_output;
  EXPECT_TRUE(std::filesystem::exists(fifo));
}

}  // namespace
