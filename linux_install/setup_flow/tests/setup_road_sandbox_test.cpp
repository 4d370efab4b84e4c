// Whole runs of the installer over real rpm and the demo bundle: an install
// followed by the uninstall it leaves, and what the machine looks like
// before and after. The suites here run only as CTest entries of their own
// (CORVANE_SETUP_ROADS=1), each in a fresh sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "linux_install/setup_flow/tests/setup_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace SetupMachine;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

TEST_F(SetupRoad, InstallThenPurgeLeavesTheMachineAsItWas) {
  // Seeded before the snapshot, so that the crontab belongs to the state the machine has to return
  // to.
  SeedRootCrontab();
  const std::set<std::string> before = MachinePaths();

  RunProgramResult install = Install({"--skip-registration"});
  ASSERT_EQ(install.exit_status, 0) << install.output << install.error_output;
  EXPECT_THAT(install.output,
              HasSubstr("Congratulations!\nVodazo Zeziz has been successfully installed on the "
                        "system.\n"));
  // Only the closing line of each step is kept. ElementsAre then fails on a step that is missing,
  // extra or out of order.
  std::vector<std::string> finished;
  for (const std::string& line : LogMessages())
    if (line.find("finished OK.") != std::string::npos) finished.push_back(line);
  EXPECT_THAT(finished,
              ElementsAre("check_kernel_version finished OK.", "prepare_transaction finished OK.",
                          "Dependencies check finished OK.", "cp_tbsetup finished OK.",
                          "Install transaction finished OK."));
  // Read from the raw file, since LogMessages would drop the empty last line. All bits of the
  // status word are set; a step that never ran would have cleared its own.
  EXPECT_THAT(ReadFileText(TbsetupRuns::kLog),
              testing::EndsWith(":Finished 12.5.12420 st=0xFFFFFFFF\n\n"));

  // The record lists what rpm has, and the nine files of the uninstall.
  EXPECT_TRUE(XmlIsWellFormed(kUninstallXml));
  EXPECT_EQ(RecordedPackages(), InstalledPackages());
  // A superset, because the rest depends on the machine: the bundle's dkms, for one, is installed
  // only where the machine has none.
  EXPECT_THAT(InstalledPackages(),
              testing::IsSupersetOf({"QuillstreamAgent", "voltrap26_modules"}));
  EXPECT_THAT(RecordedCustomFiles(),
              ElementsAre("rpmrc", "macros", "def_config", "libpopt.so", "libslang.so",
                          "libnewt.so", "uninstall-bin", "uninstall", "uninstall.xml"));
  // The script sets the library path to the product's own directories before it starts
  // uninstall-bin, and "$@" hands over each argument unsplit.
  EXPECT_EQ(ReadFileText(kUninstallScript),
            "#!/bin/bash\n"
            "export LD_LIBRARY_PATH=/usr/lib/Corvane/system_libs/5.3.0:"
            "/usr/lib/Corvane/Quillstream/Common\n"
            "/usr/lib/Corvane/Quillstream/uninstall/uninstall-bin -u \"$@\"\n");
  struct stat info {};
  ASSERT_EQ(::stat(kUninstallScript.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the comparison
  // with 0755 rules those out too.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Each service is asked for its status right after its start, before the next one is started.
  EXPECT_THAT(ServiceCalls(),
              ElementsAre("corvane_rsm start", "corvane_rsm status", "corvane_zaf start",
                          "corvane_zaf status", "corvane_agent start", "corvane_agent status",
                          "corvane_storageserver start", "corvane_storageserver status"));
  EXPECT_FALSE(fs::exists(kLockFile));

  PlaceAgentTools();
  RunProgramResult removal = Uninstall({"--auto", "--purge"});
  ASSERT_EQ(removal.exit_status, 0) << removal.output << removal.error_output;
  EXPECT_THAT(removal.output,
              HasSubstr("Vodazo Zeziz has been successfully removed from the system."));
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  // Exactly one call with exactly this argument, while the next check allows other calls of the
  // registration tool beside the unregister.
  EXPECT_THAT(ToolCalls("post_mount.py"), ElementsAre(Words{"--purge"}));
  EXPECT_THAT(RegistrationToolCalls(), Contains(Words{"-o", "unregister", "-s", "zaf"}));
  EXPECT_EQ(RootCrontab(), kUserCronLine + "\n");
  EXPECT_THAT(ChangedPaths(before, MachinePaths()), IsEmpty());
}

// The counterpart of the purge: the packages and /usr/lib/Corvane go, but /etc/Corvane outlives
// the uninstall.
TEST_F(SetupRoad, WithoutPurgeTheConfigurationStays) {
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  ASSERT_TRUE(fs::exists("/etc/Corvane"));
  RunProgramResult removal = Uninstall({"--auto"});
  ASSERT_EQ(removal.exit_status, 0) << removal.error_output;
  EXPECT_TRUE(fs::exists("/etc/Corvane"));
  EXPECT_FALSE(fs::exists("/usr/lib/Corvane"));
  EXPECT_THAT(InstalledPackages(), IsEmpty());
}

// Even with --purge, the directories shared by the brand must stay while another product's
// uninstall program lies under /usr/lib/Corvane. Only this product's packages go.
TEST_F(SetupRoad, AnotherProductOfTheBrandKeepsEverythingOfTheBrand) {
  SeedRootCrontab();
  const std::string crontab = RootCrontab();
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  // A second product with its own uninstall program.
  WriteFileText("/usr/lib/Corvane/OtherProduct/uninstall/uninstall", "#!/bin/sh\n");
  fs::permissions("/usr/lib/Corvane/OtherProduct/uninstall/uninstall", fs::perms(0755));
  RunProgramResult removal = Uninstall({"--auto", "--purge"});
  ASSERT_EQ(removal.exit_status, 0) << removal.error_output;
  EXPECT_THAT(InstalledPackages(), IsEmpty());
  EXPECT_TRUE(fs::exists("/etc/Corvane"));
  EXPECT_TRUE(fs::exists("/var/lib/Corvane"));
  EXPECT_TRUE(fs::exists("/usr/lib/Corvane/OtherProduct/uninstall/uninstall"));
  // Compared with the whole seeded table, not with kUserCronLine alone as after a purge without a
  // second product.
  EXPECT_EQ(RootCrontab(), crontab);
}

TEST_F(SetupRoad, AHomeWithShellWordsRemovesOnlyItsOwnBrandDirectory) {
  // A shell that got this name unquoted would split it at the space and the semicolon: /root/a
  // becomes a word of its own, and touch a second command with a path at /tmp/p.
  const std::string home = "/root/a b;touch /tmp/p";
  fs::create_directories(home + "/.Corvane");
  WriteFileText(home + "/.Corvane/settings", "x");
  // A decoy in the directory that the split name would hit. It has to survive the uninstall.
  WriteFileText("/root/a/.Corvane/keep", "not this home's");
  ASSERT_EQ(Install({"--skip-registration"}).exit_status, 0);
  // Only the uninstall is given this HOME; the install above ran without it.
  RunProgramResult removal = Uninstall({"--auto", "--purge"}, {"HOME=" + home});
  ASSERT_EQ(removal.exit_status, 0) << removal.error_output;
  EXPECT_FALSE(fs::exists(home + "/.Corvane"));
  EXPECT_TRUE(fs::exists(home));
  EXPECT_TRUE(fs::exists("/root/a/.Corvane/keep"));
  EXPECT_FALSE(fs::exists("/tmp/p"));
  // The slashes in the name make it a nested path, /root, "a b;touch ", tmp, p. Removing its
  // topmost own directory, with the space at the end, takes the whole tree.
  fs::remove_all("/root/a b;touch ");
  fs::remove_all("/root/a");
}

}  // namespace
