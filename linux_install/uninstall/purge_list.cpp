/*
 * Builds the directory prefixes, then joins each to the brand and removes that tree, going on to
 * the next after a failure.
 */
#include "linux_install/uninstall/purge_list.h"

#include <cstring>

#include "core/linex/remove_tree.h"
#include "linux_install/setup_log/setup_log.h"

std::vector<std::string> BuildPurgeList(const char* home, bool clean_up) {
  std::vector<std::string> prefixes;
  // A home of "/root" gives "/root/.", which brand "abc" completes to "/root/.abc".
  if (home == nullptr || *home == '\0')
    prefixes.push_back("/.");
  else if (*home == '/')
    prefixes.push_back(std::string(home) + "/.");
  for (const char* prefix : {"/usr/lib/", "/var/lib/", "/var/log/", "/var/run/"})
    prefixes.push_back(prefix);
  if (clean_up) prefixes.push_back("/etc/");
  return prefixes;
}

void PurgeBrandDirectories(const std::vector<std::string>& prefixes, const std::string& brand) {
  // Without a brand the paths would be the prefixes themselves, such as all of /usr/lib/.
  if (brand.empty()) return;
  for (const std::string& prefix : prefixes) {
    const std::string path = prefix + brand;
    if (int error = LinuxEx::RemoveTree(path))
      SetupLog::Instance().Warning("Failed to remove %s: %s", path.c_str(), std::strerror(error));
    else
      SetupLog::Instance().Info("Removed %s", path.c_str());
  }
}
