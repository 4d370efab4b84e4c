// Packages read from .rpm files of a bundle, against what rpm itself prints
// for the same files, and the rpm processes each question costs (the
// tracing rpm stand-in counts them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/options/options.h"
#include "linux_install/rpm_query/package_rpm.h"
#include "linux_install/rpm_query/rpm_database.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "tests/standins/standins.h"

namespace {

using PackageTests::Utf8;

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

const std::string kPackages = TEST_PACKAGES;
const std::string kDemoPackages = DEMO_PACKAGES;

LinuxEx::RunProgramResult RunTool(const std::string& executable, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {}) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram({.executable = executable,
                                                     .arguments = arguments,
                                                     .environment = environment,
                                                     .capture_output = true,
                                                     .capture_error = true});
  EXPECT_EQ(r.exit_status, 0) << executable << " " << arguments[0] << ": " << r.error_output;
  return r;
}

// What the real rpm prints for `format` over `file`.
std::string RpmPrints(const std::string& file, const std::string& format) {
  return RunTool("/usr/bin/rpm", {"-qp", "--dbpath", "/tmp/package_rpm_expected.rpmdb", file, "--queryformat", format})
      .output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

class PackageRpmSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    std::string pattern = "/tmp/package_rpm_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    fs::create_directories(work_ + "/RPMS");
    bundle_ = work_ + "/bundle.zip";
    g_options.packages_bundle = bundle_.data();
    g_options.tmp_dir = work_.data();
    // Each test counts only its own rpm runs.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
  }
  void TearDown() override {
    g_options.packages_bundle = nullptr;
    g_options.tmp_dir = nullptr;
    fs::remove_all(work_);
    fs::remove_all("/tmp/package_rpm_expected.rpmdb");
  }

  // The bundle holds `files` under their own names; `zip -j` keeps the
  // names free of directories.
  void MakeBundle(const std::vector<std::string>& files) {
    std::vector<std::string> arguments = {"-q", "-j", bundle_};
    arguments.insert(arguments.end(), files.begin(), files.end());
    RunTool("zip", arguments);
  }

  std::string work_, bundle_;
};

// This kernel is 2.6 or later, so the module package is named for it.
std::string AsThisMachineNamesIt(const std::string& requirement) {
  return requirement == "voltrap_modules" ? "voltrap26_modules" : requirement;
}

// A copy of `file` signed with a key made now; the signature's key is in no
// keyring rpm reads, so rpm warns about it on every query.
std::string SignedCopy(const std::string& work, const std::string& file) {
  const std::string home = work + "/gnupg";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  const std::vector<std::string> environment = {"GNUPGHOME=" + home};
  RunTool("gpg", {"--batch", "--passphrase", "", "--quick-generate-key", "Package Tests <tests@corvane.invalid>", "rsa2048",
              "sign", "never"},
      environment);
  const std::string copy = work + "/signed-" + fs::path(file).filename().string();
  fs::copy_file(file, copy);
  RunTool("rpmsign", {"--addsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name Package Tests", "--define",
                      "_gpg_path " + home, copy},
      environment);
  // Stop the agent that gpg started for the key.
  LinuxEx::RunProgram({.executable = "gpgconf", .arguments = {"--kill", "all"}, .environment = environment});
  return copy;
}

// What rpm prints for each question about `file` asked alone (the package
// asked tag by tag, as it once was).
struct Printed {
  std::vector<std::string> attributes;
  uint64_t size = 0;
  std::vector<std::string> required, conflicts;
};
Printed AsRpmPrintsIt(const std::string& file) {
  Printed printed;
  for (int index = 0; index < kPackageAttributeCount; ++index) {
    std::string text = RpmPrints(file, std::string("%{") + RpmTagOf(PackageAttribute(index)) + "}");
    for (size_t at; (at = text.find("\xc2\xa0")) != std::string::npos;) text.replace(at, 2, 1, ' ');
    printed.attributes.push_back(text);
  }
  const std::string size = RpmPrints(file, "%{SIZE}");
  printed.size = size.find_first_of("0123456789") == 0 ? std::stoull(size) : 0u;
  for (const std::string& name : Lines(RpmPrints(file, "[%{REQUIRENAME}\n]")))
    printed.required.push_back(AsThisMachineNamesIt(name));
  printed.conflicts = Lines(RpmPrints(file, "[%{CONFLICTNAME}\n]"));
  return printed;
}

