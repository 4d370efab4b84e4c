// Random bytes from the kernel.
#pragma once

#include <cstddef>

namespace Common {

// Fills `buffer` with `size` random bytes from getrandom(2); `strong` draws
// from the blocking pool. False when the kernel refuses: there is no
// weaker fallback.
bool ReadRandomBytes(void* buffer, size_t size, bool strong);

}  // namespace Common
