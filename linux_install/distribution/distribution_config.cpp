// The rule file parser.
#include <cstring>
#include <string>
#include <string_view>

#include "linux_install/distribution/distribution.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

// Turns rule text into DistributionRule entries, line by line. ParseDistributionConfig hands every
// piece that fgets returns to ParseLine, which splits it at the first "=", splits the key at its
// first ".", and fetches or appends the rule through RuleOf. A flags value goes on to ParseFlags,
// which looks its tokens up in kFlagNames by way of DistributionFlagBit. Nothing but the caller's
// vector is carried from one line to the next, so the settings of one id may lie scattered over
// the text.
struct FlagName {
  const char* name;
  uint32_t bit;
};

constexpr FlagName kFlagNames[] = {
    {"LV_MANUAL", LV_MANUAL},
    {"LV_BROKEN_AUTOINSTALL", LV_BROKEN_AUTOINSTALL},
    {"LV_VIRTUOZZO", LV_VIRTUOZZO},
    {"LV_FORCE_CPIO", LV_FORCE_CPIO},
    {"LV_CONFIG_FROM_BOOT", LV_CONFIG_FROM_BOOT},
    {"LV_TUNE_CJK_TERMINAL", LV_TUNE_CJK_TERMINAL},
    {"LV_DKMS_NO_CLEAN_KERNEL", LV_DKMS_NO_CLEAN_KERNEL},
    {"LV_KERNEL_SRC_IN_SOURCE", LV_KERNEL_SRC_IN_SOURCE},
    {"LV_DEEP_RPMDB_CHECK", LV_DEEP_RPMDB_CHECK},
    {"LV_USE_YUM_INSTALL", LV_USE_YUM_INSTALL},
    {"LV_USE_CIFS_MOUNT", LV_USE_CIFS_MOUNT},
    {"LV_UTF8_CHECK", LV_UTF8_CHECK},
    {"LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL", LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL},
    {"LV_VIRTUOZZO_LINUX", LV_VIRTUOZZO_LINUX},
};

// Lines longer than this are read in pieces, each taken as a line.
constexpr size_t kLineSize = 4096;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for ASCII letters only, so that no locale (a Turkish
// dotless i) changes what a name means.
bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

uint32_t ParseFlags(const std::string& value) {
  uint32_t flags = 0;
  size_t at = 0;
  while (at < value.size()) {
    // A blank, "|" or "," ends a token, and the empty stretch between two of them is dropped by
    // the test below. "A | B" gives A from 0 to 1, nothing at 2 and at 3, then B from 4 to the
    // end.
    size_t end = value.find_first_of(" |,", at);
    if (end == std::string::npos) end = value.size();
    if (end > at) {
      std::string token = value.substr(at, end - at);
      uint32_t bit = DistributionFlagBit(token);
      if (bit == 0) SetupLog::Instance().Error("unknown flag: %s\n", token.c_str());
      flags |= bit;
    }
    at = end + 1;
  }
  return flags;
}

// The reference points into the vector and dies with the next push_back, so a caller must finish
// with it before another id is added. Ids are compared exactly, case included, unlike field names.
DistributionRule& RuleOf(std::vector<DistributionRule>& rules, const std::string& id) {
  for (DistributionRule& rule : rules)
    if (rule.id == id) return rule;
  rules.push_back(DistributionRule{.id = id});
  return rules.back();
}

void ParseLine(const char* line, std::vector<DistributionRule>& rules) {
  while (IsBlank(*line)) ++line;
  // "#" marks a comment only as the first character after the blanks; further on it is part of the
  // key or value.
  if (*line == '\0' || *line == '\n' || *line == '\r' || *line == '#') return;
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) return;

  std::string key(line, equals - line);
  const char* value_start = equals + 1;
  while (IsBlank(*value_start)) ++value_start;
  std::string value(value_start);
  while (!value.empty() && std::strchr(" \t\r\n", value.back()) != nullptr) value.pop_back();
  SetupLog& log = SetupLog::Instance();
  if (value.empty()) {
    log.Error("bad value: %s=%s\n", key.c_str(), value.c_str());
    return;
  }

  size_t dot = key.find('.');
  if (dot == std::string::npos) {
    if (!AsciiEqualsIgnoreCase(key, "distr")) log.Error("unknown parameter: %s\n", key.c_str());
    return;
  }
  std::string field = key.substr(dot + 1);
  // The rule is made before the field name is checked, so "x.path=/a" is reported and still leaves
  // a rule x without file or text.
  DistributionRule& rule = RuleOf(rules, key.substr(0, dot));
  if (AsciiEqualsIgnoreCase(field, "file")) {
    rule.file = value;
  } else if (AsciiEqualsIgnoreCase(field, "substr")) {
    rule.substr = value;
  } else if (AsciiEqualsIgnoreCase(field, "flags")) {
    rule.flags = ParseFlags(value);
  } else {
    log.Error("unknown parameter: %s\n", field.c_str());
  }
}

}  // namespace

uint32_t DistributionFlagBit(const std::string& name) {
  for (const FlagName& flag : kFlagNames)
    if (AsciiEqualsIgnoreCase(name, flag.name)) return flag.bit;
  return 0;
}

void ParseDistributionConfig(FILE* stream, std::vector<DistributionRule>& rules) {
  char line[kLineSize];
  while (std::fgets(line, sizeof line, stream) != nullptr) ParseLine(line, rules);
}
