#include "linux_install/setup_lock/setup_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/common/message_catalog.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/error/error.h"

namespace {

enum : Common::MessageId {
  // "Another Vodazo Zeziz setup is running (process %s). ..."
  kAnotherSetupRuns = 1580,
  // "The lock file %s is not a regular file owned by root. ..."
  kLockFileRefused = 1581,
  // "Cannot use the lock file %s: %s"
  kLockFileUnusable = 1582,
};

// The pid field is written at a fixed width over what the file held, so the
// file never needs truncating: a reader takes the number up to the blanks.
constexpr int kPidWidth = 10;

// The holder's process id as the file tells it; "?" when it holds none yet
// (the holder may not have written it).
std::string ReadHolder(int fd) {
  char text[kPidWidth + 2] = {};
  ssize_t length;
  do {
    length = ::pread(fd, text, sizeof text - 1, 0);
  } while (length < 0 && errno == EINTR);
  std::string pid;
  for (ssize_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid.empty() ? "?" : pid;
}

[[noreturn]] void Refuse(const std::string& path) {
  throw FatalError(Common::GetMessageTextW(kLockFileRefused), path.c_str());
}

[[noreturn]] void Unusable(const std::string& path, int error) {
  throw FatalError(Common::GetMessageTextW(kLockFileUnusable), path.c_str(),
                   std::strerror(error));
}

}  // namespace

SetupLock::SetupLock(const std::string& path) : path_(path) {
  while (!TryAcquire()) {
  }
}

SetupLock::~SetupLock() {
  if (fd_ < 0) return;
  if (created_ && !removed_) RemoveFile();
  SafeClose(fd_);
}

bool SetupLock::TryAcquire() {
  // O_NONBLOCK only keeps the open from hanging on a FIFO planted in the
  // file's place; such a file is refused below.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  bool created = true;
  int fd = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path_.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) return false;  // removed meanwhile
  }
  if (fd < 0) {
    int error = errno;
    // A link, a directory or a socket in the file's place.
    struct stat planted;
    if (error == ELOOP || (::lstat(path_.c_str(), &planted) == 0 && !S_ISREG(planted.st_mode)))
      Refuse(path_);
    Unusable(path_, error);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
      info.st_nlink != 1) {
    SafeClose(fd);
    Refuse(path_);
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int error = errno;
    std::string holder = error == EWOULDBLOCK ? ReadHolder(fd) : std::string();
    SafeClose(fd);
    if (error != EWOULDBLOCK) Unusable(path_, error);
    throw FatalError(Common::GetMessageTextW(kAnotherSetupRuns), holder.c_str());
  }
  fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  // A run that ended between our open and our lock may have removed the
  // file; the lock on that old file would then keep nobody out.
  if (!PathIsLockedFile()) {
    SafeClose(fd_);
    fd_ = -1;
    return false;
  }
  created_ = created;
  char pid[kPidWidth + 2];
  std::snprintf(pid, sizeof pid, "%-*d\n", kPidWidth, static_cast<int>(::getpid()));
  ssize_t written;
  do {
    written = ::pwrite(fd_, pid, std::strlen(pid), 0);
  } while (written < 0 && errno == EINTR);
  return true;
}

bool SetupLock::PathIsLockedFile() const {
  struct stat info;
  return ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

void SetupLock::RemoveFile() {
  if (fd_ < 0 || removed_) return;
  // Unlinked while we still hold the lock: a run that opened the file in
  // the meantime finds it gone once it has the lock, and starts over.
  if (PathIsLockedFile()) ::unlink(path_.c_str());
  removed_ = true;
}
