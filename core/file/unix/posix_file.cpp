/*
 * Carries out file operations on one descriptor that a posix_file owns until its destructor closes
 * it. Open fetches the descriptor, marks it close-on-exec, locks the whole file unless in
 * range-lock mode, and only then carries out a truncation it has held back. Later failures land in
 * the inherited error state; reading, writing, flushing, truncating, locking and IOCTL do nothing
 * while an error is pending, but seeking still moves the position.
 */
#include "core/file/unix/posix_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/safe_assert.h"
#include "core/file/unix/file_error.h"
#include "core/linex/byte_range_lock.h"

namespace {

// Sites whose numbers are fixed; the others are 1000 + their source line.
constexpr uint32_t kLineLock = 197;
constexpr uint32_t kLineRead = 343;
constexpr uint32_t kLineWrite = 374;
constexpr uint32_t kLineFlush = 393;
constexpr uint32_t kLineSeek = 401;
constexpr uint32_t kLineSeekEnd = 433;
constexpr uint32_t kLineTruncate = 442;
constexpr uint32_t kLineOpenDescriptor = 679;
constexpr uint32_t kLineOpenCloexec = 705;
constexpr uint32_t kLineOpenLock = 716;
constexpr uint32_t kLineOpenTruncate = 730;

#define POSIX_SITE(function) kPosixFileModule.Site(function, 1000 + __LINE__)

// Writing past the file-size limit must fail with EFBIG instead of ending
// the process; set once, on the first open for writing.
bool g_sigxfsz_ignored = false;

timeval ToTimeval(int64_t milliseconds) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return tv;
}

}  // namespace

posix_file* posix_file::Open(const std::string& path, int flags, bool range_lock_mode, mode_t mode,
                             Common::Error& error) {
  error = Common::Error();
  bool truncate_after_lock = false;
  // O_TRUNC would empty the file at open, before the lock shows whether another holder is using
  // it. The flag is taken out and Truncate(0) follows once the lock is held; in range-lock mode
  // there is no such lock and the flag passes through.
  if (!range_lock_mode && (flags & O_TRUNC) != 0) {
    flags &= ~O_TRUNC;
    truncate_after_lock = true;
  }
  int access = flags & O_ACCMODE;
  bool writing = access == O_WRONLY || access == O_RDWR;
  if (writing && !g_sigxfsz_ignored) {
    signal(SIGXFSZ, SIG_IGN);
    g_sigxfsz_ignored = true;
  }
  int fd = GetDescriptor(path.c_str(), flags, static_cast<int>(mode));
  if (fd == -1) {
    error = MakeFileError(kPosixFileModule.Site("Open", kLineOpenDescriptor), kFileOpenError, path.c_str());
    return nullptr;
  }
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
    error = MakeFileError(kPosixFileModule.Site("Open", kLineOpenCloexec), kFileOpenError, path.c_str());
    LinuxExClose(fd);
    return nullptr;
  }
  if (!range_lock_mode) {
    struct flock64 lock = {};
    // l_start and l_len stay zero, which covers the whole file however far it grows. F_SETLK64
    // does not wait, so a conflicting lock makes Open fail at once, as kFileAccessDenied with the
    // lock error as its cause.
    lock.l_type = writing ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (LinuxExRangeLock(fd, F_SETLK64, &lock) == -1) {
      Common::Error cause = MakeFileError(kPosixFileModule.Site("DoLockFileHandle", kLineLock), kFileLockFailed);
      error = MakeFileCodeError(kPosixFileModule.Site("Open", kLineOpenLock), kFileAccessDenied);
      error.SetCause(cause);
      LinuxExClose(fd);
      return nullptr;
    }
  }
  // From here the object owns fd: on a failed truncation, deleting it closes the descriptor.
  auto* file = new posix_file(fd, range_lock_mode);
  if (truncate_after_lock) {
    file->Truncate(0);
    if (file->Bad()) {
      Common::Error cause = file->TakeLastError();
      error = MakeFileError(kPosixFileModule.Site("Open", kLineOpenTruncate), kFileOpenError, path.c_str());
      error.SetCause(cause);
      delete file;
      return nullptr;
    }
  }
  return file;
}

posix_file::~posix_file() { LinuxExClose(fd_); }

