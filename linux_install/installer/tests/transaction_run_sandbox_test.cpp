// The transaction run through the real rpm: an upgrade over an installed
// older version with its obsolete packages, installs that fail half-way,
// the build prerequisites through the yum stand-in on a CentOS 7 machine
// (unattended and on the full screen, under tmux), and an uninstall next to
// another product. The probe loads each version's
// install.xml from a ".dat" archive beside a copy of it and its packages
// from a ZIP of test packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "linux_install/package/tests/package_test_support.h"
#include "tests/standins/rpm_database.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The run keeps its record and the product's custom files here. The tests read and damage them in
// place.
const std::string kOwnDir = "/usr/lib/Corvane/Quillstream/uninstall";
const std::string kRecord = kOwnDir + "/uninstall.xml";
const std::string kPackages = TEST_PACKAGES;

// Version 1 also writes a registry value, which its record keeps.
const char kVersion1[] =
    "<msidb><product_short>Quillstream</product_short>"
    "<feature_def name=\"QuillstreamAgent\"><package name=\"fixture-x\"/>"
    "<reg-value><root>LOCAL_MACHINE</root><key>Software\\Corvane\\TransactionRun</key><name>Port</name>"
    "<value>9876</value><overwrite>1</overwrite><type>string</type></reg-value></feature_def></msidb>";
// This version lists neither fixture-x nor the registry value. An upgrade to it makes fixture-x
// obsolete, and a "reg Port" seen afterwards can only come from the old record.
const char kVersion2[] =
    "<msidb><product_short>Quillstream</product_short><feature_def name=\"QuillstreamAgent\"/></msidb>";

// A file that cannot be opened reads as empty text, with no error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An output stream does not create directories, so the parents are made first. Existing content is
// replaced.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The packages of a database as "NAME-VERSION-RELEASE", sorted, without the
// system database's dummy sed.
std::vector<std::string> Installed(bool private_database = true) {
  // rpm puts nothing between packages printed through --qf. Without the line feed in the format
  // the names would run together into one line.
  std::vector<std::string> arguments{"-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}\n"};
  if (private_database) arguments.insert(arguments.end(), {"--dbpath", Standins::kPrivateRpmDatabase});
  std::istringstream lines(
      LinuxEx::RunProgram({.executable = "/usr/bin/rpm", .arguments = arguments, .capture_output = true}).output);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("sed-", 0) != 0) names.push_back(line);
  // The order rpm lists packages in is not the tests' concern, so expected lists are written in
  // sorted order.
  std::sort(names.begin(), names.end());
  return names;
}

// The record's items in order: "NAME-VERSION-RELEASE" per package element,
// "reg NAME" per registry value, "file NAME" per custom file.
std::vector<std::string> RecordItems() {
  // Elements of other kinds are left out. A missing attribute counts as empty, so a package
  // without version and release shows as "NAME--".
  std::vector<std::string> items;
  std::unique_ptr<XmlTag> root = PackageTests::ParseXml(ReadFile(kRecord));
  if (!root) return items;
  for (const XmlTag* item : root->Children) {
    if (item->Name == "package")
      items.push_back(item->getAnsiString("name", "") + "-" + item->getAnsiString("version", "") + "-" +
                      item->getAnsiString("release", ""));
    else if (item->Name == "reg-value" && item->FindChild("name"))
      items.push_back("reg " + XmlTextToNarrow(item->FindChild("name")->Text.front()));
    else if (item->Name == "custom-file")
      items.push_back("file " + item->getAnsiString("name", ""));
  }
  return items;
}

// Reduces record items to what Installed() returns. Items such as "reg Port" and "file rpmrc"
// carry a space and package items do not, so the space decides what is dropped; the rest is sorted
// for a direct comparison.
std::vector<std::string> Packages(std::vector<std::string> items) {
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const std::string& item) { return item.find(' ') != std::string::npos; }),
              items.end());
  std::sort(items.begin(), items.end());
  return items;
}

// The probe's stdout is in output and its stderr, where the setup log is looked for, in log.
struct ProbeRun {
  int status;
  std::string output;
  std::string log;
};

