// The two rpm worlds a sandbox test can give the installer:
//
// - the private database: Debian as it is, whose rpm keeps its database in
//   ~/.rpmdb and knows none of the system's packages ("rpm -q sed" fails),
//   so that the installer keeps its own under /var/lib/Corvane;
// - the system database: /etc/rpm/macros sets %_dbpath /var/lib/rpm, and
//   that database knows a dummy "sed" (built by rpmbuild, recorded with
//   --justdb), as on a distribution whose packages are rpm packages.
//
//   Standins::UseSystemRpmDatabase(packages + "/sed-1.0-1.noarch.rpm");
//   ... a program started now takes the system database ...
//   Standins::UsePrivateRpmDatabase();
//
// Both start from empty databases: root's ~/.rpmdb, /var/lib/rpm and the
// installer's /var/lib/Corvane are removed first.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/standins/standins.h"

namespace Standins {

inline const std::string kSystemRpmDatabase = "/var/lib/rpm";
inline const std::string kPrivateRpmDatabase = "/var/lib/Corvane/.rpmdb";

namespace Internal {

inline void ForgetRpmDatabases() {
  const char* in_sandbox = std::getenv("CORVANE_IN_SANDBOX");
  if (in_sandbox == nullptr || std::string(in_sandbox) != "1") {
    ADD_FAILURE() << "rpm databases are changed only inside the sandbox";
    std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove("/etc/rpm/macros", ignored);
  std::filesystem::remove_all(kSystemRpmDatabase, ignored);
  std::filesystem::remove_all("/root/.rpmdb", ignored);
  std::filesystem::remove_all("/var/lib/Corvane", ignored);
}

inline void RealRpm(const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "/usr/bin/rpm", .arguments = arguments, .capture_output = true, .error_into_output = true});
  EXPECT_EQ(r.exit_status, 0) << "rpm " << ::testing::PrintToString(arguments) << ": " << r.output;
}

}  // namespace Internal

inline void UsePrivateRpmDatabase() { Internal::ForgetRpmDatabases(); }

inline void UseSystemRpmDatabase(const std::string& sed_package) {
  Internal::ForgetRpmDatabases();
  std::filesystem::create_directories("/etc/rpm");
  Internal::WriteFile("/etc/rpm/macros", "%_dbpath " + kSystemRpmDatabase + "\n");
  ::chmod("/etc/rpm/macros", 0644);
  Internal::RealRpm({"--initdb"});
  Internal::RealRpm({"-i", "--justdb", "--nodeps", sed_package});
}

// The names of the packages a database holds, sorted: the installer's
// private one, or the system's (with its dummy "sed").
inline std::vector<std::string> InstalledRpmNames(bool private_database) {
  std::vector<std::string> arguments{"-qa", "--qf", "%{NAME}\n"};
  if (private_database) arguments.insert(arguments.end(), {"--dbpath", kPrivateRpmDatabase});
  const std::string output =
      LinuxEx::RunProgram({.executable = "/usr/bin/rpm", .arguments = arguments, .capture_output = true}).output;
  std::vector<std::string> names;
  for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(output.substr(at, end - at));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Standins
