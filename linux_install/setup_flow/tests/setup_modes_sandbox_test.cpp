// Installs that options and the product description shape: a proxy with
// a password, a pdb_installer product, a distribution that mounts shares
// with CIFS. Like the road, a CTest entry of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using SetupModes = SetupRoad;

// The password is given without a port or a login, so the expected line also shows what the log
// holds for those two: port 80 and an empty login. The password itself is there only as six
// asterisks.
TEST_F(SetupModes, TheProxyPasswordNeverReachesTheLog) {
  RunProgramResult install =
      Install({"--skip-registration", "--http-proxy-host", "h", "--http-proxy-password", "s3cr3t"});
  EXPECT_EQ(install.exit_status, 0) << install.error_output;
  EXPECT_THAT(LogMessages(), Contains("Saving HTTP proxy configuration: host=<h> port=<80> "
                                      "login=<> password=<******>"));
  // The raw file is searched here because LogMessages drops lines that carry no time stamp, and
  // the password must not stand in one of those either.
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog), Not(HasSubstr("s3cr3t")));
  ASSERT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
}

TEST_F(SetupModes, APdbInstallerProductStartsNoServiceAndKeepsItsOwnUninstall) {
  const std::string program = std::string(CORVANE_BINARY_DIR) + "/tests/setup_fixtures/tbsetup_pdb";
  RunProgramResult install = Install({"--skip-registration"}, kDemoBundle, program);
  EXPECT_EQ(install.exit_status, 0) << install.error_output;
  EXPECT_THAT(ServiceCalls(), IsEmpty());
  for (const std::string& line : LogMessages()) {
    EXPECT_THAT(line, Not(HasSubstr("corvane group"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("/etc/init.d/"))) << line;
  }
  // This product's uninstall lives in uninstall.pdb and not in kUninstallDir, so the test starts
  // the program there by its full path.
  const std::string pdb = "/usr/lib/Corvane/Quillstream/uninstall.pdb";
  EXPECT_TRUE(fs::exists(pdb + "/uninstall.xml"));
  EXPECT_FALSE(fs::exists(kUninstallDir));
  RunProgramResult removal = LinuxEx::RunProgram({.executable = pdb + "/uninstall",
                                                  .arguments = {"--auto", "--purge"},
                                                  .capture_output = true});
  EXPECT_EQ(removal.exit_status, 0) << removal.output;
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_FALSE(fs::exists("/usr/lib/Corvane"));
}

TEST_F(SetupModes, ACifsDistributionGetsTheNoSmbfsLineOnce) {
  // The machine's own release files would pick its own rules first.
  std::vector<std::pair<std::string, std::string>> kept;
  // Only files that exist are kept, so the loop at the end does not create one the machine never
  // had. Removing a missing path is no error for fs::remove.
  for (const char* release : {"/etc/issue", "/etc/debian_version", "/etc/redhat-release"}) {
    if (fs::exists(release)) kept.emplace_back(release, ReadFileText(release));
    fs::remove(release);
  }
  WriteFileText("/etc/SuSE-release", "SUSE LINUX Enterprise Server 9 (i586)\n");
  const std::string config = "/usr/lib/Corvane/system_libs/5.3.0/config";
  // The text has no newline at its end. The installer must add one first, or the result would read
  // "export LANG=Cexport NOSMBFS=1". The exact comparison below also fails on a second NOSMBFS
  // line.
  WriteFileText(config, "export LANG=C");
  RunProgramResult install = Install({"--skip-registration"});
  EXPECT_EQ(install.exit_status, 0) << install.error_output;
  EXPECT_THAT(LogMessages(), Contains(HasSubstr("sles9 system detected")));
  EXPECT_EQ(ReadFileText(config), "export LANG=C\nexport NOSMBFS=1\n");
  // The checks in this test are EXPECT, not ASSERT: a failure must not return before the release
  // files are put back.
  EXPECT_EQ(Uninstall({"--auto", "--purge"}).exit_status, 0);
  fs::remove("/etc/SuSE-release");
  for (const auto& [path, text] : kept) WriteFileText(path, text);
}

}  // namespace
