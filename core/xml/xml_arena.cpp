#include "core/xml/xml_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace XmlMemory {

// A slab's blocks, and one more for the load that carves it while it does:
// the slab is freed when the count falls to 0.
struct Slab {
  std::atomic<size_t> holds{1};
};

namespace {

constexpr size_t kSlabSize = 64 * 1024;
// What the members of an element need (the header says so).
constexpr size_t kAlign = kBlockAlignment;
// Each block starts with the slab it lies in (null: a block of the heap).
constexpr size_t kHeader = sizeof(Slab*);
static_assert(kHeader % kAlign == 0);
constexpr size_t kFirstBlock = (sizeof(Slab) + kAlign - 1) / kAlign * kAlign;
// Larger blocks come from the heap, so that a slab holds many.
constexpr size_t kLargest = kSlabSize / 8;

thread_local LoadScope* t_scope = nullptr;

void Release(Slab* slab) noexcept {
  if (slab->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    slab->~Slab();
    std::free(slab);
  }
}

void* HeapBlock(size_t size) {
  void* raw = std::malloc(kHeader + size);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<Slab**>(raw) = nullptr;
  return static_cast<char*>(raw) + kHeader;
}

}  // namespace

LoadScope::LoadScope() : outer_(t_scope) { t_scope = this; }

LoadScope::~LoadScope() {
  if (slab_ != nullptr) Release(slab_);
  t_scope = outer_;
}

void* Allocate(size_t size) {
  LoadScope* scope = t_scope;
  const size_t need = kHeader + (size + kAlign - 1) / kAlign * kAlign;
  if (scope == nullptr || size > kLargest) return HeapBlock(size);
  if (scope->slab_ == nullptr || kSlabSize - scope->used_ < need) {
    void* raw = std::malloc(kSlabSize);
    if (raw == nullptr) throw std::bad_alloc();
    if (scope->slab_ != nullptr) Release(scope->slab_);
    scope->slab_ = new (raw) Slab;
    scope->used_ = kFirstBlock;
  }
  char* block = reinterpret_cast<char*>(scope->slab_) + scope->used_;
  scope->used_ += need;
  scope->slab_->holds.fetch_add(1, std::memory_order_relaxed);
  *reinterpret_cast<Slab**>(block) = scope->slab_;
  return block + kHeader;
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  char* start = static_cast<char*>(block) - kHeader;
  Slab* slab = *reinterpret_cast<Slab**>(start);
  if (slab == nullptr) {
    std::free(start);
  } else {
    Release(slab);
  }
}

}  // namespace XmlMemory
