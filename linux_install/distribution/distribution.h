// Distribution rules: which Linux distribution the installer runs on, told
// by a small rule file (def_config) that the installer carries. Each rule
// names a file and a text to look for in its first two lines and carries a
// set of flags; the first rule that matches gives the flags that the rest of
// the installer tests (how kernel sources, DKMS and packages are handled).
// The rules are read and the distribution detected once per run:
//
//   if (HasDistributionFlag(LV_USE_YUM_INSTALL)) ...
//
// Rule file format, one setting per line:
//
//   # comment
//   rhel5.file=/etc/redhat-release
//   rhel5.substr=release 5
//   rhel5.flags=LV_USE_YUM_INSTALL | LV_USE_CIFS_MOUNT
//
// Leading blanks are skipped; the key is everything before the first "="
// (blanks included), the value what follows, trimmed. A key without "."
// must be "distr" and is ignored. Field and flag names are compared without
// regard to case (ASCII only, whatever the locale). A second flags line for
// an id replaces the first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

enum DistributionFlag : uint32_t {
  LV_MANUAL = 0x1,
  LV_BROKEN_AUTOINSTALL = 0x2,
  LV_VIRTUOZZO = 0x4,
  LV_FORCE_CPIO = 0x8,
  LV_CONFIG_FROM_BOOT = 0x10,
  LV_TUNE_CJK_TERMINAL = 0x20,
  // 0x40 has no name, so no rule sets it.
  LV_DKMS_NO_CLEAN_KERNEL = 0x80,
  LV_KERNEL_SRC_IN_SOURCE = 0x100,
  LV_DEEP_RPMDB_CHECK = 0x200,
  LV_USE_YUM_INSTALL = 0x400,
  LV_USE_CIFS_MOUNT = 0x800,
  LV_UTF8_CHECK = 0x1000,
  LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL = 0x2000,
  LV_VIRTUOZZO_LINUX = 0x4000,
};

struct DistributionRule {
  std::string id{};
  std::optional<std::string> file{};
  std::optional<std::string> substr{};
  uint32_t flags = 0;
};

// The bit of a flag name (any case); 0 for a token that names no flag.
uint32_t DistributionFlagBit(const std::string& name);

// Reads rule lines from `stream` into `rules`: a new id is appended, a known
// one is updated. Problems are logged at error level ("bad value: ...",
// "unknown parameter: ...", "unknown flag: ...") and the line or token is
// skipped; reading never fails.
void ParseDistributionConfig(FILE* stream, std::vector<DistributionRule>& rules);

// The first rule of `rules` whose file's first or second line contains its
// text, logged as "<id> system detected, flags = <n>"; null (logged as
// "Unknown system detected") when none does. A rule without a file or
// without a text is logged as broken and skipped; a file that does not open
// is skipped silently.
const DistributionRule* FindDistributionRule(const std::vector<DistributionRule>& rules);

// Fills the process-wide rule list from the def_config data file (the
// resource archive's, else the package bundle's), extracted into a fresh
// private directory under the temporary directory that is removed again.
// A rule file that cannot be had leaves the list empty. Any earlier list
// and detection are dropped.
void LoadDistributionConfig();

// The rule of the running distribution: found on the first call that finds
// one (loading the rules on the very first call) and kept for the run;
// null, logged as "Unknown system detected", while none matches.
const DistributionRule* DetectDistribution();

// Whether a distribution is detected and its flags share a bit with `mask`.
bool HasDistributionFlag(uint32_t mask);

// The detected rule's id; null when none is detected.
const char* GetDistributionId();
