// What a program prints: run from an argument vector (no shell, so nothing
// in a path or name can change the command) and its standard output
// returned whole.
#pragma once

#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "processor/string.h"

// Runs `options` with standard output captured and returns that output
// unchanged (trailing newline included); the exit status is not looked at.
// With `options.capture_error` set, what the program wrote on standard
// error goes to the setup log only; otherwise it is dropped. A program that
// cannot be started gives the empty text. The command and its output are
// logged at debug level.
std::string RunCommandOutput(LinuxEx::RunProgramOptions options);

// One run of a tool whose output is read: the result, and the command as
// the log shows it.
struct CommandRun {
  LinuxEx::RunProgramResult result;
  std::string command;
};

// Runs `options` with standard output captured. A program that cannot be
// started is logged as "POpen(<command>) - failed!" at `log_level`; what a
// program wrote on standard error (when `options.capture_error` is set) is
// logged at info level and kept out of the output.
CommandRun RunCapturingOutput(LinuxEx::RunProgramOptions options, int log_level);

// `text` cut the way a line buffer of `buffer_size` bytes reads it: each
// line with its line feed, a line longer than buffer_size - 1 bytes in
// several pieces.
std::vector<std::string> SplitLinePieces(const std::string& text, size_t buffer_size);

// What a tool printed, decoded as UTF-8 (bytes that are not UTF-8 become
// U+FFFD).
Processor::String DecodeToolOutput(const std::string& bytes);
