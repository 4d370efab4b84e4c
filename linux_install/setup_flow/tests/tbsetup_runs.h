// Runs of the installer program from the sandbox tests: on the console,
// with its output captured, or on a full screen inside tmux; the setup
// log's messages; a scratch directory for copies of the program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "tests/support/file_text.h"
#include "tests/support/tmux_server.h"

namespace TbsetupRuns {

inline const std::string kLog = "/var/log/tallowbox-setup.log";
inline const std::vector<std::string> kAsNobody = {"setpriv", "--reuid", "nobody",
                                                   "--regid", "nogroup", "--clear-groups"};

struct Run {
  std::vector<std::string> arguments;
  bool as_nobody = false;
  std::vector<std::string> environment = {};
  std::string program = TBSETUP;
  // Standard error into the captured output, to see the order of both.
  bool merge_error = false;
  // On the full screen: started in a session of its own (setsid), so that
  // no hang-up signal reaches it when its terminal goes, only the end of
  // the terminal's input.
  bool own_session = false;
};

inline LinuxEx::RunProgramResult Start(const Run& run) {
  std::vector<std::string> words = run.as_nobody ? kAsNobody : std::vector<std::string>{};
  words.push_back(run.program);
  words.insert(words.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> environment = run.environment;
  // Assertions of the resource layer stay out of the exact outputs.
  environment.push_back("CORVANE_SAFE_ASSERT=0");
  return LinuxEx::RunProgram({.executable = words[0],
                              .arguments = {words.begin() + 1, words.end()},
                              .environment = environment,
                              .capture_output = true,
                              .capture_error = !run.merge_error,
                              .error_into_output = run.merge_error});
}

// The log's lines without their time stamps.
inline std::vector<std::string> LogMessages() {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4}:)");
  std::vector<std::string> messages;
  std::istringstream in(TestSupport::ReadFileText(kLog));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, stamp)) messages.push_back(line.substr(m.length()));
  }
  return messages;
}

// A scratch directory of the test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    path_ = testing::TempDir() + "tbsetup_XXXXXX";
    if (!::mkdtemp(path_.data())) ADD_FAILURE() << "mkdtemp";
    ::chmod(path_.c_str(), 0755);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }
  // A copy of the installer under another name, with `data_file` (when
  // given) beside it as its resource archive.
  std::string Copy(const std::string& name, const std::string& data_file = "") const {
    std::filesystem::copy_file(TBSETUP, *this / name);
    if (!data_file.empty()) {
      std::string dat = *this / std::filesystem::path(name).stem().string() + ".dat";
      std::filesystem::copy_file(data_file, dat);
      ::chmod(dat.c_str(), 0644);
    }
    return *this / name;
  }

 private:
  std::string path_;
};

// A run on the full screen inside tmux; the program's pid is the shell's,
// which execs it, and its status lands in a file when it ends.
class ScreenRun {
 public:
  ScreenRun(const Scratch& scratch, const Run& run)
      : scratch_(scratch), tmux_(scratch.Path(), "tbsetup-test") {
    // Escaped: the pid is the inner shell's, which becomes the program.
    std::string line = "echo \\$\\$ > " + scratch_ / "pid" + "; exec";
    // The shell is no group leader, so setsid makes the session in place.
    if (run.own_session) line += " setsid";
    for (const std::string& word : run.as_nobody ? kAsNobody : std::vector<std::string>{})
      line += " " + word;
    line += " " + run.program;
    for (const std::string& word : run.arguments) line += " '" + word + "'";
    std::vector<std::string> environment = run.environment;
    environment.push_back("CORVANE_SAFE_ASSERT=0");
    started_ = tmux_.Start("sh -c \"" + line + "\"; echo status=$? > " + scratch_ / "status" +
                               "; echo screen-restored; sleep 60",
                           80, 24, environment);
  }
  bool Started() const { return started_; }
  TestSupport::TmuxServer& Tmux() { return tmux_; }
  std::string Pid() {
    TestSupport::TmuxServer::Poll([&] { return std::filesystem::exists(scratch_ / "pid"); });
    std::string pid = TestSupport::ReadFileText(scratch_ / "pid");
    return pid.substr(0, pid.find('\n'));
  }
  // The status the program ended with, once it has.
  std::string Status() {
    TestSupport::TmuxServer::Poll([&] { return std::filesystem::exists(scratch_ / "status"); });
    tmux_.WaitForScreen("screen-restored");
    return TestSupport::ReadFileText(scratch_ / "status");
  }
  // The terminal goes away, as when a session drops: the server goes, and
  // with it the terminal's other side.
  void CloseTerminal() { tmux_.Run({"kill-server"}); }
  // Enter on the box, then the status the program ended with.
  std::string Dismiss() {
    tmux_.SendKeys({"Enter"});
    return Status();
  }

 private:
  const Scratch& scratch_;
  TestSupport::TmuxServer tmux_;
  bool started_ = false;
};

// A run in the background: a shell of its own session starts the program,
// notes its pid, and once it ends its status beside its output.
class BackgroundRun {
 public:
  struct Result {
    int status = -1;
    std::string output;
    std::string error_output;
  };

  BackgroundRun(const Scratch& scratch, const Run& run) : scratch_(scratch) {
    std::vector<std::string> arguments = {
        "-c", "\"$@\" >\"$0/out\" 2>\"$0/err\" & echo $! >\"$0/pid.new\"; mv \"$0/pid.new\" \"$0/pid\"; "
        "wait $!; echo $? >\"$0/status.new\"; mv \"$0/status.new\" \"$0/status\"",
        scratch.Path(), run.program};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    std::vector<std::string> environment = run.environment;
    environment.push_back("CORVANE_SAFE_ASSERT=0");
    started_ = LinuxEx::RunProgram({.executable = "/bin/sh",
                                    .arguments = arguments,
                                    .environment = environment,
                                    .detach = true})
                   .Started();
  }
  bool Started() const { return started_; }
  // The program's pid, once the shell has noted it.
  std::string Pid() {
    TestSupport::TmuxServer::Poll([&] { return std::filesystem::exists(scratch_ / "pid"); });
    std::string pid = TestSupport::ReadFileText(scratch_ / "pid");
    return pid.substr(0, pid.find('\n'));
  }
  // Waits for the end of the run (a whole install under load included).
  Result Wait() {
    TestSupport::TmuxServer::Poll([&] { return std::filesystem::exists(scratch_ / "status"); },
                                  std::chrono::minutes(8));
    Result result;
    const std::string status = TestSupport::ReadFileText(scratch_ / "status");
    if (!status.empty()) result.status = std::stoi(status);
    result.output = TestSupport::ReadFileText(scratch_ / "out");
    result.error_output = TestSupport::ReadFileText(scratch_ / "err");
    return result;
  }

 private:
  const Scratch& scratch_;
  bool started_ = false;
};

}  // namespace TbsetupRuns
