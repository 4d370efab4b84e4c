/*
 * Writes new file content to a hidden temporary file beside the target, then renames it into
 * place. The variant that takes a callback does the whole sequence: create, set the mode, fill,
 * sync, close, rename, sync the directory. The overloads taking a buffer end up there, with a
 * callback that writes the buffer in a loop. A scope object owns the descriptor and the temporary
 * name, so an early return cleans up both.
 */
#include "core/file/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"
#include "core/safe_close/safe_close.h"

namespace {

constexpr Common::ErrorModule kAtomicModule{0x5A9C21E4, 0x0C47B6F2, "core/file/atomic_file"};

// Closes and removes the temporary file on every way out but success.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    // Closing and unlinking may change errno, so the value from the original failure is put back
    // for the caller.
    int saved = errno;
    if (fd_ >= 0) SafeClose(fd_);
    if (!kept_) unlink(path_.c_str());
    errno = saved;
  }
  int fd() const { return fd_; }
  // Closes, checking the result (a deferred write error shows here).
  bool Close() {
    int fd = fd_;
    // Cleared before the close, so the destructor does not close the same descriptor number again
    // even when this close fails.
    fd_ = -1;
    return SafeClose(fd) == 0;
  }
  void Keep() { kept_ = true; }

 private:
  int fd_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace

Common::Error ReplaceFileAtomicallyWith(const std::string& path, mode_t mode,
                                        const std::function<Common::Error(int fd, const std::string& temp_path)>& write) {
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 50), kFileCreateError, path.c_str());
  }
  size_t slash = path.rfind('/');
  // "a/b" gives directory "a" and temporary name "a/.b.XXXXXX"; "/b" gives "/" and "/.b.XXXXXX"; a
  // plain "b" gives "." and ".b.XXXXXX". Staying in one directory keeps the rename within one file
  // system.
  std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp_path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name +
                          ".XXXXXX";
  // mkostemp replaces the X characters in place, so temp_path holds the real name from here on.
  int fd = mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd == -1)
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 59), kFileCreateError, temp_path.c_str());
  TempFile temp(fd, temp_path);
  // mkostemp creates the file for its owner alone; fchmod sets the requested bits without applying
  // the umask.
  if (fchmod(fd, mode) == -1)
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 62), kFileWriteError, temp_path.c_str());
  if (Common::Error failed = write(fd, temp_path)) return failed;
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (fsync(fd) == -1)
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 77), kFileWriteError, temp_path.c_str());
  if (!temp.Close())
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 79), kFileWriteError, temp_path.c_str());
  if (rename(temp_path.c_str(), path.c_str()) == -1)
    return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 81), kFileRenameError, temp_path.c_str(),
                         path.c_str());
  // The temporary name is gone after the rename, so the destructor must no longer unlink it.
  temp.Keep();
  // Make the rename itself durable; the new content is in place already,
  // so a failure here is not reported.
  int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    SafeClose(dir_fd);
  }
  return Common::Error();
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 does not set errno, so a value is supplied for the caller's error.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

Common::Error ReplaceFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode) {
  return ReplaceFileAtomicallyWith(path, mode, [&](int fd, const std::string& temp_path) {
    if (!WriteAll(fd, data, size))
      return MakeFileError(kAtomicModule.Site("ReplaceFileAtomically", 71), kFileWriteError, temp_path.c_str());
    return Common::Error();
  });
}

Common::Error ReplaceFileAtomically(posix_dir& dir, const char16_t* name, const void* data, size_t size,
                                    mode_t mode) {
  std::string path = dir.GetPath(name);
  if (dir.Bad()) return dir.TakeLastError();
  return ReplaceFileAtomically(path, data, size, mode);
}
