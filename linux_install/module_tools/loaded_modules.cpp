#include "linux_install/module_tools/loaded_modules.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/linex/linux_misc.h"
#include "core/linex/run_program.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

constexpr int kRmmodPasses = 5;
constexpr char kControlDevice[] = "/dev/voltctl";
// A holder asked to end gets this long to do so before the next attempt
// looks again; one killed outright ends at once.
constexpr auto kHolderGrace = std::chrono::seconds(3);
constexpr auto kHolderPoll = std::chrono::milliseconds(20);

// Gone, or ended and waiting to be collected by its parent (a zombie holds
// no files any more).
bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

void WaitForProcessEnd(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kHolderGrace;
  while (!ProcessEnded(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kHolderPoll);
}

struct DeviceHolder {
  // False when lsof is missing or does not start.
  bool asked = false;
  // The first process lsof names; 0 for none.
  pid_t pid = 0;
};

// The first process id of lsof's "-Fp" answer ("p1234" lines).
DeviceHolder FindDeviceHolder() {
  const std::string lsof = LinuxEx::FindExecutable("lsof");
  if (lsof.empty()) {
    SetupLog::Instance().Error("lsof is not found: the processes that hold %s cannot be told.", kControlDevice);
    return {};
  }
  LinuxEx::RunProgramResult run =
      LinuxEx::RunProgram({.executable = lsof, .arguments = {"-Fp", kControlDevice}, .capture_output = true});
  if (!run.Started()) return {};
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    unsigned pid = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "p%u%c", &pid, &rest) == 1 && pid > 0)
      return {.asked = true, .pid = static_cast<pid_t>(pid)};
  }
  return {.asked = true};
}

}  // namespace

bool IsModuleLoaded(const std::string& name, unsigned* use_count, const std::string& modules_file) {
  std::ifstream modules(modules_file);
  for (std::string line; std::getline(modules, line);) {
    std::istringstream fields(line);
    std::string module;
    unsigned long size = 0;
    unsigned count = 0;
    if (!(fields >> module >> size >> count)) continue;
    if (module != name) continue;
    if (use_count) *use_count = count;
    return true;
  }
  return false;
}

bool UnloadVolTrapModule(const std::string& name, int signal, const std::string& modules_file) {
  SetupLog& log = SetupLog::Instance();
  for (int pass = 0; pass < kRmmodPasses; ++pass) {
    unsigned use_count = 0;
    if (!IsModuleLoaded(name, &use_count, modules_file)) return true;
    if (use_count != 0) {
      const DeviceHolder holder = FindDeviceHolder();
      if (!holder.asked) return false;
      // Our own id would end the installer itself.
      if (holder.pid != 0 && holder.pid != ::getpid()) {
        const pid_t pid = holder.pid;
        log.Info("Sending signal %d to process %d, which holds %s.", signal, static_cast<int>(pid), kControlDevice);
        if (::kill(pid, signal) == 0) WaitForProcessEnd(pid);
        return false;
      }
    }
    if (ShellCommandSucceeded(RunShellCommand({"/sbin/rmmod", name}))) return true;
  }
  return false;
}

bool UnloadOldVolTrapModules(const std::string& modules_file) {
  bool all_out = true;
  for (const char* name : {"voltrap", "voltrap26"}) {
    if (!IsModuleLoaded(name, nullptr, modules_file)) continue;
    if (UnloadVolTrapModule(name, SIGTERM, modules_file) || UnloadVolTrapModule(name, SIGKILL, modules_file))
      continue;
    all_out = false;
  }
  if (!all_out) SetupLog::Instance().Error("Failed to remove the previous version of the VolTrap module from the kernel.");
  return all_out;
}

bool ProbeVolTrapModule(const std::string& name) {
  const char* module = name == "voltrap26" ? "voltrap26" : "voltrap";
  (void)RunShellCommand({"depmod", "-a"});
  const int status = RunShellCommand({"modprobe", "-n", module});
  if (ShellCommandSucceeded(status)) return true;
  // An exit code is modprobe's answer; anything else is no answer at all.
  if (status == -1 || (status & 0x7f) != 0)
    SetupLog::Instance().Error("modprobe did not run to its end (status %d): the module %s counts as not found.",
                               status, module);
  return false;
}
