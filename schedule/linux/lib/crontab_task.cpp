/*
 * Keeps one task's record in an XML file and carries out its creation, deletion and lookup. The
 * task file doubles as the task's lock: LockTaskFile notes the holder in held_lock_, and Save uses
 * that to move the lock onto each replacement file. The public operations therefore lock, then
 * load or save, then release. A second file holds the wrapper and task process ids, by which Load
 * recognises a run that died without resetting its state. Changes are announced to waiting
 * processes through NotifyWaiters.
 */
#include "schedule/linux/lib/crontab_task.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file/unix/fs_name.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/serialize/struct_xml.h"
#include "schedule/linux/lib/crontab_user.h"
#include "schedule/linux/lib/sched_dirs.h"
#include "schedule/linux/lib/sched_interface.h"
#include "schedule/linux/lib/sched_log.h"
#include "schedule/linux/lib/task_values.h"
#include "schedule/linux/lib/wait_records.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "Task";
// Task files hold command lines and run history: owner only.
constexpr mode_t kTaskFileMode = 0600;

void Stamp(TaskStamp& stamp, const CompactTime& now) {
  stamp.Time = {now.Second, now.Minute, now.Hour};
  stamp.Date.Day = now.Day;
  stamp.Date.Month = now.Month;
  SetStampYear(stamp.Date, now.Year);
  stamp.Pad = 0;
}

bool IsReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Compares device and inode, because a rename can put another file under the same name. A failed
// stat counts as different, so a lock on a deleted task file is never taken for a valid one.
bool SameFile(int fd, const std::string& path) {
  struct stat held, at_path;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &at_path) == 0 && held.st_dev == at_path.st_dev &&
         held.st_ino == at_path.st_ino;
}

}  // namespace

// Seconds, microseconds and process id, as in 1700000000_123456_4242. GetTaskInfo parses session
// file names by this pattern to find the process behind them, so the two formats must change
// together.
std::string MakeSessionId() {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  char text[64];
  std::snprintf(text, sizeof text, "%lu_%lu_%u", static_cast<unsigned long>(now.tv_sec),
                static_cast<unsigned long>(now.tv_usec), static_cast<unsigned>(::getpid()));
  return text;
}

crontab_task::crontab_task(uint32_t task_id, crontab_user* owner, task_api* record, const char* session_id)
    : id_(task_id), Api(record), Task(record ? &record->Task : nullptr), owner_(owner) {
  has_session_ = session_id != nullptr;
  // Without an owner all the paths stay empty. Later calls then fail by their own checks:
  // LockTaskFile returns ENOENT, and Load and Save return 2 when there is a record.
  if (owner == nullptr) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Invalid owner", kTag, "crontab_task");
    return;
  }
  std::unique_ptr<rio_dir> dir = GetTaskDir(owner->Uid, task_id);
  TaskDir = DirPath(dir.get());
  const std::string id = std::to_string(task_id);
  TFile = TaskDir + id + ".tsk";
  IDataFile = TaskDir + id + ".idata";
  if (session_id != nullptr) {
    SessionId = session_id;
    SessionFile = TaskDir + SessionId + ".sess";
    SessionFifo = SessionFile + ".fifo";
    SchedLog(30, kLogScheduler, id_, "%s:%s:SessionId=%s SessionFile=%s SessionFifo=%s", kTag, "crontab_task",
             SessionId.c_str(), SessionFile.c_str(), SessionFifo.c_str());
  }
  // The names above were joined directly to the directory path. From here on TaskDir has no
  // trailing slash, and code that builds a path from it adds one.
  if (!TaskDir.empty() && TaskDir.back() == '/') TaskDir.pop_back();
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "crontab_task");
}

crontab_task::~crontab_task() = default;

// Returns 0 or an errno value. On success held_lock_ points at the caller's lock object, so that
// object must outlive its use and be given up through ReleaseTaskFile. Replacement can happen
// again during every wait, hence the retry loop, which ends in EAGAIN after 100 stale locks.
int crontab_task::LockTaskFile(flockhelper& lock, bool exclusive) {
  if (TFile.empty()) return ENOENT;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int r = exclusive ? lock.LockExclusive(true) : lock.LockShared(true);
    if (r != 0) return r;
    // A save put a new file in place while we waited: the lock is on a
    // file nobody reads any more.
    if (SameFile(lock.GetFd(), TFile)) {
      held_lock_ = &lock;
      return 0;
    }
    lock.Close();
  }
  return EAGAIN;
}

