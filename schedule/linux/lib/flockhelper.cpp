/*
 * Opens and locks files with flock, making the path when it is missing. The public lock calls
 * return at once if the wanted state is already held; otherwise Lock opens the file on first use
 * through OpenLockFile and then calls flock. The descriptor stays open across Unlock, so later
 * locks use the same open file until Close, Adopt or the destructor. Failing steps come back as
 * positive errno values.
 */
#include "schedule/linux/lib/flockhelper.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/safe_close/safe_close.h"
#include "schedule/linux/lib/sched_dirs.h"

namespace Scheduler {
namespace {

constexpr mode_t kDirMode = 0770;
constexpr mode_t kFileMode = 0660;
// A link planted at a lock path is never followed: it is replaced.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

// Gives "/a" for "/a/lock", "/" for "/lock" and "." for a bare name, so the result can go to stat
// in each case.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// One int carries both outcomes: a descriptor from 0 up, or the negated errno, which OpenLockFile
// turns positive again.
int CreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), kOpenFlags | O_CREAT, kFileMode);
  return fd >= 0 ? fd : -errno;
}

}  // namespace

int MakeLockPathDirectories(const std::string& path) {
  // The search starts at 1 to pass over a leading "/": for "/a/b/lock" the prefixes are "/a" and
  // "/a/b", never the file itself.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (::unlink(prefix.c_str()) != 0) return errno;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return errno;
    } else {
      // A dangling link has no target to stat; it goes like any other
      // non-directory.
      struct stat link;
      if (::lstat(prefix.c_str(), &link) == 0 && ::unlink(prefix.c_str()) != 0) return errno;
    }
    // EEXIST means that another process made the directory first, which serves as well.
    if (::mkdir(prefix.c_str(), kDirMode) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

flockhelper::~flockhelper() {
  if (fd_ >= 0) SafeClose(fd_);
}

int flockhelper::OpenLockFile() {
  struct stat st;
  int fd;
  if (::lstat(path_.c_str(), &st) != 0) {
    // ENOTDIR: a file stands where a directory of the path should be.
    if (errno != ENOENT && errno != ENOTDIR) return errno;
    if (!create_) return errno;
    struct stat parent;
    std::string dir = ParentOf(path_);
    if (::stat(dir.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) {
      fd = CreateFile(path_);
    } else {
      // The chmod after this gives the innermost directory the full 0770; new ones above it keep
      // what the umask left.
      int e = MakeLockPathDirectories(path_);
      if (e != 0) return e;
      ::chmod(dir.c_str(), kDirMode);
      fd = CreateFile(path_);
    }
  } else if (S_ISREG(st.st_mode)) {
    fd = ::open(path_.c_str(), kOpenFlags);
    if (fd < 0) fd = -errno;
  } else {
    // Not a lock file (a link, a fifo, a device): replace it. A directory
    // survives the unlink and the open then fails with EISDIR.
    ::unlink(path_.c_str());
    fd = CreateFile(path_);
  }
  if (fd < 0) return -fd;
  fd_ = fd;
  return 0;
}

int flockhelper::Lock(bool wait, bool shared) {
  if (fd_ < 0) {
    int e = OpenLockFile();
    if (e != 0) return e;
  }
  int operation = (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR || (wait && errno == EWOULDBLOCK)) continue;
    return errno;
  }
  state_ = shared ? LockStateShared : LockStateExclusive;
  return 0;
}

int flockhelper::LockShared(bool wait) {
  if (state_ == LockStateShared) return 0;
  return Lock(wait, true);
}

int flockhelper::LockExclusive(bool wait) {
  if (state_ == LockStateExclusive) return 0;
  return Lock(wait, false);
}

void flockhelper::Adopt(int fd, int32_t state) {
  // The old descriptor is closed first, so `fd` must be a different one. No flock call is made:
  // `state` is taken as given.
  if (fd_ >= 0) SafeClose(fd_);
  fd_ = fd;
  state_ = state;
}

int flockhelper::TryLockShared() { return LockShared(false); }
int flockhelper::TryLockExclusive() { return LockExclusive(false); }

int flockhelper::Unlock() {
  if (fd_ < 0) return -1;
  int r = ::flock(fd_, LOCK_UN);
  state_ = LockStateNone;
  return r;
}

int flockhelper::Close() {
  if (fd_ < 0) return -1;
  int r = SafeClose(fd_);
  fd_ = -1;
  state_ = LockStateNone;
  return r;
}

namespace {

std::string PostponeRunsPath() { return KeptDirPath<GetPostponeRunsDir>(); }

}  // namespace

void MakePostponeRunLock(SharedLock& lock, const std::string& name, uint32_t number) {
  std::string dir = PostponeRunsPath();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  lock = std::make_shared<flockhelper>(dir + name + std::to_string(number));
}

int LockPostponeRun(const SharedLock& lock) { return lock->LockExclusive(true); }

// The test is a real attempt: after false this helper holds the lock exclusively, until it
// unlocks, closes or is destroyed.
bool IsPostponeRunLocked(const SharedLock& lock) { return lock->TryLockExclusive() != 0; }

}  // namespace Scheduler
