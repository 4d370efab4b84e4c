// The machine that whole setup runs work on inside the sandbox: the
// installer's runs, what rpm's private database and the product's
// uninstall record hold, what the agent's init scripts were asked, root's
// crontab, the stand-ins of the agent's own tools, and every path on the
// sandbox's overlays, to compare before and after.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/setup_flow/tests/tbsetup_runs.h"
#include "tests/standins/standins.h"
#include "tests/support/file_text.h"

namespace SetupMachine {

using LinuxEx::RunProgramResult;
using TbsetupRuns::LogMessages;
using TestSupport::ReadFileText;
using TestSupport::WriteFileText;
using Words = std::vector<std::string>;

inline const std::string kDemoBundle = std::string(CORVANE_BINARY_DIR) + "/rpmvault/rpmvault";
inline const std::string kFixtures = SETUP_FIXTURES;
inline const std::string kUninstallDir = "/usr/lib/Corvane/Quillstream/uninstall";
inline const std::string kUninstallScript = kUninstallDir + "/uninstall";
inline const std::string kUninstallXml = kUninstallDir + "/uninstall.xml";
inline const std::string kRpmDatabase = "/var/lib/Corvane/.rpmdb";
inline const std::string kServiceCalls = "/var/lib/Corvane/service_calls";
inline const std::string kLockFile = "/tmp/tallowbox_inst.lock";
inline const std::string kUserCronLine = "17 3 * * * /usr/bin/true # the user's own line";

// The bundle of a variant in the fixtures ("v1", "pre-fails", ...).
inline std::string FixtureBundle(const std::string& variant) {
  return kFixtures + "/" + variant + "/rpmvault";
}

inline RunProgramResult RunTool(const std::string& program, const Words& arguments) {
  return LinuxEx::RunProgram({.executable = program,
                              .arguments = arguments,
                              .capture_output = true,
                              .capture_error = true});
}

// An unattended install of `bundle` by `program`.
inline RunProgramResult Install(Words arguments, const std::string& bundle = kDemoBundle,
                                const std::string& program = TBSETUP,
                                const Words& environment = {}) {
  arguments.insert(arguments.begin(), {"--auto", "--packages-bundle", bundle});
  return TbsetupRuns::Start(
      {.arguments = arguments, .environment = environment, .program = program});
}

// The uninstall script the install left, with `arguments`.
inline RunProgramResult Uninstall(const Words& arguments, const Words& environment = {}) {
  std::vector<std::string> edits = environment;
  edits.push_back("CORVANE_SAFE_ASSERT=0");
  return LinuxEx::RunProgram({.executable = kUninstallScript,
                              .arguments = arguments,
                              .environment = edits,
                              .capture_output = true,
                              .capture_error = true});
}

inline std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The NAMEs in rpm's private database.
inline std::set<std::string> InstalledPackages() {
  if (!std::filesystem::exists(kRpmDatabase)) return {};
  return Lines(RunTool("rpm", {"-qa", "--dbpath", kRpmDatabase, "--qf", "%{NAME}\\n"}).output);
}

inline std::vector<std::string> AttributeValues(const std::string& element,
                                                const std::string& attribute) {
  const std::string text = ReadFileText(kUninstallXml);
  const std::regex pattern("<" + element + "\\b[^>]*\\b" + attribute + "=\"([^\"]*)\"");
  std::vector<std::string> values;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    values.push_back((*it)[1]);
  return values;
}

// The package names the uninstall record lists.
inline std::set<std::string> RecordedPackages() {
  std::vector<std::string> names = AttributeValues("package", "name");
  return {names.begin(), names.end()};
}

// The custom files the record lists, in its order.
inline std::vector<std::string> RecordedCustomFiles() {
  return AttributeValues("custom-file", "name");
}

inline bool XmlIsWellFormed(const std::string& path) {
  return RunTool("xmllint", {"--noout", path}).exit_status == 0;
}

// "<service> <action>" for every call the agent's init scripts got.
inline std::vector<std::string> ServiceCalls() {
  std::vector<std::string> calls;
  std::istringstream in(ReadFileText(kServiceCalls));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

inline std::string RootCrontab() { return RunTool("crontab", {"-l", "-u", "root"}).output; }

// Root's crontab with a line of its own and a scheduler section.
inline void SeedRootCrontab() {
  const std::string crontab =
      kUserCronLine + "\n" +
      "# Start of Corvane scheduler section. Please don't edit it manually.\n"
      "5 * * * * /usr/lib/Corvane/Common/schedwrapper 7 0\n"
      "# End of Corvane scheduler section.\n";
  RunProgramResult seeded = LinuxEx::RunProgram(
      {.executable = "crontab", .arguments = {"-u", "root", "-"}, .input = crontab});
  EXPECT_EQ(seeded.exit_status, 0);
}

// The agent's tools that an uninstall runs: the post-mount script in the
// product family directory and the registration tool.
inline void PlaceAgentTools() {
  Standins::Install("post_mount.py", "/usr/lib/Corvane/Quillstream/post_mount.py");
  Standins::Install("RegisterAgent", "/usr/lib/Corvane/RegisterAgentTool/RegisterAgent");
}

inline std::vector<Words> ToolCalls(const std::string& tool) {
  std::vector<Words> calls;
  for (const Standins::Call& call : Standins::ReadTrace(tool)) calls.push_back(call.arguments);
  return calls;
}

inline std::vector<Words> RegistrationToolCalls() {
  std::vector<Words> calls;
  for (const Standins::Call& call : Standins::ReadPrivateTrace("RegisterAgent"))
    calls.push_back(call.arguments);
  return calls;
}

// Every path on the sandbox's overlays, but for the test's own scratch and
// what a run is expected to leave: the setup log, the stand-ins' traces and
// answers, and the snapshot module's entries in the DKMS tree and its
// sources. The bundle's dkms package takes over /usr/sbin/dkms of a machine
// whose dkms rpm does not know, and its removal takes the file with it.
inline std::set<std::string> MachinePaths() {
  RunProgramResult found = RunTool(
      "find", {"/etc", "/usr", "/var", "/opt", "/root", "/home", "/srv", "/run", "/tmp", "-xdev"});
  static const std::regex expected(
      "^(/var/log/tallowbox-setup\\.log|/var/lib/corvane-standins(/.*)?|/var/lib/dkms(/.*)?|"
      "/usr/src/voltrap26-0\\.7\\.120(/.*)?|/usr/sbin/dkms|/tmp/tbsetup_.*)$");
  std::set<std::string> paths;
  for (const std::string& path : Lines(found.output))
    if (!std::regex_match(path, expected)) paths.insert(path);
  return paths;
}

// The paths in one set and not in the other, each marked "+" (new) or "-".
inline std::vector<std::string> ChangedPaths(const std::set<std::string>& before,
                                             const std::set<std::string>& after) {
  std::vector<std::string> changed;
  for (const std::string& path : after)
    if (before.count(path) == 0) changed.push_back("+" + path);
  for (const std::string& path : before)
    if (after.count(path) == 0) changed.push_back("-" + path);
  return changed;
}

// The running kernel's build tree, a copy of the module tests' fake one,
// and module tools that find the module: the module step then succeeds.
inline void PlaceModuleWorld() {
  const std::string build = "/lib/modules/" + RunTool("uname", {"-r"}).output;
  const std::string tree = build.substr(0, build.size() - 1) + "/build";
  if (!std::filesystem::exists(tree)) {
    std::filesystem::create_directories(tree);
    std::filesystem::copy(CORVANE_SOURCE_DIR "/linux_install/kernel_module/tests/fake_build_tree",
                          tree, std::filesystem::copy_options::recursive);
  }
  Standins::Install("generic", "modprobe");
  Standins::Install("generic", "depmod");
}

// /tmp, /var/tmp and /run as fresh file systems of this sandbox alone: the
// overlays there show what other programs of the machine do meanwhile,
// which would blur the comparison of the paths before and after a run.
inline void MakeScratchTreesPrivate() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& [dir, mode] :
       {std::pair{"/tmp", "mode=1777"}, std::pair{"/var/tmp", "mode=1777"},
        std::pair{"/run", "mode=0755"}})
    EXPECT_EQ(::mount("corvane-setup-scratch", dir, "tmpfs", 0, mode), 0) << dir;
  std::filesystem::create_directory("/run/lock");
  std::filesystem::permissions("/run/lock", std::filesystem::perms(01777));
}

// A fresh machine for each case: no product, no stand-in calls, no setup
// log, and what the module step needs.
class SetupRoad : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1");
    if (std::getenv("CORVANE_SETUP_ROADS") == nullptr)
      GTEST_SKIP() << "runs as a CTest entry of its own";
    // What an earlier case left, as the sandbox clears it at its start.
    for (const char* path : {"/etc/Corvane", "/usr/lib/Corvane", "/var/lib/Corvane",
                             "/var/log/Corvane", "/run/Corvane", "/tmp/tallowbox_inst.lock",
                             "/etc/init.d/corvane_agent", "/etc/init.d/corvane_zaf",
                             "/etc/init.d/corvane_rsm", "/etc/init.d/corvane_storageserver"})
      std::filesystem::remove_all(path);
    std::filesystem::remove(TbsetupRuns::kLog);
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc);
    std::filesystem::remove_all(Standins::kRoot + "/answers");
    std::filesystem::create_directories(Standins::kRoot + "/answers");
    MakeScratchTreesPrivate();
    PlaceModuleWorld();
  }
};

}  // namespace SetupMachine
