// Fixtures of the scheduler tests: a private temporary directory, another
// process holding a lock, and whole-file reads.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace SchedTest {

// Gives tests two resources that clean up after themselves: a directory deleted with its contents,
// and a forked child that keeps a file lock until it is killed and reaped. Neither class can be
// copied, so one object does each cleanup. A failed mkdtemp or lock attempt is not thrown but
// shows as an empty Path() or a false Held(), which callers have to check. The free functions are
// as quiet: a file that can't be opened reads as empty text, and a failed lstat gives mode 0.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "sched_test_XXXXXX").string();
    // mkdtemp writes the real name over the X's in templ. If it fails, path_ stays empty and the
    // destructor deletes nothing.
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The id of a process that has just ended (and was reaped).
inline pid_t GonePid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status;
  ::waitpid(child, &status, 0);
  return child;
}

// A child process that holds flock(LOCK_EX) on `path` until Release.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0660);
      char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 1 : 0;
      ssize_t ignored = ::write(ready[1], &ok, 1);
      (void)ignored;
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child has tried the lock, so the constructor can't return too early. The
    // parent's write end is closed first; otherwise a child that died before writing would leave
    // this read waiting forever.
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool Held() const { return held_; }
  void Release() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      // Makes a second Release, such as the destructor's, do nothing instead of signalling a
      // process id that may have been reused.
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace SchedTest
