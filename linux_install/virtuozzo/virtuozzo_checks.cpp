/*
 * Decides from the distribution flag and yum's version text whether the SDK is too old. The flag
 * is tested first, which keeps yum from running elsewhere; the version is then split at dots and
 * its first two numbers are compared.
 */
#include "linux_install/virtuozzo/virtuozzo_checks.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "linux_install/distribution/distribution.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/virtuozzo/text_split.h"
#include "linux_install/yum_resolve/package_yum.h"

namespace {

constexpr const char* kSdkPackage = "parallels-virtualization-sdk.x86_64";

// atoi stops at the first character that is no digit, so a piece "10-1" counts as 10.
int LeadingNumber(const std::vector<std::u16string>& pieces, size_t index) {
  if (index >= pieces.size()) return 0;
  std::string narrow;
  for (char16_t unit : pieces[index]) narrow += static_cast<char>(unit);
  return std::atoi(narrow.c_str());
}

}  // namespace

bool IsVirtuozzoDistribution() { return HasDistributionFlag(LV_VIRTUOZZO); }

bool IsVirtuozzoSdkTooOld() {
  if (!IsVirtuozzoDistribution()) return false;
  std::unique_ptr<PackageYUM> sdk = CreatePackageYUM(kSdkPackage, kYumSpecName);
  Processor::String version;
  sdk->GetVersion(version);
  if (version.isEmpty()) {
    SetupLog::Instance().Info("%s is missing", kSdkPackage);
    return false;
  }
  std::vector<std::u16string> pieces;
  SplitAtDelimiter(version.ToU16String(), u".", pieces);
  const int major = LeadingNumber(pieces, 0), minor = LeadingNumber(pieces, 1);
  // Comparing number by number puts 6.10 after 6.9, which a decimal or text comparison would not.
  return major < 6 || (major == 6 && minor <= 9);
}
