// A module tool run for the setup log: "Launching '<command>'." before it
// starts, then, once it has ended, its whole output (standard error mixed
// into standard output, in arrival order) as one log line. The caller gets
// the same whole output to search, however long it was.
#pragma once

#include <string>
#include <vector>

struct LoggedCommandResult {
  // False when the program could not be started (then logged as such).
  bool started = false;
  // 0 to 255 when it exited; -1 when it was ended by a signal.
  int exit_status = -1;
  int term_signal = 0;
  std::string output{};

  bool Succeeded() const { return started && exit_status == 0; }
};

// Runs `argv` (argv[0] a path, or a name searched along PATH) with `input`
// on its standard input (the null device when empty) and waits for it.
// A program that cannot be started is logged as "Can't run '<command>':
// <reason>".
LoggedCommandResult RunLoggedCommand(const std::vector<std::string>& argv,
                                     const std::string& input = {});
