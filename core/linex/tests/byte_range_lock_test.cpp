// Byte-range locks between descriptors of one process, between threads and
// against a separate process that uses plain fcntl record locks.
#include "core/linex/byte_range_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks a lock layer that keeps its own record of regions per descriptor on top of the kernel's
// record locks, which belong to a process as a whole. Each test opens descriptors of one temporary
// file, locks and releases ranges, and then compares the layer's answers with what the kernel
// reports to a forked child or grants to a separate python process. Descriptors come from
// GetDescriptor and go back through LinuxExClose, because a plain close of any descriptor of the
// file would drop the whole process's record locks on it.
constexpr int64_t kMax = 0x7FFFFFFFFFFFFFFF;

class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rangelock_XXXXXX").string();
    // mkdtemp replaces the X's in place, so the directory's name can be taken from the string only
    // after the call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = dir_ + "/data";
    // With 400 bytes, the bounded ranges that the tests lock with success lie inside the file.
    std::ofstream(path_) << std::string(400, 'x');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns 0 or -1 with errno set, as the layer does. A length of 0 reaches to the end of the
  // file, and wait chooses the blocking command over the one that fails at once.
  static int Lock(int fd, short type, int64_t start, int64_t len, bool wait = false) {
    struct flock64 lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = len;
    return LinuxExRangeLock(fd, wait ? F_SETLKW64 : F_SETLK64, &lock);
  }

  // The record locks this process holds on the file, as "TYPE start end"
  // lines (end inclusive or EOF), sorted. A forked child asks the kernel
  // with F_GETLK, one region after the next, so the answer comes from the
  // file's own lock list. /proc/locks is not used: it is read a page at a
  // time from a list every process on the machine changes, so on a busy
  // machine one entry may show twice or not at all.
  std::vector<std::string> SystemLocks() const {
    // One fixed-size record per region travels through the pipe, so the parent can read record by
    // record without a separator.
    struct Region {
      short type;
      int64_t start, len;
    };
    int channel[2];
    if (pipe(channel) != 0) return {"pipe failed"};
    // Taken before the fork: in the child, getpid would give the child's own number and no lock
    // would match.
    const pid_t owner = getpid();
    // F_GETLK does not report locks of the calling process, and a forked child does not inherit
    // them. To the child, the parent's locks are therefore foreign and visible.
    const pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      int fd = open(path_.c_str(), O_RDONLY);
      int64_t from = 0;
      while (fd >= 0) {
        struct flock64 probe = {};
        // A write request conflicts with read and write locks alike, so either kind is reported.
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = from;
        probe.l_len = 0;
        // F_UNLCK means that nothing from this offset on stands in the way, which ends the walk.
        if (fcntl(fd, F_GETLK64, &probe) != 0 || probe.l_type == F_UNLCK) break;
        if (probe.l_pid == owner) {
          Region region{probe.l_type, probe.l_start, probe.l_len};
          if (write(channel[1], &region, sizeof region) != sizeof region) _exit(1);
        }
        // Length 0 is a region up to EOF with nothing after it. The second test stops at the top
        // of the offset range: a region from 100 with length kMax - 100 ends the walk, as 100 +
        // (kMax - 100) is kMax.
        if (probe.l_len == 0 || probe.l_start + probe.l_len >= kMax) break;
        from = probe.l_start + probe.l_len;
      }
      _exit(fd >= 0 ? 0 : 1);
    }
    // While the parent kept its own write end open, the read loop below would never see the end of
    // the pipe.
    close(channel[1]);
    std::vector<std::string> result;
    Region region;
    while (read(channel[0], &region, sizeof region) == sizeof region) {
      // Start and length become an inclusive end: start 10 and length 20 give 10 + 20 - 1 = 29.
      std::string end = region.len == 0 ? "EOF" : std::to_string(region.start + region.len - 1);
      result.push_back(std::string(region.type == F_WRLCK ? "WRITE " : "READ ") +
                       std::to_string(region.start) + " " + end);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The extra entry keeps a failed child from passing for a file without locks, since callers
    // compare the whole list or ask whether it is empty.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.push_back("probe failed");
    // The order is that of text, not of offsets: "READ 100 109" comes before "READ 50 69".
    std::sort(result.begin(), result.end());
    return result;
  }

  // Exit status of a separate python process that tries a non-blocking
  // record lock over [start, start + len): 0 taken, 1 refused.
  int PeerTries(const char* kind, int64_t start, int64_t len) const {
    // The kind is pasted in as the name of a python constant, LOCK_EX or LOCK_SH. Python's lockf
    // takes the length before the start, which is why argument 3 precedes argument 2.
    std::string script = std::string(
                             "import fcntl,sys\n"
                             "f=open(sys.argv[1],'r+')\n"
                             "try:\n"
                             "  fcntl.lockf(f, fcntl.") +
                         kind +
                         "|fcntl.LOCK_NB, int(sys.argv[3]), int(sys.argv[2]))\n"
                         "except OSError:\n"
                         "  sys.exit(1)\n"
                         "sys.exit(0)\n";
    pid_t pid = fork();
    if (pid == 0) {
      std::string s = std::to_string(start), l = std::to_string(len);
      execlp("python3", "python3", "-c", script.c_str(), path_.c_str(), s.c_str(), l.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A peer ended by a signal gives -1, and 127 means that python3 could not be started; neither
    // equals the 0 or 1 that callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LockFile, SharedLocksOfTwoDescriptorsCoexistAndExcludeAThirdExclusive) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int c = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  EXPECT_EQ(Lock(a, F_RDLCK, 0, 0), 0);
  EXPECT_EQ(Lock(b, F_RDLCK, 0, 0), 0);
  errno = 0;
  // One byte is enough to conflict, as both whole-file regions cover byte 250.
  EXPECT_EQ(Lock(c, F_WRLCK, 250, 1), -1);
  EXPECT_EQ(errno, EAGAIN);

  // A waiting request of the third descriptor is granted once both are gone.
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    EXPECT_EQ(Lock(c, F_WRLCK, 250, 1, true), 0);
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted);
  // One of two shared regions is gone, but b's still covers byte 250, so the waiter has to stay
  // blocked.
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(granted);
  EXPECT_EQ(Lock(b, F_UNLCK, 0, 0), 0);
  waiter.join();
  EXPECT_TRUE(granted);
  // Both shared locks have left the kernel's list completely; only the waiter's single byte
  // remains.
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"WRITE 250 250"});
  for (int fd : {a, b, c}) EXPECT_EQ(LinuxExClose(fd), 0);
  EXPECT_TRUE(SystemLocks().empty());
}

