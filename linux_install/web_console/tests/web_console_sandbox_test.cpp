// The web-console link through the agent's tool (a stand-in recording its
// calls): the link is what the tool prints when it succeeds and nothing
// otherwise; opening the console starts the tool as the user behind sudo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/run_program.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"
#include "linux_install/web_console/web_console.h"
#include "tests/standins/standins.h"

namespace {

using Standins::ReadTrace;
using testing::HasSubstr;
using Arguments = std::vector<std::string>;

const std::string kTool = "/usr/lib/Corvane/Quillstream/ZafWebConsoleLink";

// The calls of `tool` once there are `count` of them (the tool runs
// detached), or what there is after a while.
std::vector<Standins::Call> AwaitCalls(const std::string& tool, size_t count) {
  for (int i = 0; i < 200 && ReadTrace(tool).size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ReadTrace(tool);
}

class WebConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    ASSERT_EQ(Standins::Install("ZafWebConsoleLink", kTool), kTool);
    // Each case reads only its own calls.
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc).close();
  }
  void TearDown() override {
    ::unlink(kTool.c_str());
    ::unsetenv("SUDO_UID");
  }
  SetupLogCapture log_;
};

TEST_F(WebConsoleTest, TheLinkIsTheToolsOutputOnlyWhenItSucceeds) {
  struct Case {
    const char* name;
    int status;
    std::string link;
  } cases[] = {
      {"success", 0, "https://console.example.com/agent\n"},
      {"exit status 1 with an address printed", 1, ""},
  };
  for (const Case& c : cases) {
    Standins::SetAnswer("ZafWebConsoleLink",
                        {.output = "https://console.example.com/agent\n", .status = c.status});
    EXPECT_EQ(GetWebConsoleUrl(0, false), c.link) << c.name;
  }
  for (const Standins::Call& call : ReadTrace("ZafWebConsoleLink"))
    EXPECT_EQ(call.arguments, Arguments{"show_url"});
  EXPECT_THAT(log_.Text(), HasSubstr(":Cmd: '" + kTool +
                                     "' 'show_url'\n Result: 1\n Output: "
                                     "https://console.example.com/agent\n\n"));
  ::unlink(kTool.c_str());
  EXPECT_EQ(GetWebConsoleUrl(0, false), "");
  EXPECT_THAT(log_.Text(), HasSubstr(" Result: -1\n Output: \n"));
}

TEST_F(WebConsoleTest, ALocalConsoleWithAPortIsStoredBeforeItIsShown) {
  Standins::SetAnswer("ZafWebConsoleLink", {.output = "http://localhost:9877\n"});
  EXPECT_EQ(GetWebConsoleUrl(9877, false), "http://localhost:9877\n");
  EXPECT_EQ(GetWebConsoleUrl(9877, true), "http://localhost:9877\n");
  std::vector<Standins::Call> calls = ReadTrace("ZafWebConsoleLink");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].arguments, Arguments{"show_url"});
  EXPECT_EQ(calls[1].arguments, (Arguments{"save_url", "http://localhost:9877"}));
  EXPECT_EQ(calls[2].arguments, Arguments{"show_url"});
}

TEST_F(WebConsoleTest, OpeningRunsTheToolAsTheUserBehindSudo) {
  ASSERT_EQ(Standins::Install("sudo"), Standins::kRoot + "/bin/sudo");
  if (::getpwuid(1000) == nullptr) {
    ASSERT_EQ(LinuxEx::RunProgram({.executable = "useradd", .arguments = {"-u", "1000", "webuser"}})
                  .exit_status,
              0);
  }
  ::setenv("SUDO_UID", "1000", 1);
  OpenWebConsole();
  std::vector<Standins::Call> sudo = AwaitCalls("sudo", 1);
  ASSERT_EQ(sudo.size(), 1u);
  EXPECT_EQ(sudo[0].arguments, (Arguments{"-u", "#1000", kTool}));
  // sudo's stand-in went on to start the tool as that user.
  EXPECT_EQ(AwaitCalls("ZafWebConsoleLink", 1).size(), 1u);

  // Run by root itself: the tool directly.
  ::unsetenv("SUDO_UID");
  OpenWebConsole();
  std::vector<Standins::Call> tool = AwaitCalls("ZafWebConsoleLink", 2);
  ASSERT_EQ(tool.size(), 2u);
  EXPECT_EQ(tool[1].arguments, Arguments{});
  EXPECT_EQ(ReadTrace("sudo").size(), 1u);
}

}  // namespace
