// The fuzzer's bytes as an input file.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "core/include/file/file.h"

class FuzzInput : public i_file {
 public:
  using i_file::Read;
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad()) return;
    // position_ never exceeds size_, so the subtraction cannot wrap. A short read shows only in
    // `done`.
    size_t n = std::min<size_t>(size, size_ - position_);
    if (n != 0) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }

 private:
  // Borrowed from the caller, so the bytes must outlive this object.
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

class FuzzOutput : public o_file {
 public:
  using o_file::Write;
  // Accepts everything and reports it as written, so saving meets no write failure here.
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    bytes.append(static_cast<const char*>(data), size);
    done = size;
  }
  std::string bytes;
};