// The kernel lets a process lock over its own record locks, so these refusals can only come from
// the layer. The region covers bytes 10 to 19: a request at 15 falls inside, one at 19 touches the
// last byte and one at 20 is free.
TEST_F(LockFile, ExclusiveRegionBlocksItsOwnDescriptorToo) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_WRLCK, 10, 10), 0);
  errno = 0;
  EXPECT_EQ(Lock(a, F_RDLCK, 15, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(Lock(a, F_WRLCK, 19, 5), -1);
  EXPECT_EQ(Lock(a, F_WRLCK, 20, 5), 0);  // adjacent, not overlapping
  EXPECT_EQ(LinuxExClose(a), 0);
}

TEST_F(LockFile, ExclusiveLockIsRealForAnotherProcess) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_WRLCK, 100, 50), 0);
  // The region covers bytes 100 to 149, so the peer is refused at 120 and at the last byte, 149,
  // but gets 150 onwards.
  EXPECT_EQ(PeerTries("LOCK_EX", 120, 1), 1);
  EXPECT_EQ(PeerTries("LOCK_SH", 149, 1), 1);
  EXPECT_EQ(PeerTries("LOCK_EX", 150, 10), 0);
  EXPECT_EQ(Lock(a, F_UNLCK, 100, 50), 0);
  EXPECT_EQ(PeerTries("LOCK_EX", 120, 1), 0);
  EXPECT_EQ(LinuxExClose(a), 0);
}

