// The upgrade tool's world inside the sandbox: the stand-in at the path the
// product installs its tool to, named by the registry value the client
// reads, and a fresh trace and scenario for each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/include/common/registry/helpers.h"
#include "core/linex/run_program.h"
#include "tests/standins/standins.h"
#include "tests/standins/upgrade_tool.h"

namespace UpgradeTest {

inline constexpr const char* kToolPath = "/usr/lib/Corvane/UpgradeTool/upgrade_tool";
inline constexpr const char16_t* kToolKey = u"Software\\Corvane\\UpgradeTool";
inline constexpr const char16_t* kToolValue = u"executable";

// Names `path` as the tool in the registry.
inline void SetToolLocation(const std::string& path) {
  ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, kToolKey, kToolValue,
                                Common::RegValueData(std::u16string(path.begin(), path.end())))
                   .Failed());
}

#ifdef UPGRADE_ERROR_PAYLOAD
// The Base64 chain that the payload writer makes of `records`
// ("0x123:text", the first record first).
inline std::string WrittenPayload(const std::vector<std::string>& records) {
  LinuxEx::RunProgramResult written =
      LinuxEx::RunProgram({.executable = UPGRADE_ERROR_PAYLOAD, .arguments = records, .capture_output = true});
  EXPECT_EQ(written.exit_status, 0);
  return written.output.substr(0, written.output.find('\n'));
}
#endif

// Polls `done` about every 20 ms for at most about 20 s.
inline bool PollFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Each test starts with the stand-in installed and named in the registry,
// no scenario, and an empty trace.
class UpgradeWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    std::filesystem::remove_all("/etc/Corvane");
    Standins::ClearUpgradeScenarios();
    std::filesystem::resize_file(Standins::kRoot + "/trace", 0);
    ASSERT_EQ(Standins::Install("upgrade_tool", kToolPath), kToolPath);
    SetToolLocation(kToolPath);
  }
  void TearDown() override {
    std::filesystem::remove_all("/etc/Corvane");
    Standins::ClearUpgradeScenarios();
  }

  // The arguments of each run of the tool, in order.
  static std::vector<std::vector<std::string>> ToolRuns() {
    std::vector<std::vector<std::string>> runs;
    for (const Standins::Call& call : Standins::ReadTrace("upgrade_tool")) runs.push_back(call.arguments);
    return runs;
  }
};

}  // namespace UpgradeTest
