// Common::StaticMutex: a recursive lock for process-wide singletons. It works
// in zero-initialised static storage before its constructor has run and
// after its destructor has run; its semaphore exists only under contention.
#pragma once

#include <cstdint>

namespace Common {

class StaticMutex {
 public:
  // Changes nothing: only checks that the object lives in zeroed storage.
  StaticMutex();
  // Releases the semaphore and marks the object so that later contention
  // does not keep one alive; the lock stays usable.
  ~StaticMutex();
  StaticMutex(const StaticMutex&) = delete;
  StaticMutex& operator=(const StaticMutex&) = delete;

  void Lock();
  void Unlock();

  // For tests: whether a semaphore is allocated right now.
  bool HasSemaphore() const;

 private:
  uintptr_t ObtainSemaphore();
  void ReleaseSemaphore();

  // No member initialisers: the constructor must not touch the fields,
  // which may already be in use. Zero is the unlocked state.
  int32_t count_;       // atomic: Lock calls not yet matched by Unlock
  int32_t depth_;       // the holder's recursion depth
  uint64_t owner_;      // atomic: GetCurrentThreadId of the holder, 0 when free
  uintptr_t semaphore_; // atomic: 0 none, all bits set being released, else sem_t*
  uint8_t guard_[3];
  bool destroyed_;      // atomic
};

}  // namespace Common
