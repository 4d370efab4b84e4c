// The identifier of the calling thread.
#pragma once

#include <cstdint>

namespace Common {

// The calling thread's POSIX handle as a 64-bit number; never 0.
uint64_t GetCurrentThreadId();

}  // namespace Common
