// What the benchmarks share: a scratch directory of their own, removed with
// everything in it when the benchmark ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "benchmark: %s\n", what.c_str());
  std::exit(1);
}

class ScratchDir {
 public:
  // A fresh directory "<name>.XXXXXX" under $TMPDIR, else /var/tmp (large
  // files do not belong on a tmpfs).
  explicit ScratchDir(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/var/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> writable(pattern.begin(), pattern.end());
    writable.push_back(0);
    if (mkdtemp(writable.data()) == nullptr) {
      std::fprintf(stderr, "%s: cannot create a temporary directory\n", name);
      std::exit(1);
    }
    path_ = writable.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Process {
  double seconds = 0;  // wall time of the whole child
  double peak_mb = 0;  // its peak resident size
  std::string out;     // what it printed, when asked for
};

// Runs `self` as a child with `args` (this program again, in another mode).
// Its peak counts the memory of the process that started it, so the
// measuring process stays small.
inline Process RunSelf(const char* self, std::vector<std::string> args, bool capture = false) {
  args.insert(args.begin(), self);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) Die("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ) != 0) Die("cannot start a child");
  posix_spawn_file_actions_destroy(&actions);
  Process result;
  if (capture) {
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait4");
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_mb = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (size_t i = 1; i < args.size(); ++i) command += " " + args[i];
    Die("failed:" + command);
  }
  return result;
}

}  // namespace bench
