// The package-list grammar under kernels the uname shim gives a probe, and
// the package manager over bundles with awkward member names, a hostile one
// and a temporary directory that fills up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file/zip_file.h"
#include "core/file/unix/posix_dir.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/error/error.h"
#include "linux_install/kernel_checks/kernel_checks.h"
#include "linux_install/package/package.h"
#include "linux_install/package/version_text.h"
#include "linux_install/options/options.h"
#include "linux_install/package_list/package_list.h"
#include "linux_install/rpm_query/package_rpm.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "tests/standins/standins.h"

namespace {

using PackageTests::Utf8;

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

const std::string kPackages = TEST_PACKAGES;

// The probe's lines for `list` over described packages a, b, c and d.
std::vector<std::string> ProbeList(const std::string& list) {
  // `list` goes in as raw markup, so a case can hold nested conditions, unknown tags or elements
  // without attributes. The four packages are fixed, which makes names such as "x" and "A" unknown
  // to the manager.
  const std::string document =
      "<probe><packages><package name='a'/><package name='b'/><package name='c'/><package name='d'/></packages>"
      "<list>" + list + "</list></probe>";
  // The list is read in a separate process because the uname shim is handed over through the
  // environment. Standard error is not merged into the output, which keeps the probe's setup log
  // out of the lines compared.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = PACKAGE_LIST_PROBE,
                                                     .arguments = {document},
                                                     .environment = Standins::UnameEnvironment(UNAME_SHIM),
                                                     .capture_output = true});
  // The probe also exits with 0 when the grammar rejects a list, since it prints that error as a
  // line. Another status means it could not read its argument or the document.
  EXPECT_EQ(r.exit_status, 0) << list;
  std::vector<std::string> lines;
  // Each newline ends a line, so "b\na\n" gives "b" and "a", and no output gives an empty vector.
  // `end` is set by the condition before the body uses it.
  for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.output.substr(at, end - at));
  return lines;
}

using Lines = std::vector<std::string>;
// An expected error is this one line alone: the probe reads the whole list before it prints the
// first name, so names that precede the bad element do not appear.
Lines Internal(const std::string& text) { return {"internal: " + text}; }
Lines Fatal(const std::string& text) { return {"fatal: " + text}; }

