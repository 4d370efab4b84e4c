/*
 * Dotted texts become lists of integers, and a comparison walks two such lists to the first pair
 * that differs. That pair alone decides; when no pair differs, the answer is whether the code
 * includes equality. The kernel and glibc lookups supply texts for such comparisons, and the last
 * function runs one on the detected glibc itself.
 */
#include "linux_install/package/version_text.h"

#include <cstdlib>
#include <optional>

#include "linux_install/kernel_checks/kernel_checks.h"

std::vector<int> SplitVersion(const std::string& text) {
  std::vector<int> numbers;
  size_t start = 0;
  while (start <= text.size()) {
    size_t dot = text.find('.', start);
    if (dot == std::string::npos) dot = text.size();
    // For "2..6" the second round finds its dot right at start and adds nothing, so the list is 2,
    // 6.
    if (dot > start) numbers.push_back(std::atoi(text.substr(start, dot - start).c_str()));
    start = dot + 1;
  }
  return numbers;
}

bool CompareVersions(int code, const std::string& x, const std::string& y) {
  // Without this check a code above 5 would reach the default case below and be answered as
  // "bigger".
  if (code < kVersionLower || code > kVersionBigger) return false;
  std::vector<int> a = SplitVersion(x), b = SplitVersion(y);
  size_t length = std::max(a.size(), b.size());
  a.resize(length, -1);
  b.resize(length, -1);
  for (size_t i = 0; i < length; ++i) {
    if (a[i] == b[i]) continue;
    switch (code) {
      case kVersionEqual: return false;
      case kVersionLower:
      case kVersionLowerOrEqual: return a[i] < b[i];
      default: return a[i] > b[i];
    }
  }
  return code == kVersionLowerOrEqual || code == kVersionEqual || code == kVersionBiggerOrEqual;
}

std::string GetKernelVersionText() { return GetKernelRelease(); }

std::string GetGlibcVersionText() {
  // The setup thread alone asks; no lock.
  static std::string known;
  if (known.empty()) {
    if (std::optional<std::string> version = GetGlibcVersion()) known = *version;
  }
  return known;
}

bool IsGlibcOlderThan(const std::string& version) {
  std::optional<std::string> detected = GetGlibcVersion();
  // Unknown counts as old, as it does for a package list's "l" condition.
  if (!detected) return true;
  return CompareVersions(kVersionLower, *detected, version);
}
