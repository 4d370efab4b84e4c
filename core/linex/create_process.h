// Starting child processes from shell command lines: every command runs as
// "/bin/bash -c <command line>", with optional pipes on the child's standard
// input and output and edits to its environment.
//
// The command line is handed to the shell as it stands. Never build one from
// outside text (package names, paths, user names, passwords, proxy values)
// without quoting each such value with ShellQuote (core/linex/shell_quote.h);
// better, run the program from an argument vector with RunProgram
// (core/linex/run_program.h).
//
// A child's descriptors 0, 1 and 2 that are not redirected are /dev/null;
// every other descriptor of ours is closed in the child.
#pragma once

#include <sys/types.h>

#include <string>

namespace LinuxEx {

// Starts the command and returns at once with the child's process id, or -1.
// `input` and `output`, when given, name on entry the child descriptor to
// connect (0 and 1); on return they hold our end of the pipe (write end for
// input, read end for output), which the caller owns and closes. After a
// failed start they hold -1. `environment` is a null-terminated list of edits
// ("NAME=value" sets, a bare "NAME" removes), or null. With
// `drop_loader_variables` the child loses LD_LIBRARY_PATH, LD_PRELOAD and
// LD_AUDIT (unless the list sets them).
pid_t StartProcess(const char* command_line, bool drop_loader_variables, int* input, int* output,
                   char** environment);

// The child's exit code (0 to 255), or -1 for the id -1, a failed waitpid or
// a child ended by a signal.
int WaitProcess(pid_t pid);

// StartProcess without redirections, then WaitProcess; -1 when the start
// fails. A command the shell cannot find gives 127.
int RunProcess(const char* command_line, bool drop_loader_variables = false,
               char** environment = nullptr);

// As RunProcess, collecting everything the command writes to its standard
// output into `output` (cleared first). Standard error is discarded unless
// the command line redirects it (" 2>&1").
int RunProcessCapture(std::string& output, const char* command_line,
                      bool drop_loader_variables = false, char** environment = nullptr);

}  // namespace LinuxEx
