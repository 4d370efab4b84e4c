// Dependency names under other kernels (the uname shim), other glibc
// packages (owners of the C library in the rpm database) and a /bin/sh that
// answers as an old bash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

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
  void TearDown() override { Standins::ClearUname(); }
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
  // No package owns the C library: the version is unknown, which is not old.
  EXPECT_EQ(Probe({"corvane-glibc"}), std::vector<std::string>{"corvane-glibc corvane-glibc"});
  struct Case {
    const char* version;
    const char* name;
  } cases[] = {
      {"2.3.1", "corvane-glibc-compat corvane-glibc-compat"},
      {"2.36", "corvane-glibc corvane-glibc"},
  };
  for (const Case& c : cases) {
    Rpm({"-i", "--justdb", "--nodeps", "--force-debian", kPackages + "/glibc-" + c.version + "-1.x86_64.rpm"});
    EXPECT_EQ(Probe({"corvane-glibc"}), std::vector<std::string>{c.name}) << c.version;
    Rpm({"-e", "--justdb", "--nodeps", "glibc"});
  }
}

// /bin/sh replaced by a stand-in for the life of the object.
class ShellStandIn {
 public:
  ShellStandIn() {
    char target[256];
    ssize_t n = ::readlink("/usr/bin/sh", target, sizeof target - 1);
    EXPECT_GT(n, 0);
    if (n > 0) original_.assign(target, n);
    Standins::Install("generic", "/usr/bin/sh");
  }
  ~ShellStandIn() {
    ::unlink("/usr/bin/sh");
    EXPECT_EQ(::symlink(original_.c_str(), "/usr/bin/sh"), 0);
  }

 private:
  std::string original_;
};

TEST_F(DependencySandbox, OldDkmsWhenTheShellIsBashOneOrTwo) {
  struct Case {
    const char* answer;
    const char* name;
    size_t shells;  // a clone passes its name through the checks again
  } cases[] = {
      {"2\n", "dkms20 dkms20", 1},
      {"1\n", "dkms20 dkms20", 1},
      {"2.05b\n", "dkms20 dkms20", 1},
      {"3\n", "dkms dkms", 2},
      {"\n", "dkms dkms", 2},
      {"", "dkms dkms", 2},
      {"0\n", "dkms dkms", 2},
  };
  for (const Case& c : cases) {
    size_t before;
    {
      ShellStandIn shell;
      Standins::SetAnswer("sh", {.output = c.answer});
      before = Standins::ReadTrace("sh").size();
      EXPECT_EQ(Probe({"dkms"}), std::vector<std::string>{c.name}) << c.answer;
    }
    std::vector<Standins::Call> calls = Standins::ReadTrace("sh");
    ASSERT_EQ(calls.size(), before + c.shells) << c.answer;
    EXPECT_EQ(calls.back().arguments, (std::vector<std::string>{"-c", "echo ${BASH_VERSINFO[0]}"}));
  }
  // The real shell is back, and it is dash.
  EXPECT_EQ(Probe({"dkms"}), std::vector<std::string>{"dkms dkms"});
}

// On this machine: a kernel far above 2.6, a glibc that no rpm package owns
// and /bin/sh that is dash.
TEST_F(DependencySandbox, SubstitutionsOnThisMachine) {
  struct Case {
    const char16_t* name;
    const char* becomes;
  } cases[] = {
      {u"voltrap_modules", "voltrap26_modules"},
      {u"corvane-glibc", "corvane-glibc"},  // unknown glibc is not old
      {u"dkms", "dkms"},                   // dash has no BASH_VERSINFO
      {u"voltrap26_modules", "voltrap26_modules"},
      {u"Voltrap_modules", "Voltrap_modules"},
      {u"dkms20", "dkms20"},
  };
  SetupLogCapture log(SetupLog::kDebug);
  for (const Case& c : cases) EXPECT_EQ(Utf8(NameDependency(c.name).GetName()), c.becomes);
  // dash's complaint went nowhere near the output or the log.
  EXPECT_THAT(log.Text(), testing::Not(HasSubstr("substitution")));
  EXPECT_THAT(log.Text(), HasSubstr("POpen('/bin/sh' '-c' 'echo ${BASH_VERSINFO[0]}') -> ()"));
}

}  // namespace
