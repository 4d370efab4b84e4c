// Transactions of the bundle's packages through the real rpm, in the private
// and the system database worlds, with the tracing rpm in front of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/standins/rpm_database.h"
#include "tests/standins/standins.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Each test runs a probe program in a process of its own and hands it a list of commands such as
// add, check, install and remove. What happened is then judged from outside: by the probe's output
// and exit status, by the arguments the tracing rpm recorded, and by the names left in the
// database. The fixture gives each test a new directory of packages with their zip, and remembers
// how far the rpm trace has been read. State passes between two probe runs through the database
// and the files on disk, so a test can prepare the machine with one run and examine the next.
const std::string kPackages = TEST_PACKAGES;
// Private database runs are expected to name this path after --dbpath; the expected calls of the
// system database runs end with the package file and have no such option.
const std::string kDatabase = "/var/lib/Corvane/.rpmdb";

// A line counts when its newline is found, so "a\nb" gives just "a", and empty text gives no lines
// at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// What a database holds besides the system database's dummy "sed".
std::vector<std::string> Installed(bool private_database) {
  std::vector<std::string> names = Standins::InstalledRpmNames(private_database);
  // The order of the names is kept, which matters because the tests compare with ElementsAre.
  names.erase(std::remove(names.begin(), names.end(), "sed"), names.end());
  return names;
}

class TransactionSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before it switches databases, and gtest then skips the test
    // body. An unset variable fails the comparison too.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    Standins::UsePrivateRpmDatabase();
    Standins::Install("rpm");
    // Calls already in the trace belong to earlier work; starting at its present size keeps them
    // out of this test's results.
    seen_ = Standins::ReadTrace("rpm").size();
    // The bundle: the transaction's packages, in a directory and zipped.
    world_ = "/tmp/transaction_world_XXXXXX";
    // mkdtemp replaces the X's inside the string's own buffer, so world_ holds the real directory
    // name from here on.
    ASSERT_NE(::mkdtemp(world_.data()), nullptr);
    // -j stores each file under its bare name, so a member is called exactly what Fixture returns.
    // The damaged package test needs that to replace a member and to find its name in the error.
    std::vector<std::string> zip{"-qj", world_ + "/bundle.zip"};
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "p", "q", "x", "y"}) {
      std::string file = "fixture-" + std::string(name) + "-1.0-1.noarch.rpm";
      fs::copy_file(kPackages + "/" + file, world_ + "/" + file);
      zip.push_back(world_ + "/" + file);
    }
    ASSERT_EQ(LinuxEx::RunProgram({.executable = "zip", .arguments = zip}).exit_status, 0);
  }
  void TearDown() override {
    fs::remove_all(world_);
    // Some tests switch to the system database; going back here keeps that choice from reaching
    // the next test.
    Standins::UsePrivateRpmDatabase();
  }

  // The directory goes in front of the commands as the probe's first argument. Each call starts
  // with an empty transaction, so a second run has to add its packages again.
  LinuxEx::RunProgramResult Probe(std::vector<std::string> commands) {
    commands.insert(commands.begin(), world_);
    return LinuxEx::RunProgram({.executable = TRANSACTION_PROBE,
                                .arguments = std::move(commands),
                                .capture_output = true,
                                .capture_error = true});
  }
  // The packages "rpm -U" and "rpm -e" were called for since the last look,
  // as "U fixture-b" and "e fixture-b-1.0-1".
  std::vector<std::vector<std::string>> NewRpmCalls() {
    // Each result is a call's whole argument list, chosen by its first word. The trace is read in
    // full every time and walked from seen_.
    std::vector<Standins::Call> all = Standins::ReadTrace("rpm");
    std::vector<std::vector<std::string>> calls;
    for (size_t i = seen_; i < all.size(); ++i)
      if (!all[i].arguments.empty() && (all[i].arguments[0] == "-U" || all[i].arguments[0] == "-e"))
        calls.push_back(all[i].arguments);
    // The mark moves to the end of the trace, past calls that were not returned (such as -K) as
    // well, so a later look starts after all of them.
    seen_ = all.size();
    return calls;
  }
  static std::string Fixture(const std::string& name) { return "fixture-" + name + "-1.0-1.noarch.rpm"; }

  std::string world_;
  // An index into the rpm trace, moved on by NewRpmCalls and by the checks lambda of the damaged
  // package test; calls taken by one are not seen by the other.
  size_t seen_ = 0;
};

