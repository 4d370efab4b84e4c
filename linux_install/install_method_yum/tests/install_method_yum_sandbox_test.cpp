// The yum method against yum played by dnf (a file:// repository) over the
// system rpm database, and against transcripts of yum runs that fail, also
// on the full screen (the probe under tmux), where the user answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_yum/install_method_yum.h"
#include "linux_install/yum_resolve/package_yum.h"
#include "tests/standins/rpm_database.h"
#include "tests/standins/standins.h"
#include "tests/standins/yum_repository.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kPackages = TEST_PACKAGES;

class RecordingProgress : public rpmProgress {
 public:
  void StartPackage(uint64_t, const char*, const char*) override {}
  void Update(uint64_t done, uint64_t total) override { updates.emplace_back(done, total); }
  std::vector<std::pair<uint64_t, uint64_t>> updates;
};

// Whether some process has `word` as one of its arguments now.
bool ProcessWithArgument(const std::string& word) {
  bool found = false;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(in, argument, '\0')) found = found || argument == word;
  }
  return found;
}

// The same, once those that were just killed have had a while to go.
bool ProcessWithArgumentRemains(const std::string& word) {
  for (int tries = 0; tries < 300; ++tries) {
    if (!ProcessWithArgument(word)) return false;
    ::usleep(10000);
  }
  return true;
}

class YumMethodSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
    Standins::Install("yum");
    ::unlink((Standins::kRoot + "/answers/yum/stdout").c_str());
  }
  void TearDown() override { Standins::UsePrivateRpmDatabase(); }

  void Install(const std::string& name, RecordingProgress* progress) {
    std::unique_ptr<PackageYUM> package = CreatePackageYUM(name, kYumSpecName);
    InstallMethodYUM().Install(package.get(), progress, false);
  }
  // The calls that install (a yum package asks yum's info of itself too).
  size_t YumInstalls() {
    size_t count = 0;
    for (const Standins::Call& call : Standins::ReadTrace("yum"))
      count += call.arguments.size() > 1 && call.arguments[1] == "install";
    return count;
  }
};

TEST_F(YumMethodSandbox, InstallsFromTheRepository) {
  Standins::MakeYumRepository({kPackages + "/fixture-x-1.0-1.noarch.rpm"});
  RecordingProgress progress;
  Install("fixture-x", &progress);
  EXPECT_THAT(Standins::ReadTrace("yum").back().arguments, ElementsAre("-y", "install", "fixture-x"));
  EXPECT_EQ(LinuxEx::RunProgram({.executable = "/usr/bin/rpm", .arguments = {"-q", "fixture-x"}}).exit_status, 0);
  ASSERT_FALSE(progress.updates.empty());
  EXPECT_EQ(progress.updates.back(), std::make_pair(uint64_t{100}, uint64_t{100}));
  for (size_t i = 0; i + 1 < progress.updates.size(); ++i) EXPECT_EQ(progress.updates[i].second, 100000u);

  // Installed now: rpm knows it, and yum is not asked again.
  size_t installs = YumInstalls();
  Install("fixture-x", &progress);
  Install("sed", &progress);
  EXPECT_EQ(YumInstalls(), installs);
}

