#include "enterprise/common/child_process/fork_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "core/file/unix/fs_name.h"
#include "core/safe_close/safe_close.h"
#include "enterprise/common/child_process/child_process.h"
#include "enterprise/common/child_process/child_process_error.h"

extern char** environ;

namespace ChildProcess {
namespace {

// The record the child writes when a step fails: errno, then the step.
struct StatusRecord {
  int32_t error_number;
  int32_t step;
};
static_assert(sizeof(StatusRecord) == 8);

// The plain data the child reads after the fork.
struct ForkSnapshot {
  const char* program = nullptr;
  char* const* argv = nullptr;
  // "/bin/sh", the program, then its arguments: the way execvp runs a
  // file the kernel does not recognise (a script without "#!").
  char* const* shell_argv = nullptr;
  char* const* envp = nullptr;
  const char* working_directory = nullptr;
  struct {
    bool inherit;
    const char* path;
    bool pipe;
    int child_end;
    int parent_end;
  } handles[3] = {};
  bool error_into_output = false;
  int status_fd = -1;
  int status_read_fd = -1;
  long open_max = 0;
};

// The descriptors the child opened for its redirections (three files and
// /dev/null), closed once they are copied onto 0, 1 and 2.
class DescrptorsAutoCloseContext {
 public:
  ~DescrptorsAutoCloseContext() {
    const int saved = errno;  // the failed step's errno goes to the parent
    for (int fd : fds_)
      if (fd > 2) SafeClose(fd);
    errno = saved;
  }
  int Add(int fd) {
    for (int& slot : fds_)
      if (slot < 0) return slot = fd;
    return fd;
  }

 private:
  int fds_[4] = {-1, -1, -1, -1};
};

// Puts `source` on `target`; a descriptor already there only loses its
// close-on-exec flag.
bool Place(int source, int target) {
  if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(source, target) == target;
}

// Child: what each standard descriptor becomes. Returns 0, or the failed
// step with errno set.
int32_t ApplyStdHandles(const ForkSnapshot& s) {
  DescrptorsAutoCloseContext opened;
  int null_fd = -1;
  auto open_null = [&]() -> bool {
    if (null_fd < 0) {
      null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd < 0) return false;
      // Shared by the descriptors that follow: on 0, 1 or 2 it could be
      // overwritten by a later redirection before they copy it.
      if (null_fd < 3) {
        int lifted = ::fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
        if (lifted < 0) return false;
        null_fd = lifted;
      }
      opened.Add(null_fd);
    }
    return true;
  };
  for (int fd = 0; fd < 3; ++fd) {
    const auto& h = s.handles[fd];
    if (fd == 2 && s.error_into_output) {
      if (::dup2(1, 2) < 0) return kStepDupOutputToError;
    } else if (h.pipe) {
      if (!Place(h.child_end, fd)) return kStepDupPipe0 + fd;
    } else if (h.path) {
      int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      int file = ::open(h.path, flags | O_CLOEXEC, 0644);
      if (file < 0) return kStepOpenInput + fd;
      opened.Add(file);
      if (!Place(file, fd)) return kStepDupFile0 + fd;
    } else if (!h.inherit) {
      if (!open_null()) return kStepOpenNull;
      if (!Place(null_fd, fd)) return kStepDupNull0 + fd;
    }
  }
  return 0;
}

[[noreturn]] void RunChild(const ForkSnapshot& s) {
  int status_fd = s.status_fd;
  // Keep the status pipe clear of the standard descriptors we are about to
  // set up (our parent may have had some of them closed).
  if (status_fd < 3) {
    status_fd = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 3);
    if (status_fd < 0) ::_exit(127);
  }
  SafeClose(s.status_read_fd);
  ForkSnapshot lifted = s;
  for (int fd = 0; fd < 3; ++fd) {
    if (lifted.handles[fd].parent_end >= 0) SafeClose(lifted.handles[fd].parent_end);
    if (lifted.handles[fd].pipe && lifted.handles[fd].child_end < 3) {
      lifted.handles[fd].child_end = ::fcntl(lifted.handles[fd].child_end, F_DUPFD_CLOEXEC, 3);
    }
  }
  StatusRecord record{0, 0};
  record.step = ApplyStdHandles(lifted);
  if (record.step == 0) {
    // Every other descriptor goes; the status pipe closes itself on exec.
    if (!(status_fd == 3 ? ::close_range(4, ~0U, 0) == 0
                         : ::close_range(3, status_fd - 1, 0) == 0 &&
                               ::close_range(status_fd + 1, ~0U, 0) == 0)) {
      // Most numbers up to the limit are not open: no reaction to that.
      SuspendSafeCloseCheck();
      for (long fd = 3; fd < s.open_max; ++fd)
        if (fd != status_fd) SafeClose(static_cast<int>(fd));
      ResumeSafeCloseCheck();
    }
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    if (s.working_directory && ::chdir(s.working_directory) != 0) {
      record.step = kStepChdir;
    } else {
      ::execve(s.program, s.argv, s.envp);
      if (errno == ENOEXEC) {
        ::execve("/bin/sh", s.shell_argv, s.envp);
        errno = ENOEXEC;
      }
      record.step = kStepExec;
    }
  }
  record.error_number = errno;
  ssize_t ignored = ::write(status_fd, &record, sizeof record);
  (void)ignored;
  ::_exit(127);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// The program the child will run, found once, here: a path is made
// absolute against our current directory, a bare name is searched along
// the child's PATH. Returns the path, or empty with errno set.
std::string ResolveProgram(const std::string& program, const char* path_variable) {
  if (program.empty()) {
    errno = ENOENT;
    return {};
  }
  if (program.find('/') != std::string::npos) {
    if (program[0] == '/') return program;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    return std::string(cwd) + "/" + program;
  }
  std::string_view dirs = path_variable ? path_variable : "/bin:/usr/bin";
  bool denied = false;
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) {
      if (candidate[0] == '/') return candidate;
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + candidate;
    } else if (::access(candidate.c_str(), F_OK) == 0) {
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  errno = denied ? EACCES : ENOENT;
  return {};
}

const char* StepCall(int32_t step) {
  if (step >= kStepOpenNull && step <= kStepOpenError) return "open";
  if (step >= kStepDupFile0 && step <= kStepDupPipe0 + 2) return "dup2";
  if (step == kStepChdir) return "chdir";
  if (step == kStepSetenv) return "setenv";
  if (step == kStepExec) return "execvp";
  return "<unknown>";
}

Common::Error PlatformError(const Common::ErrorSite& site, const std::u16string& cmdline,
                            const char* call, const std::u16string* file, int error_number) {
  ErrorParams params;
  params.cmdline = cmdline.c_str();
  params.libc_call = call;
  if (file && !file->empty()) params.file = file->c_str();
  Common::Error error = MakeChildProcessError(site, kPlatformError, kMsgCannotLaunch, params);
  error.AddPosixErrorAt(site, error_number);
  return error;
}

void Reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

struct Pipe {
  int fds[2] = {-1, -1};
  void Close() {
    for (int& fd : fds)
      if (fd >= 0) SafeClose(std::exchange(fd, -1));
  }
};

}  // namespace

