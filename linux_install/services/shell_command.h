// The runner behind the installer's system commands (service scripts,
// systemctl, module tools): a program started from an argument vector, no
// shell in between, its output discarded, and one log line per run.
#pragma once

#include <string>
#include <vector>

// Runs `argv` (argv[0] is the program: a path, or a name searched along
// PATH) with standard input, output and error on the null device, waits
// for it and logs (info) "Launched '<command>', exit status <status>".
//
// The result is the raw wait status, as system() gives it: the exit code in
// bits 8 to 15, the ending signal in the low 7 bits; -1 when the program
// could not be started at all. Callers decode it themselves.
int RunShellCommand(const std::vector<std::string>& argv);

// RunShellCommand without the log line, for a command asked again and again
// whose last answer alone is logged (LogShellCommand).
int RunShellCommandQuietly(const std::vector<std::string>& argv);
// The line RunShellCommand logs for `argv` and its raw `status`.
void LogShellCommand(const std::vector<std::string>& argv, int status);

// The command as a reader of the log would type it: plain words as they
// are, any other word shell-quoted, so the line stays unambiguous.
std::string ShellCommandText(const std::vector<std::string>& argv);

// Whether a raw status from RunShellCommand means "exited with code 0":
// neither a signal (low 7 bits) nor an exit code (bits 8 to 15). -1 fails.
bool ShellCommandSucceeded(int raw_status);
