/*
 * Builds the scheduler's directory objects as a chain: the system's /var/lib directory, the data
 * directory under it, then one named child per step. A null from any step passes down to the end,
 * so callers need to check only the final result. DirPath turns an object into the path string
 * that the lock and fifo code uses.
 */
#include "schedule/linux/lib/sched_dirs.h"

#include "core/common/message_catalog.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"

namespace Scheduler {
namespace {

// This text and the next serve as path components, so changing either in the catalog moves the
// whole tree.
constexpr Common::MessageId kTextBrand = 213;      // "Corvane"
constexpr Common::MessageId kTextScheduler = 1088;  // "Scheduler"

// Takes ownership of the parent, which is destroyed once the child has been opened; the caller
// owns the child.
std::unique_ptr<rio_dir> Below(std::unique_ptr<rio_dir> parent, const std::u16string& relative) {
  if (!parent) return nullptr;
  return std::unique_ptr<rio_dir>(parent->OpenDir(relative.c_str()));
}

// Decimal digits are ASCII, so widening them one by one is enough: 1000 becomes u"1000".
std::u16string Number(uint32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::unique_ptr<rio_dir> GetSchedulerDataDir() {
  std::unique_ptr<posix_dir> fs(CreatePosixDir());
  if (!fs) return nullptr;
  std::unique_ptr<rio_dir> var_lib(fs->OpenSpecialDir(kSpecialDirVarLib));
  if (!var_lib) return nullptr;
  std::u16string relative = Common::GetMessageTextW(kTextBrand);
  relative += u"/";
  relative += Common::GetMessageTextW(kTextScheduler);
  return Below(std::move(var_lib), relative);
}

std::unique_ptr<rio_dir> GetTasksDir() { return Below(GetSchedulerDataDir(), u"tasks"); }

std::unique_ptr<rio_dir> GetUserTasksDir(uint32_t uid) {
  return Below(GetTasksDir(), u"user" + Number(uid));
}

// User 1000 and task 5 give tasks/user1000/5 below the data directory.
std::unique_ptr<rio_dir> GetTaskDir(uint32_t uid, uint32_t task_id) {
  return Below(GetUserTasksDir(uid), Number(task_id));
}

std::unique_ptr<rio_dir> GetLogsDir() { return Below(GetSchedulerDataDir(), u"logs"); }
std::unique_ptr<rio_dir> GetWaitDataDir() { return Below(GetSchedulerDataDir(), u"waitdata"); }
std::unique_ptr<rio_dir> GetWaitCommonDir() { return Below(GetWaitDataDir(), u"waitcmn"); }
std::unique_ptr<rio_dir> GetWaitTaskDir() { return Below(GetWaitDataDir(), u"waittask"); }
std::unique_ptr<rio_dir> GetMutexesDir() { return Below(GetWaitDataDir(), u"mutexes"); }
std::unique_ptr<rio_dir> GetServersDir() { return Below(GetWaitDataDir(), u"servers"); }
std::unique_ptr<rio_dir> GetPostponeRunsDir() { return Below(GetWaitDataDir(), u"postpone_runs"); }
std::unique_ptr<rio_dir> GetLockDataDir() { return Below(GetSchedulerDataDir(), u"lockdata"); }

// The pointer is only borrowed; the caller keeps ownership.
std::string DirPath(i_dir* dir) {
  if (dir == nullptr) return {};
  const char16_t* path = dir->GetPath();
  return path ? UnicodeToFsName(path) : std::string();
}

}  // namespace Scheduler