TEST_F(LockFile, WaitingForAnotherProcessBlocksOnlyTheWaitingThread) {
  // A python peer holds bytes 0-9 until told to go (or for at most 30 s).
  int to_peer[2], from_peer[2];
  ASSERT_EQ(pipe(to_peer), 0);
  ASSERT_EQ(pipe(from_peer), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_peer[0], 0);
    dup2(from_peer[1], 1);
    // The peer keeps only its standard input and output. A leftover copy of to_peer's write end
    // would keep its input from ever reaching end of file.
    for (int fd : {to_peer[0], to_peer[1], from_peer[0], from_peer[1]}) close(fd);
    execlp("python3", "python3", "-c",
           "import fcntl,select,sys\n"
           "f=open(sys.argv[1],'r+')\n"
           "fcntl.lockf(f, fcntl.LOCK_EX, 10, 0)\n"
           "sys.stdout.write('locked\\n'); sys.stdout.flush()\n"
           "select.select([sys.stdin],[],[],30)\n",
           path_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_peer[0]);
  // With the parent's copy closed, a peer that dies early makes the read below return 0 instead of
  // blocking forever.
  close(from_peer[1]);
  char line[8] = {};
  // Seven characters fill all but the last byte of the zeroed buffer, which leaves the terminator
  // for the string comparison.
  ASSERT_EQ(read(from_peer[0], line, 7), 7);
  ASSERT_STREQ(line, "locked\n");

  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDWR, 0);
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    EXPECT_EQ(Lock(a, F_WRLCK, 0, 10, true), 0);
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The waiter sits in the system call; the layer and the file stay usable.
  EXPECT_EQ(Lock(b, F_WRLCK, 100, 10), 0);
  EXPECT_EQ(Lock(b, F_UNLCK, 100, 10), 0);
  EXPECT_FALSE(granted) << "the peer still holds its bytes";
  errno = 0;
  EXPECT_EQ(Lock(b, F_RDLCK, 5, 1), -1) << "the waiter's region is recorded already";
  EXPECT_EQ(errno, EAGAIN);

  // Input ends the peer's select, python exits, and the kernel drops its lock and grants the
  // waiting request.
  ASSERT_EQ(write(to_peer[1], "go\n", 3), 3);
  waiter.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"WRITE 0 9"});
  close(to_peer[1]);
  close(from_peer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {a, b}) EXPECT_EQ(LinuxExClose(fd), 0);
}

// Record locks do not count: one kernel unlock would free the bytes however often they were
// locked. The layer has to count the levels, so the lock stays visible after the first release,
// goes with the second, and a third fails with EINVAL.
TEST_F(LockFile, NestedSharedLockOfOneDescriptorNeedsTwoReleases) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 100), 0);
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"READ 0 99"});
  EXPECT_EQ(PeerTries("LOCK_EX", 50, 1), 1);
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 100), 0);
  EXPECT_TRUE(SystemLocks().empty());
  EXPECT_EQ(PeerTries("LOCK_EX", 50, 1), 0);
  errno = 0;
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 100), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(LinuxExClose(a), 0);
}

TEST_F(LockFile, ReleasingOneSharedRegionKeepsTheBytesAnotherDescriptorHolds) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 100), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 10, 20), 0);
  // Unlocking 0 to 99 as a whole would also free b's bytes, since both belong to one process. Only
  // 0 to 9 and 30 to 99 may go, which the peer requests below check up to the border at byte 29.
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 100), 0);
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"READ 10 29"});
  EXPECT_EQ(PeerTries("LOCK_EX", 0, 10), 0);
  EXPECT_EQ(PeerTries("LOCK_EX", 30, 70), 0);
  EXPECT_EQ(PeerTries("LOCK_EX", 29, 1), 1);
  EXPECT_EQ(LinuxExClose(a), 0);
  EXPECT_EQ(LinuxExClose(b), 0);
}

