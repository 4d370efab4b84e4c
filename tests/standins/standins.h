// The stand-in tools from a C++ test inside the sandbox: put a stand-in in
// place of a tool, tell it how to answer, and read back how it was called.
//
//   Standins::Install("generic", "yum");                  // yum on PATH
//   Standins::Install("generic", "/usr/sbin/weak-modules");
//   Standins::SetAnswer("yum", {.output = "ok\n", .status = 1}, 2);  // 2nd call
//   ... run the code under test ...
//   EXPECT_EQ(Standins::ReadTrace("yum")[0].arguments, (std::vector<std::string>{"-y", "install", "gcc"}));
//
// The running kernel and the C library's version, as a program started
// with UnameEnvironment sees them (the uname shim of tests/standins/uname,
// preloaded into that child):
//
//   Standins::SetUname("3.10.0-957.el7.x86_64", "x86_64");
//   Standins::SetGlibcVersion("2.17");
//   RunProgram({.executable = probe, .environment = Standins::UnameEnvironment(UNAME_SHIM)});
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace Standins {

inline const std::string kRoot = "/var/lib/corvane-standins";

struct Answer {
  std::string output{};
  std::string error_output{};
  int status = 0;
  // Seconds the call waits before it answers.
  double pause = 0;
  // After answering, the tool sends itself this signal ("KILL"), or waits
  // until it is ended.
  std::string signal{};
  bool hold = false;
};

struct Call {
  std::string tool;
  std::vector<std::string> arguments;
};

namespace Internal {

inline std::string ToolDir(const std::string& tool) {
  std::string dir = kRoot + "/answers/" + tool;
  // Open to everyone: a stand-in running as another user keeps its input here.
  if (::mkdir(dir.c_str(), 01777) == 0) ::chmod(dir.c_str(), 01777);
  return dir;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline std::string Unescape(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      text += field[i];
      continue;
    }
    char next = field[++i];
    text += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return text;
}

}  // namespace Internal

// The answer of every call of `tool` that has none of its own (`call` 0),
// or of its `call`-th call (counted from 1 since the sandbox began).
inline void SetAnswer(const std::string& tool, const Answer& answer, int call = 0) {
  std::string prefix = Internal::ToolDir(tool) + "/" + (call > 0 ? std::to_string(call) + "." : "");
  Internal::WriteFile(prefix + "stdout", answer.output);
  Internal::WriteFile(prefix + "stderr", answer.error_output);
  Internal::WriteFile(prefix + "status", std::to_string(answer.status) + "\n");
  if (answer.pause > 0)
    Internal::WriteFile(prefix + "pause", std::to_string(answer.pause) + "\n");
  else
    ::unlink((prefix + "pause").c_str());
  ::unlink((prefix + "signal").c_str());
  ::unlink((prefix + "hold").c_str());
  if (!answer.signal.empty()) Internal::WriteFile(prefix + "signal", answer.signal + "\n");
  if (answer.hold) Internal::WriteFile(prefix + "hold", "");
}

// From now on each call of `tool` keeps its standard input for ReadStdin.
inline void KeepStdin(const std::string& tool) {
  Internal::WriteFile(Internal::ToolDir(tool) + "/keep_stdin", "");
}

// The standard input of the `call`-th call of `tool`, when kept.
inline std::string ReadStdin(const std::string& tool, int call) {
  std::ifstream in(kRoot + "/answers/" + tool + "/" + std::to_string(call) + ".stdin",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// From now on each call of `tool` keeps the names of the environment
// variables it was started with, for ReadEnvironmentNames.
inline void KeepEnvironment(const std::string& tool) {
  Internal::WriteFile(Internal::ToolDir(tool) + "/keep_environment", "");
}

// The names of the environment variables of the `call`-th call of `tool`,
// when kept; empty when they were not.
inline std::vector<std::string> ReadEnvironmentNames(const std::string& tool, int call) {
  std::ifstream in(kRoot + "/answers/" + tool + "/" + std::to_string(call) + ".environment");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

namespace Internal {

inline std::vector<Call> ReadTraceFile(const std::string& path, const std::string& tool) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Call> calls;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(Internal::Unescape(line.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    Call call{fields[0], {fields.begin() + 1, fields.end()}};
    if (tool.empty() || call.tool == tool) calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace Internal

// Every recorded call in order, or only those of `tool`.
inline std::vector<Call> ReadTrace(const std::string& tool = "") {
  return Internal::ReadTraceFile(kRoot + "/trace", tool);
}

// The calls of a stand-in that keeps a trace of its own (RegisterAgent,
// corvpsh: their command lines carry secrets), ROOT/<tool>.trace.
inline std::string PrivateTracePath(const std::string& tool) { return kRoot + "/" + tool + ".trace"; }
inline std::vector<Call> ReadPrivateTrace(const std::string& tool) {
  return Internal::ReadTraceFile(PrivateTracePath(tool), tool);
}

// Puts the stand-in `name` of tests/standins in place of `target` (a tool
// name on PATH, by default `name` itself, or an absolute path); returns the
// path it now has, empty (and a test failure) when the install refused.
inline std::string Install(const std::string& name, const std::string& target = "") {
  std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/standins/install";
  std::vector<std::string> words = {script, name};
  if (!target.empty()) words.push_back(target);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string path;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) path.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = -1;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "install " << name << " " << target << " refused";
    return {};
  }
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// What the uname shim answers from now on: `release`, and `machine` unless
// it is empty (the real machine then).
inline void SetUname(const std::string& release, const std::string& machine = "") {
  Internal::WriteFile(kRoot + "/uname", release + "\n" + (machine.empty() ? "" : machine + "\n"));
  ::chmod((kRoot + "/uname").c_str(), 0644);
}

// The shim answers with the real kernel again.
inline void ClearUname() { ::unlink((kRoot + "/uname").c_str()); }

// The glibc version the shim's gnu_get_libc_version() reports ("" for a
// library that reports none), until ClearGlibcVersion.
inline void SetGlibcVersion(const std::string& version) {
  Internal::WriteFile(kRoot + "/glibc", version.empty() ? "" : version + "\n");
  ::chmod((kRoot + "/glibc").c_str(), 0644);
}

inline void ClearGlibcVersion() { ::unlink((kRoot + "/glibc").c_str()); }

// Environment edits for a child that is to see the kernel SetUname chose:
// the shim at `shim_path` preloaded, and a sanitized child told not to
// insist on its runtime coming first.
inline std::vector<std::string> UnameEnvironment(const std::string& shim_path) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {"LD_PRELOAD=" + shim_path, "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

}  // namespace Standins
