/*
 * Runs a program from an argument vector and folds the way it ended into one integer, which the
 * log line prints and ShellCommandSucceeded takes apart again. RunShellCommand is the quiet run
 * followed by the log line, so a caller that polls can use the two halves separately.
 */
#include "linux_install/services/shell_command.h"

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "linux_install/setup_log/setup_log.h"

std::string ShellCommandText(const std::vector<std::string>& argv) {
  static const char kPlain[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=@%+,-";
  std::string text;
  for (const std::string& word : argv) {
    if (!text.empty()) text += ' ';
    // An empty word counts as not plain, since unquoted it would vanish from the line.
    bool plain = !word.empty() && word.find_first_not_of(kPlain) == std::string::npos;
    text += plain ? word : LinuxEx::ShellQuote(word);
  }
  return text;
}

namespace {

int RawWaitStatus(const LinuxEx::RunProgramResult& result) {
  if (!result.Started()) return -1;
  // Checked before the exit code: signal 9 gives 9, while exit code 3 gives 3 << 8 = 768.
  if (result.term_signal != 0) return result.term_signal & 0x7f;
  return (result.exit_status & 0xff) << 8;
}

}  // namespace

int RunShellCommandQuietly(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  // Stepping past argv[0] relies on the check for an empty vector above.
  LinuxEx::RunProgramOptions options{.executable = argv[0],
                                     .arguments = {argv.begin() + 1, argv.end()}};
  return RawWaitStatus(LinuxEx::RunProgram(options));
}

void LogShellCommand(const std::vector<std::string>& argv, int status) {
  SetupLog::Instance().Info("Launched '%s', exit status %d", ShellCommandText(argv).c_str(), status);
}

int RunShellCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  int status = RunShellCommandQuietly(argv);
  LogShellCommand(argv, status);
  return status;
}

bool ShellCommandSucceeded(int raw_status) {
  return raw_status != -1 && (raw_status & 0x7f) == 0 && ((raw_status >> 8) & 0xff) == 0;
}