// The rows pair a kernel release with a list. In the nested row, 3.10.0 satisfies be 3 because 10
// is compared with the padding of -1; the inner l 3.10 then fails on 0 against -1, its <else> adds
// "b", and "c" follows after the inner <if>. In the row with two <else> children the package
// between them belongs to the failed branch, so "d" is missing. The release 2.6.32-754.el6 is not
// equal to 2.6.32, as "el6" adds a fourth number, 0, against -1.
TEST(PackageListGrammar, Table) {
  // Stops before the first SetUname unless the sandbox variable is set. An unset variable comes
  // back as null, which ASSERT_STREQ reports as a mismatch.
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  struct Case {
    const char* what;
    const char* release;
    std::string list;
    Lines expected;
  } cases[] = {
      {"packages in document order, duplicates kept", "3.10.0", "<package name='b'/><package name='a'/><package name='b'/>",
       {"b", "a", "b"}},
      {"be 2.6 on a 3.10 kernel reads the children", "3.10.0-957.el7.x86_64",
       "<if component='kernel' condition='be' version='2.6'><package name='a'/><else><package name='b'/></else></if>",
       {"a"}},
      {"l 2.6 on a 3.10 kernel reads the else", "3.10.0-957.el7.x86_64",
       "<if component='kernel' condition='l' version='2.6'><package name='a'/><else><package name='b'/></else></if>",
       {"b"}},
      {"be 2.6 on 2.4.21 reads the else", "2.4.21",
       "<if component='kernel' condition='be' version='2.6'><package name='a'/><else><package name='b'/></else></if>",
       {"b"}},
      {"versions compare as numbers: 10.1.0 is above 2.6", "10.1.0",
       "<if component='kernel' condition='b' version='2.6'><package name='a'/></if>", {"a"}},
      {"no condition is eq", "2.6.32", "<if component='kernel' version='2.6.32'><package name='a'/></if>", {"a"}},
      {"eq fails on a longer release", "2.6.32-754.el6",
       "<if component='kernel' version='2.6.32'><package name='a'/></if>", {}},
      {"a failing if without else adds nothing", "3.10.0",
       "<package name='c'/><if component='kernel' condition='l' version='2'><package name='a'/></if>", {"c"}},
      {"two else children read in order", "3.10.0",
       "<if component='kernel' condition='l' version='2'><package name='a'/><else><package name='c'/></else>"
       "<package name='d'/><else><package name='b'/></else></if>",
       {"c", "b"}},
      {"else, title, description and reg-value outside an if are skipped", "3.10.0",
       "<else><package name='a'/></else><title>T</title><description>D</description>"
       "<reg-value><root>LOCAL_MACHINE</root></reg-value><package name='b'/>",
       {"b"}},
      {"nested ifs in an if and an else", "3.10.0",
       "<if component='kernel' condition='be' version='3'>"
       "<if component='kernel' condition='l' version='3.10'><package name='a'/>"
       "<else><if component='kernel' condition='eq' version='3.10.0'><package name='b'/></if></else></if>"
       "<package name='c'/></if>",
       {"b", "c"}},
      {"this machine's glibc is not lower than 2.3.2", "3.10.0",
       "<if component='glibc' condition='l' version='2.3.2'><package name='a'/><else><package name='b'/></else></if>",
       {"b"}},
      {"if without version", "3.10.0", "<if component='kernel'><package name='a'/></if>",
       Internal("Bad <if>: component=\"kernel\" condition=\"eq\" version=\"\"")},
      {"if with an empty condition", "3.10.0", "<if component='kernel' condition='' version='2.6'/>",
       Internal("Bad <if>: component=\"kernel\" condition=\"\" version=\"2.6\"")},
      {"if with an unknown condition", "3.10.0", "<if component='kernel' condition='ge' version='2.6'/>",
       Internal("Bad <if>: component=\"kernel\" condition=\"ge\" version=\"2.6\"")},
      {"a component with a capital K", "3.10.0", "<if component='Kernel' condition='be' version='2.6'/>",
       Internal("Unknown component: \"Kernel\"")},
      {"an if without component", "3.10.0", "<if condition='be' version='2.6'/>", Internal("Unknown component: \"\"")},
      {"an unknown element", "3.10.0", "<package name='a'/><x/>", Internal("Unknown tag \"x\"")},
      {"an unknown package", "3.10.0", "<package name='x'/>", Fatal("Cannot find package x.")},
      {"a package without a name", "3.10.0", "<package/>", Fatal("Cannot find package .")},
      {"names compare exactly", "3.10.0", "<package name='A'/>", Fatal("Cannot find package A.")},
  };
  for (const Case& c : cases) {
    // Set anew for each row before its probe starts, so no row depends on the one before it.
    Standins::SetUname(c.release);
    EXPECT_EQ(ProbeList(c.list), c.expected) << c.what;
  }
  // Reached even when rows fail, because EXPECT_EQ does not leave the test.
  Standins::ClearUname();
}

// The version ldd reports for itself: the last word of its first line
// ("ldd (Debian GLIBC 2.36-9+deb12u15) 2.36").
std::string LddVersion() {
  LinuxEx::RunProgramResult r =
      LinuxEx::RunProgram({.executable = "/usr/bin/ldd", .arguments = {"--version"}, .capture_output = true});
  EXPECT_EQ(r.exit_status, 0);
  std::string line = r.output.substr(0, r.output.find('\n'));
  // If the line has no blank, find_last_of gives npos, adding 1 wraps to 0, and the whole line is
  // returned; the pattern check in the test below then judges it.
  return line.substr(line.find_last_of(' ') + 1);
}

// The answer is "a" when the condition holds and "b" when it does not, so a wrong branch shows as
// the other letter and not as an empty list.
Lines GlibcCondition(const std::string& condition, const std::string& version) {
  return ProbeList("<if component='glibc' condition='" + condition + "' version='" + version +
                   "'><package name='a'/><else><package name='b'/></else></if>");
}

