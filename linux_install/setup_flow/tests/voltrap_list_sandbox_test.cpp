// The installer program and the list of kernels with a prebuilt snapshot
// module: --voltrap-list prints it from the package bundle, and a run on a
// listed kernel (the uname shim gives it to the program) skips the build
// prerequisites. The list is taken through a private directory under
// /var/tmp, which a planted link cannot turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/tests/linex_test_util.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

const std::string kLog = "/var/log/tallowbox-setup.log";
// The bundle from the build tree, whose list must match the one in the source tree.
const std::string kContainer = CORVANE_BINARY_DIR "/rpmvault/rpmvault";

// A file that cannot be opened reads as "", so a missing log and an empty one look the same to the
// checks below.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Entry names only, in a sorted set: two listings compare equal whatever order the directory
// gives, and a changed file content does not show.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

LinuxEx::RunProgramResult Tbsetup(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment = {}) {
  std::vector<std::string> variables = environment;
  // Added after the caller's variables, so each run of the program gets it, with or without the
  // uname shim.
  variables.push_back("CORVANE_SAFE_ASSERT=0");
  return LinuxEx::RunProgram({.executable = TBSETUP,
                              .arguments = arguments,
                              .environment = variables,
                              .capture_output = true,
                              .capture_error = true});
}

class VoltrapListSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends SetUp before anything is removed and keeps the test body from
    // running; the bodies write to /etc and /var/tmp.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    // The tests search the whole log, so a line left by an earlier run would count as this one's.
    fs::remove(kLog);
  }
  void TearDown() override { Standins::ClearUname(); }

  // A ZIP bundle holding `list` as voltrap26_modules.lst.
  std::string BundleWithList(const std::string& list) {
    const std::string member = dir_.Write("voltrap26_modules.lst", list);
    const std::string bundle = dir_.Path() + "/bundle.zip";
    // zip adds to an archive that already exists, so the old one goes first.
    fs::remove(bundle);
    // -j drops the directory part, so the member is stored under its bare name and not under the
    // temporary path.
    LinuxEx::RunProgramResult zipped =
        LinuxEx::RunProgram({.executable = "zip", .arguments = {"-qj", bundle, member}, .capture_error = true});
    EXPECT_EQ(zipped.exit_status, 0) << zipped.error_output;
    return bundle;
  }

  LinexTest::TempDir dir_;
};

TEST_F(VoltrapListSandbox, ListOfTheShippedBundle) {
  // Whatever another user planted under the fixed name stays as it was.
  std::ofstream("/etc/corvane-victim") << "keep\n";
  // create_symlink throws when the name is taken, for example by a run that was cut short.
  fs::remove("/var/tmp/voltrap26_modules.lst");
  fs::create_symlink("/etc/corvane-victim", "/var/tmp/voltrap26_modules.lst");
  // Taken after the link is planted, so the link is in both listings and equality means that the
  // run left nothing behind.
  const std::set<std::string> before = Listing("/var/tmp");

  LinuxEx::RunProgramResult run = Tbsetup({"--voltrap-list", "--packages-bundle", kContainer});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, Read(CORVANE_SOURCE_DIR "/rpmvault/voltrap26_modules.lst"));
  // Read gives "" for a list it cannot open, and two empty texts would pass the line above; this
  // asks for a real entry.
  EXPECT_THAT(run.output, HasSubstr("\n3.10.0-862.el7.x86_64\n"));
  EXPECT_EQ(Listing("/var/tmp"), before);
  EXPECT_TRUE(fs::is_symlink("/var/tmp/voltrap26_modules.lst"));
  // A write through the planted link would have changed this text.
  EXPECT_EQ(Read("/etc/corvane-victim"), "keep\n");
  fs::remove("/var/tmp/voltrap26_modules.lst");
  fs::remove("/etc/corvane-victim");
}

TEST_F(VoltrapListSandbox, LineEndsOfTheList) {
  // Each "\r\n" must come out as "\n", and the empty line in the middle must stay.
  const std::string bundle = BundleWithList("2.6.18-128.el5\r\n\r\n3.10.0-862.el7.x86_64\r\n");
  LinuxEx::RunProgramResult run = Tbsetup({"--voltrap-list", "--packages-bundle", bundle});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, "2.6.18-128.el5\n\n3.10.0-862.el7.x86_64\n");
}

TEST_F(VoltrapListSandbox, NoBundleNoList) {
  const std::set<std::string> before = Listing("/var/tmp");
  LinuxEx::RunProgramResult run = Tbsetup({"--voltrap-list"});
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.output, "");
  EXPECT_THAT(Read(kLog), HasSubstr("Data file voltrap26_modules.lst is not found."));
  EXPECT_EQ(Listing("/var/tmp"), before);
}

TEST_F(VoltrapListSandbox, ListedKernelSkipsThePrerequisites) {
  const std::string release = "3.10.0-862.el7.x86_64";
  // The wanted release is the second entry, so the search has to go past the first line.
  const std::string bundle = BundleWithList("2.6.32-431.el6.x86_64\n" + release + "\n");
  const std::vector<std::string> shim = Standins::UnameEnvironment(UNAME_SHIM);
  Standins::SetUname(release);

  // The exit status is not looked at: only what the log says about the kernel counts here.
  Tbsetup({"--auto", "--packages-bundle", bundle}, shim);
  EXPECT_THAT(Read(kLog), HasSubstr("Binary voltrap found for kernel " + release +
                                    ". Skipping prerequisites check.\n"));
  EXPECT_THAT(Read(kLog), Not(HasSubstr("resetting force_weak_voltrap")));

  // Without this the message of the first run would still be in the log for the checks that
  // follow.
  fs::remove(kLog);
  Tbsetup({"--auto", "--skip-prereq-check", "--force-weak-voltrap", "--packages-bundle", bundle}, shim);
  EXPECT_THAT(Read(kLog), HasSubstr("Binary voltrap found for kernel " + release +
                                    ". Skipping prerequisites check, resetting force_weak_voltrap\n"));

  // Another kernel: nothing found.
  fs::remove(kLog);
  // The listed release is a prefix of this name, so only a comparison of the whole name gives no
  // match.
  Standins::SetUname(release + ".debug");
  Tbsetup({"--auto", "--packages-bundle", bundle}, shim);
  EXPECT_THAT(Read(kLog), Not(HasSubstr("Binary voltrap found")));
}

}  // namespace
