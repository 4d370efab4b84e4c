// Runs of the product's own programs on the registration path: the
// registration tool under the brand directory and the scripting shell that
// initialises the DMS role. Each runs from an argument vector, never
// through a shell, so the address, the login and the secrets reach it as
// the arguments they are; the log shows the command with the secrets
// masked, the exit status and the tool's output.
#pragma once

#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/register_helper/register_helper.h"

// <brand directory>/RegisterAgentTool/RegisterAgent.
std::string RegistrationToolPath();

struct ToolCommand {
  std::string program;
  std::vector<std::string> arguments;
  // Indexes into `arguments` that the log shows as "***".
  std::vector<size_t> secret_arguments{};
  // Without LD_LIBRARY_PATH and LD_PRELOAD: the installer's private
  // libraries are not the tool's.
  bool drop_loader_variables = false;
};

// Logs "Try to run command: ...", runs the command once, and logs its exit
// status and output (and its error output apart when there is any).
LinuxEx::RunProgramResult RunToolLogged(const ToolCommand& command);

// What the attempt loop of a registration logs besides the runs.
struct RegistrationLogTexts {
  const char* success;
  const char* failure;
};

// Runs a registration command up to 16 times until it exits with 0, with
// `retry_pause_ms` after each failed run, behind a progress window (or
// the title and a dot per run on the console). The last run's result.
LinuxEx::RunProgramResult RunRegistrationAttempts(const ToolCommand& command, unsigned retry_pause_ms,
                                                  const RegistrationLogTexts& texts);

// RunRegistrationAttempts, and `helper`'s error box with `address` when the
// last run failed; true when a run succeeded.
bool RegisterWithTool(RegisterHelper& helper, const std::string& address, const ToolCommand& command,
                      unsigned retry_pause_ms, const RegistrationLogTexts& texts);
