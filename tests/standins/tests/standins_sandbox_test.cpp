#include "tests/standins/standins.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "core/linex/run_program.h"

namespace {

using LinuxEx::RunProgram;
using LinuxEx::RunProgramResult;

// Captures the two streams separately, so that a test can tell text on standard error from text on
// standard output.
RunProgramResult RunTool(const std::string& tool, std::vector<std::string> arguments) {
  return RunProgram({.executable = tool,
                     .arguments = std::move(arguments),
                     .capture_output = true,
                     .capture_error = true});
}

// A shell line, for a call that needs a pipe or another user.
RunProgramResult RunShell(const std::string& line) {
  return RunTool("/bin/sh", {"-c", line});
}

class StandinsTest : public testing::Test {
 protected:
  // An unset variable gives a null pointer, which ASSERT_STREQ counts as unequal to "1". A fatal
  // failure in SetUp keeps the test body from running, so nothing is installed.
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
  }
};

TEST_F(StandinsTest, GenericRecordsEveryArgumentOnOneLine) {
  struct Case {
    const char* what;
    std::string tool;  // installed as
    std::string run;   // how the test calls it
  } cases[] = {
      {"on PATH", "corvtool-path", "corvtool-path"},
      {"at an absolute path", "/usr/sbin/corvtool-sbin", "/usr/sbin/corvtool-sbin"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Standins::Install("generic", c.tool), c.tool[0] == '/' ? c.tool
                                                     : Standins::kRoot + "/bin/" + c.tool);
    // These arguments contain the characters the trace itself uses: tab between fields, line feed
    // after a call, backslash for escapes. The `\\t` is a real backslash and a "t" and must not
    // come back as a tab; the empty last argument must not vanish.
    std::vector<std::string> arguments = {"plain", "tab\there", "line\nfeed", "back\\slash\\t",
                                          ""};
    RunProgramResult r = RunTool(c.run, arguments);
    EXPECT_EQ(r.exit_status, 0) << c.what << r.error_output;
    // The trace holds the base name. Without a slash, `rfind` gives npos, and npos + 1 wraps to 0,
    // which keeps the whole name.
    std::string name = c.tool.substr(c.tool.rfind('/') + 1);
    std::vector<Standins::Call> calls = Standins::ReadTrace(name);
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(calls[0].tool, name) << c.what;
    EXPECT_EQ(calls[0].arguments, arguments) << c.what;
  }
  // The raw trace: one line per call, the escapes as documented.
  std::ifstream in(Standins::kRoot + "/trace");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Read raw, because ReadTrace would undo the escapes. The tab just before the line feed is the
  // empty last argument.
  EXPECT_NE(text.find("corvtool-path\tplain\ttab\\there\tline\\nfeed\tback\\\\slash\\\\t\t\n"),
            std::string::npos)
      << text;
}

TEST_F(StandinsTest, AnswersPerCallElseTheDefault) {
  Standins::Install("generic", "corvanswer");
  Standins::SetAnswer("corvanswer", {.output = "default out\n", .error_output = "default err\n"});
  // An answer for one call replaces the default whole: its unset `error_output` is written as an
  // empty file, so call 2 prints nothing on standard error instead of "default err".
  Standins::SetAnswer("corvanswer", {.output = "second\n", .status = 3}, 2);
  Standins::SetAnswer("corvanswer", {.error_output = "fourth only\n", .status = 250}, 4);
  struct Expected {
    int status;
    std::string output, error_output;
  } expected[] = {
      {0, "default out\n", "default err\n"},
      {3, "second\n", ""},
      {0, "default out\n", "default err\n"},
      {250, "", "fourth only\n"},
  };
  for (int call = 1; call <= 4; ++call) {
    RunProgramResult r = RunTool("corvanswer", {std::to_string(call)});
    const Expected& e = expected[call - 1];
    EXPECT_EQ(r.exit_status, e.status) << "call " << call;
    EXPECT_EQ(r.output, e.output) << "call " << call;
    EXPECT_EQ(r.error_output, e.error_output) << "call " << call;
  }
  EXPECT_EQ(Standins::ReadTrace("corvanswer").size(), 4u);

  // Without any answer: silent, status 0.
  Standins::Install("generic", "corvsilent");
  RunProgramResult silent = RunTool("corvsilent", {});
  EXPECT_EQ(silent.exit_status, 0);
  EXPECT_EQ(silent.output + silent.error_output, "");
}

