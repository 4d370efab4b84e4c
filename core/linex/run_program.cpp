#include "core/linex/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/linex/process_environment.h"
#include "core/linex/process_fd.h"
#include "core/linex/shell_quote.h"

extern char** environ;

namespace LinuxEx {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// What the child reports through the status pipe when it cannot exec.
struct StartFailure {
  int error_number;
  int step;
};

enum ChildStep : int {
  kStepDup2 = 1,
  kStepChdir = 2,
  kStepExec = 3,
  kStepFork = 4,
};

// Puts `source` on `target` with close-on-exec cleared (dup2 of a descriptor
// onto itself would leave the flag set).
bool MoveOnto(int source, int target) {
  if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(source, target) == target;
}

[[noreturn]] void ChildFail(int status_fd, int step) {
  StartFailure failure{errno, step};
  ssize_t ignored = ::write(status_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Closes every descriptor from 3 up except `keep`; only system calls, so it
// is safe between fork and exec.
void CloseDescriptorsFrom3(int keep, long open_max) {
  if (keep > 3 && ::close_range(3, keep - 1, 0) == 0 &&
      ::close_range(keep + 1, ~0U, 0) == 0)
    return;
  if (keep == 3 && ::close_range(4, ~0U, 0) == 0) return;
  // Most numbers up to the limit are not open: no reaction to that here.
  SuspendSafeCloseCheck();
  for (long fd = 3; fd < open_max; ++fd)
    if (fd != keep) SafeClose(static_cast<int>(fd));
}

int ReadRetrying(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

// Reads the start status: 0 bytes means exec succeeded (the close-on-exec
// write end went away), a full record says which step failed and why.
int ReadStartStatus(int fd) {
  StartFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    int n = ReadRetrying(fd, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0) return errno ? errno : EIO;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return 0;
  if (got < sizeof failure) return EIO;
  return failure.error_number ? failure.error_number : EIO;
}

void DecodeStatus(int status, RunProgramResult& result) {
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

// SIGTERM to the group of `pid`, then SIGKILL to what is left of it once
// the leader has ended or `grace_ms` have passed. The leader is not
// reaped here: while it is a zombie its id cannot name another group.
void EndProcessGroup(pid_t pid, int grace_ms) {
  ::kill(-pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    ::poll(nullptr, 0, 10);
  }
  ::kill(-pid, SIGKILL);
}

void Reap(pid_t pid, RunProgramResult& result) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid) DecodeStatus(status, result);
}

// `path` made absolute against the current directory; empty when that
// cannot be read.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  return path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
}

// Blocks SIGPIPE on this thread for its life; a SIGPIPE raised meanwhile
// by our own writes is taken off the thread's pending set before the old
// mask comes back, unless one was pending already.
class SigpipeHold {
 public:
  explicit SigpipeHold(bool active) : active_(active) {
    if (!active_) return;
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeHold() {
    if (!active_) return;
    if (!was_pending_) {
      timespec zero{0, 0};
      while (::sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  bool active_;
  bool was_pending_ = false;
  sigset_t pipe_set_;
  sigset_t old_mask_;
};

}  // namespace

std::string ResolveProgramPath(const std::string& executable) {
  if (executable.empty()) return {};
  if (executable.find('/') != std::string::npos) {
    std::string path = Absolute(executable);
    return !path.empty() && IsExecutableFile(path) ? path : std::string();
  }
  const char* search = std::getenv("PATH");
  std::string_view dirs = search ? search : "/bin:/usr/bin";
  while (true) {
    size_t colon = dirs.find(':');
    // An empty or relative element is taken against the current directory
    // now: the program runs after the child's change of directory.
    std::string dir = Absolute(std::string(dirs.substr(0, colon)));
    std::string candidate = dir.empty() ? std::string() : dir + "/" + executable;
    if (!candidate.empty() && IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

std::string CommandText(const RunProgramOptions& options) {
  std::string line = ShellQuote(options.executable);
  for (size_t i = 0; i < options.arguments.size(); ++i) {
    line.push_back(' ');
    bool secret = std::find(options.secret_arguments.begin(), options.secret_arguments.end(), i) !=
                  options.secret_arguments.end();
    line += secret ? std::string("'***'") : ShellQuote(options.arguments[i]);
  }
  return line;
}

RunProgramResult RunProgram(const RunProgramOptions& options) {
  RunProgramResult result;

  // Everything the child needs is made here, before the fork.
  std::string path = ResolveProgramPath(options.executable);
  if (path.empty()) {
    result.start_error = options.executable.empty() ? EINVAL : ENOENT;
    return result;
  }
  std::vector<std::string> argv_storage;
  argv_storage.reserve(options.arguments.size() + 1);
  argv_storage.push_back(options.executable);
  for (const std::string& a : options.arguments) argv_storage.push_back(a);
  std::vector<char*> argv = MakeCStringArray(argv_storage);

  std::vector<std::string> env_storage =
      EnvironmentEdits::ForChild(options.drop_loader_variables, options.environment)
          .Apply(environ);
  std::vector<char*> envp = MakeCStringArray(env_storage);

  const bool detach = options.detach;
  const bool want_output = !detach && (options.capture_output || options.on_output != nullptr);
  const bool want_error = !detach && options.capture_error && !options.error_into_output;
  const bool want_input = !detach && !options.input.empty();

  auto fail = [&result](int error_number) {
    result.start_error = error_number ? error_number : EIO;
    return result;
  };

  ScopedFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.Valid()) return fail(errno);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  ScopedFd status_read(fds[0]), status_write(fds[1]);
  // A detached program is a grandchild: the child in between sends its id.
  ScopedFd pid_read, pid_write;
  if (detach) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    pid_read.Reset(fds[0]);
    pid_write.Reset(fds[1]);
  }

  ScopedFd in_read, in_write, out_read, out_write, err_read, err_write;
  if (want_input) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    in_read.Reset(fds[0]);
    in_write.Reset(fds[1]);
    // Written between reads of the output: a full pipe must never block us
    // while the program waits for us to read.
    if (::fcntl(in_write.Get(), F_SETFL, O_NONBLOCK) != 0) return fail(errno);
  }
  if (want_output) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    out_read.Reset(fds[0]);
    out_write.Reset(fds[1]);
  }
  if (want_error) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    err_read.Reset(fds[0]);
    err_write.Reset(fds[1]);
  }

  const int child_in = want_input ? in_read.Get() : null_fd.Get();
  const int child_out = want_output ? out_write.Get() : null_fd.Get();
  const int child_err =
      options.error_into_output && !detach ? -1 : want_error ? err_write.Get() : null_fd.Get();
  const int pid_fd = pid_write.Get();
  const int status_fd = status_write.Get();
  const char* workdir = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  const bool own_group = options.own_process_group && !options.detach;
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  sigset_t all_signals;
  sigfillset(&all_signals);

  // The child must never have to load anything to close a descriptor.
  BindSafeClose();
  pid_t pid = ::fork();
  if (pid < 0) return fail(errno);
  if (pid == 0) {
    // Child: system calls only, on data prepared above.
    if (detach) {
      // A session of its own, and a parent that is gone at once: the
      // program outlives us and is nobody's zombie but init's.
      ::setsid();
      pid_t grandchild = ::fork();
      if (grandchild != 0) {
        if (grandchild > 0) {
          ssize_t ignored = ::write(pid_fd, &grandchild, sizeof grandchild);
          (void)ignored;
        } else {
          ChildFail(status_fd, kStepFork);
        }
        ::_exit(0);
      }
    }
    int status = status_fd > 2 ? status_fd : ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
    if (status < 0) ::_exit(127);
    // Lift the sources above 2 first, so that putting one in place can
    // never overwrite another (the parent may have had 0, 1 or 2 closed).
    int in = ::fcntl(child_in, F_DUPFD_CLOEXEC, 3);
    int out = ::fcntl(child_out, F_DUPFD_CLOEXEC, 3);
    int err = child_err < 0 ? -1 : ::fcntl(child_err, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0 || (child_err >= 0 && err < 0)) ChildFail(status, kStepDup2);
    if (!MoveOnto(in, 0) || !MoveOnto(out, 1) || !MoveOnto(err < 0 ? 1 : err, 2))
      ChildFail(status, kStepDup2);
    if (own_group) ::setpgid(0, 0);
    if (workdir && ::chdir(workdir) != 0) ChildFail(status, kStepChdir);
    CloseDescriptorsFrom3(status, open_max);
    ::pthread_sigmask(SIG_UNBLOCK, &all_signals, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ChildFail(status, kStepExec);
  }

  // Set on both sides, so that the group exists whichever runs first.
  if (own_group) ::setpgid(pid, pid);
  status_write.Reset();
  pid_write.Reset();
  in_read.Reset();
  out_write.Reset();
  err_write.Reset();
  null_fd.Reset();

  if (detach) {
    pid_t program = 0;
    int got = ReadRetrying(pid_read.Get(), &program, sizeof program);
    RunProgramResult between;
    Reap(pid, between);
    int start_error = ReadStartStatus(status_read.Get());
    if (start_error != 0) return fail(start_error);
    if (got != static_cast<int>(sizeof program)) return fail(EIO);
    result.pid = program;
    result.exit_status = 0;
    return result;
  }

  int start_error = ReadStartStatus(status_read.Get());
  status_read.Reset();
  if (start_error != 0) {
    RunProgramResult ignored;
    Reap(pid, ignored);
    return fail(start_error);
  }
  result.pid = pid;

  using Clock = std::chrono::steady_clock;
  const int tick_ms = options.tick_interval_ms > 0 ? options.tick_interval_ms : 1000;
  Clock::time_point next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
  bool killed = false;
  char buffer[65536];
  size_t input_written = 0;
  // A program that exits before reading all its input must not kill us
  // with SIGPIPE: the signal is held back on this thread while we write.
  SigpipeHold sigpipe(want_input);

  while (in_write.Valid() || out_read.Valid() || err_read.Valid()) {
    pollfd pfds[3];
    nfds_t count = 0;
    if (out_read.Valid()) pfds[count++] = {out_read.Get(), POLLIN, 0};
    if (err_read.Valid()) pfds[count++] = {err_read.Get(), POLLIN, 0};
    if (in_write.Valid()) pfds[count++] = {in_write.Get(), POLLOUT, 0};
    int timeout = -1;
    if (options.on_tick) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    int ready = ::poll(pfds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (options.on_tick && Clock::now() >= next_tick) {
      options.on_tick();
      next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
    }
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (pfds[i].fd == in_write.Get()) {
        if (!(pfds[i].revents & (POLLOUT | POLLHUP | POLLERR))) continue;
        ssize_t n = ::write(in_write.Get(), options.input.data() + input_written,
                            options.input.size() - input_written);
        if (n > 0) input_written += static_cast<size_t>(n);
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || input_written == options.input.size())
          in_write.Reset();
        continue;
      }
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_out = pfds[i].fd == out_read.Get();
      int n = ReadRetrying(pfds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (is_out ? out_read : err_read).Reset();
        continue;
      }
      if (!is_out) {
        result.error_output.append(buffer, static_cast<size_t>(n));
      } else if (options.on_output) {
        if (!options.on_output(std::string_view(buffer, static_cast<size_t>(n)))) {
          if (own_group)
            EndProcessGroup(pid, options.kill_grace_ms);
          else
            ::kill(pid, SIGKILL);
          killed = true;
        }
      } else {
        result.output.append(buffer, static_cast<size_t>(n));
      }
    }
    if (killed) break;
  }
  in_write.Reset();
  out_read.Reset();
  err_read.Reset();
  // No pipe left to watch (or none was asked for): the ticks go on until
  // the program ends.
  while (options.on_tick && !killed) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      DecodeStatus(status, result);
      return result;
    }
    if (r < 0 && errno != EINTR) return result;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
    ::poll(nullptr, 0, static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
    if (Clock::now() >= next_tick) {
      options.on_tick();
      next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
    }
  }
  Reap(pid, result);
  return result;
}

}  // namespace LinuxEx