void crontab_task::ReleaseTaskFile(flockhelper& lock) {
  // Cleared before the descriptor closes, so that a later Save doesn't try to move a lock that is
  // gone. Releasing some other lock leaves the pointer alone.
  if (held_lock_ == &lock) held_lock_ = nullptr;
  lock.Close();
}

uint32_t crontab_task::UpdateTimes(uint32_t flags) {
  if (Api == nullptr) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Api == 0. Error.", kTag, "UpdateTimes");
    return kTaskNoRecord;
  }
  if (flags != 0) {
    // The clock is read once, so all stamps set by one call carry the same time.
    CompactTime now{};
    GetCurTime(&now);
    TaskReadOnly& ro = Task->ReadOnly;
    if (flags & kStampLastChanged) Stamp(ro.LastChanged, now);
    if (flags & kStampLastTried) Stamp(ro.LastTried, now);
    if (flags & kStampLastRun) Stamp(ro.Last.Run, now);
    if (flags & kStampLastExit) Stamp(ro.Last.Exit, now);
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK. flag=%x", kTag, "UpdateTimes", flags);
  return 0;
}

uint32_t crontab_task::Save(uint32_t flags) {
  if (Api == nullptr) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Api == 0. Error.", kTag, "Save");
    return kTaskNoRecord;
  }
  // Start times are kept to whole minutes. The seconds are cleared in the caller's record too, not
  // just in the file.
  Task->Time.Second = 0;
  Task->EndTime.Second = 0;
  Task->RecurringTimeIntervalStart.Second = 0;
  // Must come before the write, or the new stamps would exist only in memory.
  UpdateTimes(flags);
  bool saved = false;
  if (!TFile.empty()) {
    if (held_lock_ != nullptr && held_lock_->GetFd() >= 0) {
      // The task file is also the task's lock. The new file is written
      // beside it and locked before it takes the path, so the lock never
      // leaves the file that is in place.
      const std::string temp = TaskDir + "/." + std::to_string(id_) + ".tsk." + std::to_string(::getpid());
      if (SaveStructToXmlFile(Api, kTaskApiTable, FsNameToUnicode(temp).c_str(), kTaskFileMode) == kStructFileOk) {
        int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // The new file gets the kind of lock already held. It can be a shared one: GetTaskInfo
        // locks shared, and its Load may save a corrected state.
        int how = held_lock_->GetLockState() == LockStateShared ? LOCK_SH : LOCK_EX;
        // The steps run left to right and stop at the first failure, so the rename happens only
        // once the lock is held. LOCK_NB makes an unexpected holder a failed save rather than a
        // wait.
        if (fd >= 0 && ::flock(fd, how | LOCK_NB) == 0 && ::rename(temp.c_str(), TFile.c_str()) == 0) {
          // The lock object takes over fd, which is why it isn't closed here. Processes still
          // waiting on the old file find in LockTaskFile that it has left the path, and try again.
          held_lock_->Adopt(fd, how == LOCK_SH ? LockStateShared : LockStateExclusive);
          saved = true;
        } else {
          // The path still names the old task file, so a failure here loses only the new content.
          if (fd >= 0) SafeClose(fd);
          ::unlink(temp.c_str());
        }
      }
    } else {
      saved = SaveStructToXmlFile(Api, kTaskApiTable, FsNameToUnicode(TFile).c_str(), kTaskFileMode) == kStructFileOk;
    }
  }
  if (!saved) {
    SchedLog(100, kLogScheduler, id_, "%s:%s:File write error. %s", kTag, "Save", TFile.c_str());
    return 2;
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.Flags=0x%x(%s)", kTag, "Save", Task->Flags,
           TaskFlagsToString(Task->Flags).c_str());
  return 0;
}

uint32_t crontab_task::SaveLocked(uint32_t flags) {
  ScopedTaskLock lock(*this, true);
  if (LockTaskFile(lock, true) != 0) return 5;
  uint32_t r = Save(flags);
  ReleaseTaskFile(lock);
  return r;
}

uint32_t crontab_task::Load() {
  if (Api == nullptr) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Fail. Incorrect task.", kTag, "Load");
    return kTaskNoRecord;
  }
  if (TFile.empty() ||
      LoadStructFromXmlFile(Api, kTaskApiTable, FsNameToUnicode(TFile).c_str()) != kStructFileOk) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Fail. No file %s.", kTag, "Load", TFile.c_str());
    return 2;
  }
  // A wrapper that was killed can't set its task back to idle, so the stored state is believed
  // only while that process lives. If the process ids can't be read, wrapper stays 0 and the state
  // is left as it is.
  if (Task->ReadOnly.State != STATE_IDLE) {
    uint32_t wrapper = 0, child = 0;
    ReadInternalData(wrapper, child);
    SchedLog(100, kLogScheduler, id_, "%s:%s:Correcting task state wrappid=%d taskpid=%d.", kTag, "Load",
             static_cast<int>(wrapper), static_cast<int>(child));
    if (wrapper != 0 && !IsProcessAlive(wrapper)) {
      Task->ReadOnly.State = STATE_IDLE;
      UpdateInternalData(0, 0);
      // A failed save isn't an error for the caller: the record in memory is already corrected,
      // and the next Load would find the same dead wrapper.
      if (Save(0) == 0) SchedLog(100, kLogScheduler, id_, "%s:%s:Task Save OK.", kTag, "Load");
    }
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK. State=%d.", kTag, "Load", Task->ReadOnly.State);
  return 0;
}

