// Runs dialog_driver for a test: on the console (its exact output and
// result), or on a tmux screen that the test reads and types into.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "core/linex/tests/linex_test_util.h"
#include "tests/support/tmux_server.h"

namespace DialogTest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The screen column of the character at byte `offset` of a captured row
// (every character there is one column wide).
inline size_t Column(const std::string& row, size_t offset) {
  size_t column = 0;
  for (size_t i = 0; i < offset && i < row.size(); ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++column;
  return column;
}

struct ConsoleRun {
  int exit_status = -1;
  std::string output;
  std::string error_output;
  std::string result;
};

// The scenario with the UI-active flag clear.
inline ConsoleRun RunOnConsole(const std::vector<std::string>& scenario) {
  LinexTest::TempDir dir;
  std::string result = dir.Path() + "/result";
  std::vector<std::string> arguments = {"--console", result};
  arguments.insert(arguments.end(), scenario.begin(), scenario.end());
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram({.executable = DIALOG_DRIVER,
                                                       .arguments = arguments,
                                                       .environment = {"LANG=C.UTF-8"},
                                                       .capture_output = true,
                                                       .capture_error = true});
  return {run.exit_status, run.output, run.error_output, ReadFile(result)};
}

// The scenario on a full screen of its own.
class DialogScreen {
 public:
  // `driver`: a copy of the driver, which carries another resource archive.
  explicit DialogScreen(std::string driver = DIALOG_DRIVER)
      : driver_(std::move(driver)), tmux_(dir_.Path(), "dialogs") {}

  bool Start(const std::vector<std::string>& scenario, int width = 80, int height = 24,
             const std::vector<std::string>& environment = {}) {
    std::string command = LinuxEx::ShellQuote(driver_) + " " + LinuxEx::ShellQuote(Result());
    for (const std::string& word : scenario) {
      command += ' ';
      command += LinuxEx::ShellQuote(word);
    }
    std::vector<std::string> variables = {"LANG=C.UTF-8"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return tmux_.Start(command, width, height, variables);
  }
  bool WaitFor(const std::string& text) { return tmux_.WaitForScreen(text); }
  // Polls until `text` has left the screen.
  bool WaitForGone(const std::string& text) {
    return TestSupport::TmuxServer::Poll([&] { return Screen().find(text) == std::string::npos; });
  }
  std::string Screen() { return tmux_.Screen(); }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(Screen());
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
  }
  bool Keys(const std::vector<std::string>& keys) { return tmux_.SendKeys(keys); }
  // The driver's process id, once a scenario that notes it has begun.
  int DriverPid() {
    const std::string path = Result() + ".pid";
    TestSupport::TmuxServer::Poll([&] { return ::access(path.c_str(), F_OK) == 0; });
    const std::string pid = ReadFile(path);
    return pid.empty() ? -1 : std::stoi(pid);
  }
  // The terminal goes away under the driver, as when a session drops: the
  // server goes, and with it the terminal's other side.
  void CloseTerminal() { tmux_.Run({"kill-server"}); }
  // Lets the driver past its step `n`.
  void Step(int n) { std::ofstream(Result() + ".step" + std::to_string(n)) << ""; }
  // The driver's result once it has ended ("" when it does not end).
  std::string Finish() {
    if (!tmux_.WaitForExit()) return "";
    TestSupport::TmuxServer::Poll([&] { return ::access(Result().c_str(), F_OK) == 0; });
    return ReadFile(Result());
  }

 private:
  std::string Result() const { return dir_.Path() + "/result"; }

  std::string driver_;
  LinexTest::TempDir dir_;
  TestSupport::TmuxServer tmux_;
};

}  // namespace DialogTest
