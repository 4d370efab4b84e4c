// Service control against init scripts and systemd units made inside the
// sandbox: an init-script stand-in in /etc/init.d, the systemctl stand-in
// over fixture unit files, and a private /proc/<pid>/net for the firewall
// probe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux_install/options/options.h"
#include "linux_install/services/services.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

using Arguments = std::vector<std::string>;

// Keeps the trace's order, so a test can compare whole call sequences, and drops everything but
// the arguments. The trace is read anew on each call.
std::vector<Arguments> CallsOf(const std::string& tool) {
  std::vector<Arguments> calls;
  for (const Standins::Call& call : Standins::ReadTrace(tool)) calls.push_back(call.arguments);
  return calls;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent directories first, because a sandbox need not have every systemd
// directory. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ServicesSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // The tests write to /etc/init.d and the systemd directories, so setup gives up here, before
    // it touches anything, unless the sandbox has announced itself. A fatal failure in SetUp also
    // keeps the test body from running.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ::unsetenv("SYSTEMCTL_SKIP_REDIRECT");
    g_options.skip_svc_start = 0;
    // Truncate the trace so that each test sees only its own calls.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    // Answers left by an earlier test would otherwise still decide the exit codes of this one.
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
    fs::remove_all(Standins::kRoot + "/systemctl");
    ASSERT_FALSE(Standins::Install("systemctl").empty());
  }
  void TearDown() override {
    // Removing a path that is already gone is no error, so a test may list a path twice or delete
    // a file itself.
    for (const std::string& path : made_) fs::remove(path);
    ::unsetenv("SYSTEMCTL_SKIP_REDIRECT");
    g_options.skip_svc_start = 0;
  }

  // The ASSERT leaves only this helper, not the calling test, and the path is then not recorded
  // for removal.
  void MakeInitScript(const std::string& name) {
    std::string path = "/etc/init.d/" + name;
    ASSERT_EQ(Standins::Install("init-script", path), path);
    made_.push_back(path);
  }
  // A unit whose start and stop run `command` (a shell line).
  void MakeUnit(const std::string& dir, const std::string& name, const std::string& command) {
    std::string path = dir + "/" + name + ".service";
    // Start and stop share one command, so a test can see the effect of either one, or make it
    // fail, through the same unit.
    WriteFile(path, "[Unit]\nDescription=" + name + "\n\n[Service]\nExecStart=" + command +
                        "\nExecStop=" + command + "\n\n[Install]\nWantedBy=multi-user.target\n");
    made_.push_back(path);
  }

  // Collects the messages logged during a test; tests that loop over cases clear it for each case.
  SetupLogCapture log_;
  std::vector<std::string> made_;
};

// Covers the four kinds of result: exit code 0, another exit code (3 << 8 = 768), a signal as its
// bare number, and -1 for a program that cannot be started.
TEST_F(ServicesSandbox, RunShellCommandLogsTheRawWaitStatus) {
  struct Case {
    Arguments argv;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3 << 8},
      {{"sh", "-c", "kill -9 $$"}, 9},
      {{"/nonexistent/program", "x"}, -1},
  };
  for (const Case& c : cases) {
    log_.Clear();
    int status = RunShellCommand(c.argv);
    EXPECT_EQ(status, c.status) << c.argv.back();
    EXPECT_EQ(ShellCommandSucceeded(status), c.status == 0);
    // Rebuilds the expected log text with a simpler rule than ShellCommandText: only a space leads
    // to quotes. That is enough for these cases, where "exit 3" becomes 'exit 3' and the other
    // words stay plain.
    std::string command = c.argv[0];
    for (size_t i = 1; i < c.argv.size(); ++i)
      command += " " + (c.argv[i].find(' ') == std::string::npos ? c.argv[i] : "'" + c.argv[i] + "'");
    EXPECT_THAT(log_.Messages(),
                ElementsAre("Launched '" + command + "', exit status " + std::to_string(c.status)));
  }
}

// With both a script and a unit present, the whole start, status and stop sequence has to reach
// the script and none of it systemctl. The first status succeeds, so it is asked only once.
TEST_F(ServicesSandbox, InitScriptWinsOverUnit) {
  MakeInitScript("corvane_agent");
  MakeUnit("/etc/systemd/system", "corvane_agent", "true");
  EXPECT_TRUE(StartService("corvane_agent"));
  StopService("corvane_agent");
  EXPECT_THAT(CallsOf("corvane_agent"),
              ElementsAre(Arguments{"start"}, Arguments{"status"}, Arguments{"stop"}));
  EXPECT_THAT(CallsOf("systemctl"), IsEmpty());
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Launched '/etc/init.d/corvane_agent start', exit status 0",
                          "Launched '/etc/init.d/corvane_agent status', exit status 0",
                          "Launched '/etc/init.d/corvane_agent stop', exit status 0"));
}

