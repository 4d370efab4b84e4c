// A whole install started by root from a hostile world: a current directory
// that another user (nobody) writes, with a program of the installer's name
// and a groupadd planted in it; a PATH that finds the installer by its bare
// name, lacks the sbin directories and ends in ":" (the current directory);
// loader variables; and umask 000. What root runs, copies and creates must
// come out as in a plain run. A CTest entry of its own, like the roads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::Contains;
using testing::IsEmpty;
using testing::Not;

class SetupHardening : public SetupRoad {};

const std::string kNobodysDir = "/tmp/corvane-nobodys-cwd";
const std::string kInstallerDir = "/opt/corvane-installer";
const std::vector<std::string> kLoaderVariables = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"};

// Runs a shell line as nobody.
void AsNobody(const std::string& line) {
  std::vector<std::string> words = TbsetupRuns::kAsNobody;
  words.insert(words.end(), {"/bin/sh", "-c", line});
  RunProgramResult r = RunTool(words[0], {words.begin() + 1, words.end()});
  ASSERT_EQ(r.exit_status, 0) << line << "\n" << r.error_output;
}

// The paths among `changed` ("+path") that others may write.
std::vector<std::string> WorldWritable(const std::vector<std::string>& changed) {
  std::vector<std::string> found;
  for (const std::string& entry : changed) {
    if (entry[0] != '+') continue;
    struct stat info {};
    const std::string path = entry.substr(1);
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & S_IWOTH))
      found.push_back(path);
  }
  return found;
}

TEST_F(SetupHardening, AHostileCallerChangesNothingOfWhatRootRunsCopiesOrCreates) {
  // nobody's directory, and what nobody planted there.
  fs::create_directories(kNobodysDir);
  ASSERT_EQ(::chown(kNobodysDir.c_str(), 65534, 65534), 0);
  AsNobody("cp /bin/true " + kNobodysDir + "/tbsetup && printf '#!/bin/sh\\ntouch " + kNobodysDir +
           "/groupadd-ran\\n' > " + kNobodysDir + "/groupadd && chmod 755 " + kNobodysDir +
           "/groupadd");
  const std::string planted = ReadFileText(kNobodysDir + "/tbsetup");
  // The installer in a directory of root's, found through PATH by its name.
  fs::create_directories(kInstallerDir);
  fs::create_symlink(TBSETUP, kInstallerDir + "/tbsetup");
  Standins::KeepEnvironment("modprobe");
  const std::set<std::string> before = MachinePaths();

  std::vector<std::string> environment = Standins::UnameEnvironment(UNAME_SHIM);
  environment.insert(environment.end(),
                     {"PATH=" + Standins::kRoot + "/bin:" + kInstallerDir + ":/usr/bin:/bin:",
                      "LD_LIBRARY_PATH=" + kNobodysDir, "LD_AUDIT=" + kNobodysDir + "/audit.so",
                      "CORVANE_SAFE_ASSERT=0"});
  RunProgramResult install = LinuxEx::RunProgram(
      {.executable = "/bin/sh",
       .arguments = {"-c", "umask 000; exec tbsetup \"$@\"", "sh", "--auto", "--packages-bundle",
                     kDemoBundle, "--skip-registration"},
       .environment = environment,
       .working_directory = kNobodysDir,
       .capture_output = true,
       .capture_error = true});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog),
              testing::EndsWith(":Finished 12.5.12420 st=0xFFFFFFFF\n\n"));

  // The uninstall program is the installer the kernel started, not the
  // file of its name in the current directory, which stays as it was.
  RunProgramResult copy = RunTool(kUninstallDir + "/uninstall-bin", {"--version"});
  EXPECT_EQ(copy.output, "12.5.12420\n") << copy.error_output;
  EXPECT_EQ(ReadFileText(kNobodysDir + "/tbsetup"), planted);
  // The service group came from the system's groupadd.
  EXPECT_FALSE(fs::exists(kNobodysDir + "/groupadd-ran"));
  EXPECT_EQ(RunTool("getent", {"group", "corvane"}).exit_status, 0);
  // The tools the run started saw none of the loader variables.
  std::vector<std::string> seen = Standins::ReadEnvironmentNames("modprobe", 1);
  ASSERT_THAT(seen, Contains("PATH")) << "modprobe was not run";
  for (const std::string& name : kLoaderVariables) EXPECT_THAT(seen, Not(Contains(name)));
  // Nothing the run made is writable by others; its log is root's alone.
  EXPECT_THAT(WorldWritable(ChangedPaths(before, MachinePaths())), IsEmpty());
  struct stat log {};
  ASSERT_EQ(::stat(TbsetupRuns::kLog.c_str(), &log), 0);
  EXPECT_EQ(log.st_mode & 07777, 0600u);

  fs::remove_all(kNobodysDir);
  fs::remove_all(kInstallerDir);
}

}  // namespace