// Runs the probe against real machine paths and a private rpm database. Tests share those paths,
// so SetUp clears them again even though TearDown does.
class TransactionRunSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // The next steps delete directories of the machine. A fatal failure here leaves SetUp before
    // them, and the test body does not run.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    Standins::UsePrivateRpmDatabase();
    fs::remove_all("/usr/lib/Corvane");
    fs::remove_all("/etc/Corvane");
    fs::remove_all(Standins::kRoot + "/answers");
    fs::create_directories(Standins::kRoot + "/answers");
    // Opening the trace with truncation empties it, so that calls recorded by an earlier test are
    // not counted in this one.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    Standins::Install("rpm");
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/var/tmp/transaction_run_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ + "/tmp");
    // The probe runs from a copy because its archive is looked for beside it. The copy's name
    // "probe" goes with the "probe.dat" that UseVersion writes.
    fs::copy_file(INSTALLER_PROBE, dir_ + "/probe");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all("/usr/lib/Corvane");
    fs::remove_all("/etc/Corvane");
    // PrerequisitesSandbox creates this file. Left behind, it would make later tests run as on
    // CentOS 7; removing it where it does not exist does no harm.
    fs::remove("/etc/redhat-release");
    Standins::ClearUname();
    Standins::UsePrivateRpmDatabase();
  }

  // The probe's install.xml and bundle from now on.
  void UseVersion(const std::string& install_xml, const std::vector<std::string>& packages) {
    const std::string archive = dir_ + "/probe.dat";
    // Each version starts from the untouched resource archive. The copy takes over the source's
    // permissions, so it is made writable before zip adds to it.
    fs::copy_file(CORVANE_RESOURCE_ARCHIVE, archive, fs::copy_options::overwrite_existing);
    ::chmod(archive.c_str(), 0644);
    WriteFile(dir_ + "/member/install.xml", install_xml);
    // With -j zip drops the directory part, so the member is stored as "install.xml" and not under
    // "member/".
    Zip({"-q", "-j", archive, dir_ + "/member/install.xml"});
    // zip adds to an archive that exists. Without the removal the bundle of version 2 would still
    // offer the packages of version 1.
    fs::remove(dir_ + "/bundle.zip");
    std::vector<std::string> zip = {"-q", "-j", dir_ + "/bundle.zip"};
    for (const std::string& package : packages) zip.push_back(kPackages + "/" + package + ".noarch.rpm");
    Zip(zip);
  }
  static void Zip(const std::vector<std::string>& arguments) {
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
        {.executable = "zip", .arguments = arguments, .capture_output = true, .error_into_output = true});
    ASSERT_EQ(r.exit_status, 0) << r.output;
  }
  // The product this installer upgrades answers as `version`.
  static void InstalledProductAnswers(const std::string& version) {
    ASSERT_EQ(Standins::Install("uninstall", kOwnDir + "/uninstall"), kOwnDir + "/uninstall");
    Standins::SetAnswer("uninstall.product-info", {.output = version + "\n"});
  }

  ProbeRun Probe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    // The directory and bundle options come first, because the caller's words may begin with the
    // command, such as "run" or "remove".
    std::vector<std::string> words = {"--tmp", dir_ + "/tmp", "--bundle", dir_ + "/bundle.zip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = dir_ + "/probe",
                                                       .arguments = words,
                                                       .environment = environment,
                                                       .capture_output = true,
                                                       .capture_error = true});
    return {r.exit_status, r.output, r.error_output};
  }

  // Version 1 installed as a run installs it: the agent 12.0.1200 with
  // fixture-x, and the custom files of the uninstall directory.
  void InstallVersion1() {
    // The starting point is made by a real run, so the record and the rpm database agree the way
    // an installation leaves them.
    UseVersion(kVersion1, {"QuillstreamAgent-12.0.1200-1", "fixture-x-1.0-1"});
    ProbeRun run = Probe({"run", "QuillstreamAgent", "custom"});
    ASSERT_EQ(run.status, 0) << run.output << run.log;
    ASSERT_EQ(Installed(), (std::vector<std::string>{"QuillstreamAgent-12.0.1200-1", "fixture-x-1.0-1"}));
    // Each package after the packages it needs, then the custom files.
    ASSERT_THAT(RecordItems(), ElementsAre("fixture-x-1.0-1", "QuillstreamAgent-12.0.1200-1", "reg Port",
                                           "file rpmrc", "file macros"));
    // This comes last: the run above has to be a fresh install, and only the next run may find an
    // older version to upgrade.
    InstalledProductAnswers("RZ_CLOUD 12.0.1200");
  }

  std::string dir_;
};