TEST(PackageListGlibc, EveryProbeAgreesWithLdd) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  const std::string ldd = LddVersion();
  // MatchesRegex has to match the whole text. This ends the test early when ldd's first line was
  // misread, before the value is used as the reference for the checks that follow.
  ASSERT_THAT(ldd, testing::MatchesRegex("[0-9]+\\.[0-9]+(\\.[0-9]+)?"));
  EXPECT_EQ(GetGlibcVersion(), ldd);
  EXPECT_EQ(GetGlibcVersionText(), ldd);
  EXPECT_FALSE(IsGlibcOlderThan(ldd));
  // One more number makes the version higher: with 2.36 the lists are 2, 36, -1 and 2, 36, 1, and
  // -1 is below 1.
  EXPECT_TRUE(IsGlibcOlderThan(ldd + ".1"));
  EXPECT_EQ(Utf8(NameDependency(u"corvane-glibc").GetName()), "corvane-glibc");
  struct Case {
    const char* condition;
    std::string version;
    Lines expected;
  } known[] = {
      {"eq", ldd, {"a"}},      {"l", ldd, {"b"}},      {"be", ldd, {"a"}},
      {"b", ldd, {"b"}},       {"l", "2.3.2", {"b"}},  {"b", "2.3.2", {"a"}},
  };
  for (const Case& c : known)
    EXPECT_EQ(GlibcCondition(c.condition, c.version), c.expected) << c.condition << " " << c.version;
  // A C library that reports no version: unknown, which is lower than any
  // version, as the compatibility package's choice takes it.
  Standins::SetGlibcVersion("");
  // With no numbers on the used side, the first comparison is -1 against 2. That makes l hold and
  // be and eq fail, so only the first row gives "a".
  Case unknown[] = {{"l", "2.3.2", {"a"}}, {"be", "2.3.2", {"b"}}, {"eq", ldd, {"b"}}};
  // Each probe is a new process, so the version this process has already kept does not reach it.
  for (const Case& c : unknown)
    EXPECT_EQ(GlibcCondition(c.condition, c.version), c.expected) << c.condition << " " << c.version;
  Standins::ClearGlibcVersion();
}

// A ZIP archive made by Python's zipfile: (member, source file) pairs in
// central-directory order; a member ending in "/" is a directory entry, a
// source "random:N" N random bytes.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // With -c, Python's sys.argv[1] is the archive path and the pairs start at index 2, which puts
  // the member names on even indexes and their sources on odd ones. zipfile writes the members in
  // the order given, and the tests build their expectations on that order.
  std::vector<std::string> arguments = {"-c",
                                        "import os, sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    for name, source in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                        "        if name.endswith('/'): z.writestr(zipfile.ZipInfo(name), b'')\n"
                                        "        elif source.startswith('random:'): z.writestr(name, os.urandom(int(source[7:])))\n"
                                        "        else: z.write(source, name)\n",
                                        path};
  for (const auto& [member, source] : members) {
    arguments.push_back(member);
    arguments.push_back(source);
  }
  // Python's error text is merged into the output so that the assertion below can show it.
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "python3", .arguments = arguments, .capture_output = true, .error_into_output = true});
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(r.exit_status, 0) << r.output;
}

