/*
 * Implements manual-reset and auto-reset events with a condition variable per waiting thread
 * instead of one per event. Wait consumes a signal that is already there, or else lists a Waiter
 * on its own stack and sleeps on it; Set walks that list and hands the event to waiters through
 * their result field. The event's lock guards the flag and the list, and each waiter's mutex
 * guards its result. Set takes the event's lock before a waiter's, and Wait never holds both.
 */
#include "core/common/event.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdint>

#include "core/common/safe_assert.h"
#include "core/common/unix/deadline.h"

namespace Common {

namespace {

constexpr const char* kFile = "core/common/unix/event_unix";

// Marks a waiter whose deadline passed before any event woke it.
Event* const kTimedOut = reinterpret_cast<Event*>(~uintptr_t{0});

class LockGuard {
 public:
  explicit LockGuard(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~LockGuard() { pthread_mutex_unlock(&m_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  pthread_mutex_t& m_;
};

}  // namespace

// Its result moves once from null to either the event or kTimedOut, and whoever writes first
// decides how the wait ends.
struct Event::Waiter {
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
  Event* result = nullptr;  // changed only under `mutex`

  Waiter() = default;
  ~Waiter() {
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
};

Event::Event(bool manual_reset, bool initially_signalled)
    : manual_reset_(manual_reset), signalled_(initially_signalled) {}

Event::~Event() {
  {
    LockGuard guard(lock_);
    if (waiters_ && !waiters_->empty()) {
      (void)SafeAssertFailed(
          "EVENT_DATA.Waiters->empty() || !\"Destroying Event which is being Wait()'ed for\"",
          kFile, 191);
    }
    waiters_.reset();
  }
  pthread_mutex_destroy(&lock_);
}

void Event::Set() {
  LockGuard guard(lock_);
  if (signalled_) return;
  signalled_ = true;
  if (!waiters_) return;
  for (Waiter* waiter : *waiters_) {
    if (waiter == nullptr) {
      (void)SafeAssertFailed("waiter", kFile, 213);
      continue;
    }
    LockGuard waiter_guard(waiter->mutex);
    if (waiter->result != nullptr) continue;  // timed out or woken already
    waiter->result = this;
    pthread_cond_signal(&waiter->cond);
    // An auto-reset event is used up by the first waiter that accepts it. If none does, the flag
    // stays set for the next Wait; a manual-reset event goes on to wake them all.
    if (!manual_reset_) {
      signalled_ = false;
      break;
    }
  }
}

void Event::Reset() {
  LockGuard guard(lock_);
  signalled_ = false;
}

bool Event::Wait(unsigned milliseconds) {
  Waiter waiter;
  std::list<Waiter*>::iterator entry;
  {
    LockGuard guard(lock_);
    if (signalled_) {
      // A manual-reset event stays signalled, while an auto-reset one is cleared by this caller.
      signalled_ = manual_reset_;
      return true;
    }
    if (milliseconds == 0) return false;
    if (!waiters_) waiters_ = std::make_unique<std::list<Waiter*>>();
    entry = waiters_->insert(waiters_->end(), &waiter);
  }
  // Takes the record off the list however the wait ends, so that a thread
  // cancelled while it waits leaves no dangling entry behind.
  struct Unlist {
    Event* event;
    std::list<Waiter*>::iterator entry;
    // Runs before the Waiter declared earlier is destroyed, and after the waiter's mutex is
    // released, which keeps to Set's lock order.
    ~Unlist() {
      LockGuard guard(event->lock_);
      event->waiters_->erase(entry);
    }
  } unlist{this, entry};

  Event* result;
  {
    LockGuard waiter_guard(waiter.mutex);
    if (milliseconds == kInfinite) {
      // Condition variables can wake without a signal, so only the result ends the loop.
      while (waiter.result == nullptr) {
        const int res = pthread_cond_wait(&waiter.cond, &waiter.mutex);
        if (res != 0) {
          (void)SafeAssertFailed("res == 0 || !\"pthread_cond_wait() failed\"", kFile, 103);
        }
      }
    } else {
      // The deadline is absolute, so a spurious wake-up does not lengthen the wait.
      const timespec deadline = DeadlineAfter(milliseconds);
      while (waiter.result == nullptr) {
        const int res = pthread_cond_timedwait(&waiter.cond, &waiter.mutex, &deadline);
        if (res == ETIMEDOUT) break;
      }
      // Marked under the mutex, so a Set arriving before the entry is unlisted skips this waiter
      // and its signal goes to another. A Set that got in first still counts as success.
      if (waiter.result == nullptr) waiter.result = kTimedOut;
    }
    result = waiter.result;
  }
  if (milliseconds == kInfinite && result != this) {
    (void)SafeAssertFailed("millisec != ~0U || result", kFile, 273);
  }
  return result == this;
}

}  // namespace Common
