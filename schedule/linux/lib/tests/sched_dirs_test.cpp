// The data directory tree is named, never created, by its functions.
#include "schedule/linux/lib/sched_dirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace Scheduler;

TEST(SchedDirsTest, EveryDirectoryIsNamedAndNoneIsCreated) {
  const std::string root = "/var/lib/Corvane/Scheduler/";
  // Each row owns its directory object and holds the full path expected, trailing slash included.
  // GetTaskDir takes the user before the task: (1000, 7) gives tasks/user1000/7/.
  struct Case {
    std::unique_ptr<rio_dir> dir;
    std::string path;
  } cases[] = {
      {GetSchedulerDataDir(), root},
      {GetTasksDir(), root + "tasks/"},
      {GetUserTasksDir(0), root + "tasks/user0/"},
      {GetTaskDir(0, 12), root + "tasks/user0/12/"},
      {GetTaskDir(1000, 7), root + "tasks/user1000/7/"},
      {GetLogsDir(), root + "logs/"},
      {GetWaitDataDir(), root + "waitdata/"},
      {GetWaitCommonDir(), root + "waitdata/waitcmn/"},
      {GetWaitTaskDir(), root + "waitdata/waittask/"},
      {GetMutexesDir(), root + "waitdata/mutexes/"},
      {GetServersDir(), root + "waitdata/servers/"},
      {GetPostponeRunsDir(), root + "waitdata/postpone_runs/"},
      {GetLockDataDir(), root + "lockdata/"},
  };
  // The state is compared with an earlier one instead of demanding absence, so a machine that
  // already has this directory passes too.
  struct stat before;
  bool existed = ::stat("/var/lib/Corvane/Scheduler/tasks/user1000/7", &before) == 0;
  for (const Case& c : cases) {
    // A null directory has the empty path, as the last check shows, so null is ruled out before
    // paths are compared.
    ASSERT_NE(c.dir, nullptr) << c.path;
    EXPECT_EQ(DirPath(c.dir.get()), c.path);
  }
  struct stat after;
  EXPECT_EQ(::stat("/var/lib/Corvane/Scheduler/tasks/user1000/7", &after) == 0, existed);
  EXPECT_EQ(DirPath(nullptr), "");
}

}  // namespace