TEST_F(YumMethodSandbox, FailuresAreYumErrors) {
  // A process of the same name that is none of ours.
  fs::copy_file("/bin/sleep", "/tmp/yum", fs::copy_options::overwrite_existing);
  LinuxEx::RunProgramResult other = LinuxEx::RunProgram({.executable = "/tmp/yum", .arguments = {"2718"}, .detach = true});
  ASSERT_TRUE(other.Started());
  struct Case {
    const char* name;
    Standins::Answer answer;
  } cases[] = {
      // Without the screen the first mirror failure gives up; yum is still
      // running then and is ended with what it started.
      {"a mirror failure", {.output = "http://mirror.example/repodata/repomd.xml: [Errno 12] Timeout\n"
                                      "Trying other mirror.\n", .hold = true}},
      {"yum killed by a signal", {.output = "Resolving Dependencies\n", .signal = "KILL"}},
      {"yum failing", {.output = "No package fixture-none available.\n", .status = 1}},
  };
  Standins::MakeYumRepository({kPackages + "/fixture-y-1.0-1.noarch.rpm"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Known to yum (its info is read first), so that only the install
    // call meets the transcript.
    std::unique_ptr<PackageYUM> package = CreatePackageYUM("fixture-y", kYumSpecName);
    ASSERT_EQ(package->GetInstallArgument(), "fixture-y");
    Standins::SetAnswer("yum", c.answer);
    RecordingProgress progress;
    EXPECT_THROW(InstallMethodYUM().Install(package.get(), &progress, false), YumError);
    ::unlink((Standins::kRoot + "/answers/yum/stdout").c_str());
    ASSERT_FALSE(progress.updates.empty());
    EXPECT_NE(progress.updates.back(), std::make_pair(uint64_t{100}, uint64_t{100}));
    EXPECT_FALSE(ProcessWithArgumentRemains("3141"));
  }
  EXPECT_EQ(::kill(other.pid, 0), 0) << "the other yum was killed";
  ::kill(other.pid, SIGKILL);
  fs::remove("/tmp/yum");
}

TEST_F(YumMethodSandbox, BundlePackagesAreRefused) {
  class BundlePackage : public PackageImpl {
   public:
    void GetAttribute(PackageAttribute, Processor::String& out) override { out = Processor::String(); }
    void GetRequires(DependencyList&) override {}
    uint64_t GetSize() override { return 0; }
    bool IsRpmFile() const override { return true; }
  } package;
  EXPECT_THROW(InstallMethodYUM().Install(&package, nullptr, false), InternalError);
  EXPECT_THROW(InstallMethodYUM().Install(nullptr, nullptr, false), InternalError);
}

// argv of a process, empty once it is gone.
std::vector<std::string> Arguments(const fs::path& process) {
  std::ifstream in(process / "cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// A probe left by a case that failed half-way (newt reads a hung-up
// terminal for ever) and the yum it started: both ended.
void EndLeftoverProbes() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::vector<std::string> arguments = Arguments(entry.path());
    if (arguments.empty() || arguments[0] != YUM_METHOD_PROBE) continue;
    const std::string probe = entry.path().filename().string();
    for (const auto& child : fs::directory_iterator("/proc", ignored)) {
      std::ifstream stat(child.path() / "stat");
      std::string pid, name, state, parent;
      stat >> pid >> name >> state >> parent;
      if (parent == probe) ::kill(-static_cast<pid_t>(std::stoi(pid)), SIGKILL);
    }
    ::kill(static_cast<pid_t>(std::stoi(probe)), SIGKILL);
  }
}

// The probe on an 80x24 screen: yum answers from a transcript, the user
// answers each question as it shows.
class YumMethodOnScreen : public YumMethodSandbox {
 protected:
  void SetUp() override {
    YumMethodSandbox::SetUp();
    std::string pattern = "/tmp/yum_screen_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    YumMethodSandbox::TearDown();
  }
  std::string dir_;
};

// A transcript line that names a mirror, then yum's word that it failed.
std::string MirrorFailure(const std::string& host) {
  return "http://" + host + "/centos/7/os/x86_64/repodata/repomd.xml: [Errno 12] Timeout\nTrying other mirror.\n";
}

TEST_F(YumMethodOnScreen, TheUserDecidesAtEachFailure) {
  const char kMirrorQuestion[] = "You may choose \"Continue\" to try to download these packages";
  const char kFailedQuestion[] = "Failed to install the required packages by using YUM.";
  struct Step {
    std::string shows;               // waited for on the screen
    std::vector<std::string> keys;   // then sent
    bool yum_runs;                   // yum is still running at that point
  };
  struct Case {
    const char* name;
    Standins::Answer yum;
    std::vector<Step> steps;
    int status;
    std::string result;
    bool cancelled;  // the log tells that yum was given up on
  } cases[] = {
      // "Continue" is the second button: yum goes on, and the next failure
      // asks again, about the mirror it names.
      {"continue twice, then yum succeeds",
       {.output = MirrorFailure("m1.example") + MirrorFailure("m2.example") + "Complete!\n"},
       {{"m1.example", {"Tab", "Enter"}, false}, {"m2.example", {"Tab", "Enter"}, false}},
       0, "installed", false},
      {"continue keeps yum running, skip at the next failure ends it",
       {.output = MirrorFailure("m1.example") + MirrorFailure("m2.example"), .hold = true},
       {{"m1.example", {"Tab", "Enter"}, true}, {"m2.example", {"Enter"}, true}, {kFailedQuestion, {"Tab", "Enter"}, false}},
       3, "YumError: Failed to install package fixture-y using YUM", true},
      {"a failed install, exit", {.output = "No package fixture-y available.\n", .status = 1},
       {{kFailedQuestion, {"Enter"}, false}}, 1, "exit 1", false},
      {"a failed install, skip", {.output = "No package fixture-y available.\n", .status = 1},
       {{kFailedQuestion, {"Tab", "Enter"}, false}}, 3, "YumError: Failed to install package fixture-y using YUM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standins::SetAnswer("yum", c.yum);
    const size_t installs = YumInstalls();
    const std::string status_file = dir_ + "/status";
    const std::string log_file = dir_ + "/log";
    fs::remove(status_file);
    TestSupport::TmuxServer tmux(dir_, "yum-screen");
    // Goes before the server: a probe it hangs up on leaves its yum behind.
    struct EndProbes {
      ~EndProbes() { EndLeftoverProbes(); }
    } end_probes;
    ASSERT_TRUE(tmux.Start(LinuxEx::ShellQuote(YUM_METHOD_PROBE) + " --screen fixture-y 2>" +
                               LinuxEx::ShellQuote(log_file) + "; echo $? > " + LinuxEx::ShellQuote(status_file) +
                               "; sleep 30",
                           80, 24, {"LANG=C.UTF-8"}));
    for (const Step& step : c.steps) {
      ASSERT_TRUE(tmux.WaitForScreen(step.shows)) << step.shows << "\n" << tmux.Screen();
      if (step.shows.find(".example") != std::string::npos) {
        EXPECT_THAT(tmux.Screen(), testing::HasSubstr(kMirrorQuestion));
      }
      EXPECT_EQ(ProcessWithArgument("3141"), step.yum_runs) << step.shows;
      tmux.SendKeys(step.keys);
      // The answered question goes before the next one is looked for.
      ASSERT_TRUE(TestSupport::TmuxServer::Poll(
          [&] { return tmux.Screen().find(step.shows) == std::string::npos; }))
          << tmux.Screen();
    }
    int status = -1;
    ASSERT_TRUE(TestSupport::TmuxServer::Poll([&] { return bool(std::ifstream(status_file) >> status); }))
        << tmux.Screen();
    EXPECT_EQ(status, c.status);
    EXPECT_THAT(tmux.Screen(), testing::HasSubstr(c.result));
    EXPECT_EQ(YumInstalls(), installs + 1);
    std::ifstream log_in(log_file);
    const std::string log((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("YUM transaction cancelled by user, killing.") != std::string::npos, c.cancelled) << log;
    EXPECT_FALSE(ProcessWithArgumentRemains("3141"));
  }
  ::unlink((Standins::kRoot + "/answers/yum/stdout").c_str());
}

}  // namespace
