// The result screen under tmux with the web console offered: the check box
// names the link the agent's tool shows (the stand-in at the tool's place),
// takes no tick without a display, and a tick opens the console once the
// user leaves the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/shell_quote.h"
#include "tests/standins/standins.h"
#include "tests/support/tmux_server.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

const std::string kTool = "/usr/lib/Corvane/Quillstream/ZafWebConsoleLink";

// The calls that open the console (the tool without arguments).
size_t ConsoleStarts() {
  size_t starts = 0;
  for (const Standins::Call& call : Standins::ReadTrace("ZafWebConsoleLink")) starts += call.arguments.empty();
  return starts;
}

class ResultScreen : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("CORVANE_IN_SANDBOX"), "1") << "runs only inside the sandbox";
    ASSERT_EQ(Standins::Install("ZafWebConsoleLink", kTool), kTool);
    Standins::SetAnswer("ZafWebConsoleLink", {.output = "https://console.example.com/agent\n"});
    std::string pattern = "/tmp/result_screen_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::unlink(kTool.c_str());
  }
  std::string dir_;
};

TEST_F(ResultScreen, TheWebConsoleCheckBox) {
  const char kLabel[] = "Open web console (https://console.example.com/agent)";
  // From "Exit" back to the box, a tick, forward to "Exit" again.
  const std::vector<std::string> kTickAndExit = {"BTab", "Space", "Tab", "Enter"};
  struct Case {
    const char* name;
    bool offered;
    const char* display;  // nullptr: no DISPLAY
    std::vector<std::string> keys;
    size_t starts;
  } cases[] = {
      {"ticked, then Exit", true, ":7", kTickAndExit, 1},
      {"left as it is", true, ":7", {"Enter"}, 0},
      {"no display: the box takes no tick", true, nullptr, kTickAndExit, 0},
      {"not offered", false, ":7", {"Enter"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Standins::kRoot + "/trace", std::ios::trunc).close();
    const std::string status_file = dir_ + "/status";
    fs::remove(status_file);
    const std::string environment =
        c.display ? "env -u SUDO_UID DISPLAY=" + std::string(c.display) : std::string("env -u SUDO_UID -u DISPLAY");
    TestSupport::TmuxServer tmux(dir_, "result-screen");
    ASSERT_TRUE(tmux.Start(environment + " " + LinuxEx::ShellQuote(INSTALL_RESULT_PROBE) +
                               (c.offered ? " --offer" : "") + " 2>/dev/null; echo $? > " +
                               LinuxEx::ShellQuote(status_file) + "; sleep 30",
                           80, 24, {"LANG=C.UTF-8"}));
    ASSERT_TRUE(tmux.WaitForScreen("Installation Completed")) << tmux.Screen();
    const std::string screen = tmux.Screen();
    if (c.offered) {
      EXPECT_THAT(screen, HasSubstr(kLabel));
    } else {
      EXPECT_THAT(screen, Not(HasSubstr("Open web console")));
    }
    tmux.SendKeys(c.keys);
    int status = -1;
    ASSERT_TRUE(TestSupport::TmuxServer::Poll([&] { return bool(std::ifstream(status_file) >> status); }))
        << tmux.Screen();
    EXPECT_EQ(status, 0);
    // The tool starts detached: wait for the start that is due, then a
    // while longer for one that is not.
    TestSupport::TmuxServer::Poll([&] { return ConsoleStarts() >= c.starts; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ConsoleStarts(), c.starts);
  }
}

}  // namespace