void ExpectAnswers(PackageRPM& package, const Printed& printed) {
  for (int index = 0; index < kPackageAttributeCount; ++index)
    EXPECT_EQ(Utf8(package.Attribute(PackageAttribute(index))), printed.attributes[index])
        << RpmTagOf(PackageAttribute(index));
  EXPECT_EQ(package.GetSize(), printed.size);
  DependencyList dependencies;
  dependencies.push_back(std::make_unique<NameDependency>(u"stale"));
  package.GetRequires(dependencies);
  std::vector<std::string> names;
  for (const auto& dependency : dependencies) names.push_back(Utf8(dependency->GetName()));
  EXPECT_THAT(names, ElementsAreArray(printed.required));
  std::vector<std::string> conflicts = {"stale"};
  package.GetConflicts(conflicts);
  EXPECT_THAT(conflicts, ElementsAreArray(printed.conflicts));
}

// rpm's arguments of every package query the stand-in saw.
std::vector<std::vector<std::string>> PackageQueries() {
  std::vector<std::vector<std::string>> queries;
  for (const Standins::Call& call : Standins::ReadTrace("rpm"))
    if (!call.arguments.empty() && call.arguments[0] == "-qp") queries.push_back(call.arguments);
  return queries;
}

TEST_F(PackageRpmSandbox, EveryAnswerAsRpmPrintsIt) {
  // Every package the tests and the demo bundle build, and a signed one.
  std::vector<std::string> files;
  for (const std::string& dir : {kDemoPackages, kPackages})
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".rpm") files.push_back(entry.path());
  ASSERT_GE(files.size(), 30u);
  files.push_back(SignedCopy(work_, kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm"));
  MakeBundle(files);

  std::vector<Printed> printed;
  for (const std::string& file : files) printed.push_back(AsRpmPrintsIt(file));
  SetupLogCapture log;
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "asked together" : "each asked on its own");
    std::vector<std::unique_ptr<PackageRPM>> packages;
    std::vector<PackageRPM*> asked;
    for (const std::string& file : files) {
      packages.push_back(std::make_unique<PackageRPM>(Processor::StringFromLatin1(fs::path(file).filename().c_str()),
                                                      work_ + "/RPMS"));
      asked.push_back(packages.back().get());
    }
    if (together) {
      QueryRpmPackages(asked);
      for (PackageRPM* package : asked) EXPECT_TRUE(package->HasAnswers());
    }
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      EXPECT_EQ(packages[i]->GetInstallArgument(), work_ + "/RPMS/" + fs::path(files[i]).filename().string());
      EXPECT_TRUE(packages[i]->IsRpmFile());
      ExpectAnswers(*packages[i], printed[i]);
    }
  }
  // rpm's complaint about the unknown key reached the log, not a value.
  EXPECT_THAT(log.Text(), HasSubstr("NOKEY"));
}

TEST_F(PackageRpmSandbox, EveryQuestionOfAPackageCostsOneRpmRun) {
  // The kind of database is probed first, by a real rpm: then every rpm the
  // stand-in counts is a package query.
  const bool private_database = UsesPrivateRpmDatabase();
  ASSERT_FALSE(Standins::Install("rpm").empty());
  MakeBundle({kPackages + "/fixture-conflicts-2.0-1.noarch.rpm"});
  const std::string path = work_ + "/RPMS/fixture-conflicts-2.0-1.noarch.rpm";
  {
    PackageRPM package(u"fixture-conflicts-2.0-1.noarch.rpm", work_ + "/RPMS");
    EXPECT_EQ(Utf8(package.Attribute(NAME)), "fixture-conflicts");
    EXPECT_EQ(Utf8(package.Attribute(NAME)), "fixture-conflicts");
    EXPECT_EQ(Utf8(package.Attribute(VERSION)), "2.0");
    package.GetSize();
    package.GetSize();
    std::vector<std::string> conflicts;
    package.GetConflicts(conflicts);
    EXPECT_THAT(conflicts, ElementsAre("fixture-old-agent", "fixture-other"));
    DependencyList required;
    package.GetRequires(required);
    std::vector<std::vector<std::string>> queries = PackageQueries();
    ASSERT_EQ(queries.size(), 1u);
    std::vector<std::string> expected = {"-qp", "--noglob"};
    if (private_database) expected.insert(expected.end(), {"--dbpath", work_ + "/RPMS/.rpmdb"});
    expected.insert(expected.end(), {path, "--queryformat"});
    ASSERT_EQ(queries[0].size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(queries[0].begin(), queries[0].end() - 1), expected);
    for (const char* tag : {"%{NAME}", "%{SUMMARY}", "%{DESCRIPTION}", "%{VERSION}", "%{RELEASE}", "%{VENDOR}",
                            "%{SIZE}", "[%{REQUIRENAME};]", "[%{CONFLICTNAME};]"})
      EXPECT_THAT(queries[0].back(), HasSubstr(tag));
    EXPECT_TRUE(fs::exists(path));
  }
  // The package took its file with it.
  EXPECT_FALSE(fs::exists(path));
  fs::remove(Standins::kRoot + "/bin/rpm");
}

