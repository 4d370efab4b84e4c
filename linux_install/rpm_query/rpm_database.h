// Which rpm database a command names. Where the system's own rpm database
// does not know the system's packages (rpm on a distribution without RPM:
// "rpm -q sed" fails), the installer keeps its packages in a private
// database, and the rpm of such a system finds its default database only
// through shells it starts for its macros: every command there names its
// database itself.
#pragma once

#include <string>
#include <vector>

// Whether the installer keeps its packages in a private database; probed
// once per process, by the first call, without making rpm's default
// database where there is none.
bool UsesPrivateRpmDatabase();

// The database options of a query of package files extracted into
// `rpms_dir`. Such a query reads no database but the keyring that the
// signature checks ask for: with a private database it is an empty one of
// the run's own, beside the files, so that the query neither waits for the
// macro shells nor leaves a database in root's home. Otherwise nothing:
// the system's database as rpm finds it.
std::vector<std::string> PackageQueryDatabaseOptions(const std::string& rpms_dir);
// Removes what rpm made for those queries (called before `rpms_dir` goes).
void RemovePackageQueryDatabase(const std::string& rpms_dir);
