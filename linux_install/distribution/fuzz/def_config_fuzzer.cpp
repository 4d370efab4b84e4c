// Any text as the distribution rule file (it may come from a package
// bundle): every line is read or skipped, each rule keeps an id of its own,
// and a rule's flags hold only bits that have a name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/safe_close/safe_close.h"
#include "linux_install/distribution/distribution.h"

namespace {

constexpr uint32_t kNamedFlags = LV_MANUAL | LV_BROKEN_AUTOINSTALL | LV_VIRTUOZZO | LV_FORCE_CPIO |
                                 LV_CONFIG_FROM_BOOT | LV_TUNE_CJK_TERMINAL | LV_DKMS_NO_CLEAN_KERNEL |
                                 LV_KERNEL_SRC_IN_SOURCE | LV_DEEP_RPMDB_CHECK | LV_USE_YUM_INSTALL |
                                 LV_USE_CIFS_MOUNT | LV_UTF8_CHECK | LV_DKMS_EXPLICIT_MODULES_DIR_KERNEL |
                                 LV_VIRTUOZZO_LINUX;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* stream = ::fmemopen(text.data(), text.size() + 1, "r");  // the + 1 keeps an empty text openable
  if (stream == nullptr) return 0;
  std::vector<DistributionRule> rules;
  ParseDistributionConfig(stream, rules);
  SafeFclose(stream);
  std::set<std::string> ids;
  for (const DistributionRule& rule : rules) {
    if (!ids.insert(rule.id).second) std::abort();
    if ((rule.flags & ~kNamedFlags) != 0) std::abort();
  }
  return 0;
}
