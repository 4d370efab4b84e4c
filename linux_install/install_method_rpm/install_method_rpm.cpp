/*
 * Turns package requests into rpm command lines, runs them, and turns failures into
 * TransactionErrors. The constructor probes the system once and then prepares the private
 * database; the flags it leaves in g_flags decide the options, the database and the way
 * capabilities are answered. Installs and removals go through RunRpmWithProgress, which feeds the
 * progress window, logs the run and leaves rpm's error text in a capture stream for the error to
 * carry. Yes-or-no questions are rpm queries judged by exit status alone. A method must be
 * constructed before the free functions that read the flags, or they work on the system's default
 * database.
 */
#include "linux_install/install_method_rpm/install_method_rpm.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "core/common/message_catalog.h"
#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "linux_install/capture/capture_file.h"
#include "linux_install/distribution/distribution.h"
#include "linux_install/error/error.h"
#include "linux_install/install_method_rpm/machine_packages.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "linux_install/setup_log/setup_log.h"

namespace {

constexpr const char* kPrivateDatabaseBase = "/var/lib/Corvane";
constexpr const char* kProductLibraryDir = "/usr/lib/Corvane";
// "The package %s could not be removed. To remove it by hand ...: %s ..."
constexpr Common::MessageId kRemoveByHand = 1630;

// Written only inside the call_once of the constructor and read without a lock afterwards. Until
// then every flag is false, which means the system's database and a current rpm.
RpmSystemFlags g_flags;
std::once_flag g_probed;

void ProbeSystem() {
  g_flags.private_database = UsesPrivateRpmDatabase();
  const char* distribution = GetDistributionId();
  g_flags.old_rpm = distribution != nullptr && std::strcmp(distribution, "esx25") == 0;
  // Run without arguments, rpm prints its usage text. Both output streams are merged because the
  // search must find the option on whichever one rpm uses.
  LinuxEx::RunProgramResult usage =
      LinuxEx::RunProgram({.executable = "rpm", .capture_output = true, .error_into_output = true});
  g_flags.force_debian = usage.output.find("--force-debian") != std::string::npos;
}

// unique_ptr skips its deleter for a null pointer, so fclose never sees one.
struct CaptureCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using CaptureStream = std::unique_ptr<FILE, CaptureCloser>;

// Runs rpm into a fresh capture stream; a failure becomes the
// TransactionError that carries rpm's standard error.
void RunRpmOrRaise(const std::vector<std::string>& arguments, rpmProgress* progress) {
  CaptureStream capture(CreateCaptureFile());
  if (RunRpmWithProgress(capture.get(), arguments, progress) != 0) {
    // The error's reader has to start at the first byte, hence the rewind. release() gives up
    // ownership so that unwinding does not close the stream the error still needs.
    std::rewind(capture.get());
    throw TransactionError(ShareCaptureStream(capture.release()));
  }
}

std::vector<std::string> ForceDebianOption() {
  // Both conditions count: an rpm that knows the option still does not get it while the system's
  // own database is in use.
  if (g_flags.force_debian && g_flags.private_database) return {"--force-debian"};
  return {};
}

// Each unit cut to its low byte, as package names are passed to rpm.
std::string Narrow(const Processor::String& text) {
  std::string bytes;
  for (int32_t i = 0; i < text.length(); ++i) bytes += static_cast<char>(text.charAt(i));
  return bytes;
}

// A command line for the user to type: plain words as they are, any other
// quoted.
std::string ReadableCommand(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // An empty word is quoted too, since printed bare it would vanish from the line. A name like
    // dkms-2.8-1 stays as it is, while one with a space or a ~ is quoted.
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_./+=:,@%-") == std::string::npos;
    line += plain ? word : LinuxEx::ShellQuote(word);
  }
  return line;
}

