#include "linux_install/interruption/interruption.h"

#include <signal.h>

#include <cstring>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void NoteStopSignal(int signal) {
  // The first signal is the one reported; later ones change nothing.
  if (g_stop_signal == 0) g_stop_signal = signal;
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
}

int StopSignal() { return g_stop_signal; }

void ThrowIfStopRequested() {
  if (int signal = g_stop_signal) throw StopRequested(signal);
}
