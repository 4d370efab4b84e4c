// Version texts: dotted versions split into numbers and compared, and the
// versions of the two system components that package lists test (the
// running kernel and glibc).
#pragma once

#include <string>
#include <vector>

// The comparisons of CompareVersions, by code.
enum VersionConditionCode : int {
  kVersionLower = 1,         // "l"
  kVersionLowerOrEqual = 2,  // "le"
  kVersionEqual = 3,         // "eq"
  kVersionBiggerOrEqual = 4, // "be"
  kVersionBigger = 5,        // "b"
};

// The numbers of a dotted text: cut at every ".", empty pieces skipped,
// each piece read by atoi (its leading digits; 0 without them), so
// "3.10.0-957.el7.x86_64" gives 3, 10, 0, 0, 0.
std::vector<int> SplitVersion(const std::string& text);

// Whether `x` stands in the relation `code` to `y`, number by number; the
// shorter list is padded with -1, so 2.6 is lower than 2.6.0. A code
// outside 1 to 5 gives false.
bool CompareVersions(int code, const std::string& x, const std::string& y);

// The running kernel's release as uname reports it; empty when uname fails.
std::string GetKernelVersionText();

// The glibc version, asked of the glibc detection until it answers once
// and kept for the run after that; empty while it is unknown.
std::string GetGlibcVersionText();

// Whether the detected glibc is older than `version`. An unknown version
// counts as old, the answer a package list's "l" condition gives for it
// too; with the C library's own answer behind the other ways, the version
// is known wherever glibc runs.
bool IsGlibcOlderThan(const std::string& version);
