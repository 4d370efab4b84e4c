// The rpm install method against the real rpm, in both database worlds,
// with the tracing rpm in front of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/support/file_text.h"
#include "tests/support/nested_sandbox.h"
#include "tests/standins/rpm_database.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Directory of the test packages, fixed at compile time through the TEST_PACKAGES macro.
const std::string kPackages = TEST_PACKAGES;
// Every expected "--dbpath" argument below is compared with this exact path. Where a test expects
// no "--dbpath", rpm worked on the system's database instead.
const std::string kDatabase = "/var/lib/Corvane/.rpmdb";
const std::string kBundleDkms = std::string(RPMVAULT_PACKAGES) + "/dkms-2.2.0.3-99.noarch.rpm";
const std::string kDkms = "/usr/sbin/dkms";

// Gives the file to install: "b" becomes kPackages + "/fixture-b-1.0-1.noarch.rpm". Removals take
// the name without directory and suffix, "fixture-b-1.0-1", and the database lists just
// "fixture-b".
std::string Fixture(const std::string& name) { return kPackages + "/fixture-" + name + "-1.0-1.noarch.rpm"; }

// Runs the probe program as a new process for each call, so nothing it worked out about the
// machine carries over to the next call. The two streams stay apart: tests read results from
// `output` and the log from `error_output`.
LinuxEx::RunProgramResult Probe(std::vector<std::string> arguments) {
  return LinuxEx::RunProgram(
      {.executable = INSTALL_METHOD_PROBE, .arguments = std::move(arguments), .capture_output = true, .capture_error = true});
}

// What rpm's database holds: the private one, or the system's.
std::vector<std::string> Installed(bool private_database) { return Standins::InstalledRpmNames(private_database); }

// Reads the file whole and in binary, so that writing the string back restores it byte for byte.
std::string ReadIssue() {
  std::ifstream in("/etc/issue", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the argument lists of every rpm call traced so far, oldest first, so back() is the
// latest call.
std::vector<std::vector<std::string>> RpmCalls() {
  std::vector<std::vector<std::string>> calls;
  for (const Standins::Call& call : Standins::ReadTrace("rpm")) calls.push_back(call.arguments);
  return calls;
}

// Shared set-up: each test starts with the private database and the tracing rpm installed.
// ForgetCalls() marks a place in the trace and NewCalls() returns what was added after it, which
// keeps a test's earlier steps out of its expectations.
class RpmMethodSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // These tests overwrite /etc/issue, add a user and purge a package, so they must not run on an
    // ordinary machine. The fatal assertion leaves SetUp early, and googletest then skips the test
    // body. An unset variable fails it too.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    Standins::UsePrivateRpmDatabase();
    Standins::Install("rpm");
  }
  // Undoes a test's switch to the system database, so that the next test does not depend on the
  // order in which they run.
  void TearDown() override { Standins::UsePrivateRpmDatabase(); }
  // Calls from here on only.
  void ForgetCalls() { skip_ = RpmCalls().size(); }
  // With skip_ at 5 and 7 calls traced, this returns the last two. The min() keeps the start
  // inside the vector should the trace hold fewer calls than were marked, in which case the result
  // is empty.
  std::vector<std::vector<std::string>> NewCalls() {
    std::vector<std::vector<std::string>> all = RpmCalls();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip_, all.size())), all.end()};
  }
  // While it is 0, NewCalls() returns the whole trace.
  size_t skip_ = 0;
};

TEST_F(RpmMethodSandbox, PrivateDatabaseInstallAndRemoval) {
  EXPECT_EQ(Probe({"flags"}).output, "private=1 old=0 force_debian=1\n");
  ForgetCalls();
  LinuxEx::RunProgramResult r = Probe({"install", Fixture("b")});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  EXPECT_THAT(r.output, AllOf(HasSubstr("update 100/100\n"), HasSubstr("installed\n")));
  // The probe's own probing, then the install with every option the
  // private database takes (no dependency check: it knows no system
  // package).
  std::vector<std::vector<std::string>> calls = NewCalls();
  ASSERT_FALSE(calls.empty());
  // ElementsAre fixes the order as well as the set of options, so adding or moving an option in
  // the install method has to be matched here.
  EXPECT_THAT(calls.back(), ElementsAre("-U", "--percent", "--force", "--force-debian", "--nodeps", "--nopostun",
                                        Fixture("b"), "--dbpath", kDatabase));
  // Only the fixed start of the logged command is compared; the package path that follows depends
  // on the build.
  EXPECT_THAT(r.error_output,
              HasSubstr("Running ''rpm' '-U' '--percent' '--force' '--force-debian' '--nodeps' '--nopostun' "));
  EXPECT_THAT(r.error_output, HasSubstr("finished with exit code 0"));
  EXPECT_THAT(Installed(true), ElementsAre("fixture-b"));

  ForgetCalls();
  r = Probe({"remove", "fixture-b-1.0-1"});
  EXPECT_EQ(r.output, "removed\n") << r.error_output;
  EXPECT_THAT(NewCalls().back(), ElementsAre("-e", "--force-debian", "fixture-b-1.0-1", "--dbpath", kDatabase));
  EXPECT_THAT(Installed(true), testing::IsEmpty());

}

