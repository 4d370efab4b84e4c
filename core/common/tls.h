// Common::Tls: the holder of a thread-specific key, created without a
// destructor function and deleted with the holder.
#pragma once

#include <pthread.h>

namespace Common {

class Tls {
 public:
  static constexpr long OUT_OF_INDEXES = -1;

  Tls();
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  // The key, or OUT_OF_INDEXES when it could not be created.
  long Key() const { return key_; }

  // A new key, or OUT_OF_INDEXES.
  static long CreateKey();
  // Deletes a key; a key that was never created fails an assertion.
  static bool DeleteKey(long key);

 private:
  long key_;
};

}  // namespace Common
