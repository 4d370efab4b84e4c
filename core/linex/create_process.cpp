#include "core/linex/create_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/linex/process_assert.h"
#include "core/linex/process_environment.h"
#include "core/safe_close/safe_close.h"

extern char** environ;

namespace LinuxEx {
namespace {

constexpr const char* kModule = "core/linex/create_process";

enum ForkStatus { FORK_STATUS_BEFORE, FORK_STATUS_PARENT, FORK_STATUS_CHILD };

// One redirected descriptor of the child, alive only during StartProcess.
struct ChildFdRedirect {
  int child_fd;
  int* slot;
  bool child_writes;
  int pipe_fds[2] = {-1, -1};
  ForkStatus status = FORK_STATUS_BEFORE;

  int ParentEnd() const { return child_writes ? pipe_fds[0] : pipe_fds[1]; }
  int ChildEnd() const { return child_writes ? pipe_fds[1] : pipe_fds[0]; }

  // Closes the ends that belong to no one after the current stage.
  void Close() {
    switch (status) {
      case FORK_STATUS_BEFORE:
        CloseEnd(0);
        CloseEnd(1);
        *slot = -1;
        break;
      case FORK_STATUS_PARENT:
        CloseEnd(child_writes ? 1 : 0);
        break;
      case FORK_STATUS_CHILD:
        CloseEnd(child_writes ? 0 : 1);
        break;
      default:
        LINEX_ASSERT(kModule, !"Unknown status");
        break;
    }
  }

 private:
  void CloseEnd(int index) {
    if (pipe_fds[index] >= 0) SafeClose(pipe_fds[index]);
    pipe_fds[index] = -1;
  }
};

// The redirections of one start, ordered by child descriptor, at most one
// per descriptor.
class RedirectList {
 public:
  void Add(int* slot, bool child_writes) {
    int Fd = *slot;
    LINEX_ASSERT(kModule, Fd >= 0);
    if (Fd < 0) {
      *slot = -1;
      bad_ = true;
      return;
    }
    auto it = items_.begin();
    while (it != items_.end() && it->child_fd < Fd) ++it;
    if (it != items_.end() && it->child_fd == Fd) return;
    items_.insert(it, ChildFdRedirect{Fd, slot, child_writes});
  }
  bool Bad() const { return bad_; }
  std::vector<ChildFdRedirect>& Items() { return items_; }
  void CloseAll() {
    for (ChildFdRedirect& r : items_) r.Close();
  }
  // Closes every redirection and clears the caller's slots of a failed start.
  pid_t Fail() {
    for (ChildFdRedirect& r : items_) r.status = FORK_STATUS_BEFORE;
    CloseAll();
    return -1;
  }

 private:
  std::vector<ChildFdRedirect> items_;
  bool bad_ = false;
};

// Child side, between fork and exec: system calls only.
[[noreturn]] void RunChild(RedirectList& redirects, const char* const* argv, char* const* envp,
                           const sigset_t& all_signals) {
  bool redirected[3] = {false, false, false};
  // Lift every child end above all the targets first, so that placing one
  // can never overwrite another that happens to sit on a target's number.
  int lift_to = 3;
  for (ChildFdRedirect& r : redirects.Items())
    if (r.child_fd >= lift_to) lift_to = r.child_fd + 1;
  for (ChildFdRedirect& r : redirects.Items()) {
    if (r.status != FORK_STATUS_CHILD) ::_exit(127);
    int lifted = ::fcntl(r.ChildEnd(), F_DUPFD_CLOEXEC, lift_to);
    if (lifted < 0) ::_exit(127);
    r.pipe_fds[r.child_writes ? 1 : 0] = lifted;
  }
  for (ChildFdRedirect& r : redirects.Items()) {
    if (::dup2(r.ChildEnd(), r.child_fd) < 0) ::_exit(127);
    if (r.child_fd < 3) redirected[r.child_fd] = true;
  }
  int null_fd = -1;
  for (int fd = 0; fd < 3; ++fd) {
    if (redirected[fd]) continue;
    if (null_fd < 0) {
      null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd < 0) ::_exit(127);
    }
    if (null_fd != fd && ::dup2(null_fd, fd) < 0) ::_exit(127);
    if (null_fd == fd) ::fcntl(fd, F_SETFD, 0);
  }
  // Everything from 3 up goes but the redirected descriptors: the pipe
  // ends, the spare /dev/null and whatever else this process had open.
  // The redirections are in ascending order of their child descriptors.
  bool ranges_closed = true;
  unsigned int from = 3;
  for (const ChildFdRedirect& r : redirects.Items()) {
    unsigned int keep = static_cast<unsigned int>(r.child_fd);
    if (keep < from) continue;
    if (keep > from && ::close_range(from, keep - 1, 0) != 0) ranges_closed = false;
    from = keep + 1;
  }
  if (!ranges_closed || ::close_range(from, ~0U, 0) != 0) {
    // Most numbers up to the limit are not open: no reaction to that here.
    SuspendSafeCloseCheck();
    long open_max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < open_max; ++fd) {
      bool kept = false;
      for (const ChildFdRedirect& r : redirects.Items()) kept = kept || r.child_fd == fd;
      if (!kept) SafeClose(static_cast<int>(fd));
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &all_signals, nullptr);
  ::execve("/bin/bash", const_cast<char* const*>(argv), envp);
  ::_exit(127);
}

}  // namespace