// Gives each test an empty temporary directory for the manager and a separate work directory for
// the bundle. The two are apart so that whatever appears in the temporary directory came from the
// manager.
class BundleSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    fs::create_directories(kTemp);
    // The option borrows the string's buffer, so kTemp has to outlive its use; TearDown sets the
    // option back to null before the fixture is destroyed.
    g_options.tmp_dir = const_cast<char*>(kTemp.c_str());
    std::string pattern = "/tmp/bundle_XXXXXX";
    // mkdtemp replaces the X characters in place, and the finished path is taken from `pattern`
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    bundle_ = work_ + "/bundle.zip";
    // Taken only after bundle_ has its final text, since a later assignment could move the buffer
    // and leave the option pointing at the old one.
    g_options.packages_bundle = bundle_.data();
  }
  void TearDown() override {
    g_options.tmp_dir = nullptr;
    g_options.packages_bundle = nullptr;
    ::umount(kTemp.c_str());
    // The unmount comes first because a directory that is still a mount point cannot be removed.
    // In tests that mounted nothing the unmount merely fails, and its result is not looked at.
    fs::remove_all(kTemp);
    fs::remove_all(work_);
  }

  // The bundle opened as a directory, as the installer opens it.
  std::unique_ptr<si_dir> OpenBundle() {
    std::unique_ptr<posix_dir> current(CreatePosixDir());
    // Each byte of the path becomes one UTF-16 unit, which is correct here because the path is
    // plain ASCII.
    std::unique_ptr<si_file> file(current->OpenI(std::u16string(bundle_.begin(), bundle_.end()).c_str(), 0));
    EXPECT_NE(file, nullptr);
    // release() hands the file on, so this function no longer closes it.
    return std::unique_ptr<si_dir>(OpenZipFile(dynamic_cast<ri_file*>(file.release())));
  }

  // What LoadRpms of the bundle into `manager` failed with; "" when it
  // loaded.
  std::string LoadFailure(PackageManager& manager) {
    // The manager belongs to the caller, who can still look at what was loaded before the error.
    // Exceptions other than FatalError pass through and fail the test.
    std::unique_ptr<si_dir> bundle = OpenBundle();
    if (!bundle) return "no bundle";
    try {
      manager.LoadRpms(*bundle);
    } catch (const FatalError& error) {
      return error.Description();
    }
    return "";
  }

  // Gives bare names without the path. directory_iterator promises no order, which does not matter
  // to the tests here, as they expect one entry or none.
  std::vector<std::string> RpmDirs() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(kTemp)) names.push_back(entry.path().filename());
    return names;
  }

  // The blank makes a path split into words wherever it would be pasted into a command line
  // without quoting.
  const std::string kTemp = "/var/tmp/with blank";
  std::string work_, bundle_;
};

