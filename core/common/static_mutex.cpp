/*
 * Implements the lock with atomic operations on plain fields, so zeroed memory is already an
 * unlocked mutex. The count decides who enters: the thread that raises it from 0 gets the lock,
 * the holder only deepens its recursion, and others wait on a semaphore made on demand. The last
 * Unlock of a holder passes the lock on with one post.
 */
#include "core/common/static_mutex.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>

#include "core/common/safe_assert.h"
#include "core/common/thread_id.h"

namespace Common {

namespace {

constexpr uintptr_t kReleasing = ~uintptr_t{0};

template <class T>
std::atomic_ref<T> A(T& value) {
  return std::atomic_ref<T>(value);
}

}  // namespace

StaticMutex::StaticMutex() {
  // Read through atomics: the bytes belong to zeroed storage, which the
  // compiler cannot see from here.
  if (A(guard_[0]).load() || A(guard_[1]).load() || A(guard_[2]).load()) {
    (void)SafeAssertFailed("!(Guard[0] || Guard[1] || Guard[2])", "core/common/static_mutex", 20);
  }
}

StaticMutex::~StaticMutex() {
  Lock();
  A(destroyed_).store(true);
  ReleaseSemaphore();
  Unlock();
}

void StaticMutex::Lock() {
  const uint64_t self = GetCurrentThreadId();
  const int32_t previous = A(count_).fetch_add(1);
  if (previous == 0) {
    depth_ = 1;
    A(owner_).exchange(self);
  } else if (A(owner_).load() == self) {
    ++depth_;
  } else {
    auto* sem = reinterpret_cast<sem_t*>(ObtainSemaphore());
    // sem_wait also returns when a signal interrupts it, so only success counts as having received
    // the lock.
    while (sem_wait(sem) != 0) {
    }
    depth_ = 1;
    A(owner_).exchange(self);
  }
  if (A(destroyed_).load()) ReleaseSemaphore();
}

void StaticMutex::Unlock() {
  if (--depth_ == 0) {
    // The owner is cleared before the count drops; after that a new holder may already have stored
    // its own id here.
    A(owner_).exchange(0);
    if (A(count_).fetch_sub(1) >= 2) {
      sem_post(reinterpret_cast<sem_t*>(ObtainSemaphore()));
    }
  } else {
    A(count_).fetch_sub(1);
  }
}

uintptr_t StaticMutex::ObtainSemaphore() {
  for (;;) {
    uintptr_t current = A(semaphore_).load();
    while (current == kReleasing) current = A(semaphore_).load();
    if (current != 0) return current;
    auto* fresh = new sem_t;
    sem_init(fresh, 0, 0);
    uintptr_t expected = 0;
    if (A(semaphore_).compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fresh))) {
      return reinterpret_cast<uintptr_t>(fresh);
    }
    sem_destroy(fresh);
    delete fresh;
  }
}

// Only the holder calls this.
void StaticMutex::ReleaseSemaphore() {
  // Marked before the count is read: a thread that already fetched the pointer raised the count
  // earlier and is noticed, while a later one spins until the word changes.
  const uintptr_t old = A(semaphore_).exchange(kReleasing);
  if (depth_ < A(count_).load()) {
    A(semaphore_).store(old);  // somebody waits on it
    return;
  }
  A(semaphore_).store(0);
  if (old != 0) {
    auto* sem = reinterpret_cast<sem_t*>(old);
    sem_destroy(sem);
    delete sem;
  }
}

bool StaticMutex::HasSemaphore() const {
  const uintptr_t word = std::atomic_ref<const uintptr_t>(semaphore_).load();
  return word != 0 && word != kReleasing;
}

}  // namespace Common
