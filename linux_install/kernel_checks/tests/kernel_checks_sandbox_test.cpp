// Kernel facts and build checks under the uname shim (fake build trees go
// to /lib/modules/<release>/build on the sandbox's overlay), and the glibc
// version from the rpm database or the link name of the C library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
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
    Standins::ClearGlibcVersion();
    fs::remove_all(dir_);
  }

  // Runs the probe (in a nested sandbox of its own when `script` is given:
  // a shell line run first there), with `environment` edits on top.
  ProbeResult Probe(const std::vector<std::string>& arguments, const std::string& script = "",
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> words = {KERNEL_CHECKS_PROBE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> edits = Standins::UnameEnvironment(UNAME_SHIM);
    edits.insert(edits.end(), environment.begin(), environment.end());
    LinuxEx::RunProgramOptions options{.environment = edits,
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

// The version ldd reports for itself: the last word of its first line
// ("ldd (Debian GLIBC 2.36-9+deb12u15) 2.36").
std::string LddVersion() {
  LinuxEx::RunProgramResult r =
      LinuxEx::RunProgram({.executable = "/usr/bin/ldd", .arguments = {"--version"}, .capture_output = true});
  EXPECT_EQ(r.exit_status, 0);
  std::string line = r.output.substr(0, r.output.find('\n'));
  return line.substr(line.find_last_of(' ') + 1);
}

TEST_F(KernelChecksSandbox, GlibcVersionFromTheRpmPackageOrTheLinkNameOrTheLibrary) {
  // Debian: libc.so.6 is a plain file that no rpm package owns; the C
  // library tells, as ldd does.
  const std::string ldd = LddVersion();
  ASSERT_THAT(ldd, testing::MatchesRegex("[0-9]+\\.[0-9]+(\\.[0-9]+)?"));
  ProbeResult library = Probe({"glibc"});
  EXPECT_EQ(library.answer, ldd);
  EXPECT_THAT(library.log, testing::EndsWith(":glibc version: " + ldd + "\n"));
  // A library that reports no version leaves it unknown, and nothing is
  // logged.
  Standins::SetGlibcVersion("");
  ProbeResult none = Probe({"glibc"});
  EXPECT_EQ(none.answer, "(none)");
  EXPECT_EQ(none.log, "");
  Standins::ClearGlibcVersion();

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
  // A link of another form: neither its name nor rpm is asked, the library
  // is.
  for (const char* other : {"libc.so.6.real", "libc-2.17.so.1", "libc.so"}) {
    ProbeResult asked = Probe({"glibc"}, relink(other));
    EXPECT_EQ(asked.answer, ldd) << other;
  }
}

// The /tmp entries the gcc test makes.
std::vector<std::string> TestDirectories() {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/tmp"))
    if (entry.path().filename().string().rfind("tbsetup.", 0) == 0) found.push_back(entry.path());
  return found;
}

TEST_F(KernelChecksSandbox, KernelVersionCheck) {
  const std::string refused = " Vodazo Zeziz supports only Linux kernel version 2.4.18 or later.";
  struct Case {
    const char* release;
    std::string answer;
  } cases[] = {
      {"2.4.17", "FatalError: You are running kernel version 2.4.17." + refused},
      {"abc", "FatalError: You are running kernel version abc." + refused},
      {"2.4.18", "(null)"},
      {"3.10.0-957.el7.x86_64", "(null)"},
  };
  for (const Case& c : cases) {
    Standins::SetUname(c.release);
    ProbeResult r = Probe({"check-version"});
    EXPECT_EQ(r.answer, c.answer) << c.release;
    // A refusal is logged as it is raised.
    if (c.answer != "(null)") {
      EXPECT_THAT(r.log, testing::MatchesRegex("[-0-9T:+]+:" + c.answer.substr(12) + "\n")) << c.release;
    } else {
      EXPECT_EQ(r.log, "") << c.release;
    }
  }
}

TEST_F(KernelChecksSandbox, BuildTreeAndTestCompile) {
  const std::string release = "5.10.0-corvane-test";
  Standins::SetUname(release);
  const std::string build = "/lib/modules/" + release + "/build";
  const std::string no_sources = "Failed to find directory '" + build +
                                 "' that contains the kernel sources required for the installation.\n"
                                 "You can manually install the sources that exactly match your kernel version or "
                                 "update the kernel to the version of the sources that you have.\n"
                                 "Then, repeat the installation.\n"
                                 "For help with installing the kernel sources, see "
                                 "https://kb.example.com/articles/kernel-sources\n";
  // The answer is one line of output per probe; a multi-line text is read whole.
  auto whole = [&](const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = KERNEL_CHECKS_PROBE, .arguments = arguments,
         .environment = [&] {
           std::vector<std::string> edits = Standins::UnameEnvironment(UNAME_SHIM);
           edits.insert(edits.end(), environment.begin(), environment.end());
           return edits;
         }(),
         .capture_output = true, .capture_error = true});
    EXPECT_EQ(r.exit_status, 0) << r.error_output;
    if (!r.output.empty()) r.output.pop_back();
    return r.output;
  };
  EXPECT_EQ(whole({"build-dir"}), no_sources);
  EXPECT_EQ(whole({"build-env"}), no_sources);
  EXPECT_THAT(TestDirectories(), testing::IsEmpty());

  // A fake build tree: the real gcc compiles against it and leaves nothing.
  fs::create_directories(build + "/include");
  EXPECT_EQ(whole({"build-dir"}), "(null)");
  EXPECT_EQ(whole({"build-env"}), "(null)");
  EXPECT_THAT(TestDirectories(), testing::IsEmpty());

  // A compiler that fails: its output follows the command line in the log
  // that the answer names, and the directory stays.
  Standins::Install("generic", "gcc");
  Standins::SetAnswer("gcc", {.output = "to stdout\n", .error_output = "test.c:1: stand-in refuses\n", .status = 1});
  const std::string failed = whole({"build-env"});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(failed, m, std::regex("Failed to compile the test module\\. See (/tmp/tbsetup\\.[A-Za-z0-9]{6})/test\\.log\\.")))
      << failed;
  const std::string dir = m[1];
  const std::vector<std::string> gcc_arguments = {"-c", "-I" + build + "/include", "-DMODULE", "-D__KERNEL__",
                                                  dir + "/test.c", "-o", dir + "/test.o"};
  std::ifstream log_file(dir + "/test.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log, LinuxEx::CommandText({.executable = "gcc", .arguments = gcc_arguments}) +
                     "\nto stdout\ntest.c:1: stand-in refuses\n");
  std::ifstream source_file(dir + "/test.c", std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(source_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(source, "int test_fun(void){};\n");
  ASSERT_EQ(Standins::ReadTrace("gcc").size(), 1u);
  EXPECT_EQ(Standins::ReadTrace("gcc")[0].arguments, gcc_arguments);
  fs::remove_all(dir);

  // No compiler at all.
  fs::create_directory(dir_ + "/empty");
  EXPECT_EQ(whole({"build-env"}, {"PATH=" + dir_ + "/empty"}),
            "GCC is not installed on the system. Please install it manually.");
  for (const std::string& left : TestDirectories()) fs::remove_all(left);

  // With the prerequisite check skipped nothing is looked at or run, even
  // without a build tree.
  fs::remove_all("/lib/modules/" + release);
  EXPECT_EQ(whole({"--skip-prereq-check", "build-env"}), "(null)");
  EXPECT_EQ(Standins::ReadTrace("gcc").size(), 1u);
  EXPECT_THAT(TestDirectories(), testing::IsEmpty());
}

TEST_F(KernelChecksSandbox, ToolInstalled) {
  fs::create_directory(dir_ + "/empty");
  EXPECT_EQ(Probe({"tool", "make"}).answer, "(null)");
  EXPECT_EQ(Probe({"tool", "make"}, "", {"PATH=" + dir_ + "/empty"}).answer,
            "Package 'make' is not installed. Please install it manually.");
  Standins::Install("generic", "perl");
  Standins::SetAnswer("perl", {.status = 2});
  EXPECT_EQ(Probe({"tool", "perl"}).answer, "Package 'perl' is not installed. Please install it manually.");
  EXPECT_EQ(Standins::ReadTrace("perl")[0].arguments, std::vector<std::string>{"--version"});
}

}  // namespace
