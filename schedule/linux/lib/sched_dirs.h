// The tree under the scheduler's data directory (/var/lib/Corvane/Scheduler)
// that all scheduler processes share. Each function only names its
// directory: nothing is created or checked on disk. A directory comes into
// being when a lock file in it is first locked, or when its files are made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/include/file/dir.h"

namespace Scheduler {

// Null only when the file system offers no special directories.
std::unique_ptr<rio_dir> GetSchedulerDataDir();
std::unique_ptr<rio_dir> GetTasksDir();
std::unique_ptr<rio_dir> GetUserTasksDir(uint32_t uid);
std::unique_ptr<rio_dir> GetTaskDir(uint32_t uid, uint32_t task_id);
std::unique_ptr<rio_dir> GetLogsDir();
std::unique_ptr<rio_dir> GetWaitDataDir();
std::unique_ptr<rio_dir> GetWaitCommonDir();
std::unique_ptr<rio_dir> GetWaitTaskDir();
std::unique_ptr<rio_dir> GetMutexesDir();
std::unique_ptr<rio_dir> GetServersDir();
std::unique_ptr<rio_dir> GetPostponeRunsDir();
std::unique_ptr<rio_dir> GetLockDataDir();

// The path of the directory that `Get` names, computed once per process.
template <std::unique_ptr<rio_dir> (*Get)()>
const std::string& KeptDirPath();

// The directory's path in the file-system encoding, ending with "/"; empty
// for a null directory or one without a path.
std::string DirPath(i_dir* dir);

template <std::unique_ptr<rio_dir> (*Get)()>
const std::string& KeptDirPath() {
  static const std::string path = [] {
    std::unique_ptr<rio_dir> dir = Get();
    return DirPath(dir.get());
  }();
  return path;
}

}  // namespace Scheduler
