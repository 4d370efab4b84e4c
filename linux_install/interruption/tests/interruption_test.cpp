// A stop signal is only noted, and the note turns into StopRequested where
// the flow asks for it or where it waits; so does the end of the terminal
// that the full screen reads. The note lives for the whole process, so each
// case runs in a child process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "linux_install/interruption/interruption.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

using std::chrono::milliseconds;

// The signal of the StopRequested that `step` throws, 0 when it throws
// none, as the exit status of a child process.
[[noreturn]] void ExitWithStop(const std::function<void()>& step) {
  try {
    step();
  } catch (const StopRequested& stop) {
    std::_Exit(stop.Signal());
  }
  std::_Exit(0);
}

// A pseudo-terminal as standard input; the master's descriptor.
int TerminalAsInput() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(100);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || ::dup2(slave, STDIN_FILENO) < 0) std::_Exit(101);
  ::close(slave);
  return master;
}

// Runs `action` on another thread after a short while, while the caller
// waits.
void Later(std::function<void()> action) {
  std::thread([action = std::move(action)] {
    std::this_thread::sleep_for(milliseconds(100));
    action();
  }).detach();
}

class InterruptionDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterruptionDeathTest, TheFirstSignalIsNotedAndThrownWhereAsked) {
  EXPECT_EXIT(ExitWithStop([] {
                CatchStopSignals();
                if (StopSignal() != 0) std::_Exit(90);
                ThrowIfStopRequested();
                // The process survives signals that would end it by default.
                ::kill(::getpid(), SIGTERM);
                ::kill(::getpid(), SIGHUP);
                if (StopSignal() != SIGTERM) std::_Exit(91);
                ThrowIfStopRequested();
              }),
              testing::ExitedWithCode(SIGTERM), "");
}

TEST_F(InterruptionDeathTest, AStopEndsAPauseAtOnce) {
  struct Case {
    const char* what;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    EXPECT_EXIT(ExitWithStop([&] {
                  CatchStopSignals();
                  // Signals land on any thread; the pause still hears of them.
                  Later([&] { ::kill(::getpid(), c.signal); });
                  PauseUnlessStopped(milliseconds(60000));
                }),
                testing::ExitedWithCode(c.signal), "")
        << c.what;
  }
  // Without a stop the pause is only a pause.
  EXPECT_EXIT(ExitWithStop([] {
                CatchStopSignals();
                PauseUnlessStopped(milliseconds(20));
              }),
              testing::ExitedWithCode(0), "");
}

// A terminal whose other side is gone stops the run as a hang-up does,
// without any signal: while the full screen is open, and only then.
TEST_F(InterruptionDeathTest, TheTerminalsEndIsAHangup) {
  EXPECT_EXIT(ExitWithStop([] {
                const int master = TerminalAsInput();
                CatchStopSignals();
                SetUiActive(true);
                ThrowIfStopRequested();
                ::close(master);
                ThrowIfStopRequested();
              }),
              testing::ExitedWithCode(SIGHUP), "");
  EXPECT_EXIT(ExitWithStop([] {
                const int master = TerminalAsInput();
                CatchStopSignals();
                ::close(master);
                ThrowIfStopRequested();
                PauseUnlessStopped(milliseconds(20));
              }),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWithStop([] {
                const int master = TerminalAsInput();
                CatchStopSignals();
                SetUiActive(true);
                Later([master] { ::close(master); });
                PauseUnlessStopped(milliseconds(60000));
              }),
              testing::ExitedWithCode(SIGHUP), "");
}

}  // namespace
