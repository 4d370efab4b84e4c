// Kernel facts under the uname shim, and the glibc version from the rpm
// database or the link name of the C library, inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/linex/run_program.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;

struct ProbeResult {
  std::string answer;  // the first output line
  std::string log;     // everything the setup log received (standard error)
};

class KernelChecksSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    std::string pattern = "/tmp/kernel_checks_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    Standins::ClearUname();
    fs::remove_all(dir_);
  }

  // Runs the probe (in a nested sandbox of its own when `script` is given:
  // a shell line run first there).
  ProbeResult Probe(const std::vector<std::string>& arguments, const std::string& script = "") {
    std::vector<std::string> words = {KERNEL_CHECKS_PROBE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    LinuxEx::RunProgramOptions options{.environment = Standins::UnameEnvironment(UNAME_SHIM),
                                       .capture_output = true,
                                       .capture_error = true};
    if (script.empty()) {
      options.executable = words[0];
      options.arguments.assign(words.begin() + 1, words.end());
    } else {
      options.executable = std::string(CORVANE_SOURCE_DIR) + "/tests/sandbox/run-in-sandbox";
      options.arguments = {"bash", "-c", script + " && exec \"$@\"", "probe"};
      options.arguments.insert(options.arguments.end(), words.begin(), words.end());
    }
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(options);
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    return {r.output.substr(0, r.output.find('\n')), r.error_output};
  }

  std::string dir_;
};

TEST_F(KernelChecksSandbox, VersionCodeOfTheRelease) {
  struct Case {
    const char* release;
    const char* code;
  } cases[] = {
      {"3.10.0-957.el7.x86_64", "0x30A00"},
      {"4.15.0", "0x40F00"},
      {"2.4.18", "0x20412"},
      {"2.4.17-smp", "0x20411"},
      {"0x2.0x4.0x12", "0x20412"},  // each number as sscanf's %i reads it
      {"2.6.010", "0x20608"},
      {"2.6", "0x0"},
      {"abc", "0x0"},
  };
  for (const Case& c : cases) {
    Standins::SetUname(c.release);
    EXPECT_EQ(Probe({"release"}).answer, c.release);
    EXPECT_EQ(Probe({"code"}).answer, c.code) << c.release;
  }
}

TEST_F(KernelChecksSandbox, GlibcVersionFromTheRpmPackageOrTheLinkName) {
  // Debian: libc.so.6 is a plain file that no rpm package owns.
  ProbeResult none = Probe({"glibc"});
  EXPECT_EQ(none.answer, "(none)");
  EXPECT_EQ(none.log, "");

  const std::string libc = Probe({"ldd", "libc.so.6", "/bin/ls"}).answer;
  ASSERT_FALSE(libc.empty());
  std::ofstream(dir_ + "/glibc.spec") << "Name: glibc\nVersion: 2.17\nRelease: 326.el7\nSummary: C library owner\n"
                                         "License: none\nBuildArch: x86_64\n%description\nOwns the C library.\n"
                                         "%install\nmkdir -p %{buildroot}" << fs::path(libc).parent_path().string()
                                      << "\n: > %{buildroot}" << libc << "\n%files\n" << libc << "\n";
  LinuxEx::RunProgramResult built = LinuxEx::RunProgram(
      {.executable = "rpmbuild",
       .arguments = {"-bb", "--nodeps", "--define", "_topdir " + dir_ + "/rpmbuild", dir_ + "/glibc.spec"},
       .capture_output = true,
       .error_into_output = true});
  ASSERT_EQ(built.exit_status, 0) << built.output;
  LinuxEx::RunProgramResult installed = LinuxEx::RunProgram(
      {.executable = "rpm",
       .arguments = {"-i", "--justdb", "--nodeps", "--force-debian",
                     dir_ + "/rpmbuild/RPMS/x86_64/glibc-2.17-326.el7.x86_64.rpm"},
       .capture_output = true,
       .error_into_output = true});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;

  ProbeResult found = Probe({"glibc"});
  EXPECT_EQ(found.answer, "2.17-326.el7.x86_64");
  EXPECT_THAT(found.log, testing::MatchesRegex("[-0-9T:+]+:glibc version: 2\\.17-326\\.el7\\.x86_64\n"));

  // Where libc.so.6 is a link (each case in a nested sandbox of its own, to
  // a copy of the library), the name it links to decides, and rpm is not
  // asked even though it would answer.
  const std::string dir = fs::path(libc).parent_path().string();
  auto relink = [&](const std::string& name) {
    return "cp " + libc + " " + dir + "/" + name + " && ln -s " + name + " " + dir + "/libc.so.6.new && mv -T " +
           dir + "/libc.so.6.new " + libc;
  };
  ProbeResult linked = Probe({"glibc"}, relink("libc-2.17.so"));
  EXPECT_EQ(linked.answer, "2.17");
  EXPECT_THAT(linked.log, testing::MatchesRegex("[-0-9T:+]+:glibc version: 2\\.17\n"));
  for (const char* other : {"libc.so.6.real", "libc-2.17.so.1", "libc.so"}) {
    ProbeResult none = Probe({"glibc"}, relink(other));
    EXPECT_EQ(none.answer, "(none)") << other;
    EXPECT_EQ(none.log, "") << other;
  }
}

}  // namespace
