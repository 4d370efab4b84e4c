// Test program: the registry cleanup of an uninstall, with the install.xml
// of the ".dat" resource archive beside the program.
//   registry_cleanup_probe run OWN_DIR [PRODUCT_DIR...]
//       creates the cleanser, then deletes; a report line for each step
//       (see probe_support.h), the second only when the first succeeded.
//   registry_cleanup_probe mark PRODUCT_DIR ROOT_HEX KEY NAME [ROOT_HEX KEY NAME...]
//       marks the given entries against PRODUCT_DIR; a report line, then
//       "count N" for each entry.
// Runs in the user's locale, as the installer does.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "linux_install/registry_cleanup/registry_cleanup.h"
#include "linux_install/registry_entry/tests/probe_support.h"

namespace {

std::u16string Wide(const char* text) {
  std::u16string out;
  Common::Utf8ToUtf16(text, -1, out);
  return out;
}

void Report(const char* step, const Common::Error& error) {
  std::printf("%s %s\n", step, RegistryProbe::ReportLine(error).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "run" && argc >= 3) {
    std::vector<std::u16string> dirs;
    for (int i = 3; i < argc; ++i) dirs.push_back(Wide(argv[i]));
    std::unique_ptr<RegistryCleanser> cleanser;
    Common::Error created = CreateRegistryCleanser(cleanser, Wide(argv[2]), dirs);
    Report("create", created);
    if (created.Failed()) return 1;
    Common::Error deleted = cleanser->DeleteUnusedRegistryEntries();
    Report("delete", deleted);
    return deleted.Failed() ? 1 : 0;
  }
  if (command == "mark" && argc >= 3 && (argc - 3) % 3 == 0) {
    RegistryCleanupList entries;
    for (int i = 3; i < argc; i += 3)
      entries.push_back({.use_count = 0,
                         .root = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16)),
                         .key = Wide(argv[i + 1]),
                         .name = Wide(argv[i + 2])});
    Common::Error marked = CollectRegistryEntriesForUninstall(Wide(argv[2]), true, entries);
    Report("mark", marked);
    for (const RegistryCleanupEntry& entry : entries) std::printf("count %d\n", entry.use_count);
    return marked.Failed() ? 1 : 0;
  }
  std::fprintf(stderr, "usage: registry_cleanup_probe run OWN_DIR [DIR...] | mark DIR ROOT KEY NAME...\n");
  return 2;
}
