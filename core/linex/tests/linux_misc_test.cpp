/*
 * Checks small system helpers: glibc version comparison, cached user look-ups, directory creation,
 * program search, file system names and command streams. The user cache is driven through hooks
 * that replace its clock and its look-up, so entries age without any waiting and each real look-up
 * is counted. The program search tests change PATH for the whole process and put it back when they
 * end. A command stream is opened with POpen and closed with PClose, which also gives the
 * command's exit code.
 */
#include "core/linex/linux_misc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/linex/linux_misc_internal.h"
#include "core/linex/tests/linex_test_util.h"

namespace {

using namespace LinuxEx;

TEST(GlibcVersionTest, ParsingAndComparison) {
  struct Case {
    const char* text;
    // A missing patch number counts as 0, but without a minor number the whole version is 0.0.0:
    // "2" is not read as 2.0.0.
    GlibcVersion expected;
  } cases[] = {
      {"2.17", {2, 17, 0}}, {"2.36.1", {2, 36, 1}}, {"2", {0, 0, 0}}, {"", {0, 0, 0}},
      {"x.y", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    GlibcVersion v = ParseGlibcVersion(c.text);
    EXPECT_EQ(v.major, c.expected.major) << c.text;
    EXPECT_EQ(v.minor, c.expected.minor) << c.text;
    EXPECT_EQ(v.patch, c.expected.patch) << c.text;
  }
  GlibcVersion running = RunningGlibcVersion();
  ASSERT_GE(running.major, 2);
  // The comparison is strict, so the running version is not older than itself.
  EXPECT_FALSE(IsGlibcOlderThan(running));
  EXPECT_TRUE(IsGlibcOlderThan({running.major, running.minor, running.patch + 1}));
  EXPECT_TRUE(IsGlibcOlderThan({running.major, running.minor + 1, 0}));
  // The minor number decides before the patch: with 2.36 running, 2.35.99 is still the lower
  // version.
  EXPECT_FALSE(IsGlibcOlderThan({running.major, running.minor - 1, 99}));
  EXPECT_FALSE(IsGlibcOlderThan({2, 11, 0}));
}

// The passwd cache with a clock and a look-up the test drives.
class PasswdCacheTest : public testing::Test {
 protected:
  // Static, so that the static hooks below can reach them; SetUp therefore has to reset both for
  // each test.
  static inline time_t now = 1000;
  static inline int lookups = 0;
  static time_t Clock() { return now; }
  static bool Lookup(uint32_t uid, PasswdEntry& entry) {
    ++lookups;
    if (uid != 4242) return false;
    entry.user_id = uid;
    entry.group_id = 77;
    entry.user_name = "linex";
    entry.home_directory = "/home/linex";
    return true;
  }
  void SetUp() override {
    now = 1000;
    lookups = 0;
    // A remembered entry would answer without a look-up and spoil the count.
    Internal::ClearPasswdCache();
    Internal::SetPasswdCacheHooks(&Clock, &Lookup);
  }
  void TearDown() override {
    Internal::SetPasswdCacheHooks(nullptr, nullptr);
    // Keeps the invented user 4242 out of later tests.
    Internal::ClearPasswdCache();
  }
};

TEST_F(PasswdCacheTest, EntriesLiveTwentySeconds) {
  PasswdEntry e;
  EXPECT_TRUE(GetPasswdEntry(4242, e));
  EXPECT_EQ(e.user_name, "linex");
  EXPECT_EQ(e.group_id, 77u);
  now += 10;
  EXPECT_TRUE(GetPasswdEntry(4242, e));
  // At 1010 the entry is ten seconds old and is still served from the cache.
  EXPECT_EQ(lookups, 1);
  now += 11;  // 21 seconds after the look-up
  EXPECT_TRUE(GetPasswdEntry(4242, e));
  EXPECT_EQ(lookups, 2);
  // The entry was renewed in this same second, so only the third argument can cause another
  // look-up.
  EXPECT_TRUE(GetPasswdEntry(4242, e, true));
  EXPECT_EQ(lookups, 3);
}

TEST_F(PasswdCacheTest, MissesAreCachedToo) {
  PasswdEntry e;
  EXPECT_FALSE(GetPasswdEntry(999999, e));
  // A miss overwrites the entry with the id 0xFFFFFFFF and an empty name.
  EXPECT_EQ(e.user_id, 0xFFFFFFFFu);
  EXPECT_TRUE(e.user_name.empty());
  now += 5;
  EXPECT_FALSE(GetPasswdEntry(999999, e));
  EXPECT_EQ(lookups, 1);
}

TEST(PasswdLookupTest, RealEntryOfRootWithoutPassword) {
  PasswdEntry e;
  ASSERT_TRUE(Internal::LookUpPasswdEntry(0, e));
  EXPECT_EQ(e.user_name, "root");
  EXPECT_EQ(e.user_id, 0u);
  EXPECT_FALSE(e.home_directory.empty());
  EXPECT_TRUE(e.password.empty());
  // e still holds root here, so the failed look-up has to change its id from 0 to 0xFFFFFFFF.
  EXPECT_FALSE(Internal::LookUpPasswdEntry(0xFFFFFFFEu, e));
  EXPECT_EQ(e.user_id, 0xFFFFFFFFu);
}

TEST(MountDirTest, NetMountDirAndEnsureDirectory) {
  std::string path = "stale";
  ASSERT_TRUE(CreateNetMountDir(path));
  // rfind with start position 0 tests for a prefix only.
  EXPECT_EQ(path.rfind("/tmp/.mnt_net_", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string sub = path + "/sub";
  EXPECT_TRUE(EnsureDirectory(sub));
  EXPECT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(EnsureDirectory(sub));
  std::string file = path + "/file";
  ::close(::creat(file.c_str(), 0600));
  // An existing plain file is accepted too, so true says that the path exists, not that it is a
  // directory.
  EXPECT_TRUE(EnsureDirectory(file));
  // Only the last element is created; a missing parent makes the call fail.
  EXPECT_FALSE(EnsureDirectory(path + "/missing/deeper"));
  ::unlink(file.c_str());
  ::rmdir(sub.c_str());
  ::rmdir(path.c_str());
}

class FindExecutableTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::string saved_path_;
};

TEST_F(FindExecutableTest, SearchesPathUpToAnEmptyElement) {
  LinexTest::TempDir dir;
  std::string tool = dir.Write("linex-find-probe", "#!/bin/sh\n", true);
  dir.Write("linex-not-executable", "x", false);

  ::setenv("PATH", dir.Path().c_str(), 1);
  EXPECT_EQ(FindExecutable("linex-find-probe"), tool);
  EXPECT_EQ(FindExecutable("linex-not-executable"), "");

  // Cached while it still runs; forgotten once it no longer does.
  ::setenv("PATH", "/nowhere", 1);
  // PATH no longer leads to the tool, so this answer can only be the remembered one.
  EXPECT_EQ(FindExecutable("linex-find-probe"), tool);
  ::chmod(tool.c_str(), 0644);
  // Without its execute bit the remembered path is rejected, and the new search through /nowhere
  // finds nothing.
  EXPECT_EQ(FindExecutable("linex-find-probe"), "");
  ::chmod(tool.c_str(), 0755);

  // The leading colon makes an empty first element, and the search ends there. The tool is
  // executable again by now, so nothing else explains the empty result.
  std::string leading_colon = ":" + dir.Path();
  ::setenv("PATH", leading_colon.c_str(), 1);
  EXPECT_EQ(FindExecutable("linex-find-probe"), "");
  std::string after_empty = "/nowhere::" + dir.Path();
  ::setenv("PATH", after_empty.c_str(), 1);
  EXPECT_EQ(FindExecutable("linex-find-probe"), "");
  // The slash at the end of the element must not be doubled: the result has to equal the plain
  // path of the tool.
  std::string with_slash = "/nowhere:" + dir.Path() + "/";
  ::setenv("PATH", with_slash.c_str(), 1);
  EXPECT_EQ(FindExecutable("linex-find-probe"), tool);

  // The system directories come first: "sh" is found in them with no PATH.
  ::unsetenv("PATH");
  std::string sh = FindExecutable("sh");
  EXPECT_TRUE(sh == "/bin/sh" || sh == "/usr/bin/sh") << sh;
}

TEST(FileSystemTypeTest, NamesByNumber) {
  struct Case {
    uint32_t type;
    const char* name;
  } cases[] = {
      {0xef53, "ext2"},      {0x137d, "ext2"},     {0x6969, "nfs"},       {0x12345678, ""},
      {0xff534d42, "cifs"},  {0x58465342, "xfs"},  {0x9123683e, "btrfs"}, {0x1021994, "tmpfs"},
      {0x2478, "minix"},     {0x12ff7b6, "sysvfs"}, {0x2f, "qnx4fs"},     {0xf995e849, "hpfs"},
      {0x517b, "smbfs"},     {0, ""},
  };
  // A null pointer would fail this string comparison, so an unknown number has to give an empty
  // string.
  for (const Case& c : cases) EXPECT_STREQ(GetFileSystemTypeName(c.type), c.name) << c.type;
  EXPECT_STREQ(GetFileSystemTypeName(0x6969), "nfs");
  EXPECT_STREQ(GetFileSystemTypeName(0x12345678), "");
}

TEST(POpenTest, StreamReadsTheCommandsOutput) {
  // The mode "w" is expected to make no difference: the stream still delivers the command's
  // output.
  FILE* stream = POpen("echo one; echo two; exit 6", "w");
  ASSERT_NE(stream, nullptr);
  // Close-on-exec keeps programs started later from inheriting this end of the pipe.
  EXPECT_NE(::fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
  char line[64];
  std::string all;
  while (std::fgets(line, sizeof line, stream)) all += line;
  EXPECT_EQ(all, "one\ntwo\n");
  // The plain exit code is expected, not the raw wait status, which would be 6 * 256 = 1536.
  EXPECT_EQ(PClose(stream), 6);
  EXPECT_TRUE(LinexTest::NoChildLeft());
}

TEST(POpenTest, ForeignStreamIsRefusedAndLeftOpen) {
  FILE* stream = std::fopen("/dev/null", "r");
  ASSERT_NE(stream, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(PClose(stream), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion failed: !\"ERROR file descriptor was not created by POpen\""),
            std::string::npos)
      << err;
  // fclose succeeds only because the refused PClose left the stream open.
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST(POpenTest, LoaderVariablesAreDropped) {
  ::setenv("LD_LIBRARY_PATH", "/nowhere", 1);
  // The variable has to be set at the moment of the start. It is removed again before the first
  // assertion, so a failure does not leave it behind for later tests.
  FILE* stream = POpen("echo \"${LD_LIBRARY_PATH-unset}\"", "r");
  ::unsetenv("LD_LIBRARY_PATH");
  ASSERT_NE(stream, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "unset\n");
  EXPECT_EQ(PClose(stream), 0);
}

}  // namespace
