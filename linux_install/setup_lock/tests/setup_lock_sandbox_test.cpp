// The lock of a setup run at its real path: a second run is refused while
// the first holds it and names it; files that are not a plain root file are
// refused by name and left as they are; the file goes with the run that
// made it, and a stale one left by a killed run blocks nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "linux_install/error/error.h"
#include "linux_install/setup_lock/setup_lock.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

const std::string kLock = SetupLock::kPath;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The description of the FatalError that taking the lock throws; empty
// when the lock was taken.
std::string LockFailure() {
  try {
    SetupLock lock;
  } catch (const FatalError& error) {
    return error.Description() ? error.Description() : "(none)";
  }
  return "";
}

// Another process holding the lock until the object goes.
class Holder {
 public:
  Holder() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      {
        SetupLock lock;
        char byte = 1;
        (void)::write(ready[1], &byte, 1);
        (void)::read(release_[0], &byte, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0) ::close(release_[1]);
    Wait();
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  pid_t Pid() const { return pid_; }

 private:
  void Wait() {
    if (pid_ <= 0) return;
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

class SetupLockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    ::unlink(kLock.c_str());
  }
  void TearDown() override { ::unlink(kLock.c_str()); }
  SetupLogCapture log_;
};

TEST_F(SetupLockTest, ASecondRunIsRefusedNamingTheFirstAndGetsInOnceItEnds) {
  {
    Holder first;
    struct stat info;
    ASSERT_EQ(::stat(kLock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(std::stoi(Read(kLock)), first.Pid());
    EXPECT_EQ(LockFailure(), "Another Vodazo Zeziz setup is running (process " +
                                 std::to_string(first.Pid()) +
                                 "). Run it again when that one has finished.");
    // The refused run leaves the holder's file and pid alone.
    EXPECT_EQ(std::stoi(Read(kLock)), first.Pid());
  }
  // The run that made the file removed it when it ended.
  EXPECT_FALSE(Exists(kLock));
  EXPECT_EQ(LockFailure(), "");
}

TEST_F(SetupLockTest, AKilledRunBlocksNobodyAndItsFileStaysUntilTheNormalEnd) {
  Holder killed;
  killed.Kill();
  ASSERT_TRUE(Exists(kLock));
  {
    SetupLock lock;
    EXPECT_EQ(std::stoi(Read(kLock)), ::getpid());
  }
  // Not ours to remove on an early end: another run made it.
  EXPECT_TRUE(Exists(kLock));
  SetupLock lock;
  lock.RemoveFile();
  EXPECT_FALSE(Exists(kLock));
}

TEST_F(SetupLockTest, ALongerStaleFileIsOverwrittenAtTheFrontAndStillReadsAsThePid) {
  Write(kLock, "4194303999 and more text\n");
  ::chmod(kLock.c_str(), 0600);
  SetupLock lock;
  const std::string text = Read(kLock);
  EXPECT_EQ(std::stoi(text), ::getpid());
  EXPECT_EQ(text.size(), std::string("4194303999 and more text\n").size());
}

TEST_F(SetupLockTest, FilesThatAreNoPlainRootFileAreRefusedByNameAndLeftAsTheyAre) {
  const std::string target = "/tmp/setup_lock_target";
  const std::string refused = "The lock file " + kLock +
                              " is not a regular file owned by root. Remove it and run the "
                              "setup again.";
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { ASSERT_EQ(::symlink(target.c_str(), kLock.c_str()), 0); }},
      {"a second name of another file", [&] { ASSERT_EQ(::link(target.c_str(), kLock.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(kLock.c_str(), 0600), 0); }},
      {"a directory", [&] { ASSERT_EQ(::mkdir(kLock.c_str(), 0700), 0); }},
      {"a file of another user",
       [&] {
         Write(kLock, "");
         ASSERT_EQ(::chown(kLock.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    Write(target, "precious\n");
    c.plant();
    EXPECT_EQ(LockFailure(), refused) << c.name;
    EXPECT_EQ(Read(target), "precious\n") << c.name;
    EXPECT_TRUE(Exists(kLock)) << c.name;
    ::rmdir(kLock.c_str());
    ::unlink(kLock.c_str());
    ::unlink(target.c_str());
  }
}

TEST_F(SetupLockTest, ChildrenDoNotInheritTheLock) {
  SetupLock lock;
  int fd = ::open(kLock.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat locked;
  ASSERT_EQ(::fstat(fd, &locked), 0);
  ::close(fd);
  // Every descriptor of ours that names the lock file is close-on-exec.
  int found = 0;
  for (int candidate = 3; candidate < 1024; ++candidate) {
    struct stat info;
    if (::fstat(candidate, &info) != 0 || info.st_ino != locked.st_ino ||
        info.st_dev != locked.st_dev)
      continue;
    ++found;
    EXPECT_TRUE(::fcntl(candidate, F_GETFD) & FD_CLOEXEC) << candidate;
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
