// The install's standalone steps on a machine the sandbox makes: release
// files that pick the distribution rules, init-script stand-ins for the
// services, the key directory and the system libraries' config file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux_install/distribution/distribution.h"
#include "linux_install/install_steps/install_steps.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "tests/standins/standins.h"
#include "tests/support/file_text.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// All of these are removed before and after each test, so that a file left by one test cannot pick
// the distribution for the next.
const char* const kReleaseFiles[] = {"/etc/issue",           "/etc/debian_version",
                                     "/etc/redhat-release",  "/etc/SuSE-release",
                                     "/etc/altlinux-release"};
// Has to name the same file as GetSystemLibsDir() + "/config" in MarkNoSmbfs, version directory
// included.
const std::string kConfig = "/usr/lib/Corvane/system_libs/5.3.0/config";

using TestSupport::ReadFileText;
using TestSupport::WriteFileText;

class InstallStepsSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    for (const char* file : kReleaseFiles) fs::remove(file);
    // Opening with trunc empties the trace, so calls recorded by an earlier test are not counted
    // in this one.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
  }
  void TearDown() override {
    for (const char* file : kReleaseFiles) fs::remove(file);
    for (const std::string& path : made_) fs::remove_all(path);
    fs::remove_all("/usr/lib/Corvane");
  }

  // The distribution rules read anew over the release file given.
  void MakeDistribution(const std::string& file, const std::string& line) {
    // A release file written by an earlier call in the same test stays in place, so the rules are
    // then read with both files present.
    WriteFileText(file, line + "\n");
    LoadDistributionConfig();
  }

  SetupLogCapture log_;
  // Paths a test created outside /usr/lib/Corvane. TearDown removes each with everything below it,
  // so a directory may be listed in place of its files.
  std::vector<std::string> made_;
};

// Each case gives the file before and after one run. The cases cover both values of the final line
// feed, with the line present and absent, and a longer value that must not pass for the line.
TEST_F(InstallStepsSandbox, NoSmbfsLineAddedOnceAndOnItsOwnLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  } cases[] = {
      {"empty file", "", "export NOSMBFS=1\n"},
      {"other lines", "A=1\nB=2\n", "A=1\nB=2\nexport NOSMBFS=1\n"},
      {"last line without line feed", "A=1", "A=1\nexport NOSMBFS=1\n"},
      {"present with its line feed", "A=1\nexport NOSMBFS=1\n", "A=1\nexport NOSMBFS=1\n"},
      {"present as the last line without line feed", "A=1\nexport NOSMBFS=1",
       "A=1\nexport NOSMBFS=1"},
      {"only a longer value", "export NOSMBFS=10\n", "export NOSMBFS=10\nexport NOSMBFS=1\n"},
  };
  MakeDistribution("/etc/SuSE-release", "SUSE LINUX Enterprise Server 9 (i586)");
  // Without this flag MarkNoSmbfs returns at once, and the cases that expect no change would pass
  // for the wrong reason.
  ASSERT_TRUE(HasDistributionFlag(LV_USE_CIFS_MOUNT));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(kConfig, c.before);
    MarkNoSmbfs();
    EXPECT_EQ(ReadFileText(kConfig), c.after);
    // The first run leaves the line at the end, so the second must find it and write nothing.
    MarkNoSmbfs();
    EXPECT_EQ(ReadFileText(kConfig), c.after) << "a second run changes nothing";
  }
  // No directory for the file: nothing is made.
  fs::remove_all("/usr/lib/Corvane");
  // fopen cannot create the file without its directory, and MarkNoSmbfs then returns before any of
  // its warnings.
  MarkNoSmbfs();
  EXPECT_FALSE(fs::exists("/usr/lib/Corvane"));
  EXPECT_THAT(log_.Messages(), Not(Contains(HasSubstr("Cannot write"))));
}

