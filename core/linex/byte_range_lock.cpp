#include "core/linex/byte_range_lock.h"

#include <cerrno>

#include "core/safe_close/safe_close.h"

int GetDescriptor(const char* path, int flags, int mode) { return open64(path, flags, mode); }

int LinuxExRangeLock(int fd, int cmd, struct flock64* lock) {
  if (lock == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return fcntl(fd, cmd, lock);
}

int LinuxExClose(int fd) { return SafeClose(fd); }