// Loops over short reads, so fewer bytes than asked for mean the end of the file or an error.
// Bytes read before an error stay counted in done.
void posix_file::Read(void* buffer, uint32_t size, uint32_t& done) {
  done = 0;
  if (Bad() || size == 0) return;
  auto* out = static_cast<char*>(buffer);
  uint32_t remaining = size;
  while (remaining > 0) {
    ssize_t rr = read(fd_, out, remaining);
    if (rr < 0) {
      SetLastError(MakeFileError(kPosixFileModule.Site("Read", kLineRead), kFileReadError));
      return;
    }
    if (rr == 0) return;
    // remaining is unsigned, and subtracting a larger count would wrap it and keep the loop
    // running past the buffer.
    if (static_cast<size_t>(rr) > remaining) {
      Common::SafeAssertFailed("rr <= Size", kPosixFileModule.path, 1000 + __LINE__);
      rr = remaining;
    }
    out += rr;
    done += static_cast<uint32_t>(rr);
    remaining -= static_cast<uint32_t>(rr);
  }
}

// A caller has to compare done with size, since a full disk is no error here: of 10000 bytes with
// room for 4096, done is 4096 and Bad stays false.
void posix_file::Write(const void* data, uint32_t size, uint32_t& done) {
  done = 0;
  if (Bad() || size == 0) return;
  auto* in = static_cast<const char*>(data);
  uint32_t remaining = size;
  while (remaining > 0) {
    ssize_t rr = write(fd_, in, remaining);
    if (rr < 0) {
      // Out of space or past the size limit: the short count tells the
      // caller, the file itself is fine.
      if (errno == EFBIG || errno == ENOSPC) return;
      SetLastError(MakeFileError(kPosixFileModule.Site("Write", kLineWrite), kFileWriteError));
      return;
    }
    if (rr == 0) return;
    if (static_cast<size_t>(rr) > remaining) {
      Common::SafeAssertFailed("rr <= Size", kPosixFileModule.path, 1000 + __LINE__);
      rr = remaining;
    }
    in += rr;
    done += static_cast<uint32_t>(rr);
    remaining -= static_cast<uint32_t>(rr);
  }
}

void posix_file::Flush() {
  if (Bad()) return;
  if (fsync(fd_) == -1)
    SetLastError(MakeFileError(kPosixFileModule.Site("Flush", kLineFlush), kFileWriteError));
}

// Returns 0 on failure, which is also a valid position, so the result alone does not show whether
// the move worked.
uint64_t posix_file::DoSeek(int64_t offset, int whence) {
  off64_t result = lseek64(fd_, offset, whence);
  if (result == -1) {
    // Positioning keeps working while an error is pending; the first error
    // stays.
    if (!Bad()) SetLastError(MakeFileError(kPosixFileModule.Site("Seek", kLineSeek), kFileSeekError));
    return 0;
  }
  return static_cast<uint64_t>(result);
}

uint64_t posix_file::Seek(uint64_t position) { return DoSeek(static_cast<int64_t>(position), SEEK_SET); }

uint64_t posix_file::SeekCur(int64_t offset) { return DoSeek(offset, SEEK_CUR); }

uint64_t posix_file::SeekEnd(int64_t offset) {
  uint64_t result = DoSeek(offset, SEEK_END);
  if (Bad() && errno == EBADF) {
    struct stat64 st;
    if (fstat64(fd_, &st) == -1) {
      SetLastError(MakeFileError(kPosixFileModule.Site("SeekEnd", kLineSeekEnd), kFileSeekError));
      return 0;
    }
    // Seek does not clear an error, so the one left by DoSeek has to go first. With a size of 100
    // from fstat and an offset of -10, Seek moves to 90.
    SetLastError(Common::Error());
    return Seek(static_cast<uint64_t>(st.st_size + offset));
  }
  return result;
}

void posix_file::Truncate(uint64_t length) {
  if (Bad()) return;
  if (ftruncate64(fd_, static_cast<off64_t>(length)) == -1)
    SetLastError(MakeFileError(kPosixFileModule.Site("Truncate", kLineTruncate), kFileWriteError));
}

// Does nothing on a file that Open locked whole. A length of 0 reaches to the end of the file
// however far it grows. A refused lock leaves its error pending, and a retry does nothing until
// the caller has taken it.
void posix_file::DoLockFileHandle(short type, uint64_t start, uint64_t length, bool wait) {
  if (Bad() || !range_lock_mode_) return;
  struct flock64 lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off64_t>(start);
  lock.l_len = static_cast<off64_t>(length);
  if (LinuxExRangeLock(fd_, wait ? F_SETLKW64 : F_SETLK64, &lock) == -1)
    SetLastError(MakeFileError(kPosixFileModule.Site("DoLockFileHandle", kLineLock), kFileLockFailed));
  else
    SetLastError(Common::Error());
}

void posix_file::LockShared(uint64_t start, uint64_t length, bool wait) {
  DoLockFileHandle(F_RDLCK, start, length, wait);
}

