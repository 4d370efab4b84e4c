/*
 * Builds thread-local storage slots on POSIX thread keys, with OUT_OF_INDEXES carrying a failed
 * creation through to deletion.
 */
#include "core/common/tls.h"

#include "core/common/safe_assert.h"

namespace Common {

Tls::Tls() : key_(CreateKey()) {}

Tls::Tls(std::unique_ptr<Object> owned) : key_(CreateKey()), owned_(std::move(owned)) {}

Tls::~Tls() {
  // The object may still use the key while it goes away.
  owned_.reset();
  DeleteKey(key_);
}

long Tls::CreateKey() {
  pthread_key_t key;
  // No destructor goes with the key, so a value still stored when a thread ends is not freed.
  if (pthread_key_create(&key, nullptr) != 0) return OUT_OF_INDEXES;
  return static_cast<long>(key);
}

bool Tls::DeleteKey(long key) {
  if (key == OUT_OF_INDEXES) {
    (void)SafeAssertFailed("key != Common::Tls::OUT_OF_INDEXES", "core/common/unix/tls_unix", 29);
    return false;
  }
  return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0;
}

}  // namespace Common
