#include "linux_install/interruption/interruption.h"

#include <signal.h>

#include <cstring>

#include "core/newt_binding/key_wait.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;

// The hang-up's own end: a process that lost its terminal cannot wait for
// keys, and newt would read the dead terminal for ever.
void EndByHangup() {
  ::signal(SIGHUP, SIG_DFL);
  ::raise(SIGHUP);
}

void NoteStopSignal(int signal) {
  // The first signal is the one reported; later ones change nothing.
  if (g_stop_signal == 0) g_stop_signal = signal;
  // Nothing is half done while a form waits for keys.
  if (signal == SIGHUP && IsWaitingForKeys()) EndByHangup();
}

void BeforeKeyWait() {
  if (g_stop_signal != SIGHUP) return;
  SetupLog::Instance().Info("Interrupted by signal %d", SIGHUP);
  EndByHangup();
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way (a read from a package command, a dialog waiting for a
  // key) go on as if nothing happened; the note is read between steps.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  SetKeyWaitHook(BeforeKeyWait);
}

int StopSignal() { return g_stop_signal; }

void ThrowIfStopRequested() {
  if (int signal = g_stop_signal) throw StopRequested(signal);
}
