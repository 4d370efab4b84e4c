#include "core/file/unix/dir_change_notify.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"

namespace {

// TODO(assert): forward to SafeAssertFailed once the assertion facility is in.
void NotifyAssert(bool ok, const char* expression, int line) {
  if (!ok)
    std::fprintf(stderr, "Assertion failed: %s, file core/file/unix/posixsp, line %d\n", expression,
                 line);
}

pthread_mutex_t PollMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t PollCondition = PTHREAD_COND_INITIALIZER;
bool StopPolling = false;
pthread_t PollThread;
bool PollThreadRunning = false;
uint32_t NotificationCount = 0;
WatchRecord* CurrentNotification = nullptr;

constexpr int32_t kNotObserved = -1;
constexpr int32_t kStatFailed = -2;

void QueueWatch(WatchRecord* record) {
  if (record->Queued) return;
  ++NotificationCount;
  record->Queued = true;
  if (CurrentNotification == nullptr) {
    record->PrevRecord = record->NextRecord = record;
    CurrentNotification = record;
    // The poller may be waiting on the empty ring without a time limit.
    pthread_cond_signal(&PollCondition);
    return;
  }
  // Just before the head: polled after every record already queued.
  WatchRecord* head = CurrentNotification;
  record->NextRecord = head;
  record->PrevRecord = head->PrevRecord;
  head->PrevRecord->NextRecord = record;
  head->PrevRecord = record;
}

void UnqueueWatch(WatchRecord* record) {
  record->Queued = false;
  --NotificationCount;
  if (record->NextRecord == record) {
    CurrentNotification = nullptr;
  } else {
    record->PrevRecord->NextRecord = record->NextRecord;
    record->NextRecord->PrevRecord = record->PrevRecord;
    if (CurrentNotification == record) CurrentNotification = record->NextRecord;
  }
  record->PrevRecord = record->NextRecord = nullptr;
}

void WaitUntil(uint32_t milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  uint64_t deadline_ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000 + milliseconds;
  timespec deadline{static_cast<time_t>(deadline_ms / 1000),
                    static_cast<long>((deadline_ms % 1000) * 1000000)};
  pthread_cond_timedwait(&PollCondition, &PollMutex, &deadline);
}

void* NotificationThread(void*) {
  pthread_mutex_lock(&PollMutex);
  while (!StopPolling) {
    if (CurrentNotification == nullptr) {
      pthread_cond_wait(&PollCondition, &PollMutex);
      continue;
    }
    WatchRecord* record = CurrentNotification;
    CurrentNotification = record->NextRecord;

    struct stat64 info {};
    uint32_t seconds = 0;
    int32_t nanoseconds = kStatFailed;
    if (stat64(record->Path.c_str(), &info) == 0) {
      seconds = static_cast<uint32_t>(info.st_mtim.tv_sec);
      nanoseconds = static_cast<int32_t>(info.st_mtim.tv_nsec);
    }
    const bool same = seconds == record->LastSeconds && nanoseconds == record->LastNanoseconds;
    const bool baseline = record->LastSeconds == 0 && record->LastNanoseconds == kNotObserved;
    if (!same) {
      record->LastSeconds = seconds;
      record->LastNanoseconds = nanoseconds;
    }
    if (!same && !baseline) {
      UnqueueWatch(record);  // one-shot until re-armed
      ++record->RefCount;
      NotificationSink* sink = record->Sink;
      sink->AddRef();
      const std::string path = record->Path;
      pthread_mutex_unlock(&PollMutex);
      {
        posix_dir temporary(path);
        temporary.Watch() = record;
        sink->OnDirectoryChanged(&temporary);
        sink->Release();
        // The destructor switches the temporary's notification off, which
        // drops the delivery's reference and frees the record when the
        // enabling directory has let go of it meanwhile.
      }
      pthread_mutex_lock(&PollMutex);
      if (StopPolling) break;
      if (CurrentNotification == nullptr) continue;
    }
    WaitUntil(std::max<uint32_t>(100, 1000 / std::max<uint32_t>(NotificationCount, 1)));
  }
  pthread_mutex_unlock(&PollMutex);
  return nullptr;
}

// Stops the poller when the program ends.
struct NotificationShutdown {
  ~NotificationShutdown() { StopNotificationThread(); }
} g_notification_shutdown;

}  // namespace

void StopNotificationThread() {
  pthread_mutex_lock(&PollMutex);
  if (!PollThreadRunning) {
    pthread_mutex_unlock(&PollMutex);
    return;
  }
  NotifyAssert(CurrentNotification == nullptr, "CurrentNotification == 0", 1460);
  NotifyAssert(NotificationCount == 0, "NotificationCount == 0", 1461);
  pthread_t thread = PollThread;
  PollThreadRunning = false;
  StopPolling = true;
  pthread_cond_signal(&PollCondition);
  pthread_mutex_unlock(&PollMutex);
  int res = pthread_join(thread, nullptr);
  NotifyAssert(res == 0, "!res", 1470);
}

void posix_dir::EnableNotification(NotificationSink* sink) {
  pthread_mutex_lock(&PollMutex);
  WatchRecord* record = watch_;
  if (sink != nullptr) {
    if (record != nullptr) {
      record->Sink->Release();
    } else {
      if (!PollThreadRunning) {
        int res = pthread_create(&PollThread, nullptr, NotificationThread, nullptr);
        if (res != 0) {
          pthread_mutex_unlock(&PollMutex);
          errno = res;
          SetLastError(MakeFileCodeError(kPosixFileModule.Site("EnableNotification", 1410),
                                         kFileOpenError));
          return;
        }
        PollThreadRunning = true;
      }
      record = new WatchRecord{this, nullptr, 0, kNotObserved, false, 1, nullptr, nullptr, path_};
      watch_ = record;
    }
    sink->AddRef();
    record->Sink = sink;
    QueueWatch(record);  // enabling again also re-arms
  } else if (record != nullptr) {
    if (record->RefCount-- == 1) {
      if (record->Queued) UnqueueWatch(record);
      record->Sink->Release();
      delete record;
    }
    watch_ = nullptr;
  }
  pthread_mutex_unlock(&PollMutex);
  SetLastError(Common::Error());
}

void posix_dir::RearmNotification() {
  pthread_mutex_lock(&PollMutex);
  if (watch_ != nullptr) QueueWatch(watch_);
  pthread_mutex_unlock(&PollMutex);
}
