// Fuzz target: any byte string handed to the ZIP reader as a file. Opening,
// listing, name lookup and reading every member to its end must neither
// crash nor read outside the file or its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/file/zip_file.h"

namespace {

// The input as a random-access file.
class memory_source final : public ri_file {
 public:
  memory_source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad() || position_ >= size_) return;
    size_t n = std::min<uint64_t>(size, size_ - position_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    done = static_cast<uint32_t>(n);
  }
  uint64_t Seek(uint64_t position) override { return position_ = position; }
  uint64_t SeekCur(int64_t offset) override { return position_ += offset; }
  uint64_t SeekEnd(int64_t offset) override { return position_ = size_ + offset; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool damaged = false;
  si_dir* dir = OpenZipFile(new memory_source(data, size), &damaged);
  if (dir == nullptr) return 0;
  (void)FindDuplicateZipName(*dir);
  std::vector<uint8_t> buffer(4096);
  i_dir::iterator* it = dir->GetIterator();
  for (int entries = 0; it != nullptr && !it->Bad() && entries < 4096; ++entries) {
    if (i_dir::iterator* found = dir->GetIterator(it->GetName())) delete found;
    if (si_file* member = dir->OpenI(it, 0)) {
      // A member delivers at most its recorded size; stop well past any
      // input size in case it does not.
      uint64_t total = 0;
      for (;;) {
        uint32_t done = 0;
        member->Read(buffer.data(), static_cast<uint32_t>(buffer.size()), done);
        total += done;
        if (done == 0 || member->Bad() || total > (uint64_t{1} << 32)) break;
      }
      delete member;
    }
    it->Next();
  }
  delete it;
  delete dir;
  return 0;
}
