// Common::Tls: the holder of a thread-specific key, created without a
// destructor function and deleted with the holder. A holder may own one
// object, which its destruction deletes before the key.
#pragma once

#include <pthread.h>

#include <memory>

namespace Common {

class Tls {
 public:
  static constexpr long OUT_OF_INDEXES = -1;

  // What a holder may own: anything deletable through this base.
  class Object {
   public:
    virtual ~Object() = default;
  };

  Tls();
  // A holder that owns `owned` (may be null) for its whole life.
  explicit Tls(std::unique_ptr<Object> owned);
  // Deletes the owned object, then the key.
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  // The key, or OUT_OF_INDEXES when it could not be created.
  long Key() const { return key_; }
  // The owned object, or null.
  Object* Owned() const { return owned_.get(); }

  // A new key, or OUT_OF_INDEXES.
  static long CreateKey();
  // Deletes a key; a key that was never created fails an assertion.
  static bool DeleteKey(long key);

 private:
  long key_;
  std::unique_ptr<Object> owned_;
};

}  // namespace Common
