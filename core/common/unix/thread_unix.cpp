#include "core/common/thread.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "core/common/safe_assert.h"
#include "core/common/unix/deadline.h"

namespace Common {

namespace {
constexpr const char* kFile = "core/common/unix/thread_unix";
}  // namespace

// Shared by the object and the running thread; whoever drops the last
// reference destroys it.
struct Thread::Record {
  pthread_t Handle = 0;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t finished_cond = PTHREAD_COND_INITIALIZER;
  std::atomic<int32_t> refcount{2};
  Function function = nullptr;
  void* argument = nullptr;
  int32_t exit_code = -1;
  bool finished = false;

  ~Record() {
    pthread_cond_destroy(&finished_cond);
    pthread_mutex_destroy(&lock);
  }
};

namespace {

void Release(Thread::Record* record) {
  if (record->refcount.fetch_sub(1) == 1) delete record;
}

// The record of the thread running here, null on threads started
// elsewhere. A thread recognises itself by it: its Handle may not be
// written yet when it starts.
thread_local const Thread::Record* t_current_record = nullptr;

// Cancellation stays deferred: a terminated thread stops at its next
// cancellation point, and its stack unwinds with destructors run.
void* ThreadBody(void* data) {
  auto* record = static_cast<Thread::Record*>(data);
  t_current_record = record;
  const int32_t result = record->function(record->argument);
  pthread_mutex_lock(&record->lock);
  record->exit_code = result;
  record->finished = true;
  pthread_cond_broadcast(&record->finished_cond);
  pthread_mutex_unlock(&record->lock);
  Release(record);
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

}  // namespace

uint64_t GetCurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }

Thread::Thread(Function function, void* argument) : Data(new Record) {
  Data->function = function;
  Data->argument = argument;
  // The new thread starts with every signal blocked: signals are handled by
  // the main thread only.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t handle;
  const int rc = pthread_create(&handle, nullptr, ThreadBody, Data);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    (void)SafeAssertFailed("!\"pthread_create failed\"", kFile, 115);
    Data->refcount.fetch_sub(1);  // the thread's reference; the object's stays
  } else {
    Data->Handle = handle;
  }
}

Thread::~Thread() {
  if (Data->Handle != 0) {
    (void)SafeAssertFailed("!Data->Handle && \"Wait() not called for destroying thread.\"", kFile,
                        126);
    pthread_detach(Data->Handle);
  }
  Release(Data);
}

void Thread::Wait() {
  if (t_current_record == Data) {
    (void)SafeAssertFailed("Data->Handle != pthread_self()", kFile, 163);
    return;
  }
  if (Data->Handle == 0) return;
  pthread_join(Data->Handle, nullptr);
  Data->Handle = 0;
}

bool Thread::Wait(unsigned milliseconds) {
  pthread_mutex_lock(&Data->lock);
  if (!Data->finished) {
    const timespec deadline = DeadlineAfter(milliseconds);
    while (!Data->finished) {
      if (pthread_cond_timedwait(&Data->finished_cond, &Data->lock, &deadline) == ETIMEDOUT) break;
    }
  }
  const bool finished = Data->finished;
  pthread_mutex_unlock(&Data->lock);
  if (!finished) return false;
  Wait();
  return true;
}

void Thread::Terminate() {
  pthread_mutex_lock(&Data->lock);
  if (Data->finished) {
    pthread_mutex_unlock(&Data->lock);
    return;
  }
  if (t_current_record == Data) {
    Data->finished = true;
    pthread_cond_broadcast(&Data->finished_cond);
    pthread_mutex_unlock(&Data->lock);
    Release(Data);
    pthread_exit(nullptr);
  }
  const pthread_t handle = Data->Handle;
  if (handle == 0) {
    pthread_mutex_unlock(&Data->lock);
    return;
  }
  pthread_cancel(handle);
  // The lock is not held across the join: a thread that has just returned
  // from its function needs it to record that it finished.
  pthread_mutex_unlock(&Data->lock);
  pthread_join(handle, nullptr);
  pthread_mutex_lock(&Data->lock);
  Data->Handle = 0;
  Data->finished = true;
  // A cancelled thread never dropped its reference; one that finished on
  // its own already did. Either way only the object's reference is left.
  Data->refcount.store(1);
  pthread_cond_broadcast(&Data->finished_cond);
  pthread_mutex_unlock(&Data->lock);
}

pthread_t Thread::GetHandle() { return Data->Handle; }

void Thread::SetPriority(int level) {
  if (Data->Handle == 0) {
    (void)SafeAssertFailed("Data->Handle", kFile, 263);
    return;
  }
  pthread_mutex_lock(&Data->lock);
  if (!Data->finished) {
    int policy;
    sched_param param;
    if (pthread_getschedparam(Data->Handle, &policy, &param) != 0) {
      (void)SafeAssertFailed("false", kFile, 226);
    } else {
      const int lo = sched_get_priority_min(policy);
      const int hi = sched_get_priority_max(policy);
      switch (level) {
        case 0: param.sched_priority = lo; break;
        case 1: param.sched_priority = (lo + hi) / 2 - 1; break;
        case 2: param.sched_priority = (lo + hi) / 2; break;
        case 3: param.sched_priority = hi; break;
        default: break;
      }
      pthread_setschedparam(Data->Handle, policy, &param);
    }
  }
  pthread_mutex_unlock(&Data->lock);
}

int Thread::GetPriority() {
  if (Data->Handle == 0) {
    (void)SafeAssertFailed("Data->Handle", kFile, 272);
    return 2;
  }
  pthread_mutex_lock(&Data->lock);
  int level = 2;
  if (!Data->finished) {
    int policy;
    sched_param param;
    if (pthread_getschedparam(Data->Handle, &policy, &param) != 0) {
      (void)SafeAssertFailed("false", kFile, 255);
    } else {
      const int lo = sched_get_priority_min(policy);
      const int hi = sched_get_priority_max(policy);
      const int p = param.sched_priority;
      if (p <= lo) level = 0;
      else if (p < (lo + hi) / 2) level = 1;
      else if (p >= hi) level = 3;
      else level = 2;
    }
  }
  pthread_mutex_unlock(&Data->lock);
  return level;
}

int32_t Thread::GetExitCode() {
  pthread_mutex_lock(&Data->lock);
  const int32_t code = Data->exit_code;
  pthread_mutex_unlock(&Data->lock);
  return code;
}

}  // namespace Common