TEST_F(LockFile, NestedSharedRegionsOfDifferentDescriptorsAllCount) {
  // b's region lies inside a's and c's begins before b's: releasing a must
  // keep the bytes of both others, and an exclusive request must see a.
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int c = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 300), 0);
  ASSERT_EQ(Lock(b, F_RDLCK, 100, 10), 0);
  ASSERT_EQ(Lock(c, F_RDLCK, 50, 20), 0);
  // Byte 200 is covered by a's region alone, and that region starts before the other two. Looking
  // only at the region that starts closest below 200 would find b's, which ends at 109, and miss
  // the conflict.
  EXPECT_EQ(Lock(c, F_WRLCK, 200, 1), -1);
  EXPECT_EQ(Lock(a, F_UNLCK, 0, 300), 0);
  EXPECT_EQ(SystemLocks(), (std::vector<std::string>{"READ 100 109", "READ 50 69"}));
  for (int fd : {a, b, c}) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockFile, WholeFileAndOpenEndedRequests) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 0), 0);
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"READ 0 EOF"});
  // A length of 0 is kept as the distance to kMax, so the release may spell that distance out and
  // still match the region.
  EXPECT_EQ(Lock(a, F_UNLCK, 0, kMax), 0);  // recorded as (0, max)
  ASSERT_EQ(Lock(a, F_WRLCK, 100, 0), 0);
  // The last byte is 100 + (kMax - 100) - 1 = kMax - 1. Unlike a lock from offset 0, this one
  // reaches the kernel with an explicit length, so it is not listed as EOF.
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"WRITE 100 9223372036854775806"});
  EXPECT_EQ(Lock(a, F_UNLCK, 100, kMax - 100), 0);
  errno = 0;
  // From kMax there is no distance left, so the range would be empty and is refused.
  EXPECT_EQ(Lock(a, F_WRLCK, kMax, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(LinuxExClose(a), 0);
}

TEST_F(LockFile, RefusedRequests) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  struct flock64 lock = {};
  lock.l_type = F_RDLCK;
  // The value -2 in fd stands for the plain descriptor, which is opened only after the table is
  // built. Two rows exceed the largest offset, 10 + kMax and (kMax - 1) + 2, and the waiting form
  // must fail at once as well.
  struct {
    const char* what;
    int fd;
    int cmd;
    short whence;
    int64_t start;
    int64_t len;
    bool null_lock;
    int expected_errno;
  } cases[] = {
      {"null lock description", a, F_SETLK64, SEEK_SET, 0, 1, true, EFAULT},
      {"whence SEEK_CUR", a, F_SETLK64, SEEK_CUR, 0, 1, false, EOPNOTSUPP},
      {"command F_GETLK64", a, F_GETLK64, SEEK_SET, 0, 1, false, EOPNOTSUPP},
      {"negative start", a, F_SETLK64, SEEK_SET, -1, 1, false, EINVAL},
      {"range past the largest offset", a, F_SETLK64, SEEK_SET, 10, kMax, false, EINVAL},
      {"range past the largest offset, waiting", a, F_SETLKW64, SEEK_SET, kMax - 1, 2, false, EINVAL},
      {"descriptor from plain open", -2, F_SETLK64, SEEK_SET, 0, 1, false, EBADF},
  };
  int plain = open(path_.c_str(), O_RDONLY);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    lock.l_whence = c.whence;
    lock.l_start = c.start;
    lock.l_len = c.len;
    // Cleared for each case, so an errno left by the previous one cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(LinuxExRangeLock(c.fd == -2 ? plain : c.fd, c.cmd, c.null_lock ? nullptr : &lock), -1);
    EXPECT_EQ(errno, c.expected_errno);
  }
  EXPECT_EQ(Lock(a, F_WRLCK, 0, 0), 0) << "no refused request leaves a region behind";
  errno = 0;
  // The layer refuses to close a descriptor it did not hand out and leaves it open, hence the
  // plain close that follows.
  EXPECT_EQ(LinuxExClose(plain), -1);
  EXPECT_EQ(errno, EBADF);
  // This also drops the process's record locks on the file in the kernel, so a check of
  // SystemLocks would have to come before it.
  close(plain);
  EXPECT_EQ(LinuxExClose(a), 0);
}

TEST_F(LockFile, ClosedDescriptorIsParkedWhileAnotherHoldsLocksAndReused) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDONLY, 0);
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 0), 0);
  // The position is moved off 0 so that the later check can tell a rewound descriptor from one
  // merely handed back.
  ASSERT_EQ(lseek(b, 7, SEEK_SET), 7);
  EXPECT_EQ(LinuxExClose(b), 0);
  // A plain close of b would have dropped a's record lock.
  EXPECT_EQ(SystemLocks(), std::vector<std::string>{"WRITE 0 EOF"});
  EXPECT_EQ(PeerTries("LOCK_SH", 0, 1), 1);
  EXPECT_NE(fcntl(b, F_GETFD), -1);  // still open

  // The parked descriptor comes back under its old number, since the access mode is the same, and
  // reads from offset 0 like a fresh open.
  int again = GetDescriptor(path_.c_str(), O_RDONLY, 0);
  EXPECT_EQ(again, b);
  EXPECT_EQ(lseek(again, 0, SEEK_CUR), 0);
  // A request that must truncate gets a descriptor of its own.
  EXPECT_EQ(LinuxExClose(again), 0);
  int truncating = GetDescriptor(path_.c_str(), O_RDONLY | O_TRUNC, 0);
  EXPECT_NE(truncating, b);
  EXPECT_EQ(LinuxExClose(truncating), 0);

  EXPECT_EQ(LinuxExClose(a), 0);
  // Once a's region is gone, no record lock is left for a close to endanger, so the parked
  // descriptor can really be closed.
  EXPECT_EQ(fcntl(b, F_GETFD), -1);  // the parked one is closed with the last
  EXPECT_TRUE(SystemLocks().empty());
}

