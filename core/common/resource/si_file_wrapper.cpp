// Errors of a resource member, passed on as a copy of their own.
#include "core/common/resource/si_file_wrapper.h"

namespace Common {

namespace {

constexpr uint32_t kWrapperTagHigh = 0x69D109CA;
constexpr ErrorSite kReadSite{0xB3E2BA94, kWrapperTagHigh, "core/common/zipopen", "Read", 74};
constexpr ErrorSite kRewindSite{0xB3E2BA85, kWrapperTagHigh, "core/common/zipopen", "Rewind", 59};
constexpr ErrorSite kSizeSite{0xB3E2BA8C, kWrapperTagHigh, "core/common/zipopen", "Size", 66};

}  // namespace

void SIFileWrapper::TakeMemberError(const ErrorSite& own, ErrorCode own_code) {
  Error taken = member_->TakeLastError();
  // A copy through the byte form, so that the two objects share no records;
  // when the chain gives no bytes, the wrapper's own error stands for it.
  size_t size = 0;
  unsigned char* bytes = taken.Serialize(&size);
  if (bytes == nullptr || size == 0) {
    delete[] bytes;
    SetLastError(MakeFileCodeError(own, own_code));
    return;
  }
  SetLastError(Error::Deserialize(bytes, size));
  delete[] bytes;
}

void SIFileWrapper::Read(void* buffer, uint32_t size, uint32_t& done) {
  done = 0;
  if (Bad()) return;
  if (member_->Bad()) {
    TakeMemberError(kReadSite, kFileReadError);
    return;
  }
  member_->Read(buffer, size, done);
  if (member_->Bad()) TakeMemberError(kReadSite, kFileReadError);
}

void SIFileWrapper::Rewind() {
  if (Bad()) return;
  if (member_->Bad()) {
    TakeMemberError(kRewindSite, kFileSeekError);
    return;
  }
  member_->Rewind();
  if (member_->Bad()) TakeMemberError(kRewindSite, kFileSeekError);
}

uint64_t SIFileWrapper::Size() {
  if (Bad()) return 0;
  if (member_->Bad()) {
    TakeMemberError(kSizeSite, kFileReadError);
    return 0;
  }
  uint64_t size = member_->Size();
  if (member_->Bad()) {
    TakeMemberError(kSizeSite, kFileReadError);
    return 0;
  }
  return size;
}

}  // namespace Common
