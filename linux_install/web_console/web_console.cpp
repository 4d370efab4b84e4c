/*
 * Runs the link tool either waiting, with its output captured, to store or fetch the address, or
 * detached, to open the console. Both ways end in the same log entry.
 */
#include "linux_install/web_console/web_console.h"

#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/environment/environment.h"
#include "linux_install/paths/paths.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

void LogToolRun(const LinuxEx::RunProgramOptions& command, int result, const std::string& output) {
  SetupLog::Instance().Info("Cmd: %s\n Result: %d\n Output: %s\n",
                            LinuxEx::CommandText(command).c_str(), result, output.c_str());
}

// Runs the tool with `arguments`, its error output dropped; the output
// when it exits with 0.
LinuxEx::RunProgramResult RunLinkTool(std::vector<std::string> arguments) {
  LinuxEx::RunProgramOptions command{.executable = GetWebConsoleLinkPath(),
                                     .arguments = std::move(arguments),
                                     .capture_output = true};
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(command);
  // Logged before the caller looks at the exit code, so the output of a failed run is in the log
  // too.
  LogToolRun(command, result.exit_status, result.output);
  return result;
}

}  // namespace

std::string GetWebConsoleLinkPath() { return GetProductFamilyDir() + "/ZafWebConsoleLink"; }

std::string GetWebConsoleUrl(unsigned port, bool local_console) {
  if (port != 0 && local_console)
    RunLinkTool({"save_url", "http://localhost:" + std::to_string(port)});
  // Runs after any save_url, so that the tool can print the address just stored.
  LinuxEx::RunProgramResult shown = RunLinkTool({"show_url"});
  return shown.exit_status == 0 ? shown.output : std::string();
}

void OpenWebConsole() {
  LinuxEx::RunProgramOptions command{.executable = GetWebConsoleLinkPath(), .detach = true};
  if (unsigned user = GetSudoUid()) {
    // The "#" makes sudo read 1000 as a user id, not a login name. The tool's path is copied here
    // before the next line overwrites it with "sudo".
    command.arguments = {"-u", std::string("#").append(std::to_string(user)), command.executable};
    command.executable = "sudo";
  }
  LinuxEx::RunProgramResult started = LinuxEx::RunProgram(command);
  // A detached run leaves no exit code to log, so 0 stands for started and -1 for not started.
  LogToolRun(command, started.Started() ? 0 : -1, "");
}