TEST_F(PackageRpmSandbox, PackagesAskedTogetherCostOneRpmRun) {
  (void)UsesPrivateRpmDatabase();
  ASSERT_FALSE(Standins::Install("rpm").empty());
  const std::vector<std::string> names = {"fixture-a-1.0-1.noarch.rpm", "fixture-b-1.0-1.noarch.rpm",
                                          "fixture-conflicts-2.0-1.noarch.rpm"};
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(kPackages + "/" + name);
  MakeBundle(files);
  std::vector<std::unique_ptr<PackageRPM>> packages;
  std::vector<PackageRPM*> asked;
  for (const std::string& name : names) {
    packages.push_back(std::make_unique<PackageRPM>(Processor::StringFromLatin1(name.c_str()), work_ + "/RPMS"));
    asked.push_back(packages.back().get());
  }
  QueryRpmPackages(asked);
  QueryRpmPackages(asked);  // nothing left to ask
  for (size_t i = 0; i < names.size(); ++i) ExpectAnswers(*packages[i], AsRpmPrintsIt(files[i]));
  std::vector<std::vector<std::string>> queries = PackageQueries();
  ASSERT_EQ(queries.size(), 1u);
  for (const std::string& name : names)
    EXPECT_THAT(queries[0], testing::Contains(work_ + "/RPMS/" + name));
  fs::remove(Standins::kRoot + "/bin/rpm");
}

// Outputs that cannot be cut into one record per package: the packages are
// asked again, each on its own and, where its own record cannot be cut
// either, tag by tag; the answers stay what rpm prints for each tag.
TEST_F(PackageRpmSandbox, OutputThatCannotBeCutIsAskedAgain) {
  (void)UsesPrivateRpmDatabase();
  // A package whose description holds the text between two tags.
  const std::string recipe = work_ + "/tricky.rpmdef";
  std::ofstream(recipe) << "Name: tricky\nVersion: 1\nRelease: 1\nSummary: A tricky one\nLicense: GPL\n"
                           "BuildArch: noarch\nAutoReqProv: no\nRequires: fixture-a\n%description\nbefore"
                        << kRpmFieldEnd << "after\n%files\n";
  RunTool("bash", {"-c", "set -e; source \"$1\"; rpmbuild_tree_begin \"$2\"; rpmbuild_in_tree \"$3\"; rpmbuild_tree_end",
                   "build", std::string(CORVANE_SOURCE_DIR) + "/rpmvault/rpmbuild_tree.sh", work_ + "/built", recipe});
  const std::string tricky = work_ + "/built/tricky-1-1.noarch.rpm";
  ASSERT_TRUE(fs::exists(tricky));
  // A file that is no package but a list of two: rpm reads both. A bundle
  // member like it is refused when it is extracted, so the member is a
  // package and its extracted file becomes the list afterwards.
  const std::string list = work_ + "/list.rpm";
  const std::string manifest =
      kPackages + "/fixture-a-1.0-1.noarch.rpm\n" + kPackages + "/fixture-b-1.0-1.noarch.rpm\n";
  fs::copy_file(kPackages + "/fixture-a-1.0-1.noarch.rpm", list);
  const std::string plain = kPackages + "/fixture-conflicts-2.0-1.noarch.rpm";
  MakeBundle({tricky, list, plain});
  std::ofstream(list, std::ios::trunc) << manifest;

  struct Case {
    const char* name;
    std::vector<std::string> files;
    size_t queries;  // rpm runs, the batch included
  } cases[] = {
      {"a value that holds the text between two tags", {tricky}, 1 + 1 + 9},
      {"a member that rpm reads as a list of packages", {list}, 1 + 1 + 9},
      {"one such member among good ones", {plain, list}, 1 + 1 + 1 + 9},
  };
  ASSERT_FALSE(Standins::Install("rpm").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    std::vector<std::unique_ptr<PackageRPM>> packages;
    std::vector<PackageRPM*> asked;
    for (const std::string& file : c.files) {
      packages.push_back(std::make_unique<PackageRPM>(Processor::StringFromLatin1(fs::path(file).filename().c_str()),
                                                      work_ + "/RPMS"));
      if (file == list) std::ofstream(packages.back()->Path(), std::ios::trunc) << manifest;
      asked.push_back(packages.back().get());
    }
    QueryRpmPackages(asked);
    for (size_t i = 0; i < c.files.size(); ++i) packages[i]->GetSize();
    EXPECT_EQ(PackageQueries().size(), c.queries);
    for (size_t i = 0; i < c.files.size(); ++i) ExpectAnswers(*packages[i], AsRpmPrintsIt(c.files[i]));
  }
  fs::remove(Standins::kRoot + "/bin/rpm");
}

