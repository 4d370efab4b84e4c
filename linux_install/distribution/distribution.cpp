#include "linux_install/distribution/distribution.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/safe_close/safe_close.h"
#include "linux_install/data_files/data_files.h"
#include "linux_install/error/error.h"
#include "linux_install/paths/paths.h"
#include "linux_install/paths/private_temp_dir.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { SafeFclose(file); }
};

// Release files name the distribution on their first line (redhat-release,
// SuSE-release) or on the second (/etc/issue after a blank line); a line
// longer than the buffer is read on as the next one.
constexpr size_t kReleaseLineSize = 128;

bool FileMentions(const std::string& path, const std::string& text) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
  if (!file) return false;
  char line[kReleaseLineSize];
  for (int i = 0; i < 2; ++i) {
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return false;
    if (std::strstr(line, text.c_str()) != nullptr) return true;
  }
  return false;
}

// The rules of the run and the one detected; the flow runs on one thread.
struct DistributionState {
  bool loaded = false;
  std::vector<DistributionRule> rules{};
  const DistributionRule* detected = nullptr;
};

DistributionState& State() {
  static DistributionState state;
  return state;
}

}  // namespace

void LoadDistributionConfig() {
  DistributionState& state = State();
  state = DistributionState{.loaded = true};
  PrivateTempDir dir("def_config.XXXXXX");
  if (dir.Path().empty()) {
    SetupLog::Instance().Error("Failed to create a temporary directory under %s", GetTempDir().c_str());
    return;
  }
  try {
    ExtractedDataFile rules = ExtractDataFile(dir.Path(), "def_config");
    std::unique_ptr<FILE, FileCloser> stream(std::fopen(rules.Path().c_str(), "r"));
    if (stream) ParseDistributionConfig(stream.get(), state.rules);
  } catch (const FatalError&) {
    // Logged where it was raised; the run goes on with no rules.
  }
}

const DistributionRule* DetectDistribution() {
  DistributionState& state = State();
  if (!state.loaded) LoadDistributionConfig();
  if (state.detected == nullptr) state.detected = FindDistributionRule(state.rules);
  return state.detected;
}

bool HasDistributionFlag(uint32_t mask) {
  const DistributionRule* rule = DetectDistribution();
  return rule != nullptr && (rule->flags & mask) != 0;
}

const char* GetDistributionId() {
  const DistributionRule* rule = DetectDistribution();
  return rule != nullptr ? rule->id.c_str() : nullptr;
}

const DistributionRule* FindDistributionRule(const std::vector<DistributionRule>& rules) {
  SetupLog& log = SetupLog::Instance();
  for (const DistributionRule& rule : rules) {
    // Without a text to look for, a rule would match any file: it is as
    // broken as one without a file.
    if (!rule.file || !rule.substr) {
      log.Error("Broken linux description: %s", rule.id.c_str());
      continue;
    }
    if (FileMentions(*rule.file, *rule.substr)) {
      log.Info("%s system detected, flags = %d", rule.id.c_str(), static_cast<int>(rule.flags));
      return &rule;
    }
  }
  log.Info("Unknown system detected");
  return nullptr;
}
