#include "core/common/registry/linux/file_accessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/common/registry/linux/reg_errors.h"
#include "core/file/unix/fs_name.h"
#include "core/include/common/registry/registry.h"
#include "core/linex/byte_range_lock.h"
#include "core/safe_close/safe_close.h"

namespace Common::Registry {
namespace {

constexpr ErrorModule kFileModule{0x0EA2A924, 0x4E2A5D59, "core/common/registry/linux/reg_file"};

// Reads everything from the descriptor's start; `size` is what the file
// held when it was locked.
bool ReadWhole(int fd, off_t size, std::string& bytes) {
  bytes.clear();
  if (size > 0) bytes.reserve(static_cast<size_t>(size));
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool WriteWhole(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

int LockFirstByte(int fd, short type) {
  struct flock64 lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int rc;
  do {
    rc = LinuxExRangeLock(fd, F_SETLKW64, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Error FileAccessor::SaveError(const char* function, uint32_t line, int error_number) const {
  return RegParamError(kFileModule.Site(function, line), kRegFileSaveFailed,
                       u"The registry file cannot be saved.", RegParam::Path, FsNameToUnicode(Path_))
      .AddPosixError(error_number);
}

Error FileAccessor::ReadError(const char* function, uint32_t line, int error_number) const {
  return RegParamError(kFileModule.Site(function, line), kRegFileUnreadable, u"The registry file cannot be read.",
                       RegParam::Path, FsNameToUnicode(Path_))
      .AddPosixError(error_number);
}

Error FileAccessor::AccessError(short lock_type, const char* function, uint32_t line, int error_number) const {
  return lock_type == F_RDLCK ? ReadError(function, line, error_number) : SaveError(function, line, error_number);
}

Error FileAccessor::OpenLocked(int flags, short lock_type, int& fd, struct stat& st, bool& exists) {
  exists = true;
  while (true) {
    // Not blocking: a FIFO in the registry directory must not hang the open.
    fd = GetDescriptor(Path_.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOENT && !(flags & O_CREAT)) {
        exists = false;
        return Error();
      }
      return AccessError(lock_type, "Open", __LINE__, errno);
    }
    // Only regular files hold registry documents.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int error_number = S_ISREG(st.st_mode) ? errno : EINVAL;
      LinuxExClose(fd);
      fd = -1;
      return AccessError(lock_type, "Open", __LINE__, error_number);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (LockFirstByte(fd, lock_type) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
      int error_number = errno;
      LinuxExClose(fd);
      fd = -1;
      return AccessError(lock_type, "Lock", __LINE__, error_number);
    }
    struct stat at_path;
    if (fstat(fd, &st) != 0) {
      int error_number = errno;
      LinuxExClose(fd);
      fd = -1;
      return AccessError(lock_type, "Lock", __LINE__, error_number);
    }
    // Another saver may have replaced the file while this one waited for
    // the lock: then the lock is on a file nobody will read again.
    if (stat(Path_.c_str(), &at_path) == 0 && at_path.st_dev == st.st_dev && at_path.st_ino == st.st_ino)
      return Error();
    LinuxExClose(fd);
    fd = -1;
  }
}

Error FileAccessor::Read(std::string& bytes, bool& exists) {
  int fd = -1;
  struct stat st;
  bytes.clear();
  // A directory in a mount directory is listed as a key; it reads as an
  // empty one (and a save into it fails).
  struct stat at_path;
  if (stat(Path_.c_str(), &at_path) == 0 && S_ISDIR(at_path.st_mode)) {
    exists = true;
    return Error();
  }
  COMMON_TRY(OpenLocked(O_RDONLY, F_RDLCK, fd, st, exists));
  if (!exists) return Error();
  bool ok = ReadWhole(fd, st.st_size, bytes);
  int error_number = errno;
  LinuxExClose(fd);
  if (!ok) return ReadError("Read", __LINE__, error_number);
  ReadStat_ = st;
  ReadOne_ = true;
  return Error();
}

Error FileAccessor::BeginWrite(std::string& on_disk, bool& unchanged) {
  EndWrite();
  bool exists = true;
  on_disk.clear();
  COMMON_TRY(OpenLocked(O_RDWR | O_CREAT, F_WRLCK, WriteFd_, WriteStat_, exists));
  // Every save replaces the file by a new one, so a file that is still the
  // one read, with its size and time, holds what was read.
  unchanged = ReadOne_ && WriteStat_.st_dev == ReadStat_.st_dev && WriteStat_.st_ino == ReadStat_.st_ino &&
              WriteStat_.st_size == ReadStat_.st_size && WriteStat_.st_mtim.tv_sec == ReadStat_.st_mtim.tv_sec &&
              WriteStat_.st_mtim.tv_nsec == ReadStat_.st_mtim.tv_nsec;
  if (unchanged) return Error();
  if (!ReadWhole(WriteFd_, WriteStat_.st_size, on_disk)) {
    int error_number = errno;
    EndWrite();
    return SaveError("Write", __LINE__, error_number);
  }
  return Error();
}

Error FileAccessor::ReplaceWith(const std::string& data) {
  const std::string temp = Path_ + ".tmp";
  // A temporary file left by an interrupted save is replaced by a fresh one.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return SaveError("CreateTemp", __LINE__, errno);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SaveError("CreateTemp", __LINE__, errno);
  // The temporary file takes the registry file's mode (and owner, when
  // this process may give it), so a private file stays private.
  bool ok = fchmod(fd, WriteStat_.st_mode & 07777) == 0;
  if (ok && geteuid() == 0 && (WriteStat_.st_uid != geteuid() || WriteStat_.st_gid != getegid()))
    ok = fchown(fd, WriteStat_.st_uid, WriteStat_.st_gid) == 0;
  ok = ok && WriteWhole(fd, data) && fsync(fd) == 0;
  int error_number = errno;
  if (SafeClose(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (ok && rename(temp.c_str(), Path_.c_str()) != 0) {
    ok = false;
    error_number = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return SaveError("ReplaceWithTemp", __LINE__, error_number);
  }
  // The rename itself reaches the disk with the directory.
  int dir = open(DirectoryOf(Path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    SafeClose(dir);
  }
  return Error();
}

void FileAccessor::EndWrite() {
  if (WriteFd_ >= 0) {
    LinuxExClose(WriteFd_);
    WriteFd_ = -1;
  }
}

}  // namespace Common::Registry
