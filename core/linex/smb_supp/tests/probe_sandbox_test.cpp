// End to end: a program that browses, resolves and mounts through the
// process's browser, and leaves no mount or mount point behind at exit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/smb_supp/tests/smb_sandbox_fixture.h"

namespace {

using namespace SmbTest;

// A final newline adds no empty element, so the number of lines equals the number of results the
// probe printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using ProbeTest = SmbSandboxTest;

// The browsing runs in a child process because the clean-up at exit can be observed just after
// that process has ended.
TEST_F(ProbeTest, BrowsesMountsAndCleansUpAtExit) {
  standin_.On({.args = {"masters"}, .lines = {"127.0.3.1 M1 WORK M"}, .times = 1});
  standin_.On({.args = {"masters"}});
  standin_.On({.args = {"hosts", "127.0.3.1", "M1"}, .lines = {"FS1 WORK file server"}});
  standin_.On({.args = {"resolve", kNameServer, "FS1"}, .lines = {"127.0.3.5 FS1 WORK -"}});
  // One rule answers for both hosts, which is why docs and pub appear under FS1 and again under
  // M1.
  standin_.On({.args = {"shares"}, .lines = {"docs Documents", "pub Public"}});
  // The rule matches a mount of either share, so pub is backed by the docs directory too. The test
  // compares paths and counts, not contents.
  MountsBind("docs");

  // docs is mounted twice and released once, pub is mounted once and never released. Both are
  // therefore still mounted when the probe ends, with a count of 1 each.
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram({
      .executable = SMB_PROBE,
      .arguments = {"list", "resolve", "FS1", "mount", "FS1", "docs", "mount", "FS1", "pub",
                    "mount", "FS1", "docs", "umount", "FS1", "docs"},
      .capture_output = true,
  });
  EXPECT_EQ(run.exit_status, 0) << run.output;
  std::vector<std::string> lines = Lines(run.output);
  // Seven listing lines, one resolved, three mounted and one unmounted make 12. The check is fatal
  // because the fixed indexes below rely on it.
  ASSERT_EQ(lines.size(), 12u) << run.output;
  const std::vector<std::string> listing(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(listing, (std::vector<std::string>{"workgroup WORK", "host FS1", "share docs",
                                               "share pub", "host M1", "share docs", "share pub"}));
  EXPECT_EQ(lines[7], "resolved FS1 127.0.3.5");
  const std::string docs = lines[8].substr(lines[8].find(' ') + 1);
  EXPECT_EQ(lines[8].rfind("mounted /tmp/.mnt_net_", 0), 0u) << lines[8];
  EXPECT_EQ(lines[9].rfind("mounted /tmp/.mnt_net_", 0), 0u) << lines[9];
  EXPECT_NE(lines[9], lines[8]);
  EXPECT_EQ(lines[10], lines[8]) << "the second mount of docs counts up";
  EXPECT_EQ(lines[11], "unmounted docs");

  EXPECT_EQ(standin_.Runs("mount 127.0.3.5 FS1 docs " + docs), 1u);
  // Three mount commands give two tool runs, one for docs and one for pub.
  EXPECT_EQ(standin_.Runs("mount"), 2u);
  EXPECT_TRUE(NetMounts().empty()) << "the probe's exit unmounts its shares";
  EXPECT_TRUE(NetMountDirectories().empty()) << "and removes their mount points";
}

}  // namespace
