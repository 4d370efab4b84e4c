// The pool of emptied variant payloads: up to ten strings and ten 8-bit
// strings wait for the next text, each keeping its buffer. The counts are
// read once without the lock as a hint and decided again under it.
#include "core/common/mutex.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

using Lock = Common::ScopedLock<Common::Mutex>;
constexpr uint32_t kPoolSize = Variant::Allocator::kPoolSize;

// The top of the stack, or null when it is empty.
template <class T>
T* Take(Common::Mutex& mutex, std::atomic<uint32_t>& count, T* (&slots)[kPoolSize]) {
  if (count.load(std::memory_order_relaxed) == 0) return nullptr;
  Lock lock(mutex);
  const uint32_t n = count.load();
  if (n == 0) return nullptr;
  T* taken = slots[n - 1];
  slots[n - 1] = nullptr;
  count.store(n - 1);
  return taken;
}

// Pushes an emptied payload; false when the stack is full.
template <class T>
bool Put(Common::Mutex& mutex, std::atomic<uint32_t>& count, T* (&slots)[kPoolSize], T* payload) {
  Lock lock(mutex);
  const uint32_t n = count.load();
  if (n >= kPoolSize) return false;
  slots[n] = payload;
  count.store(n + 1);
  return true;
}

}  // namespace

Variant::Allocator::Allocator() = default;

Variant::Allocator::~Allocator() {
  for (uint32_t i = string_count_.load(); i > 0; --i) delete strings_[i - 1];
  for (uint32_t i = identifier_count_.load(); i > 0; --i) delete identifiers_[i - 1];
}

String* Variant::Allocator::AllocString(const icu::UnicodeString& text) {
  if (String* pooled = Take(GetMutex(), string_count_, strings_)) {
    *pooled = text;
    return pooled;
  }
  return new String(text);
}

void Variant::Allocator::FreeString(String* string) {
  if (string == nullptr) return;
  if (string_count_.load(std::memory_order_relaxed) < kPoolSize) {
    // A bogus string becomes a normal empty one; any other keeps its buffer.
    string->remove();
    if (Put(GetMutex(), string_count_, strings_, string)) return;
  }
  delete string;
}

std::string* Variant::Allocator::AllocIdentifier(const char* bytes, size_t length) {
  if (std::string* pooled = Take(GetMutex(), identifier_count_, identifiers_)) {
    pooled->assign(bytes, length);
    return pooled;
  }
  return new std::string(bytes, length);
}

void Variant::Allocator::FreeIdentifier(std::string* identifier) {
  if (identifier == nullptr) return;
  if (identifier_count_.load(std::memory_order_relaxed) < kPoolSize) {
    identifier->clear();
    if (Put(GetMutex(), identifier_count_, identifiers_, identifier)) return;
  }
  delete identifier;
}

}  // namespace Processor