TEST_F(StandinsTest, AToolThatDiesOrHangsAfterItsAnswer) {
  Standins::Install("generic", "corvcrash");
  Standins::SetAnswer("corvcrash", {.output = "before the crash\n", .signal = "KILL"});
  RunProgramResult crashed = RunTool("corvcrash", {});
  EXPECT_EQ(crashed.output, "before the crash\n");
  EXPECT_EQ(crashed.term_signal, SIGKILL);

  Standins::Install("generic", "corvhang");
  Standins::SetAnswer("corvhang", {.output = "waiting\n", .hold = true});
  std::string seen;
  // The tool holds after answering, so the run ends only because the callback returns false at the
  // first chunk.
  RunProgramResult ended = RunProgram({.executable = "corvhang",
                                       .on_output =
                                           [&seen](std::string_view chunk) {
                                             seen.append(chunk);
                                             return false;
                                           },
                                       .own_process_group = true});
  EXPECT_EQ(seen, "waiting\n");
  EXPECT_EQ(ended.term_signal, SIGTERM);
}

TEST_F(StandinsTest, AnotherUserIsRecordedAndItsInputKept) {
  Standins::Install("generic", "corvinput");
  Standins::KeepStdin("corvinput");
  // The first call runs as nobody, the second as the test's own user. With `&&`, a failure of
  // either shows in the exit status. Only the first input ends in a line feed, so one added or
  // lost while keeping it would show.
  RunProgramResult r = RunShell(
      "printf 'first input\\n' | setpriv --reuid nobody --regid nogroup --clear-groups corvinput a"
      " && printf 'second' | corvinput b");
  ASSERT_EQ(r.exit_status, 0) << r.error_output;
  std::vector<Standins::Call> calls = Standins::ReadTrace("corvinput");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"a"});
  EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"b"});
  EXPECT_EQ(Standins::ReadStdin("corvinput", 1), "first input\n");
  EXPECT_EQ(Standins::ReadStdin("corvinput", 2), "second");
}

TEST_F(StandinsTest, CallsOfSeveralToolsStayInOrder) {
  Standins::Install("generic", "corvfirst");
  Standins::Install("generic", "corvsecond");
  ASSERT_EQ(RunShell("corvfirst 1; corvsecond 2; corvfirst 3").exit_status, 0);
  std::vector<std::string> order;
  // The unfiltered trace also holds other tests' calls, hence the prefix check.
  for (const Standins::Call& call : Standins::ReadTrace())
    if (call.tool.rfind("corvfirst", 0) == 0 || call.tool.rfind("corvsecond", 0) == 0)
      order.push_back(call.tool + " " + call.arguments.at(0));
  EXPECT_EQ(order, (std::vector<std::string>{"corvfirst 1", "corvsecond 2", "corvfirst 3"}));
}

TEST_F(StandinsTest, InstallRefusesWhatIsNotAStandInOrNotOnAnOverlay) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"unknown stand-in", {"no-such-standin"}, 2},
      {"the library directory", {"lib"}, 2},
      {"a relative path", {"generic", "sub/tool"}, 2},
      {"the private cgroup tmpfs", {"generic", "/sys/fs/cgroup/tool"}, 1},
  };
  for (const Case& c : cases) {
    // Starts the script directly, since Standins::Install would turn the expected refusal into a
    // test failure and hide the status.
    RunProgramResult r =
        RunTool(std::string(CORVANE_SOURCE_DIR) + "/tests/standins/install", c.arguments);
    EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.error_output;
    EXPECT_EQ(r.output, "") << c.what;
  }
}

}  // namespace
