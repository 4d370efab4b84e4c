// Small in-memory files for the XML tests: an input over a byte string that
// can hand out its bytes in short pieces, and an output that collects bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "core/include/file/file.h"

class StringInput : public si_file {
 public:
  using i_file::Read;
  // `piece`: most bytes one Read delivers (0: no limit).
  explicit StringInput(std::string data, size_t piece = 0) : data_(std::move(data)), piece_(piece) {}

  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad()) return;
    size_t n = std::min<size_t>(size, data_.size() - position_);
    if (piece_ != 0) n = std::min(n, piece_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }
  void Rewind() override { position_ = 0; }
  uint64_t Size() override { return data_.size(); }
  size_t Position() const { return position_; }

 private:
  std::string data_;
  size_t piece_;
  size_t position_ = 0;
};

class StringOutput : public o_file {
 public:
  using o_file::Write;
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad()) return;
    bytes.append(static_cast<const char*>(data), size);
    done = size;
  }
  void Flush() override { ++flushes; }
  std::string bytes;
  int flushes = 0;
};

// A seekable input over a byte string, as a file on disk is: it counts the
// reads asked of it, each of which would be a system call there.
class SeekableInput : public ri_file {
 public:
  using i_file::Read;
  explicit SeekableInput(std::string data) : data_(std::move(data)) {}

  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    ++reads;
    done = 0;
    if (Bad()) return;
    size_t n = position_ < data_.size() ? std::min<size_t>(size, data_.size() - position_) : 0;
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }
  uint64_t Seek(uint64_t position) override { return position_ = position; }
  uint64_t SeekCur(int64_t offset) override { return position_ += offset; }
  uint64_t SeekEnd(int64_t offset) override { return position_ = data_.size() + offset; }
  size_t Position() const { return position_; }
  size_t reads = 0;

 private:
  std::string data_;
  size_t position_ = 0;
};
