// The uninstall script and the purge list, in a scratch directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/tests/linex_test_util.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/uninstall/purge_list.h"
#include "linux_install/uninstall/uninstall_script.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which then fails the comparison.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UninstallScriptTest, ThreeLinesThatPassEveryArgumentOnWhole) {
  LinexTest::TempDir dir;
  const std::string uninstall_dir = dir.Path() + "/product/uninstall";
  WriteUninstallScript(uninstall_dir);
  const std::string script = uninstall_dir + "/uninstall";
  // The two library directories come from GetSystemLibsDir and from GetProductFamilyDir with
  // "/Common" added. They do not depend on the scratch directory, unlike the path of
  // uninstall-bin.
  EXPECT_EQ(Read(script), "#!/bin/bash\n"
                          "export LD_LIBRARY_PATH=/usr/lib/Corvane/system_libs/5.3.0:"
                          "/usr/lib/Corvane/Quillstream/Common\n" +
                              uninstall_dir + "/uninstall-bin -u \"$@\"\n");
  struct stat info;
  ASSERT_EQ(::stat(script.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(uninstall_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  // The program beside it prints the arguments it got, one per line.
  dir.Write("product/uninstall/uninstall-bin",
            "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n", true);
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram(
      {.executable = script, .arguments = {"--auto", "a b", "*"}, .capture_output = true});
  EXPECT_EQ(run.exit_status, 0);
  // -u comes from the script and precedes the caller's arguments. Unquoted, "a b" would arrive as
  // two arguments and * as the names of files.
  EXPECT_EQ(run.output, "<-u>\n<--auto>\n<a b>\n<*>\n");

  // Written again, it is replaced whole.
  WriteUninstallScript(uninstall_dir);
  // rfind with position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(Read(script).rfind("#!/bin/bash\n", 0), 0u);
  // Replacing the script must leave no temporary file beside it.
  for (const auto& entry : fs::directory_iterator(uninstall_dir))
    EXPECT_TRUE(entry.path().filename() == "uninstall" || entry.path().filename() == "uninstall-bin")
        << entry.path();
}

TEST(UninstallScriptTest, AScriptThatCannotBeWrittenIsAFileErrorNamingIt) {
  SetupLogCapture log;
  LinexTest::TempDir dir;
  dir.Write("blocked", "a file where the directory would go");
  // The parent is a regular file, so making the directory fails with ENOTDIR. That holds for root
  // as well, whom missing permissions would not stop.
  const std::string uninstall_dir = dir.Path() + "/blocked/uninstall";
  try {
    WriteUninstallScript(uninstall_dir);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.Description()),
              "Cannot write the uninstall script " + uninstall_dir + "/uninstall: Not a directory");
  }
}

TEST(PurgeListTest, Prefixes) {
  const std::vector<std::string> system = {"/usr/lib/", "/var/lib/", "/var/log/", "/var/run/"};
  // Puts the four system prefixes between head and tail: with({"/root/."}, {"/etc/"}) is
  // "/root/.", then /usr/lib/, /var/lib/, /var/log/ and /var/run/, then "/etc/". The order is
  // compared as well.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), system.begin(), system.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    // Null stands for an unset HOME. It gives the same prefix as an empty one, "/.".
    const char* home;
    bool clean_up;
    std::vector<std::string> prefixes;
  } cases[] = {
      {"/root", false, with({"/root/."})},
      {"/root", true, with({"/root/."}, {"/etc/"})},
      {nullptr, false, with({"/."})},
      {"", false, with({"/."})},
      {"/root/a b;touch /tmp/p", false, with({"/root/a b;touch /tmp/p/."})},
      // Relative to wherever the run stands: left out.
      {"relative/home", true, with({}, {"/etc/"})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildPurgeList(c.home, c.clean_up), c.prefixes) << (c.home ? c.home : "(unset)");
}

}  // namespace
