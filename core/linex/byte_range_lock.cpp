/*
 * Gives each descriptor its own byte-range locks on top of fcntl record locks, which the system
 * keeps per process and drops when the process closes any descriptor of the file. GetDescriptor
 * registers a descriptor with the object shared by all descriptors of the same file,
 * LinuxExRangeLock looks it up there, and LinuxExClose gives its regions back. A lock is first
 * settled among the descriptors of this process in the shared object's region map, and only then
 * requested from the system. A descriptor closed while others still hold regions is parked open
 * and may serve a later GetDescriptor. CacheMutex is taken before a file's Mutex, never after it.
 */
#include "core/linex/byte_range_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/common/safe_assert.h"
#include "core/safe_close/safe_close.h"

namespace {

constexpr const char* kModule = "core/linex/filelock";
// The largest signed 64-bit offset. With a start of 0 it is also the length that stands for the
// whole file.
constexpr int64_t kMaxOffset = 0x7FFFFFFFFFFFFFFF;
constexpr long kCifsMagic = 0xFF534D42;

// Broken invariants of the lock layer are reported as safe assertions of
// this module; the caller carries on with its fallback.
void ReportBrokenInvariant(const char* expression, int line) {
  // Reporting may change errno, and callers still have to return the failure they were handling.
  int saved = errno;
  Common::SafeAssertFailed(expression, kModule, line);
  errno = saved;
}
// Evaluates the condition once and continues after a failure, so code that cannot run with a
// broken invariant needs its own check as well, as RemoveRegionLock has for a missing region.
#define LOCK_ASSERT(condition) \
  ((condition) ? (void)0 : ReportBrokenInvariant(#condition, __LINE__))

// ---- tracing (LX_SUPP_LOG) ----

int TraceLevel() {
  // The environment is read once, at the first call; later changes have no effect. Unset or empty
  // gives 0, "1" gives 1, and "full" gives 2 because only the first letter counts.
  static const int level = [] {
    const char* value = std::getenv("LX_SUPP_LOG");
    if (value == nullptr || *value == 0) return 0;
    return (value[0] == 'F' || value[0] == 'f') ? 2 : 1;
  }();
  return level;
}

std::string GetThreadIdText() { return std::to_string(static_cast<long>(syscall(SYS_gettid))); }

std::string GetFdName(int fd) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char buffer[4096];
  // readlink does not terminate its result, so one byte of the buffer is kept back for the zero.
  ssize_t length = readlink(link, buffer, sizeof(buffer) - 1);
  if (length < 0) return "(invalid fd)";
  buffer[length] = 0;
  return buffer;
}

void TracePrefix(const char* name) {
  std::fprintf(stderr, "%llu:[%d:%s] %s:", static_cast<unsigned long long>(time(nullptr)), getpid(),
               GetThreadIdText().c_str(), name);
}

// Entry line, written at level 2.
void TraceCall(const char* name, int fd) {
  if (TraceLevel() < 2) return;
  int saved = errno;
  TracePrefix(name);
  std::fprintf(stderr, "called with fd = %d, name = %s\n", fd, GetFdName(fd).c_str());
  errno = saved;
}

// Failure line, written at level 1 and above; errno is the failure's.
void TraceFailure(const char* name, int site, int fd) {
  if (TraceLevel() < 1) return;
  // errno is taken before anything is printed, since the output calls may overwrite the value that
  // is to be reported.
  int saved = errno;
  TracePrefix(name);
  std::fprintf(stderr, "Line = %d, Error = %d, name = %s\n", site, saved, GetFdName(fd).c_str());
  errno = saved;
}

// Sets errno before tracing because TraceFailure prints it, and again afterwards for the caller.
// The site number appears only in the trace line. Returning -1 lets callers write "return
// Fail(...)".
int Fail(const char* name, int site, int fd, int error_number) {
  errno = error_number;
  TraceFailure(name, site, fd);
  errno = error_number;
  return -1;
}

const char* FlockTypeName(short type) {
  switch (type) {
    case F_RDLCK: return "F_RDLCK";
    case F_WRLCK: return "F_WRLCK";
    case F_UNLCK: return "F_UNLCK";
    default: return "Unknown";
  }
}

const char* WhenceName(short whence) {
  switch (whence) {
    case SEEK_SET: return "SEEK_SET";
    case SEEK_CUR: return "SEEK_CUR";
    case SEEK_END: return "SEEK_END";
    default: return "Unknown";
  }
}

// ---- regions ----

enum LockType { LOCK_NONE = 0, LOCK_SHARED = 1, LOCK_EXCLUSIVE = 2 };

const char* LockTypeName(LockType type) {
  switch (type) {
    case LOCK_NONE: return "LOCK_NONE";
    case LOCK_SHARED: return "LOCK_SHARED";
    case LOCK_EXCLUSIVE: return "LOCK_EXCLUSIVE";
    default: return "Unknown";
  }
}

// A half-open range [Start, Start + Len) together with the descriptor that holds it. RangeLockImpl
// keeps Start + Len within kMaxOffset, so End() cannot overflow for the regions it passes on.
struct FileRegion {
  int64_t Start;
  int64_t Len;
  int OwnerFd;

  FileRegion(int64_t start, int64_t len, int owner_fd = -1) : Start(start), Len(len), OwnerFd(owner_fd) {
    LOCK_ASSERT(start >= 0);
    LOCK_ASSERT(len >= 0);
    LOCK_ASSERT(owner_fd >= -1);
  }
  int64_t End() const { return Start + Len; }
  // Ranges that only touch do not overlap: for [0, 10) and [10, 20) the second test is 10 < 10,
  // which fails.
  bool Overlaps(const FileRegion& other) const { return Start < other.End() && other.Start < End(); }
  // Start comes first, so a walk over the map can stop at the first region beginning at or after
  // the end of the wanted range. OwnerFd is part of the key, so two descriptors sharing the same
  // range have separate entries and counts.
  bool operator<(const FileRegion& other) const {
    if (Start != other.Start) return Start < other.Start;
    if (Len != other.Len) return Len < other.Len;
    return OwnerFd < other.OwnerFd;
  }
};

// LOCK_NONE marks an entry that the map has just created; AddRegionLock gives it its type at once.
// LockCount is the number of nested shared locks of one descriptor on exactly this range.
struct RegionState {
  LockType Type = LOCK_NONE;
  uint32_t LockCount = 0;
};

// Condition and Granted point to local variables of the waiting LockRegion call. They stay valid
// because that call returns only after RemoveRegionLock has granted the request and taken this
// entry out of the queue.
struct LockWaiter {
  FileRegion Region;
  LockType Type;
  std::condition_variable_any* Condition;
  bool* Granted;
};

using RegionMap = std::map<FileRegion, RegionState>;

// The lock state of one file, shared by its registered descriptors. Mutex guards ParkedFds,
// Regions and Waiters, while RefCount is changed under LockState's CacheMutex. Overlapping regions
// are always shared ones, because CanLock refuses any other overlap.
class FileObject {
 public:
  virtual ~FileObject() {
    LOCK_ASSERT(RefCount == 0);
    CloseFds();
  }
  // The system lock of a region; the record-lock form.
  virtual int SysLockOp(int fd, int64_t start, int64_t len, LockType type, bool wait);
  // Releases the system lock of a region about to leave Regions.
  virtual void DoUnlockRegion(int owner_fd, int64_t start, int64_t len) = 0;

  void CloseFds();
  bool CanLock(const FileRegion& region, LockType type) const;
  void AddRegionLock(const FileRegion& region, LockType type);
  void RemoveRegionLock(const FileRegion& region);

  // Recursive: closing a descriptor releases its regions while holding it.
  std::recursive_mutex Mutex;
  // Descriptors closed by their owners but kept open, one queue for each access mode as numbered
  // by AccessIndex. They are not counted in RefCount.
  std::deque<int> ParkedFds[3];
  RegionMap Regions;
  std::deque<LockWaiter> Waiters;
  int32_t RefCount = 0;
};

int FileObject::SysLockOp(int fd, int64_t start, int64_t len, LockType type, bool wait) {
  TraceCall("SysLockOp", fd);
  struct flock64 request = {};
  request.l_type = type == LOCK_SHARED ? F_RDLCK : type == LOCK_EXCLUSIVE ? F_WRLCK : F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  // In fcntl a length of 0 reaches to the end of the file however far it grows, so the whole-file
  // region is passed on in that form.
  request.l_len = (start == 0 && len == kMaxOffset) ? 0 : len;
  if (TraceLevel() >= 2) {
    TracePrefix("DumpFlockStruct");
    std::fprintf(stderr, "%s: LockType %s, whence %s, start %llu, len %llu\n", "calling fcntl for ",
                 FlockTypeName(request.l_type), WhenceName(request.l_whence),
                 static_cast<unsigned long long>(request.l_start), static_cast<unsigned long long>(request.l_len));
  }
  // The system sees one owner, the process, so this call conflicts only with other processes.
  // Conflicts between descriptors of this process must already have been settled through Regions.
  int result = fcntl(fd, wait ? F_SETLKW64 : F_SETLK64, &request);
  if (result == -1) {
    int saved = errno;
    // F_GETLK64 overwrites its argument with the lock that stands in the way, so it works on a
    // copy. The answer is only traced, and the errno of the failed request is restored afterwards.
    struct flock64 probe = request;
    if (fcntl(fd, F_GETLK64, &probe) == 0 && TraceLevel() >= 2) {
      TracePrefix("DumpFlockStructPid");
      std::fprintf(stderr, "%s: LockType %s, whence %s, start %llu, len %llu, pid %llu\n", "Lock err, busy lock ",
                   FlockTypeName(probe.l_type), WhenceName(probe.l_whence),
                   static_cast<unsigned long long>(probe.l_start), static_cast<unsigned long long>(probe.l_len),
                   static_cast<unsigned long long>(probe.l_pid));
    }
    errno = saved;
  }
  return result;
}

// Closes the parked descriptors. On a file with record locks this drops all those of the process,
// so CloseImpl calls it only when Regions is empty.
void FileObject::CloseFds() {
  for (auto& queue : ParkedFds) {
    while (!queue.empty()) {
      int fd = queue.front();
      queue.pop_front();
      TraceCall("CloseFds", fd);
      int res = SafeClose(fd);
      LOCK_ASSERT(res == 0);
    }
  }
}

bool FileObject::CanLock(const FileRegion& region, LockType type) const {
  LOCK_ASSERT(region.Start >= 0);
  LOCK_ASSERT(region.Len > 0);
  LOCK_ASSERT(region.OwnerFd >= 0);
  LOCK_ASSERT(type != LOCK_NONE);
  // Every overlapping entry takes part, also one that begins well before
  // the range (shared regions of different descriptors may nest). The
  // owner plays no part: a descriptor's own exclusive region blocks it too.
  for (const auto& [held, state] : Regions) {
    // Regions is ordered by Start, so no later entry can overlap either.
    if (held.Start >= region.End()) break;
    if (!held.Overlaps(region)) continue;
    // With a shared region [0, 100) held, a shared request for [50, 60) passes and an exclusive
    // one is refused.
    if (type == LOCK_EXCLUSIVE || state.Type != LOCK_SHARED) return false;
  }
  return true;
}

// The caller must have had a yes from CanLock under the same hold of Mutex. A descriptor locking
// [0, 10) shared twice gets one entry with LockCount 2; an exclusive region cannot be repeated,
// since it blocks its own owner too.
void FileObject::AddRegionLock(const FileRegion& region, LockType type) {
  RegionState& st = Regions[region];
  if (st.Type != LOCK_NONE) {
    LOCK_ASSERT(st.Type == LOCK_SHARED && type == LOCK_SHARED);
    ++st.LockCount;
    return;
  }
  LOCK_ASSERT(st.LockCount == 0);
  st.LockCount = 1;
  st.Type = type;
}

// Removes the whole entry, so the count must be down to 1. The system lock must have been released
// before, or never obtained, because a waiter granted here may own the same bytes from now on.
void FileObject::RemoveRegionLock(const FileRegion& region) {
  auto it = Regions.find(region);
  LOCK_ASSERT(it != Regions.end());
  if (it == Regions.end()) return;
  LOCK_ASSERT(it->second.Type != LOCK_NONE);
  LOCK_ASSERT(it->second.LockCount == 1);
  Regions.erase(it);
  // Every waiter that the removal made compatible is granted, in queue
  // order: a release may free the way for several shared requests at once.
  for (auto w = Waiters.begin(); w != Waiters.end();) {
    if (CanLock(w->Region, w->Type)) {
      // The region is entered on the waiter's behalf before the next waiter is tested, so later
      // tests see it. With shared, exclusive, shared queued for one free range, both shared
      // requests are granted and the exclusive one stays queued.
      AddRegionLock(w->Region, w->Type);
      *w->Granted = true;
      // Mutex is still held, so the waiter cannot return and destroy its condition variable before
      // this call is done.
      w->Condition->notify_one();
      w = Waiters.erase(w);
    } else {
      ++w;
    }
  }
}

// Record locks that must keep every byte another region still covers.
class PosixFileObject : public FileObject {
 public:
  void DoUnlockRegion(int owner_fd, int64_t start, int64_t len) override;
};

// Unlocking the full range would also free bytes that other shared regions need, since the system
// keeps one lock per byte for the process. Releasing [0, 100) while [20, 40) and [30, 60) are held
// therefore unlocks only [0, 20) and [60, 100).
void PosixFileObject::DoUnlockRegion(int owner_fd, int64_t start, int64_t len) {
  TraceCall("DoUnlockRegion", owner_fd);
  const FileRegion self(start, len, owner_fd);
  // The covered parts of [start, start + len), in order; what is left
  // between them is released.
  std::map<int64_t, int64_t> covered;  // start -> end
  for (const auto& [held, state] : Regions) {
    if (held.Start >= self.End()) break;
    // The region being released is still in Regions and must not count as cover for itself.
    if (!held.Overlaps(self) || (held.Start == start && held.Len == len && held.OwnerFd == owner_fd)) continue;
    LOCK_ASSERT(state.Type == LOCK_SHARED);
    LOCK_ASSERT(state.LockCount >= 1);
    int64_t from = std::max(held.Start, start);
    int64_t to = std::min(held.End(), self.End());
    auto found = covered.find(from);
    // Of several regions clipped to the same start, the one reaching furthest decides.
    if (found == covered.end() || found->second < to) covered[from] = to;
  }
  int64_t cursor = start;
  for (const auto& [from, to] : covered) {
    if (from > cursor) {
      int res = SysLockOp(owner_fd, cursor, from - cursor, LOCK_NONE, false);
      LOCK_ASSERT(res == 0);
    }
    // The cursor never moves back: a region nested in an earlier one, such as [30, 40) after [20,
    // 60), leaves it at 60.
    cursor = std::max(cursor, to);
  }
  if (cursor < self.End()) {
    int64_t rest = self.End() - cursor;
    int res = SysLockOp(owner_fd, cursor, rest, LOCK_NONE, false);
    LOCK_ASSERT(res == 0);
  }
}

// CIFS mounts made by the system itself: record locks, released exactly.
class WindowsFileObject : public FileObject {
 public:
  void DoUnlockRegion(int owner_fd, int64_t start, int64_t len) override {
    int res = SysLockOp(owner_fd, start, len, LOCK_NONE, false);
    LOCK_ASSERT(res == 0);
  }
};

// Other CIFS mounts: only whole-file flock works there.
class WindowsFileObjectNoRanges : public WindowsFileObject {
 public:
  int SysLockOp(int fd, int64_t start, int64_t len, LockType type, bool wait) override {
    // RangeLockImpl turns start 0 and length 0 into exactly this whole-file pair. Any other range
    // fails with EOPNOTSUPP, and LockRegion then takes the region out of Regions again.
    if (start != 0 || len != kMaxOffset) {
      if (TraceLevel() >= 2) {
        TracePrefix("SysLockOp");
        std::fprintf(stderr, "Lock %s not supp name='%s', fd=%d, start=%llu, len=%llu, wait=%d\n",
                     LockTypeName(type), GetFdName(fd).c_str(), fd, static_cast<unsigned long long>(start),
                     static_cast<unsigned long long>(len), wait ? 1 : 0);
      }
      errno = EOPNOTSUPP;
      return -1;
    }
    int operation = type == LOCK_NONE ? LOCK_UN : type == LOCK_SHARED ? LOCK_SH : LOCK_EX;
    if (!wait) operation |= LOCK_NB;
    return flock(fd, operation);
  }
};

// ---- process-wide state ----

struct FileKey {
  unsigned char FsId[8];
  uint64_t Device;
  uint64_t Inode;
  uint32_t FsType;

  bool operator<(const FileKey& other) const {
    int c = std::memcmp(FsId, other.FsId, sizeof(FsId));
    if (c != 0) return c < 0;
    if (Device != other.Device) return Device < other.Device;
    return Inode < other.Inode;
  }
};

// A null fs leaves the file-system part zero, and device and inode alone then tell files apart.
FileKey MakeKey(const struct stat64& st, const struct statfs64* fs) {
  FileKey key = {};
  if (fs != nullptr) {
    static_assert(sizeof(fs->f_fsid) == sizeof(key.FsId));
    std::memcpy(key.FsId, &fs->f_fsid, sizeof(key.FsId));
    key.FsType = static_cast<uint32_t>(fs->f_type);
  }
  key.Device = st.st_dev;
  key.Inode = st.st_ino;
  return key;
}

struct DescriptorEntry {
  int Flags = 0;
  FileObject* File = nullptr;
};

// CacheMutex guards both maps and the reference counts of the file objects. FileObjectCache owns
// the objects; the pointers in DescriptorTable stay valid because an object is erased only when
// its RefCount is 0.
struct LockState {
  std::mutex CacheMutex;
  std::map<FileKey, std::unique_ptr<FileObject>> FileObjectCache;
  std::map<int, DescriptorEntry> DescriptorTable;
};

// Created on first use and never freed: descriptors may be closed from
// static destructors of other modules.
LockState& State() {
  static LockState* state = new LockState;
  return *state;
}

// Index into ParkedFds. A parked descriptor can only replace one of the same access mode, so the
// three modes are kept apart.
int AccessIndex(int flags) {
  int access = flags & O_ACCMODE;
  if (access == O_RDWR) return 2;
  if (access == O_WRONLY) return 1;
  return 0;
}

// Accepts the 14-character prefix plus exactly six more characters, ending the path or followed by
// a slash: "/tmp/.mnt_net_abc123/x" matches, "/tmp/.mnt_net_abc1234" does not. The length test
// comes first so that path[20] lies within the string or on its terminating zero.
bool IsSystemNetMount(const char* path) {
  static const char kPrefix[] = "/tmp/.mnt_net_";
  size_t length = std::strlen(path);
  return length >= 20 && std::strncmp(path, kPrefix, sizeof(kPrefix) - 1) == 0 &&
         (path[20] == 0 || path[20] == '/');
}

// ---- per-file operations ----

int LockRegion(FileObject* fo, int owner_fd, int64_t start, int64_t len, LockType type, bool wait) {
  TraceCall("LockRegion", owner_fd);
  const FileRegion region(start, len, owner_fd);
  std::unique_lock<std::recursive_mutex> lock(fo->Mutex);
  if (!fo->CanLock(region, type)) {
    if (!wait) return Fail("LockRegion", 472, owner_fd, EAGAIN);
    std::condition_variable_any condition;
    bool granted = false;
    LOCK_ASSERT(region.Len > 0);
    LOCK_ASSERT(type != LOCK_NONE);
    fo->Waiters.push_back(LockWaiter{region, type, &condition, &granted});
    // The thread that grants the request also enters the region, so both branches arrive below
    // with it in Regions. The flag guards against spurious wakeups.
    condition.wait(lock, [&] { return granted; });
  } else {
    fo->AddRegionLock(region, type);
  }
  auto it = fo->Regions.find(region);
  LOCK_ASSERT(it != fo->Regions.end() && it->second.Type != LOCK_NONE);
  // A nested shared level needs no system call of its own; UnlockRegion likewise makes none until
  // the last level goes.
  if (it != fo->Regions.end() && it->second.LockCount >= 2) return 0;
  if (wait) {
    // Another process may hold the lock for long, so Mutex is released and other descriptors can
    // go on using the file. The region stays in Regions meanwhile and keeps conflicting requests
    // of this process out.
    lock.unlock();
    int result = fo->SysLockOp(owner_fd, start, len, type, true);
    if (result != 0) {
      int saved = errno;
      lock.lock();
      fo->RemoveRegionLock(region);
      errno = saved;
      TraceFailure("LockRegion", 522, owner_fd);
    }
    return result;
  }
  int result = fo->SysLockOp(owner_fd, start, len, type, false);
  if (result != 0) {
    int saved = errno;
    // Undoes the reservation, which may grant waiters, so errno is saved around it.
    fo->RemoveRegionLock(region);
    errno = saved;
    TraceFailure("LockRegion", 509, owner_fd);
  }
  return result;
}

// `all_levels`: a closing descriptor gives up every nested level at once.
int UnlockRegion(FileObject* fo, int owner_fd, int64_t start, int64_t len, bool all_levels = false) {
  TraceCall("UnlockRegion", owner_fd);
  std::lock_guard<std::recursive_mutex> lock(fo->Mutex);
  const FileRegion region(start, len, owner_fd);
  auto it = fo->Regions.find(region);
  if (it == fo->Regions.end()) return Fail("UnlockRegion", 536, owner_fd, EINVAL);
  LOCK_ASSERT(it->second.LockCount > 0);
  LOCK_ASSERT(it->second.Type != LOCK_NONE);
  if (it->second.LockCount == 1 || all_levels) {
    // RemoveRegionLock expects a count of 1, also when a closing descriptor drops several levels
    // together.
    it->second.LockCount = 1;
    // The system lock goes first, while Regions holds no newly granted waiters. After
    // RemoveRegionLock an exclusive waiter could own these bytes, and DoUnlockRegion would take
    // them for covered.
    fo->DoUnlockRegion(owner_fd, start, len);
    fo->RemoveRegionLock(region);
  } else {
    --it->second.LockCount;
  }
  return 0;
}

// The caller holds CacheMutex. Flags are kept because CloseImpl needs the access mode to choose
// the parking queue.
void RegisterDescriptor(LockState& state, int fd, int flags, FileObject* fo) {
  DescriptorEntry& entry = state.DescriptorTable[fd];
  entry.Flags = flags;
  entry.File = fo;
  LOCK_ASSERT(entry.File != nullptr);
  ++fo->RefCount;
}

int GetDescriptorImpl(const char* path, int flags, int mode) {
  LockState& state = State();
  // A parked descriptor keeps the flags it was opened with; a request that
  // must create, truncate or append gets a descriptor of its own.
  if ((flags & (O_CREAT | O_EXCL | O_TRUNC | O_APPEND)) == 0) {
    // The file is identified without being opened, because closing a descriptor opened just for
    // this would drop the record locks this process holds on it.
    struct stat64 st;
    if (stat64(path, &st) == -1) return -1;
    struct statfs64 fs;
    bool have_fs = statfs64(path, &fs) == 0;
    FileKey key = MakeKey(st, have_fs ? &fs : nullptr);
    std::lock_guard<std::mutex> cache_lock(state.CacheMutex);
    auto found = state.FileObjectCache.find(key);
    if (found != state.FileObjectCache.end()) {
      FileObject* fo = found->second.get();
      std::lock_guard<std::recursive_mutex> file_lock(fo->Mutex);
      auto& queue = fo->ParkedFds[AccessIndex(flags)];
      // A descriptor in append mode (opened so, or switched later) would
      // send every write of the new owner to the end of the file: it stays
      // parked and the request gets a descriptor of its own.
      auto usable = queue.begin();
      while (usable != queue.end() && (fcntl(*usable, F_GETFL) & O_APPEND) != 0) ++usable;
      // A failing fcntl returns -1, in which the O_APPEND bit is set, so such a descriptor is
      // passed over as well.
      if (usable != queue.end()) {
        int fd = *usable;
        queue.erase(usable);
        LOCK_ASSERT(fd >= 0);
        // The parked descriptor still has its previous owner's position, while the new owner
        // expects to start at 0 as after open.
        off64_t res = lseek64(fd, 0, SEEK_SET);
        LOCK_ASSERT(res == 0);
        RegisterDescriptor(state, fd, flags, fo);
        return fd;
      }
    }
  }
  int fd = open64(path, flags, mode);
  if (fd == -1) return -1;
  // The key is built again from the open descriptor, since the path may have come to name another
  // file after the first look.
  struct stat64 st;
  if (fstat64(fd, &st) == -1) {
    int saved = errno;
    LOCK_ASSERT(false);
    errno = saved;
    TraceFailure("GetDescriptor", 921, fd);
    SafeClose(fd);
    errno = saved;
    return -1;
  }
  struct statfs64 fs;
  bool have_fs = fstatfs64(fd, &fs) == 0;
  FileKey key = MakeKey(st, have_fs ? &fs : nullptr);
  std::lock_guard<std::mutex> cache_lock(state.CacheMutex);
  // Creates an empty slot for a file not seen before. An existing object keeps the class chosen at
  // its first opening, whatever path is used now.
  auto& slot = state.FileObjectCache[key];
  if (!slot) {
    // fs has been filled in only when have_fs is true, so that test must come first.
    if (have_fs && fs.f_type == kCifsMagic) {
      LOCK_ASSERT(path[0] == '/');
      if (IsSystemNetMount(path))
        slot = std::make_unique<WindowsFileObject>();
      else
        slot = std::make_unique<WindowsFileObjectNoRanges>();
    } else {
      slot = std::make_unique<PosixFileObject>();
    }
  }
  RegisterDescriptor(state, fd, flags, slot.get());
  return fd;
}

// Checks the request and turns it into a region before any lock is touched. Only offsets counted
// from the file start are accepted, so the descriptor's current position plays no part.
int RangeLockImpl(int fd, int cmd, struct flock64* lock) {
  if (lock == nullptr) return Fail("LinuxExRangeLock", 1106, fd, EFAULT);
  if (lock->l_whence != SEEK_SET || (cmd != F_SETLK64 && cmd != F_SETLKW64))
    return Fail("LinuxExRangeLock", 1114, fd, EOPNOTSUPP);
  if (lock->l_start < 0) return Fail("LinuxExRangeLock", 1122, fd, EINVAL);
  int64_t start = lock->l_start;
  int64_t len = lock->l_len;
  if (len == 0) {
    // A length of 0 means up to the end: start 100 gives kMaxOffset - 100, so the region ends
    // exactly at kMaxOffset. An unlock request with 0 is converted the same way and finds the same
    // region.
    len = kMaxOffset - start;
    if (len == 0) return Fail("LinuxExRangeLock", 1130, fd, EINVAL);
  }
  // A region must end at the largest offset at the latest: its end is
  // computed in signed 64 bits everywhere below.
  if (len < 0 || len > kMaxOffset - start) return Fail("LinuxExRangeLock", 1130, fd, EINVAL);
  LockType type = lock->l_type == F_RDLCK ? LOCK_SHARED : lock->l_type == F_WRLCK ? LOCK_EXCLUSIVE : LOCK_NONE;

  TraceCall("DoLockOp", fd);
  LockState& state = State();
  std::unique_lock<std::mutex> cache_lock(state.CacheMutex);
  TraceCall("GetFileObject", fd);
  auto found = state.DescriptorTable.find(fd);
  // Only descriptors registered by GetDescriptor are known here; others fail with EBADF.
  if (found == state.DescriptorTable.end() || found->second.File == nullptr)
    return Fail("DoLockOp", 1000, fd, EBADF);
  FileObject* fo = found->second.File;
  if (type == LOCK_NONE) return UnlockRegion(fo, fd, start, len);
  if (cmd == F_SETLKW64) {
    // A waiting request never blocks the whole layer; the file object
    // stays alive because this descriptor is still counted.
    cache_lock.unlock();
    return LockRegion(fo, fd, start, len, type, true);
  }
  return LockRegion(fo, fd, start, len, type, false);
}

// Gives up all regions of the descriptor, then closes or parks it. CacheMutex is held to the end:
// once closed, the number may be handed out again by open64, and its new registration must wait
// until the old table entry is erased.
int CloseImpl(int fd) {
  LockState& state = State();
  std::lock_guard<std::mutex> cache_lock(state.CacheMutex);
  auto found = state.DescriptorTable.find(fd);
  if (found == state.DescriptorTable.end() || found->second.File == nullptr)
    return Fail("ReleaseDescriptor", 976, fd, EBADF);
  FileObject* fo = found->second.File;
  int flags = found->second.Flags;
  {
    std::lock_guard<std::recursive_mutex> file_lock(fo->Mutex);
    LOCK_ASSERT(fo->RefCount > 0);
    // OwnerFd is the last part of the key, so this descriptor's regions are scattered over the map
    // and the whole map is walked.
    for (auto it = fo->Regions.begin(); it != fo->Regions.end();) {
      if (it->first.OwnerFd != fd) {
        ++it;
        continue;
      }
      // A copy, because UnlockRegion erases the entry the iterator stands on. upper_bound then
      // continues from the copy's place in the order, also when waiters have been granted new
      // regions.
      FileRegion region = it->first;
      int res = UnlockRegion(fo, fd, region.Start, region.Len, true);
      LOCK_ASSERT(res == 0);
      it = fo->Regions.upper_bound(region);
    }
    if (!fo->Regions.empty()) {
      // Closing would drop the locks other descriptors of this process
      // hold on the file: keep it open until they are gone.
      LOCK_ASSERT(fo->RefCount > 1);
      fo->ParkedFds[AccessIndex(flags)].push_back(fd);
    } else {
      // With no regions left there is nothing to lose, so the parked descriptors are closed along
      // with this one.
      fo->CloseFds();
      TraceCall("ReleaseDescriptor", fd);
      int res = SafeClose(fd);
      LOCK_ASSERT(res == 0);
    }
    --fo->RefCount;
  }
  // Done after file_lock has ended, because erasing the entry destroys the object together with
  // its Mutex. The table entry holds no key, so the object is searched by address.
  if (fo->RefCount == 0) {
    for (auto it = state.FileObjectCache.begin(); it != state.FileObjectCache.end(); ++it) {
      if (it->second.get() == fo) {
        state.FileObjectCache.erase(it);
        break;
      }
    }
  }
  state.DescriptorTable.erase(fd);
  return 0;
}

}  // namespace

// Returns a descriptor or -1 with errno set, like open; running out of memory becomes ENOMEM
// instead of an exception. Descriptors obtained here are to be closed with LinuxExClose, which
// keeps the locks of the others.
int GetDescriptor(const char* path, int flags, int mode) {
  try {
    return GetDescriptorImpl(path, flags, mode);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

int LinuxExRangeLock(int fd, int cmd, struct flock64* lock) {
  TraceCall("LinuxExRangeLock", fd);
  try {
    return RangeLockImpl(fd, cmd, lock);
  } catch (const std::bad_alloc&) {
    return Fail("LinuxExRangeLock", 1147, fd, ENOMEM);
  }
}

// Returns 0 also when the descriptor was only parked. The number then remains open in the process
// but no longer belongs to the caller, and LinuxExRangeLock rejects it until GetDescriptor hands
// it out again.
int LinuxExClose(int fd) {
  TraceCall("LinuxExClose", fd);
  try {
    return CloseImpl(fd);
  } catch (const std::bad_alloc&) {
    return Fail("LinuxExClose", 1093, fd, ENOMEM);
  }
}