// Runs through the full settle time, since no status call ever succeeds. The answer set for call 1
// alone takes precedence over the general one, so the start still exits with 0. Exit code 3
// appears in the log as 3 << 8 = 768.
TEST_F(ServicesSandbox, StatusThatNeverSucceedsIsLoggedOnceAndReported) {
  MakeInitScript("corvane_zaf");
  Standins::SetAnswer("corvane_zaf", {.status = 3});     // every status call
  Standins::SetAnswer("corvane_zaf", {.status = 0}, 1);  // the start
  EXPECT_FALSE(StartService("corvane_zaf"));
  std::vector<Arguments> calls = CallsOf("corvane_zaf");
  ASSERT_GE(calls.size(), 3u) << "the status is asked again while the start settles";
  EXPECT_EQ(calls[0], Arguments{"start"});
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i], Arguments{"status"});
  // Only the status call that decided shows in the log.
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Launched '/etc/init.d/corvane_zaf start', exit status 0",
                          "Launched '/etc/init.d/corvane_zaf status', exit status 768",
                          "- failed to start service 'corvane_zaf'.", "!"));
}

// With two failures, calls 2 and 3 exit with 3 and call 4 succeeds, which makes one start and
// three status calls.
TEST_F(ServicesSandbox, StatusIsAskedUntilItSucceeds) {
  struct Case {
    const char* name;
    int failed_status_calls;
  } cases[] = {{"a status that succeeds at once is asked once", 0},
               {"a status that succeeds at the third call", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the trace restarts the call numbers, so that call 1 is the start again in the next
    // case.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    fs::remove_all(Standins::kRoot + "/answers/corvane_agent");
    log_.Clear();
    MakeInitScript("corvane_agent");
    // The stand-in numbers its calls since the trace began: 1 is the start.
    for (int call = 2; call < 2 + c.failed_status_calls; ++call)
      Standins::SetAnswer("corvane_agent", {.status = 3}, call);
    EXPECT_TRUE(StartService("corvane_agent"));
    std::vector<Arguments> expected = {{"start"}};
    // The added one is the status call that succeeds and ends the wait.
    expected.insert(expected.end(), c.failed_status_calls + 1, Arguments{"status"});
    EXPECT_EQ(CallsOf("corvane_agent"), expected);
    // The log is the same for both cases, because the failed status calls in between are run
    // without logging.
    EXPECT_THAT(log_.Messages(), ElementsAre("Launched '/etc/init.d/corvane_agent start', exit status 0",
                                             "Launched '/etc/init.d/corvane_agent status', exit status 0"));
  }
}

// The script's shell kills itself on status, which gives the raw status 9. Its exit code bits are
// 0, so a check of those bits alone would take this for success.
TEST_F(ServicesSandbox, StatusEndedBySignalFails) {
  std::string path = "/etc/init.d/corvane_rsm";
  WriteFile(path, "#!/bin/sh\n[ \"$1\" = status ] && kill -9 $$\nexit 0\n");
  // A script that is not executable does not count as installed, and StartService would then
  // return true without running it.
  fs::permissions(path, fs::perms::owner_all);
  made_.push_back(path);
  EXPECT_FALSE(StartService("corvane_rsm"));
  EXPECT_THAT(log_.Messages(), Contains("Launched '/etc/init.d/corvane_rsm status', exit status 9"));
}

TEST_F(ServicesSandbox, UnitsAreFoundInEverySystemdDirectory) {
  const std::string marker = "/tmp/unit-command-ran";
  // Recorded up front, so the marker is also cleaned up when an expectation fails before it is
  // removed.
  made_.push_back(marker);
  for (const char* dir : {"/etc/systemd/system", "/run/systemd/system", "/usr/lib/systemd/system",
                          "/lib/systemd/system"}) {
    SCOPED_TRACE(dir);
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    MakeUnit(dir, "corvane_storageserver", "touch " + marker);
    StopService("corvane_storageserver");
    // The removal succeeds only if the file was there, so it proves that the command ran and
    // clears the marker for the next directory.
    EXPECT_TRUE(fs::remove(marker)) << "the unit's own command ran";
    EXPECT_THAT(CallsOf("systemctl"), ElementsAre(Arguments{"stop", "corvane_storageserver"}));
    // Only one directory may hold the unit at a time; one left behind would be found first and
    // hide whether the next directory is searched at all.
    fs::remove(std::string(dir) + "/corvane_storageserver.service");
  }
  EXPECT_EQ(std::getenv("SYSTEMCTL_SKIP_REDIRECT"), nullptr) << "only init scripts need it";
}

TEST_F(ServicesSandbox, UnitOnlyInTheVendorDirectoryStartsThroughSystemctl) {
  MakeUnit("/usr/lib/systemd/system", "corvane_agent", "true");
  EXPECT_TRUE(StartService("corvane_agent"));
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Launched 'systemctl start corvane_agent', exit status 0",
                          "Launched 'systemctl status corvane_agent', exit status 0"));
}

