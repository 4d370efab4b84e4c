/*
 * Carries out the small host changes around a package install: environment, signing key, services,
 * group, proxy and marker files. Each function first checks a distribution flag, an option in
 * g_options or the file system, and returns early when its step does not apply. Failures go to the
 * setup log rather than to the caller; only StartProductServices returns a result. The functions
 * do not call one another, but they share g_options and the process environment, so options must
 * be read and distribution rules loaded before they run.
 */
#include "linux_install/install_steps/install_steps.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/common/message_catalog.h"
#include "core/linex/run_program.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/zaf/zaf_helpers/zaf_helpers.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/environment/environment.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/options/options.h"
#include "linux_install/paths/paths.h"
#include "linux_install/resources/resource_extraction.h"
#include "linux_install/services/services.h"
#include "linux_install/services/shell_command.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

enum : Common::MessageId {
  kStoppingServices = 1603,
  kStartingServices = 1604,
};

constexpr const char kKeyDir[] = "/etc/pki/rpm-gpg";
constexpr const char kKeyName[] = "RPM-GPG-KEY-Corvane";
constexpr const char kR1SoftConfig[] = "/usr/sbin/r1soft/conf/agent_config";
constexpr std::string_view kNoSmbfsLine = "export NOSMBFS=1";

SetupLog& Log() { return SetupLog::Instance(); }

}  // namespace

void SetDkmsModulesDir() {
  if (!HasDistributionFlag(LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL)) return;
  // The last argument of setenv is 1, so a value inherited from the caller's environment is
  // replaced.
  Log().Info("Explicitly setting ADDON_MODULES_DIR=kernel for dkms.");
  ::setenv("ADDON_MODULES_DIR", "kernel", 1);
}

void InstallPackageSigningKey() {
  // For a directory X_OK asks for search permission, so a missing directory and one that cannot be
  // entered both end the step here.
  if (::access(kKeyDir, X_OK) != 0) return;
  const std::string key = std::string(kKeyDir) + "/" + kKeyName;
  // A readable key stays as it is, whatever it contains.
  if (::access(key.c_str(), R_OK) == 0) return;
  ExtractResource("gpg_public_key.txt", key.c_str(), false);
  Log().Info("GPG key installed.");
}

void TakeRegistrationAddressFromEnvironment() {
  // An address already in tarn wins over the injected one. With a token, OAuth not allowed and
  // tarn null, the step goes on.
  if (!(IsOAuthAllowed() || g_options.token) || g_options.tarn) return;
  Log().Info("Trying to determine registration server address from environment");
  const std::string address = Base64UrlDecode(GetInjectedParameter(0));
  if (address.empty()) return;
  Log().Info("Using registration server address from injected data: <%s>", address.c_str());
  SetOptionText(g_options.tarn, address.c_str());
}

void StopProductServices() {
  ShowStatus(40, 3, "", "%s", ConsoleMessage(kStoppingServices));
  for (const char* service : {kRsmService, kZafService, kAgentService, kStorageServerService})
    StopService(service);
  HideStatus();
  Log().Info("Services stopped.");
}

void DisableDkmsAutoinstaller() {
  if (HasDistributionFlag(LV_BROKEN_AUTOINSTALL))
    RunShellCommand({"/sbin/chkconfig", "dkms_autoinstaller", "off"});
}

void SaveProxySettings() {
  const ZafHelpers::HttpProxySettings* proxy = GetHttpProxyFromOptions();
  if (!proxy) {
    Log().Info("HTTP proxy configuration is not specified");
    return;
  }
  // Only the length of the password reaches the log: "abc" is written as "***".
  const std::string stars(proxy->password.size(), '*');
  Log().Info("Saving HTTP proxy configuration: host=<%s> port=<%u> login=<%s> password=<%s>",
             proxy->host.c_str(), static_cast<unsigned>(proxy->port), proxy->login.c_str(),
             stars.c_str());
  if (!ZafHelpers::SaveHttpProxySettings(*proxy))
    Log().Warning("Failed to save HTTP proxy configuration");
}

void CreateDmsRoleFile() {
  if (!g_options.dms) return;
  const std::string role = GetDmsRoleFileName();
  if (role.empty()) {
    Log().Warning("Can get dms role file name.");
    return;
  }
  if (::access(role.c_str(), R_OK) == 0) return;
  // There is no O_TRUNC, so a file that exists but failed the access check above keeps its
  // content.
  int fd = ::open(role.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    Log().Warning("Can not create %s.", role.c_str());
    return;
  }
  SafeClose(fd);
}

void CreateServiceGroup() {
  Log().Info("Creating corvane group ...");
  // With -f, groupadd reports success for a group that already exists, so a repeated install does
  // not take the failure branch.
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({.executable = "groupadd",
                                                          .arguments = {"-f", "corvane"},
                                                          .capture_output = true,
                                                          .error_into_output = true});
  if (result.exit_status != 0)
    Log().Info("groupadd failed\n%s", result.output.c_str());
  else
    Log().Info("corvane group created OK.");
}

ServiceStarts StartProductServices() {
  ShowStatus(40, 3, "", "%s", ConsoleMessage(kStartingServices));
  ServiceStarts started;
  started.rsm = StartService(kRsmService);
  started.zaf = StartService(kZafService);
  started.agent = StartService(kAgentService);
  started.storage_server = StartService(kStorageServerService);
  if (started.agent) {
    // The second probe runs only when the first finds nothing.
    started.firewall_detected = ProbeFirewall(false) || ProbeFirewall(true);
    if (::access(kR1SoftConfig, R_OK) == 0) {
      Log().Info("R1Soft agent detected.");
      started.r1soft_detected = true;
    }
  }
  HideStatus();
  return started;
}

void MarkNoSmbfs() {
  if (!HasDistributionFlag(LV_USE_CIFS_MOUNT)) return;
  const std::string path = GetSystemLibsDir() + "/config";
  // Mode "a+" creates a missing file but not a missing directory; in that case fopen fails and the
  // step ends without a log entry.
  FILE* file = std::fopen(path.c_str(), "a+");
  if (!file) return;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool present = false;
  // Starts as true so that an empty file, for which the loop never runs, gets no blank line in
  // front.
  bool ends_with_line_feed = true;
  while ((length = ::getline(&line, &capacity, file)) > 0) {
    std::string_view text(line, static_cast<size_t>(length));
    // The loop runs only for lengths above zero, so back() has a character to look at.
    ends_with_line_feed = text.back() == '\n';
    if (ends_with_line_feed) text.remove_suffix(1);
    // The line feed is already cut off, so "export NOSMBFS=10" does not count as present while
    // "export NOSMBFS=1" does.
    if (text.ends_with(kNoSmbfsLine)) present = true;
  }
  // getline allocates and grows this one buffer across calls; it is the caller's to free, even
  // when nothing was read.
  std::free(line);
  if (!present) {
    // A switch from reading to writing needs a positioning call; the
    // write itself always goes to the end in this mode.
    std::fseek(file, 0, SEEK_END);
    // After a file holding just "A=1" the text added is "\nexport NOSMBFS=1\n"; after "A=1\n" the
    // leading line feed is left out.
    const std::string added = std::string(ends_with_line_feed ? "" : "\n") + std::string(kNoSmbfsLine) + "\n";
    if (std::fputs(added.c_str(), file) == EOF) Log().Warning("Cannot write %s", path.c_str());
  }
  // Buffered output may reach the disk only on closing, so a full disk can show up here although
  // fputs succeeded.
  if (SafeFclose(file) != 0) Log().Warning("Cannot write %s", path.c_str());
}