uint32_t crontab_task::CreateTask() {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "CreateTask");
  ScopedTaskLock lock(*this, true);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "CreateTask", TFile.c_str());
    return 5;
  }
  (void)Save(kStampLastChanged);
  struct stat st;
  // An existing file is kept because it may hold the process ids of a run in progress. Overwriting
  // it with zeros would stop Load from noticing that run's death.
  if (::stat(IDataFile.c_str(), &st) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:IDataFile %s not exist", kTag, "CreateTask", IDataFile.c_str());
    UpdateInternalData(0, 0);
  }
  // This takes the wait lock while the task lock is held. Code that holds the wait lock must not
  // wait for a task lock, or the two could deadlock.
  NotifyWaiters(1, 0);
  ReleaseTaskFile(lock);
  return 0;
}

// A result of 0 means either that the task was removed or that its removal was put off because it
// is running. Only the first sets deleted_ and notifies waiters with event 2.
uint32_t crontab_task::DeleteTask() {
  if (!IsReadable(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile not found:%s.", kTag, "DeleteTask", TFile.c_str());
    return 15000;
  }
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, true) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Access denied:%s.", kTag, "DeleteTask", TFile.c_str());
    return 5;
  }
  // Loading first also resets a task whose wrapper has died, so the running check below doesn't
  // put off a deletion for a process that no longer exists.
  uint32_t r = Load();
  if (r != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Load Error(%d):%s.", kTag, "DeleteTask", static_cast<int>(r),
             TFile.c_str());
    ReleaseTaskFile(lock);
    return r;
  }
  if (Task->ReadOnly.State == STATE_RUNNING) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Task busy. Scheduling delete.", kTag, "DeleteTask");
    Task->ReadOnly.Flags |= 0x1;
    if (Save(kStampLastChanged) == 0) {
      SchedLog(100, kLogScheduler, id_, "%s:%s:Save OK:%s.", kTag, "DeleteTask", TFile.c_str());
      ReleaseTaskFile(lock);
      return 0;
    }
  }
  SchedLog(100, kLogScheduler, id_, "%s:%s:Erasing task files:%s %s.", kTag, "DeleteTask", IDataFile.c_str(),
           TFile.c_str());
  ::unlink(IDataFile.c_str());
  ::unlink(TFile.c_str());
  ReleaseTaskFile(lock);
  DeleteTaskDir(owner_->Uid, id_);
  deleted_ = true;
  NotifyWaiters(2, 0);
  SchedLog(30, kLogScheduler, id_, "%s:%s:Task removed OK.", kTag, "DeleteTask");
  return 0;
}

uint32_t crontab_task::GetTaskInfo() {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start.", kTag, "GetTaskInfo");
  if (!IsReadable(TFile)) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile not found: %s", kTag, "GetTaskInfo", TFile.c_str());
    return 15000;
  }
  ScopedTaskLock lock(*this);
  if (LockTaskFile(lock, false) != 0) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:TFile access denied: %s", kTag, "GetTaskInfo", TFile.c_str());
    return 5;
  }
  if (DIR* dir = ::opendir(TaskDir.c_str())) {
    // Names are collected first and unlinked after the directory is closed, so the listing isn't
    // changed while it is being read.
    std::vector<std::string> dead;
    while (dirent* e = ::readdir(dir)) {
      unsigned long seconds, micros;
      unsigned pid;
      // Matching stops after the third number, so both the .sess file and its .fifo qualify. A
      // task file such as 42.tsk fails at the first underscore and is skipped.
      if (std::sscanf(e->d_name, "%lu_%lu_%u", &seconds, &micros, &pid) != 3) continue;
      if (pid != 0 && !IsProcessAlive(pid)) dead.push_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : dead) {
      ::unlink((TaskDir + "/" + name).c_str());
      SchedLog(30, kLogScheduler, id_, "%s:%s:Dead session %s.", kTag, "GetTaskInfo", name.c_str());
    }
  }
  uint32_t r = Load();
  ReleaseTaskFile(lock);
  return r;
}

