// A stop signal is only noted, and the note turns into StopRequested where
// the flow asks for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
