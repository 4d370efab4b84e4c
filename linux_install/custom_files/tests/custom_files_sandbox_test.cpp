// Custom files where the installer puts them: the copy of the installer
// itself as the uninstall program, and files written onto a full file
// system (a FileError, and nothing left where the file was to go).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

LinuxEx::RunProgramResult RunTool(const std::string& program, std::vector<std::string> arguments) {
  return LinuxEx::RunProgram({.executable = program, .arguments = std::move(arguments), .capture_output = true});
}

TEST(CustomFilesSandbox, FullTargetLeavesNoFile) {
  std::string dir = "/tmp/custom_full_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(RunTool("mount", {"-t", "tmpfs", "-o", "size=256k", "corvane-full", dir}).exit_status, 0);
  const std::string probe = CUSTOM_FILE_PROBE;
  RunTool("dd", {"if=/dev/zero", "of=" + dir + "/filler", "bs=4096", "count=60"});

  // The copy of a program far larger than the room left.
  LinuxEx::RunProgramResult exec = RunTool(probe, {"exec", dir + "/uninstall", "uninstall-bin", probe});
  EXPECT_EQ(exec.exit_status, 1);
  EXPECT_EQ(exec.output, "FileError: Cannot write output file: " + dir + "/uninstall/uninstall-bin\n");
  // A resource member once the room is gone entirely.
  RunTool("dd", {"if=/dev/zero", "of=" + dir + "/filler2", "bs=4096"});
  LinuxEx::RunProgramResult resource = RunTool(probe, {"resource", dir + "/uninstall", "install.xml", "-"});
  EXPECT_EQ(resource.exit_status, 1);
  EXPECT_THAT(resource.output, testing::MatchesRegex("FileError: Cannot (write|create) output file: install.xml\n"));
  EXPECT_TRUE(fs::is_empty(dir + "/uninstall"));

  EXPECT_EQ(RunTool("umount", {dir}).exit_status, 0);
  fs::remove(dir);
}

TEST(CustomFilesSandbox, TheInstallersCopyAnswersAsTheInstaller) {
  const std::string dir = "/usr/lib/Corvane/Quillstream/uninstall";
  LinuxEx::RunProgramResult copied = RunTool(CUSTOM_FILE_PROBE, {"exec", dir, "uninstall-bin", TBSETUP});
  ASSERT_EQ(copied.output, "installed\n");
  struct Case {
    const char* option;
    const char* output;
  } cases[] = {{"--version", "12.5.12420\n"}, {"--components-list", "QuillstreamAgent\n"}};
  for (const Case& c : cases) {
    LinuxEx::RunProgramResult r = RunTool(dir + "/uninstall-bin", {c.option});
    EXPECT_EQ(r.exit_status, 0) << c.option;
    EXPECT_EQ(r.output, c.output) << c.option;
  }
  fs::remove_all("/usr/lib/Corvane");
  fs::remove("/var/log/tallowbox-setup.log");
}

}  // namespace
