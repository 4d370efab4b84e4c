// The world of the registration tests, inside the sandbox only: a copy of
// the registration harness with a resource archive beside it whose CA
// bundle is the test CA (the account check's trust), the registry's HTTP
// client options trusting the same CA (the registration server client's),
// the stand-ins of the registration tool, the scripting shell and the
// desktop browser, and the setup log and /etc/Corvane as the harness left
// them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "enterprise/common/settings/settings.h"
#include "enterprise/installer/url_opener/url_opener.h"
#include "enterprise/tools/register_agent/registration_rest_api/tests/registration_server.h"
#include "tests/peers/peers.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace RegistrationTest {

namespace fs = std::filesystem;

inline constexpr const char* kToolPath = "/usr/lib/Corvane/RegisterAgentTool/RegisterAgent";
inline constexpr const char* kShellPath = "/usr/sbin/corvpsh";
inline constexpr const char* kSetupLog = "/var/log/tallowbox-setup.log";

struct HarnessRun {
  int exit_status = -1;
  std::string output;
  std::string error_output;
  std::map<std::string, std::string> result;
};

inline std::map<std::string, std::string> ReadResult(const std::string& path) {
  std::map<std::string, std::string> result;
  std::istringstream lines(Peers::ReadWholeFile(path));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return result;
}

// The suite's world: one test CA, one harness copy; each test starts with
// fresh stand-ins, registry and log.
class RegistrationSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new Peers::World();
    harness_dir_ = new Peers::ScratchDir("/var/tmp");
    const std::string harness = harness_dir_->File("registration_harness");
    fs::copy_file(REGISTRATION_HARNESS, harness);
    // The archive that the harness copy reads as its own: the CA bundle of
    // the certificate set is the test CA.
    const std::string source = harness_dir_->File("archive");
    fs::create_directory(source);
    fs::copy_file(world_->Ca().CaFile(), source + "/cert_bundle.pem");
    LinuxEx::RunProgramResult zipped =
        LinuxEx::RunProgram({.executable = "/usr/bin/zip",
                             .arguments = {"-q", "-j", harness + ".dat", source + "/cert_bundle.pem"},
                             .capture_output = true,
                             .error_into_output = true});
    ASSERT_EQ(zipped.exit_status, 0) << zipped.output;
    ::chmod((harness + ".dat").c_str(), 0644);
  }
  static void TearDownTestSuite() {
    delete harness_dir_;
    delete world_;
    harness_dir_ = nullptr;
    world_ = nullptr;
  }

  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    fs::remove_all("/etc/Corvane");
    fs::remove(kSetupLog);
    for (const char* tool : {"RegisterAgent", "corvpsh", "xdg-open"}) {
      fs::remove_all(Standins::kRoot + "/answers/" + tool);
      fs::remove(Standins::PrivateTracePath(tool));
    }
    ASSERT_EQ(Standins::Install("RegisterAgent", kToolPath), kToolPath);
    ASSERT_EQ(Standins::Install("corvpsh", kShellPath), kShellPath);
    // The only browser there is: the stand-in.
    for (const std::string& directory : kWebPrograms.directories)
      for (const std::string& program : kWebPrograms.programs) fs::remove(directory + "/" + program);
    Standins::Install("xdg-open", "/usr/bin/xdg-open");
    // The registration server client trusts the test CA through the
    // registry's HTTP client options.
    Common::Error error;
    Settings::Initialize(error);
    ASSERT_FALSE(TrustInRegistry(world_->Ca().CaFile()).Failed());
    Settings::Deinitialize();
    etc_before_ = EtcDigest();
  }
  void TearDown() override { fs::remove_all("/etc/Corvane"); }

  // A server of the suite's world with a name of its own.
  static Peers::HttpsServer Server(const std::string& script) {
    static int count = 0;
    return world_->Server("server-" + std::to_string(++count), script);
  }

  static std::string HarnessPath() { return harness_dir_->File("registration_harness"); }
  static std::string ResultPath() { return harness_dir_->File("result"); }

  // The harness with `arguments`, short pauses and time-outs, on the console.
  static HarnessRun Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    fs::remove(ResultPath());
    std::vector<std::string> argv = {"--result", ResultPath(), "--retry-pause-ms", "0", "--timeout-seconds", "5"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = {"LANG=C.UTF-8", "DISPLAY", "CORVANE_INJECTED_DATA"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    LinuxEx::RunProgramResult run = LinuxEx::RunProgram({.executable = HarnessPath(),
                                                         .arguments = argv,
                                                         .environment = variables,
                                                         .capture_output = true,
                                                         .capture_error = true});
    return {run.exit_status, run.output, run.error_output, ReadResult(ResultPath())};
  }

  // The shell line that runs the harness on a tmux screen.
  static std::string ScreenCommand(const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment = {}) {
    fs::remove(ResultPath());
    std::vector<std::string> words = {"env", "-u", "DISPLAY", "-u", "CORVANE_INJECTED_DATA", "LANG=C.UTF-8"};
    words.insert(words.end(), environment.begin(), environment.end());
    words.insert(words.end(), {HarnessPath(), "--result", ResultPath(), "--retry-pause-ms", "0", "--timeout-seconds", "5"});
    words.insert(words.end(), arguments.begin(), arguments.end());
    return "exec " + LinuxEx::ShellQuoteJoin(words);
  }

  static std::string SetupLogText() { return Peers::ReadWholeFile(kSetupLog); }

  // Every secret of the run stays out of the setup log.
  static void ExpectLogHoldsNone(const std::vector<std::string>& secrets) {
    const std::string log = SetupLogText();
    for (const std::string& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << "log holds " << secret;
  }

  // The digest of every file under /etc/Corvane.
  static std::string EtcDigest() {
    return LinuxEx::RunProgram({.executable = "/bin/sh",
                                .arguments = {"-c", "find /etc/Corvane -type f | sort | xargs -r sha256sum"},
                                .capture_output = true})
        .output;
  }
  void ExpectEtcUnchanged() const { EXPECT_EQ(EtcDigest(), etc_before_) << "files under /etc/Corvane changed"; }

  static inline Peers::World* world_ = nullptr;
  static inline Peers::ScratchDir* harness_dir_ = nullptr;
  std::string etc_before_;
};

}  // namespace RegistrationTest