// The kind of database, asked by the probe below in a process of its own
// (the probe runs once per process) whose home is `home`: where Debian's
// rpm keeps its default database.
std::string ProbeWithHome(const std::string& home) {
  return RunTool("/proc/self/exe",
                 {"--gtest_filter=RpmDatabaseProbe.DISABLED_Print", "--gtest_also_run_disabled_tests"},
                 {"HOME=" + home})
      .output;
}

TEST(RpmDatabaseProbe, DISABLED_Print) {
  std::cout << (UsesPrivateRpmDatabase() ? "database: private\n" : "database: the system's\n");
}

TEST_F(PackageRpmSandbox, TheDatabaseProbeMakesNoDatabase) {
  const std::string home = work_ + "/home";
  fs::create_directories(home);
  const std::string database = home + "/.rpmdb";
  // No default database: nothing of the system's is known, and none is made.
  EXPECT_THAT(ProbeWithHome(home), HasSubstr("database: private"));
  EXPECT_FALSE(fs::exists(database));
  // One that knows no sed (made by another program meanwhile).
  RunTool("/usr/bin/rpm", {"--initdb", "--dbpath", database});
  EXPECT_THAT(ProbeWithHome(home), HasSubstr("database: private"));
  // One that knows the system's packages.
  const std::string recipe = work_ + "/sed.rpmdef";
  std::ofstream(recipe) << "Name: sed\nVersion: 4\nRelease: 1\nSummary: The stream editor\nLicense: GPL\n"
                           "BuildArch: noarch\nAutoReqProv: no\n%description\nsed\n%files\n";
  RunTool("bash", {"-c", "set -e; source \"$1\"; rpmbuild_tree_begin \"$2\"; rpmbuild_in_tree \"$3\"; rpmbuild_tree_end",
                   "build", std::string(CORVANE_SOURCE_DIR) + "/rpmvault/rpmbuild_tree.sh", work_ + "/built", recipe});
  RunTool("/usr/bin/rpm", {"-i", "--justdb", "--nodeps", "--dbpath", database, work_ + "/built/sed-4-1.noarch.rpm"});
  EXPECT_THAT(ProbeWithHome(home), HasSubstr("database: the system's"));
}

TEST_F(PackageRpmSandbox, NoRpmGivesEmptyAnswers) {
  MakeBundle({kPackages + "/fixture-epoch-3.1-1.noarch.rpm"});
  PackageRPM package(u"fixture-epoch-3.1-1.noarch.rpm", work_ + "/RPMS");
  // A stand-in that prints nothing plays an rpm that is missing or broken.
  ASSERT_FALSE(Standins::Install("generic", "rpm").empty());
  EXPECT_EQ(Utf8(package.Attribute(VERSION)), "");
  EXPECT_EQ(package.GetSize(), 0u);
  DependencyList dependencies;
  package.GetRequires(dependencies);
  EXPECT_TRUE(dependencies.empty());
  fs::remove(Standins::kRoot + "/bin/rpm");
}

}  // namespace
