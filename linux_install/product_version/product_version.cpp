/*
 * Supplies this installer's own version and turns a kind and version into the text that
 * ParseProductInfo can read back.
 */
#include "linux_install/product_version/product_version.h"

#include <cstdio>
#include <iterator>

ProductVersion GetOwnProductVersion() {
  return {RZ_CLOUD, kOwnVersionMajor, kOwnVersionMinor, kOwnVersionBuild};
}

std::string ProductKindToString(const ProductVersion& version) {
  // Indexed by the enum value, so the order must follow ProductKind.
  static const char* const kTokens[] = {"RZ_UNKNOWN", "RZ_NONE", "RZ_STANDALONE", "RZ_ADVANCED",
                                        "RZ_CLOUD"};
  int kind = static_cast<int>(version.kind);
  if (kind < 0 || kind >= static_cast<int>(std::size(kTokens))) return {};
  // Three ints of at most 11 characters, a space, two dots and the null need 37 bytes.
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, " %i.%i.%i", version.major, version.minor, version.build);
  return std::string(kTokens[kind]) + numbers;
}
