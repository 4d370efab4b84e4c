// New task ids whatever the file system's timestamp grain: tasks created in
// a row, from one process and from two at once, on ext4 made with 128-byte
// inodes (whole-second times, loop-mounted) and on tmpfs, get ids of their
// own, and every listing shows every task made before it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <thread>

#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/tests/sched_sandbox_util.h"

namespace {

using namespace Scheduler;
using namespace SchedSandbox;

const std::string kTasks = kDataDir + "tasks";

enum class Grain { kWholeSeconds, kNanoseconds };

// A fresh file system on the tasks directory for the object's life.
class MountedTasks {
 public:
  explicit MountedTasks(Grain grain) {
    std::filesystem::create_directories(kTasks);
    if (grain == Grain::kNanoseconds) {
      mounted_ = ::mount("sched-ids", kTasks.c_str(), "tmpfs", 0, "mode=0755") == 0;
      return;
    }
    const std::string image = image_dir_.Path() + "/tasks.img";
    LinuxEx::RunProgramResult made = RunTool("/usr/bin/truncate", {"-s", "16M", image});
    if (made.exit_status != 0) return;
    // 128-byte inodes have no room for the fractions of a second.
    made = RunTool("/usr/sbin/mkfs.ext4", {"-q", "-F", "-I", "128", image});
    if (made.exit_status != 0) {
      ADD_FAILURE() << made.error_output;
      return;
    }
    LinuxEx::RunProgramResult mount = RunTool("/usr/bin/mount", {"-o", "loop", image, kTasks});
    mounted_ = mount.exit_status == 0;
    if (!mounted_) ADD_FAILURE() << mount.error_output;
  }
  ~MountedTasks() {
    if (mounted_) {
      EXPECT_EQ(::umount(kTasks.c_str()), 0) << std::strerror(errno);
    }
    std::filesystem::remove_all(kTasks);
  }
  MountedTasks(const MountedTasks&) = delete;
  MountedTasks& operator=(const MountedTasks&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  SchedTest::TempDir image_dir_;
  bool mounted_ = false;
};

task_api NewRecord() {
  task_api r;
  std::memset(&r, 0, sizeof r);
  r.Task.Flags = TASK_FLAG_ENABLED;
  return r;
}

std::set<uint32_t> Listed(crontab_user& user) {
  std::set<uint32_t> ids;
  EXPECT_EQ(user.DirGetTasksSet(ids), 0u);
  return ids;
}

// The ids a walk over every task loads.
std::set<uint32_t> Walked(crontab_user& user) {
  std::set<uint32_t> ids;
  task_api record = NewRecord();
  while (user.ReadNextTask(record) == 0) ids.insert(record.Id);
  return ids;
}

std::set<uint32_t> OneToN(uint32_t n) {
  std::set<uint32_t> ids;
  for (uint32_t id = 1; id <= n; ++id) ids.insert(id);
  return ids;
}

// The ids that one run of the probe printed, in order.
std::vector<uint32_t> ProbeCreates(uint32_t count) {
  LinuxEx::RunProgramResult r = RunTool(SCHED_PROBE, {"create-tasks", std::to_string(count)});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  std::vector<uint32_t> ids;
  for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
    ids.push_back(static_cast<uint32_t>(std::stoul(r.output.substr(at, end - at))));
  return ids;
}

class TaskIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    std::filesystem::remove_all(kTasks);
  }
  void TearDown() override { std::filesystem::remove_all(kTasks); }
};

TEST_F(TaskIdsTest, CreationsInARowGetIdsOfTheirOwnOnAnyGrain) {
  struct Case {
    const char* what;
    Grain grain;
    uint32_t count;    // tasks each process creates
    bool two_processes;  // two probes at once, else this process alone
  } cases[] = {
      {"ext4 -I 128, five in one process", Grain::kWholeSeconds, 5, false},
      {"ext4 -I 128, fifty in one process", Grain::kWholeSeconds, 50, false},
      {"ext4 -I 128, five in each of two processes", Grain::kWholeSeconds, 5, true},
      {"ext4 -I 128, fifty in each of two processes", Grain::kWholeSeconds, 50, true},
      {"tmpfs, five in one process", Grain::kNanoseconds, 5, false},
      {"tmpfs, fifty in one process", Grain::kNanoseconds, 50, false},
      {"tmpfs, five in each of two processes", Grain::kNanoseconds, 5, true},
      {"tmpfs, fifty in each of two processes", Grain::kNanoseconds, 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MountedTasks mounted(c.grain);
    ASSERT_TRUE(mounted.Mounted());
    crontab_user user(0, "root");
    // A listing taken before: the next ones must not trust it blindly.
    EXPECT_TRUE(Listed(user).empty());
    const uint32_t total = c.two_processes ? 2 * c.count : c.count;
    if (!c.two_processes) {
      for (uint32_t i = 1; i <= c.count; ++i) {
        task_api record = NewRecord();
        ASSERT_EQ(user.CreateTask(record), 0u);
        EXPECT_EQ(record.Id, i);
        EXPECT_EQ(Listed(user), OneToN(i)) << "after task " << i;
      }
    } else {
      std::vector<uint32_t> first, second;
      std::thread a([&] { first = ProbeCreates(c.count); });
      std::thread b([&] { second = ProbeCreates(c.count); });
      a.join();
      b.join();
      ASSERT_EQ(first.size(), c.count);
      ASSERT_EQ(second.size(), c.count);
      std::set<uint32_t> all(first.begin(), first.end());
      all.insert(second.begin(), second.end());
      EXPECT_EQ(all, OneToN(total)) << "every id given once";
    }
    EXPECT_EQ(Listed(user), OneToN(total));
    EXPECT_EQ(Walked(user), OneToN(total)) << "every task file is its own";
    crontab_user fresh(0, "root");
    EXPECT_EQ(Walked(fresh), OneToN(total));
    if (c.grain == Grain::kWholeSeconds) {
      struct stat st {};
      ASSERT_EQ(::stat((kTasks + "/user0").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_nsec, 0) << "the file system keeps whole seconds";
    }
  }
}

TEST_F(TaskIdsTest, AnIdTakenMeanwhileIsSkipped) {
  MountedTasks mounted(Grain::kWholeSeconds);
  ASSERT_TRUE(mounted.Mounted());
  crontab_user user(0, "root");
  task_api first = NewRecord();
  ASSERT_EQ(user.CreateTask(first), 0u);
  // Another process claims 2 behind this listing's back, within the second.
  EXPECT_EQ(Listed(user), OneToN(1));
  ASSERT_EQ(ProbeCreates(1), std::vector<uint32_t>{2});
  task_api third = NewRecord();
  ASSERT_EQ(user.CreateTask(third), 0u);
  EXPECT_EQ(third.Id, 3u);
  EXPECT_EQ(Walked(user), OneToN(3));
}

}  // namespace
