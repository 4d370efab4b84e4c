// Mounting and the system search directories: only inside the sandbox.
#include "core/linex/linux_misc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace LinuxEx;

// Reads device and mount point, then lets getline take the rest so that the next round starts on a
// new line. A path with a space is escaped in this list and would not match.
bool IsMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point == path) return true;
  return false;
}

TEST(UnmountSandboxTest, BusyMountIsDetachedAtOnce) {
  // Ends the test before anything is mounted when the sandbox variable is not set.
  ASSERT_NE(std::getenv("CORVANE_IN_SANDBOX"), nullptr);
  std::string dir;
  ASSERT_TRUE(CreateNetMountDir(dir));
  ASSERT_EQ(::mount("linex-test", dir.c_str(), "tmpfs", 0, "size=1m"), 0);
  struct statfs fs;
  ASSERT_EQ(::statfs(dir.c_str(), &fs), 0);
  EXPECT_STREQ(GetFileSystemTypeName(static_cast<uint32_t>(fs.f_type)), "tmpfs");
  std::string file = dir + "/busy";
  // An open file keeps the mount busy, so a plain unmount would fail with EBUSY.
  int fd = ::open(file.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(UnmountWithRetry(dir, kUnmountForce | kUnmountRetryBusy));
  EXPECT_FALSE(IsMountPoint(dir));
  ::close(fd);
  // Nothing is mounted there any more, so the same call must now fail. The rmdir then shows that
  // the bare, empty directory is back.
  EXPECT_FALSE(UnmountWithRetry(dir, kUnmountForce | kUnmountRetryBusy));
  EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

TEST(FindExecutableSandboxTest, SystemDirectoryWinsOverPath) {
  char templ[] = "/tmp/linex_find_XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::string dir = templ;
  for (const std::string& path : {std::string("/usr/sbin/linex-sbin-probe"),
                                  dir + "/linex-sbin-probe"}) {
    // Both files have the same content, so only the returned path tells which directory was
    // searched first.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
  }
  ::setenv("PATH", dir.c_str(), 1);
  // With a merged /usr, "/sbin/" (searched first) is the same directory.
  std::string found = FindExecutable("linex-sbin-probe");
  EXPECT_TRUE(found == "/sbin/linex-sbin-probe" || found == "/usr/sbin/linex-sbin-probe") << found;
  ::unlink("/usr/sbin/linex-sbin-probe");
  // With the system copy gone, the path found before must not be returned again.
  EXPECT_EQ(FindExecutable("linex-sbin-probe"), dir + "/linex-sbin-probe");
  ::unlink((dir + "/linex-sbin-probe").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