TEST_F(LockFile, ParkedDescriptorInAppendModeIsNotHandedToAPlainWriter) {
  struct {
    const char* what;
    int open_flags;
    bool switch_to_append;
  } cases[] = {{"opened for appending", O_WRONLY | O_APPEND, false},
               {"switched to appending later", O_WRONLY, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path_, std::ios::trunc) << "0123456789";
    // The holder's shared region is what makes the layer park the next closed descriptor instead
    // of closing it.
    int holder = GetDescriptor(path_.c_str(), O_RDWR, 0);
    ASSERT_EQ(Lock(holder, F_RDLCK, 0, 0), 0);
    int appending = GetDescriptor(path_.c_str(), c.open_flags, 0);
    ASSERT_GE(appending, 0);
    if (c.switch_to_append) {
      // Here the append flag is missing from the flags given at opening, so only the descriptor's
      // current flags reveal it.
      ASSERT_EQ(fcntl(appending, F_SETFL, fcntl(appending, F_GETFL) | O_APPEND), 0);
    }
    EXPECT_EQ(LinuxExClose(appending), 0);
    EXPECT_NE(fcntl(appending, F_GETFD), -1) << "parked";

    int writer = GetDescriptor(path_.c_str(), O_WRONLY, 0);
    EXPECT_NE(writer, appending);
    // A write at position 0 turns "0123456789" into "ab23456789"; through an appending descriptor
    // the file would end in "ab" instead.
    EXPECT_EQ(write(writer, "ab", 2), 2);
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "ab23456789") << "the write lands at the position, not at the end";
    EXPECT_EQ(LinuxExClose(writer), 0);
    EXPECT_EQ(LinuxExClose(holder), 0);
    EXPECT_EQ(fcntl(appending, F_GETFD), -1) << "closed with the last descriptor";
  }
}

TEST_F(LockFile, CloseReleasesEveryNestedLevelOfItsRegions) {
  int a = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int b = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 50), 0);
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 50), 0);
  // A single close has to undo both levels, unlike an explicit release, which takes off one at a
  // time.
  EXPECT_EQ(LinuxExClose(a), 0);
  EXPECT_TRUE(SystemLocks().empty());
  EXPECT_EQ(Lock(b, F_WRLCK, 0, 50), 0) << "nothing of the closed descriptor stays behind";
  EXPECT_EQ(fcntl(a, F_GETFD), -1) << "closed, not parked: no other region was left";
  EXPECT_EQ(LinuxExClose(b), 0);
}

// The waiters want bytes 0 to 49 and 20 to 69. They overlap each other, but both are shared, so
// one release of the holder must wake and grant both.
TEST_F(LockFile, ReleaseGrantsEveryCompatibleWaiter) {
  int holder = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int r1 = GetDescriptor(path_.c_str(), O_RDWR, 0);
  int r2 = GetDescriptor(path_.c_str(), O_RDWR, 0);
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 100), 0);
  std::atomic<int> granted{0};
  std::thread t1([&] {
    EXPECT_EQ(Lock(r1, F_RDLCK, 0, 50, true), 0);
    ++granted;
  });
  std::thread t2([&] {
    EXPECT_EQ(Lock(r2, F_RDLCK, 20, 50, true), 0);
    ++granted;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(granted, 0);
  EXPECT_EQ(Lock(holder, F_UNLCK, 0, 100), 0);
  t1.join();
  t2.join();
  EXPECT_EQ(granted, 2);
  for (int fd : {holder, r1, r2}) EXPECT_EQ(LinuxExClose(fd), 0);
}

// Four readers and one writer each use their own descriptor. The readers' range, 0 to 199,
// contains the writer's, 100 to 109, so any overlap in time breaks the exclusion. Each side
// announces itself and then looks for the other, and the counter collects what either one sees.
TEST_F(LockFile, ThreadsNestSharedLocksAndExcludeWriters) {
  constexpr int kReaders = 4;
  constexpr int kRounds = 200;
  std::atomic<int> readers_inside{0};
  std::atomic<bool> writer_inside{false};
  std::atomic<int> violations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      int fd = GetDescriptor(path_.c_str(), O_RDONLY, 0);
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(Lock(fd, F_RDLCK, 0, 200, true), 0);
        // A request held back behind the waiting writer would deadlock here: the writer waits for
        // this thread's first level, and the thread would wait for the writer.
        ASSERT_EQ(Lock(fd, F_RDLCK, 0, 200, true), 0);  // nests: no conflict with itself
        ++readers_inside;
        if (writer_inside) ++violations;
        --readers_inside;
        ASSERT_EQ(Lock(fd, F_UNLCK, 0, 200), 0);
        ASSERT_EQ(Lock(fd, F_UNLCK, 0, 200), 0);
      }
      EXPECT_EQ(LinuxExClose(fd), 0);
    });
  }
  threads.emplace_back([&] {
    int fd = GetDescriptor(path_.c_str(), O_RDWR, 0);
    for (int i = 0; i < kRounds / 4; ++i) {
      ASSERT_EQ(Lock(fd, F_WRLCK, 100, 10, true), 0);
      // The flag is set only while the exclusive lock is held and cleared before the release, so a
      // reader that sees it true is inside at the wrong time.
      writer_inside = true;
      if (readers_inside > 0) ++violations;
      writer_inside = false;
      ASSERT_EQ(Lock(fd, F_UNLCK, 100, 10), 0);
    }
    EXPECT_EQ(LinuxExClose(fd), 0);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations, 0);
  EXPECT_TRUE(SystemLocks().empty());
}

