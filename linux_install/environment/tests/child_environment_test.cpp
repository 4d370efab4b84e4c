/*
 * Checks the PATH filter twice: as a plain function over made-up directories, and end to end in a
 * child process that settles its environment and then starts programs. The fixture makes a fresh
 * scratch directory for each test and removes it afterwards. Giving directories to other owners
 * needs root, so the tests are skipped for anyone else.
 */
#include "linux_install/environment/child_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

// Directories of every kind a PATH may name, under one scratch directory.
class PathWorld : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves root_ empty. TearDown still runs after it, which is why it tests for that
    // before removing anything.
    if (::geteuid() != 0) GTEST_SKIP() << "directories of root and of another user are made";
    root_ = testing::TempDir() + "child_env_XXXXXX";
    // mkdtemp writes the generated name over the X's in the string itself, so root_ holds the real
    // path from here on.
    ASSERT_NE(::mkdtemp(root_.data()), nullptr);
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  std::string Dir(const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = root_ + "/" + name;
    fs::create_directory(path);
    // The mode is set by a separate chmod because the umask would take bits away from one given at
    // creation; 0775 could otherwise end up as 0755 and the group case would test nothing.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  }
  std::string root_;
};

TEST_F(PathWorld, OnlyDirectoriesThatRootAloneCanChangeStay) {
  const std::string trusted = Dir("trusted", 0755);
  const std::string group_writable = Dir("group", 0775);
  // The sticky bit, as on /tmp, does not make up for write permission for others.
  const std::string world_writable = Dir("world", 01777);
  // The mode alone would pass, so only the owner check can reject this one.
  const std::string nobodys = Dir("nobodys", 0755, 65534);
  const std::string file = root_ + "/file";
  const std::string missing = root_ + "/missing";
  std::fclose(std::fopen(file.c_str(), "w"));
  const std::string link_to_trusted = root_ + "/to-trusted";
  const std::string link_to_world = root_ + "/to-world";
  fs::create_directory_symlink(trusted, link_to_trusted);
  fs::create_directory_symlink(world_writable, link_to_world);

  // Each rejected entry stands beside an accepted one, so a case shows both that the bad entry
  // goes and that the good one survives in its place. In the case with "/bin" first, /bin and
  // /usr/sbin are kept where the caller put them, and only /usr/bin and /sbin are appended.
  struct Case {
    const char* what;
    std::string path;
    std::string expected;
  } cases[] = {
      {"an empty entry at the end (the current directory)", trusted + ":",
       trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"empty entries anywhere", ":" + trusted + "::/usr/bin",
       trusted + ":/usr/bin:/usr/sbin:/sbin:/bin"},
      {"relative entries", ".:bin:./" + trusted.substr(1) + ":" + trusted,
       trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"a missing directory and a file", missing + ":" + file + ":" + trusted,
       trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"writable by group or others", group_writable + ":" + world_writable + ":" + trusted,
       trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"another user's", nobodys + ":" + trusted, trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"a link is judged by where it leads", link_to_world + ":" + link_to_trusted,
       link_to_trusted + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"the system directories keep their place", "/bin:" + trusted + ":/usr/sbin",
       "/bin:" + trusted + ":/usr/sbin:/usr/bin:/sbin"},
      {"an empty PATH", "", "/usr/sbin:/usr/bin:/sbin:/bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrustedSearchPath(c.path.c_str()), c.expected) << c.what;
  // Null and "" take different paths through the loop, no pass against one pass with an empty
  // entry, yet must give the same result.
  EXPECT_EQ(TrustedSearchPath(nullptr), "/usr/sbin:/usr/bin:/sbin:/bin") << "no PATH";
}

// A tool planted in the current directory, and loader variables set by the
// caller: a child started afterwards finds neither.
TEST_F(PathWorld, ChildrenRunWithTheSettledEnvironment) {
  const std::string planted_dir = Dir("cwd", 0777);
  const std::string marker = root_ + "/planted-ran";
  const std::string missing = root_ + "/missing";
  const std::string planted = planted_dir + "/true";
  // The script exits with 0 just as the real `true` does, so the exit status cannot tell them
  // apart; the marker file can.
  std::FILE* script = std::fopen(planted.c_str(), "w");
  std::fprintf(script, "#!/bin/sh\ntouch %s\n", marker.c_str());
  std::fclose(script);
  ::chmod(planted.c_str(), 0755);
  // The statement runs in a child process, so its chdir and setenv calls do not reach the other
  // tests. PATH starts with a colon, an empty entry that means the current directory. In the
  // shell, ${NAME-unset} prints "unset" only for a variable that is absent, so one merely emptied
  // would fail the match.
  EXPECT_EXIT(
      {
        if (::chdir(planted_dir.c_str()) != 0) std::exit(2);
        ::setenv("PATH", (":" + missing).c_str(), 1);
        ::setenv("LD_PRELOAD", (missing + "/preload.so").c_str(), 1);
        ::setenv("LD_LIBRARY_PATH", planted_dir.c_str(), 1);
        ::setenv("LD_AUDIT", (missing + "/audit.so").c_str(), 1);
        SettleChildEnvironment();
        LinuxEx::RunProgramResult tool = LinuxEx::RunProgram({.executable = "true"});
        LinuxEx::RunProgramResult shown = LinuxEx::RunProgram(
            {.executable = "sh",
             .arguments = {"-c", "echo \"$PATH ${LD_PRELOAD-unset} ${LD_LIBRARY_PATH-unset} "
                                 "${LD_AUDIT-unset}\""},
             .capture_output = true});
        std::fprintf(stderr, "status=%d %s", tool.exit_status, shown.output.c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^status=0 /usr/sbin:/usr/bin:/sbin:/bin unset unset unset\n$");
  EXPECT_FALSE(fs::exists(marker)) << "the planted tool ran";
}

}  // namespace