// What rpm does not know counts as removed, so that an uninstall that lost
// the database, or a second one, goes on with the rest.
TEST_F(RpmMethodSandbox, APackageRpmDoesNotKnowCountsAsRemoved) {
  // The same message is expected in two situations: the database is there without the package, and
  // the database directory is gone altogether.
  const std::string counted = "Package fixture-b-1.0-1 is not installed; it counts as removed.";
  ASSERT_EQ(Probe({"install", Fixture("b")}).exit_status, 0);
  // This first removal finds the package, so the next one is sure to meet a database that no
  // longer lists it.
  ASSERT_EQ(Probe({"remove", "fixture-b-1.0-1"}).output, "removed\n");
  LinuxEx::RunProgramResult again = Probe({"remove", "fixture-b-1.0-1"});
  EXPECT_EQ(again.output, "removed\n") << again.error_output;
  EXPECT_THAT(again.error_output, HasSubstr(counted));

  ASSERT_EQ(Probe({"install", Fixture("b")}).exit_status, 0);
  // Drops the records while the package's files stay on disk, as when the database alone was lost.
  fs::remove_all(kDatabase);
  LinuxEx::RunProgramResult lost = Probe({"remove", "fixture-b-1.0-1"});
  EXPECT_EQ(lost.output, "removed\n") << lost.error_output;
  EXPECT_THAT(lost.error_output, HasSubstr(counted));
}

// A package that rpm knows and cannot remove: rpm's words, then how to
// remove it by hand, which works.
TEST_F(RpmMethodSandbox, AFailedRemovalSaysHowToRemoveItByHand) {
  // Fixture r installs normally; it is its removal that fails.
  ASSERT_EQ(Probe({"install", Fixture("r")}).exit_status, 0);
  LinuxEx::RunProgramResult r = Probe({"remove", "fixture-r-1.0-1"});
  EXPECT_EQ(r.exit_status, 1);
  // Used twice: as the text the user must be shown, and as the command that is then really run.
  // This ties the advice to something that works. "--noscripts" is what gets past the script that
  // refuses.
  const std::string command =
      "rpm -e --noscripts --nodeps --force-debian fixture-r-1.0-1 --dbpath " + kDatabase;
  EXPECT_THAT(r.output, AllOf(HasSubstr("TransactionError\n"), HasSubstr("fixture-r refuses to be removed"),
                              HasSubstr("The package fixture-r-1.0-1 could not be removed. To remove it by hand, "
                                        "without its removal scripts, run\n\n" +
                                        command + "\n\nthen run the uninstall again to finish the removal.\n")));
  // The failed attempt must leave the record in place, or the command run by hand would find
  // nothing to remove.
  EXPECT_THAT(Installed(true), ElementsAre("fixture-r"));
  // The advice is one line of shell text, so bash splits it into arguments just as it would for a
  // user who pastes it.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "bash", .arguments = {"-c", command}}).exit_status, 0);
  EXPECT_THAT(Installed(true), testing::IsEmpty());
  // Shows that the files went too, not just the database entry.
  EXPECT_FALSE(fs::exists("/usr/share/fixture-r/payload"));
}

