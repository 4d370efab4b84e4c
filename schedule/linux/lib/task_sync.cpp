// A task's named mutexes and servers: probing them before a start, holding
// the mutexes and registering the servers for the whole run.
#include <string>

#include "schedule/linux/lib/crontab_task.h"
#include "schedule/linux/lib/sched_log.h"

namespace Scheduler {
namespace {

constexpr const char* kTag = "Task";

// Calls `each` with the number of every set bit, lowest first, until it returns false: 0x5 gives 0
// and then 2. Mutexes are therefore taken in the same order by every task.
template <typename Each>
void ForEachBit(uint32_t mask, Each each) {
  for (uint32_t i = 0; i < 32; ++i)
    if ((mask >> i) & 1) {
      if (!each(i)) return;
    }
}

}  // namespace

// Locks and unlocks each mutex, so the answer holds only for that moment and GetMutexes can still
// fail. It stops at the first busy one, and only then is `number` written.
uint32_t crontab_task::TryPendingMutexes(uint32_t mask, uint32_t& number) {
  uint32_t result = 0;
  ForEachBit(mask, [&](uint32_t i) {
    crontab_mutex probe(i);
    if (probe.TryLock() != 0) {
      number = i;
      SchedLog(30, kLogScheduler, id_, "%s:%s:mutex %d busy.", kTag, "TryPendingMutexes", static_cast<int>(i));
      result = PENDING_MUTEX;
      return false;
    }
    probe.Unlock();
    return true;
  });
  return result;
}

// Leaves `code` alone when all servers answer, so the caller must set it to 0 first.
void crontab_task::TryPendingServers(uint32_t mask, uint32_t& number, uint32_t& code) {
  ForEachBit(mask, [&](uint32_t i) {
    crontab_client client(i);
    if (!client.CheckServer()) {
      number = i;
      SchedLog(30, kLogScheduler, id_, "%s:%s:No server %d.", kTag, "TryPendingServers", static_cast<int>(i));
      code = 15000;
      return false;
    }
    return true;
  });
}

// All or nothing: if one mutex is busy, those already taken are let go and 2 is returned. It never
// waits while holding some, so two tasks cannot block each other here.
uint32_t crontab_task::GetMutexes(uint32_t mask) {
  uint32_t result = 0;
  ForEachBit(mask, [&](uint32_t i) {
    auto mutex = std::make_unique<crontab_mutex>(i);
    if (mutex->TryLock() != 0) {
      PutMutexes();
      result = 2;
      return false;
    }
    mutexes_.push_back(std::move(mutex));
    return true;
  });
  SchedLog(100, kLogScheduler, id_, "%s:%s:ret=%d", kTag, "GetMutexes", static_cast<int>(result));
  return result;
}

// Lets the mutexes go in the reverse order of taking them.
void crontab_task::PutMutexes() {
  while (!mutexes_.empty()) mutexes_.pop_back();
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "PutMutexes");
}

// Waits without a time limit. The caller owns the result, and destroying it frees the mutex.
std::unique_ptr<crontab_mutex> crontab_task::WaitMutex(uint32_t number) {
  auto mutex = std::make_unique<crontab_mutex>(number);
  mutex->Lock();
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK. no=%d", kTag, "WaitMutex", static_cast<int>(number));
  return mutex;
}

// The servers stay registered until PutServers destroys the objects kept in `servers_`.
uint32_t crontab_task::RegisterServers(uint32_t mask) {
  SchedLog(100, kLogScheduler, id_, "%s:%s:Start. req=0x%x", kTag, "RegisterServers", mask);
  if (mask == 0) return 0;
  ForEachBit(mask, [&](uint32_t i) {
    auto server = std::make_unique<crontab_server>(i);
    server->Start();
    servers_.push_back(std::move(server));
    return true;
  });
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "RegisterServers");
  return 0;
}

void crontab_task::PutServers() {
  while (!servers_.empty()) servers_.pop_back();
  SchedLog(100, kLogScheduler, id_, "%s:%s:OK.", kTag, "PutServers");
}

}  // namespace Scheduler
