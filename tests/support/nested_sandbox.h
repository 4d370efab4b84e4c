// A sandbox test that changes the machine more than the cases after it may
// see (a system package purged, say) runs again in a sandbox nested in the
// current one, and only there does its work:
//
//   TEST_F(Suite, WithoutDkms) {
//     if (!TestSupport::InNestedSandbox()) return;
//     ...
//   }
//
// Outside, the call runs the test's binary with a filter for this one case
// in the nested sandbox and takes its outcome for the case's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "core/linex/run_program.h"

namespace TestSupport {

inline bool InNestedSandbox() {
  constexpr const char* kNested = "CORVANE_NESTED_TEST";
  if (std::getenv(kNested) != nullptr) return true;
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    ADD_FAILURE() << "the test binary is not found";
    return false;
  }
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  LinuxEx::RunProgramResult nested = LinuxEx::RunProgram(
      {.executable = std::string(CORVANE_SOURCE_DIR) + "/tests/sandbox/run-in-sandbox",
       .arguments = {std::string(self, static_cast<size_t>(length)),
                     std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
       .environment = {std::string(kNested) + "=1"},
       .capture_output = true,
       .error_into_output = true});
  EXPECT_EQ(nested.exit_status, 0) << nested.output;
  // A filter that matched nothing would pass as well.
  EXPECT_NE(nested.output.find("[  PASSED  ] 1 test."), std::string::npos) << nested.output;
  return false;
}

}  // namespace TestSupport
