/*
 * Runs rpm to learn whether the tool works and whether its database can be read, and ends the
 * setup with a FatalError when not. Only a version mismatch is treated more mildly: on the full
 * screen the user decides about deleting /root/.rpmdb, otherwise the database stays and the notice
 * goes to the log and stderr. Call CheckRpmUtility first, because a missing rpm would look like a
 * corrupted database to CheckRpmDatabase.
 */
#include "linux_install/rpm_checks/rpm_checks.h"

#include <string.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/linex/remove_tree.h"
#include "core/linex/run_program.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/setup_log/setup_log.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

constexpr Common::MessageId kInstallRpm = 1050;
constexpr Common::MessageId kDatabaseCorrupted = 1051;
constexpr Common::MessageId kCannotRemoveDatabase = 1052;
constexpr Common::MessageId kContinue = 1104;
constexpr Common::MessageId kSkip = 1105;
constexpr Common::MessageId kMayDeleteDatabase = 1380;
constexpr Common::MessageId kDatabaseKept = 1391;

// The database that an rpm of another version leaves in root's home.
constexpr const char* kRootDatabase = "/root/.rpmdb";

// How much of the query's complaint the question shows.
constexpr size_t kShownOutput = 313;

}  // namespace

void CheckRpmUtility() {
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram({.executable = "rpm", .arguments = {"--version"}});
  if (result.exit_status != 0) throw FatalError(Common::GetMessageTextW(kInstallRpm));
}

void CheckRpmDatabase() {
  if (!HasDistributionFlag(LV_DEEP_RPMDB_CHECK)) return;
  // Errors are merged into the output because the mismatch is searched for there and the same text
  // is shown to the user.
  LinuxEx::RunProgramResult query = LinuxEx::RunProgram(
      {.executable = "rpm", .arguments = {"-aq"}, .capture_output = true, .error_into_output = true});
  if (query.exit_status == 0) return;
  if (query.output.find("DB_VERSION_MISMATCH") == std::string::npos)
    throw FatalError(Common::GetMessageTextW(kDatabaseCorrupted));
  std::string shown = query.output;
  // A complaint of 313 bytes is shown whole; one of 314 loses its last byte and gains the dots.
  if (shown.size() > kShownOutput) {
    shown.resize(kShownOutput);
    shown += " . . . ";
  }
  if (!IsUiActive()) {
    // Nobody is asked: where the database is root's own (as on Debian),
    // deleting it would lose every package record of the machine.
    SetupLog::Instance().Warning("%s", ConsoleMessage(kDatabaseKept));
    std::fprintf(stderr, "%s\n%s\n", shown.c_str(), ConsoleMessage(kDatabaseKept));
    return;
  }
  bool skip = AskQuestion(ConsoleMessage(NewtMessages::kMessage), shown.c_str(),
                          ConsoleMessage(kMayDeleteDatabase), nullptr, ConsoleMessage(kContinue),
                          ConsoleMessage(kSkip), false);
  if (skip) return;
  struct stat info;
  // lstat does not follow links, so a dangling link still counts as present. With nothing to
  // delete, "Continue" cannot cure the mismatch, hence the fatal error.
  if (::lstat(kRootDatabase, &info) != 0) throw FatalError(Common::GetMessageTextW(kCannotRemoveDatabase));
  // A failed removal is only logged, and the setup goes on.
  if (int error = LinuxEx::RemoveTree(kRootDatabase))
    SetupLog::Instance().Warning("Cannot remove %s: %s", kRootDatabase, ::strerror(error));
}