// The trace level is read once per process: each level runs in a fresh
// process of this test binary (the probe below).
TEST_F(LockFile, TraceLevelsOfLxSuppLog) {
  // Unset prints neither kind of line, "f" prints both, and "1" prints failures only.
  struct {
    const char* value;
    bool entry_lines;
    bool failure_lines;
  } cases[] = {{nullptr, false, false}, {"f", true, true}, {"1", false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string err_path = dir_ + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // The variable must be in place before the exec, because the new process reads it. An
      // inherited value is removed for the unset case.
      if (c.value) setenv("LX_SUPP_LOG", c.value, 1); else unsetenv("LX_SUPP_LOG");
      setenv("RANGELOCK_PROBE_FILE", path_.c_str(), 1);
      if (!freopen(err_path.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
      // The same binary starts again with only the probe selected; being disabled, it needs the
      // extra flag to run.
      execl("/proc/self/exe", "probe", "--gtest_also_run_disabled_tests",
            "--gtest_filter=LockTraceProbe.DISABLED_Run", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The status also carries the probe's own expectations, as a failed one makes the child exit
    // with a nonzero status.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(err_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exec keeps the process id, so the number returned by fork is the one the trace lines
    // carry.
    std::string who = ":[" + std::to_string(pid) + ":" + std::to_string(pid) + "] ";
    EXPECT_EQ(text.find(who + "LinuxExRangeLock:called with fd = ") != std::string::npos, c.entry_lines)
        << text;
    // The text is matched literally, the number 536 included. Error 22 is EINVAL, which comes from
    // the probe's release of a range that it does not hold.
    EXPECT_EQ(text.find(who + "UnlockRegion:Line = 536, Error = 22, name = " + path_) != std::string::npos,
              c.failure_lines)
        << text;
  }
}

// Takes one lock and then provokes one failing release, so that its parent test finds both an
// entry line and a failure line to look for. It is disabled because it needs the file name that
// the parent passes in the environment.
TEST(LockTraceProbe, DISABLED_Run) {
  const char* path = std::getenv("RANGELOCK_PROBE_FILE");
  ASSERT_NE(path, nullptr);
  int fd = GetDescriptor(path, O_RDWR, 0);
  // Zeroing also sets the start to 0 and l_whence to SEEK_SET, so the first request covers bytes 0
  // to 9.
  struct flock64 lock = {};
  lock.l_type = F_WRLCK;
  lock.l_len = 10;
  EXPECT_EQ(LinuxExRangeLock(fd, F_SETLK64, &lock), 0);
  lock.l_type = F_UNLCK;
  // Byte 5 lies inside the locked range but is not itself a recorded region, and a release has to
  // name a region as it was taken.
  lock.l_start = 5;
  lock.l_len = 1;
  EXPECT_EQ(LinuxExRangeLock(fd, F_SETLK64, &lock), -1);  // not held
  EXPECT_EQ(LinuxExClose(fd), 0);
}

}  // namespace
