// The machine that whole setup runs work on inside the sandbox: the
// installer's runs, what rpm's private database and the product's
// uninstall record hold, what the agent's init scripts were asked, root's
// crontab, the stand-ins of the agent's own tools, and every path on the
// sandbox's overlays, to compare before and after.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// What the sandbox made of the machine, but for the test's own scratch and
// what a run is expected to leave (the setup log, the stand-ins' traces and
// answers, and rpm's default database in root's home, which Debian's rpm
// makes when the machine's DKMS asks it who owns the kernel): every path of
// the private /tmp and /run, and on the covered directories the paths it
// created (in an overlay's upper layer, not in the machine's directory
// beneath) and, marked " (removed)", those of the machine it removed
// (whiteouts, and what a directory made anew hides). What other programs
// of the machine do meanwhile shows through the overlays but is no change
// of the run.
inline std::set<std::string> MachinePaths() {
  namespace fs = std::filesystem;
  static const std::regex expected(
      "^(/var/log/tallowbox-setup\\.log|/var/lib/corvane-standins(/.*)?|/var/lib/corvane-sandbox|"
      "/root/\\.rpmdb(/.*)?|/tmp/tbsetup_.*)$");
  std::set<std::string> paths;
  auto note = [&](const std::string& path, bool removed) {
    if (!std::regex_match(path, expected)) paths.insert(removed ? path + " (removed)" : path);
  };
  for (const std::string& path : Lines(RunTool("find", {"/run", "/tmp", "-xdev"}).output)) note(path, false);

  const char* layers = std::getenv("CORVANE_SANDBOX_LAYERS");
  if (layers == nullptr) {
    ADD_FAILURE() << "the sandbox names no layers";
    return paths;
  }
  auto exists = [](const fs::path& path, struct stat* info = nullptr) {
    struct stat unused {};
    return ::lstat(path.c_str(), info != nullptr ? info : &unused) == 0;
  };
  for (const std::string name : {"etc", "usr", "var", "opt", "root", "home", "srv"}) {
    const fs::path upper = fs::path(layers) / name / "upper";
    const fs::path lower = fs::path(layers) / name / "lower";
    std::error_code error;
    for (fs::recursive_directory_iterator it(upper, error), end; !error && it != end; it.increment(error)) {
      const fs::path relative = it->path().lexically_relative(upper);
      const std::string machine = "/" + name + "/" + relative.string();
      struct stat info {};
      if (!exists(it->path(), &info)) continue;
      if (S_ISCHR(info.st_mode) && info.st_rdev == 0) {
        if (exists(lower / relative)) note(machine, true);
        continue;
      }
      if (!exists(lower / relative)) {
        note(machine, false);
        continue;
      }
      char opaque = 0;
      if (S_ISDIR(info.st_mode) && ::lgetxattr(it->path().c_str(), "trusted.overlay.opaque", &opaque, 1) == 1 &&
          opaque == 'y') {
        std::error_code ignored;
        for (const fs::directory_entry& hidden : fs::directory_iterator(lower / relative, ignored))
          if (!exists(it->path() / hidden.path().filename()))
            note(machine + "/" + hidden.path().filename().string(), true);
      }
    }
  }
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
  // The module's package takes it out of DKMS in a scriptlet, whose PATH is
  // rpm's own: there too depmod must not index the fake kernel's modules.
  Standins::Install("generic", "/usr/sbin/depmod");
}

// A fresh tmpfs on `dir`. The checkout and the build tree, where they lie
// under `dir`, are bound back in their place: the stand-ins, the fixtures
// and the installer itself stay where the tests name them.
inline void MountPrivateTree(const std::string& dir, const char* options) {
  namespace fs = std::filesystem;
  const fs::path covered = fs::weakly_canonical(dir);
  std::vector<std::pair<fs::path, int>> kept;
  for (const char* tree : {CORVANE_SOURCE_DIR, CORVANE_BINARY_DIR}) {
    const fs::path path = fs::weakly_canonical(tree);
    auto inside = [](const fs::path& inner, const fs::path& outer) {
      auto [end, unused] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
      return end == outer.end();
    };
    if (!inside(path, covered) ||
        std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return inside(path, k.first); }))
      continue;
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) kept.emplace_back(path, fd);
  }
  EXPECT_EQ(::mount("corvane-setup-scratch", dir.c_str(), "tmpfs", 0, options), 0) << dir;
  for (const auto& [path, fd] : kept) {
    // The directories on the way are new, and open to every user.
    for (fs::path step = path; step != covered; step = step.parent_path()) {
      fs::create_directories(step);
      if (step != path) fs::permissions(step, fs::perms(0755));
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(::mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << path;
    ::close(fd);
  }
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
    MountPrivateTree(dir, mode);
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