bool IsInstalled(const std::string& full_name) {
  // Asks the same database that the removal worked on, so both calls speak of the same set of
  // packages.
  std::vector<std::string> arguments{"-q", full_name};
  for (const std::string& option : RpmDatabaseOptions()) arguments.push_back(option);
  return LinuxEx::RunProgram({.executable = "rpm", .arguments = arguments}).exit_status == 0;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

bool Readable(const char* path) { return ::access(path, R_OK) == 0; }

// A directory of root's that nobody else may write into.
bool OwnedByRootOnly(const std::string& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, which then fails the directory test. The mask 022 is
  // write permission for group and others: 0755 passes, 0775 leaves 020 and is refused.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

}  // namespace

InstallMethod::~InstallMethod() = default;

const RpmSystemFlags& GetRpmSystemFlags() { return g_flags; }

InstallMethodRPM::InstallMethodRPM() {
  // The probe has to come before Prepare, which returns at once unless private_database is set.
  // Later constructions skip the probe but run Prepare again.
  std::call_once(g_probed, ProbeSystem);
  Prepare();
}

std::string GetRpmDbDir(const std::string& dir) {
  // "/root" gives "/root/.rpmdb" and "/" gives "/.rpmdb", without a doubled slash; an empty dir
  // also gives "/.rpmdb".
  return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + ".rpmdb";
}

std::vector<std::string> RpmDatabaseOptions() {
  if (!g_flags.private_database) return {};
  return {"--dbpath", GetRpmDbDir(kPrivateDatabaseBase)};
}

bool ParseRpmPercentLine(const std::string& line, int& percent) {
  // In a scanf format each %% matches one percent sign, so four of them match the two that rpm
  // prints.
  return std::sscanf(line.c_str(), "%%%% %i", &percent) == 1;
}

int RunRpmWithProgress(FILE* capture, const std::vector<std::string>& arguments, rpmProgress* progress) {
  std::string pending;
  // Output arrives in chunks that may end inside a line. With "%% 10\n%% 2" pending, the first
  // line is reported, start becomes 6, and "%% 2" stays for the next chunk to complete. With `all`
  // set, the unended rest is taken as a line as well.
  auto take_lines = [&](bool all) {
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos || (all && start < pending.size());
         start = end + 1) {
      if (end == std::string::npos) end = pending.size();
      int percent = 0;
      // A negative number would become a huge value in the unsigned cast, so it is dropped.
      if (progress != nullptr && ParseRpmPercentLine(pending.substr(start, end - start), percent) && percent >= 0)
        progress->Update(static_cast<uint64_t>(percent), 100);
    }
    // After an unended last line, start is one past the end of the text; the minimum keeps the
    // erase count within it.
    pending.erase(0, std::min(start, pending.size()));
  };
  LinuxEx::RunProgramOptions options{
      .executable = "rpm",
      .arguments = arguments,
      .capture_error = true,
      .on_output =
          [&](std::string_view chunk) {
            pending.append(chunk);
            take_lines(false);
            return true;
          },
  };
  const std::string command = LinuxEx::CommandText(options);
  SetupLog::Instance().Info("Running '%s':", command.c_str());
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  // The program has ended, so what is still pending is its last line, lacking only the newline.
  take_lines(true);
  if (!result.Started()) SetupLog::Instance().Error("Error running %s: %s", command.c_str(), std::strerror(result.start_error));
  // The error text reaches the log by way of the capture stream, so a caller that passes null gets
  // neither the copy nor the log entry.
  if (capture != nullptr) {
    std::fwrite(result.error_output.data(), 1, result.error_output.size(), capture);
    std::fflush(capture);
    SetupLog::Instance().AppendFile(capture);
  }
  if (result.term_signal != 0)
    SetupLog::Instance().Info("finished by signal %d", result.term_signal);
  else
    SetupLog::Instance().Info("finished with exit code %d", result.exit_status);
  return result.exit_status;
}

