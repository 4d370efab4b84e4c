/*
 * Runs the product's programs and logs each run. RegisterWithTool is the way in for the helpers:
 * it calls RunRegistrationAttempts, which repeats RunToolLogged until a run succeeds or the
 * attempts are used up, and it shows the last failure through the helper. Progress goes to a newt
 * window when the UI is active and to standard output otherwise.
 */
#include "linux_install/register_helper/registration_tool.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "linux_install/newt/console_text.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/paths/paths.h"
#include "linux_install/register_helper/registration_messages.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

// Attempts count up by 100 to 1500 (16 runs); the progress shows count / 15.
constexpr unsigned kAttemptStep = 100;
constexpr unsigned kLastAttempt = 1500;

}  // namespace

std::string RegistrationToolPath() { return GetBrandLibDir() + "/RegisterAgentTool/RegisterAgent"; }

// Both streams are captured because the caller needs the output for the error box and the log
// records both. A program that could not be started is logged as an error, and the result is still
// returned, not thrown.
LinuxEx::RunProgramResult RunToolLogged(const ToolCommand& command) {
  const LinuxEx::RunProgramOptions options{
      .executable = command.program,
      .arguments = command.arguments,
      .drop_loader_variables = command.drop_loader_variables,
      .capture_output = true,
      .capture_error = true,
      .secret_arguments = command.secret_arguments,
  };
  SetupLog& log = SetupLog::Instance();
  // The secret indexes must be in the options by now, since the logged text is made from them.
  log.Info("Try to run command: %s", LinuxEx::CommandText(options).c_str());
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  log.Info("ret: %d\n Output %s\n", result.exit_status, result.output.c_str());
  if (!result.error_output.empty()) log.Info("Error output:\n%s", result.error_output.c_str());
  if (!result.Started()) log.Error("Cannot start %s: error %d", command.program.c_str(), result.start_error);
  return result;
}

LinuxEx::RunProgramResult RunRegistrationAttempts(const ToolCommand& command, unsigned retry_pause_ms,
                                                  const RegistrationLogTexts& texts) {
  // Read once, so that the window opened here is also updated and closed even if the UI state
  // changes during the runs.
  const bool screen = IsUiActive();
  std::unique_ptr<ProgressStatus> progress;
  if (screen) {
    progress = OpenProgressStatus(ConsoleMessage(RegistrationMessages::kRegisteringTitle), ConsoleMessage(RegistrationMessages::kRegisteringText));
  } else {
    std::fputs(ConsoleMessage(RegistrationMessages::kRegisteringTitle), stdout);
  }
  LinuxEx::RunProgramResult result;
  for (unsigned attempt = 0;; attempt += kAttemptStep) {
    if (screen) {
      // The count runs 0, 100, 200 up to 1500, which integer division turns into 0, 6, 13 up to
      // 100.
      SetProgressStatus(progress.get(), attempt / 15);
    } else {
      std::fputc('.', stdout);
      // The dots have no newline, so a line-buffered console would hold them back without the
      // flush.
      std::fflush(stdout);
    }
    result = RunToolLogged(command);
    if (result.exit_status == 0) break;
    // The pause comes before the limit check, so the sixteenth failure waits too: at the default
    // 10000 ms, sixteen failures add up to 160 seconds of waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms));
    if (attempt >= kLastAttempt) break;
  }
  // The window is closed before the function returns, so the error box of RegisterWithTool does
  // not open over it.
  if (screen) CloseProgressStatus(std::move(progress));

  if (result.exit_status == 0) {
    SetupLog::Instance().Info("%s", texts.success);
    if (!screen) std::printf("%s\n", ConsoleMessage(RegistrationMessages::kSuccess));
    return result;
  }
  // The console line of dots ends before the error text starts.
  if (!screen) std::fputc('\n', stdout);
  SetupLog::Instance().Error("%s", texts.failure);
  return result;
}

// The error box appears once, for the last run; earlier failures are found only in the log.
bool RegisterWithTool(RegisterHelper& helper, const std::string& address, const ToolCommand& command,
                      unsigned retry_pause_ms, const RegistrationLogTexts& texts) {
  const LinuxEx::RunProgramResult result = RunRegistrationAttempts(command, retry_pause_ms, texts);
  if (result.exit_status == 0) return true;
  helper.ShowError(address, result.exit_status, result.output);
  return false;
}
