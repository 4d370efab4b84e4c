// The unattended uninstall in the sandbox, with stand-ins for the init
// scripts, the registration tool, the post-mount script and the older
// product's tool, the real crontab, and a target that removes its own
// uninstall program as the package removal would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/uninstall/uninstall_flow.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

const std::string kBrand = "/usr/lib/Corvane";
const std::string kOwnUninstall = kBrand + "/Quillstream/uninstall";
// Stands outside the marked section, so it has to survive every run, while kSection goes only when
// no product of the brand remains.
const std::string kUserLine = "1 1 * * * echo mine\n";
const std::string kSection =
    "# Start of Corvane scheduler section. Please don't edit it manually.\n"
    "30 14 * * * /usr/lib/Corvane/Schedule/schedwrapper -m cron -i 5\n"
    "# End of Corvane scheduler section.\n";

// Looks at the path itself without following a link, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// A directory below the brand's with an `uninstall` program in it counts as an installed product
// in the scan that the flow makes after the removal.
void MakeUninstallProgram(const std::string& dir) {
  fs::create_directories(dir);
  std::ofstream(dir + "/uninstall") << "#!/bin/sh\n";
  fs::permissions(dir + "/uninstall", fs::perms::owner_all);
}

std::string Crontab() {
  return LinuxEx::RunProgram({.executable = "crontab",
                              .arguments = {"-l", "-u", "root"},
                              .environment = {"CRONTAB_NOHEADER"},
                              .capture_output = true})
      .output;
}

// The product being removed.
class Target : public UninstallTarget {
 public:
  // The component names are the target's only input: through HasComponent they decide which roles
  // are unregistered and which services are stopped.
  explicit Target(std::set<std::string> components) : components_(std::move(components)) {}
  bool HasComponent(const char* name) const override { return components_.count(name) != 0; }
  void ExcludeSharedPackages() override { events.push_back("exclude"); }
  void Remove() override {
    // Where the removal falls among the stand-ins' calls.
    events.push_back("remove after " + std::to_string(Standins::ReadTrace().size()));
    // Without this the scan after Remove would still find this product, and the flow would keep
    // the crontab section and the brand's directories.
    fs::remove_all(kOwnUninstall);
  }
  std::vector<std::string> events;

 private:
  std::set<std::string> components_;
};

// "tool arg..." per recorded call.
std::vector<std::string> Calls() {
  // RegisterAgent does not show up here; it records into a private trace that the tests read
  // separately.
  std::vector<std::string> calls;
  for (const Standins::Call& call : Standins::ReadTrace()) {
    std::string line = call.tool;
    for (const std::string& argument : call.arguments) line += " " + argument;
    calls.push_back(line);
  }
  return calls;
}

class UninstallFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    // Both traces outlive a test. Emptying them here makes the exact call lists, and the count in
    // "remove after N", start from zero.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc).close();
    ::unlink(Standins::PrivateTracePath("RegisterAgent").c_str());
    for (const char* service : {"corvane_rsm", "corvane_zaf", "corvane_agent",
                                "corvane_storageserver"})
      Standins::Install("init-script", std::string("/etc/init.d/") + service);
    Standins::Install("RegisterAgent", kBrand + "/RegisterAgentTool/RegisterAgent");
    Standins::Install("post_mount.py", kBrand + "/Quillstream/post_mount.py");
    Standins::Install("tallowboxcmd", "/usr/sbin/tallowboxcmd");
    // The listing names a Keepvault, which is what lets the flow get as far as the deletion; with
    // purge set, --qkv_delete follows --list.
    Standins::SetAnswer("tallowboxcmd--list", {.output = "C: system\nD: Corvane Keepvault\n"});
    MakeUninstallProgram(kOwnUninstall);
    // A hostile name for anything that builds a shell command. Pasted unquoted after "rm -rf ", it
    // would delete /root/a and create /tmp/p; the first test checks that neither happens. As a
    // plain path it is the directory p in tmp, below "/root/a b;touch ".
    home_ = "/root/a b;touch /tmp/p";
    for (const std::string& dir :
         {home_ + "/.Corvane", std::string("/root/a"), std::string("/var/lib/Corvane/Scheduler"),
          std::string("/var/log/Corvane"), std::string("/var/run/Corvane"),
          std::string("/etc/Corvane")})
      fs::create_directories(dir);
    // Tells the two modes apart: /etc/ is on the purge list only for a clean-up, so this file
    // stays without --purge.
    std::ofstream("/etc/Corvane/Global.config") << "<registry/>\n";
    // A link in a purged tree goes, what it points to stays.
    fs::create_directory_symlink("/root/a", "/var/log/Corvane/link");
    // The crontab starts with the user's line followed by the scheduler's section, so a test can
    // see whether the flow cut out just the section.
    ASSERT_EQ(LinuxEx::RunProgram({.executable = "crontab",
                                   .arguments = {"-u", "root", "-"},
                                   .input = kUserLine + kSection})
                  .exit_status,
              0);
    ::setenv("HOME", home_.c_str(), 1);
    // The options are global and the flow may read or change them, so they start from the
    // defaults. The tests then run unattended, where g_options.purge takes the place of both the
    // Keepvault question and the check box.
    g_options = SetupOptions{};
    g_options.auto_setup = 1;
    g_options.uninstall = 1;
  }
  void TearDown() override {
    fs::remove_all("/root/a");
    // The name ends in a blank: it is the first path component of home_, whose slash after "touch
    // " starts the next one.
    fs::remove_all("/root/a b;touch ");
    for (const char* dir : {"/usr/lib/Corvane", "/var/lib/Corvane", "/var/log/Corvane",
                            "/var/run/Corvane", "/etc/Corvane"})
      fs::remove_all(dir);
    LinuxEx::RunProgram({.executable = "crontab", .arguments = {"-r", "-u", "root"}});
    g_options = SetupOptions{};
  }

  // Gives back what the run printed. Unattended, the status line and the messages go to standard
  // output, so their order can be compared as one string.
  std::string Uninstalled(Target& target) {
    testing::internal::CaptureStdout();
    Uninstall(target);
    return testing::internal::GetCapturedStdout();
  }

  // Kept as a member because the tests build the expected paths from it after HOME has been set.
  std::string home_;
  SetupLogCapture log_;
};

// With purge set and no other uninstall directory left, the flow takes its fullest path:
// Keepvault, post-mount script, unregistration, service stops, removal, then crontab, init scripts
// and directories, and last the restart of corvane_rsm.
TEST_F(UninstallFlowTest, TheLastProductWithPurgeLeavesNothingOfTheBrand) {
  g_options.purge = 1;
  Standins::SetAnswer("tallowboxcmd--qkv_delete", {.status = 0});
  Target target({"QuillstreamAgent"});
  EXPECT_EQ(Uninstalled(target),
            "Keepvault has been successfully deleted.\n"
            "Please wait while uninstalling Vodazo Zeziz from the system...Done\n"
            "Vodazo Zeziz has been successfully removed from the system.\n\n");
  // corvane_rsm is stopped for the agent and started again at the end, even though the last
  // product has gone. The storage server's service is not touched, since the target lacks that
  // component.
  EXPECT_THAT(Calls(), ElementsAre("tallowboxcmd --list", "tallowboxcmd --qkv_delete",
                                   "post_mount.py --purge", "corvane_rsm stop", "corvane_zaf stop",
                                   "corvane_rsm start", "corvane_rsm status"));
  // The five calls are --list, --qkv_delete, --purge and the two stops, so the packages go after
  // the services have stopped and before corvane_rsm is started again.
  EXPECT_THAT(target.events, ElementsAre("exclude", "remove after 5"));
  std::vector<Standins::Call> tool = Standins::ReadPrivateTrace("RegisterAgent");
  // The agent alone stands for one role, zaf, hence one unregistration.
  ASSERT_EQ(tool.size(), 1u);
  EXPECT_EQ(tool[0].arguments, (Arguments{"-o", "unregister", "-s", "zaf"}));

  for (const std::string& dir : {home_ + "/.Corvane", kBrand, std::string("/var/lib/Corvane"),
                                 std::string("/var/log/Corvane"), std::string("/var/run/Corvane"),
                                 std::string("/etc/Corvane")})
    EXPECT_FALSE(Exists(dir)) << dir;
  // Nothing outside the home's own brand directory, whatever the home's name.
  EXPECT_TRUE(Exists("/root/a"));
  // Only .Corvane inside the home may go, not the home directory.
  EXPECT_TRUE(Exists(home_));
  EXPECT_FALSE(Exists("/tmp/p"));
  EXPECT_EQ(Crontab(), kUserLine);
  EXPECT_THAT(log_.Messages(), Contains("Purge mode selected, configuration files will be erased"));
}