TEST_F(TransactionRunSandbox, AnUpgradeRemovesTheObsoletePackagesAfterTheInstall) {
  InstallVersion1();
  UseVersion(kVersion2, {"QuillstreamAgent-12.5.12420-1"});
  ProbeRun run = Probe({"run", "QuillstreamAgent"});
  ASSERT_EQ(run.status, 0) << run.output << run.log;
  // The three texts mark the plan, the rpm install and the removal. Planning has to come first,
  // while the record still describes the old version; removal has to wait until the new packages
  // are in.
  const size_t planned = run.log.find("Scheduling removal of obsolete packages: <fixture-x >\n");
  const size_t installed = run.log.find("'rpm' '-U'");
  const size_t removed = run.log.find("Uninstalling obsolete packages.\n");
  // A text that is not found gives npos, the largest size_t. A missing install line fails the
  // comparison with the removal, but a missing removal line would pass it, so that one is checked
  // separately.
  ASSERT_NE(planned, std::string::npos) << run.log;
  EXPECT_LT(planned, installed);
  EXPECT_LT(installed, removed);
  EXPECT_NE(removed, std::string::npos);
  EXPECT_THAT(run.output, HasSubstr("Uninstalling obsolete Corvane packages\n"));
  EXPECT_EQ(Installed(), std::vector<std::string>{"QuillstreamAgent-12.5.12420-1"});
  // The registry value and the custom files of version 1 stay recorded,
  // although no package of the old record is left.
  EXPECT_THAT(RecordItems(), ElementsAre("QuillstreamAgent-12.5.12420-1", "reg Port", "file rpmrc", "file macros"));
}

