/*
 * Presents a range of another file as a read-only file that keeps the original offsets. The view
 * holds its own position and seeks the underlying file before reading from it, so seeking the view
 * costs nothing and cannot fail. Reads are first cut at the end of the range, then filled with
 * zeros up to its start, then served from the file beneath.
 */
#include "core/file/file_window.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

class file_window final : public ri_file {
 public:
  file_window(std::unique_ptr<ri_file> file, uint64_t begin, uint64_t end)
      : file_(std::move(file)), begin_(begin), end_(std::max(begin, end)) {}

  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad() || size == 0 || position_ >= end_) return;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(size, end_ - position_));
    // With begin 100 and end 300, a read of 50 at position 90 gives 10 zeros here and then 40
    // bytes from offset 100.
    if (position_ < begin_) {
      const uint32_t zeros = static_cast<uint32_t>(std::min<uint64_t>(wanted, begin_ - position_));
      std::memset(out, 0, zeros);
      done = zeros;
      position_ += zeros;
    }
    if (done == wanted) return;
    file_->Seek(position_);
    while (done < wanted) {
      uint32_t got = 0;
      file_->Read(out + done, wanted - done, got);
      // The error moves up to the view and leaves the file beneath clear; `done` keeps the bytes
      // delivered before the failure.
      if (file_->Bad()) {
        SetLastError(file_->TakeLastError());
        return;
      }
      // The underlying file may end before `end_`; that shows as a short read, not an error.
      if (got == 0) return;
      done += got;
      position_ += got;
    }
  }

  // Positions are not checked: Read answers one at or past `end_` with no bytes.
  uint64_t Seek(uint64_t position) override { return position_ = position; }
  uint64_t SeekCur(int64_t offset) override { return position_ += static_cast<uint64_t>(offset); }
  uint64_t SeekEnd(int64_t offset) override { return position_ = end_ + static_cast<uint64_t>(offset); }
  uint64_t Size() override { return end_; }

 private:
  std::unique_ptr<ri_file> file_;
  const uint64_t begin_;
  const uint64_t end_;
  uint64_t position_ = 0;
};

}  // namespace

ri_file* OpenFileWindow(ri_file* file, uint64_t begin, uint64_t end) {
  std::unique_ptr<ri_file> owned(file);
  if (!owned) return nullptr;
  // If the allocation fails, `owned` still holds the file and destroys it on return.
  return new (std::nothrow) file_window(std::move(owned), begin, end);
}