pid_t StartProcess(const char* command_line, bool drop_loader_variables, int* input, int* output,
                   char** environment) {
  std::vector<std::string> caller_edits;
  for (char** it = environment; it && *it; ++it) caller_edits.emplace_back(*it);
  // The child's whole environment is made here, before the fork.
  std::vector<std::string> env_storage =
      EnvironmentEdits::ForChild(drop_loader_variables, caller_edits).Apply(environ);
  std::vector<char*> envp = MakeCStringArray(env_storage);

  if (input && output && *input == *output) {
    LINEX_ASSERT(kModule, !"fd of input and output should be different");
    return -1;
  }

  RedirectList redirects;
  if (input) redirects.Add(input, false);
  if (output) redirects.Add(output, true);
  if (redirects.Bad()) return redirects.Fail();

  if (!command_line || !*command_line) {
    LINEX_ASSERT(kModule, !"both cmdline and args is set or empty");
    return redirects.Fail();
  }
  // The child must never have to load anything to close a descriptor.
  BindSafeClose();

  for (ChildFdRedirect& r : redirects.Items()) {
    // Named so that a report reads the same as the check.
    const ForkStatus Status = r.status;
    const int* Pipe = r.pipe_fds;
    LINEX_ASSERT(kModule, Status == FORK_STATUS_BEFORE);
    LINEX_ASSERT(kModule, Pipe[0] == -1 && Pipe[1] == -1);
    // Close-on-exec keeps these pipes out of children that other threads
    // start meanwhile; our child's dup2 clears the flag on its copy.
    if (::pipe2(r.pipe_fds, O_CLOEXEC) != 0) return redirects.Fail();
    *r.slot = r.ParentEnd();
  }

  const char* argv[] = {"/bin/bash", "-c", command_line, nullptr};
  sigset_t all_signals;
  sigfillset(&all_signals);

  pid_t pid = ::fork();
  if (pid < 0) return redirects.Fail();
  if (pid == 0) {
    for (ChildFdRedirect& r : redirects.Items()) r.status = FORK_STATUS_CHILD;
    RunChild(redirects, argv, envp.data(), all_signals);
  }
  for (ChildFdRedirect& r : redirects.Items()) {
    r.status = FORK_STATUS_PARENT;
    r.Close();
    // The caller gets an ordinary descriptor, as it always has.
    ::fcntl(r.ParentEnd(), F_SETFD, 0);
  }
  return pid;
}

int WaitProcess(pid_t pid) {
  if (pid == -1) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int RunProcess(const char* command_line, bool drop_loader_variables, char** environment) {
  pid_t pid = StartProcess(command_line, drop_loader_variables, nullptr, nullptr, environment);
  if (pid == -1) return -1;
  return WaitProcess(pid);
}

int RunProcessCapture(std::string& output, const char* command_line, bool drop_loader_variables,
                      char** environment) {
  output.clear();
  int out_fd = 1;
  pid_t pid = StartProcess(command_line, drop_loader_variables, nullptr, &out_fd, environment);
  if (pid == -1) return -1;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  SafeClose(out_fd);
  return WaitProcess(pid);
}

}  // namespace LinuxEx
