#include "core/common/safe_assert.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/common/diagnostics.h"

namespace {

constexpr const char* kMessage =
    "Assertion failed: x == 1, file core/common/tests/probe, line 42";

bool Fail() { return Common::SafeAssertFailed("x == 1", "core/common/tests/probe", 42); }

// Each case runs in a fresh copy of the test program, started with the
// environment under test: the configuration is read once per process.
class SafeAssertModeTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    unsetenv("CORVANE_SAFE_ASSERT");
    unsetenv("CORVANE_SAFE_ASSERT_LOGFILE");
  }
  static void Env(const char* value, const char* logfile = nullptr) {
    if (value) setenv("CORVANE_SAFE_ASSERT", value, 1);
    else unsetenv("CORVANE_SAFE_ASSERT");
    if (logfile) setenv("CORVANE_SAFE_ASSERT_LOGFILE", logfile, 1);
    else unsetenv("CORVANE_SAFE_ASSERT_LOGFILE");
  }
};

// Exit status 0 when SafeAssertFailed answered true, 1 when false.
#define EXPECT_ASSERT_RESULT(result, stderr_regex) \
  EXPECT_EXIT(std::_Exit(Fail() ? 0 : 1), testing::ExitedWithCode((result) ? 0 : 1), stderr_regex)

TEST_F(SafeAssertModeTest, DefaultLogsMessageAndStackTraceToStandardError) {
  // The trace's lines name the test program as the module of its frames.
  const std::string with_trace = std::string("^") + kMessage + "\n.*common_tests.*\n";
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    Env(value);
    EXPECT_ASSERT_RESULT(true, with_trace) << (value ? "empty" : "unset");
  }
}

TEST_F(SafeAssertModeTest, WordsLogAndStack) {
  Env("log stack");
  EXPECT_ASSERT_RESULT(true, std::string("^") + kMessage + "\n.*common_tests");
  Env("log");
  EXPECT_ASSERT_RESULT(true, std::string("^") + kMessage + "\n$");
}

TEST_F(SafeAssertModeTest, NumericMaskLogsAndAborts) {
  for (const char* value : {"24", "0x24", "0X24"}) {
    Env(value);
    EXPECT_EXIT(Fail(), testing::KilledBySignal(SIGABRT), kMessage) << value;
  }
}

TEST_F(SafeAssertModeTest, UnknownWordOrZeroDisables) {
  for (const char* value : {"log,stack", "0", "log abort verbose", "LOG"}) {
    Env(value);
    EXPECT_ASSERT_RESULT(false, "^$") << value;
  }
}

TEST_F(SafeAssertModeTest, MessageBoxWithoutDebugger) {
  Env("msgbox");
  EXPECT_ASSERT_RESULT(true, "^$");
  Env("msgbox abort");
  EXPECT_EXIT(Fail(), testing::KilledBySignal(SIGABRT), "^$");
  Env("break");
  EXPECT_ASSERT_RESULT(true, "^$");
}

TEST_F(SafeAssertModeTest, LogFileInMissingDirectoryFallsBackToStandardError) {
  Env("log", "/nonexistent-corvane-dir/sub/assert.log");
  EXPECT_ASSERT_RESULT(true, std::string("^") + kMessage + "\n$");
}

TEST_F(SafeAssertModeTest, LogFileReceivesTheMessage) {
  // The copy of the program that runs the case re-runs this body: it takes
  // the directory the first run made instead of making its own.
  const char* inherited = std::getenv("SAFE_ASSERT_TEST_DIR");
  char made[] = "/tmp/safe_assert_test.XXXXXX";
  if (inherited == nullptr) {
    ASSERT_NE(mkdtemp(made), nullptr);
    setenv("SAFE_ASSERT_TEST_DIR", made, 1);
  }
  const std::string dir = inherited ? inherited : made;
  const std::string log = dir + "/assert.log";
  Env("log", log.c_str());
  // exit() rather than _Exit: the log file is flushed and closed at exit.
  EXPECT_EXIT(std::exit(Fail() ? 0 : 1), testing::ExitedWithCode(0), "^$");
  std::ifstream in(log);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, std::string(kMessage) + "\n");
  std::remove(log.c_str());
  rmdir(dir.c_str());
  unsetenv("SAFE_ASSERT_TEST_DIR");
}

TEST_F(SafeAssertModeTest, LogFileHoldsTheMessageWhenTheReactionAborts) {
  const char* inherited = std::getenv("SAFE_ASSERT_TEST_DIR");
  char made[] = "/tmp/safe_assert_test.XXXXXX";
  if (inherited == nullptr) {
    ASSERT_NE(mkdtemp(made), nullptr);
    setenv("SAFE_ASSERT_TEST_DIR", made, 1);
  }
  const std::string dir = inherited ? inherited : made;
  const std::string log = dir + "/assert.log";
  Env("log abort", log.c_str());
  // abort() flushes no stdio buffer: the line must already be in the file.
  EXPECT_EXIT(Fail(), testing::KilledBySignal(SIGABRT), "^$");
  std::ifstream in(log);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, std::string(kMessage) + "\n");
  std::remove(log.c_str());
  rmdir(dir.c_str());
  unsetenv("SAFE_ASSERT_TEST_DIR");
}

std::vector<std::string> g_events;
void RecordEvent(int32_t level, uint32_t channel, uint32_t event, const char* text) {
  if (level == Common::kAssertEventLevel && channel == 0 && event == 27) g_events.push_back(text);
}

TEST_F(SafeAssertModeTest, EventReceivesMessageThenCollectedTrace) {
  Env("event stack");
  EXPECT_EXIT(
      {
        Common::SetAssertEventCallback(&RecordEvent);
        const bool result = Fail();
        const bool ok = result && g_events.size() == 2 && g_events[0] == kMessage &&
                        g_events[1].find('\n') != std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
  // Without a callback the event reaction is a no-op.
  Env("event");
  EXPECT_ASSERT_RESULT(true, "^$");
}

TEST(SafeAssertTest, MacroReportsOnlyFailedChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("CORVANE_SAFE_ASSERT", "log", 1);
  EXPECT_EXIT(
      {
        int calls = 0;
        SAFE_ASSERT(++calls == 1);
        SAFE_ASSERT(calls == 2);
        std::_Exit(calls == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^Assertion failed: calls == 2, file .*safe_assert_test.cpp, line [0-9]+\n$");
  unsetenv("CORVANE_SAFE_ASSERT");
}

// When started by the debugger test below (under ptrace) the program only
// fails one assertion: exit status 0 when the trap was taken and reported.
const bool g_debugger_probe = [] {
  if (std::getenv("CORVANE_ASSERT_PROBE") == nullptr) return false;
  const bool attached = Common::IsDebuggerAttached();
  const bool result = Fail();
  std::_Exit(attached && !result ? 0 : 1);
}();

TEST(SafeAssertTest, DebuggerTrapIsTakenAndAbortSkipped) {
  EXPECT_FALSE(Common::IsDebuggerAttached());
  const std::string self = Common::GetExecutablePath();
  ASSERT_FALSE(self.empty());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    setenv("CORVANE_SAFE_ASSERT", "break abort", 1);
    setenv("CORVANE_ASSERT_PROBE", "1", 1);
    // The leak checker attaches to the process with ptrace itself.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int traps = 0;
  int status = 0;
  for (;;) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFSTOPPED(status)) break;
    int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) {
      ++traps;
      signal = 0;
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(traps, 2);  // the exec stop and the assertion's trap
}

}  // namespace