TEST_F(TransactionRunSandbox, AFailedUpgradeKeepsTheObsoletePackagesRecorded) {
  InstallVersion1();
  // Release 2 of the agent is the package that refuses the upgrade; the test above uses release 1,
  // which goes in.
  UseVersion(kVersion2, {"QuillstreamAgent-12.5.12420-2"});
  ProbeRun run = Probe({"run", "QuillstreamAgent"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, AllOf(HasSubstr("TransactionError\n"), HasSubstr("QuillstreamAgent refuses to be upgraded")));
  // InstallMainTransaction rethrows after it has written the record, so RunTransaction ends before
  // the obsolete packages are removed.
  EXPECT_THAT(run.log, Not(HasSubstr("Uninstalling obsolete packages.")));
  EXPECT_EQ(Installed(), (std::vector<std::string>{"QuillstreamAgent-12.0.1200-1", "fixture-x-1.0-1"}));
  // The record is rewritten on failure too. It must still name 12.0.1200-1 and fixture-x, and not
  // the 12.5.12420-2 that never went in.
  EXPECT_EQ(Packages(RecordItems()), Installed());
  EXPECT_THAT(RecordItems(), Contains("file rpmrc"));
}

TEST_F(TransactionRunSandbox, NothingObsoleteLeavesTheRecordAsItWas) {
  InstallVersion1();
  const std::string before = ReadFile(kRecord);
  // The bundle is still that of version 1. The installed version differs, so the plan is made, but
  // every package of the record is also in the transaction and nothing is left to remove.
  ProbeRun run = Probe({"run", "QuillstreamAgent", "custom"});
  ASSERT_EQ(run.status, 0) << run.output << run.log;
  EXPECT_THAT(run.log, HasSubstr("ScheduleObsoletePackagesRemoval: no packages were obsoleted.\n"));
  EXPECT_THAT(run.log, Not(HasSubstr("Uninstalling obsolete packages.")));
  // The comparison is of the whole text, so a changed order or a duplicated element would fail it
  // too.
  EXPECT_EQ(ReadFile(kRecord), before);
}

TEST_F(TransactionRunSandbox, AFailedFreshInstallRecordsWhatInstalled) {
  UseVersion("<msidb><product_short>Quillstream</product_short><feature_def name=\"QuillstreamAgent\">"
             "<package name=\"fixture-b\"/><package name=\"fixture-f\"/></feature_def></msidb>",
             {"QuillstreamAgent-12.5.12420-1", "fixture-b-1.0-1", "fixture-f-1.0-1"});
  // fixture-b goes in, fixture-f refuses and the agent is not installed. RecordInstalledPackages
  // drops the elements of the last two because they were not processed.
  ProbeRun run = Probe({"run", "QuillstreamAgent", "custom"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("fixture-f refuses to be installed"));
  EXPECT_EQ(Installed(), std::vector<std::string>{"fixture-b-1.0-1"});
  // The uninstall directory is complete, and the record lists what rpm has.
  EXPECT_THAT(RecordItems(), ElementsAre("fixture-b-1.0-1", "file rpmrc", "file macros"));
  // The normal install did not get as far as the custom files; InstallMainTransaction installs
  // them in its handler, so that an uninstall remains possible.
  EXPECT_TRUE(fs::is_regular_file(kOwnDir + "/rpmrc"));
  EXPECT_TRUE(fs::is_regular_file(kOwnDir + "/macros"));
}

TEST_F(TransactionRunSandbox, ARecordThatCannotBeReadIsAnError) {
  InstallVersion1();
  // The package element is never closed, so the record does not parse.
  WriteFile(kRecord, "<install-transaction>\n<package name=\"fixture-x\">");
  ProbeRun run = Probe({"run", "QuillstreamAgent"});
  EXPECT_EQ(run.status, 1);
  // Planning only warns about the unreadable record and the install goes on. The run fails at its
  // end, when the result cannot be recorded.
  EXPECT_THAT(run.log, HasSubstr("ScheduleObsoletePackagesRemoval: failed to open uninstall.xml.\n"));
  EXPECT_THAT(run.output, HasSubstr("error: Cannot record the installation in " + kRecord + ": "));
  // The unreadable record is left exactly as it was, not replaced by one that lists the new
  // packages alone.
  EXPECT_EQ(ReadFile(kRecord), "<install-transaction>\n<package name=\"fixture-x\">");
}

TEST_F(TransactionRunSandbox, AnUninstallKeepsWhatAnotherProductLists) {
  InstallVersion1();
  // The other product lists fixture-x by name and version. The uninstall leaves such shared
  // packages out before it removes anything, so only the agent goes.
  WriteFile("/usr/lib/Corvane/Other/uninstall/uninstall.xml",
            "<install-transaction><package name=\"fixture-x\" version=\"1.0\"/></install-transaction>");
  ASSERT_FALSE(Standins::Install("uninstall", "/usr/lib/Corvane/Other/uninstall/uninstall").empty());
  ProbeRun run = Probe({"remove"});
  ASSERT_EQ(run.status, 0) << run.output << run.log;
  EXPECT_EQ(Installed(), std::vector<std::string>{"fixture-x-1.0-1"});
  EXPECT_FALSE(fs::exists(kOwnDir + "/rpmrc"));
}

// Adds what InstallPrerequisites asks for before it does anything: a distribution that installs
// through yum, and a snapshot module package in the transaction.
class PrerequisitesSandbox : public TransactionRunSandbox {
 protected:
  void SetUp() override {
    // The base comes first: it empties the answers and the trace and creates the directory that
    // UseVersion writes to.
    TransactionRunSandbox::SetUp();
    WriteFile("/etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n");
    ASSERT_FALSE(Standins::Install("generic", "yum").empty());
    UseVersion("<msidb><product_short>Quillstream</product_short><feature_def name=\"QuillstreamAgent\">"
               "<package name=\"voltrap_modules\"/></feature_def></msidb>",
               {"QuillstreamAgent-12.5.12420-1", "voltrap_modules-1.0-1"});
  }
  // yum's install calls, the package names alone.
  static std::vector<std::string> YumInstalls() {
    std::vector<std::string> names;
    // Only calls of the exact form "-y install NAME" count. Queries are left out, and so would be
    // a call that names two packages at once.
    for (const Standins::Call& call : Standins::ReadTrace("yum"))
      if (call.arguments.size() == 3 && call.arguments[0] == "-y" && call.arguments[1] == "install")
        names.push_back(call.arguments[2]);
    return names;
  }
  ProbeRun RunUnder(const std::string& release, const std::vector<std::string>& options = {}) {
    // The release takes effect through two parts: the values set here and the environment that
    // loads the shim into the probe.
    Standins::SetUname(release, "x86_64");
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"run", "QuillstreamAgent", "custom"});
    return Probe(arguments, Standins::UnameEnvironment(UNAME_SHIM));
  }
};

