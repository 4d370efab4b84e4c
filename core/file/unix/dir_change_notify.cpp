/*
 * Watches directories by polling their modification times from one thread, which takes the records
 * of a circular list in turn. Enabling a sink creates or reuses a record, queues it and starts the
 * thread if there is none. A detected change takes the record off the ring and calls the sink
 * through a temporary directory object that shares the record, so the sink can re-arm it. One
 * mutex guards the ring, the records and the thread pointer; it is released around the calls into
 * sinks, and reference counts keep record and sink alive meanwhile.
 */
#include "core/file/unix/dir_change_notify.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/common/safe_assert.h"
#include "core/common/thread.h"
#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"

namespace {

void NotifyAssert(bool ok, const char* expression, int line) {
  if (!ok) (void)Common::SafeAssertFailed(expression, "core/file/unix/posixsp", line);
}

pthread_mutex_t PollMutex = PTHREAD_MUTEX_INITIALIZER;
// Signalled when the ring gets its first record and when the poller has to stop.
pthread_cond_t PollCondition = PTHREAD_COND_INITIALIZER;
bool StopPolling = false;
Common::Thread* PollThread = nullptr;
uint32_t NotificationCount = 0;
WatchRecord* CurrentNotification = nullptr;

constexpr int32_t kNotObserved = -1;
// Neither marker can equal a real time, since a file's nanoseconds are never negative. A directory
// that vanishes therefore counts as one change, and its continued absence as none.
constexpr int32_t kStatFailed = -2;

// The caller holds PollMutex. Queuing a record twice has no effect, so re-arming is harmless at
// any time.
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
    // The head must not stay on a record that may be deleted next.
    if (CurrentNotification == record) CurrentNotification = record->NextRecord;
  }
  record->PrevRecord = record->NextRecord = nullptr;
}

void WaitUntil(uint32_t milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The condition variable takes an absolute time on the realtime clock, hence the current time
  // plus the delay. A signal may end the wait earlier.
  uint64_t deadline_ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000 + milliseconds;
  timespec deadline{static_cast<time_t>(deadline_ms / 1000),
                    static_cast<long>((deadline_ms % 1000) * 1000000)};
  pthread_cond_timedwait(&PollCondition, &PollMutex, &deadline);
}

int32_t NotificationThread(void*) {
  pthread_mutex_lock(&PollMutex);
  while (!StopPolling) {
    if (CurrentNotification == nullptr) {
      pthread_cond_wait(&PollCondition, &PollMutex);
      continue;
    }
    WatchRecord* record = CurrentNotification;
    // The head moves on before the record is examined, so the records take turns even when this
    // one leaves the ring.
    CurrentNotification = record->NextRecord;

    struct stat64 info {};
    uint32_t seconds = 0;
    int32_t nanoseconds = kStatFailed;
    if (stat64(record->Path.c_str(), &info) == 0) {
      seconds = static_cast<uint32_t>(info.st_mtim.tv_sec);
      nanoseconds = static_cast<int32_t>(info.st_mtim.tv_nsec);
    }
    const bool same = seconds == record->LastSeconds && nanoseconds == record->LastNanoseconds;
    // The first look at a directory only stores its time; there is nothing yet to compare it with.
    const bool baseline = record->LastSeconds == 0 && record->LastNanoseconds == kNotObserved;
    if (!same) {
      record->LastSeconds = seconds;
      record->LastNanoseconds = nanoseconds;
    }
    if (!same && !baseline) {
      UnqueueWatch(record);  // one-shot until re-armed
      // Both references are taken under the mutex: once it is released, the enabling directory may
      // switch notification off or put another sink in place.
      ++record->RefCount;
      NotificationSink* sink = record->Sink;
      sink->AddRef();
      const std::string path = record->Path;
      // The sink may call RearmNotification or EnableNotification, which lock this same mutex. The
      // inner block also makes the temporary's destructor run before the mutex is taken again.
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
    // Spreads the ring over about a second: 1 record waits 1000 ms, 4 wait 250 ms each. The floor
    // is 100 ms, so 20 records take about two seconds per round.
    WaitUntil(std::max<uint32_t>(100, 1000 / std::max<uint32_t>(NotificationCount, 1)));
  }
  pthread_mutex_unlock(&PollMutex);
  return 0;
}

// Stops the poller when the program ends.
struct NotificationShutdown {
  ~NotificationShutdown() { StopNotificationThread(); }
} g_notification_shutdown;

}  // namespace

void StopNotificationThread() {
  pthread_mutex_lock(&PollMutex);
  if (PollThread == nullptr) {
    pthread_mutex_unlock(&PollMutex);
    return;
  }
  NotifyAssert(CurrentNotification == nullptr, "CurrentNotification == 0", 1460);
  NotifyAssert(NotificationCount == 0, "NotificationCount == 0", 1461);
  Common::Thread* thread = PollThread;
  // Cleared under the mutex, so a second call finds no thread and returns.
  PollThread = nullptr;
  StopPolling = true;
  pthread_cond_signal(&PollCondition);
  pthread_mutex_unlock(&PollMutex);
  // Joined without the mutex, which the poller needs to wake up and leave its loop.
  thread->Wait();
  delete thread;
}

void posix_dir::EnableNotification(NotificationSink* sink) {
  // A released sink may destroy itself, running the caller's code; that
  // happens after the poll mutex is let go, so a sink that takes a lock of
  // its own both there and around RearmNotification cannot deadlock.
  NotificationSink* released = nullptr;
  pthread_mutex_lock(&PollMutex);
  WatchRecord* record = watch_;
  if (sink != nullptr) {
    if (record != nullptr) {
      // The record keeps its last seen time when the sink is replaced, so a change made in between
      // is still reported.
      released = record->Sink;
    } else {
      // The thread starts with the first sink; the mutex keeps two callers from starting one each.
      if (PollThread == nullptr) {
        auto* thread = new (std::nothrow) Common::Thread(NotificationThread, nullptr);
        if (thread == nullptr || thread->GetHandle() == 0) {
          // A thread that could not start has nothing to join.
          delete thread;
          pthread_mutex_unlock(&PollMutex);
          SetLastError(MakeFileCodeError(kPosixFileModule.Site("EnableNotification", 1410),
                                         kFileOpenError));
          return;
        }
        PollThread = thread;
      }
      record = new WatchRecord{this, nullptr, 0, kNotObserved, false, 1, nullptr, nullptr, path_};
      watch_ = record;
    }
    sink->AddRef();
    record->Sink = sink;
    QueueWatch(record);  // enabling again also re-arms
  } else if (record != nullptr) {
    // With a delivery under way the count goes from 2 to 1 and the record stays for the temporary
    // directory; whoever brings it to 0 unlinks and deletes it.
    if (record->RefCount-- == 1) {
      if (record->Queued) UnqueueWatch(record);
      released = record->Sink;
      delete record;
    }
    watch_ = nullptr;
  }
  pthread_mutex_unlock(&PollMutex);
  if (released != nullptr) released->Release();
  SetLastError(Common::Error());
}

void posix_dir::RearmNotification() {
  pthread_mutex_lock(&PollMutex);
  // The stored time is that of the last reported change, so anything that happened since the
  // delivery is found at the next poll.
  if (watch_ != nullptr) QueueWatch(watch_);
  pthread_mutex_unlock(&PollMutex);
}
