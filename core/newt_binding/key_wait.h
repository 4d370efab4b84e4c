// The moments the program waits in a form for the user's keys. A run that
// loses its terminal must not go on waiting there: newt would read the
// dead terminal in an endless loop. The setup's stop signals look here.
#pragma once

// True while newtRunForm or newtFormRun waits; safe to read from a signal
// handler.
bool IsWaitingForKeys();

// `hook` runs before every such wait (null: none); it may end the process.
void SetKeyWaitHook(void (*hook)());

// Marks one wait: the hook first, then the flag for the wait's length.
class KeyWait {
 public:
  KeyWait();
  ~KeyWait();
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;
};