TEST_F(TransactionSandbox, DependenciesInstallFirst) {
  // Just A is named; "check" has to draw B from the pool.
  LinuxEx::RunProgramResult r = Probe({"add", "fixture-a", "check", "install", "order"});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  std::vector<std::string> lines = Lines(r.output);
  EXPECT_EQ(lines.front(), "added fixture-b");
  // The plus marks a package that was installed. The list still reads A, B although B went in
  // first: installing does not reorder the transaction.
  EXPECT_EQ(lines.back(), "order fixture-a+ fixture-b+");
  std::vector<std::string> starts;
  for (const std::string& line : lines)
    if (line.rfind("start ", 0) == 0) starts.push_back(line);
  EXPECT_THAT(starts, ElementsAre("start fixture-b-1.0-1", "start fixture-a-1.0-1"));
  EXPECT_THAT(r.output, HasSubstr("update 100/100\n"));
  std::vector<std::vector<std::string>> calls = NewRpmCalls();
  ASSERT_EQ(calls.size(), 2u);
  // A carries --nodeps here although B is already in. In the system database the same package goes
  // in without it, so there rpm checks the requirements itself.
  EXPECT_THAT(calls[1], ElementsAre("-U", "--percent", "--force", "--force-debian", "--nodeps", "--nopostun",
                                    testing::EndsWith("/" + Fixture("a")), "--dbpath", kDatabase));
  EXPECT_THAT(calls[0], testing::Contains(testing::EndsWith("/" + Fixture("b"))));
  EXPECT_THAT(Installed(true), ElementsAre("fixture-a", "fixture-b"));
}

