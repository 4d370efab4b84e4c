// Test program: the distribution as one run detects it.
//   distribution_probe [BUNDLE]
// Asks four times (detect, detect, the yum flag, the id) and prints one
// line per answer; the setup log goes to standard error.
#include <cstdio>

#include "linux_install/distribution/distribution.h"
#include "linux_install/options/options.h"
#include "linux_install/setup_log/setup_log.h"

int main(int argc, char** argv) {
  SetupLog::Instance().SetFile(stderr);
  if (argc > 1) SetOptionText(g_options.packages_bundle, argv[1]);
  for (int i = 0; i < 2; ++i) {
    const DistributionRule* rule = DetectDistribution();
    std::printf("detect=%s %u\n", rule ? rule->id.c_str() : "(none)", rule ? rule->flags : 0u);
  }
  std::printf("yum=%d\n", HasDistributionFlag(LV_USE_YUM_INSTALL) ? 1 : 0);
  const char* id = GetDistributionId();
  std::printf("id=%s\n", id ? id : "(none)");
  return 0;
}
