// A growable byte buffer that behaves as a random-access read-write file.
// The buffer always keeps one zero byte after its data, so GetData can be
// read as NUL-terminated text. It never grows beyond 1 GiB.
#pragma once

#include <cstdint>

#include "core/include/file/file.h"

namespace Common {

class MemoryFile : public rio_file {
 public:
  inline static constexpr uint64_t kLimit = 0x40000000;

  // A new, empty memory file positioned at 0, owned by the caller.
  static MemoryFile* Create();

  // The first byte of the buffer, or null when it is empty; valid until the
  // next Write or Truncate.
  virtual const uint8_t* GetData() = 0;
};

}  // namespace Common