// The bundle's dkms recorded over the machine's own: the removal leaves the
// machine's file as dpkg installed it and only the database forgets it.
TEST_F(RpmMethodSandbox, ASharedPackageThatTheMachineOwnsIsOnlyForgotten) {
  // dpkg-query -S exits with 0 only when some package owns the path, so the test stops here if
  // dkms did not come from dpkg.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "dpkg-query", .arguments = {"-S", kDkms}}).exit_status, 0)
      << "Debian's dkms is installed on this machine";
  const std::string original = TestSupport::ReadFileText(kDkms);
  // "--justdb" writes the record without unpacking anything, so the file on disk is still dpkg's
  // while the private database also claims it.
  Standins::Internal::RealRpm({"-i", "--justdb", "--nodeps", "--dbpath", kDatabase, kBundleDkms});
  ForgetCalls();
  // Unlike the fixture removals, this one also passes the plain package name after the versioned
  // one.
  LinuxEx::RunProgramResult r = Probe({"remove", "dkms-2.2.0.3-99", "dkms"});
  EXPECT_EQ(r.output, "removed\n") << r.error_output;
  // rpm's default database (root's, on Debian) is nobody's: it is not asked.
  for (const std::vector<std::string>& call : NewCalls())
    EXPECT_FALSE(call.size() > 1 && call[1] == "-f" && std::find(call.begin(), call.end(), "--dbpath") == call.end())
        << testing::PrintToString(call);
  EXPECT_THAT(r.error_output, HasSubstr("dkms-2.2.0.3-99 stays: /usr/sbin/dkms belongs to dkms of the machine as "
                                        "well; only the product's rpm database forgets it."));
  EXPECT_THAT(Installed(true), testing::IsEmpty());
  EXPECT_EQ(TestSupport::ReadFileText(kDkms), original);
  // dpkg -V compares the package's files with their recorded checksums and prints a line for each
  // difference, so empty output means that every file it checks is intact, beyond the one compared
  // above.
  LinuxEx::RunProgramResult verified =
      LinuxEx::RunProgram({.executable = "dpkg", .arguments = {"-V", "dkms"}, .capture_output = true});
  EXPECT_EQ(verified.exit_status, 0);
  EXPECT_EQ(verified.output, "");
}

// Where no other package owns its files, the removal takes them.
TEST_F(RpmMethodSandbox, ASharedPackageThatNoOtherPackageOwnsGoes) {
  // Outside the nested sandbox the test returns at once and counts as passed with nothing checked,
  // because the purge below takes the machine's dkms away and nothing here puts it back.
  if (!TestSupport::InNestedSandbox()) return;
  // "--force-depends" lets the purge go through even if other packages depend on dkms.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "dpkg",
                                 .arguments = {"--purge", "--force-depends", "dkms"},
                                 .capture_output = true,
                                 .error_into_output = true})
                .exit_status,
            0);
  // With the file gone first, its presence after the install can only be the work of the bundle's
  // package.
  ASSERT_FALSE(fs::exists(kDkms));
  ASSERT_EQ(Probe({"install", kBundleDkms}).exit_status, 0);
  ASSERT_TRUE(fs::exists(kDkms));
  LinuxEx::RunProgramResult r = Probe({"remove", "dkms-2.2.0.3-99", "dkms"});
  EXPECT_EQ(r.output, "removed\n") << r.error_output;
  // The reason for keeping a shared package contains "stays"; its absence shows that the ordinary
  // removal was taken.
  EXPECT_THAT(r.error_output, Not(HasSubstr("stays")));
  EXPECT_FALSE(fs::exists(kDkms));
  EXPECT_THAT(Installed(true), testing::IsEmpty());
}

TEST_F(RpmMethodSandbox, FailedScriptletCarriesItsStandardError) {
  LinuxEx::RunProgramResult r = Probe({"install", Fixture("f")});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.output, AllOf(HasSubstr("TransactionError\n"), HasSubstr("fixture-f refuses to be installed")));
  // ... which also went into the log.
  EXPECT_THAT(r.error_output, HasSubstr("fixture-f refuses to be installed"));
  // A package whose script stopped the install must not be left recorded as installed.
  EXPECT_THAT(Installed(true), testing::IsEmpty());
  // The message contains a source line number, which the pattern leaves open so that edits to that
  // file do not break the test.
  EXPECT_THAT(Probe({"non-rpm"}).output,
              testing::MatchesRegex("InternalError: Internal error at linux_install/install_method_rpm/"
                                    "install_method_rpm.cpp:[0-9]+: Trying to install non-rpm package\n"));
}

