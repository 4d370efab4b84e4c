// Which library file a program links against, and the version of glibc.
#include <gnu/libc-version.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

// Output is read the way a line buffer of `size` bytes reads it: a line
// longer than size - 1 bytes comes in pieces, each taken as a line.
std::vector<std::string> SplitLines(const std::string& text, size_t size) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    size_t length = end == std::string::npos ? text.size() - at : end - at + 1;
    if (length > size - 1) length = size - 1;
    lines.push_back(text.substr(at, length));
    at += length;
  }
  return lines;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The version in the name of the file a libc.so.6 link points to; none for
// a name of another form.
std::optional<std::string> VersionFromLinkTarget(std::string_view target) {
  constexpr std::string_view kPrefix = "libc-", kSuffix = ".so";
  if (target.size() <= kPrefix.size() || !EndsWith(target, kSuffix) || target.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  return std::string(target.substr(kPrefix.size(), target.size() - kPrefix.size() - kSuffix.size()));
}

// The version of the rpm package that owns `path`, read from the first line
// of "rpm -qf" after the package name "glibc-"; none when rpm is missing or
// fails.
std::optional<std::string> VersionFromOwningPackage(const std::string& path) {
  constexpr const char* kRpm = "/bin/rpm";
  if (::access(kRpm, X_OK) != 0) return std::nullopt;
  LinuxEx::RunProgramResult r =
      LinuxEx::RunProgram({.executable = kRpm, .arguments = {"-qf", path}, .capture_output = true});
  if (r.exit_status != 0) return std::nullopt;
  std::vector<std::string> lines = SplitLines(r.output, 4096);
  constexpr size_t kPackagePrefix = 6;  // "glibc-"
  if (lines.empty() || lines[0].size() <= kPackagePrefix) return std::nullopt;
  std::string version = lines[0].substr(kPackagePrefix);
  if (!version.empty() && version.back() == '\n') version.pop_back();
  return version;
}

// The version the C library this process runs on reports of itself
// ("2.36"); none when it reports no version.
std::optional<std::string> VersionOfTheRunningLibrary() {
  const char* version = ::gnu_get_libc_version();
  if (version == nullptr || *version < '0' || *version > '9') return std::nullopt;
  return std::string(version);
}

}  // namespace

std::string GetLibraryPathFromLdd(const std::string& pattern, const std::string& program) {
  LinuxEx::RunProgramResult r =
      LinuxEx::RunProgram({.executable = "/usr/bin/ldd", .arguments = {program}, .capture_output = true});
  for (const std::string& line : SplitLines(r.output, 1024)) {
    if (line.find(pattern) == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i < 3; ++i)
      if (!(words >> word)) return {};
    return word;
  }
  return {};
}

std::optional<std::string> GetGlibcVersion() {
  std::string path = GetLibraryPathFromLdd("libc.so.6", "/bin/ls");
  if (path.empty()) path = "/lib/libc.so.6";

  char target[PATH_MAX + 1];
  ssize_t length = ::readlink(path.c_str(), target, PATH_MAX);
  std::optional<std::string> version = length >= 0 ? VersionFromLinkTarget(std::string_view(target, length))
                                                    : VersionFromOwningPackage(path);
  // Where the library's file name and the rpm database tell nothing (a
  // plain libc.so.6 that no rpm package owns, as on Debian and on glibc
  // 2.34 and later), the library itself knows.
  if (!version) version = VersionOfTheRunningLibrary();
  if (version) SetupLog::Instance().Info("glibc version: %s", version->c_str());
  return version;
}
