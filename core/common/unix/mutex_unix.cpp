/*
 * Forwards to a pthread mutex; a non-zero result from unlocking is reported through
 * SafeAssertFailed, and Unlock then returns to its caller normally.
 */
#include "core/common/mutex.h"

#include "core/common/safe_assert.h"

namespace Common {

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::Lock() { pthread_mutex_lock(&mutex_); }

void Mutex::Unlock() {
  const int ret = pthread_mutex_unlock(&mutex_);
  if (ret != 0) {
    (void)SafeAssertFailed("ret == 0 && \"Probably unlock from non-owner thread!\"",
                        "core/common/unix/mutex_unix", 51);
  }
}

}  // namespace Common
