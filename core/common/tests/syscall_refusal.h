// Test support: makes every later call of the given system calls in this
// process fail with one error number, to see what our code does when the
// kernel refuses a service. Run it in a child process: it cannot be undone.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

inline bool RefuseSystemCalls(std::initializer_list<unsigned> numbers, int error) {
  const unsigned n = static_cast<unsigned>(numbers.size());
  // Program: check the architecture, load the call number, one comparison
  // per refused call, then the refusal and the default.
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0,
                             static_cast<unsigned char>(n + 2)));
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  unsigned i = 0;
  for (unsigned number : numbers) {
    const bool last = i + 1 == n;
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number,
                               static_cast<unsigned char>(n - 1 - i),
                               static_cast<unsigned char>(last ? 1 : 0)));
    ++i;
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K,
                             SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog fprog = {static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// What a child run under refused system calls left: its wait status and
// what it wrote to standard error.
struct RefusedChild {
  int status = -1;
  std::string logged;
  bool FilterRefused() const { return WIFEXITED(status) && WEXITSTATUS(status) == 10; }
};

// Forks; the child refuses the calls (exit 10 when it cannot), runs `body`
// and exits with its result. The parent collects standard error and waits.
inline RefusedChild RunWithRefusedCalls(std::initializer_list<unsigned> numbers, int error,
                                        const std::function<int()>& body) {
  RefusedChild result;
  int err[2];
  if (pipe(err) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    if (!RefuseSystemCalls(numbers, error)) _exit(10);
    _exit(body());
  }
  close(err[1]);
  char chunk[512];
  ssize_t n;
  while ((n = read(err[0], chunk, sizeof chunk)) > 0) result.logged.append(chunk, static_cast<size_t>(n));
  close(err[0]);
  waitpid(pid, &result.status, 0);
  return result;
}
