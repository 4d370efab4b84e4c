// Packages read from .rpm files of a bundle, against what rpm itself prints
// for the same files, and the rpm processes each question costs (the
// tracing rpm stand-in counts them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/options/options.h"
#include "linux_install/rpm_query/package_rpm.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "tests/standins/standins.h"

namespace {

using PackageTests::Utf8;

namespace fs = std::filesystem;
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
  return RunTool("/usr/bin/rpm", {"-qp", file, "--queryformat", format}).output;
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
  }
  void TearDown() override {
    g_options.packages_bundle = nullptr;
    g_options.tmp_dir = nullptr;
    fs::remove_all(work_);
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

TEST_F(PackageRpmSandbox, EveryAttributeAsRpmPrintsIt) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(kDemoPackages)) files.push_back(entry.path());
  for (const char* name : {"fixture-attributes-1.4.2-7.el7.noarch.rpm", "fixture-conflicts-2.0-1.noarch.rpm",
                           "fixture-epoch-3.1-1.noarch.rpm"})
    files.push_back(kPackages + "/" + name);
  files.push_back(SignedCopy(work_, kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm"));
  ASSERT_EQ(files.size(), 9u);
  MakeBundle(files);

  SetupLogCapture log;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    PackageRPM package(Processor::StringFromLatin1(fs::path(file).filename().c_str()), work_ + "/RPMS");
    EXPECT_EQ(package.GetInstallArgument(), work_ + "/RPMS/" + fs::path(file).filename().string());
    EXPECT_TRUE(package.IsRpmFile());
    for (int index = 0; index < kPackageAttributeCount; ++index) {
      std::string expected = RpmPrints(file, std::string("%{") + RpmTagOf(PackageAttribute(index)) + "}");
      for (size_t at; (at = expected.find("\xc2\xa0")) != std::string::npos;) expected.replace(at, 2, 1, ' ');
      EXPECT_EQ(Utf8(package.Attribute(PackageAttribute(index))), expected) << RpmTagOf(PackageAttribute(index));
    }
    EXPECT_EQ(package.GetSize(), std::stoull(RpmPrints(file, "%{SIZE}")));

    std::vector<std::string> required;
    for (const std::string& name : Lines(RpmPrints(file, "[%{REQUIRENAME}\n]")))
      required.push_back(AsThisMachineNamesIt(name));
    DependencyList dependencies;
    dependencies.push_back(std::make_unique<NameDependency>(u"stale"));
    package.GetRequires(dependencies);
    std::vector<std::string> names;
    for (const auto& dependency : dependencies) names.push_back(Utf8(dependency->GetName()));
    EXPECT_THAT(names, ElementsAreArray(required));

    std::vector<std::string> conflicts = {"stale"};
    package.GetConflicts(conflicts);
    EXPECT_THAT(conflicts, ElementsAreArray(Lines(RpmPrints(file, "[%{CONFLICTNAME}\n]"))));
  }
  // rpm's complaint about the unknown key reached the log, not a value.
  EXPECT_THAT(log.Text(), HasSubstr("NOKEY"));
}

TEST_F(PackageRpmSandbox, AttributesCostOneRpmRunSizeAndListsOneEachTime) {
  ASSERT_FALSE(Standins::Install("rpm").empty());
  MakeBundle({kPackages + "/fixture-conflicts-2.0-1.noarch.rpm"});
  const std::string path = work_ + "/RPMS/fixture-conflicts-2.0-1.noarch.rpm";
  {
    PackageRPM package(u"fixture-conflicts-2.0-1.noarch.rpm", work_ + "/RPMS");
    const size_t before = Standins::ReadTrace("rpm").size();
    EXPECT_EQ(Utf8(package.Attribute(NAME)), "fixture-conflicts");
    EXPECT_EQ(Utf8(package.Attribute(NAME)), "fixture-conflicts");
    package.GetSize();
    package.GetSize();
    std::vector<std::string> conflicts;
    package.GetConflicts(conflicts);
    std::vector<Standins::Call> calls = Standins::ReadTrace("rpm");
    ASSERT_EQ(calls.size(), before + 4);
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(calls[before].arguments, (Arguments{"-qp", "--noglob", path, "--queryformat", "%{NAME}"}));
    EXPECT_EQ(calls[before + 1].arguments, (Arguments{"-qp", "--noglob", path, "--queryformat", "%{SIZE}"}));
    EXPECT_EQ(calls[before + 2].arguments, calls[before + 1].arguments);
    EXPECT_EQ(calls[before + 3].arguments, (Arguments{"-qp", "--noglob", path, "--queryformat", "[%{CONFLICTNAME};]"}));
    EXPECT_TRUE(fs::exists(path));
  }
  // The package took its file with it.
  EXPECT_FALSE(fs::exists(path));
  fs::remove(Standins::kRoot + "/bin/rpm");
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
