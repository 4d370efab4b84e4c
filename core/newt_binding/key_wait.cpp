#include "core/newt_binding/key_wait.h"

#include <signal.h>

#include <atomic>

namespace {

// Waits can nest (a help box over a dialog): a count, changed only by the
// thread that runs the forms.
volatile sig_atomic_t g_waiting = 0;
std::atomic<void (*)()> g_hook{nullptr};

}  // namespace

bool IsWaitingForKeys() { return g_waiting != 0; }

void SetKeyWaitHook(void (*hook)()) { g_hook.store(hook); }

KeyWait::KeyWait() {
  if (void (*hook)() = g_hook.load()) hook();
  g_waiting = g_waiting + 1;
}

KeyWait::~KeyWait() { g_waiting = g_waiting - 1; }
