/*
 * Keeps a file's content in one string and serves reads and writes at a shared position. Writing
 * past the end or truncating upwards grows the string with zero bytes, up to kLimit. Failures to
 * grow are stored as the object's last error, and while one is pending, reads, writes and
 * truncation do nothing.
 */
#include "core/file/memory_file.h"

#include <cstring>
#include <new>
#include <string>

namespace Common {
namespace {

constexpr ErrorModule kMemFileModule{0x0E6F4B27, 0x4D19C0A8, "core/file/memfile"};

class MemoryFileImpl final : public MemoryFile {
 public:
  using i_file::Read;
  using o_file::Write;

  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad() || size == 0) return;
    uint64_t length = buffer_.size();
    // A seek can leave the position beyond the data; without this check the subtraction below
    // would wrap around.
    if (position_ >= length) return;
    uint64_t n = std::min<uint64_t>(size, length - position_);
    std::memcpy(buffer, buffer_.data() + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }

  void Write(const void* data, uint32_t size, uint32_t& done) override {
    done = 0;
    // At the limit nothing is stored and `done` stays 0, which the two-argument Write reports as
    // kFileDiskFull.
    if (Bad() || size == 0 || position_ >= kLimit) return;
    uint64_t n = std::min<uint64_t>(size, kLimit - position_);
    try {
      // Fills any gap with zeros: writing 3 bytes at position 10 of a 4-byte buffer makes it 13
      // long, with bytes 4 to 9 zero. The sum cannot overflow, as both parts were held to kLimit.
      if (position_ + n > buffer_.size()) buffer_.resize(position_ + n, '\0');
    } catch (const std::bad_alloc&) {
      // The buffer and the position are unchanged when growth fails.
      SetLastError(MakeFileCodeError(kMemFileModule.Site("Write", 88), kFileNoMemory));
      return;
    }
    std::memcpy(buffer_.data() + position_, data, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }

  uint64_t Seek(uint64_t position) override { return position_ = position; }
  uint64_t SeekCur(int64_t offset) override { return position_ += static_cast<uint64_t>(offset); }
  uint64_t SeekEnd(int64_t offset) override {
    return position_ = buffer_.size() + static_cast<uint64_t>(offset);
  }
  uint64_t Size() override { return buffer_.size(); }

  // Leaves the position alone. After a cut from 100 to 20 bytes with the position at 50, a read
  // gives nothing and a write first fills 20 to 49 with zeros.
  void Truncate(uint64_t length) override {
    if (Bad() || length == buffer_.size()) return;
    if (length > kLimit) {
      SetLastError(MakeFileCodeError(kMemFileModule.Site("Truncate", 120), kFileWriteError));
      return;
    }
    try {
      buffer_.resize(length, '\0');
    } catch (const std::bad_alloc&) {
      SetLastError(MakeFileCodeError(kMemFileModule.Site("Truncate", 126), kFileNoMemory));
    }
  }

  const uint8_t* GetData() override {
    return buffer_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(buffer_.data());
  }

 private:
  // std::string keeps the zero byte after its last byte.
  std::string buffer_;
  uint64_t position_ = 0;
};

}  // namespace

MemoryFile* MemoryFile::Create() { return new MemoryFileImpl; }

}  // namespace Common
