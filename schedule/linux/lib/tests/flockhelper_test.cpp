// Lock files: created with their directories on first use (unless only an
// existing file may be locked), replaced when something else stands at the
// path, converted between shared and exclusive, and excluding other
// processes.
#include "schedule/linux/lib/flockhelper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "schedule/linux/lib/tests/sched_test_util.h"

namespace {

using namespace Scheduler;
using SchedTest::ModeOf;

class UmaskZero : public ::testing::Test {
 protected:
  void SetUp() override { old_ = ::umask(0); }
  void TearDown() override { ::umask(old_); }
  mode_t old_ = 0;
  SchedTest::TempDir dir_;
};

TEST_F(UmaskZero, MissingDirectoriesAndFileAreCreated) {
  const std::string path = dir_.Path() + "/a/b/lock";
  flockhelper lock(path);
  EXPECT_EQ(lock.GetFd(), -1);
  ASSERT_EQ(lock.LockExclusive(true), 0);
  EXPECT_EQ(lock.GetLockState(), LockStateExclusive);
  EXPECT_EQ(ModeOf(dir_.Path() + "/a"), 0770u);
  EXPECT_EQ(ModeOf(dir_.Path() + "/a/b"), 0770u);
  EXPECT_EQ(ModeOf(path), 0660u);
  EXPECT_EQ(fcntl(lock.GetFd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // A helper told to lock only what exists makes nothing, whether the file
  // alone or its directory too is missing, and locks the file once it is
  // there.
  for (const std::string& missing : {dir_.Path() + "/a/b/gone", dir_.Path() + "/c/d/gone"}) {
    flockhelper existing(missing, false);
    EXPECT_EQ(existing.LockShared(true), ENOENT) << missing;
    EXPECT_EQ(existing.LockExclusive(true), ENOENT) << missing;
    EXPECT_EQ(existing.GetLockState(), LockStateNone);
    EXPECT_FALSE(std::filesystem::exists(missing)) << missing;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/c"));
  flockhelper existing(path, false);
  EXPECT_EQ(existing.TryLockShared(), EWOULDBLOCK);
  ASSERT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(existing.LockExclusive(true), 0);
}

TEST_F(UmaskZero, TheFilesDirectoryIsSetToExactly0770AndTheUmaskApplies) {
  ::umask(007);
  const std::string path = dir_.Path() + "/x/y/lock";
  flockhelper lock(path);
  ASSERT_EQ(lock.LockShared(true), 0);
  EXPECT_EQ(ModeOf(dir_.Path() + "/x"), 0770u);
  EXPECT_EQ(ModeOf(dir_.Path() + "/x/y"), 0770u);
  EXPECT_EQ(ModeOf(path), 0660u);
  ::umask(027);
  const std::string other = dir_.Path() + "/p/q/lock";
  flockhelper second(other);
  ASSERT_EQ(second.LockShared(true), 0);
  EXPECT_EQ(ModeOf(dir_.Path() + "/p"), 0750u);
  EXPECT_EQ(ModeOf(dir_.Path() + "/p/q"), 0770u);
  EXPECT_EQ(ModeOf(other), 0640u);
}

TEST_F(UmaskZero, WhatStandsInTheWay) {
  // A file where a directory of the path should be is replaced.
  std::ofstream(dir_.Path() + "/blocker") << "x";
  flockhelper through(dir_.Path() + "/blocker/lock");
  EXPECT_EQ(through.LockExclusive(true), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() + "/blocker"));

  // A directory at the lock path stays, and the lock fails.
  std::filesystem::create_directory(dir_.Path() + "/isdir");
  flockhelper on_dir(dir_.Path() + "/isdir");
  EXPECT_EQ(on_dir.LockExclusive(true), EISDIR);
  EXPECT_EQ(on_dir.GetFd(), -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path() + "/isdir"));

  // A link at the lock path is replaced by a lock file; its target is
  // never opened, let alone changed.
  const std::string target = dir_.Path() + "/target";
  std::ofstream(target) << "precious";
  ::chmod(target.c_str(), 0644);
  std::filesystem::create_symlink(target, dir_.Path() + "/link");
  flockhelper on_link(dir_.Path() + "/link");
  EXPECT_EQ(on_link.LockExclusive(true), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.Path() + "/link"));
  EXPECT_EQ(SchedTest::ReadFile(target), "precious");
  EXPECT_EQ(ModeOf(target), 0644u);

  // A fifo at the lock path is replaced too (opening it would block).
  ASSERT_EQ(::mkfifo((dir_.Path() + "/fifo").c_str(), 0600), 0);
  flockhelper on_fifo(dir_.Path() + "/fifo");
  EXPECT_EQ(on_fifo.LockExclusive(false), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path() + "/fifo"));
}

TEST_F(UmaskZero, OtherProcessesAreExcluded) {
  const std::string path = dir_.Path() + "/held.lock";
  SchedTest::ForeignLock foreign(path);
  ASSERT_TRUE(foreign.Held());
  flockhelper lock(path);
  EXPECT_EQ(lock.TryLockExclusive(), EWOULDBLOCK);
  EXPECT_EQ(lock.TryLockShared(), EWOULDBLOCK);
  EXPECT_EQ(lock.GetLockState(), LockStateNone);

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    flockhelper waiting(path);
    got = waiting.LockExclusive(true) == 0;
  });
  ::usleep(200000);
  EXPECT_FALSE(got.load());
  foreign.Release();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST_F(UmaskZero, ConversionUnlockAndClose) {
  const std::string path = dir_.Path() + "/conv.lock";
  flockhelper lock(path);
  EXPECT_EQ(lock.Unlock(), -1);
  EXPECT_EQ(lock.Close(), -1);
  ASSERT_EQ(lock.LockExclusive(true), 0);
  // Held exclusively, a second helper of this process is shut out too.
  flockhelper other(path);
  EXPECT_EQ(other.TryLockShared(), EWOULDBLOCK);
  // Converted to shared: another shared holder may join, no exclusive one.
  ASSERT_EQ(lock.LockShared(true), 0);
  EXPECT_EQ(lock.GetLockState(), LockStateShared);
  EXPECT_EQ(other.TryLockShared(), 0);
  flockhelper third(path);
  EXPECT_EQ(third.TryLockExclusive(), EWOULDBLOCK);
  EXPECT_EQ(other.Unlock(), 0);
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(lock.GetLockState(), LockStateNone);
  EXPECT_NE(lock.GetFd(), -1);
  EXPECT_EQ(third.TryLockExclusive(), 0);
  EXPECT_EQ(third.Close(), 0);
  EXPECT_EQ(third.GetFd(), -1);
  EXPECT_EQ(third.GetLockState(), LockStateNone);
  // Closing released it.
  EXPECT_EQ(lock.TryLockExclusive(), 0);
}

}  // namespace
