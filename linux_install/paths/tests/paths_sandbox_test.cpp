// Installed products under /usr/lib/Corvane, made inside the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBrand = "/usr/lib/Corvane";

// Puts a one-line script at <brand>/<product>/uninstall/uninstall. The stream is a temporary that
// closes at the end of its statement, so the content is written before the mode changes.
void MakeUninstallScript(const std::string& product, fs::perms mode) {
  fs::create_directories(kBrand + "/" + product + "/uninstall");
  std::string script = kBrand + "/" + product + "/uninstall/uninstall";
  std::ofstream(script) << "#!/bin/sh\n";
  fs::permissions(script, mode);
}

// The brand directory's entries in the order it lists them.
std::vector<std::string> ListingOrder() {
  // The names come unfiltered, "." and ".." included, and the list is empty when the directory
  // cannot be opened.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(kBrand.c_str())) {
    while (dirent* entry = ::readdir(dir)) names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// One run of the probe as read back from its output; complete stays true unless the probe printed
// its "scan=incomplete" line.
struct Scan {
  std::vector<std::string> dirs;
  bool complete = true;
};

// Runs the probe as the current user or, through setpriv, as nobody, because root may list any
// directory and would never meet one it has to skip.
Scan ProbeUninstallDirs(bool as_nobody) {
  std::vector<std::string> arguments = {PATHS_PROBE};
  // Inserted in front, so the probe's path stays last: setpriv reads its own options first and
  // then starts that program without root's user, group or supplementary groups.
  if (as_nobody)
    arguments.insert(arguments.begin(), {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups"});
  LinuxEx::RunProgramResult r = LinuxEx::RunProgram(
      {.executable = as_nobody ? "setpriv" : PATHS_PROBE,
       .arguments = as_nobody ? arguments : std::vector<std::string>{},
       .capture_output = true,
       .capture_error = true});
  EXPECT_EQ(r.exit_status, 0) << r.error_output;
  Scan scan;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    // "uninstall=" is 10 characters long, so substr(10) leaves the bare path.
    if (line.rfind("uninstall=", 0) == 0) scan.dirs.push_back(line.substr(10));
    if (line == "scan=incomplete") scan.complete = false;
  }
  return scan;
}

TEST(InstallPathsSandboxTest, InstalledUninstallDirectories) {
  ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
  const fs::perms executable = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
  // No brand directory at all: nothing, and no failure.
  Scan empty = ProbeUninstallDirs(false);
  EXPECT_THAT(empty.dirs, testing::IsEmpty());
  EXPECT_TRUE(empty.complete);

  // Locked in the middle, so some product is listed after it whatever order
  // the file system lists them in.
  for (const char* product : {"Alpha", "Beta", "Locked", "Gamma", "Delta"})
    MakeUninstallScript(product, executable);
  // With no execute bit set, even root cannot execute this script, so both scans must leave the
  // product out.
  MakeUninstallScript("NotExecutable", fs::perms::owner_read | fs::perms::owner_write);
  MakeUninstallScript(".Hidden", executable);
  // Here "uninstall" is itself an executable file rather than a directory, so no
  // uninstall/uninstall can exist beneath it.
  fs::create_directories(kBrand + "/PlainFile");
  std::ofstream(kBrand + "/PlainFile/uninstall") << "#!/bin/sh\n";
  fs::permissions(kBrand + "/PlainFile/uninstall", executable);
  std::ofstream(kBrand + "/NotADirectory") << "x";
  // Mode 0700 lets the owner in and shuts nobody out of listing or entering the directory.
  fs::permissions(kBrand + "/Locked", fs::perms::owner_all);

  std::vector<std::string> as_root, as_nobody;
  bool found_after_locked = false, past_locked = false;
  // The scan reports products in listing order, so the expected lists are built by walking the
  // same listing. Names other than the five real products, .Hidden among them, are expected in
  // neither list.
  for (const std::string& name : ListingOrder()) {
    if (name == "Locked") past_locked = true;
    if (name == "Locked" || name == "Alpha" || name == "Beta" || name == "Gamma" || name == "Delta") {
      as_root.push_back(kBrand + "/" + name + "/uninstall");
      if (name != "Locked") {
        as_nobody.push_back(kBrand + "/" + name + "/uninstall");
        found_after_locked |= past_locked;
      }
    }
  }
  // Without a product after Locked, a scan that stopped at the locked directory would give the
  // same list as one that went on.
  ASSERT_TRUE(found_after_locked) << "the fixture needs a product listed after the locked one";
  Scan by_root = ProbeUninstallDirs(false);
  EXPECT_EQ(by_root.dirs, as_root);
  EXPECT_TRUE(by_root.complete);
  // A product directory nobody may not list is passed over, the later ones
  // are still found, and the scan says it missed one.
  Scan by_nobody = ProbeUninstallDirs(true);
  EXPECT_EQ(by_nobody.dirs, as_nobody);
  EXPECT_FALSE(by_nobody.complete);
}

}  // namespace