// Three distributions are set up in turn: one for which none of the three steps may act, one that
// turns on the dkms directory, and one that turns off the autoinstaller.
TEST_F(InstallStepsSandbox, DistributionFlagsGateTheirSteps) {
  WriteFileText(kConfig, "A=1\n");
  ASSERT_FALSE(Standins::Install("generic", "/sbin/chkconfig").empty());
  made_.push_back("/sbin/chkconfig");
  ::unsetenv("ADDON_MODULES_DIR");

  // A distribution without the flags: nothing happens.
  MakeDistribution("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)");
  MarkNoSmbfs();
  SetDkmsModulesDir();
  DisableDkmsAutoinstaller();
  EXPECT_EQ(ReadFileText(kConfig), "A=1\n");
  // The variable was unset at the start, so null here shows that SetDkmsModulesDir left the
  // environment alone.
  EXPECT_EQ(std::getenv("ADDON_MODULES_DIR"), nullptr);
  EXPECT_THAT(Standins::ReadTrace("chkconfig"), IsEmpty());

  MakeDistribution("/etc/altlinux-release", "ALT Linux 4.0 Desktop");
  SetDkmsModulesDir();
  EXPECT_STREQ(std::getenv("ADDON_MODULES_DIR"), "kernel");
  EXPECT_THAT(log_.Messages(), Contains("Explicitly setting ADDON_MODULES_DIR=kernel for dkms."));
  ::unsetenv("ADDON_MODULES_DIR");

  MakeDistribution("/etc/debian_version", "3.0");
  DisableDkmsAutoinstaller();
  std::vector<Standins::Call> calls = Standins::ReadTrace("chkconfig");
  // DisableDkmsAutoinstaller has run twice by now. A single recorded call shows that only the run
  // under the last distribution reached chkconfig.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"dkms_autoinstaller", "off"}));
}