TEST_F(RpmMethodSandbox, ConflictsAreRemovedFirstInTheSameDatabase) {
  ASSERT_EQ(Probe({"install", Fixture("x")}).exit_status, 0);
  ASSERT_EQ(Probe({"install", Fixture("y")}).exit_status, 0);
  ForgetCalls();
  LinuxEx::RunProgramResult r =
      Probe({"install", Fixture("g"), "conflict", "fixture-x", "conflict", "fixture-y", "conflict", "fixture-none"});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  std::vector<std::vector<std::string>> calls = NewCalls();
  // The erase below steps back four from the end, which is valid only with at least four calls. It
  // drops the probing calls: of six calls, the first two go and the three removals and the install
  // remain.
  ASSERT_GE(calls.size(), 4u);
  calls.erase(calls.begin(), calls.end() - 4);
  EXPECT_THAT(calls[0], ElementsAre("-e", "--force-debian", "fixture-x", "--dbpath", kDatabase));
  EXPECT_THAT(calls[1], ElementsAre("-e", "--force-debian", "fixture-y", "--dbpath", kDatabase));
  // A conflict that is not installed fails to go, and the install goes on.
  EXPECT_THAT(calls[2], ElementsAre("-e", "--force-debian", "fixture-none", "--dbpath", kDatabase));
  // The first argument is enough here, since the full install command is checked in
  // PrivateDatabaseInstallAndRemoval.
  EXPECT_EQ(calls[3][0], "-U");
  EXPECT_THAT(Installed(true), ElementsAre("fixture-g"));
}

// A scriptlet quiet for 11 seconds that then prints: rpm is read to its end
// and the install completes.
TEST_F(RpmMethodSandbox, LateScriptletOutput) {
  LinuxEx::RunProgramResult r = Probe({"install", Fixture("h")});
  EXPECT_EQ(r.exit_status, 0) << r.output << r.error_output;
  EXPECT_THAT(r.output, HasSubstr("installed\n"));
  EXPECT_THAT(Installed(true), ElementsAre("fixture-h"));
}

TEST_F(RpmMethodSandbox, SystemDatabase) {
  // The recorded sed package makes the system's rpm database one that knows system packages, and
  // the probe then reports private=0.
  Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
  EXPECT_EQ(Probe({"flags"}).output, "private=0 old=0 force_debian=1\n");
  ForgetCalls();
  LinuxEx::RunProgramResult r = Probe({"install", Fixture("e")});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  // Neither "--nodeps" nor "--dbpath" appears: this database can check dependencies, and it is
  // rpm's default. "--force-debian" is absent as well, although the flags line reports
  // force_debian=1.
  EXPECT_THAT(NewCalls().back(), ElementsAre("-U", "--percent", "--force", "--nopostun", Fixture("e")));
  ForgetCalls();
  ASSERT_EQ(Probe({"install", Fixture("c"), "nodeps"}).exit_status, 0);
  EXPECT_THAT(NewCalls().back(), ElementsAre("-U", "--percent", "--force", "--nodeps", "--nopostun", Fixture("c")));
  // The names come back sorted: fixture-e was installed before fixture-c.
  EXPECT_THAT(Installed(false), ElementsAre("fixture-c", "fixture-e", "sed"));
  // The system's database answers.
  EXPECT_EQ(Probe({"provided", "libfoo.so.1", "libfoo.so.1()(32bit)", "sed", "bash"}).output,
            "libfoo.so.1 no\nlibfoo.so.1()(32bit) yes\nsed yes\nbash no\n");
  ForgetCalls();
  ASSERT_EQ(Probe({"remove", "fixture-c-1.0-1"}).exit_status, 0);
  EXPECT_THAT(NewCalls().back(), ElementsAre("-e", "fixture-c-1.0-1"));
}

// ESX Server 2.5's rpm knows neither --percent nor --nopostun: the install
// goes without them, and no percentage reaches the progress window.
TEST_F(RpmMethodSandbox, OldRpmOfEsxServer25) {
  const std::string issue = ReadIssue();
  {
    // The inner block closes the stream, so the text is in the file before the probe starts and
    // reads it.
    std::ofstream out("/etc/issue", std::ios::trunc);
    out << "VMware ESX Server 2.5\n";
  }
  EXPECT_EQ(Probe({"flags"}).output, "private=1 old=1 force_debian=1\n");
  ForgetCalls();
  LinuxEx::RunProgramResult r = Probe({"install", Fixture("b")});
  // Restored before the assertion on the exit status, because a failing ASSERT leaves the test at
  // once and would skip it. The temporary stream closes at the end of the statement.
  std::ofstream("/etc/issue", std::ios::trunc) << issue;
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  EXPECT_THAT(NewCalls().back(),
              ElementsAre("-U", "--force", "--force-debian", "--nodeps", Fixture("b"), "--dbpath", kDatabase));
  // Compared whole rather than by substring, so a single "update" line would fail the test.
  EXPECT_EQ(r.output, "installed\n");
  EXPECT_THAT(Installed(true), ElementsAre("fixture-b"));
}

