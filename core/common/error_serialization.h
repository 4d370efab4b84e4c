// Byte serialisation of error chains: the growable buffer the writer fills
// and the generic record kind that deserialisation rebuilds records as.
#pragma once

#include <cstddef>

#include "core/common/error.h"
#include "core/common/non_copyable.h"

namespace Common {

inline constexpr unsigned char kErrorFormatVersion = 0x01;

// A sink of bytes.
class Buffer {
 public:
  virtual ~Buffer() = default;
  // Appends `length` bytes of `data`, or `length` zero bytes when it is null.
  virtual bool Append(const void* data, size_t length) = 0;
  // Overwrites bytes already written.
  virtual void WriteAt(size_t offset, const void* data, size_t length) = 0;
  virtual size_t Size() const = 0;
};

class DynamicBuffer : public Buffer, public NonCopyable {
 public:
  DynamicBuffer() = default;
  ~DynamicBuffer() override;
  bool Append(const void* data, size_t length) override;
  void WriteAt(size_t offset, const void* data, size_t length) override;
  size_t Size() const override { return size_; }
  const unsigned char* Data() const { return block_; }

 private:
  unsigned char* block_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Records rebuilt from bytes: the UTF-16 text, the comma-separated name
// list (slot 0) and one typed value per name (slots 1..n), each value a type
// byte ('A' 8-bit text, 'W' UTF-16 text, 'N' 8-byte little-endian number).
extern const ErrorRecordOps kGenericErrorOps;

}  // namespace Common