ForkContext::~ForkContext() {
  for (Handle& h : handles_)
    if (h.parent_end >= 0) SafeClose(std::exchange(h.parent_end, -1));
}

void ForkContext::SetArguments(const std::vector<std::u16string>& arguments) {
  arguments_ = arguments;
  argument_bytes_.clear();
  for (const std::u16string& a : arguments_) argument_bytes_.push_back(UnicodeToFsName(a));
}

void ForkContext::SetWorkingDirectory(const std::u16string& directory) {
  working_directory_ = directory;
  working_directory_bytes_ = UnicodeToFsName(directory);
}

void ForkContext::SetHandlePath(int fd, const std::u16string& path) {
  handles_[fd].path = path;
  handles_[fd].path_bytes = UnicodeToFsName(path);
}

void ForkContext::AddEnvironment(const std::string& name, const std::string& value) {
  environment_.emplace_back(name, value);
}

int ForkContext::TakeParentEnd(int fd) { return std::exchange(handles_[fd].parent_end, -1); }

pid_t ForkProcess(ForkContext& context) {
  const std::u16string cmdline = FormatArgumentList(context.arguments_);

  // The child's environment: ours, with the context's variables set over it.
  std::map<std::string, std::string> overrides(context.environment_.begin(),
                                               context.environment_.end());
  // A name setenv would refuse: an "=" in it would make the entry set
  // another variable than the one named.
  for (const auto& entry : overrides) {
    if (entry.first.empty() || entry.first.find('=') != std::string::npos)
      throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "setenv",
                          nullptr, EINVAL);
  }
  std::vector<std::string> env_storage;
  for (char** it = environ; it && *it; ++it) {
    const char* eq = std::strchr(*it, '=');
    if (!eq) continue;
    if (overrides.count(std::string(*it, static_cast<size_t>(eq - *it)))) continue;
    env_storage.emplace_back(*it);
  }
  for (const auto& [name, value] : overrides) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const char* child_path = nullptr;
  for (const std::string& e : env_storage)
    if (e.compare(0, 5, "PATH=") == 0) child_path = e.c_str() + 5;
  std::string program = ResolveProgram(
      context.argument_bytes_.empty() ? std::string() : context.argument_bytes_[0], child_path);
  if (program.empty())
    throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "execvp",
                        nullptr, errno);

  std::vector<char*> argv;
  for (std::string& a : context.argument_bytes_) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::vector<char*> shell_argv = {shell.data(), program.data()};
  shell_argv.insert(shell_argv.end(), argv.begin() + 1, argv.end());

  Pipe status;
  if (::pipe(status.fds) != 0)
    throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "pipe",
                        nullptr, errno);
  if (::fcntl(status.fds[1], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(status.fds[0], F_SETFD, FD_CLOEXEC) != 0) {
    int e = errno;
    status.Close();
    throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "fcntl",
                        nullptr, e);
  }

  Pipe data[3];
  auto close_all = [&] {
    status.Close();
    for (Pipe& p : data) p.Close();
  };
  for (int fd = 0; fd < 3; ++fd) {
    if (!context.handles_[fd].pipe || (fd == 2 && context.error_into_output)) continue;
    // Close-on-exec keeps our ends out of children other threads start.
    if (::pipe2(data[fd].fds, O_CLOEXEC) != 0) {
      int e = errno;
      close_all();
      throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "pipe",
                          nullptr, e);
    }
  }

  ForkSnapshot snapshot;
  snapshot.program = program.c_str();
  snapshot.argv = argv.data();
  snapshot.shell_argv = shell_argv.data();
  snapshot.envp = envp.data();
  snapshot.working_directory =
      context.working_directory_bytes_.empty() ? nullptr : context.working_directory_bytes_.c_str();
  snapshot.error_into_output = context.error_into_output;
  snapshot.status_fd = status.fds[1];
  snapshot.status_read_fd = status.fds[0];
  for (int fd = 0; fd < 3; ++fd) {
    const ForkContext::Handle& h = context.handles_[fd];
    bool piped = data[fd].fds[0] >= 0;
    snapshot.handles[fd].inherit = h.inherit;
    snapshot.handles[fd].path = h.path_bytes.empty() ? nullptr : h.path_bytes.c_str();
    snapshot.handles[fd].pipe = piped;
    // The child reads standard input and writes the other two.
    snapshot.handles[fd].child_end = piped ? data[fd].fds[fd == 0 ? 0 : 1] : -1;
    snapshot.handles[fd].parent_end = piped ? data[fd].fds[fd == 0 ? 1 : 0] : -1;
  }

  snapshot.open_max = ::sysconf(_SC_OPEN_MAX);
  // The child must never have to load anything to close a descriptor.
  BindSafeClose();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    throw PlatformError(kForkProcessModule.Site("ForkProcess", __LINE__), cmdline, "fork",
                        nullptr, e);
  }
  if (pid == 0) RunChild(snapshot);

  // Parent: drop the child's ends, keep ours in the context.
  SafeClose(std::exchange(status.fds[1], -1));
  for (int fd = 0; fd < 3; ++fd) {
    if (data[fd].fds[0] < 0) continue;
    int child_index = fd == 0 ? 0 : 1;
    SafeClose(std::exchange(data[fd].fds[child_index], -1));
    context.handles_[fd].parent_end = std::exchange(data[fd].fds[1 - child_index], -1);
  }

  // GetResultFromPipe: nothing means the exec went through.
  StatusRecord record{};
  ssize_t got;
  do {
    got = ::read(status.fds[0], &record, sizeof record);
  } while (got < 0 && errno == EINTR);
  int read_errno = errno;
  status.Close();
  if (got == 0) return pid;

  Reap(pid);
  const Common::ErrorSite site = kForkProcessModule.Site("GetResultFromPipe", __LINE__);
  if (got < 0) {
    Common::Error error = MakeChildProcessError(site, kCommunicationAborted, kMsgCommunicationAborted);
    error.AddPosixErrorAt(site, read_errno);
    throw error;
  }
  if (got != static_cast<ssize_t>(sizeof record))
    throw MakeChildProcessError(site, kCommunicationAborted, kMsgCommunicationAborted);

  const std::u16string* file = nullptr;
  switch (record.step) {
    case kStepOpenInput: file = &context.handles_[0].path; break;
    case kStepOpenOutput: file = &context.handles_[1].path; break;
    case kStepOpenError: file = &context.handles_[2].path; break;
    case kStepChdir: file = &context.working_directory_; break;
    default: break;
  }
  static const std::u16string kNullDevice = u"/dev/null";
  if (record.step == kStepOpenNull) file = &kNullDevice;
  throw PlatformError(site, cmdline, StepCall(record.step), file, record.error_number);
}

}  // namespace ChildProcess