// Four of the eight members load. ".rpm" has nothing before its suffix, "X.RPM" differs in case,
// and "sub/" and "notes.txt" do not end in ".rpm". The others carry characters a shell would act
// on, and they have to arrive as file names unchanged.
TEST_F(BundleSandbox, MembersWithShellAndGlobCharactersLoadInArchiveOrder) {
  MakeZip(bundle_, {{"b;id.rpm", kPackages + "/fixture-conflicts-2.0-1.noarch.rpm"},
                    {".rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"},
                    {"a$(touch pwned).rpm", kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm"},
                    {"sub/", ""},
                    {"X.RPM", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"},
                    {"c'd.rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"},
                    {"notes.txt", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"},
                    {"*.rpm", kPackages + "/fixture-upgrade-2.0-1.noarch.rpm"}});
  std::unique_ptr<si_dir> bundle = OpenBundle();
  ASSERT_NE(bundle, nullptr);
  {
    // The manager lives in its own block so that its destructor has run before the temporary
    // directory is checked below.
    PackageManager manager;
    ASSERT_TRUE(manager.LoadRpms(*bundle));
    std::vector<std::string> loaded;
    // The full name comes from the package's contents, not from the member name: "b;id.rpm"
    // answers as fixture-conflicts-2.0-1. The install argument is the path of the extracted file.
    for (Package* package : manager.Packages())
      loaded.push_back(Utf8(package->GetFullName()) + " " + package->GetInstallArgument().value_or("(none)"));
    // Returns the directory the load already made, so the single entry expected further down still
    // holds after this call.
    const std::string dir = manager.GetRpmDir();
    EXPECT_THAT(loaded, ElementsAre("fixture-conflicts-2.0-1 " + dir + "/b;id.rpm",
                                    "fixture-attributes-1.4.2-7.el7 " + dir + "/a$(touch pwned).rpm",
                                    "fixture-epoch-3.1-1 " + dir + "/c'd.rpm",
                                    "fixture-upgrade-2.0-1 " + dir + "/*.rpm"));
    std::vector<std::string> conflicts;
    manager.Packages()[0]->GetConflicts(conflicts);
    EXPECT_THAT(conflicts, ElementsAre("fixture-old-agent", "fixture-other"));
    EXPECT_THAT(RpmDirs(), ElementsAre(fs::path(dir).filename()));
  }
  EXPECT_THAT(RpmDirs(), testing::IsEmpty());
  // No member name ever reached a shell.
  for (const std::string& place : {std::string("pwned"), kTemp + "/pwned", work_ + "/pwned", std::string("/pwned")})
    EXPECT_FALSE(fs::exists(place)) << place;
}

TEST_F(BundleSandbox, EveryPackageOfABundleIsAskedOfRpmInOneRun) {
  (void)UsesPrivateRpmDatabase();  // probed by the real rpm, before the count
  // From here on "rpm" is a replacement that records its calls, which is why the probe of the
  // private database had to come first: its calls are not in the trace.
  ASSERT_FALSE(Standins::Install("rpm").empty());
  MakeZip(bundle_, {{"a.rpm", kPackages + "/fixture-a-1.0-1.noarch.rpm"},
                    {"conflicts.rpm", kPackages + "/fixture-conflicts-2.0-1.noarch.rpm"},
                    {"epoch.rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"}});
  std::unique_ptr<si_dir> bundle = OpenBundle();
  ASSERT_NE(bundle, nullptr);
  {
    PackageManager manager;
    ASSERT_TRUE(manager.LoadRpms(*bundle));
    std::vector<std::string> asked;
    // Asks each package for its requirements, conflicts, size and name, so any question not
    // answered by the query made during loading would start another rpm and raise the count.
    for (Package* package : manager.Packages()) {
      DependencyList required;
      package->GetRequires(required);
      std::vector<std::string> conflicts;
      package->GetConflicts(conflicts);
      (void)package->GetSize();
      asked.push_back(Utf8(package->GetFullName()) + " " + std::to_string(conflicts.size()));
    }
    EXPECT_THAT(asked, ElementsAre("fixture-a-1.0-1 0", "fixture-conflicts-2.0-1 2", "fixture-epoch-3.1-1 0"));
    size_t queries = 0;
    // Adds 1 for each recorded call whose first argument is "-qp"; other calls of rpm are not
    // counted.
    for (const Standins::Call& call : Standins::ReadTrace("rpm")) queries += call.arguments.at(0) == "-qp";
    EXPECT_EQ(queries, 1u);
  }
  // The keyring the queries read went with the packages.
  EXPECT_THAT(RpmDirs(), testing::IsEmpty());
  // Takes the replacement away so that later tests run the real rpm again.
  fs::remove(Standins::kRoot + "/bin/rpm");
}

TEST_F(BundleSandbox, AMemberThatClimbsOutEndsTheLoad) {
  MakeZip(bundle_, {{"ok.rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"},
                    {"../evil.rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"}});
  {
    PackageManager manager;
    EXPECT_EQ(LoadFailure(manager), "File " + bundle_ + " has invalid content.");
    // "ok.rpm" comes first in the archive and was adopted before the second member failed, so it
    // stays listed. The error ends the load, and its file goes when the manager is destroyed.
    EXPECT_EQ(manager.Packages().size(), 1u);
    // From inside the RPMS directory, "../evil.rpm" would land directly in the temporary
    // directory, which is the place checked here.
    EXPECT_FALSE(fs::exists(kTemp + "/evil.rpm"));
  }
  EXPECT_THAT(RpmDirs(), testing::IsEmpty());
}

TEST_F(BundleSandbox, AFullTemporaryDirectoryLeavesNothingBehind) {
  // A file system of 64 KiB is far too small for the second member, so extraction runs out of
  // space. The bundle itself lies in the work directory outside the mount and is not affected.
  ASSERT_EQ(::mount("corvane-full", kTemp.c_str(), "tmpfs", 0, "size=64k"), 0);
  // Random bytes hardly compress, and once extracted the member needs its full 400000 bytes.
  MakeZip(bundle_, {{"first.rpm", kPackages + "/fixture-epoch-3.1-1.noarch.rpm"}, {"large.rpm", "random:400000"}});
  {
    PackageManager manager;
    EXPECT_THAT(LoadFailure(manager), HasSubstr("check free space on \"" + kTemp + "\""));
  }
  // Looks inside the small file system, which stays mounted until TearDown, so a partly written
  // file or its directory would show here.
  EXPECT_THAT(RpmDirs(), testing::IsEmpty());
}

}  // namespace
