#include "linux_install/interruption/interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/newt_binding/form_wait.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;

// Written by the handler, read by the waits: a signal interrupts a system
// call only of the thread it lands on, and newt repeats an interrupted
// select anyway. Both ends live as long as the process, and no child gets
// them.
int g_wake[2] = {-1, -1};

void NoteStopSignal(int signal) {
  const int saved = errno;
  // The first signal is the one reported; later ones change nothing.
  if (g_stop_signal == 0) g_stop_signal = signal;
  if (g_wake[1] >= 0) {
    // A full pipe already wakes every wait.
    const char byte = 0;
    (void)!::write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

// A terminal that cannot be read is a hang-up, whether or not a signal said
// so.
void NoteTerminalGone() {
  if (g_stop_signal == 0) g_stop_signal = SIGHUP;
}

void CheckFormWait(bool terminal_gone) {
  if (terminal_gone) NoteTerminalGone();
  ThrowIfStopRequested();
}

}  // namespace

void CatchStopSignals() {
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way (a read from a package command) go on as if nothing
  // happened; the note is read between steps, and the waits watch the pipe.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  NewtBinding::SetFormWaitGuard({.wake_fd = g_wake[0], .check = CheckFormWait});
}

int StopSignal() { return g_stop_signal; }

void ThrowIfStopRequested() {
  if (g_stop_signal == 0 && IsUiActive() && NewtBinding::IsTerminalGone()) NoteTerminalGone();
  if (int signal = g_stop_signal) throw StopRequested(signal);
}

void PauseUnlessStopped(std::chrono::milliseconds time) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + time;
  for (;;) {
    ThrowIfStopRequested();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return;
    // The terminal with no events asked reports only its end.
    struct pollfd watched[2] = {{.fd = g_wake[0], .events = POLLIN, .revents = 0},
                                {.fd = IsUiActive() ? STDIN_FILENO : -1, .events = 0, .revents = 0}};
    if (::poll(watched, 2, static_cast<int>(left.count())) > 0 && (watched[1].revents != 0))
      NoteTerminalGone();
  }
}