TEST_F(PrerequisitesSandbox, TheBuildToolsForTheRunningKernel) {
  // The two releases sit on either side of the libelf limit. 4.14.255 gives 4*65536 + 14*256 + 255
  // = 265983, which is not above the limit; 4.15.0 gives 265984, which is.
  struct Case {
    const char* release;
    std::vector<std::string> names;
  } cases[] = {
      {"4.15.0-1.el7.x86_64",
       {"gcc", "make", "perl", "kernel-devel-4.15.0-1.el7.x86_64", "elfutils-libelf-devel"}},
      {"4.14.255-1.el7.x86_64", {"gcc", "make", "perl", "kernel-devel-4.14.255-1.el7.x86_64"}},
  };
  for (const Case& c : cases) {
    // Without a fresh trace the second case would also see the installs of the first.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    ProbeRun run = RunUnder(c.release);
    EXPECT_EQ(run.status, 0) << run.output << run.log;
    EXPECT_EQ(YumInstalls(), c.names) << c.release;
    EXPECT_THAT(run.log, HasSubstr("Trying to install the required packages by using YUM.\n"));
    // No module tree for the release: nobody is asked who owns it.
    for (const Standins::Call& call : Standins::ReadTrace("rpm"))
      EXPECT_THAT(call.arguments, Not(Contains(testing::StartsWith("/lib/modules/"))));
  }
}

TEST_F(PrerequisitesSandbox, TheHeadersOfTheKernelsOwnPackage) {
  // The owner query for the module directory names no database of its own, so the kernel package
  // has to be in the system one.
  Standins::UseSystemRpmDatabase(kPackages + "/sed-1.0-1.noarch.rpm");
  ASSERT_EQ(LinuxEx::RunProgram({.executable = "/usr/bin/rpm",
                                 .arguments = {"-i", "--justdb", "--nodeps", kPackages + "/kernel-uek-4.15.0-1.noarch.rpm"}})
                .exit_status,
            0);
  // --justdb records the package's files without writing them. The directory is made by hand,
  // because without it the owner is never asked for and the name stays "kernel-devel-" plus the
  // release.
  fs::create_directories("/lib/modules/4.15.0-1.el7uek.x86_64/kernel");
  ProbeRun run = RunUnder("4.15.0-1.el7uek.x86_64");
  EXPECT_EQ(run.status, 0) << run.output << run.log;
  // The owner is "kernel-uek", so the name becomes that, "-devel-" and the release.
  EXPECT_THAT(YumInstalls(), Contains("kernel-uek-devel-4.15.0-1.el7uek.x86_64"));
  // TearDown does not know this directory.
  fs::remove_all("/lib/modules/4.15.0-1.el7uek.x86_64");
}

TEST_F(PrerequisitesSandbox, AFailingYumLetsTheInstallGoOn) {
  Standins::SetAnswer("yum", {.error_output = "No package gcc available.\n", .status = 1});
  ProbeRun run = RunUnder("4.15.0-1.el7.x86_64");
  EXPECT_EQ(run.status, 0) << run.output << run.log;
  // The first failure ends the prerequisites: make, perl and the rest are not tried. The YumError
  // is caught, so the main transaction still runs.
  EXPECT_EQ(YumInstalls(), std::vector<std::string>{"gcc"});
  EXPECT_THAT(run.log, HasSubstr("Failed to install the required packages by using YUM.\n"));
  EXPECT_EQ(Installed(), (std::vector<std::string>{"QuillstreamAgent-12.5.12420-1", "voltrap_modules-1.0-1"}));
}

