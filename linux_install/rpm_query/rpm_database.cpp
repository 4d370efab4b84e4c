/*
 * Asks rpm where its database is and whether it knows a system package, keeps that verdict for the
 * process, and derives from it the database arguments of package-file queries.
 */
#include "linux_install/rpm_query/rpm_database.h"

#include <filesystem>
#include <mutex>

#include "core/linex/run_program.h"

namespace {

std::string QueryDatabaseDir(const std::string& rpms_dir) { return rpms_dir + "/.rpmdb"; }

}  // namespace

bool UsesPrivateRpmDatabase() {
  static std::once_flag probed;
  static bool private_database = false;
  std::call_once(probed, [] {
    // Asking a database that does not exist makes it (Debian's rpm would
    // leave one in root's home): a missing one knows no system packages.
    LinuxEx::RunProgramResult where = LinuxEx::RunProgram(
        {.executable = "rpm", .arguments = {"--eval", "%{_dbpath}"}, .capture_output = true});
    // The line end that rpm prints after the path would make the directory test below fail.
    std::string database = where.output;
    while (!database.empty() && (database.back() == '\n' || database.back() == '\r')) database.pop_back();
    std::error_code ignored;
    // An error in is_directory also reads as false, so a path that cannot be examined selects the
    // private database without the second query.
    if (where.exit_status != 0 || database.empty() || database.front() != '/' ||
        !std::filesystem::is_directory(database, ignored)) {
      private_database = true;
      return;
    }
    private_database =
        LinuxEx::RunProgram({.executable = "rpm", .arguments = {"-q", "--dbpath", database, "sed"}}).exit_status != 0;
  });
  return private_database;
}

std::vector<std::string> PackageQueryDatabaseOptions(const std::string& rpms_dir) {
  if (!UsesPrivateRpmDatabase()) return {};
  return {"--dbpath", QueryDatabaseDir(rpms_dir)};
}

void RemovePackageQueryDatabase(const std::string& rpms_dir) {
  std::error_code ignored;
  // A directory that was never made is no error here, so this needs no check of which database is
  // used.
  std::filesystem::remove_all(QueryDatabaseDir(rpms_dir), ignored);
}
