/*
 * Repeats getrandom until the request is met, as one call may return fewer bytes than asked.
 */
#include "core/common/random.h"

#include <sys/random.h>

#include <cerrno>

#include "core/common/safe_assert.h"

namespace Common {

bool ReadRandomBytes(void* buffer, size_t size, bool strong) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, strong ? GRND_RANDOM : 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      (void)SafeAssertFailed("!\"Can't read from random device\"", "core/common/random", 214);
      // The first `done` bytes of `buffer` have already been overwritten when this fails.
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace Common