void posix_file::LockExclusive(uint64_t start, uint64_t length, bool wait) {
  DoLockFileHandle(F_WRLCK, start, length, wait);
}

void posix_file::Unlock(uint64_t start, uint64_t length) { DoLockFileHandle(F_UNLCK, start, length, false); }

void posix_file::GetSector(sector_request* request) {
  request->Word = 0;
  request->Byte = 0;
  int block_size = 0;
  // A block size below 512 would make sectors_per_block zero, and the code below divides by it.
  if (ioctl(fd_, FIGETBSZ, &block_size) == -1 || block_size < 512) {
    SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileNotSupported));
    return;
  }
  // Widened to 64 bits throughout: large files get real sector numbers.
  uint64_t sectors_per_block = static_cast<uint64_t>(block_size) >> 9;
  int64_t position = lseek64(fd_, 0, SEEK_CUR);
  uint64_t sector_index = position > 0 ? static_cast<uint64_t>(position) / 512 : 0;
  // With 4096-byte blocks there are 8 sectors per block. Position 10000 lies in sector 19, which
  // is block 2 with rest 3; if that block maps to 500, Sector is 4003 and SectorsLeft 5.
  uint64_t block = sector_index / sectors_per_block;
  uint64_t rest = sector_index % sectors_per_block;
  int mapped = static_cast<int>(block);
  // FIBMAP replaces the block number within the file by the one on the device, and Linux allows it
  // only with CAP_SYS_RAWIO.
  if (ioctl(fd_, FIBMAP, &mapped) == -1) {
    SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileNotSupported));
    return;
  }
  // Block 0 means a hole, reported as a sector of all bits set.
  request->Sector = mapped == 0 ? ~uint64_t{0}
                                : static_cast<uint64_t>(static_cast<uint32_t>(mapped)) * sectors_per_block + rest;
  request->SectorsLeft = static_cast<uint32_t>(sectors_per_block - rest);
}

void posix_file::IOCTL(void* request) {
  if (Bad()) return;
  // The request structs start with their Code, which decides the type the pointer is cast to, so
  // code and struct must match.
  uint32_t code = static_cast<ioctl_request*>(request)->Code;
  switch (code) {
    case kIoctlGetSector:
      GetSector(static_cast<sector_request*>(request));
      return;
    case kIoctlUnixIoctl: {
      auto* r = static_cast<unix_ioctl_request*>(request);
      r->Result = ioctl(fd_, r->Request, r->Argument);
      // The outcome travels in the request and does not set the error state. ErrorNumber is
      // written only for a nonzero Result.
      if (r->Result != 0) r->ErrorNumber = errno;
      return;
    }
    case kIoctlSetAppend: {
      int flags = fcntl(fd_, F_GETFL);
      if (flags == -1 || fcntl(fd_, F_SETFL, flags | O_APPEND) == -1) {
        Common::Error error(POSIX_SITE("IOCTL"), kFileWriteError);
        error.AddPosixError(errno);
        SetLastError(error);
      }
      return;
    }
    case kIoctlGetInodeFlags: {
      auto* r = static_cast<inode_flags_request*>(request);
      int flags = 0;
      if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == -1)
        SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileWriteError));
      else
        r->Flags = static_cast<uint32_t>(flags);
      return;
    }
    case kIoctlSetInodeFlags: {
      // FS_IOC_SETFLAGS replaces the whole set, so to change one flag the caller reads the set
      // with kIoctlGetInodeFlags first.
      int flags = static_cast<int>(static_cast<inode_flags_request*>(request)->Flags);
      if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) == -1)
        SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileWriteError));
      return;
    }
    case kIoctlSetFileTimes: {
      auto* r = static_cast<file_times_request*>(request);
      // futimes expects the access time first, then the modification time.
      timeval times[2] = {ToTimeval(r->AccessTime), ToTimeval(r->WriteTime)};
      if (futimes(fd_, times) == -1) SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileWriteError));
      return;
    }
    case kIoctlPunchHole: {
      auto* r = static_cast<punch_hole_request*>(request);
      int result;
      // Linux accepts FALLOC_FL_PUNCH_HOLE only together with FALLOC_FL_KEEP_SIZE: the range then
      // reads as zeros and the file keeps its size.
      do {
        result = fallocate64(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off64_t>(r->Offset),
                             static_cast<off64_t>(r->Length));
      } while (result == -1 && errno == EINTR);
      if (result == -1) SetLastError(MakeFileError(POSIX_SITE("IOCTL"), kFileWriteError));
      return;
    }
    default:
      rio_file::IOCTL(request);
  }
}