// On the full screen the user is asked before yum installs anything;
// nothing is asked when every prerequisite is installed already.
TEST_F(PrerequisitesSandbox, OnTheFullScreen) {
  const std::string release = "4.15.0-1.el7.x86_64";
  const char kQuestion[] = "has detected that some of the required";
  struct Case {
    const char* name;
    std::vector<std::string> installed;  // recorded in root's rpm database
    bool asked;
  } cases[] = {
      {"\"Skip\" at the question", {}, true},
      {"every prerequisite installed",
       {"gcc-1.0-1.noarch", "make-1.0-1.noarch", "perl-1.0-1.noarch", "elfutils-libelf-devel-1.0-1.noarch",
        "kernel-devel-4.15.0-1.el7.x86_64"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case: otherwise the second would start with the packages that the
    // first one installed.
    Standins::UsePrivateRpmDatabase();
    for (const std::string& package : c.installed)
      Standins::Internal::RealRpm({"-i", "--justdb", "--nodeps", kPackages + "/" + package + ".rpm"});
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    Standins::SetUname(release, "x86_64");
    const std::string status_file = dir_ + "/status";
    const std::string log_file = dir_ + "/log";
    // The poll below takes a readable status as the end of the run, so the one from the previous
    // case has to go first.
    fs::remove(status_file);
    TestSupport::TmuxServer tmux(dir_, "prerequisites");
    std::vector<std::string> environment = Standins::UnameEnvironment(UNAME_SHIM);
    environment.push_back("LANG=C.UTF-8");
    // The dialogs need the terminal, so the log goes to a file. The shell writes the exit status
    // once the probe ends, and the sleep keeps the session open so that a failure can still show
    // the screen.
    ASSERT_TRUE(tmux.Start(LinuxEx::ShellQuote(dir_ + "/probe") + " --tmp " + LinuxEx::ShellQuote(dir_ + "/tmp") +
                               " --bundle " + LinuxEx::ShellQuote(dir_ + "/bundle.zip") +
                               " --screen run QuillstreamAgent custom 2>" + LinuxEx::ShellQuote(log_file) +
                               "; echo $? > " + LinuxEx::ShellQuote(status_file) + "; sleep 30",
                           80, 24, environment));
    if (c.asked) {
      ASSERT_TRUE(tmux.WaitForScreen(kQuestion)) << tmux.Screen();
      EXPECT_THAT(tmux.Screen(), HasSubstr("by using YUM"));
      // "Continue" has the focus; "Skip" is the second button.
      tmux.SendKeys({"Tab", "Enter"});
    }
    int status = -1;
    // Reading fails while the file is missing or still empty, so the poll goes on until a whole
    // number can be read.
    ASSERT_TRUE(TestSupport::TmuxServer::Poll([&] { return bool(std::ifstream(status_file) >> status); }))
        << tmux.Screen();
    EXPECT_EQ(status, 0) << ReadFile(log_file);
    EXPECT_THAT(YumInstalls(), testing::IsEmpty());
    // With everything installed yum is not run at all. After "Skip" only the absence of install
    // calls is required.
    if (!c.asked) {
      EXPECT_THAT(Standins::ReadTrace("yum"), testing::IsEmpty());
    }
    // While the screen is active the run does not log the attempt, so this also shows that the
    // dialogs were really in use.
    EXPECT_THAT(ReadFile(log_file), Not(HasSubstr("Trying to install the required packages by using YUM.")));
    EXPECT_EQ(Installed(), (std::vector<std::string>{"QuillstreamAgent-12.5.12420-1", "voltrap_modules-1.0-1"}));
  }
}

TEST_F(PrerequisitesSandbox, SkippedOnRequestOrWithoutTheSnapshotModule) {
  ProbeRun run = RunUnder("4.15.0-1.el7.x86_64", {"--skip-prereq-check"});
  EXPECT_EQ(run.status, 0) << run.output << run.log;
  EXPECT_THAT(YumInstalls(), testing::IsEmpty());
  // The second run has to be a fresh install too, without the snapshot module that the first one
  // left in the database.
  Standins::UsePrivateRpmDatabase();
  // Version 2 brings the agent alone. With no snapshot module to build, the prerequisites are
  // passed over without the option.
  UseVersion(kVersion2, {"QuillstreamAgent-12.5.12420-1"});
  run = RunUnder("4.15.0-1.el7.x86_64");
  EXPECT_EQ(run.status, 0) << run.output << run.log;
  EXPECT_THAT(YumInstalls(), testing::IsEmpty());
}

}  // namespace
