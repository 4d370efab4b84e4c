/*
 * Answers the setup flow's questions from three sources: package names in the transaction, the
 * version information, and the state of the machine. Questions about a transaction search its
 * current packages on every call, so an answer can change once packages join or leave. Questions
 * about a component apply the upgrade rules before the conditions of the single component. The
 * role questions with a fixed answer ignore their argument.
 */
#include "linux_install/installer/feature_predicates.h"

#include <sys/stat.h>

#include "linux_install/distribution/distribution.h"
#include "linux_install/virtuozzo/virtuozzo_checks.h"

namespace {

constexpr char kVirtuozzoAgent[] = "VurezEvoDUZ";
constexpr char kOracleAgent[] = "OracleAgentFeature";
constexpr char kOracleTab[] = "/etc/oratab";
constexpr char kStorageServer[] = "StorageServer";

// Follows symbolic links and accepts a directory as well as a file. Every failure of stat counts
// as absence, be it a dangling link or a directory that may not be searched.
bool Exists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

// The transaction holds a package of that NAME.
bool Holds(const InstallTransaction& transaction, const char* name) {
  for (Package* package : transaction.Packages()) {
    Processor::String package_name;
    package->GetName(package_name);
    // The whole name must match, case included: "StorageServer" does not find a package called
    // "StorageServer-devel".
    if (StringEqualsAscii(package_name, name)) return true;
  }
  return false;
}

}  // namespace

bool IsRegistrationDue(const Installer& installer) { return !installer.versions().IsUpgrade(); }

bool IsReRegistrationDue(const Installer&) { return false; }

bool IsLocalWebConsole() { return false; }

bool IsWebConsoleOffered(const Installer&) { return false; }

bool IsZafRoleSelected(const InstallTransaction&) { return true; }

bool IsQmsRoleSelected(const InstallTransaction&) { return false; }

bool IsQsnRoleSelected(const InstallTransaction& transaction) { return Holds(transaction, kStorageServer); }

bool IsQrsmRoleSelected(const InstallTransaction&) { return false; }

bool IsPcsAgentUnsupported(const InstallTransaction& transaction) {
  // The distribution is looked at only when the agent is in the transaction.
  return Holds(transaction, kVirtuozzoAgent) && !HasDistributionFlag(LV_VIRTUOZZO);
}

// True reports a problem, not a passed check. Without the agent in the transaction the SDK is not
// examined at all.
bool CheckPcsAgent(const InstallTransaction& transaction) {
  return Holds(transaction, kVirtuozzoAgent) && IsVirtuozzoSdkTooOld();
}

bool IsComponentAvailable(const std::string& id, const ProductVersionInfo& versions) {
  // Comes first so that a component held back by the upgrade rules stays out whatever the machine
  // offers.
  if (!versions.IsComponentAllowedForUpgrade(id)) return false;
  if (id == kVirtuozzoAgent) return IsVirtuozzoDistribution() && !IsVirtuozzoSdkTooOld();
  // An upgrade keeps what the installed product had; a fresh install offers
  // the Oracle agent only where an Oracle instance is configured.
  if (id == kOracleAgent) return versions.IsDifferentVersion() || Exists(kOracleTab);
  return true;
}

bool IsPackageSetAvailable(const PackageSet& set, const ProductVersionInfo& versions) {
  return IsComponentAvailable(set.Id(), versions);
}

bool StringEqualsAscii(const Processor::String& s, const std::string& t) {
  Processor::String wide;
  // The unsigned type matters for bytes from 0x80 up: 0xE9 becomes U+00E9, where a signed char
  // would be sign-extended to 0xFFE9 and never match.
  for (unsigned char byte : t) wide.append(static_cast<char16_t>(byte));
  return s == wide;
}
