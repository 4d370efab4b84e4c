// Outside the sandbox, the stand-ins must never reach the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/linex/run_program.h"

namespace {

TEST(StandinsOutsideTest, InstallRefusesOutsideTheSandbox) {
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"generic", "corvtool"}, {"generic", "/usr/sbin/corvtool"}}) {
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = std::string(CORVANE_SOURCE_DIR) + "/tests/standins/install",
         .arguments = arguments,
         // Even a test that sets the sandbox's marker by mistake is refused:
         // /usr is no overlay here.
         .environment = {"CORVANE_IN_SANDBOX=1"},
         .capture_output = true,
         .capture_error = true});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.error_output, "install: refusing to install stand-ins outside the sandbox\n");
    EXPECT_NE(::access("/usr/sbin/corvtool", F_OK), 0);
  }
}

}  // namespace
