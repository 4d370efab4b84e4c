/*
 * Finds out which packages own given files by asking dpkg-query and rpm and reading their text
 * output. FindMachineFile walks a file list, such as InstalledPackageContents returns, and asks
 * MachineOwnersOf about the files that exist; that in turn merges the answers of both databases
 * into one sorted list. A query that fails adds nothing, so an unowned file and a database that
 * cannot answer look alike to callers. The rpm flags must have been probed first, since
 * RpmDatabaseOptions picks the installer's database by them.
 */
#include "linux_install/install_method_rpm/machine_packages.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "core/linex/run_program.h"
#include "linux_install/install_method_rpm/install_method_rpm.h"
#include "linux_install/rpm_query/rpm_database.h"

namespace {

// Compared as whole names. A name listed here makes Uninstall look for other owners of the
// package's files before it removes them.
constexpr const char* kSharedSystemPackages[] = {"dkms"};

// The tools' own words, whatever the user's language.
const std::vector<std::string> kPlainLocale = {"LC_ALL=C"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// dpkg-query takes a pattern: its wildcards in a path are escaped, so that
// the path names only itself.
std::string LiteralPattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    // "/opt/a[1]" becomes "/opt/a\[1\]"; unescaped, the brackets would match "/opt/a1" instead.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// "dkms: /usr/sbin/dkms", "libc6:amd64, libc6-dev:amd64: /usr/lib/x": the
// names before the first ": "; diversion lines name no owner.
void AddDpkgOwners(const std::string& path, std::vector<std::string>& owners) {
  LinuxEx::RunProgramResult found = LinuxEx::RunProgram({.executable = "dpkg-query",
                                                         .arguments = {"-S", LiteralPattern(path)},
                                                         .environment = kPlainLocale,
                                                         .capture_output = true});
  if (found.exit_status != 0) return;
  for (const std::string& line : Lines(found.output)) {
    if (line.rfind("diversion by ", 0) == 0) continue;
    // The colon of an architecture has no space after it, so in "libc6:amd64, libc6-dev:amd64:
    // /usr/lib/x" the search stops at 28, behind the second name. The rest must equal the path
    // exactly, or the line is passed over.
    const size_t end = line.find(": ");
    if (end == std::string::npos || line.compare(end + 2, std::string::npos, path) != 0) continue;
    std::istringstream names(line.substr(0, end));
    for (std::string name; std::getline(names, name, ',');) {
      // Removes the space after a comma. For a piece of nothing but spaces the count is npos,
      // which empties it, and the next test drops it.
      name.erase(0, name.find_first_not_of(' '));
      if (!name.empty()) owners.push_back(name);
    }
  }
}

void AddRpmOwners(const std::string& path, std::vector<std::string>& owners) {
  // Where the installer keeps a database of its own, rpm's default one is
  // no database of the machine's packages (on Debian one in root's home).
  if (UsesPrivateRpmDatabase()) return;
  // No --dbpath: the system's database, which also holds ours.
  LinuxEx::RunProgramResult found = LinuxEx::RunProgram(
      {.executable = "rpm",
       .arguments = {"-q", "-f", path, "--queryformat", "%{NAME}-%{VERSION}-%{RELEASE}\\n"},
       .environment = kPlainLocale,
       .capture_output = true});
  // rpm reports an unowned file in words on standard output; the exit status keeps that sentence
  // from being taken for a package name.
  if (found.exit_status != 0) return;
  for (const std::string& line : Lines(found.output)) owners.push_back(line);
}

// The path with its directory resolved: a database may record a file
// under the directory a symbolic link leads to (/sbin and /usr/sbin).
std::string ResolvedDirectoryPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A file directly under the root has no directory to resolve.
  if (slash == std::string::npos || slash == 0) return path;
  char resolved[PATH_MAX];
  // Only the directory is resolved, never the last part: the file may itself be a link that a
  // package owns under its own name. With /sbin leading to /usr/sbin, "/sbin/dkms" becomes
  // "/usr/sbin/dkms".
  if (::realpath(path.substr(0, slash).c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + path.substr(slash);
}

std::vector<std::string> QueryFileNames(std::vector<std::string> arguments) {
  // The square brackets make rpm repeat the format for each file, one per line. The backslash is
  // doubled because rpm itself turns \n into a newline.
  arguments.insert(arguments.end(), {"--queryformat", "[%{FILENAMES}\\n]"});
  LinuxEx::RunProgramResult listed = LinuxEx::RunProgram(
      {.executable = "rpm", .arguments = arguments, .environment = kPlainLocale, .capture_output = true});
  if (listed.exit_status != 0) return {};
  return Lines(listed.output);
}

}  // namespace

bool IsSharedSystemPackage(std::string_view name) {
  return std::find(std::begin(kSharedSystemPackages), std::end(kSharedSystemPackages), name) !=
         std::end(kSharedSystemPackages);
}

std::vector<std::string> MachineOwnersOf(const std::string& path) {
  std::vector<std::string> owners;
  std::vector<std::string> names = {path};
  const std::string resolved = ResolvedDirectoryPath(path);
  if (resolved != path) names.push_back(resolved);
  for (const std::string& name : names) {
    AddDpkgOwners(name, owners);
    AddRpmOwners(name, owners);
  }
  // A package can turn up under both spellings of the path; unique removes only neighbours, so the
  // list is sorted first.
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  return owners;
}

bool AnyPackageOwns(const std::string& path) {
  if (!MachineOwnersOf(path).empty()) return true;
  // With a private database this is the only query that sees the installer's packages, as
  // MachineOwnersOf leaves that database out.
  std::vector<std::string> arguments = {"-q", "-f", path};
  for (const std::string& option : RpmDatabaseOptions()) arguments.push_back(option);
  return LinuxEx::RunProgram({.executable = "rpm", .arguments = arguments, .environment = kPlainLocale})
             .exit_status == 0;
}

std::vector<std::string> RpmFileContents(const std::string& rpm_file) {
  // --noglob makes rpm take wildcard characters in the file name literally.
  std::vector<std::string> arguments = {"-qp", "--noglob", rpm_file};
  const std::string dir = rpm_file.find('/') == std::string::npos ? "." : rpm_file.substr(0, rpm_file.rfind('/'));
  for (const std::string& option : PackageQueryDatabaseOptions(dir)) arguments.push_back(option);
  return QueryFileNames(arguments);
}

std::vector<std::string> InstalledPackageContents(const std::string& full_name) {
  std::vector<std::string> arguments = {"-q", full_name};
  for (const std::string& option : RpmDatabaseOptions()) arguments.push_back(option);
  return QueryFileNames(arguments);
}

std::optional<MachineFile> FindMachineFile(const std::vector<std::string>& files, const std::string& own,
                                           bool unowned_counts) {
  for (const std::string& file : files) {
    struct stat st {};
    // lstat also finds a link whose target is gone, which a package can still own.
    if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // rpm's owners carry version and release and can equal `own`; dpkg's bare "dkms" never equals
    // "dkms-2.8-1", so the distribution's copy counts as another owner.
    for (const std::string& owner : MachineOwnersOf(file))
      if (owner != own) return MachineFile{file, owner};
    if (unowned_counts) return MachineFile{file, ""};
  }
  return std::nullopt;
}