TEST_F(UninstallFlowTest, WithoutPurgeTheSettingsAndTheKeepvaultStay) {
  Target target({"QuillstreamAgent"});
  EXPECT_EQ(Uninstalled(target),
            "Please wait while uninstalling Vodazo Zeziz from the system...Done\n"
            "Vodazo Zeziz has been successfully removed from the system.\n\n");
  // Unattended without --purge the deletion is declined, so no Keepvault message is printed
  // either. post_mount.py still gets its own --purge, because the flow passes that whenever the
  // agent is removed; the matcher therefore names the tool.
  EXPECT_THAT(Calls(), Not(Contains("tallowboxcmd --qkv_delete")));
  EXPECT_TRUE(Exists("/etc/Corvane/Global.config"));
  EXPECT_FALSE(Exists(kBrand));
  EXPECT_FALSE(Exists("/var/log/Corvane"));
  // The section goes here too: flushing the crontab depends on no product remaining, not on the
  // purge option.
  EXPECT_EQ(Crontab(), kUserLine);
}

// The second uninstall directory makes the scan return a remaining product, so the flow skips the
// crontab, the init scripts and the directories although purge is set.
TEST_F(UninstallFlowTest, AnotherProductOfTheBrandKeepsEveryDirectoryAndTheCrontab) {
  g_options.purge = 1;
  MakeUninstallProgram(kBrand + "/Other/uninstall");
  // A failed deletion changes only the message; the uninstall goes on.
  Standins::SetAnswer("tallowboxcmd--qkv_delete", {.status = 1});
  Target target({"QuillstreamAgent", "StorageServer"});
  EXPECT_EQ(Uninstalled(target),
            "Keepvault has not been deleted, because it is an active partition. Before "
            "uninstalling the program, try to delete Keepvault manually.\n"
            "Please wait while uninstalling Vodazo Zeziz from the system...Done\n"
            "Vodazo Zeziz has been successfully removed from the system.\n\n");
  // The storage server's stop falls between those of corvane_rsm and corvane_zaf, the order in
  // which StopProductServices asks for the components.
  EXPECT_THAT(Calls(), ElementsAre("tallowboxcmd --list", "tallowboxcmd --qkv_delete",
                                   "post_mount.py --purge", "corvane_rsm stop",
                                   "corvane_storageserver stop", "corvane_zaf stop",
                                   "corvane_rsm start", "corvane_rsm status"));
  std::vector<Standins::Call> tool = Standins::ReadPrivateTrace("RegisterAgent");
  // Two components mean two roles: zaf for the agent first, then qsn for the storage server.
  ASSERT_EQ(tool.size(), 2u);
  EXPECT_EQ(tool[1].arguments, (Arguments{"-o", "unregister", "-s", "qsn"}));
  // Other/uninstall is checked in place of kBrand, since the target's own directory below kBrand
  // is still removed.
  for (const std::string& dir : {home_ + "/.Corvane", kBrand + "/Other/uninstall",
                                 std::string("/var/lib/Corvane"), std::string("/var/log/Corvane"),
                                 std::string("/var/run/Corvane"), std::string("/etc/Corvane")})
    EXPECT_TRUE(Exists(dir)) << dir;
  EXPECT_EQ(Crontab(), kUserLine + kSection);
}

}  // namespace
