// yum packages through the yum stand-in: real dnf over a file:// repository
// of the test packages, and transcripts of what only yum 3 prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/package/tests/package_test_support.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/yum_resolve/package_yum.h"
#include "tests/standins/standins.h"
#include "tests/standins/yum_repository.h"

namespace {

using PackageTests::Utf8;

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;
using testing::ElementsAre;
using testing::HasSubstr;

// TEST_PACKAGES comes from the build; file names are appended to it after a "/", so it has to name
// the directory of the test packages.
const std::string kPackages = TEST_PACKAGES;

// Reads one header field straight from a package file, so that expected values do not come from
// the yum code under test. A failed rpm is only a non-fatal failure naming the file; whatever was
// printed is still returned.
std::string RpmQuery(const std::string& file, const std::string& format) {
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = "/usr/bin/rpm", .arguments = {"-qp", file, "--queryformat", format}, .capture_output = true});
  EXPECT_EQ(r.exit_status, 0) << file;
  return r.output;
}

class YumSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests that install real rpm
    // packages do not run outside the sandbox. An unset variable gives null, which fails here too.
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    ASSERT_FALSE(Standins::Install("yum").empty());
    calls_before_ = Standins::ReadTrace("yum").size();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Standins::kRoot + "/answers/yum", ignored);
    fs::remove(Standins::kRoot + "/bin/yum", ignored);
  }

  // The arguments of each yum call this test made.
  std::vector<Arguments> Calls() const {
    std::vector<Arguments> calls;
    std::vector<Standins::Call> trace = Standins::ReadTrace("yum");
    // With 7 calls in the trace at SetUp and 2 made by the test, this returns entries 7 and 8.
    for (size_t i = calls_before_; i < trace.size(); ++i) calls.push_back(trace[i].arguments);
    return calls;
  }
  // The answer of this test's `n`-th yum call.
  void Answer(int n, const std::string& output) {
    // SetAnswer numbers calls over the whole trace, starting at 1: after 7 earlier calls, this
    // test's call 1 is call 8.
    Standins::SetAnswer("yum", {.output = output}, static_cast<int>(calls_before_) + n);
  }

  size_t calls_before_ = 0;
};

TEST_F(YumSandbox, InfoOfAPackageNameAsDnfPrintsIt) {
  const std::string file = kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm";
  Standins::MakeYumRepository({file, kPackages + "/fixture-epoch-3.1-1.noarch.rpm"});
  auto package = CreatePackageYUM("fixture-attributes", kYumSpecName);
  EXPECT_EQ(Utf8(package->Attribute(NAME)), "fixture-attributes");
  // No cache yet: the cache-only run finds nothing, the plain one answers.
  EXPECT_THAT(Calls(), ElementsAre(Arguments{"-C", "info", "fixture-attributes"},
                                   Arguments{"info", "fixture-attributes"}));
  EXPECT_EQ(Utf8(package->Attribute(SUMMARY)), RpmQuery(file, "%{SUMMARY}"));
  std::string description = RpmQuery(file, "%{DESCRIPTION}");
  // The package holds its description with line breaks, while the yum code joins continuation
  // lines with blanks; both sides need the same form to compare.
  std::replace(description.begin(), description.end(), '\n', ' ');
  EXPECT_EQ(Utf8(package->Attribute(DESCRIPTION)), description);
  EXPECT_EQ(Utf8(package->Attribute(VERSION)), "1.4.2");
  EXPECT_EQ(Utf8(package->Attribute(RELEASE)), "7.el7");
  EXPECT_EQ(Utf8(package->GetFullName()), "fixture-attributes-1.4.2-7.el7");
  // dnf gives an available package's size as its download size, to one
  // decimal of its unit.
  EXPECT_NEAR(static_cast<double>(package->GetSize()), static_cast<double>(fs::file_size(file)), 0.05 * 1024);
  EXPECT_EQ(package->GetInstallArgument(), "fixture-attributes");
  EXPECT_EQ(Calls().size(), 2u);  // every answer so far came from the first runs

  // dnf prints no vendor: one more run (cache only, which now answers),
  // after which the empty vendor is remembered; the values it read again
  // replaced the stored ones instead of doubling them.
  EXPECT_EQ(Utf8(package->Attribute(VENDOR)), "");
  EXPECT_EQ(Utf8(package->Attribute(VENDOR)), "");
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls().back(), (Arguments{"-C", "info", "fixture-attributes"}));
  EXPECT_EQ(Utf8(package->Attribute(VERSION)), "1.4.2");
  EXPECT_EQ(Utf8(package->Attribute(DESCRIPTION)), description);
}

