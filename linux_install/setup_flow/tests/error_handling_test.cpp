// The error policy of the run: what each kind of escaping error shows and
// which status it gives. Without the full screen the box is a line on
// standard error.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/common/error.h"
#include "linux_install/error/error.h"
#include "linux_install/setup_flow/startup.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

// Runs a table of small flows through RunWithErrorHandling and compares the status and both output
// streams with the expected row. Each flow returns or throws one thing; RunFlow captures what
// reaches the two streams and packs it into an Outcome, the type the table also uses for its
// expectations. All rows share one capture stream and one library error, made before the table.
struct Outcome {
  int status;
  std::string error_output;
  // Text is expected here only for TransactionError: "rpm: broken package\n" comes out as "rpm:
  // broken package \n".
  std::string output;
};

Outcome RunFlow(const std::function<int()>& flow) {
  // Stays null, so no flow here depends on the settings library being initialized.
  std::unique_ptr<SettingsScope> settings;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int status = RunWithErrorHandling(flow, settings);
  std::string output = testing::internal::GetCapturedStdout();
  return {status, testing::internal::GetCapturedStderr(), output};
}

// Cuts each UTF-16 unit to one char, so the result is right for ASCII text only.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ErrorHandlingTest, EveryClause) {
  ASSERT_FALSE(IsUiActive());
  SetupLogCapture log;
  FILE* capture = std::tmpfile();
  std::fputs("rpm: broken package\n", capture);
  // Writing left the position at the end; a reader must start at the first byte.
  std::rewind(capture);
  TransactionError::OutputStream shared = ShareCaptureStream(capture);
  const Common::Error library_error(1, 2, "f", "g", 3, 0x1234, "The registry is broken.");
  struct Case {
    const char* what;
    // A lambda that only throws would deduce void, hence the explicit int return in those rows.
    std::function<int()> flow;
    Outcome expected;
  } cases[] = {
      {"normal end", [] { return 0; }, {0, "", ""}},
      {"FatalError",
       []() -> int { throw FatalError("You should run %s", "as root"); },
       {1, "You should run as root\n", ""}},
      {"FatalError without description",
       []() -> int { throw FatalError(); },
       {1, "Fatal error\n", ""}},
      {"InternalError",
       []() -> int { throw InternalError("linux_install/x", 524, "bad"); },
       {1, "Internal error at linux_install/x:524: bad\n", ""}},
      {"NoResourceError",
       []() -> int { throw NoResourceError("no %s", "def_config"); },
       {1, "no def_config\n", ""}},
      {"TransactionError shows its capture",
       [&]() -> int { throw TransactionError(shared, "rpm failed"); },
       {1, "", "rpm: broken package \n"}},
      {"ExitError", []() -> int { throw ExitError(7); }, {7, "", ""}},
      {"ExitError 0", []() -> int { throw ExitError(0); }, {0, "", ""}},
      {"Error", []() -> int { throw YumError("yum %s", "failed"); }, {1, "yum failed\n", ""}},
      {"Error without description",
       []() -> int { throw LocalError(); },
       {1, "Unknown error\n", ""}},
      {"Common::Error",
       [&]() -> int { throw library_error; },
       {1, Narrow(library_error.GetText()) + "\n", ""}},
      {"std::bad_alloc", []() -> int { throw std::bad_alloc(); }, {1, "Unknown error\n", ""}},
      {"std::runtime_error",
       []() -> int { throw std::runtime_error("x"); },
       {1, "Unknown error\n", ""}},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunFlow(c.flow);
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    EXPECT_EQ(outcome.status, c.expected.status) << c.what;
    EXPECT_EQ(outcome.error_output, c.expected.error_output) << c.what;
    EXPECT_EQ(outcome.output, c.expected.output) << c.what;
  }
}

}  // namespace
