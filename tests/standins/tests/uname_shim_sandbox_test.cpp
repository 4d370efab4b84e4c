// The uname shim, preloaded into the system's own uname(1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/linex/run_program.h"
#include "tests/standins/standins.h"

namespace {

// "release machine" as uname(1) prints them, with or without the shim.
std::string ReleaseAndMachine(bool preload) {
  // Without the preload the list of environment edits is empty, so the same call yields the real
  // values to compare with.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "uname",
       .arguments = {"-r", "-m"},
       .environment = preload ? Standins::UnameEnvironment(UNAME_SHIM) : std::vector<std::string>{},
       .capture_output = true,
       .capture_error = true});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

TEST(UnameShim, AnswersWithTheChosenKernelAndOtherwiseTheRealOne) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  const std::string real = ReleaseAndMachine(false);
  // For "5.10.0 x86_64" the text after the first space is "x86_64".
  const std::string real_machine = real.substr(real.find(' ') + 1);
  // Holds only while no earlier test has left an answer file behind.
  EXPECT_EQ(ReleaseAndMachine(true), real) << "no answer file: the real kernel";

  Standins::SetUname("3.10.0-957.el7.x86_64", "i686");
  EXPECT_EQ(ReleaseAndMachine(true), "3.10.0-957.el7.x86_64 i686");
  EXPECT_EQ(ReleaseAndMachine(false), real) << "only a child that preloads the shim is fooled";

  // The file is rewritten with one line, so "i686" is gone; the shim finds no second line and
  // leaves the real machine in place.
  Standins::SetUname("2.4.17");
  EXPECT_EQ(ReleaseAndMachine(true), "2.4.17 " + real_machine);

  // Also keeps the chosen kernel from reaching later tests.
  Standins::ClearUname();
  EXPECT_EQ(ReleaseAndMachine(true), real);
}

}  // namespace
