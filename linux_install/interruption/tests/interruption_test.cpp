// A stop signal is only noted, and the note turns into StopRequested where
// the flow asks for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "core/newt_binding/key_wait.h"
#include "linux_install/interruption/interruption.h"

namespace {

TEST(InterruptionTest, TheFirstSignalIsNotedAndThrownWhereAsked) {
  CatchStopSignals();
  EXPECT_EQ(StopSignal(), 0);
  EXPECT_NO_THROW(ThrowIfStopRequested());
  // The process survives a signal that would end it by default.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);
  try {
    ThrowIfStopRequested();
    ADD_FAILURE() << "no StopRequested";
  } catch (const StopRequested& stop) {
    EXPECT_EQ(stop.Signal(), SIGTERM);
  }
}

}  // namespace

// A hang-up while a form waits for keys, or before one would: the terminal
// is gone, and the run ends by the signal. Other stop signals stay notes.
TEST(InterruptionDeathTest, AHangupEndsAWaitForKeys) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CatchStopSignals();
        KeyWait wait;
        ::kill(::getpid(), SIGHUP);
        std::exit(0);
      },
      testing::KilledBySignal(SIGHUP), "");
  EXPECT_EXIT(
      {
        CatchStopSignals();
        ::kill(::getpid(), SIGHUP);
        KeyWait wait;
        std::exit(0);
      },
      testing::KilledBySignal(SIGHUP), "");
  EXPECT_EXIT(
      {
        CatchStopSignals();
        {
          KeyWait wait;
          ::kill(::getpid(), SIGTERM);
        }
        KeyWait later;
        std::exit(StopSignal() == SIGTERM ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}
