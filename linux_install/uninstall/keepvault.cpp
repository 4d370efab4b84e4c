/*
 * Looks for the Keepvault by running the tool and searching its listing line by line;
 * IsKeepvaultPresent tests for an executable first, so a missing tool is not started.
 */
#include "linux_install/uninstall/keepvault.h"

#include <unistd.h>

#include <sstream>
#include <string>

#include "core/linex/run_program.h"

bool HasKeepvault() {
  LinuxEx::RunProgramResult listed =
      LinuxEx::RunProgram({.executable = kTallowboxTool, .arguments = {"--list"},
                           .capture_output = true});
  // Only the listed text decides; the exit status is not consulted.
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line))
    if (line.find("Corvane Keepvault") != std::string::npos) return true;
  return false;
}

bool IsKeepvaultPresent() { return ::access(kTallowboxTool, X_OK) == 0 && HasKeepvault(); }