void InstallMethodRPM::Install(Package* package, rpmProgress* progress, bool no_dependencies) {
  if (package == nullptr || !package->IsRpmFile())
    throw InternalError(__FILE__, __LINE__, "Trying to install non-rpm package");
  // Conflicting packages go first, one rpm run each, so that a failing removal does not keep the
  // others from being tried.
  std::vector<std::string> conflicts;
  package->GetConflicts(conflicts);
  for (const std::string& name : conflicts) {
    // Whether or not the conflicting package was there, the install goes on.
    std::vector<std::string> arguments{"-e"};
    Append(arguments, ForceDebianOption());
    arguments.push_back(name);
    Append(arguments, RpmDatabaseOptions());
    // Each removal has its own stream: its complaints are logged but do not mix with the error
    // text of the install itself.
    CaptureStream capture(CreateCaptureFile());
    (void)RunRpmWithProgress(capture.get(), arguments, nullptr);
  }
  std::vector<std::string> arguments{"-U"};
  // Without this option rpm prints no percentage lines, and the progress window gets no updates
  // from the run.
  if (!g_flags.old_rpm) arguments.push_back("--percent");
  // Lets rpm put a package over the same or a newer version and over files of other packages,
  // which it would otherwise refuse.
  arguments.push_back("--force");
  Append(arguments, ForceDebianOption());
  // A private database does not list the system's packages, so rpm would find nearly every
  // requirement unmet; the check is therefore dropped there even if the caller asked for it.
  if (g_flags.private_database || no_dependencies) arguments.push_back("--nodeps");
  // Keeps the package being replaced from running its post-uninstall script during an upgrade.
  if (!g_flags.old_rpm) arguments.push_back("--nopostun");
  arguments.push_back(package->GetInstallArgument().value_or(""));
  Append(arguments, RpmDatabaseOptions());
  RunRpmOrRaise(arguments, progress);
}

void InstallMethodRPM::Uninstall(Package* package) {
  // The full name serves both as rpm's argument and as the owner to disregard when looking for
  // other owners of the files.
  const std::string full_name = Narrow(package->GetFullName());
  Processor::String name;
  package->GetName(name);
  SetupLog& log = SetupLog::Instance();
  if (IsSharedSystemPackage(Narrow(name))) {
    // The bundle's copy went over software the machine has of its own:
    // removing it would take the machine's files with it.
    if (std::optional<MachineFile> shared = FindMachineFile(InstalledPackageContents(full_name), full_name, false)) {
      log.Info("%s stays: %s belongs to %s of the machine as well; only the product's rpm database forgets it.",
               full_name.c_str(), shared->path.c_str(), shared->owner.c_str());
      // --justdb leaves the files on disk, and --noscripts keeps the package's removal scripts
      // from acting on software that stays. A failure here still raises, like any other.
      std::vector<std::string> arguments{"-e", "--justdb", "--noscripts", "--nodeps"};
      Append(arguments, ForceDebianOption());
      arguments.push_back(full_name);
      Append(arguments, RpmDatabaseOptions());
      RunRpmOrRaise(arguments, nullptr);
      return;
    }
  }
  std::vector<std::string> arguments{"-e"};
  Append(arguments, ForceDebianOption());
  arguments.push_back(full_name);
  Append(arguments, RpmDatabaseOptions());
  CaptureStream capture(CreateCaptureFile());
  // The installed query comes only after a failure, because a failing "rpm -e" alone does not tell
  // an unknown package from one that could not be removed.
  if (RunRpmWithProgress(capture.get(), arguments, nullptr) == 0) return;
  // What rpm does not know is not on the machine as far as it can tell: an
  // uninstall that lost the database still goes on with the rest.
  if (!IsInstalled(full_name)) {
    log.Info("Package %s is not installed; it counts as removed.", full_name.c_str());
    return;
  }
  // The suggested command leaves out scripts and dependency checks, two common reasons for a
  // removal to fail, and names the same database as the failed run.
  std::vector<std::string> by_hand{"rpm", "-e", "--noscripts", "--nodeps"};
  Append(by_hand, ForceDebianOption());
  by_hand.push_back(full_name);
  Append(by_hand, RpmDatabaseOptions());
  // The advice goes into the stream that already holds rpm's error text, so the user sees both
  // together.
  std::fprintf(capture.get(), ConsoleMessage(kRemoveByHand), full_name.c_str(), ReadableCommand(by_hand).c_str());
  std::fputc('\n', capture.get());
  std::fflush(capture.get());
  std::rewind(capture.get());
  throw TransactionError(ShareCaptureStream(capture.release()));
}

