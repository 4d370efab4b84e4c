// The yum method against yum played by dnf (a file:// repository) over the
// system rpm database, and against transcripts of yum runs that fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/linex/run_program.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_yum/install_method_yum.h"
#include "linux_install/yum_resolve/package_yum.h"
#include "tests/standins/rpm_database.h"
#include "tests/standins/standins.h"
#include "tests/standins/yum_repository.h"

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

// Whether some process has `word` as one of its arguments, once those that
// were just killed have had a while to go.
bool ProcessWithArgumentRemains(const std::string& word) {
  for (int tries = 0; tries < 300; ++tries) {
    bool found = false;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string argument;
      while (std::getline(in, argument, '\0')) found = found || argument == word;
    }
    if (!found) return false;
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

}  // namespace