// Zero for both ids means that nothing is running.
uint32_t crontab_task::UpdateInternalData(uint32_t wrapper_pid, uint32_t task_pid) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. wpid=%d, tpid=%d. Writing to %s.", kTag, "UpdateInternalData",
           static_cast<int>(wrapper_pid), static_cast<int>(task_pid), IDataFile.c_str());
  TaskInternalData data{wrapper_pid, task_pid};
  if (IDataFile.empty() ||
      SaveStructToXmlFile(&data, kInternalDataTable, FsNameToUnicode(IDataFile).c_str(), kTaskFileMode) !=
          kStructFileOk) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Error write to %s.", kTag, "UpdateInternalData", IDataFile.c_str());
    return kTaskNoRecord;
  }
  return 0;
}

// The outputs are assigned only after a successful read. Load depends on this: it presets them to
// 0 and ignores the result.
uint32_t crontab_task::ReadInternalData(uint32_t& wrapper_pid, uint32_t& task_pid) {
  TaskInternalData data{0, 0};
  if (IDataFile.empty() ||
      LoadStructFromXmlFile(&data, kInternalDataTable, FsNameToUnicode(IDataFile).c_str()) != kStructFileOk) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:Error read from %s.", kTag, "ReadInternalData", IDataFile.c_str());
    return kTaskNoRecord;
  }
  wrapper_pid = data.WrapperPid;
  task_pid = data.TaskPid;
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK. wpid=%d, tpid=%d. %s.", kTag, "ReadInternalData",
           static_cast<int>(wrapper_pid), static_cast<int>(task_pid), IDataFile.c_str());
  return 0;
}

void crontab_task::CreateSessionId() {
  // A session passed to the constructor or made by an earlier call stays in force, so its file
  // names don't change while in use.
  if (has_session_) {
    SchedLog(30, kLogScheduler, id_, "%s:%s:No session, exit.", kTag, "CreateSessionId");
    return;
  }
  SessionId = MakeSessionId();
  has_session_ = true;
  SessionFile = TaskDir + "/" + SessionId + ".sess";
  SessionFifo = SessionFile + ".fifo";
  SchedLog(30, kLogScheduler, id_, "%s:%s:SessionID=%s SessionFile=%s SessionFifo=%s", kTag, "CreateSessionId",
           SessionId.c_str(), SessionFile.c_str(), SessionFifo.c_str());
}

int crontab_task::CreateTaskSessionFifo() {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link is removed even if it points to a FIFO. A
  // FIFO already there is kept; mknod then fails and -1 is returned.
  if (::lstat(SessionFifo.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(SessionFifo.c_str());
  int r = ::mknod(SessionFifo.c_str(), S_IFIFO | 0660, 0);
  // mknod's mode is reduced by the umask, for example to 0640 under 022, which would deny the
  // group write access.
  if (r == 0) ::chmod(SessionFifo.c_str(), 0660);
  SchedLog(30, kLogScheduler, id_, "%s:%s:ret=%d", kTag, "CreateTaskSessionFifo", r);
  return r;
}

// The wait lock covers only the search for matching files; the records are written after it is
// released. The result is 5 when that lock fails and otherwise 0, even if no one is waiting.
uint32_t crontab_task::NotifyWaiters(uint32_t event, uint32_t value) {
  flockhelper lock(GetWaitLockPath());
  if (lock.LockExclusive(true) != 0) return 5;
  const uint32_t product = Task ? Task->Product : 0;
  std::vector<std::string> targets;
  auto collect = [&](std::unique_ptr<rio_dir> where, bool per_task) {
    std::string dir = DirPath(where.get());
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      // This d hides the directory handle d inside the loop body only; the loop condition and
      // closedir still use the handle.
      uint32_t a, b, c, d;
      bool take;
      if (per_task) {
        // The product first, the task id third.
        take = ParseWaitName4(e->d_name, a, b, c, d) && b == id_ && (a == 0 || a == product);
      } else {
        // product_user_pid.wait
        take = ParseWaitName3(e->d_name, a, b, c) && (product == 0 || a == 0 || a == product);
      }
      if (take) targets.push_back(dir + e->d_name);
    }
    ::closedir(d);
  };
  collect(GetWaitCommonDir(), false);
  collect(GetWaitTaskDir(), true);
  lock.Close();
  const uint32_t user = owner_ ? owner_->Uid : 1;
  for (const std::string& path : targets) WriteWaitRecord(path, {{2, id_, user, product, event, value}});
  return 0;
}

}  // namespace Scheduler
