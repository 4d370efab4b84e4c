// How a form's wait for keys ends besides the form's own exits. The program
// waits for the user only inside newtRunForm and newtFormRun, and there it
// must also notice that its terminal is gone and that it was asked to stop.
// newt alone does neither: a signal only interrupts its select, which it
// repeats, and a terminal that cannot be read any more (hung up, its other
// side closed) comes back as one more exit of the form, which a dialog that
// runs its form until a button ends it takes for a hot key and runs again,
// for ever.
//
// So the wait is ours: the binding's entry points run a form by polling the
// terminal, the guard's wake descriptor and the descriptors the caller
// watches, and hand newt only the keys that are there (a run of the form
// with a timer of a millisecond). A wake, or the terminal's end, goes to
// the guard's check, which ends the wait by throwing; the throw never
// passes through newt's own code. The caller's form timer and watched
// descriptors keep their meaning. (Watching the wake descriptor through
// newt instead would leak: newt never frees a form's list of descriptors.)
#pragma once

#include <newt.h>

namespace NewtBinding {

struct FormWaitGuard {
  // Readable (and non-blocking) when the program asks the waits to end: a
  // signal handler writes a byte to it. -1: none.
  int wake_fd = -1;
  // Runs before each wait, after each wake, and when the terminal could not
  // be read (`terminal_gone`). It ends the wait by throwing; when it
  // returns, the wait goes on, or after the terminal's end the form run
  // reports newt's error exit to its caller.
  void (*check)(bool terminal_gone) = nullptr;
};

// From now on every form run follows `guard`.
void SetFormWaitGuard(const FormWaitGuard& guard);

// Whether standard input, the terminal the forms read, has gone: hung up,
// its other side closed, or the descriptor itself closed. Never blocks.
bool IsTerminalGone();

// For the entry points of the same names: a form run under the guard, and
// the form's timer, watched descriptors and end as the wait needs to know
// them.
void RunForm(newtComponent form, struct newtExitStruct* exit);
void SetFormTimer(newtComponent form, int period_ms);
void NoteWatchedFd(newtComponent form, int fd, int flags);
void ForgetForm(newtComponent form);

}  // namespace NewtBinding