// The cache exists before the first question, so the plain run is not needed. Asking for the
// vendor first matters: that run stores all the fields and the vendor's absence together, whereas
// asking for it after other fields costs one more run, as the test above shows.
TEST_F(YumSandbox, CacheOnlyOnceTheCacheIsMade) {
  Standins::MakeYumRepository({kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm"});
  Standins::MakeYumCache();
  auto package = CreatePackageYUM("fixture-attributes", kYumSpecName);
  EXPECT_EQ(Utf8(package->Attribute(VENDOR)), "");  // vendor first: one run answers everything
  EXPECT_EQ(Utf8(package->Attribute(RELEASE)), "7.el7");
  EXPECT_GT(package->GetSize(), 0u);
  EXPECT_THAT(Calls(), ElementsAre(Arguments{"-C", "info", "fixture-attributes"}));
}

TEST_F(YumSandbox, InstalledPackageWithANewerOneAvailable) {
  // The old version has to be in the rpm database for yum to print an installed section before the
  // available one. Debian's rpm refuses to install packages directly unless --force-debian is
  // given.
  LinuxEx::RunProgramResult installed = LinuxEx::RunProgram(
      {.executable = "/usr/bin/rpm",
       .arguments = {"-i", "--nodeps", "--force-debian", kPackages + "/fixture-upgrade-1.0-1.noarch.rpm"},
       .capture_output = true,
       .error_into_output = true});
  ASSERT_EQ(installed.exit_status, 0) << installed.output;
  Standins::MakeYumRepository({kPackages + "/fixture-upgrade-2.0-1.noarch.rpm"});
  Standins::MakeYumCache();
  auto package = CreatePackageYUM("fixture-upgrade", kYumSpecName);
  EXPECT_EQ(Utf8(package->Attribute(VERSION)), "1.0");  // the installed section comes first
  // Version and summary must both come from the 1.0 section; a 2.0 in either would mean the
  // sections were mixed.
  EXPECT_EQ(Utf8(package->Attribute(SUMMARY)), "fixture-upgrade 1.0 for the repository tests");
  EXPECT_EQ(Calls().size(), 1u);
  // Takes the package out of the rpm database again for the tests that follow. The checks above
  // are EXPECTs, so a failed one still reaches this line.
  LinuxEx::RunProgram({.executable = "/usr/bin/rpm", .arguments = {"-e", "--nodeps", "fixture-upgrade"}});
}

TEST_F(YumSandbox, CapabilityResolvesToThePackageWithItsEpoch) {
  Standins::MakeYumRepository({kPackages + "/fixture-epoch-3.1-1.noarch.rpm",
                               kPackages + "/fixture-attributes-1.4.2-7.el7.noarch.rpm"});
  Standins::MakeYumCache();
  SetupLogCapture log;
  auto package = CreatePackageYUM("fixture-capability", kYumSpecCapability);
  // The provider's full name (epoch included) finds its info; the name
  // that info prints is what yum is given to install.
  EXPECT_EQ(package->GetInstallArgument(), "fixture-epoch");
  EXPECT_EQ(Utf8(package->Attribute(VERSION)), "3.1");
  EXPECT_EQ(Utf8(package->Attribute(NAME)), "fixture-epoch");
  EXPECT_THAT(Calls(), ElementsAre(Arguments{"-q", "-C", "whatprovides", "fixture-capability"},
                                   Arguments{"-C", "info", "fixture-epoch-2:3.1-1.noarch"}));
  EXPECT_THAT(log.Text(), HasSubstr("Resolved package that provides (fixture-capability), the name is "
                                    "fixture-epoch-2:3.1-1.noarch "));

  // A capability nothing provides stays unresolved and is asked again.
  auto missing = CreatePackageYUM("fixture-nothing", kYumSpecCapability);
  EXPECT_EQ(missing->GetInstallArgument(), "");
  EXPECT_EQ(missing->GetInstallArgument(), "");
  // Two calls belong to the resolved package above, the other four to the two reads of the missing
  // one: a failed lookup is not remembered.
  EXPECT_EQ(Calls().size(), 2u + 4u);
}

// The error block holds a line starting "14:", which looks like the epoch prefix of "1:make-...".
// The parser must pass over it and take the first provider, 24.el7, not the older 23.el7 listed
// after it.
TEST_F(YumSandbox, WhatProvidesAfterAMirrorErrorBlock) {
  Answer(1,
         "Could not retrieve mirrorlist http://mirrorlist.centos.org/?release=7&arch=x86_64&repo=os error was\n"
         "14: PYCURL ERROR 6 - \"Couldn't resolve host 'mirrorlist.centos.org'\"\n"
         "1:make-3.82-24.el7.x86_64 : A GNU tool which simplifies the build process for users\n"
         "Repo        : base\n"
         "Matched from:\n"
         "Provides    : make = 1:3.82-24.el7\n"
         "\n"
         "1:make-3.82-23.el7.x86_64 : An older build\n"
         "Repo        : updates\n"
         "\n");
  Answer(2,
         "Available Packages\n"
         "Name        : make\n"
         "Arch        : x86_64\n"
         "Epoch       : 1\n"
         "Version     : 3.82\n"
         "Release     : 24.el7\n"
         "Size        : 421 k\n"
         "Repo        : base/7/x86_64\n"
         "Summary     : A GNU tool which simplifies the build process for users\n"
         "Description : A GNU tool for controlling the generation of executables and other\n"
         "            : non-source files of a program from the program's source files.\n"
         "\n");
  auto package = CreatePackageYUM("/usr/bin/make", kYumSpecCapability);
  EXPECT_EQ(package->GetInstallArgument(), "make");
  // "421 k" is 421 * 1024 = 431104 bytes.
  EXPECT_EQ(package->GetSize(), 421u * 1024);
  EXPECT_EQ(Utf8(package->Attribute(DESCRIPTION)),
            "A GNU tool for controlling the generation of executables and other "
            "non-source files of a program from the program's source files.");
  // Both scripted answers are usable, so neither query falls back to a run without -C. The
  // provider's name goes to info unchanged, epoch in front.
  EXPECT_THAT(Calls(), ElementsAre(Arguments{"-q", "-C", "whatprovides", "/usr/bin/make"},
                                   Arguments{"-C", "info", "1:make-3.82-24.el7.x86_64"}));
}

// Each case feeds one transcript and reads four fields from it. A field the transcript lacks must
// come back as 0 or an empty string, so the expected values also show what was not picked up: in
// the two-section case, 36 k gives 36864 and the 16 M of the second section must not appear.
TEST_F(YumSandbox, InfoTranscripts) {
  struct Case {
    const char* what;
    std::string output;
    uint64_t size;
    std::string summary, description, version;
  } cases[] = {
      {"a size in M with a decimal",
       "Available Packages\nName        : gcc\nVersion     : 4.8.5\nSize        : 1.5 M\n"
       "Summary     : Various compilers\n",
       1572864, "Various compilers", "", "4.8.5"},
      {"an architecture line ends the description; what continues after it is ignored",
       "Available Packages\nName        : gcc\nDescription : The gcc package contains the GNU Compiler Collection.\n"
       "Arch        : x86_64\n            : You'll need this package in order to compile C code.\n"
       "Summary     : Various compilers\n",
       0, "Various compilers", "The gcc package contains the GNU Compiler Collection.", ""},
      {"a description over three lines joins with single blanks",
       "Loaded plugins: fastestmirror\nAvailable Packages\nName        : gcc\n"
       "Description : one\n            : two\n            : three\nVersion     : 4.8.5\n",
       0, "", "one two three", "4.8.5"},
      {"only the first of two sections is read",
       "Installed Packages\nName        : gcc\nVersion     : 4.8.2\nSize        : 36 k\n"
       "Available Packages\nName        : gcc\nVersion     : 4.8.5\nSize        : 16 M\n",
       36864, "", "", "4.8.2"},
      {"a header with nothing after it", "Available Packages\n", 0, "", "", ""},
      {"no header at all", "Error: No matching Packages to list\n", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No call number is given, unlike in Answer(): fields missing from a transcript can cause
    // further runs, and their number is not what this test checks.
    Standins::SetAnswer("yum", {.output = c.output});
    // A new package for each case, since one that has been read keeps its stored values.
    auto package = CreatePackageYUM("gcc", kYumSpecName);
    EXPECT_EQ(package->GetSize(), c.size);
    EXPECT_EQ(Utf8(package->Attribute(SUMMARY)), c.summary);
    EXPECT_EQ(Utf8(package->Attribute(DESCRIPTION)), c.description);
    EXPECT_EQ(Utf8(package->Attribute(VERSION)), c.version);
  }
}

// PATH is one empty directory while the test runs: no yum, whatever the
// machine or an earlier test put on the real one.
class YumMissing : public testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset PATH, and a std::string must not be assigned from null;
    // saved_ then stays empty.
    if (const char* path = std::getenv("PATH")) saved_ = path;
    empty_ = testing::TempDir() + "no_yum_XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
    // buffer, and empty_ then holds the real path for setenv and TearDown.
    ASSERT_NE(::mkdtemp(empty_.data()), nullptr);
    ::setenv("PATH", empty_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_.c_str(), 1);
    std::error_code ignored;
    // Removes the directory only if it is still empty, which holds because the test puts nothing
    // in it.
    fs::remove(empty_, ignored);
  }

 private:
  std::string saved_, empty_;
};

TEST_F(YumMissing, TheSpecStaysTheInstallArgument) {
  // If a yum were still found, the checks below would test something else, so the test stops here.
  ASSERT_TRUE(LinuxEx::ResolveProgramPath("yum").empty());
  SetupLogCapture log;
  auto package = CreatePackageYUM("gcc", kYumSpecName);
  // For a package name the spec itself is good enough to install by. An unresolved capability
  // differs: its install argument is empty, as the sandbox test above expects.
  EXPECT_EQ(package->GetInstallArgument(), "gcc");
  EXPECT_EQ(package->GetSize(), 0u);
  EXPECT_EQ(Utf8(package->Attribute(VERSION)), "");
  // A program that cannot be started counts as a failed run, so the cache-only form is followed by
  // the plain one and both leave a message.
  EXPECT_THAT(log.Messages(), testing::Contains("POpen('yum' '-C' 'info' 'gcc') - failed!"));
  EXPECT_THAT(log.Messages(), testing::Contains("POpen('yum' 'info' 'gcc') - failed!"));
}

}  // namespace
