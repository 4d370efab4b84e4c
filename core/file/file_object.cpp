// The last-error convention shared by every file, directory and iterator,
// and the defaults of the file interfaces.
#include "core/include/file/file.h"

namespace {

// Sites of the base object and of the file interfaces' defaults.
constexpr Common::ErrorModule kFileObjectModule{0x2B8E51C4, 0x6A30D10E, "core/common/file_object"};
constexpr Common::ErrorModule kFileModule{0x7C41A2E9, 0x1F7B3A60, "core/include/file/file"};

}  // namespace

file_object::~file_object() = default;

// An object that has no control requests of its own answers each one with kFileNotSupported,
// whatever the argument holds.
void file_object::IOCTL(void*) {
  SetErrorIfClear(kFileObjectModule.Site("IOCTL", 40), kFileNotSupported);
}

// Hands the error over and leaves the object clear, so work can go on after a failure.
Common::Error file_object::TakeLastError() {
  Common::Error taken = std::move(last_error_);
  // A moved-from error is not relied on to be empty; the assignment makes it so.
  last_error_ = Common::Error();
  return taken;
}

// The first error wins: a later failure does not replace the cause already stored.
void file_object::SetErrorIfClear(const Common::ErrorSite& site, Common::ErrorCode code) {
  if (!Bad()) last_error_ = MakeFileCodeError(site, code);
}

i_file::~i_file() = default;

// Demands the full size. If 60 of 100 bytes arrive without an error, the result is kFileEndOfFile,
// though the 60 bytes are in the buffer.
void i_file::Read(void* buffer, uint32_t size) {
  uint32_t done = 0;
  Read(buffer, size, done);
  if (!Bad() && done != size) SetLastError(MakeFileCodeError(kFileModule.Site("Read", 122), kFileEndOfFile));
}

o_file::~o_file() = default;

void o_file::Flush() {}

// A short write without an error of its own is reported as kFileDiskFull, so callers of this
// overload need not compare counts.
void o_file::Write(const void* data, uint32_t size) {
  uint32_t done = 0;
  Write(data, size, done);
  if (!Bad() && done != size) SetLastError(MakeFileCodeError(kFileModule.Site("Write", 141), kFileDiskFull));
}

sized_file::~sized_file() = default;

void raccess_file::Rewind() { Seek(0); }

// Measures by seeking to the end, then puts the position back; an override can avoid the three
// seeks.
uint64_t raccess_file::Size() {
  uint64_t position = SeekCur(0);
  uint64_t end = SeekEnd(0);
  Seek(position);
  return end;
}

void raccess_file::Unlock(uint64_t, uint64_t) {
  SetErrorIfClear(kFileModule.Site("Unlock", 163), kFileNotSupported);
}

void ri_file::LockShared(uint64_t, uint64_t, bool) {
  SetErrorIfClear(kFileModule.Site("LockShared", 170), kFileNotSupported);
}

void ro_file::LockExclusive(uint64_t, uint64_t, bool) {
  SetErrorIfClear(kFileModule.Site("LockExclusive", 177), kFileNotSupported);
}
