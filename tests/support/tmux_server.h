// A private tmux server for tests that drive a full-screen program: one
// session of a fixed size runs the program, keys go in with send-keys and
// the screen comes back as text with capture-pane. The server's socket lives
// in a directory the test owns, and the server is killed when the object
// goes, so nothing is left behind and parallel test runs never meet.
//
//   TestSupport::TmuxServer tmux(scratch_dir);
//   ASSERT_TRUE(tmux.Start(program + " --flag", 80, 24));
//   ASSERT_TRUE(tmux.WaitForScreen("Welcome")) << tmux.Screen();
//   tmux.SendKeys({"Tab", "Enter"});
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/linex/run_program.h"

namespace TestSupport {

class TmuxServer {
 public:
  // `socket_dir` must outlive the server; `name` only helps a reader of the
  // process list.
  explicit TmuxServer(std::string socket_dir, const std::string& name = "corvane-test")
      : socket_(name + "-" + std::to_string(::getpid()) + "-" + std::to_string(NextId())),
        socket_dir_(std::move(socket_dir)) {}
  ~TmuxServer() { Run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Any tmux command against this server.
  LinuxEx::RunProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-L", socket_, "-f", "/dev/null"});
    return LinuxEx::RunProgram({.executable = "tmux",
                                .arguments = std::move(arguments),
                                .environment = {"TMUX_TMPDIR=" + socket_dir_, "TMUX"},
                                .capture_output = true,
                                .capture_error = true});
  }

  // Runs `command` (a shell line) in a new detached session of `width` by
  // `height` cells; `environment` entries ("NAME=value") are set for it.
  bool Start(const std::string& command, int width = 80, int height = 24,
             const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments = {"new-session", "-d", "-s", session_,
                                          "-x", std::to_string(width), "-y",
                                          std::to_string(height)};
    for (const std::string& entry : environment) {
      arguments.push_back("-e");
      arguments.push_back(entry);
    }
    arguments.push_back(command);
    return Run(std::move(arguments)).exit_status == 0;
  }

  // Key names as tmux spells them ("Enter", "Tab", "BTab", "F12", "Space")
  // or literal text.
  bool SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"send-keys", "-t", session_};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return Run(std::move(arguments)).exit_status == 0;
  }

  // The visible screen, one line per row.
  std::string Screen() { return Run({"capture-pane", "-p", "-t", session_}).output; }

  // Polls the screen until `text` shows (or a generous limit passes).
  bool WaitForScreen(const std::string& text) {
    return Poll([&] { return Screen().find(text) != std::string::npos; });
  }

  // Polls until the session's program has ended.
  bool WaitForExit() {
    return Poll([&] { return Run({"has-session", "-t", session_}).exit_status != 0; });
  }

  // Polls `done` about every 50 ms until it holds. The limit only ends a
  // wait for something that never comes: a busy machine is slow, not wrong.
  template <typename Predicate>
  static bool Poll(Predicate done, std::chrono::seconds limit = std::chrono::minutes(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

 private:
  static int NextId() {
    static std::atomic<int> next{0};
    return next++;
  }

  std::string socket_;
  std::string socket_dir_;
  std::string session_ = "main";
};

}  // namespace TestSupport
