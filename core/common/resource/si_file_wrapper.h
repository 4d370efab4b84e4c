// The input file that OpenResourceFile hands out: it forwards to a member of
// the resource archive and keeps errors as its own, rebuilt from the
// member's so that the caller's chain does not share records with it.
#pragma once

#include <memory>

#include "core/include/file/file.h"

namespace Common {

class SIFileWrapper final : public si_file {
 public:
  // Takes `member` over.
  explicit SIFileWrapper(si_file* member) : member_(member) {}

  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override;
  void Rewind() override;
  uint64_t Size() override;

 private:
  // Takes the member's error over as this wrapper's last error.
  void TakeMemberError(const ErrorSite& own, ErrorCode own_code);

  std::unique_ptr<si_file> member_;
};

}  // namespace Common
