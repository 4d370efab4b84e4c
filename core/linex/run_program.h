// Running a program from an argument vector, with no shell in between.
//
// This is the way to run a command that carries outside text (package
// names, paths, user names, passwords, proxy values): every argument reaches
// the program as one argv entry, unchanged, and nothing in it is ever read
// by a shell. Where a shell line cannot be avoided, quote each value with
// ShellQuote (core/linex/shell_quote.h).
//
//   LinuxEx::RunProgramResult r = LinuxEx::RunProgram({
//       .executable = "rpm",
//       .arguments = {"-q", package_name},
//       .capture_output = true,
//   });
//   Log("Cmd: %s -> %d", LinuxEx::CommandText(options).c_str(), r.exit_status);
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace LinuxEx {

struct RunProgramOptions {
  // A path (a relative one is taken against the current directory at the
  // moment of the call), or a name without "/" searched along our PATH
  // (before the environment edits apply).
  std::string executable{};
  // argv[1] onwards; argv[0] is `executable` as given.
  std::vector<std::string> arguments{};
  // Environment edits on top of ours: "NAME=value" sets, a bare "NAME"
  // removes. CORVANE_ERROR_REPORT_FILE never reaches the child.
  std::vector<std::string> environment{};
  // Removes LD_LIBRARY_PATH, LD_PRELOAD and LD_AUDIT (before `environment`
  // applies).
  bool drop_loader_variables = false;
  // Empty: the current directory.
  std::string working_directory{};
  // Text fed to the program's standard input, which is closed after it
  // (a program that stops reading early is no error). Empty: standard
  // input is the null device.
  std::string input{};
  // Standard output collected into the result (or handed to `on_output`);
  // otherwise it goes to /dev/null.
  bool capture_output = false;
  // Standard error collected into the result's error_output; otherwise it
  // goes to /dev/null, unless `error_into_output` sends it along with
  // standard output.
  bool capture_error = false;
  bool error_into_output = false;
  // Called on the caller's thread with each piece of standard output as it
  // arrives, in place of collecting it. Returning false kills the program
  // (SIGKILL); the call then waits for it and returns.
  std::function<bool(std::string_view chunk)> on_output{};
  // The program leads a process group of its own, so that what it starts
  // goes with it: when on_output ends it, the whole group gets SIGTERM, and
  // SIGKILL once `kill_grace_ms` have passed (or the program has ended).
  bool own_process_group = false;
  int kill_grace_ms = 3000;
  // Called on the caller's thread about every `tick_interval_ms` while the
  // program runs (progress by elapsed time).
  std::function<void()> on_tick{};
  int tick_interval_ms = 1000;
  // Starts the program in a session of its own and returns once it runs,
  // without waiting for it: it is not our child, so nothing is left to
  // collect. Its standard handles are the null device; capture, input and
  // the callbacks do not apply. The result has its pid and exit_status 0.
  bool detach = false;
  // Indexes into `arguments` that CommandText shows as '***' (passwords).
  std::vector<size_t> secret_arguments{};
};

struct RunProgramResult {
  // 0 to 255 when the program ran and exited; -1 when it could not be
  // started or was ended by a signal.
  int exit_status = -1;
  // The signal that ended the program, 0 otherwise.
  int term_signal = 0;
  // errno of the step that kept the program from starting (ENOENT for a
  // program found nowhere, the failure of exec, chdir, pipe or fork); 0 when
  // it started. A file exec cannot run (a script without "#!") is ENOEXEC:
  // no shell is tried. A program that failed to start never leaves a zombie.
  int start_error = 0;
  // The program's process id once it started.
  pid_t pid = 0;
  std::string output{};
  std::string error_output{};

  bool Started() const { return start_error == 0; }
};

RunProgramResult RunProgram(const RunProgramOptions& options);

// The command as one line of text for the log: each word shell-quoted, the
// secret arguments replaced by '***'.
std::string CommandText(const RunProgramOptions& options);

// The path RunProgram would run: `executable` made absolute against the
// current directory when it holds a "/", else the first match along PATH;
// empty when nothing executable is found.
std::string ResolveProgramPath(const std::string& executable);

}  // namespace LinuxEx
