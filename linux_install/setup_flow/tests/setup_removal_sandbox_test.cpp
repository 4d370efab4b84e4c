// Whole installs and uninstalls around what is not only the product's: the
// machine's own dkms, which the bundle also carries, and a private rpm
// database that went missing. Like the road, a CTest entry of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"
#include "tests/support/nested_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using SetupRemoval = SetupRoad;

const std::string kDkms = "/usr/sbin/dkms";

RunProgramResult Dpkg(const Words& arguments) {
  return LinuxEx::RunProgram(
      {.executable = "dpkg", .arguments = arguments, .capture_output = true, .error_into_output = true});
}

// The machine's own dkms as dpkg installed it: no file changed or missing.
void ExpectDebianDkmsIntact(const std::string& original) {
  EXPECT_EQ(ReadFileText(kDkms), original);
  RunProgramResult verified = Dpkg({"-V", "dkms"});
  EXPECT_EQ(verified.exit_status, 0);
  EXPECT_EQ(verified.output, "");
}

TEST_F(SetupRemoval, TheMachinesOwnDkmsIsNeitherReplacedNorRemoved) {
  ASSERT_EQ(Dpkg({"-S", kDkms}).exit_status, 0) << "Debian's dkms is installed on this machine";
  const std::string original = ReadFileText(kDkms);
  const std::set<std::string> before = MachinePaths();

  RunProgramResult install = Install({"--skip-registration"});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(LogMessages(), Contains("The machine has dkms of its own (/usr/sbin/dkms belongs to dkms): "
                                      "dkms-2.2.0.3-99 of the bundle is not installed."));
  EXPECT_THAT(InstalledPackages(), Not(Contains("dkms")));
  EXPECT_THAT(RecordedPackages(), Not(Contains("dkms")));
  EXPECT_EQ(RecordedPackages(), InstalledPackages());
  ExpectDebianDkmsIntact(original);
  // The module step ran with the machine's dkms.
  EXPECT_TRUE(fs::exists("/var/lib/dkms/voltrap26/0.7.120/source"));
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog), testing::EndsWith(":Finished 12.5.12420 st=0xFFFFFFFF\n\n"));

  PlaceAgentTools();
  RunProgramResult removal = Uninstall({"--auto", "--purge"});
  ASSERT_EQ(removal.exit_status, 0) << removal.output << removal.error_output;
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  ExpectDebianDkmsIntact(original);
  // The module's package took it out of DKMS and /usr/src.
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

TEST_F(SetupRemoval, WithoutDkmsOnTheMachineTheBundlesComesAndGoes) {
  // Debian's dkms is purged for this case alone.
  if (!TestSupport::InNestedSandbox()) return;
  ASSERT_EQ(Dpkg({"--purge", "--force-depends", "dkms"}).exit_status, 0);
  ASSERT_FALSE(fs::exists(kDkms));
  const std::set<std::string> before = MachinePaths();

  RunProgramResult install = Install({"--skip-registration"});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(InstalledPackages(), Contains("dkms"));
  EXPECT_THAT(RecordedPackages(), Contains("dkms"));
  EXPECT_THAT(ReadFileText(kDkms), HasSubstr("Dynamic Kernel Module Support 2.2.0.3"));
  EXPECT_TRUE(fs::exists("/var/lib/dkms/voltrap26/0.7.120/source"));

  PlaceAgentTools();
  RunProgramResult removal = Uninstall({"--auto", "--purge"});
  ASSERT_EQ(removal.exit_status, 0) << removal.output << removal.error_output;
  EXPECT_THAT(LogMessages(), Not(Contains(HasSubstr("stays:"))));
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_FALSE(fs::exists(kDkms));
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

// The private rpm database removed: the uninstall counts the packages rpm
// no longer knows as removed and takes away everything else of the
// product, also what those packages would have taken with them (the init
// scripts of the services, the snapshot module in DKMS); a second one,
// from the installer, finds nothing left to do.
TEST_F(SetupRemoval, ALostRpmDatabaseDoesNotKeepTheProductFromGoing) {
  SeedRootCrontab();
  const std::set<std::string> before = MachinePaths();
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  fs::remove_all(kRpmDatabase);

  PlaceAgentTools();
  RunProgramResult first = Uninstall({"--auto", "--purge"});
  EXPECT_EQ(first.exit_status, 0) << first.output << first.error_output;
  EXPECT_THAT(first.output, HasSubstr("Vodazo Zeziz has been successfully removed from the system."));
  const std::vector<std::string> log = LogMessages();
  for (const char* package : {"QuillstreamAgent-12.5.12420-1", "voltrap26_modules-0.7.120-1"})
    EXPECT_THAT(log, Contains(std::string("Package ") + package + " is not installed; it counts as removed."));
  EXPECT_THAT(log, Contains("Removed /etc/init.d/corvane_agent, which no package owns any more."));
  EXPECT_THAT(log, Contains("The DKMS tree still holds voltrap26 0.7.120: taking it out."));
  EXPECT_EQ(RootCrontab(), kUserCronLine + "\n");
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());

  RunProgramResult second = TbsetupRuns::Start({.arguments = {"--uninstall", "--auto", "--purge"}});
  EXPECT_EQ(second.exit_status, 0) << second.output << second.error_output;
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

// A package that rpm cannot remove stops the uninstall with rpm's words and
// how to remove the package by hand; the product's uninstall program and
// its record stay, and the next run, once the cause is gone, finishes.
TEST_F(SetupRemoval, AFailedRemovalSaysHowToGoOnAndTheNextRunFinishes) {
  SeedRootCrontab();
  const std::set<std::string> before = MachinePaths();
  ASSERT_EQ(Install({"--skip-registration"}, FixtureBundle("preun-fails")).exit_status, 0);
  const std::set<std::string> installed = InstalledPackages();
  const std::string refuses = Standins::kRoot + "/preun-refuses";
  WriteFileText(refuses, "");

  PlaceAgentTools();
  RunProgramResult first = Uninstall({"--auto", "--purge"});
  EXPECT_EQ(first.exit_status, 1);
  // The error window's text, on the console.
  EXPECT_THAT(first.output, HasSubstr("QuillstreamAgent refuses to be removed"));
  EXPECT_THAT(first.output, HasSubstr("The package QuillstreamAgent-12.5.12420-1 could not be removed. To "
                                      "remove it by hand, without its removal scripts, run"));
  EXPECT_THAT(first.output, HasSubstr("\nrpm -e --noscripts --nodeps --force-debian QuillstreamAgent-12.5.12420-1 "
                                      "--dbpath /var/lib/Corvane/.rpmdb"));
  EXPECT_THAT(first.output, HasSubstr("\nthen run the uninstall again to finish the removal."));
  EXPECT_EQ(InstalledPackages(), installed);
  EXPECT_TRUE(fs::exists(kUninstallScript));
  EXPECT_EQ(RecordedPackages(), installed);

  fs::remove(refuses);
  RunProgramResult second = Uninstall({"--auto", "--purge"});
  EXPECT_EQ(second.exit_status, 0) << second.output << second.error_output;
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_EQ(RootCrontab(), kUserCronLine + "\n");
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

}  // namespace