bool InstallMethodRPM::IsProvided(const std::string& name) {
  return g_flags.private_database ? GuessProvided(name) : QueryProvides(name);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasRpmDbIn(const std::string& dir) {
  const std::string database = GetRpmDbDir(dir);
  if (!IsDirectory(database)) return false;
  // A .rpmdb directory alone is not enough: its database must own the product's library directory,
  // so an rpm database kept there for other purposes gives false.
  return LinuxEx::RunProgram(
             {.executable = "rpm", .arguments = {"-q", "-f", kProductLibraryDir, "--dbpath", database}})
             .exit_status == 0;
}

std::set<std::string> CollectHomeDirs() {
  std::set<std::string> homes;
  ::setpwent();
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The strings of an entry point into this buffer and are overwritten by the next call; insert
  // copies the directory before that. The set also merges accounts that share a home.
  char buffer[4096];
  while (::getpwent_r(&entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    if (found->pw_dir != nullptr && found->pw_dir[0] != '\0') homes.insert(found->pw_dir);
  ::endpwent();
  return homes;
}

bool QueryProvides(const std::string& name) {
  std::vector<std::string> arguments{"-q", "--whatprovides", name};
  Append(arguments, RpmDatabaseOptions());
  return LinuxEx::RunProgram({.executable = "rpm", .arguments = arguments}).exit_status == 0;
}

bool GuessProvided(const std::string& name) {
  struct utsname machine {};
  if (::uname(&machine) != 0) return false;
  // A substring test, so that decorated forms such as "libpam.so.0(LIBPAM_1.0)" match too.
  if (name.find("libpam.so.0") != std::string::npos) {
    if (!GetLibraryPathFromLdd("libpam.so.0", "/bin/login").empty()) return true;
    // 0x40 has no flag name, so no distribution rule sets it.
    if (!HasDistributionFlag(0x40) && std::strstr(machine.machine, "x86_64") != nullptr)
      return Readable("/lib32/libpam.so.0");
    // Reached on machines other than x86_64, where a missing library does not settle the answer:
    // no prefix below fits the name, so the query at the end decides.
    if (Readable("/lib/libpam.so.0") || Readable("/lib32/libpam.so.0")) return true;
  }
  static constexpr const char* kEverySystemHas[] = {
      "bash",          "/bin/sh",         "cdrecord",   "cpio",       "coreutils",       "findutils",
      "gawk",          "glibc",           "grep",       "gzip",       "libc.so.6",       "libdl.so.2",
      "libm.so.6",     "libncurses.so.5", "libpthread.so.0", "librt.so.1", "libstdc++.so.6", "libutil.so.1",
      "mktemp",        "modutils",        "rpm",        "sed",        "tar",             "libX",
      "libfontconfig.so.1", "postgresql-server",
  };
  // Only the beginning has to match, so "libX" answers for "libX11.so.6", "libc.so.6" for its
  // versioned forms, and "rpm" for the "rpmlib(...)" features that packages require.
  for (const char* prefix : kEverySystemHas)
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return QueryProvides(name);
}

void InstallMethodRPM::Prepare() {
  if (!g_flags.private_database) return;
  SetupLog& log = SetupLog::Instance();
  // A database already in place wins, and no home directory is searched; this is the normal case
  // once a copy has been made.
  if (HasRpmDbIn(kPrivateDatabaseBase)) {
    log.Info("RPM DB was found in %s.", kPrivateDatabaseBase);
    return;
  }
  log.Info("RPM DB was not found in %s. Trying to detect its location.", kPrivateDatabaseBase);
  // Empty means none found, which is unambiguous because CollectHomeDirs leaves out empty
  // directories. The homes come sorted, and the first that qualifies is taken.
  std::string found;
  for (const std::string& home : CollectHomeDirs()) {
    // A database another user could have planted or changed is never taken:
    // it decides what the installer removes and skips.
    if (!OwnedByRootOnly(home) || !OwnedByRootOnly(GetRpmDbDir(home))) continue;
    if (HasRpmDbIn(home)) {
      found = home;
      break;
    }
  }
  if (found.empty()) {
    log.Error("Location of RPM DB was not detected.");
    // With the product's directory present but no database, this is an update whose packages rpm
    // cannot list; on a first install the message above is enough.
    if (IsDirectory(kProductLibraryDir))
      log.Error("Could not detect location of RPM database on Debian system during update.");
    return;
  }
  log.Info("RPM DB was found in %s directory.", found.c_str());
  if (found == kPrivateDatabaseBase) return;
  log.Info("Need to copy it to %s.", kPrivateDatabaseBase);
  (void)LinuxEx::RunProgram({.executable = "mkdir", .arguments = {"-p", kPrivateDatabaseBase}});
  // The original stays where it was, and -a keeps owners, modes and times. The result of mkdir is
  // not looked at, since cp's exit status tells whether the copy was made.
  LinuxEx::RunProgramResult copied = LinuxEx::RunProgram(
      {.executable = "cp", .arguments = {"-a", GetRpmDbDir(found), GetRpmDbDir(kPrivateDatabaseBase)}});
  if (copied.exit_status == 0)
    log.Info("RPM DB successfully copied to %s.", kPrivateDatabaseBase);
  else
    log.Error("Failed to copy RPM DB to %s.", kPrivateDatabaseBase);
}

namespace {

bool RpmFilesVerify(const std::vector<std::string>& paths, const std::vector<std::string>& database_options) {
  std::vector<std::string> arguments{"-K", "--nosignature"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  Append(arguments, database_options);
  LinuxEx::RunProgramOptions options{
      .executable = "rpm", .arguments = arguments, .capture_output = true, .error_into_output = true};
  SetupLog& log = SetupLog::Instance();
  // The command and rpm's words are logged on success as well, so the log shows that the files
  // were checked.
  log.Info("Running '%s':", LinuxEx::CommandText(options).c_str());
  LinuxEx::RunProgramResult result = LinuxEx::RunProgram(options);
  // rpm leaves the line of a file it cannot read unended.
  if (!result.output.empty() && result.output.back() != '\n') result.output += '\n';
  if (!result.output.empty()) log.WriteRaw(SetupLog::kInfo, result.output.data(), result.output.size());
  log.Info("finished with exit code %d", result.exit_status);
  return result.Started() && result.term_signal == 0 && result.exit_status == 0;
}

}  // namespace

std::vector<std::string> FindDamagedRpmFiles(const std::vector<std::string>& paths,
                                             const std::vector<std::string>& database_options) {
  // An empty list returns before rpm is run, as it has no file to check. For three files with the
  // second damaged, this call fails, three single ones follow, and only the second path is
  // returned; with all intact, one call is enough.
  if (paths.empty() || RpmFilesVerify(paths, database_options)) return {};
  std::vector<std::string> damaged;
  for (const std::string& path : paths)
    if (!RpmFilesVerify({path}, database_options)) damaged.push_back(path);
  // rpm failed as a whole but passed each file: it could not check them.
  if (damaged.empty()) damaged = paths;
  return damaged;
}
