/*
 * Tests the checked close from three sides: the mapping from a variable's value to a reaction,
 * plain successful closes, and the reaction to a misused descriptor. The mapping and success tests
 * run inside the test process. The reaction tests set the environment first and then use
 * EXPECT_EXIT, so that the statement runs in a child whose signal or exit code shows what
 * happened. Inside such a child, std::_Exit turns a returned result and errno into an exit code, 0
 * meaning as expected.
 */
#include "core/safe_close/safe_close.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Each reaction test runs in a fresh copy of the test program started with
// the environment under test, since the mode is read once at start-up.
class SafeCloseModeTest : public testing::Test {
 protected:
  // The threadsafe style starts the test binary again instead of only forking, so the child reads
  // the variable afresh. A plain fork would inherit the mode the parent fixed at its own start-up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Keeps one test's setting from reaching the children that later tests start.
  void TearDown() override { unsetenv("CORVANE_SAFE_CLOSE"); }
  static void Mode(const char* value) {
    if (value) setenv("CORVANE_SAFE_CLOSE", value, 1);
    else unsetenv("CORVANE_SAFE_CLOSE");
  }
};

// Yields a number that was valid a moment ago. Nothing may open a descriptor between this call and
// the close under test, or the number could be in use again.
int ClosedDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

// Matching is by substring and case-sensitive, and "break" wins when both words occur:
// "abort,break" gives kSafeCloseBreak, while "ABORT" matches nothing and gives kSafeCloseIgnore.
TEST(SafeCloseTest, ModeFromTheVariable) {
  struct Case {
    const char* value;
    int mode;
  } cases[] = {
      {nullptr, kSafeCloseAbort},  {"abort", kSafeCloseAbort},
      {"xabortx", kSafeCloseAbort}, {"break", kSafeCloseBreak},
      {"abort,break", kSafeCloseBreak}, {"", kSafeCloseIgnore},
      {"ignore", kSafeCloseIgnore}, {"ABORT", kSafeCloseIgnore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSafeCloseMode(c.value), c.mode) << (c.value ? c.value : "(unset)");
  }
}

TEST(SafeCloseTest, ClosesOpenDescriptorsAndStreams) {
  BindSafeClose();
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SafeClose(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  FILE* f = fopen("/dev/null", "w");
  ASSERT_NE(f, nullptr);
  fputs("text", f);
  EXPECT_EQ(SafeFclose(f), 0);
}

TEST_F(SafeCloseModeTest, DoubleCloseAbortsWhenTheVariableIsUnset) {
  Mode(nullptr);
  EXPECT_EXIT(SafeClose(ClosedDescriptor()), testing::KilledBySignal(SIGABRT), "");
  // A number that was never a descriptor counts as misuse just like a stale one.
  EXPECT_EXIT(SafeClose(-1), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(SafeCloseModeTest, DoubleCloseAbortsWithAbort) {
  Mode("on abort please");
  EXPECT_EXIT(SafeClose(ClosedDescriptor()), testing::KilledBySignal(SIGABRT), "");
}

TEST_F(SafeCloseModeTest, DoubleCloseTrapsWithBreak) {
  Mode("break");
  EXPECT_EXIT(SafeClose(ClosedDescriptor()), testing::KilledBySignal(SIGTRAP), "");
}

TEST_F(SafeCloseModeTest, DoubleCloseIsReturnedWhenIgnored) {
  Mode("ignore");
  EXPECT_EXIT(
      {
        errno = 0;
        const int result = SafeClose(ClosedDescriptor());
        std::_Exit(result == -1 && errno == EBADF ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SafeCloseModeTest, SuspendedCheckClosesQuietlyInEveryMode) {
  for (const char* mode : {static_cast<const char*>(nullptr), "abort", "break"}) {
    Mode(mode);
    // The child runs the test body again from the top to reach this statement, so it repeats the
    // Mode calls. They come after its start-up and no longer affect its mode, which comes from the
    // environment the parent passed on.
    EXPECT_EXIT(
        {
          SuspendSafeCloseCheck();
          bool quiet = true;
          for (int fd = 1000; fd < 1064; ++fd) {
            errno = 0;
            quiet = quiet && SafeClose(fd) == -1 && errno == EBADF;
          }
          ResumeSafeCloseCheck();
          std::_Exit(quiet ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << (mode ? mode : "(unset)");
  }
}

TEST_F(SafeCloseModeTest, ModeIsReadOnceAtStartUp) {
  Mode("ignore");
  // The child starts with "ignore"; if the change to "abort" were picked up, it would die by
  // SIGABRT or report another mode, and not exit with 0.
  EXPECT_EXIT(
      {
        setenv("CORVANE_SAFE_CLOSE", "abort", 1);
        const int result = SafeClose(ClosedDescriptor());
        std::_Exit(result == -1 && SafeCloseMode() == kSafeCloseIgnore ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SafeCloseModeTest, StreamOnAClosedDescriptorTriggersTheReaction) {
  Mode(nullptr);
  EXPECT_EXIT(
      {
        FILE* f = fopen("/dev/null", "w");
        fputs("buffered", f);
        close(fileno(f));
        SafeFclose(f);
      },
      testing::KilledBySignal(SIGABRT), "");
}

TEST_F(SafeCloseModeTest, FullDiskAtFcloseIsReturnedNotAborted) {
  // /dev/full fails every write with ENOSPC: the buffered data cannot be
  // written back when the stream closes.
  Mode("abort");
  EXPECT_EXIT(
      {
        FILE* f = fopen("/dev/full", "w");
        if (f == nullptr) std::_Exit(2);
        fputs("data that does not fit", f);
        errno = 0;
        const int result = SafeFclose(f);
        std::_Exit(result == EOF && errno == ENOSPC ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
