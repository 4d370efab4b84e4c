// Stopping a run on SIGINT, SIGTERM or SIGHUP without leaving the machine
// between two states. The handlers only note the signal; the flow looks at
// the note where stopping is safe (between its steps, before each package)
// and leaves through StopRequested, which takes the same way out as a failed
// package: what did install is recorded and the uninstall program is put in
// place. A package command that is already running is never killed, so rpm
// finishes the package it is working on.
//
// A wait is the other safe place: nothing is half done while a form waits
// for keys or the flow pauses. A stop signal ends such a wait at once, and
// so does the loss of the terminal that the full screen reads (a hang-up,
// its other side closed, the end of its input), which counts as SIGHUP also
// when no signal came: a program whose terminal is gone cannot wait for it.
#pragma once

#include <chrono>

#include "linux_install/error/error.h"

// From now on the three signals only set the note, and every form's wait
// for keys ends by StopRequested when a stop is noted or the terminal goes.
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

// Throws StopRequested when a stop signal has arrived or, while the full
// screen is open, its terminal has gone.
void ThrowIfStopRequested();

// Waits `time`, unless the run is asked to stop meanwhile: then, as soon as
// that happens, StopRequested.
void PauseUnlessStopped(std::chrono::milliseconds time);
