// Memory for the elements of a document being loaded. While a load runs,
// its elements and their attribute lists are carved from large slabs in
// the order they are read, so that building a tree costs no allocator call
// per element and destroying it frees slab after slab instead of scattering
// a free per block. Every block is freed on its own, as any block is; a
// slab goes when the last block in it does. Outside a load the same blocks
// come from the heap.
#pragma once

#include <cstddef>
#include <new>

namespace XmlMemory {

// The alignment of every block: enough for the element and the members of
// its containers, which hold pointers and sizes.
inline constexpr size_t kBlockAlignment = alignof(void*);

// A block of `size` bytes, aligned to kBlockAlignment; throws
// std::bad_alloc when there is no memory.
void* Allocate(size_t size);
// Frees a block from Allocate, whichever thread it came from.
void Free(void* block) noexcept;

// While one lives, this thread's blocks come from slabs of its own; the
// slabs outlive it as long as blocks in them do.
class LoadScope {
 public:
  LoadScope();
  ~LoadScope();
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  LoadScope* outer_;
  struct Slab* slab_ = nullptr;
  size_t used_ = 0;
  friend void* Allocate(size_t size);
};

// A standard allocator over Allocate and Free, for the containers of an
// element.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(Allocate(n * sizeof(T)));
  }
  void deallocate(T* block, size_t) noexcept { Free(block); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace XmlMemory
