// Kernel and library facts of the machine the tests run on.
#include <gtest/gtest.h>

#include <string>

#include "core/linex/run_program.h"
#include "linux_install/kernel_checks/kernel_checks.h"

namespace {

// Without a newline in the output, find gives npos and the whole output comes back. A non-zero
// exit status fails the test but does not stop it.
std::string FirstLine(const std::string& executable, const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r =
      LinuxEx::RunProgram({.executable = executable, .arguments = arguments, .capture_output = true});
  EXPECT_EQ(r.exit_status, 0) << executable;
  return r.output.substr(0, r.output.find('\n'));
}

TEST(KernelFacts, ReleaseIsTheRunningKernels) { EXPECT_EQ(GetKernelRelease(), FirstLine("uname", {"-r"})); }

TEST(LibraryPathFromLdd, ThirdWordOfTheFirstMatchingLine) {
  // ldd prints "libc.so.6 => /path/libc.so.6 (0x...)", so the path is the third word. The
  // pipeline's status is awk's, so a failing ldd would show here only as an empty string; without
  // the assertion below, the first case could then pass by comparing empty with empty.
  const std::string libc = FirstLine("sh", {"-c", "/usr/bin/ldd /bin/ls | awk '/libc.so.6/ { print $3; exit }'"});
  ASSERT_FALSE(libc.empty());
  struct Case {
    const char* what;
    const char* pattern;
    const char* program;
    std::string path;
  } cases[] = {
      {"the C library of ls", "libc.so.6", "/bin/ls", libc},
      {"a line of two words (the vDSO has no path)", "linux-vdso", "/bin/ls", ""},
      {"no line holds the pattern", "libcorvane-none.so", "/bin/ls", ""},
      {"ldd fails on a missing program", "libc.so.6", "/nonexistent/program", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetLibraryPathFromLdd(c.pattern, c.program), c.path) << c.what;
}

}  // namespace
