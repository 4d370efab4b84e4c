/*
 * Runs one program to its end and copies the outcome into a LoggedCommandResult, logging the
 * command text first so that the log names it even if it hangs.
 */
#include "linux_install/module_tools/logged_command.h"

#include <cstring>

#include "core/linex/run_program.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"

LoggedCommandResult RunLoggedCommand(const std::vector<std::string>& argv, const std::string& input) {
  SetupLog& log = SetupLog::Instance();
  const std::string command = ShellCommandText(argv);
  log.Info("Launching '%s'.", command.c_str());
  LoggedCommandResult result;
  // Keeps argv[0] and begin() + 1 from being used on an empty vector; the default result makes
  // Succeeded() false.
  if (argv.empty()) return result;
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram({.executable = argv[0],
                                                       .arguments = {argv.begin() + 1, argv.end()},
                                                       .input = input,
                                                       .capture_output = true,
                                                       .error_into_output = true});
  if (!run.Started()) {
    log.Error("Can't run '%s': %s", command.c_str(), std::strerror(run.start_error));
    return result;
  }
  result.started = true;
  result.exit_status = run.exit_status;
  result.term_signal = run.term_signal;
  result.output = std::move(run.output);
  // Passed through "%s" because a tool's output may hold percent signs, which must not be read as
  // a format.
  log.Info("%s", result.output.c_str());
  return result;
}
