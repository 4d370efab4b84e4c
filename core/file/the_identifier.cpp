#include "core/file/the_identifier.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Allocated in one piece: the header, then the name units with their 0,
// then the raw bytes.
struct the_identifier::NameBlock {
  std::atomic<int32_t> ref_count;
  const char* raw;
  size_t raw_length;
  char16_t name[1];
};

// The shared block of every identifier without a name and without bytes;
// never freed.
the_identifier::NameBlock* the_identifier::EmptyBlock() {
  static the_identifier::NameBlock* block = [] {
    void* memory = ::operator new(sizeof(the_identifier::NameBlock));
    auto* b = static_cast<the_identifier::NameBlock*>(memory);
    new (&b->ref_count) std::atomic<int32_t>(1);
    b->raw = nullptr;
    b->raw_length = 0;
    b->name[0] = 0;
    return b;
  }();
  return block;
}

the_identifier::the_identifier(const char16_t* name, const void* raw, size_t raw_length) {
  size_t units = 0;
  if (name != nullptr)
    while (name[units] != 0) ++units;
  if (units == 0 && raw_length == 0) {
    block_ = EmptyBlock();
    block_->ref_count.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  size_t name_bytes = (units + 1) * sizeof(char16_t);
  // One zero byte after the raw bytes: the directory reads them as a C
  // string, also when the caller's bytes carry no terminator.
  size_t size = offsetof(NameBlock, name) + name_bytes + raw_length + 1;
  if (size < sizeof(NameBlock)) size = sizeof(NameBlock);
  void* memory = ::operator new(size);
  auto* block = static_cast<NameBlock*>(memory);
  new (&block->ref_count) std::atomic<int32_t>(1);
  if (units != 0) std::memcpy(block->name, name, units * sizeof(char16_t));
  block->name[units] = 0;
  char* raw_copy = reinterpret_cast<char*>(block->name) + name_bytes;
  if (raw_length != 0) std::memcpy(raw_copy, raw, raw_length);
  raw_copy[raw_length] = 0;
  block->raw = raw_length != 0 ? raw_copy : nullptr;
  block->raw_length = raw_length;
  block_ = block;
}

the_identifier::~the_identifier() {
  if (block_->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1 && block_ != EmptyBlock()) {
    block_->ref_count.~atomic();
    ::operator delete(block_);
  }
}

file_identifier* the_identifier::Clone() const {
  block_->ref_count.fetch_add(1, std::memory_order_relaxed);
  auto* copy = new (std::nothrow) the_identifier(block_);
  if (copy == nullptr) block_->ref_count.fetch_sub(1, std::memory_order_relaxed);
  return copy;
}

const char16_t* the_identifier::Name() const { return block_->name; }
const char* the_identifier::RawName() const { return block_->raw; }
size_t the_identifier::RawLength() const { return block_->raw_length; }
