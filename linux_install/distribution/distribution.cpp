#include "linux_install/distribution/distribution.h"

#include <cstring>
#include <memory>

#include "core/safe_close/safe_close.h"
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

}  // namespace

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
