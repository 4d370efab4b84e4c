// What the machine's own package databases say about the files of a
// package: whether software the bundle also carries (DKMS) is already
// there, and whether a file the installer put down belongs to another
// package as well. The machine's databases are dpkg's and, on a system
// whose rpm database knows the system's packages, rpm's; where the
// installer keeps its packages in a private rpm database, that one is
// ours, and rpm's default one is nobody's.
//
// Every query runs from an argument vector; a path is never a pattern
// (dpkg-query's wildcards are escaped).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Packages that a machine may well have of its own, which the bundle
// carries only for the machines that lack them: "dkms".
bool IsSharedSystemPackage(std::string_view name);

// The packages of the machine's own databases that own `path`: dpkg's
// package names, and rpm's NAME-VERSION-RELEASE (the installer's own among
// them where it uses the system's database). Empty when none does or no
// database can tell.
std::vector<std::string> MachineOwnersOf(const std::string& path);

// Whether any package owns `path`: one of the machine's own databases, or
// the installer's rpm database.
bool AnyPackageOwns(const std::string& path);

// The file names an .rpm file holds, in rpm's order (read as the package
// model reads the bundle's files, see rpm_database.h).
std::vector<std::string> RpmFileContents(const std::string& rpm_file);
// The file names of the package `full_name` in the installer's rpm
// database; empty when rpm does not know it.
std::vector<std::string> InstalledPackageContents(const std::string& full_name);

struct MachineFile {
  std::string path;
  // The package of the machine that owns it; empty for a file no package
  // owns.
  std::string owner;
};

// The first of `files` that is on the machine (anything but a directory,
// which packages share freely) and that a package of the machine's own
// databases owns, other than `own` (a NAME-VERSION-RELEASE of rpm's, which
// is then ours); with `unowned_counts`, a file that no package owns counts
// as well. None when no file is such.
std::optional<MachineFile> FindMachineFile(const std::vector<std::string>& files, const std::string& own,
                                           bool unowned_counts);
