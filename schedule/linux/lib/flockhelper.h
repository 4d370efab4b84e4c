// A whole-file lock on a lock file through flock(2). The lock file and any
// missing directories of its path are created on first use (directories
// 0770, files 0660, less the umask), unless the helper is told to lock only
// a file that exists; the lock is released when the helper unlocks, closes
// or goes away. Locks belong to the open file, so two helpers of one
// process on one path exclude each other as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/common/non_copyable.h"

namespace Scheduler {

inline constexpr int32_t LockStateNone = 0;
inline constexpr int32_t LockStateShared = 1;
inline constexpr int32_t LockStateExclusive = 2;

class flockhelper : public Common::NonCopyable {
 public:
  // `create` false: a missing file is not made and locking it fails with
  // ENOENT (or ENOTDIR), so that a lock never brings back a file another
  // process removed.
  explicit flockhelper(std::string path, bool create = true) : path_(std::move(path)), create_(create) {}
  virtual ~flockhelper();

  // 0 when the lock is held afterwards, else the errno of the failing step.
  // Asking for the other state converts the lock.
  virtual int LockShared(bool wait);
  virtual int LockExclusive(bool wait);
  // Without waiting: a lock held elsewhere gives EWOULDBLOCK.
  virtual int TryLockShared();
  virtual int TryLockExclusive();
  // The flock result, or -1 when the file is not open.
  virtual int Unlock();
  // The close result, or -1 when the file is not open.
  virtual int Close();
  virtual int GetFd() const { return fd_; }
  virtual int32_t GetLockState() const { return state_; }

  const std::string& Path() const { return path_; }
  // Takes over `fd`, which already holds the lock `state` on the file now
  // at the path (a replacement), and closes the old descriptor.
  void Adopt(int fd, int32_t state);

 private:
  int Lock(bool wait, bool shared);
  int OpenLockFile();

  int fd_ = -1;
  std::string path_;
  int32_t state_ = LockStateNone;
  bool create_;
};

using SharedLock = std::shared_ptr<flockhelper>;

// Makes every missing directory of `path` up to its last "/" (0770 less
// the umask), as a lock on `path` would; a non-directory standing in the
// way is removed first. 0 or the errno of the failing step.
int MakeLockPathDirectories(const std::string& path);

// Locks of postponed runs: waitdata/postpone_runs/<name><number>.
void MakePostponeRunLock(SharedLock& lock, const std::string& name, uint32_t number);
int LockPostponeRun(const SharedLock& lock);
// True when the lock is held elsewhere or cannot be opened.
bool IsPostponeRunLocked(const SharedLock& lock);

}  // namespace Scheduler
