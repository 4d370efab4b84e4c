#include "schedule/linux/lib/crontab_user.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "schedule/linux/lib/cron_schedule.h"
#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/sched_dirs.h"
#include "schedule/linux/lib/sched_log.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "User";

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

crontab_user::~crontab_user() = default;

bool IsFailureExitCode(uint32_t exit_code) { return exit_code != 0 && exit_code != 2 && exit_code != 8; }

uint32_t crontab_user::DirGetTasksSet(std::set<uint32_t>& ids) {
  ids.clear();
  std::unique_ptr<rio_dir> dir = GetUserTasksDir(Uid);
  const std::string path = DirPath(dir.get());
  struct stat now {};
  bool stated = !path.empty() && ::stat(path.c_str(), &now) == 0;
  if (stated && listed_valid_ && SameState(now, listed_stat_)) {
    ids = listed_;
  } else if (DIR* d = path.empty() ? nullptr : ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      unsigned id;
      if (std::sscanf(e->d_name, "%u", &id) == 1) ids.insert(id);
    }
    ::closedir(d);
    listed_ = ids;
    listed_stat_ = now;
    listed_valid_ = stated;
  } else {
    listed_valid_ = false;
  }
  SchedLog(30, kLogScheduler, 0, "%s:%s:Found %llu tasks", kTag, "DirGetTasksSet",
           static_cast<unsigned long long>(ids.size()));
  return 0;
}

uint32_t crontab_user::GetFreeTaskId(const std::set<uint32_t>& ids) {
  uint32_t id = 1;
  while (ids.count(id)) ++id;
  SchedLog(100, kLogScheduler, id, "%s:%s:id=%d", kTag, "GetFreeTaskId", static_cast<int>(id));
  return id;
}

uint32_t crontab_user::DirNextTaskId(uint32_t previous) {
  SchedLog(100, kLogScheduler, previous, "%s:%s:Start. prev=%d", kTag, "DirNextTaskId", static_cast<int>(previous));
  std::set<uint32_t> ids;
  DirGetTasksSet(ids);
  if (ids.empty()) {
    SchedLog(100, kLogScheduler, previous, "%s:%s:Fail. ret=%d", kTag, "DirNextTaskId", 0);
    return 0;
  }
  auto next = ids.upper_bound(previous);
  uint32_t id = next == ids.end() ? 0 : *next;
  SchedLog(100, kLogScheduler, id, "%s:%s:next=%d", kTag, "DirNextTaskId", static_cast<int>(id));
  return id;
}

uint32_t crontab_user::ReadNextTask(task_api& record) {
  for (uint32_t id = DirNextTaskId(record.Id); id != 0; id = DirNextTaskId(id)) {
    std::memset(&record, 0, sizeof record);
    record.Id = id;
    crontab_task task(id, this, &record, nullptr);
    if (task.Load() == 0) {
      SchedLog(100, kLogScheduler, id, "%s:%s:OK.", kTag, "ReadNextTask");
      return 0;
    }
    SchedLog(30, kLogScheduler, id, "%s:%s:Can't load.", kTag, "ReadNextTask");
  }
  SchedLog(100, kLogScheduler, 0, "%s:%s:No more tasks.", kTag, "ReadNextTask");
  return 15000;
}

uint32_t crontab_user::CreateTask(task_api& record) {
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:Start.", kTag, "CreateTask");
  std::set<uint32_t> ids;
  uint32_t r = DirGetTasksSet(ids);
  if (r != 0) {
    SchedLog(100, kLogScheduler, record.Id, "%s:%s:Can't get TasksSet.ret=%d", kTag, "CreateTask", static_cast<int>(r));
    return r;
  }
  if (record.Id == 0) {
    record.Id = GetFreeTaskId(ids);
    SchedLog(100, kLogScheduler, record.Id, "%s:%s:New ID %d", kTag, "CreateTask", static_cast<int>(record.Id));
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Creating new task", kTag, "CreateTask");
    crontab_task task(record.Id, this, &record, nullptr);
    r = task.CreateTask();
    if (!(record.Task.Flags & TASK_FLAG_TIME)) {
      SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
    if (r != 0) {
      SchedLog(100, kLogScheduler, record.Id, "%s:%s:Fail. ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
  }
  {
    crontab_task task(record.Id, this, &record, nullptr);
    r = task.SaveLocked(kStampLastChanged);
    if (r == 5) {
      SchedLog(30, kLogScheduler, record.Id, "%s:%s:TFile access denied: %s", kTag, "CreateTask",
               task.TaskFile().c_str());
      return 5;
    }
    if (r != 0) {
      SchedLog(30, kLogScheduler, record.Id, "%s:%s:Save error. ret=%d", kTag, "CreateTask", static_cast<int>(r));
      return r;
    }
  }
  r = ModifySchedule(UserName, record.Id, record.Task);
  if (r == 15014) {
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Unable to schedule task. ret=%ld", kTag, "CreateTask", 15014L);
    r = 0;
  }
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "CreateTask", static_cast<int>(r));
  return r;
}

uint32_t crontab_user::GetTaskInfo(task_api& record) {
  crontab_task task(record.Id, this, &record, nullptr);
  uint32_t r = task.GetTaskInfo();
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:ret=%d", kTag, "GetTaskInfo", static_cast<int>(r));
  return r;
}

uint32_t crontab_user::DeleteTask(task_api& record) {
  SchedLog(100, kLogScheduler, record.Id, "%s:%s:Start.", kTag, "DeleteTask");
  crontab_task task(record.Id, this, &record, nullptr);
  uint32_t r = task.DeleteTask();
  if (r != 0) {
    SchedLog(30, kLogScheduler, record.Id, "%s:%s:Fail. ret=%d", kTag, "DeleteTask", static_cast<int>(r));
    return r;
  }
  if (record.Task.Flags & TASK_FLAG_TIME) return CancelSchedule(UserName, record.Id);
  SchedLog(30, kLogScheduler, record.Id, "%s:%s:OK.", kTag, "DeleteTask");
  return 0;
}

}  // namespace Scheduler
