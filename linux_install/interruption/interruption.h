// Stopping a run on SIGINT, SIGTERM or SIGHUP without leaving the machine
// between two states. The handlers only note the signal; the flow looks at
// the note where stopping is safe (between its steps, before each package)
// and leaves through StopRequested, which takes the same way out as a failed
// package: what did install is recorded and the uninstall program is put in
// place. A package command that is already running is never killed, so rpm
// finishes the package it is working on. A hang-up is the one exception:
// the terminal is gone, so a run that waits for keys, or would, ends at
// once by the signal (nothing is half done while a form waits).
#pragma once

#include "linux_install/error/error.h"

// From now on the three signals only set the note.
void CatchStopSignals();

// The signal that asked the run to stop; 0 while none did.
int StopSignal();

// The run was asked to stop; thrown where the flow may stop.
class StopRequested : public Error {
 public:
  explicit StopRequested(int signal) : signal_(signal) {}
  int Signal() const { return signal_; }

 private:
  int signal_;
};

// Throws StopRequested when a stop signal has arrived.
void ThrowIfStopRequested();
