// Dependency names under other kernels (the uname shim), other glibc
// versions (owners of the C library in the rpm database, or what the shim
// makes the library report) and a /bin/bash that answers as an old bash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/package/package.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "tests/standins/standins.h"

namespace {

using PackageTests::Utf8;
using testing::HasSubstr;

const std::string kPackages = TEST_PACKAGES;

// "name clone" per dependency name, as the probe prints them.
std::vector<std::string> Probe(const std::vector<std::string>& names) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = PACKAGE_PROBE,
                                                     .arguments = names,
                                                     .environment = Standins::UnameEnvironment(UNAME_SHIM),
                                                     .capture_output = true});
  EXPECT_EQ(r.exit_status, 0);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.output.substr(at, end - at));
  return lines;
}

void Rpm(const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "/usr/bin/rpm", .arguments = arguments, .capture_output = true, .error_into_output = true});
  ASSERT_EQ(r.exit_status, 0) << r.output;
}

class DependencySandbox : public testing::Test {
 protected:
  void SetUp() override { ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1"); }
  void TearDown() override {
    Standins::ClearUname();
    Standins::ClearGlibcVersion();
  }
};

TEST_F(DependencySandbox, ModulePackageByKernelRelease) {
  struct Case {
    const char* release;
    const char* name;
  } cases[] = {
      {"2.4.21-4.EL", "voltrap_modules voltrap_modules"},
      {"2.6.32-754.el6.x86_64", "voltrap26_modules voltrap26_modules"},
      {"3.10.0-957.el7.x86_64", "voltrap26_modules voltrap26_modules"},
      {"10.1.0", "voltrap_modules voltrap_modules"},  // the first character only
      {"2.6", "voltrap26_modules voltrap26_modules"},
      {"2", "voltrap_modules voltrap_modules"},
  };
  for (const Case& c : cases) {
    Standins::SetUname(c.release);
    EXPECT_EQ(Probe({"voltrap_modules"}), std::vector<std::string>{c.name}) << c.release;
  }
}

TEST_F(DependencySandbox, GlibcCompatibilityPackageByGlibcVersion) {
  // No package owns the C library: the library's own version decides.
  EXPECT_EQ(Probe({"corvane-glibc"}), std::vector<std::string>{"corvane-glibc corvane-glibc"});
  struct Reported {
    const char* version;  // what gnu_get_libc_version() says
    const char* name;
  } reported[] = {
      {"2.3.1", "corvane-glibc-compat corvane-glibc-compat"},
      {"2.3.2", "corvane-glibc corvane-glibc"},
      {"", "corvane-glibc-compat corvane-glibc-compat"},  // unknown counts as old
  };
  for (const Reported& c : reported) {
    Standins::SetGlibcVersion(c.version);
    EXPECT_EQ(Probe({"corvane-glibc"}), std::vector<std::string>{c.name}) << c.version;
  }
  Standins::ClearGlibcVersion();
  // An rpm package that owns the C library comes first.
  struct Owned {
    const char* version;
    const char* name;
  } owned[] = {
      {"2.3.1", "corvane-glibc-compat corvane-glibc-compat"},
      {"2.36", "corvane-glibc corvane-glibc"},
  };
  for (const Owned& c : owned) {
    Rpm({"-i", "--justdb", "--nodeps", "--force-debian", kPackages + "/glibc-" + c.version + "-1.x86_64.rpm"});
    EXPECT_EQ(Probe({"corvane-glibc"}), std::vector<std::string>{c.name}) << c.version;
    Rpm({"-e", "--justdb", "--nodeps", "glibc"});
  }
}

// /bin/bash (/usr/bin/bash) replaced by the bash stand-in for the life of
// the object; /bin/sh stays dash.
class BashStandIn {
 public:
  BashStandIn() { Standins::Install("bash", "/usr/bin/bash"); }
  ~BashStandIn() {
    ::unlink("/usr/bin/bash");
    std::error_code error;
    EXPECT_TRUE(std::filesystem::copy_file(kRealBash, "/usr/bin/bash", error)) << error.message();
    ::chmod("/usr/bin/bash", 0755);
    ::unlink(kRealBash);
  }

 private:
  static constexpr const char* kRealBash = "/var/lib/corvane-standins/real-bash";
};

TEST_F(DependencySandbox, OldDkmsWhenBashIsOneOrTwo) {
  char sh[64] = {};
  ASSERT_GT(::readlink("/usr/bin/sh", sh, sizeof sh - 1), 0);
  ASSERT_STREQ(sh, "dash") << "a /bin/sh that is no bash";
  struct Case {
    const char* answer;
    const char* error_output;
    const char* names;  // the dependency's and its clone's, twice
  } cases[] = {
      {"2\n", "", "dkms20 dkms20"},
      {"1\n", "", "dkms20 dkms20"},
      {"2.05b\n", "", "dkms20 dkms20"},
      {"2\n", "bash: warning: setlocale: LC_ALL: cannot change locale\n", "dkms20 dkms20"},
      {"3\n", "", "dkms dkms"},
      {"\n", "", "dkms dkms"},
      {"", "", "dkms dkms"},
      {"0\n", "", "dkms dkms"},
  };
  for (const Case& c : cases) {
    size_t before;
    LinuxEx::RunProgramResult probe;
    {
      BashStandIn bash;
      Standins::SetAnswer("bash", {.output = c.answer, .error_output = c.error_output});
      before = Standins::ReadTrace("bash").size();
      // Each run a process of its own: the shell is asked once per process.
      probe = LinuxEx::RunProgram({.executable = PACKAGE_PROBE,
                                   .arguments = {"dkms", "dkms"},
                                   .capture_output = true,
                                   .capture_error = true});
    }
    EXPECT_EQ(probe.output, std::string(c.names) + "\n" + c.names + "\n") << c.answer;
    std::vector<Standins::Call> calls = Standins::ReadTrace("bash");
    ASSERT_EQ(calls.size(), before + 1) << c.answer;
    EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"-c", "echo ${BASH_VERSINFO[0]}"}));
    // Standard error is dropped: the screen does not show it.
    EXPECT_THAT(probe.error_output, testing::Not(HasSubstr("setlocale")));
  }
  // The real bash is back, and it is no old one.
  EXPECT_EQ(Probe({"dkms"}), std::vector<std::string>{"dkms dkms"});
}

// On this machine: a kernel far above 2.6, a glibc that no rpm package owns
// but that reports a version far above 2.3.2, and bash 5.
TEST_F(DependencySandbox, SubstitutionsOnThisMachine) {
  struct Case {
    const char16_t* name;
    const char* becomes;
  } cases[] = {
      {u"voltrap_modules", "voltrap26_modules"},
      {u"corvane-glibc", "corvane-glibc"},
      {u"dkms", "dkms"},
      {u"voltrap26_modules", "voltrap26_modules"},
      {u"Voltrap_modules", "Voltrap_modules"},
      {u"dkms20", "dkms20"},
  };
  SetupLogCapture log(SetupLog::kDebug);
  for (const Case& c : cases) EXPECT_EQ(Utf8(NameDependency(c.name).GetName()), c.becomes);
  EXPECT_THAT(log.Text(), testing::ContainsRegex("POpen\\('/bin/bash' '-c' 'echo \\$\\{BASH_VERSINFO\\[0\\]\\}'\\) -> "
                                                 "\\([5-9]\n\\)"));
}

}  // namespace