// The start exits with 1, logged as 256, but StartService ignores that result. The failed status,
// 3 << 8 = 768, is what makes it return false.
TEST_F(ServicesSandbox, UnitThatFailsToStartIsReported) {
  MakeUnit("/usr/lib/systemd/system", "corvane_zaf", "false");
  EXPECT_FALSE(StartService("corvane_zaf"));
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Launched 'systemctl start corvane_zaf', exit status 256",
                          "Launched 'systemctl status corvane_zaf', exit status 768",
                          "- failed to start service 'corvane_zaf'.", "!"));
}

// Covers two separate reasons to run nothing: first a service with neither script nor unit, then
// an installed one with the option set. Both starts count as success, and the stop returns before
// it would export the variable.
TEST_F(ServicesSandbox, NothingRunsForAServiceInstalledNeitherWayOrWithSkipSvcStart) {
  EXPECT_TRUE(StartService("corvane_qms"));
  StopService("corvane_qms");
  MakeInitScript("corvane_agent");
  g_options.skip_svc_start = 1;
  EXPECT_TRUE(StartService("corvane_agent"));
  EXPECT_THAT(Standins::ReadTrace(), IsEmpty());
  EXPECT_THAT(log_.Messages(), IsEmpty());
  EXPECT_EQ(std::getenv("SYSTEMCTL_SKIP_REDIRECT"), nullptr);
}

TEST_F(ServicesSandbox, StoppingThroughAnInitScriptExportsSkipRedirect) {
  MakeInitScript("corvane_agent");
  MakeInitScript("corvane_zaf");
  EXPECT_TRUE(StartService("corvane_agent"));  // a start sets nothing
  StopService("corvane_zaf");
  EXPECT_TRUE(StartService("corvane_agent"));  // it stays set for the process
  std::string answers = Standins::kRoot + "/answers/";
  EXPECT_EQ(ReadFile(answers + "corvane_agent/1.env"), "SYSTEMCTL_SKIP_REDIRECT unset\n");
  EXPECT_EQ(ReadFile(answers + "corvane_zaf/1.env"), "SYSTEMCTL_SKIP_REDIRECT=1\n");
  EXPECT_EQ(ReadFile(answers + "corvane_agent/3.env"), "SYSTEMCTL_SKIP_REDIRECT=1\n");
}

// Replaces this process's view of /proc/net (procfs lets no mount go over a
// single file there) by a directory holding the given files.
class PrivateProcNet {
 public:
  explicit PrivateProcNet(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string pattern = "/tmp/proc_net_XXXXXX";
    // mkdtemp writes the real name over the X characters in place, so the directory name can be
    // taken from the string only afterwards.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const auto& [name, text] : files) WriteFile(dir_ + "/" + name, text);
    // /proc/net leads to the reading process's own net directory, so a mount here is what
    // ProbeFirewall sees when it opens its files.
    target_ = "/proc/" + std::to_string(::getpid()) + "/net";
    EXPECT_EQ(::mount(dir_.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr), 0) << target_;
  }
  // The mount is taken away first, so that /proc/net is the real one again before the directory
  // behind it is deleted.
  ~PrivateProcNet() {
    EXPECT_EQ(::umount(target_.c_str()), 0);
    fs::remove_all(dir_);
  }

 private:
  std::string dir_;
  std::string target_;
};

// An empty file counts as no tables, because no line can be read from it, while a name without a
// line feed still counts as a line.
TEST_F(ServicesSandbox, FirewallProbe) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool ipv4, ipv6;
  } cases[] = {
      {"both tables", {{"ip_tables_names", "filter\n"}, {"ip6_tables_names", "filter\nnat\n"}}, true, true},
      {"empty IPv4, IPv6 table", {{"ip_tables_names", ""}, {"ip6_tables_names", "filter\n"}}, false, true},
      {"no files", {}, false, false},
      {"a table name without line feed", {{"ip_tables_names", "raw"}}, true, false},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each case is unmounted before the next one mounts its own
    // files.
    PrivateProcNet net(c.files);
    EXPECT_EQ(ProbeFirewall(false), c.ipv4) << c.name;
    EXPECT_EQ(ProbeFirewall(true), c.ipv6) << c.name;
  }
}

}  // namespace
