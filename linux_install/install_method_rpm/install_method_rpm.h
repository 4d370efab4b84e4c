// Installing and removing the bundle's .rpm packages with rpm, rpm's
// percentages fed to the progress window, and the answer whether a
// capability is already there.
//
// Where the system's own rpm database does not know the system's packages
// (rpm on a distribution without RPM: "rpm -q sed" fails), the installer
// keeps its packages in a private database, /var/lib/Corvane/.rpmdb,
// installs without rpm's dependency checks and guesses the provided
// capabilities by fixed rules. What kind of system this is is probed once
// per process, by the first method made.
//
// Every rpm, cp and mkdir runs from an argument vector, so no package name,
// file name or path can change a command; rpm's standard error goes into a
// capture stream of its own (shown by the error window when the command
// fails), its standard output is read to its end.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "linux_install/install_method_rpm/install_method.h"

class InstallMethodRPM : public InstallMethod {
 public:
  // Probes the system on the first construction in the process, then
  // Prepare.
  InstallMethodRPM();

  // Removes every package the .rpm file conflicts with (a failure there is
  // ignored), then "rpm -U". InternalError for a package that is no .rpm
  // file; TransactionError with rpm's standard error when rpm fails.
  void Install(Package* package, rpmProgress* progress, bool no_dependencies) override;
  // "rpm -e" of the package's full name; TransactionError when it fails.
  void Uninstall(Package* package) override;
  // With the private database GuessProvided, otherwise QueryProvides.
  bool IsProvided(const std::string& name) override;
  // With the private database: finds it, in /var/lib/Corvane or else in a
  // home directory (which is then copied there). Only logs.
  void Prepare() override;
};

// What the probe found; valid once a method was made.
struct RpmSystemFlags {
  bool private_database = false;
  // This distribution's rpm lacks "--percent" and "--nopostun".
  bool old_rpm = false;
  // rpm takes "--force-debian".
  bool force_debian = false;
};
const RpmSystemFlags& GetRpmSystemFlags();

// `dir` followed by "/" (unless it ends with one) and ".rpmdb".
std::string GetRpmDbDir(const std::string& dir);
// "--dbpath <private database>" with the private database, else nothing.
std::vector<std::string> RpmDatabaseOptions();

// `path` names a directory (links followed).
bool IsDirectory(const std::string& path);
// Whether GetRpmDbDir(dir) is a directory (IsDirectory) whose database owns
// /usr/lib/Corvane.
bool HasRpmDbIn(const std::string& dir);
// The home directory of every account, sorted; accounts without one are
// left out.
std::set<std::string> CollectHomeDirs();

// Whether an installed package provides `name` ("rpm -q --whatprovides"),
// asking the private database when there is one.
bool QueryProvides(const std::string& name);
// The fixed rules of the private database: the PAM library where ldd of
// /bin/login or the library directories show one, the capabilities every
// system has (the shell, the C library, the core tools, rpm itself...),
// else QueryProvides.
bool GuessProvided(const std::string& name);

// The integer of a progress line of "rpm --percent" ("%%" and a number,
// white space between them allowed: "%% 42.5" gives 42); false for any
// other line.
bool ParseRpmPercentLine(const std::string& line, int& percent);

// Runs rpm with `arguments`: logs "Running '<command>':", passes each
// percentage line to `progress` as Update(percent, 100), writes rpm's
// standard error into `capture` and copies that into the log, then logs
// "finished with exit code <n>". Returns rpm's exit status; -1 when rpm did
// not start or was ended by a signal.
int RunRpmWithProgress(FILE* capture, const std::vector<std::string>& arguments, rpmProgress* progress);

// The .rpm files among `paths` whose digests rpm finds wrong ("rpm -K
// --nosignature": the header and payload digests; signatures are the
// signing key's business). One rpm call checks them all; only when it
// fails is each file checked on its own, to name the damaged ones, in the
// order given. rpm's words go to the log. `database_options` name the
// database rpm opens meanwhile (it reads none for this check).
std::vector<std::string> FindDamagedRpmFiles(const std::vector<std::string>& paths,
                                             const std::vector<std::string>& database_options);
