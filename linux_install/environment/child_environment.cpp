/*
 * Filters the caller's PATH down to entries that pass a stat check, appends the system directories
 * still absent, and joins the list with colons. TrustedSearchPath only computes a string;
 * SettleChildEnvironment stores it and drops the loader variables.
 */
#include "linux_install/environment/child_environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kSystemDirectories[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

bool IsTrustedDirectory(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  struct stat info;
  // A link is judged by what it leads to.
  return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string TrustedSearchPath(const char* path) {
  std::vector<std::string> kept;
  std::string_view rest = path ? path : "";
  while (path) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (IsTrustedDirectory(dir)) kept.push_back(dir);
    // Leave before the step below: with npos, `colon + 1` would wrap to 0, remove nothing and loop
    // forever. A trailing colon still yields one last, empty entry.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const char* system : kSystemDirectories) {
    bool present = false;
    // Entries are compared as text, so /bin and /usr/bin both stay even where one links to the
    // other.
    for (const std::string& dir : kept) present = present || dir == system;
    if (!present) kept.emplace_back(system);
  }
  std::string result;
  for (const std::string& dir : kept) result += (result.empty() ? "" : ":") + dir;
  return result;
}

void SettleChildEnvironment() {
  ::setenv("PATH", TrustedSearchPath(std::getenv("PATH")).c_str(), 1);
  for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT"}) ::unsetenv(name);
}
