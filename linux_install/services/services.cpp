#include "linux_install/services/services.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/safe_close/safe_close.h"
#include "linux_install/error/catalog_message.h"
#include "linux_install/interruption/interruption.h"
#include "linux_install/options/options.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

constexpr Common::MessageId kFailedToStartService = 1047;

// Where unit files live, the administrator's first, as systemd itself
// searches them.
constexpr const char* kUnitDirs[] = {"/etc/systemd/system", "/run/systemd/system",
                                     "/usr/lib/systemd/system", "/lib/systemd/system"};

// The time a freshly started service gets until its status must succeed,
// and how often the status is asked meanwhile: most services answer at
// once, and an install waits for each of its four.
constexpr auto kSettleTime = std::chrono::seconds(2);
constexpr auto kStatusInterval = std::chrono::milliseconds(100);

std::string InitScript(const char* name) { return std::string("/etc/init.d/") + name; }

bool HasInitScript(const char* name) { return ::access(InitScript(name).c_str(), X_OK) == 0; }

// A unit file that we cannot read counts as no unit at all.
bool HasUnit(const char* name) {
  for (const char* dir : kUnitDirs) {
    std::string unit = std::string(dir) + "/" + name + ".service";
    if (::access(unit.c_str(), R_OK) == 0) return true;
  }
  return false;
}

// The command that runs `action` ("start", "stop", "status") for the
// service; empty when the service is installed neither way.
std::vector<std::string> ServiceCommand(const char* name, const char* action) {
  if (HasInitScript(name)) return {InitScript(name), action};
  if (HasUnit(name)) return {"systemctl", action, name};
  return {};
}

// Asks the status until it succeeds or the settle time is over; only the
// answer that decides is logged, so the log reads as for a single call.
bool StatusSucceedsInTime(const std::vector<std::string>& status) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleTime;
  for (;;) {
    const int result = RunShellCommandQuietly(status);
    const auto now = std::chrono::steady_clock::now();
    if (ShellCommandSucceeded(result) || now >= deadline) {
      LogShellCommand(status, result);
      return ShellCommandSucceeded(result);
    }
    // A run asked to stop meanwhile (or whose terminal goes) ends here,
    // before the next service.
    PauseUnlessStopped(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(kStatusInterval, deadline - now)));
  }
}

}  // namespace

void StopService(const char* name) {
  std::vector<std::string> command = ServiceCommand(name, "stop");
  if (command.empty()) return;
  if (command[0] == InitScript(name)) ::setenv("SYSTEMCTL_SKIP_REDIRECT", "1", 1);
  (void)RunShellCommand(command);
}

bool StartService(const char* name) {
  if (g_options.skip_svc_start) return true;
  std::vector<std::string> start = ServiceCommand(name, "start");
  if (start.empty()) return true;
  (void)RunShellCommand(start);
  if (StatusSucceedsInTime(ServiceCommand(name, "status"))) return true;
  std::string text = FormatCatalogMessage(kFailedToStartService, {MessageArgument(name)});
  SetupLog::Instance().Error("%s", text.c_str());
  return false;
}

bool ProbeFirewall(bool ipv6) {
  FILE* file = std::fopen(ipv6 ? "/proc/net/ip6_tables_names" : "/proc/net/ip_tables_names", "r");
  if (!file) return false;
  char line[1024];
  std::memset(line, 0, sizeof line);
  bool found = std::fgets(line, sizeof line, file) != nullptr && line[0] != '\0';
  SafeFclose(file);
  return found;
}