TEST_F(RpmMethodSandbox, GuessedCapabilities) {
  // Supplies "libfoo.so.1()(32bit)", the one capability in the table that is provided and still
  // has to be looked up in the database.
  ASSERT_EQ(Probe({"install", Fixture("e")}).exit_status, 0);
  struct Case {
    const char* capability;
    bool provided;
    // Whether the answer needs a database query. A false here pins that the guess alone settled
    // it, which the yes or no in the output cannot show.
    bool asks_rpm;
  } cases[] = {
      {"libc.so.6(GLIBC_2.2.5)(64bit)", true, false},
      {"/bin/sh", true, false},
      {"bash", true, false},
      {"libX11.so.6", true, false},
      // This machine's /bin/login links libpam, which ldd shows.
      {"libpam.so.0", true, false},
      {"libpam.so.0(LIBPAM_1.0)", true, false},
      {"perl", false, true},
      {"libfoo.so.1()(32bit)", true, true},
      {"xbash", false, true},  // a name must begin with one of the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    ForgetCalls();
    LinuxEx::RunProgramResult r = Probe({"guess", c.capability});
    EXPECT_EQ(r.output, std::string(c.capability) + (c.provided ? " yes\n" : " no\n"));
    std::vector<std::vector<std::string>> calls = NewCalls();
    // Judges by the latest call only, and the size check guards the access to its second argument.
    // Other rpm calls made by the probe do not count as asking.
    bool asked = !calls.empty() && calls.back().size() > 1 && calls.back()[1] == "--whatprovides";
    EXPECT_EQ(asked, c.asks_rpm);
    if (asked) {
      EXPECT_THAT(calls.back(), ElementsAre("-q", "--whatprovides", c.capability, "--dbpath", kDatabase));
    }
  }
}

class RpmDatabaseSearch : public RpmMethodSandbox {
 protected:
  // A database under `home` that owns /usr/lib/Corvane, made by `owner`.
  static void MakeDatabase(const std::string& home, uid_t owner) {
    // The owner is set last because rpm, run by the test, creates the database files. Both the
    // database and the home directory change hands, so the whole location belongs to `owner`.
    fs::create_directories(home);
    Standins::Internal::RealRpm({"-i", "--nodeps", "--force", "--dbpath", home + "/.rpmdb", Fixture("owner")});
    LinuxEx::RunProgram({.executable = "chown", .arguments = {"-R", std::to_string(owner), home + "/.rpmdb"}});
    ::chown(home.c_str(), owner, static_cast<gid_t>(-1));
  }
};

TEST_F(RpmDatabaseSearch, RootsDatabaseIsCopiedAUsersIsNot) {
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "useradd", .arguments = {"-m", "-d", "/home/tbrpmuser", "tbrpmuser"}})
                .exit_status,
            0);
  // The uid was chosen by useradd, so it has to be looked up.
  struct passwd* user = ::getpwnam("tbrpmuser");
  ASSERT_NE(user, nullptr);
  // Sorted first, but the user could have planted it.
  MakeDatabase("/home/tbrpmuser", user->pw_uid);
  LinuxEx::RunProgramResult r = Probe({"flags"});
  EXPECT_THAT(r.error_output, HasSubstr("RPM DB was not found in /var/lib/Corvane. Trying to detect its location."));
  EXPECT_THAT(r.error_output, HasSubstr("Location of RPM DB was not detected."));
  EXPECT_THAT(r.error_output, HasSubstr("Could not detect location of RPM database on Debian system during update."));
  // Not even a partial copy may appear, or the next probe would find a database in place and stop
  // searching.
  EXPECT_FALSE(fs::exists(kDatabase));

  // The user's database is still there, so this run also shows that it does not keep root's from
  // being found.
  MakeDatabase("/root", 0);
  ::chmod("/root", 0700);
  ForgetCalls();
  r = Probe({"flags"});
  EXPECT_THAT(r.error_output, HasSubstr("RPM DB was found in /root directory."));
  EXPECT_THAT(r.error_output, HasSubstr("RPM DB successfully copied to /var/lib/Corvane."));
  // The copy is a working database: rpm reads the record of the package installed into the
  // original.
  EXPECT_THAT(Installed(true), ElementsAre("fixture-owner"));
  // Found in place the next time.
  r = Probe({"flags"});
  EXPECT_THAT(r.error_output, HasSubstr("RPM DB was found in /var/lib/Corvane."));
  // "-r" deletes the home directory too, and with it the user's database.
  LinuxEx::RunProgram({.executable = "userdel", .arguments = {"-r", "tbrpmuser"}});
}

}  // namespace
