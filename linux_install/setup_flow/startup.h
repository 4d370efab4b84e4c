// The installer's run: start-up (log, private runtime libraries, option
// parser, language, settings, listing modes, the full screen, the root
// check) and the error policy of the whole program. main is only a call of
// RunInstaller.
#pragma once

#include <functional>
#include <memory>

// One whole run; the process exit status.
int RunInstaller(int argc, char** argv);

// Releases the settings library when it goes: held from the settings
// start-up on and released before any error is shown.
class SettingsScope {
 public:
  // Settings::Initialize; its failure is thrown as the Common::Error it is.
  SettingsScope();
  ~SettingsScope();
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;
};

// Runs `flow` and turns whatever it throws into the exit status, after
// releasing `settings`: an installer FatalError (or one of its kinds) or
// Error shows its description (or "Fatal error" / "Unknown error"), a
// TransactionError its captured output, a Common::Error its text, each in
// the error box (standard error without the full screen), status 1; an
// ExitError gives its own code. Any other std::exception counts as an
// Error without description. A StopRequested is no error to show: it
// passes on, also one that ends the wait of an error box.
int RunWithErrorHandling(const std::function<int()>& flow,
                         std::unique_ptr<SettingsScope>& settings);

// The end of a run that was asked to stop (a signal, or the terminal
// gone): the full screen closed, so that what follows reaches the console
// and no dialog waits again, then the stop in the log and on standard
// error.
void ReportStop(int signal);