// Walks through the three states in order: no key directory, a directory without the key, and a
// directory that already has one.
TEST_F(InstallStepsSandbox, SigningKeyOnlyWhereTheKeyDirectoryLacksIt) {
  const std::string dir = "/etc/pki/rpm-gpg";
  const std::string key = dir + "/RPM-GPG-KEY-Corvane";
  // The machine may come with this directory, so it is removed first to make the first state real.
  fs::remove_all(dir);
  made_.push_back(dir);
  InstallPackageSigningKey();
  EXPECT_FALSE(fs::exists(dir)) << "no key directory: nothing is made";

  fs::create_directories(dir);
  InstallPackageSigningKey();
  EXPECT_THAT(ReadFileText(key), HasSubstr("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // ElementsAre demands exactly one message, so this also proves that the earlier call without a
  // directory logged nothing.
  EXPECT_THAT(log_.Messages(), ElementsAre("GPG key installed."));

  // The replacement text is not a key at all: what keeps it from being overwritten is that the
  // file is readable, not what it holds.
  WriteFileText(key, "the machine's own key\n");
  log_.Clear();
  InstallPackageSigningKey();
  EXPECT_EQ(ReadFileText(key), "the machine's own key\n");
  EXPECT_THAT(log_.Messages(), IsEmpty());
}

// Stops the services, then starts them twice: first with an agent whose status fails, then with
// one that runs. Only the second start may report the other backup agent, although its file is
// there both times.
TEST_F(InstallStepsSandbox, ServicesStopAndStartInTheirOrder) {
  const std::vector<std::string> order = {"corvane_rsm", "corvane_zaf", "corvane_agent",
                                          "corvane_storageserver"};
  for (const std::string& service : order) {
    std::string path = "/etc/init.d/" + service;
    ASSERT_EQ(Standins::Install("init-script", path), path);
    made_.push_back(path);
  }
  const std::string r1soft = "/usr/sbin/r1soft/conf/agent_config";
  WriteFileText(r1soft, "");
  made_.push_back("/usr/sbin/r1soft");

  StopProductServices();
  // corvane_agent's status fails, whenever it is asked: every call after
  // its stop and its start.
  Standins::SetAnswer("corvane_agent", {.status = 3});
  Standins::SetAnswer("corvane_agent", {}, 2);
  ServiceStarts started = StartProductServices();
  EXPECT_TRUE(started.rsm);
  EXPECT_TRUE(started.zaf);
  EXPECT_FALSE(started.agent);
  EXPECT_TRUE(started.storage_server);
  // The configuration file was written above, so false here comes from the agent's failure and not
  // from a missing file.
  EXPECT_FALSE(started.r1soft_detected) << "looked for only when the agent runs";

  // A status that keeps failing is asked again while the start settles:
  // one entry for the calls in a row.
  std::vector<std::string> calls;
  for (const Standins::Call& call : Standins::ReadTrace()) {
    std::string text = call.tool + " " + call.arguments.at(0);
    // Only neighbouring repeats are merged: "corvane_agent status" three times in a row gives one
    // entry, while the same call after another service's would give a new one.
    if (calls.empty() || calls.back() != text) calls.push_back(text);
  }
  // The starts are interleaved with status calls: each service is started and asked for its status
  // before the next one is started. The services that follow the failed agent are still started.
  EXPECT_THAT(calls, ElementsAre("corvane_rsm stop", "corvane_zaf stop", "corvane_agent stop",
                                 "corvane_storageserver stop", "corvane_rsm start",
                                 "corvane_rsm status", "corvane_zaf start", "corvane_zaf status",
                                 "corvane_agent start", "corvane_agent status",
                                 "corvane_storageserver start", "corvane_storageserver status"));
  EXPECT_THAT(log_.Messages(), Contains("Services stopped."));

  // Back to the default answer, so the same start now finds the agent running and goes on to the
  // checks that depend on it.
  Standins::SetAnswer("corvane_agent", {});
  started = StartProductServices();
  EXPECT_TRUE(started.agent);
  EXPECT_TRUE(started.r1soft_detected);
  EXPECT_THAT(log_.Messages(), Contains("R1Soft agent detected."));
}

TEST_F(InstallStepsSandbox, DmsRoleFileMadeEmptyAndPrivateOnlyWithDms) {
  const std::string role = "/usr/lib/Corvane/Quillstream/role_is_dms";
  fs::create_directories(fs::path(role).parent_path());
  g_options.dms = 0;
  CreateDmsRoleFile();
  EXPECT_FALSE(fs::exists(role));

  g_options.dms = 1;
  CreateDmsRoleFile();
  struct stat info {};
  ASSERT_EQ(::stat(role.c_str(), &info), 0);
  // Owner access only, which the 0600 passed to open gives when the umask takes no owner bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);

  // With content in the file, an open that truncated or a file made anew would show.
  WriteFileText(role, "kept");
  CreateDmsRoleFile();
  EXPECT_EQ(ReadFileText(role), "kept");

  // Removing the whole tree takes the parent directory away as well; open with O_CREAT makes no
  // directories, so the step must log its warning and return.
  fs::remove_all("/usr/lib/Corvane");
  CreateDmsRoleFile();
  EXPECT_THAT(log_.Messages(), Contains("Can not create " + role + "."));
  g_options.dms = 0;
}

TEST_F(InstallStepsSandbox, RegistrationAddressFromTheInjectedData) {
  // base64url of "https://tarn.example:8443/"
  const std::string injected = "aHR0cHM6Ly90YXJuLmV4YW1wbGU6ODQ0My8~other";
  struct Case {
    const char* name;
    bool oauth;
    const char* token;
    const char* tarn;
    const char* data;
    const char* address;
  } cases[] = {
      {"OAuth allowed", true, nullptr, nullptr, injected.c_str(), "https://tarn.example:8443/"},
      {"a token", false, "t", nullptr, injected.c_str(), "https://tarn.example:8443/"},
      {"neither", false, nullptr, nullptr, injected.c_str(), nullptr},
      {"--tarn given", true, nullptr, "https://given/", injected.c_str(), "https://given/"},
      {"no data", true, nullptr, nullptr, "incipiens", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOAuthAllowed(c.oauth);
    // All inputs are set anew for each case, because a successful case leaves its address in tarn
    // and that would block the next one.
    SetOptionText(g_options.token, c.token);
    SetOptionText(g_options.tarn, c.tarn);
    ::setenv("CORVANE_INJECTED_DATA", c.data, 1);
    TakeRegistrationAddressFromEnvironment();
    if (c.address)
      EXPECT_STREQ(g_options.tarn, c.address);
    else
      EXPECT_EQ(g_options.tarn, nullptr);
  }
  ::unsetenv("CORVANE_INJECTED_DATA");
  // The options are global to the test program, so they are cleared for the tests that follow.
  SetOptionText(g_options.token, nullptr);
  SetOptionText(g_options.tarn, nullptr);
  SetOAuthAllowed(true);
}

}  // namespace
