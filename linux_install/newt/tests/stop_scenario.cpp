// The driver's scenario of a question that a stop ends: the driver plays
// the installer's guard of the form waits (a SIGTERM handler that writes a
// wake pipe, a check that throws) and ignores a hang-up, so that a closed
// terminal shows only as the end of its input. The result says what ended
// the question and whether the dialog left anything allocated behind.
//
//   dialog_driver RESULT stopped-question question|keepvault|caller-form
//
// The driver's process id is in RESULT.pid once the scenario runs.
#include <fcntl.h>
#include <newt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/newt_binding/form_wait.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/tests/dialog_driver.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Stopped {
  const char* why;
};

int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_terminated = 0;

void OnTerminate(int) {
  g_terminated = 1;
  const char byte = 0;
  (void)!::write(g_wake[1], &byte, 1);
}

void Check(bool terminal_gone) {
  if (terminal_gone) throw Stopped{"terminal"};
  if (g_terminated) throw Stopped{"signal"};
}

// What the process allocated and no longer reaches: "0" when nothing (or
// when the build cannot tell).
const char* Leaks() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() ? "found" : "0";
#else
  return "0";
#endif
}

void Ask(const std::string& kind) {
  if (kind == "keepvault") {
    AskKeepvaultDeletion("Keepvault", "Stop me: delete the Keepvault?", 1, true);
  } else if (kind == "caller-form") {
    newtGrid row = CreateCheckboxRow("Clean up", 40, false, nullptr);
    OwnedForm form;
    AskDialog("Stop me", "Stop me: a form of the caller's.", nullptr, row, "Next", "Cancel",
              false, nullptr, form.get());
  } else {
    AskQuestion("Question", "Stop me: do you want the agent?", nullptr, nullptr, "Yes", "No",
                false);
  }
}

const DialogDriver::ScenarioRegistration kStoppedQuestion(
    "stopped-question", [](const DialogDriver::Arguments& args) {
      if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
      ::signal(SIGHUP, SIG_IGN);
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = OnTerminate;
      action.sa_flags = SA_RESTART;
      ::sigaction(SIGTERM, &action, nullptr);
      NewtBinding::SetFormWaitGuard({.wake_fd = g_wake[0], .check = Check});
      const std::string pid = DialogDriver::ResultPath() + ".pid";
      std::ofstream(pid + ".new") << ::getpid() << "\n";
      std::rename((pid + ".new").c_str(), pid.c_str());
      try {
        Ask(args.empty() ? "question" : args[0]);
        DialogDriver::Record("stopped", "no");
      } catch (const Stopped& stopped) {
        DialogDriver::Record("stopped", stopped.why);
      }
      DialogDriver::Record("leaks", Leaks());
    });

}  // namespace