TEST_F(TransactionSandbox, FailuresStopTheInstallAndKeepWhatWasDone) {
  // Neither form of the library is provided, and the message names the 32-bit one.
  LinuxEx::RunProgramResult missing = Probe({"add", "fixture-d", "install"});
  EXPECT_EQ(missing.output,
            "FatalError: Cannot install the fixture-d package because libmissing.so.9()(32bit) is not installed.\n");
  // B goes in, F fails and X is not reached. The probe still carries out "order" after the
  // failure, which shows the plus on B alone.
  LinuxEx::RunProgramResult failed = Probe({"add", "fixture-b", "add", "fixture-f", "add", "fixture-x", "install", "order"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_THAT(failed.output, HasSubstr("TransactionError\n"));
  EXPECT_THAT(failed.output, HasSubstr("fixture-f refuses to be installed"));
  EXPECT_THAT(Lines(failed.output).back(), "order fixture-b+ fixture-f fixture-x");
  EXPECT_THAT(Installed(true), ElementsAre("fixture-b"));
}

// Every package is checked with rpm before the first goes in: one call for
// all while they are sound; a damaged one, found by a call of its own,
// stops the install with nothing installed, though it comes last.
TEST_F(TransactionSandbox, DamagedPackagesAreFoundBeforeAnythingInstalls) {
  // Like NewRpmCalls, but for -K and -U, and with directories cut off: "/tmp/w/a.rpm" becomes
  // "a.rpm". For a word without a slash rfind gives npos, and npos + 1 is 0, so the word stays
  // whole.
  auto checks = [&] {
    std::vector<std::vector<std::string>> found;
    std::vector<Standins::Call> all = Standins::ReadTrace("rpm");
    for (size_t i = seen_; i < all.size(); ++i)
      if (!all[i].arguments.empty() && (all[i].arguments[0] == "-K" || all[i].arguments[0] == "-U")) {
        std::vector<std::string> call = all[i].arguments;
        for (std::string& word : call) word = word.substr(word.rfind('/') + 1);
        found.push_back(call);
      }
    seen_ = all.size();
    return found;
  };
  ASSERT_EQ(Probe({"add", "fixture-a", "check", "install"}).exit_status, 0);
  // The database named is the run's own beside the files, which rpm reads
  // nothing from here.
  EXPECT_THAT(checks(), ElementsAre(ElementsAre("-K", "--nosignature", Fixture("a"), Fixture("b"), "--dbpath", ".rpmdb"),
                                    testing::Contains(Fixture("b")), testing::Contains(Fixture("a"))));
  // The sound run left A and B installed, while the end of the test expects an empty database, so
  // the second half needs a new start.
  Standins::UsePrivateRpmDatabase();

  // fixture-b's payload damaged in a sound archive.
  std::string bytes;
  {
    std::ifstream in(world_ + "/" + Fixture("b"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Flipping one bit 100 bytes before the end leaves the file's length and its front part alone,
  // so the package can still be added by name and its requirements read.
  bytes[bytes.size() - 100] ^= 0x20;
  std::ofstream(world_ + "/" + Fixture("b"), std::ios::binary | std::ios::trunc) << bytes;
  // zip replaces the member of the same name and computes its checksum afresh. The archive itself
  // is therefore sound, and the damage shows up in rpm's digest check.
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "zip", .arguments = {"-qj", world_ + "/bundle.zip", world_ + "/" + Fixture("b")}})
                .exit_status,
            0);
  LinuxEx::RunProgramResult damaged = Probe({"add", "fixture-a", "check", "install", "order"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_THAT(damaged.output, HasSubstr("FatalError: The package bundle " + world_ + "/bundle.zip is damaged: member " +
                                        Fixture("b") + " failed its check.\n"));
  EXPECT_THAT(Lines(damaged.output).back(), "order fixture-a fixture-b");
  // The joint call fails, so the packages are tried one at a time until B is found. No -U appears
  // in the list: the install ended before its first package.
  EXPECT_THAT(checks(), ElementsAre(ElementsAre("-K", "--nosignature", Fixture("a"), Fixture("b"), "--dbpath", ".rpmdb"),
                                    ElementsAre("-K", "--nosignature", Fixture("a"), "--dbpath", ".rpmdb"),
                                    ElementsAre("-K", "--nosignature", Fixture("b"), "--dbpath", ".rpmdb")));
  EXPECT_THAT(damaged.error_output, HasSubstr(Fixture("b") + ": DIGESTS NOT OK\n"));
  EXPECT_THAT(Installed(true), IsEmpty());
}

TEST_F(TransactionSandbox, ConflictingPackagesGoFirst) {
  ASSERT_EQ(Probe({"add", "fixture-x", "add", "fixture-y", "install"}).exit_status, 0);
  // The result is dropped on purpose: the call moves the mark past the installs of X and Y, so
  // that the three calls counted below are those of G's install.
  NewRpmCalls();
  LinuxEx::RunProgramResult r = Probe({"add", "fixture-g", "install"});
  ASSERT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::vector<std::string>> calls = NewRpmCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[0], ElementsAre("-e", "--force-debian", "fixture-x", "--dbpath", kDatabase));
  EXPECT_THAT(calls[1], ElementsAre("-e", "--force-debian", "fixture-y", "--dbpath", kDatabase));
  EXPECT_EQ(calls[2][0], "-U");
  EXPECT_THAT(Installed(true), ElementsAre("fixture-g"));
}

TEST_F(TransactionSandbox, SystemDatabase) {
  Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
  // E has to be in the database before the next run, which adds C without it.
  ASSERT_EQ(Probe({"add", "fixture-e", "install"}).exit_status, 0);
  NewRpmCalls();
  // C's library is there only as its 32-bit form: C goes without rpm's
  // dependency check, A and B with it.
  LinuxEx::RunProgramResult r = Probe({"add", "fixture-c", "add", "fixture-a", "check", "install"});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  std::vector<std::vector<std::string>> calls = NewRpmCalls();
  ASSERT_EQ(calls.size(), 3u);
  // C goes first because it was added first and waits for no package of the transaction. It alone
  // has --nodeps, so the missing dependency check of one package does not spread to the others.
  EXPECT_THAT(calls[0], ElementsAre("-U", "--percent", "--force", "--nodeps", "--nopostun",
                                    testing::EndsWith("/" + Fixture("c"))));
  EXPECT_THAT(calls[1], ElementsAre("-U", "--percent", "--force", "--nopostun", testing::EndsWith("/" + Fixture("b"))));
  EXPECT_THAT(calls[2], ElementsAre("-U", "--percent", "--force", "--nopostun", testing::EndsWith("/" + Fixture("a"))));
  EXPECT_THAT(Installed(false), ElementsAre("fixture-a", "fixture-b", "fixture-c", "fixture-e"));

  // In list order B would go before A, which needs it, and rpm would
  // refuse; sorted, every removal goes through.
  r = Probe({"add", "fixture-b", "add", "fixture-e", "add", "fixture-a", "add", "fixture-c", "sort", "order", "remove"});
  EXPECT_EQ(r.exit_status, 0) << r.output << r.error_output;
  // The list was B, E, A, C. B must wait for A, so E is the earliest free package, then A; that
  // frees B, which stands before C in the list.
  EXPECT_THAT(Lines(r.output),
              ElementsAre("order fixture-e fixture-a fixture-b fixture-c", "start fixture-e-1.0-1",
                          "start fixture-a-1.0-1", "start fixture-b-1.0-1", "start fixture-c-1.0-1", "removed"));
  EXPECT_THAT(Installed(false), IsEmpty());
}

TEST_F(TransactionSandbox, ACycleInstallsBothPackages) {
  // The system database is needed to see the difference: in the private one even a package with
  // its requirements met goes in with --nodeps.
  Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
  LinuxEx::RunProgramResult r = Probe({"add", "fixture-p", "check", "install"});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  EXPECT_THAT(r.error_output, HasSubstr("Dependency cycle fixture-p -> fixture-q -> fixture-p: fixture-q is installed "
                                        "without dependency checks."));
  std::vector<std::vector<std::string>> calls = NewRpmCalls();
  ASSERT_EQ(calls.size(), 2u);
  // Q goes in while P is still absent, so rpm must not check it. When P follows, Q is there and
  // the normal check can pass.
  EXPECT_THAT(calls[0], testing::Contains("--nodeps"));
  EXPECT_THAT(calls[1], Not(testing::Contains("--nodeps")));
  EXPECT_THAT(Installed(false), ElementsAre("fixture-p", "fixture-q"));
}

// Packages another product of the brand still lists stay; the product's own
// record and one of a product whose name only ends like ours are told
// apart by whole path components.
TEST_F(TransactionSandbox, SharedPackagesAreKept) {
  // Writes what an installed product leaves behind: an executable uninstall program and a record
  // that lists one package.
  auto product = [](const std::string& name, const std::string& listed) {
    const std::string dir = "/usr/lib/Corvane/" + name + "/uninstall";
    fs::create_directories(dir);
    std::ofstream(dir + "/uninstall") << "#!/bin/sh\n";
    ::chmod((dir + "/uninstall").c_str(), 0755);
    std::ofstream(dir + "/uninstall.xml") << "<install-transaction><package name=\"" << listed
                                          << "\"/></install-transaction>\n";
  };
  product("Quillstream", "fixture-a");
  product("OldQuillstream", "fixture-x");
  // The extra quote makes this record malformed XML, so it counts as listing nothing and B stays
  // in the transaction.
  product("Broken", "fixture-b\"");
  LinuxEx::RunProgramResult r = Probe({"add", "fixture-x", "add", "fixture-a", "add", "fixture-b", "exclude", "order"});
  // X is dropped because OldQuillstream lists it. A stays, since the record that lists it is the
  // product's own.
  EXPECT_EQ(r.output, "order fixture-a fixture-b\n") << r.error_output;
  // These directories lie outside world_, so TearDown would leave them for the next test to find.
  fs::remove_all("/usr/lib/Corvane");
}

TEST_F(TransactionSandbox, RecordOfTheInstall) {
  const std::string dir = "/usr/lib/Corvane/Quillstream/uninstall";
  fs::create_directories(dir);
  LinuxEx::RunProgramResult r =
      Probe({"add", "fixture-b", "add", "fixture-a", "reg", "DataDir", "/var/lib/transaction-test", "install", "record", dir});
  ASSERT_EQ(r.exit_status, 0) << r.output << r.error_output;
  std::ifstream in(dir + "/uninstall.xml", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The registry entry was written, and is recorded after the packages.
  std::ifstream registry("/etc/Corvane/TransactionTest.config", std::ios::binary);
  EXPECT_THAT(std::string((std::istreambuf_iterator<char>(registry)), {}), HasSubstr("/var/lib/transaction-test"));
  size_t entry = text.find("<name>DataDir</name>");
  // npos is the largest size_t and would pass the "greater than" check below, so a missing entry
  // has to be caught first.
  ASSERT_NE(entry, std::string::npos) << text;
  EXPECT_GT(entry, text.find("fixture-b"));
  // Removal order, each package with its requirements.
  size_t a = text.find("<package name=\"fixture-a\" release=\"1\" version=\"1.0\">");
  size_t b = text.find("<package name=\"fixture-b\" release=\"1\" version=\"1.0\"");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  // B was added before A, yet A is recorded first, because A needs B and must be removed before
  // it.
  EXPECT_LT(a, b);
  // The text between the two opening tags covers A's element, so a dependency found there is A's
  // and not one of B's.
  EXPECT_THAT(text.substr(a, b - a), HasSubstr("<dependency name=\"fixture-b\""));
  fs::remove_all("/usr/lib/Corvane");
  fs::remove_all("/etc/Corvane");
}

}  // namespace
